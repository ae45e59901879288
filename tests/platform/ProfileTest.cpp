/*
 * Checks the profile reader and writer against a hand-written sample full of edge cases. Three
 * read forms must agree. GetProfileString fills a caller's buffer and returns a byte count, and a
 * second GetProfileString returns a string. A ProfileSnapshot reads the file once and answers many
 * lookups from that one reading. GetProfileInt and GetInt cover numbers. Each WriteProfileString
 * test compares the whole file text afterwards: updates in place, new keys and sections, line
 * ends, a byte order mark, permission bits and refused input.
 */
#include "platform/Profile.h"

#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

using namespace platform;
using namespace platform_test;

namespace {

// Each line feeds one rule checked in kReadCases: padding, quotes, comments, duplicates, malformed
// headers, non-ASCII names and a last line with no newline.
const char* const kSample = "; settings written by hand\n"
                            "Top=before any section\n"
                            "[General]\n"
                            "Name = Alice  \n"
                            "  Indented\t=\tvalue with blanks inside \n"
                            "Quoted = \"  spaced  \"\n"
                            "Single='x'\n"
                            "Mismatch=\"abc'\n"
                            "Lone=\"\n"
                            ";Hidden=1\n"
                            "   ; Hidden2 = 2\n"
                            "Dup=first\n"
                            "DUP=second\n"
                            "Empty=\n"
                            "NoEquals\n"
                            "Long=0123456789\n"
                            "Num=42abc\n"
                            "Neg=-17\n"
                            "Plus=+5\n"
                            "NotNum=abc\n"
                            "Eq=a=b\n"
                            "EmptyQuotes=\"\"\n"
                            "QuotedNum=\" 42\"\n"
                            "# Hash = 3\n"
                            "=no key\n"
                            "Wrap=4294967297\n"
                            "Huge=99999999999999\n"
                            "[general]\n"
                            "Other=in the second section of the same name\n"
                            "[ Spaced Section ]\n"
                            "K=v\n"
                            "[日本]\n"
                            "キー=ヴォルタニス\n"
                            "[Open\n"
                            "O=1\n"
                            "[]\n"
                            "E=2\n"
                            "[ X ] trailing\n"
                            "Y=3\n"
                            "[A]B]\n"
                            "Z=4\n"
                            "[Last]\n"
                            "NoNewline=end";

// size is the whole buffer in bytes, terminator included, so expected holds at most size - 1
// bytes. ヴ takes three UTF-8 bytes, so size 4 just fits it.
struct ReadCase {
    const char* section;
    const char* key;
    const char* def;
    uint32_t size;
    const char* expected;
};

// Long is cut as follows: size 11 holds all 10 digits, 10 leaves 9, 5 leaves 4 and 1 only the
// terminator. Of Dup and DUP the first wins. Other stays unseen because only the first section
// named general is searched. Top, before any header, belongs to no section, and an empty section
// name reaches the [] header.
const ReadCase kReadCases[] = {
    {"General", "Name", "d", 260, "Alice"},
    {"GENERAL", "nAmE", "d", 260, "Alice"},
    {" General ", " Name ", "d", 260, "Alice"},
    {"General", "Indented", "d", 260, "value with blanks inside"},
    {"General", "Quoted", "d", 260, "  spaced  "},
    {"General", "Single", "d", 260, "x"},
    {"General", "Mismatch", "d", 260, "\"abc'"},
    {"General", "Lone", "d", 260, "\""},
    {"General", "Hidden", "d", 260, "d"},
    {"General", ";Hidden", "d", 260, "d"},
    {"General", "Hidden2", "d", 260, "d"},
    {"General", "Dup", "d", 260, "first"},
    {"General", "Empty", "d", 260, ""},
    {"General", "NoEquals", "d", 260, "d"},
    {"General", "Eq", "d", 260, "a=b"},
    {"General", "EmptyQuotes", "d", 260, ""},
    {"General", "QuotedNum", "d", 260, " 42"},
    {"General", "# Hash", "d", 260, "3"}, // only ';' starts a comment
    {"General", "", "d", 260, "no key"},
    {"", "Top", "d", 260, "d"},
    {"General", "Top", "d", 260, "d"},
    {"open", "O", "d", 260, "1"}, // a header without ']' runs to the line end
    {"", "E", "d", 260, "2"},
    {"x", "y", "d", 260, "3"},
    {"A", "Z", "d", 260, "4"}, // the name ends at the first ']'
    {"General", "Long", "d", 260, "0123456789"},
    {"General", "Long", "d", 11, "0123456789"},
    {"General", "Long", "d", 10, "012345678"},
    {"General", "Long", "d", 5, "0123"},
    {"General", "Long", "d", 1, ""},
    {"General", "Missing", "default", 260, "default"},
    {"General", "Missing", "default", 4, "def"},
    {"General", "Other", "d", 260, "d"},
    {"Nowhere", "Name", "no section", 260, "no section"},
    {"spaced section", "k", "d", 260, "v"},
    {"日本", "キー", "d", 260, "ヴォルタニス"},
    {"日本", "キー", "d", 4, "ヴ"},
    {"Last", "NoNewline", "d", 260, "end"},
};

class ProfileTest : public ::testing::Test {
  protected:
    TempFolder m_dir;
};

TEST_F(ProfileTest, ReadsByTheWindowsRules) {
    const std::string lf = m_dir / "lf.ini";
    std::string crlf;
    // Builds the same sample with CRLF ends. Both files must give identical answers, so no
    // carriage return may leak into a value or a header.
    for (const char* p = kSample; *p; ++p) {
        if (*p == '\n') {
            crlf += "\r\n";
        } else {
            crlf += *p;
        }
    }
    WriteFile(lf, kSample);
    WriteFile(m_dir / "crlf.ini", crlf);
    for (const std::string& file : {lf, m_dir / "crlf.ini"}) {
        const ProfileSnapshot snapshot(file); // one reading answers every row
        for (const ReadCase& c : kReadCases) {
            SCOPED_TRACE(file + " [" + c.section + "] " + c.key + " size " + std::to_string(c.size));
            // Filled with X first, so a missing terminator shows up as trailing X characters
            // instead of passing.
            std::vector<char> buffer(c.size, 'X');
            const uint32_t n = GetProfileString(c.section, c.key, c.def, buffer.data(), c.size, file);
            EXPECT_EQ(std::string(buffer.data()), c.expected);
            // The return value is the number of bytes copied, without the terminator: 9 for Long
            // with size 10.
            EXPECT_EQ(n, std::string(c.expected).size());
            // The string form takes the same size limit as its last argument and must cut the text
            // the same way.
            EXPECT_EQ(GetProfileString(c.section, c.key, c.def, file, c.size), c.expected);
            EXPECT_EQ(snapshot.GetString(c.section, c.key, c.def, c.size), c.expected);
        }
    }
}

TEST_F(ProfileTest, MissingFileGivesTheDefaultCutToTheBuffer) {
    char buffer[4] = {'X', 'X', 'X', 'X'};
    // fallback cut to a 4-byte buffer is fal plus the terminator, and the call returns 3.
    EXPECT_EQ(GetProfileString("S", "K", "fallback", buffer, sizeof(buffer), m_dir / "absent.ini"), 3u);
    EXPECT_STREQ(buffer, "fal");
    EXPECT_EQ(GetProfileString("S", "K", "fallback", m_dir / "absent.ini"), "fallback");
    EXPECT_EQ(GetProfileInt("S", "K", 77, m_dir / "absent.ini"), 77);
    // A folder is no profile either.
    EXPECT_EQ(GetProfileString("S", "K", "dir", m_dir.Path()), "dir");
    const ProfileSnapshot snapshot(m_dir / "absent.ini");
    EXPECT_EQ(snapshot.GetString("S", "K", "fallback", 4), "fal");
    EXPECT_EQ(snapshot.GetInt("S", "K", 77), 77);
}

TEST_F(ProfileTest, SnapshotAnswersFromTheReadingItMade) {
    const std::string file = m_dir / "p.ini";
    WriteFile(file, "[s]\nk=before\nn=1\n");
    // Taken before the write, so it keeps answering before while fresh reads see after, and it
    // still answers once the file is removed.
    const ProfileSnapshot snapshot(file);
    ASSERT_TRUE(WriteProfileString("s", "k", "after", file));
    EXPECT_EQ(GetProfileString("s", "k", "d", file), "after");
    EXPECT_EQ(snapshot.GetString("s", "k", "d"), "before");
    std::filesystem::remove(file);
    EXPECT_EQ(snapshot.GetInt("s", "n", 9), 1);
    EXPECT_EQ(snapshot.GetString("s", "k", "d", 0), ""); // no buffer, no text
}

TEST_F(ProfileTest, AFileOverTheLimitReadsAsMissing) {
    const std::string file = m_dir / "big.ini";
    WriteFile(file, "[s]\nk=v\n");
    EXPECT_EQ(ProfileSnapshot(file).GetString("s", "k", "d"), "v");
    // (32u << 20) + 1 = 33,554,433 bytes, one over 32 MiB, so the snapshot and GetProfileInt both
    // fall back to their defaults.
    std::filesystem::resize_file(file, (32u << 20) + 1);
    EXPECT_EQ(ProfileSnapshot(file).GetString("s", "k", "d"), "d");
    EXPECT_EQ(GetProfileInt("s", "k", 5, file), 5);
}

TEST_F(ProfileTest, AByteOrderMarkIsNoPartOfTheFirstLine) {
    const std::string file = m_dir / "bom.ini";
    // Unless the three BOM bytes are skipped, the first header would not read as [s] and k would
    // not be found.
    WriteFile(file, "\xEF\xBB\xBF[s]\r\nk = v \r\n");
    EXPECT_EQ(GetProfileString("s", "k", "d", file), "v");
    // S matches [s] whatever the case. The new key goes after k with the file's CRLF end, and the
    // BOM stays in front.
    ASSERT_TRUE(WriteProfileString("S", "n", "7", file));
    EXPECT_EQ(ReadFile(file), "\xEF\xBB\xBF[s]\r\nk = v \r\nn=7\r\n");
}

TEST_F(ProfileTest, ReadsIntegers) {
    const std::string file = m_dir / "int.ini";
    WriteFile(file, kSample);
    // A blank inside the quotes stays; numbers wrap around in 32 bits (99999999999999 mod 2^32).
    const struct {
        const char* key;
        int def;
        int expected;
    } cases[] = {
        {"Num", 9, 42},    {"Neg", 9, -17},     {"Plus", 9, 5},      {"NotNum", 9, 0}, {"Empty", 9, 0},
        {"Missing", 9, 9}, {"Missing", -3, -3}, {"QuotedNum", 9, 0}, {"Wrap", 9, 1},   {"Huge", 9, 276447231},
    };
    const ProfileSnapshot snapshot(file);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Parsing takes a sign and the leading digits and gives 0 when there are none. So 42abc
        // gives 42, and abc or an empty value give 0, not the default. The quoted " 42" gives 0
        // because of its leading blank. Wrap is 4294967297 - 2^32 = 1.
        EXPECT_EQ(GetProfileInt("general", c.key, c.def, file), c.expected);
        EXPECT_EQ(snapshot.GetInt("general", c.key, c.def), c.expected);
    }
}

TEST_F(ProfileTest, BackslashesInThePathMeetTheFileSystemAsSlashes) {
    std::filesystem::create_directory(m_dir / "sub");
    WriteFile(m_dir / "sub/launcher.ini", "[debug]\ndebug=1\n");
    // The backslashes act as separators, so an absolute path written with them reaches
    // sub/launcher.ini.
    EXPECT_EQ(GetProfileInt("debug", "debug", 0, m_dir.Path() + "\\sub\\launcher.ini"), 1);
    ScopedChdir cd(m_dir / "sub");
    EXPECT_EQ(GetProfileString("debug", "debug", "", ".\\launcher.ini"), "1");
    EXPECT_TRUE(WriteProfileString("debug", "level", "3", ".\\launcher.ini"));
    EXPECT_EQ(ReadFile(m_dir / "sub/launcher.ini"), "[debug]\ndebug=1\nlevel=3\n");
}

TEST_F(ProfileTest, WriteUpdatesTheFirstMatchInPlace) {
    const std::string file = m_dir / "w.ini";
    WriteFile(file, "; keep me\n[Main]\n  Key = old \nkey=second\nOther=1\n\n[Next]\nKey=untouched\n");
    // MAIN and KEY match [Main] and the indented Key. The text up to and including '=' is kept and
    // the rest of the line replaced, so "  Key = old " becomes "  Key =new". The later key=second
    // and the Key under [Next] are left alone.
    ASSERT_TRUE(WriteProfileString("MAIN", "KEY", "new", file));
    EXPECT_EQ(ReadFile(file),
              "; keep me\n[Main]\n  Key =new\nkey=second\nOther=1\n\n[Next]\nKey=untouched\n");
    EXPECT_EQ(GetProfileString("main", "key", "", file), "new");
}

TEST_F(ProfileTest, WriteAddsTheKeyAtTheEndOfItsSection) {
    const std::string file = m_dir / "w.ini";
    WriteFile(file, "[A]\nx=1\n\n[B]\ny=2\n");
    // The new line goes after the section's last entry, before the blank line in front of [B]; for
    // the last section that is the end of the file.
    ASSERT_TRUE(WriteProfileString("a", "z", "3", file));
    EXPECT_EQ(ReadFile(file), "[A]\nx=1\nz=3\n\n[B]\ny=2\n");
    ASSERT_TRUE(WriteProfileString("B", "w", "4", file));
    EXPECT_EQ(ReadFile(file), "[A]\nx=1\nz=3\n\n[B]\ny=2\nw=4\n");
}

TEST_F(ProfileTest, WriteAppendsAMissingSection) {
    const std::string file = m_dir / "w.ini";
    // The file lacks a final newline, so one is added before the new section header.
    WriteFile(file, "[A]\nx=1");
    ASSERT_TRUE(WriteProfileString("新しい", "キー", "値", file));
    EXPECT_EQ(ReadFile(file), "[A]\nx=1\n[新しい]\nキー=値\n");
    EXPECT_EQ(GetProfileString("新しい", "キー", "", file), "値");
    EXPECT_EQ(GetProfileString("A", "x", "", file), "1");
}

TEST_F(ProfileTest, WriteKeepsCrLfLineEnds) {
    const std::string file = m_dir / "w.ini";
    WriteFile(file, "[A]\r\nx=1\r\n");
    // Each added line uses the file's CRLF end, whether it updates a key, adds a key or adds a
    // section.
    ASSERT_TRUE(WriteProfileString("A", "x", "2", file));
    ASSERT_TRUE(WriteProfileString("A", "y", "3", file));
    ASSERT_TRUE(WriteProfileString("B", "z", "4", file));
    EXPECT_EQ(ReadFile(file), "[A]\r\nx=2\r\ny=3\r\n[B]\r\nz=4\r\n");
}

TEST_F(ProfileTest, WriteCreatesTheFileAndLeavesNoTemporaryBehind) {
    const std::string file = m_dir / "qxTempCacheFile";
    // The file does not exist yet; the write creates it with just the section header and the key.
    ASSERT_TRUE(WriteProfileString("Cache", "Count", "12", file));
    EXPECT_EQ(ReadFile(file), "[Cache]\nCount=12\n");
    EXPECT_EQ(GetProfileInt("Cache", "Count", 0, file), 12);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m_dir.Path())) {
        ++entries;
    }
    // One entry in the folder, the profile itself, so no temporary file is left beside it.
    EXPECT_EQ(entries, 1);
}

TEST_F(ProfileTest, WriteKeepsThePermissionBits) {
    const std::string file = m_dir / "w.ini";
    WriteFile(file, "[A]\nx=1\n");
    // The owner-only mode must come through the rewrite unchanged.
    std::filesystem::permissions(file, std::filesystem::perms(0600));
    ASSERT_TRUE(WriteProfileString("A", "x", "2", file));
    EXPECT_EQ(ModeOf(file), 0600u);
}

TEST_F(ProfileTest, WriteRefusesTextsThatWouldSplitTheEntry) {
    const std::string file = m_dir / "w.ini";
    const std::string before = "[A]\nx=1\n";
    WriteFile(file, before);
    // A value holding a newline and a new header, a key ending in a carriage return, a section
    // name that closes itself and opens another, and a key holding '=' would each break the line
    // structure. Each is refused, and the file stays byte for byte as before.
    EXPECT_FALSE(WriteProfileString("A", "x", "2\n[Evil]\ny=1", file));
    EXPECT_FALSE(WriteProfileString("A", "x\r", "2", file));
    EXPECT_FALSE(WriteProfileString("A]\n[B", "x", "2", file));
    EXPECT_FALSE(WriteProfileString("A", "k=v", "2", file));
    EXPECT_EQ(ReadFile(file), before);
}

TEST_F(ProfileTest, WriteIntoAMissingFolderFails) {
    // The write fails and none of the missing folders is created.
    EXPECT_FALSE(WriteProfileString("A", "x", "1", m_dir / "no/such/folder/w.ini"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "no"));
}

} // namespace
