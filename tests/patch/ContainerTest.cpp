// Entry containers: LZMA block sequences and the KTCP/KTXD/KTRS prefixes.
#include "PatchTestSupport.h"
#include "patch/KtPatchUser.h"

#include <filesystem>

using namespace kttest;
namespace fs = std::filesystem;

namespace {

// Each prefix is four letters plus a zero byte; the (const char*, size) constructor keeps the
// embedded zero, which building the string from the literal alone would drop.
const std::string kKTCP("KTCP\0", 5);
const std::string kKTXD("KTXD\0", 5);
const std::string kKTRS("KTRS\0", 5);

// The tests write files under m_dir and hand the applier bare relative names, so they rely on
// those names resolving inside m_dir; the applier is built with a null owner.
class ContainerTest : public ::testing::Test {
  protected:
    std::string LogText() const { return TestDir::Read(m_dir / "Launch.log"); }
    // Puts an unzipped entry for record path P where the applier expects it.
    void PutEntry(const std::string& recordPath, const std::string& data) {
        // Record paths use backslashes; turning them into '/' puts "data\\levels.bin" at
        // TempUpdata/Unzip/data/levels.bin, the place DoUnLzma reads from.
        std::string rel = recordPath;
        for (char& c : rel)
            if (c == '\\')
                c = '/';
        TestDir::Write(m_dir / ("TempUpdata/Unzip/" + rel), data);
    }
    std::string Entry(const std::string& rel) { return TestDir::Read(m_dir / ("TempUpdata/Unzip/" + rel)); }

    TestDir m_dir{true};
    KtPatchUser m_user{nullptr};
};

// An 11-byte file that starts with the magic still fails, with a read-error log line; plain text
// fails; a missing path and a directory both fail with a different log line.
TEST_F(ContainerTest, CheckIsLzmaNeedsTwelveBytesAndTheMagic) {
    TestDir::Write(m_dir / "short", "LZMA1234567"); // 11 bytes
    TestDir::Write(m_dir / "plain", "not an lzma entry");
    TestDir::Write(m_dir / "lzma", LzmaPack("hello", 64));
    EXPECT_FALSE(m_user.CheckIsLzma("short"));
    EXPECT_NE(LogText().find("FILE=KtPatchUser,LINE=592 ,Analysis Error, file read error  Path =short"),
              std::string::npos);
    EXPECT_FALSE(m_user.CheckIsLzma("plain"));
    EXPECT_TRUE(m_user.CheckIsLzma("lzma"));
    EXPECT_FALSE(m_user.CheckIsLzma("missing"));
    EXPECT_NE(LogText().find("FILE=KtPatchUser,LINE=576 ,Analysis Error, CheckIsLzma error  Path =missing"),
              std::string::npos);
    // A directory in the entry's place cannot be opened as a file either.
    std::filesystem::create_directories(m_dir / "adir");
    EXPECT_FALSE(m_user.CheckIsLzma("adir"));
    EXPECT_NE(LogText().find("FILE=KtPatchUser,LINE=576 ,Analysis Error, CheckIsLzma error  Path =adir"),
              std::string::npos);
    EXPECT_NE(LogText().find("Start CheckIsLzma"), std::string::npos);
}

TEST_F(ContainerTest, TwoBlockEntryDecodesToTheConcatenation) {
    const std::string data = MakeBytes(200000, 7);
    // With 120000 bytes per block, the 200000 input bytes split into a block of 120000 and a block
    // of 80000.
    const std::string packed = LzmaPack(data, 120000);
    ASSERT_EQ(packed.substr(0, 4), "LZMA");
    // Two blocks really are there: the second header follows the first block.
    uint32_t firstLength =
        static_cast<unsigned char>(packed[8]) | static_cast<unsigned char>(packed[9]) << 8 |
        static_cast<unsigned char>(packed[10]) << 16 | static_cast<unsigned char>(packed[11]) << 24;
    // A block header is "LZMA", the 32-bit little-endian input size and then the whole block's
    // length (17 header bytes plus packed data), so the second magic starts at offset firstLength.
    ASSERT_LT(firstLength, packed.size());
    ASSERT_EQ(packed.substr(firstLength, 4), "LZMA");

    PutEntry("data\\levels.bin", packed);
    // DoUnLzma takes the record path with backslashes and replaces the entry with its decoded
    // bytes at the '/' path.
    ASSERT_TRUE(m_user.DoUnLzma("data\\levels.bin"));
    EXPECT_EQ(Entry("data/levels.bin"), data);
    // The decoded copy stays in the scratch folder until the work tree goes.
    EXPECT_EQ(TestDir::Read(m_dir / "TempUpdata/Unzip/Temp/data/levels.bin"), data);
}

// One malformed variant of a valid single-block entry, with a label printed when its check fails.
struct BrokenLzmaCase {
    const char* name;
    std::string (*make)(const std::string& good);
};

// Appends a second block whose header keeps the valid sizes but has "XXXX" where the magic should
// be.
std::string SecondBlockWithoutMagic(const std::string& good) {
    return good + "XXXX" + good.substr(4);
}
// Adds one to the low byte of the stored block length, so the length no longer matches the entry's
// size.
std::string LengthPastTheEnd(const std::string& good) {
    std::string s = good;
    s[8] = static_cast<char>(s[8] + 1);
    return s;
}
// A length of 16 is one byte short of the 17-byte header, so the block could not even hold its own
// header.
std::string LengthBelowSeventeen(const std::string& good) {
    std::string s = good;
    s[8] = 16;
    s[9] = s[10] = s[11] = 0;
    return s;
}
// Drops 20 bytes of packed data and rewrites the length to match, so the header is consistent
// while the LZMA stream ends early.
std::string TruncatedStream(const std::string& good) {
    std::string s = good.substr(0, good.size() - 20);
    uint32_t length = static_cast<uint32_t>(s.size());
    for (int i = 0; i < 4; ++i)
        s[8 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return s;
}
// Appends a bare magic with no size or length fields behind it.
std::string TrailingShortHeader(const std::string& good) {
    return good + "LZMA";
}

// Every variant must make DoUnLzma return false; a decoder that kept looping would hang this test
// instead of letting it fail.
TEST_F(ContainerTest, BrokenBlockSequencesFailInsteadOfLooping) {
    // Noisy input with a 1 MiB block size gives a single-block entry, which each variant above
    // starts from.
    const std::string good = LzmaPack(MakeBytes(5000, 8, false), 1 << 20);
    const BrokenLzmaCase cases[] = {
        {"second block without magic", SecondBlockWithoutMagic},
        {"length past the end", LengthPastTheEnd},
        {"length below 17", LengthBelowSeventeen},
        {"truncated stream", TruncatedStream},
        {"short trailing header", TrailingShortHeader},
    };
    for (const auto& c : cases) {
        PutEntry("x.bin", c.make(good));
        EXPECT_FALSE(m_user.DoUnLzma("x.bin")) << c.name;
    }
}

// An empty entry is accepted and stays as a zero-byte file; an empty path fails with a logged
// error, and a missing entry also fails.
TEST_F(ContainerTest, DoUnLzmaEdgeCases) {
    PutEntry("empty.bin", "");
    EXPECT_TRUE(m_user.DoUnLzma("empty.bin"));
    EXPECT_TRUE(fs::exists(m_dir / "TempUpdata/Unzip/empty.bin"));
    EXPECT_EQ(fs::file_size(m_dir / "TempUpdata/Unzip/empty.bin"), 0u);

    EXPECT_FALSE(m_user.DoUnLzma(""));
    EXPECT_NE(LogText().find("FILE=KtPatchUser,LINE=612 ,Analysis Error,DoUnLzma error  Path ="),
              std::string::npos);
    EXPECT_FALSE(m_user.DoUnLzma("not-there.bin"));
}

// entry is the source's bytes, expected is the output, and xdel is the value m_bUserXdel must hold
// afterwards.
struct PrefixCase {
    const char* name;
    std::string entry;
    std::string expected;
    bool xdel;
};

// Prefixes are stripped only in the order KTCP, KTXD, KTRS, each at most once, and KTXD sets the
// flag. After KTRS, for example, a following KTXD is kept as payload, and a marker without its
// zero byte is payload too.
TEST_F(ContainerTest, PrefixesAreRemovedInTheirOrder) {
    const std::string body = "payload bytes";
    const PrefixCase cases[] = {
        {"delta", kKTXD + body, body, true},
        {"whole", kKTRS + body, body, false},
        {"plain", body, body, false},
        {"cp then delta", kKTCP + kKTXD + body, body, true},
        {"cp then whole", kKTCP + kKTRS + body, body, false},
        {"all three", kKTCP + kKTXD + kKTRS + body, body, true},
        {"exactly KTRS 00", kKTRS, "", false},
        {"KTCP without zero byte", "KTCP", "KTCP", false},
        {"KTXD without zero byte", "KTXDpayload", "KTXDpayload", false},
        {"out of order: whole before delta", kKTRS + kKTXD + body, kKTXD + body, false},
        {"out of order: delta before cp", kKTXD + kKTCP + body, kKTCP + body, true},
        {"empty entry", "", "", false},
    };
    for (const auto& c : cases) {
        TestDir::Write(m_dir / "src", c.entry);
        // The flag starts at the opposite of the expected value, so the check after the call
        // proves that DoAnalysisFile assigned it.
        m_user.m_bUserXdel = !c.xdel; // must be reset by every call
        // The destination "dir\\out" uses a backslash and names a folder that does not exist yet;
        // reading "dir/out" shows that the call creates it.
        ASSERT_TRUE(m_user.DoAnalysisFile("src", "dir\\out")) << c.name;
        EXPECT_EQ(TestDir::Read(m_dir / "dir/out"), c.expected) << c.name;
        EXPECT_EQ(m_user.m_bUserXdel, c.xdel) << c.name;
    }
}

// A missing source, an empty source path or an empty destination each return false, and no "out"
// file is created.
TEST_F(ContainerTest, DoAnalysisFileRefusesMissingOrEmptyPaths) {
    EXPECT_FALSE(m_user.DoAnalysisFile("missing", "out"));
    TestDir::Write(m_dir / "src", "x");
    EXPECT_FALSE(m_user.DoAnalysisFile("", "out"));
    EXPECT_FALSE(m_user.DoAnalysisFile("src", ""));
    EXPECT_FALSE(fs::exists(m_dir / "out"));
}

// A later 10 MiB chunk that begins with a prefix is payload: it stays whole.
TEST_F(ContainerTest, PrefixBytesAtALaterChunkAreKept) {
    // 25 MiB spans three chunks; the markers sit exactly one and two chunk sizes into the payload,
    // and only the leading KTRS may be stripped.
    std::string raw = MakeBytes(25 * 1024 * 1024, 9, false);
    raw.replace(KtPatchUser::kChunkSize, 5, kKTRS);
    raw.replace(2 * KtPatchUser::kChunkSize, 5, kKTXD);
    TestDir::Write(m_dir / "big", kKTRS + raw);
    ASSERT_TRUE(m_user.DoAnalysisFile("big", "big.out"));
    EXPECT_FALSE(m_user.m_bUserXdel);
    const std::string out = ReadFile(m_dir / "big.out");
    ASSERT_EQ(out.size(), raw.size());
    EXPECT_TRUE(out == raw);

    // Without an entry prefix the chunk boundary falls on the marker itself.
    std::string plain = MakeBytes(KtPatchUser::kChunkSize + 100, 10, false);
    plain.replace(KtPatchUser::kChunkSize, 5, kKTXD);
    TestDir::Write(m_dir / "big2", plain);
    ASSERT_TRUE(m_user.DoAnalysisFile("big2", "big2.out"));
    // The flag stays false, because a KTXD that is not at the very start of the file is only
    // payload.
    EXPECT_FALSE(m_user.m_bUserXdel);
    EXPECT_TRUE(ReadFile(m_dir / "big2.out") == plain);
}

// Sizes are 64-bit: an entry beyond 2 GiB is copied to its last byte.
TEST_F(ContainerTest, EntryLargerThanTwoGibIsCopiedWhole) {
    // 2 GiB plus 4113 bytes, one more size than a signed 32-bit count can hold.
    const uint64_t payload = (uint64_t{1} << 31) + 4096 + 17;
    // Writes 2 GiB: run on request only (KT_LARGE_FILE_TESTS=1), with room on the disk.
    if (!std::getenv("KT_LARGE_FILE_TESTS"))
        GTEST_SKIP() << "set KT_LARGE_FILE_TESTS=1 to run";
    const fs::space_info space = fs::space(m_dir.Path());
    // Room is needed for the source, the output and slack; three times the payload comes to about
    // 6 GiB.
    if (space.available < 3 * payload)
        GTEST_SKIP() << "needs about 6 GiB of free disk space";

    // A sparse source: the prefix, a hole, and a marker in the last bytes.
    {
        FILE* f = std::fopen((m_dir / "huge").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(kKTRS.data(), 1, 5, f), 5u);
        // Seeking past the end before the last write leaves a hole that reads as zeros, so the
        // source reaches 5 + payload bytes without writing them all.
        ASSERT_EQ(fseeko(f, static_cast<off_t>(5 + payload - 8), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite("TAILMARK", 1, 8, f), 8u);
        ASSERT_EQ(std::fclose(f), 0);
    }
    ASSERT_TRUE(m_user.DoAnalysisFile("huge", "huge.out"));
    EXPECT_FALSE(m_user.m_bUserXdel);
    EXPECT_EQ(fs::file_size(m_dir / "huge.out"), payload);
    FILE* f = std::fopen((m_dir / "huge.out").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char head[5] = {1, 1, 1, 1, 1};
    ASSERT_EQ(std::fread(head, 1, 5, f), 5u);
    // The output starts with zeros from the hole, not with "KTRS", so the prefix was removed and
    // not copied.
    EXPECT_EQ(std::string(head, 5), std::string(5, '\0'));
    ASSERT_EQ(fseeko(f, static_cast<off_t>(payload - 8), SEEK_SET), 0);
    char tail[8] = {};
    ASSERT_EQ(std::fread(tail, 1, 8, f), 8u);
    std::fclose(f);
    EXPECT_EQ(std::string(tail, 8), "TAILMARK");
}

} // namespace
