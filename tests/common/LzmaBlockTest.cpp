/*
 * Tests LzmaDecodeBlock by building records with the LZMA SDK encoder and decoding them back. The
 * 17-byte header holds the tag, the little-endian unpacked size, the little-endian total record
 * length and the 5 property bytes, and the raw stream follows it. The decoder hands back a pointer
 * into a buffer it keeps between calls, plus a length. It must refuse truncated, corrupt or
 * inconsistent records and null arguments.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <lzma/LzmaEnc.h>
}

#include "common/LzmaBlock.h"

namespace {

// The encoder allocates through ISzAlloc callbacks; these forward to malloc and free and ignore
// the interface pointer.
void* TestAlloc(void*, size_t size) {
    return malloc(size);
}
void TestFree(void*, void* address) {
    free(address);
}
ISzAlloc g_testAlloc = {TestAlloc, TestFree};

// Writes v least significant byte first; the vector must already reach offset + 4.
void PutLe32(std::vector<uint8_t>& out, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A block record as the publisher writes it: "LZMA", unpacked size, block length, 5 props, stream.
std::vector<uint8_t> MakeRecord(const std::string& data) {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 5;
    props.dictSize = 1 << 16;
    props.numThreads = 1;
    // Room for the input plus half again plus 1024 bytes, so even data that barely compresses
    // still fits the stream.
    std::vector<uint8_t> stream(data.size() + data.size() / 2 + 1024);
    SizeT streamLen = stream.size();
    Byte encodedProps[LZMA_PROPS_SIZE];
    SizeT propsLen = LZMA_PROPS_SIZE;
    SRes res = LzmaEncode(stream.data(), &streamLen, reinterpret_cast<const Byte*>(data.data()), data.size(),
                          &props, encodedProps, &propsLen, 0, nullptr, &g_testAlloc, &g_testAlloc);
    EXPECT_EQ(SZ_OK, res);
    EXPECT_EQ(static_cast<SizeT>(LZMA_PROPS_SIZE), propsLen);

    std::vector<uint8_t> record(17 + streamLen);
    record[0] = 'L';
    record[1] = 'Z';
    record[2] = 'M';
    record[3] = 'A';
    PutLe32(record, 4, static_cast<uint32_t>(data.size()));
    PutLe32(record, 8, static_cast<uint32_t>(record.size()));
    std::copy(encodedProps, encodedProps + LZMA_PROPS_SIZE, record.begin() + 12);
    std::copy(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(streamLen), record.begin() + 17);
    return record;
}

std::string SampleData(size_t size) {
    std::string data;
    data.reserve(size);
    // A fixed seed and a linear congruential step make the sample the same on every run.
    uint32_t state = 12345;
    while (data.size() < size) {
        state = state * 1103515245u + 12345u;
        // Text-like with repetitions, so the stream really compresses.
        data += (state >> 16) % 3 == 0 ? "game file payload "
                                       : std::string(1, static_cast<char>('a' + (state >> 20) % 26));
    }
    data.resize(size);
    return data;
}

std::string Decode(const std::vector<uint8_t>& record, bool* ok) {
    const uint8_t* data = nullptr;
    size_t length = 0;
    *ok = LzmaDecodeBlock(record.data(), record.size(), &data, &length);
    // On failure the outputs are not read and an empty string is returned.
    return *ok ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

TEST(LzmaBlock, DecodesRecordsOfSeveralSizes) {
    // The sizes run from a single byte up to 300000, which is larger than the 1 << 16 dictionary.
    for (size_t size : {1u, 100u, 4096u, 300000u}) {
        std::string data = SampleData(size);
        std::vector<uint8_t> record = MakeRecord(data);
        bool ok = false;
        EXPECT_EQ(data, Decode(record, &ok)) << size;
        EXPECT_TRUE(ok) << size;
    }
}

TEST(LzmaBlock, SharedBufferHoldsTheLastBlockZeroPadded) {
    std::vector<uint8_t> big = MakeRecord(SampleData(50000));
    std::vector<uint8_t> small = MakeRecord("tiny");
    const uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(LzmaDecodeBlock(big.data(), big.size(), &data, &length));
    ASSERT_TRUE(LzmaDecodeBlock(small.data(), small.size(), &data, &length));
    ASSERT_EQ(4u, length);
    EXPECT_EQ("tiny", std::string(reinterpret_cast<const char*>(data), length));
    // The 50000-byte block enlarges the shared buffer first; byte 100 of the tiny result reading
    // zero shows the rest was cleared rather than left over.
    EXPECT_EQ(0, data[4]); // the rest of the reused buffer is zero, not the old block
    EXPECT_EQ(0, data[100]);
}

TEST(LzmaBlock, EmptyBlock) {
    std::vector<uint8_t> record = MakeRecord("");
    bool ok = false;
    EXPECT_EQ("", Decode(record, &ok));
    EXPECT_TRUE(ok);
}

TEST(LzmaBlock, UnpackedSizeLimitsTheOutput) {
    std::string data = SampleData(10000);
    std::vector<uint8_t> record = MakeRecord(data);
    // Lowering the header's unpacked size to 4000 makes decoding stop there and succeed with that
    // prefix of the data.
    PutLe32(record, 4, 4000);
    bool ok = false;
    EXPECT_EQ(data.substr(0, 4000), Decode(record, &ok));
    EXPECT_TRUE(ok);
}

TEST(LzmaBlock, RefusesBadRecords) {
    std::string data = SampleData(20000);
    const std::vector<uint8_t> good = MakeRecord(data);
    ASSERT_GT(good.size(), 100u);

    struct Case {
        const char* what;
        std::vector<uint8_t> record;
    };
    std::vector<Case> cases;
    // Under 17 bytes the header is incomplete, exactly 17 bytes leaves no stream, and 21 bytes
    // carry only the first four stream bytes.
    cases.push_back({"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 16)});
    cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 17)});
    cases.push_back({"stream cut short", std::vector<uint8_t>(good.begin(), good.begin() + 17 + 4)});
    cases.push_back(
        {"stream cut in half", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)});
    // Each edit below starts from a fresh copy of the good record, so every case breaks just one
    // thing.
    std::vector<uint8_t> r = good;
    r[17] = 0x55; // a range coder stream starts with a zero byte
    cases.push_back({"corrupt stream start", r});
    r = good;
    r[12] = 0xFF; // lc/lp/pb out of range
    cases.push_back({"invalid properties", r});
    r = good;
    PutLe32(r, 4, static_cast<uint32_t>(data.size() + 5000)); // more than the stream holds
    cases.push_back({"unpacked size beyond the stream", r});
    r = good;
    PutLe32(r, 4, 0xFFFFFFFFu);
    cases.push_back({"absurd unpacked size", r});

    for (const Case& c : cases) {
        const uint8_t* out = nullptr;
        size_t length = 12345;
        EXPECT_FALSE(LzmaDecodeBlock(c.record.data(), c.record.size(), &out, &length)) << c.what;
    }

    const uint8_t* out = nullptr;
    size_t length = 0;
    // A null record, a null data pointer or a null length pointer is refused.
    EXPECT_FALSE(LzmaDecodeBlock(nullptr, good.size(), &out, &length));
    EXPECT_FALSE(LzmaDecodeBlock(good.data(), good.size(), nullptr, &length));
    EXPECT_FALSE(LzmaDecodeBlock(good.data(), good.size(), &out, nullptr));
}

} // namespace
