/*
 * Tests the scrambled file format. BuildSpecialFileKey yields a fixed 128-byte key.
 * MakeSpecialFileData and WriteSpecialFile produce a 100-byte header (magic, zero padding, the
 * body's checksum as 8 hex characters, more padding) followed by the body, all XORed with the key
 * repeating every 128 bytes. DoUnCypt unscrambles a file in place: it rewrites a valid file as its
 * plain body, leaves plain or short files as they are, and fails on a checksum mismatch, a missing
 * path, a directory or a size of 30 MiB and up. CrcHexOf gives the checksum a header is expected
 * to carry.
 */
#include "LoaderFixture.h"
#include "patch/KtChecksum.h"
#include "patch/KtScrambledFile.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Returns the checksum text the header should hold. Empty text maps to eight zeros before
// StringToHex is reached. Any other text also asserts that StringToHex returned 1.
std::string CrcHexOf(const std::string& text) {
    if (text.empty())
        return "00000000";
    std::string hex;
    EXPECT_EQ(GetCrcChecksum()->StringToHex(text, hex), 1);
    return hex;
}

// Body used by most tests, with CRLF line ends and one five-field File0 entry; every scrambled
// size below is 100 + kPlain.size().
const std::string kPlain = "[Version]\r\nVersion=1.2.3\r\n[FileList]\r\nFileCount=1\r\n"
                           "File0=client\\a.dat,0123456789ABCDEF0123456789ABCDEF,2639F4CB,9,0\r\n";

TEST(SpecialFileKey, FirstBytesArePinned) {
    unsigned char key[128];
    BuildSpecialFileKey(key);
    // Pins the key's first bytes independently of the reference loop in the next test, so a
    // generator change cannot pass by changing both sides.
    const unsigned char expected[8] = {0xC5, 0x28, 0xE4, 0x92, 0xF3, 0x11, 0xBC, 0x2A};
    EXPECT_EQ(memcmp(key, expected, 8), 0);
}

TEST(SpecialFileKey, FollowsTheFileFormatGeneratorAndIgnoresRand) {
    // Reference: the 15-bit LCG, seed 0x4B545A31, byte = output % 255.
    unsigned char expected[128];
    // Unsigned arithmetic wraps the state mod 2^32. Bits 16..30 give 0..32767, and % 255 maps that
    // into 0..254: output 255 becomes 0 and 32767 becomes 127, so no key byte can be 255.
    uint32_t state = 0x4B545A31u;
    for (int i = 0; i < 128; ++i) {
        state = state * 214013u + 2531011u;
        expected[i] = static_cast<unsigned char>(((state >> 16) & 0x7FFF) % 255);
    }
    // Seeding and drawing from the C library rand first shows that the key does not come from the
    // global rand state.
    srand(12345);
    (void)rand();
    unsigned char key[128];
    BuildSpecialFileKey(key);
    EXPECT_EQ(memcmp(key, expected, 128), 0);
    for (unsigned char b : key)
        EXPECT_NE(b, 255);
}

TEST(SpecialFileData, HeaderLayoutAndScrambling) {
    std::string data;
    ASSERT_TRUE(MakeSpecialFileData(kPlain, data));
    ASSERT_EQ(data.size(), 100 + kPlain.size());
    unsigned char key[128];
    BuildSpecialFileKey(key);
    std::string plain(data.size(), '\0');
    // XOR with key[p % 128] both scrambles and unscrambles; byte 130, for example, uses key[2].
    for (size_t p = 0; p < data.size(); ++p)
        plain[p] = static_cast<char>(data[p] ^ key[p % 128]);
    // Layout checked in order: bytes 0..15 magic with its terminating NUL, 16..23 zero, 24..31
    // checksum hex, 32..99 zero, 100 onward the body.
    EXPECT_EQ(memcmp(plain.data(), "SEPCIAL_FILE_HD\0", 16), 0);
    EXPECT_EQ(plain.substr(16, 8), std::string(8, '\0'));
    EXPECT_EQ(plain.substr(24, 8), CrcHexOf(kPlain));
    EXPECT_EQ(plain.substr(32, 68), std::string(68, '\0'));
    EXPECT_EQ(plain.substr(100), kPlain);

    unsigned char header[100];
    // The header output receives the first 100 bytes already unscrambled, and a null output
    // pointer is accepted.
    ASSERT_TRUE(CheckIsSpecialFile(reinterpret_cast<const unsigned char*>(data.data()), key, header));
    EXPECT_EQ(memcmp(header, plain.data(), 100), 0);
    EXPECT_TRUE(CheckIsSpecialFile(reinterpret_cast<const unsigned char*>(data.data()), key, nullptr));
    EXPECT_FALSE(CheckIsSpecialFile(nullptr, key, header));
    // Already-plain bytes fail, because the magic is compared after XORing with the key.
    EXPECT_FALSE(CheckIsSpecialFile(reinterpret_cast<const unsigned char*>(plain.data()), key, nullptr));
}

TEST_F(LoaderTest, WriterThenDoUnCyptRoundTrip) {
    const std::string path = m_dir / "GameInfo.ini";
    ASSERT_TRUE(WriteSpecialFile(kPlain, path));
    const std::string stored = TestDir::Read(path);
    ASSERT_EQ(stored.size(), 100 + kPlain.size());
    // Not finding the word "Version" in the stored bytes shows the body is scrambled on disk, not
    // only the header.
    EXPECT_EQ(stored.find("Version"), std::string::npos);

    unsigned char key[128];
    BuildSpecialFileKey(key);
    EXPECT_TRUE(DoUnCypt(key, path));
    EXPECT_EQ(TestDir::Read(path), kPlain);
    // The second call finds plain text and leaves it alone.
    EXPECT_TRUE(DoUnCypt(key, path));
    EXPECT_EQ(TestDir::Read(path), kPlain);
    // Neither call may log a checksum mismatch.
    EXPECT_EQ(LogText().find("memcmp Error"), std::string::npos);
}

TEST_F(LoaderTest, WriterReplacesAtomicallyAndLeavesNoTemporaries) {
    const std::string path = m_dir / "out/list.ini";
    std::filesystem::create_directories(m_dir / "out");
    TestDir::Write(path, "old contents");
    ASSERT_TRUE(WriteSpecialFile("a=1\n", path));
    std::string expected;
    ASSERT_TRUE(MakeSpecialFileData("a=1\n", expected));
    // The old contents are fully replaced by exactly what MakeSpecialFileData produces.
    EXPECT_EQ(TestDir::Read(path), expected);
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_dir / "out")) {
        (void)e;
        ++count;
    }
    // A single entry in the folder means the write left no temporary file beside the target.
    EXPECT_EQ(count, 1);
    // The writer does not create missing parent folders.
    EXPECT_FALSE(WriteSpecialFile("a=1\n", m_dir / "missing_dir/x.ini"));
}

TEST_F(LoaderTest, BadChecksumFailsAfterRewritingAndIsLogged) {
    std::string data;
    ASSERT_TRUE(MakeSpecialFileData(kPlain, data));
    data[100 + 3] ^= 0x01; // one body byte changes: the header's checksum no longer fits
    const std::string path = m_dir / "patchinfo.ini";
    TestDir::Write(path, data);

    std::string changed = kPlain;
    changed[3] ^= 0x01;
    unsigned char key[128];
    BuildSpecialFileKey(key);
    // The file is already rewritten as the unscrambled (altered) body when DoUnCypt returns false,
    // so failure does not mean the file kept its scrambled form.
    EXPECT_FALSE(DoUnCypt(key, path));
    EXPECT_EQ(TestDir::Read(path), changed);
    // The log gives the checksum of what was unscrambled first, then the one stored in the header;
    // the match is character for character, spacing included.
    const std::string line = "memcmp Error strCrc = " + CrcHexOf(changed) + " cryptHead =" + CrcHexOf(kPlain);
    EXPECT_NE(LogText().find(line), std::string::npos) << LogText();
}

TEST_F(LoaderTest, PlainAndShortFilesAreLeftUntouched) {
    unsigned char key[128];
    BuildSpecialFileKey(key);
    const std::vector<std::string> contents = {
        std::string(99, 'x'),                                    // below the header size
        "",                                                      // empty
        kPlain + std::string(200, '#'),                          // long plain text
        std::string("SEPCIAL_FILE_HD") + std::string(120, '\0'), // the magic unscrambled is no header
    };
    // Each content counts as success and must come back byte for byte.
    for (size_t i = 0; i < contents.size(); ++i) {
        const std::string path = m_dir / ("plain" + std::to_string(i));
        TestDir::Write(path, contents[i]);
        EXPECT_TRUE(DoUnCypt(key, path)) << i;
        EXPECT_EQ(TestDir::Read(path), contents[i]) << i;
    }
    EXPECT_FALSE(DoUnCypt(key, m_dir / "missing.ini"));
    // A failed call on a missing path must not create it.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "missing.ini"));
    std::filesystem::create_directories(m_dir / "a_directory");
    EXPECT_FALSE(DoUnCypt(key, m_dir / "a_directory"));
}

TEST_F(LoaderTest, ScrambledHeaderOnlyBecomesEmptyFile) {
    std::string data;
    ASSERT_TRUE(MakeSpecialFileData("", data));
    // An empty body yields exactly the 100-byte header.
    ASSERT_EQ(data.size(), 100u);
    const std::string path = m_dir / "empty.ini";
    TestDir::Write(path, data);
    unsigned char key[128];
    BuildSpecialFileKey(key);
    EXPECT_TRUE(DoUnCypt(key, path));
    EXPECT_TRUE(std::filesystem::exists(path));
    // The result is an existing zero-length file, not a deleted one.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(LoaderTest, SizeLimitIsThirtyMebibytes) {
    // 30 * 1024 * 1024 bytes.
    const size_t limit = 31457280;
    unsigned char key[128];
    BuildSpecialFileKey(key);

    // One byte below the limit is still unscrambled.
    std::string body(limit - 101, 'a');
    std::string data;
    ASSERT_TRUE(MakeSpecialFileData(body, data));
    // limit - 101 body bytes plus the 100-byte header make limit - 1.
    ASSERT_EQ(data.size(), limit - 1);
    const std::string below = m_dir / "below.ini";
    TestDir::Write(below, data);
    EXPECT_TRUE(DoUnCypt(key, below));
    EXPECT_EQ(std::filesystem::file_size(below), body.size());

    // Exactly the limit is refused although it fits the buffer; the file stays as it was.
    body.push_back('a');
    // One more body byte makes exactly the limit, which MakeSpecialFileData refuses.
    EXPECT_FALSE(MakeSpecialFileData(body, data)); // the writer will not make such a file
    std::string header;
    ASSERT_TRUE(MakeSpecialFileData("", header));
    // An at-limit file is therefore assembled by hand: a valid empty-body header followed by limit
    // - 100 filler bytes, limit bytes in all.
    std::string big = header + std::string(limit - 100, 'b');
    const std::string at = m_dir / "at.ini";
    TestDir::Write(at, big);
    EXPECT_FALSE(DoUnCypt(key, at));
    // The refused file keeps its scrambled bytes.
    EXPECT_EQ(TestDir::Read(at), big);
}

} // namespace
