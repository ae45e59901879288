#include "tools/LzmaEntryPacker.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

extern "C" {
#include <lzma/LzmaEnc.h>
}

namespace {

void* SdkAlloc(void*, size_t size) {
    return size ? std::malloc(size) : nullptr;
}
void SdkFree(void*, void* address) {
    std::free(address);
}
ISzAlloc g_alloc = {SdkAlloc, SdkFree};

constexpr size_t kHeaderSize = 17;

void PutLe32(std::string& out, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

// Builds one block record with level 7 and a single thread. The 17-byte header is filled in only
// after the encoder has succeeded and the final length is known.
bool EncodeLzmaBlock(const uint8_t* data, size_t size, std::string& record) {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 7;
    // The dictionary never needs to exceed the block: the decoder allocates what it names.
    uint32_t dict = 1u << 16;
    while (dict < size && dict < (1u << 26))
        dict <<= 1;
    props.dictSize = dict;
    props.numThreads = 1;

    // The output buffer starts at one and a half times the input plus 1024 bytes. It doubles on
    // SZ_ERROR_OUTPUT_EOF only while it stays under four times the input plus 64 KiB; past that,
    // the failure is returned. A 1000-byte block starts with a capacity of 2524.
    size_t capacity = size + size / 2 + 1024;
    for (;;) {
        record.assign(kHeaderSize + capacity, '\0');
        SizeT destLen = capacity;
        Byte propsEncoded[LZMA_PROPS_SIZE];
        SizeT propsSize = LZMA_PROPS_SIZE;
        SRes res = LzmaEncode(reinterpret_cast<Byte*>(&record[kHeaderSize]), &destLen, data, size, &props,
                              propsEncoded, &propsSize, 0, nullptr, &g_alloc, &g_alloc);
        if (res == SZ_ERROR_OUTPUT_EOF && capacity < size * 4 + 65536) {
            capacity *= 2;
            continue;
        }
        if (res != SZ_OK || propsSize != LZMA_PROPS_SIZE)
            return false;
        size_t total = kHeaderSize + destLen;
        // Both header fields are 32-bit, so neither the input size nor the record length may
        // exceed 0xFFFFFFFF.
        if (total > 0xFFFFFFFFu || size > 0xFFFFFFFFu)
            return false;
        record.resize(total);
        std::memcpy(&record[0], "LZMA", 4);
        PutLe32(record, 4, static_cast<uint32_t>(size));
        // The stored length counts the whole record, header included, not just the compressed
        // stream.
        PutLe32(record, 8, static_cast<uint32_t>(total));
        std::memcpy(&record[12], propsEncoded, LZMA_PROPS_SIZE);
        return true;
    }
}

bool PackLzmaEntry(const std::string& prefix, const std::string& payloadPath, const std::string& outPath,
                   size_t blockSize, std::string& error) {
    // The prefix must be strictly shorter than a block, so the first block always has room for
    // payload bytes.
    if (blockSize < kMinLzmaBlockSize || blockSize > kMaxLzmaBlockSize || prefix.size() >= blockSize) {
        error = "unusable LZMA block size " + std::to_string(blockSize);
        return false;
    }
    std::ifstream in(payloadPath, std::ios::binary);
    if (!in) {
        error = "cannot read " + payloadPath + ": " + std::strerror(errno);
        return false;
    }
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot create " + outPath + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> block(blockSize);
    std::memcpy(block.data(), prefix.data(), prefix.size());
    size_t filled = prefix.size();
    std::string record;
    for (;;) {
        // Each read tops the block up from filled; only the first block starts with the prefix,
        // because filled is reset to 0 after every full block.
        in.read(reinterpret_cast<char*>(block.data() + filled),
                static_cast<std::streamsize>(blockSize - filled));
        filled += static_cast<size_t>(in.gcount());
        if (in.bad()) {
            error = "cannot read " + payloadPath;
            return false;
        }
        // Every entry has at least one block: the prefix alone still makes a block.
        if (filled > 0) {
            if (!EncodeLzmaBlock(block.data(), filled, record)) {
                error = "the LZMA encoder failed on " + payloadPath;
                return false;
            }
            out.write(record.data(), static_cast<std::streamsize>(record.size()));
            if (!out) {
                error = "cannot write " + outPath;
                return false;
            }
        }
        // A short block means the payload is exhausted.
        if (filled < blockSize)
            break;
        filled = 0;
        // When the payload ends exactly on a block boundary, this check stops the loop before it
        // writes an extra empty record. With blockSize 4096, prefix 5 and payload 4091, exactly
        // one full record is written.
        if (in.peek() == std::char_traits<char>::eof())
            break;
    }
    // Closing flushes the stream, and the check afterwards catches a write that failed only during
    // that flush.
    out.close();
    if (!out) {
        error = "cannot write " + outPath;
        return false;
    }
    return true;
}
