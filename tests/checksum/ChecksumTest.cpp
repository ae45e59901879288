/*
 * Checks the three shared checksum objects against known digests through every entry point:
 * buffer, string and file, each in raw and hex form. One parameterised suite runs over kKinds, and
 * single tests cover quirks of one kind. The suite pins down several behaviours: refusals return
 * 0, hex text is appended to the output string, and raw digests fill exactly digestSize bytes.
 * File reads of missing paths, folders and FIFOs must fail without touching the output, backslash
 * paths must work, and a large file must hash like the same bytes in memory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "TestDir.h"
#include "patch/KtChecksum.h"

namespace {

// One row per algorithm: the accessor for its shared instance, its raw digest size in bytes, and
// the expected upper-case hex of fixed inputs.
struct Kind {
    const char* name;
    KtChecksum* (*get)();
    size_t digestSize;
    const char* hex123456789; // known vectors of the nine ASCII digits
    const char* hexEmpty;
    const char* hexHelloWorld; // "hello world", upper case
};

const Kind kKinds[] = {
    {"CRC", GetCrcChecksum, 4, "2639F4CB", "00000000", "85114A0D"},
    {"MD5", GetMd5Checksum, 16, "25F9E794323B453885F5181F1B624D0B", "D41D8CD98F00B204E9800998ECF8427E",
     "5EB63BBBE01EEED093CB22BB8F5ACDC3"},
    {"SHA1", GetSha1Checksum, 20, "F7C3BC1D808E04732ADF679965CCC34CA7AE3441",
     "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", "2AAE6C35C94FCFB415DBE95F408B9CE91EE846ED"},
};

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Upper case like the expected vectors, so raw digests compare against the same strings as
// BufferToHex.
std::string ToHex(const unsigned char* data, size_t n) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kHex[data[i] >> 4]);
        s.push_back(kHex[data[i] & 15]);
    }
    return s;
}

class ChecksumKinds : public ::testing::TestWithParam<Kind> {};

TEST_P(ChecksumKinds, BufferAndStringDigestsOfKnownVectors) {
    const Kind& k = GetParam();
    KtChecksum* sum = k.get();
    const std::string text = "123456789";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());

    std::string hex;
    // Every entry point returns 1 on success and 0 on refusal or failure.
    ASSERT_EQ(1, sum->BufferToHex(bytes, static_cast<int>(text.size()), hex));
    EXPECT_EQ(k.hex123456789, hex);
    EXPECT_EQ(k.digestSize * 2, hex.size());

    // Four guard bytes of 0xEE after the digest catch a write past digestSize.
    std::vector<unsigned char> digest(k.digestSize + 4, 0xEE);
    ASSERT_EQ(1, sum->BufferToDigest(bytes, static_cast<int>(text.size()), digest.data()));
    EXPECT_EQ(k.hex123456789, ToHex(digest.data(), k.digestSize));
    EXPECT_EQ(0xEE, digest[k.digestSize]) << "wrote past the digest";

    // Cleared so the string form must write the digest itself rather than leave the earlier one in
    // place.
    std::fill(digest.begin(), digest.end(), 0);
    ASSERT_EQ(1, sum->StringToDigest(text, digest.data()));
    EXPECT_EQ(k.hex123456789, ToHex(digest.data(), k.digestSize));
}

TEST_P(ChecksumKinds, RefusesEmptyAndMissingArguments) {
    const Kind& k = GetParam();
    KtChecksum* sum = k.get();
    const unsigned char data[] = {1, 2, 3};
    unsigned char out[32];
    std::string hex = "keep";
    EXPECT_EQ(0, sum->BufferToDigest(nullptr, 3, out));
    EXPECT_EQ(0, sum->BufferToDigest(data, 0, out));
    EXPECT_EQ(0, sum->BufferToDigest(data, -1, out));
    EXPECT_EQ(0, sum->BufferToDigest(data, 3, nullptr));
    EXPECT_EQ(0, sum->BufferToHex(nullptr, 3, hex));
    EXPECT_EQ(0, sum->BufferToHex(data, 0, hex));
    EXPECT_EQ(0, sum->StringToDigest("", out));
    EXPECT_EQ(0, sum->StringToDigest("x", nullptr));
    EXPECT_EQ(0, sum->StringToHex("", hex));
    EXPECT_EQ(0, sum->FileToHex("", hex));
    EXPECT_EQ(0, sum->FileToDigest("", out));
    // None of the refusals above may change the hex string.
    EXPECT_EQ("keep", hex) << k.name;
}

TEST_P(ChecksumKinds, FileToHexOfEmptyAndKnownFiles) {
    const Kind& k = GetParam();
    TestDir dir;
    // An empty file must hash like empty input, although StringToHex of "" is refused.
    TestDir::Write(dir / "empty.bin", "");
    TestDir::Write(dir / "digits.txt", "123456789");

    std::string hex;
    ASSERT_EQ(1, k.get()->FileToHex(dir / "empty.bin", hex));
    EXPECT_EQ(k.hexEmpty, hex);

    hex.clear();
    ASSERT_EQ(1, k.get()->FileToHex(dir / "digits.txt", hex));
    EXPECT_EQ(k.hex123456789, hex);
}

TEST_P(ChecksumKinds, FileToHexTakesBackslashPaths) {
    const Kind& k = GetParam();
    TestDir dir;
    TestDir::Write(dir / "sub/digits.txt", "123456789");
    std::string hex;
    // The backslashes after the folder's path must be taken as separators.
    ASSERT_EQ(1, k.get()->FileToHex(dir.Path() + "\\sub\\digits.txt", hex));
    EXPECT_EQ(k.hex123456789, hex);
}

TEST_P(ChecksumKinds, FileToHexAppendsBehindExistingText) {
    const Kind& k = GetParam();
    TestDir dir;
    TestDir::Write(dir / "digits.txt", "123456789");
    std::string out = "prefix:";
    ASSERT_EQ(1, k.get()->FileToHex(dir / "digits.txt", out));
    EXPECT_EQ(std::string("prefix:") + k.hex123456789, out);
}

TEST_P(ChecksumKinds, FileToHexOfMissingFileOrDirectoryFailsWithoutTouchingOut) {
    const Kind& k = GetParam();
    TestDir dir;
    std::string out = "untouched";
    EXPECT_EQ(0, k.get()->FileToHex(dir / "missing.bin", out));
    EXPECT_EQ(0, k.get()->FileToHex(dir.Path(), out));
    ASSERT_EQ(0, mkfifo((dir / "pipe").c_str(), 0644)); // would block a reader for ever
    EXPECT_EQ(0, k.get()->FileToHex(dir / "pipe", out));
    EXPECT_EQ("untouched", out);
    unsigned char digest[32];
    EXPECT_EQ(0, k.get()->FileToDigest(dir / "missing.bin", digest));
}

TEST_P(ChecksumKinds, FileToDigestMatchesFileToHex) {
    const Kind& k = GetParam();
    TestDir dir;
    TestDir::Write(dir / "hello.txt", "hello world");
    std::vector<unsigned char> digest(k.digestSize + 1, 0xEE);
    ASSERT_EQ(1, k.get()->FileToDigest(dir / "hello.txt", digest.data()));
    EXPECT_EQ(k.hexHelloWorld, ToHex(digest.data(), k.digestSize));
    EXPECT_EQ(0xEE, digest[k.digestSize]);
}

TEST_P(ChecksumKinds, LargeFileIsHashedLikeTheSameBuffer) {
    const Kind& k = GetParam();
    TestDir dir;
    // Just over 3 MiB of a non-repeating byte pattern, so the file's result matches only if every
    // byte is hashed once, in order.
    std::string data(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    TestDir::Write(dir / "big.bin", data);
    std::string fromFile, fromBuffer;
    ASSERT_EQ(1, k.get()->FileToHex(dir / "big.bin", fromFile));
    ASSERT_EQ(1, k.get()->BufferToHex(reinterpret_cast<const unsigned char*>(data.data()),
                                      static_cast<int>(data.size()), fromBuffer));
    EXPECT_EQ(fromBuffer, fromFile);
}

// Each instance is named after its kind, so a failure reads as AllKinds/ChecksumKinds.Test/MD5.
INSTANTIATE_TEST_SUITE_P(AllKinds, ChecksumKinds, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param.name);
                         });

TEST(Checksum, GetTypeValues) {
    // MD5 and SHA-1 share type 3, so GetType alone does not tell them apart.
    EXPECT_EQ(1, GetCrcChecksum()->GetType());
    EXPECT_EQ(3, GetMd5Checksum()->GetType());
    EXPECT_EQ(3, GetSha1Checksum()->GetType());
}

TEST(Checksum, SharedInstancesAreStable) {
    // Each accessor returns one shared object, not a new one per call.
    EXPECT_EQ(GetCrcChecksum(), GetCrcChecksum());
    EXPECT_EQ(GetMd5Checksum(), GetMd5Checksum());
    EXPECT_EQ(GetSha1Checksum(), GetSha1Checksum());
    EXPECT_NE(static_cast<void*>(GetMd5Checksum()), static_cast<void*>(GetSha1Checksum()));
}

TEST(Checksum, Sha1StringToHexIsLowerCaseAndMd5UpperCase) {
    const std::string text = "hello world"; // blanks are hashed too
    std::string sha1, md5;
    ASSERT_EQ(1, GetSha1Checksum()->StringToHex(text, sha1));
    ASSERT_EQ(1, GetMd5Checksum()->StringToHex(text, md5));
    EXPECT_EQ("2aae6c35c94fcfb415dbe95f408b9ce91ee846ed", sha1);
    EXPECT_EQ("5EB63BBBE01EEED093CB22BB8F5ACDC3", md5);

    // Only StringToHex of SHA-1 is lower case; its buffer form stays upper case.
    std::string sha1Buffer;
    ASSERT_EQ(1, GetSha1Checksum()->BufferToHex(reinterpret_cast<const unsigned char*>(text.data()),
                                                static_cast<int>(text.size()), sha1Buffer));
    EXPECT_EQ(40u, sha1Buffer.size());
    EXPECT_EQ(Lower(sha1Buffer), sha1);
    // The buffer form and the string form differ only in letter case.
    EXPECT_NE(sha1Buffer, sha1);
}

TEST(Checksum, StringToHexAppends) {
    std::string out = "x";
    ASSERT_EQ(1, GetCrcChecksum()->StringToHex("123456789", out));
    EXPECT_EQ("x2639F4CB", out);
}

TEST(Checksum, CrcFileDigestIsFourBytesLowestRegisterByteFirst) {
    TestDir dir;
    TestDir::Write(dir / "digits.txt", "123456789");
    unsigned char digest[8];
    memset(digest, 0xEE, sizeof(digest));
    ASSERT_EQ(1, GetCrcChecksum()->FileToDigest(dir / "digits.txt", digest));
    // Register value CBF43926, stored low byte first.
    const unsigned char expected[4] = {0x26, 0x39, 0xF4, 0xCB};
    EXPECT_EQ(0, memcmp(expected, digest, 4));
    EXPECT_EQ(0xEE, digest[4]);
}

TEST(Checksum, HashesBytesBeyondAZero) {
    // The zero byte sits inside the std::string. A digest that stopped at the first zero would
    // hash both as "ab", and they would match.
    const std::string a("ab\0cd", 5), b("ab\0ce", 5);
    std::string ha, hb;
    ASSERT_EQ(1, GetMd5Checksum()->StringToHex(a, ha));
    ASSERT_EQ(1, GetMd5Checksum()->StringToHex(b, hb));
    EXPECT_NE(ha, hb);
}

} // namespace
