/*
 * Tests loading a version list into KtVersionRepairInfo: an INI file with [Version] Version and
 * [FileList] FileCount plus FileN entries of five comma-separated fields. InputVerRepairInfoFile
 * and InputVersionOnly work through a copy at the fixed path GetUnCyptTempPath, unscrambled when
 * needed. The tests check that the original keeps its bytes and that the copy is gone afterwards.
 * With a message target, a load sends 18176 first, 18177 for each taken entry with a percentage
 * and its path, and 18178 last. Failed loads here leave the info and the target without changes or
 * messages.
 */
#include "LoaderFixture.h"
#include "patch/KtScrambledFile.h"
#include "patch/KtVersionRepairInfo.h"
#include "patch/PatchMessages.h"
#include "platform/MessageTarget.h"

#include <filesystem>

namespace {

// Copies the path text of 18177 while it is valid (during the call).
RecordingMessageTarget MakeRecorder() {
    // The path behind lParam is valid only during delivery, so it is copied into a std::string.
    // Other messages, or a null lParam, record empty text.
    return RecordingMessageTarget([](uint32_t msg, uintptr_t, intptr_t lParam) {
        return msg == NM_VERLIST_LOAD_ENTRY && lParam != 0
                   ? std::string(reinterpret_cast<const char*>(lParam))
                   : std::string();
    });
}

// Covers a comment line, blanks around '=', a FileCount of 3 with File1 absent, a trailing comment
// after File0's flag, and a size above 2^32.
const std::string kList = "# published list\n"
                          "[Version]\n"
                          "Version = 1.2.0\n"
                          "[FileList]\n"
                          "FileCount = 3\n"
                          "File0 = client\\a.dat,AAAA,2639F4CB,9,0  # right comment\n"
                          "File2 = client\\big.pak,BBBB,00000000,5000000000,1\n";

class VersionListTest : public LoaderTest {
  protected:
    // The copy's path is fixed, not derived from the list's name, so a leftover copy from an
    // earlier run sits at the same place.
    bool TempCopyExists() const { return std::filesystem::exists(GetUnCyptTempPath()); }
};

TEST_F(VersionListTest, TempCopyLivesInThePrivateFolder) {
    EXPECT_EQ(GetUnCyptTempPath(), m_strTempDir + "/GameInfo.ini.UnCypt");
}

TEST_F(VersionListTest, GapsInKeysAndNotifications) {
    const std::string path = m_dir / "GameInfo.ini";
    TestDir::Write(path, kList);
    RecordingMessageTarget target = MakeRecorder();
    KtVersionRepairInfo info(&target);
    ASSERT_TRUE(InputVerRepairInfoFile(info, path));

    EXPECT_EQ(info.m_strVersion, "1.2.0");
    // The absent File1 is skipped without leaving an empty slot.
    ASSERT_EQ(info.m_vecFiles.size(), 2u);
    EXPECT_EQ(info.m_vecFiles[0].m_strPath, "client\\a.dat");
    EXPECT_EQ(info.m_vecFiles[0].m_strMd5, "AAAA");
    EXPECT_EQ(info.m_vecFiles[0].m_strCrc, "2639F4CB");
    EXPECT_EQ(info.m_vecFiles[0].m_nSize, 9);
    EXPECT_EQ(info.m_vecFiles[0].m_nFlag, 0);
    EXPECT_EQ(info.m_vecFiles[1].m_strPath, "client\\big.pak");
    // Sizes are kept as 64-bit values; 5000000000 would not fit in 32 bits.
    EXPECT_EQ(info.m_vecFiles[1].m_nSize, 5000000000LL);
    EXPECT_EQ(info.m_vecFiles[1].m_nFlag, 1);

    const auto entries = target.Entries();
    // Start message, one message per taken entry, end message.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].msg, 18176u);
    // Entry index times 100 over FileCount: File0 gives 0 and File2 gives 66.
    EXPECT_EQ(entries[0].wParam, 0u);
    EXPECT_EQ(entries[0].lParam, 0);
    EXPECT_EQ(entries[1].msg, 18177u);
    EXPECT_EQ(entries[1].wParam, 0u);
    EXPECT_EQ(entries[1].text, "client\\a.dat");
    EXPECT_EQ(entries[2].msg, 18177u);
    EXPECT_EQ(entries[2].wParam, 66u); // 2 * 100 / 3, by key number
    EXPECT_EQ(entries[2].text, "client\\big.pak");
    EXPECT_EQ(entries[3].msg, 18178u);
    EXPECT_EQ(entries[3].wParam, 0u);

    EXPECT_EQ(TestDir::Read(path), kList);
    // A plain list is read from the copy; the original is left as it was and the copy is removed.
    EXPECT_FALSE(TempCopyExists());
}

// line is the FileN value, taken says whether it yields an entry, and md5 and crc are the expected
// second and third fields.
struct EntryCase {
    const char* name;
    std::string line;
    bool taken;
    std::string md5;
    std::string crc;
};

class VersionListEntries : public VersionListTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(VersionListEntries, SplitAtEveryComma) {
    const EntryCase& c = GetParam();
    const std::string path = m_dir / "list.ini";
    TestDir::Write(path, "[Version]\nVersion=9\n[FileList]\nFileCount=1\nFile0=" + c.line + "\n");
    RecordingMessageTarget target = MakeRecorder();
    KtVersionRepairInfo info(&target);
    ASSERT_TRUE(InputVerRepairInfoFile(info, path));
    // A rejected line adds no entry and no 18177 message, but the start and end messages are still
    // sent and the load still succeeds.
    if (!c.taken) {
        EXPECT_TRUE(info.m_vecFiles.empty());
        EXPECT_EQ(target.Messages(), (std::vector<uint32_t>{18176, 18178}));
        return;
    }
    ASSERT_EQ(info.m_vecFiles.size(), 1u);
    EXPECT_EQ(info.m_vecFiles[0].m_strMd5, c.md5);
    EXPECT_EQ(info.m_vecFiles[0].m_strCrc, c.crc);
    EXPECT_EQ(target.Messages(), (std::vector<uint32_t>{18176, 18177, 18178}));
}

// Cases show that the value is split at every comma, empty pieces are dropped, and exactly five
// must remain; ",a.dat,M,C,,1,0," therefore passes while "a.dat,M,,1,0" leaves only four. Blanks
// stay inside the text fields.
INSTANTIATE_TEST_SUITE_P(
    Lines, VersionListEntries,
    ::testing::Values(EntryCase{"FiveFields", "a.dat,M,C,1,0", true, "M", "C"},
                      EntryCase{"SixFields", "a.dat,M,C,1,0,x", false, "", ""},
                      EntryCase{"EmptyFieldBetweenCommas", "a.dat,M,,1,0", false, "", ""},
                      EntryCase{"FourFields", "a.dat,M,C,1", false, "", ""},
                      EntryCase{"EmptiesDroppedLeavingFive", ",a.dat,M,C,,1,0,", true, "M", "C"},
                      EntryCase{"BlankAfterCommaKept", "a.dat, M,C ,  12, 1", true, " M", "C "},
                      EntryCase{"EmptyValue", "", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VersionListTest, BlankBeforeNumbersIsSkippedByAtoi) {
    const std::string path = m_dir / "list.ini";
    // Text fields keep their blanks, but size and flag go through atoi, which skips leading
    // whitespace.
    TestDir::Write(path, "[FileList]\nFileCount=1\nFile0=a.dat, M,C ,  12, 1\n");
    KtVersionRepairInfo info;
    info.m_strVersion = "kept";
    ASSERT_TRUE(InputVerRepairInfoFile(info, path));
    // Without a [Version] section, m_strVersion keeps the caller's value; InputVersionOnly clears
    // it instead, as shown further down.
    EXPECT_EQ(info.m_strVersion, "kept"); // no [Version]: unchanged
    ASSERT_EQ(info.m_vecFiles.size(), 1u);
    EXPECT_EQ(info.m_vecFiles[0].m_nSize, 12);
    EXPECT_EQ(info.m_vecFiles[0].m_nFlag, 1);
}

TEST_F(VersionListTest, ParseErrorKeepsWhatCameBefore) {
    const std::string path = m_dir / "list.ini";
    TestDir::Write(
        path, "[Version]\nVersion=3\n[FileList]\nFileCount=2\nFile0=a,M,C,1,0\n; broken\nFile1=b,M,C,1,0\n");
    KtVersionRepairInfo info;
    ASSERT_TRUE(InputVerRepairInfoFile(info, path));
    EXPECT_EQ(info.m_strVersion, "3");
    ASSERT_EQ(info.m_vecFiles.size(), 1u);
    EXPECT_EQ(info.m_vecFiles[0].m_strPath, "a");
}

TEST_F(VersionListTest, HugeFileCountReadsOnlyWhatExists) {
    const std::string path = m_dir / "list.ini";
    // Keys out of order, a duplicate (the first one counts), a padded number, and the highest
    // entry number a count allows: taken in key order, without building room for the count.
    TestDir::Write(path, "[FileList]\nFileCount=2147483647\nFile3=d,M,C,1,0\nFile0=a,M,C,1,0\n"
                         "File07=x,M,C,1,0\nFile3=dup,M,C,1,0\nFile2147483646=z,M,C,1,0\n");
    RecordingMessageTarget target = MakeRecorder();
    KtVersionRepairInfo info(&target);
    ASSERT_TRUE(InputVerRepairInfoFile(info, path));
    // The index parsed from the key must be written without padding, so entry 7 would have to be
    // keyed "File7".
    ASSERT_EQ(info.m_vecFiles.size(), 3u); // "File07" is not the key of entry 7
    EXPECT_EQ(info.m_vecFiles[0].m_strPath, "a");
    EXPECT_EQ(info.m_vecFiles[1].m_strPath, "d");
    EXPECT_EQ(info.m_vecFiles[2].m_strPath, "z");
    // Start, three entries, end.
    ASSERT_EQ(target.Entries().size(), 5u);
    EXPECT_EQ(target.Entries()[2].wParam, 0u);  // 3 * 100 / 2147483647 without overflow
    // 2147483646 * 100 is 214748364600, beyond 32 bits, so the percentage must be computed in a
    // wider type to come out as 99.
    EXPECT_EQ(target.Entries()[3].wParam, 99u); // 2147483646 * 100 / 2147483647
}

TEST_F(VersionListTest, ScrambledListLeavesTheOriginalAlone) {
    const std::string path = m_dir / "GameInfo.ini";
    ASSERT_TRUE(WriteSpecialFile(kList, path));
    const std::string stored = TestDir::Read(path);
    KtVersionRepairInfo info;
    // The copy is unscrambled, never the original, which keeps its scrambled bytes.
    ASSERT_TRUE(InputVerRepairInfoFile(info, path));
    EXPECT_EQ(info.m_strVersion, "1.2.0");
    EXPECT_EQ(info.m_vecFiles.size(), 2u);
    EXPECT_EQ(TestDir::Read(path), stored);
    EXPECT_FALSE(TempCopyExists());

    KtVersionRepairInfo versionOnly;
    ASSERT_TRUE(InputVersionOnly(versionOnly, path));
    EXPECT_EQ(versionOnly.m_strVersion, "1.2.0");
    // InputVersionOnly reads only the version and adds no entries.
    EXPECT_TRUE(versionOnly.m_vecFiles.empty());
    EXPECT_EQ(TestDir::Read(path), stored);
    EXPECT_FALSE(TempCopyExists());
}

TEST_F(VersionListTest, FailuresDeleteTheCopyAndSendNothing) {
    std::string data;
    ASSERT_TRUE(MakeSpecialFileData(kList, data));
    // Byte 150 lies in the body, past the 100-byte header, so the stored checksum no longer fits.
    data[150] ^= 0x04;
    const std::string bad = m_dir / "bad.ini";
    TestDir::Write(bad, data);

    RecordingMessageTarget target = MakeRecorder();
    KtVersionRepairInfo info(&target);
    info.m_strVersion = "kept";
    EXPECT_FALSE(InputVerRepairInfoFile(info, bad));
    EXPECT_FALSE(InputVersionOnly(info, bad));
    // Unlike a direct DoUnCypt, a failed load leaves the original scrambled.
    EXPECT_EQ(TestDir::Read(bad), data);
    EXPECT_FALSE(TempCopyExists());
    EXPECT_NE(LogText().find("memcmp Error strCrc = "), std::string::npos);

    // A missing file fails even when an earlier run left a copy behind.
    TestDir::Write(GetUnCyptTempPath(), "[Version]\nVersion=stale\n");
    EXPECT_FALSE(InputVerRepairInfoFile(info, m_dir / "missing.ini"));
    TestDir::Write(GetUnCyptTempPath(), "[Version]\nVersion=stale\n");
    EXPECT_FALSE(InputVersionOnly(info, m_dir / "missing.ini"));
    EXPECT_FALSE(TempCopyExists());

    // Both failing loaders left the version, the entries and the message log as they were.
    EXPECT_EQ(info.m_strVersion, "kept");
    EXPECT_TRUE(info.m_vecFiles.empty());
    EXPECT_TRUE(target.Entries().empty());
}

TEST_F(VersionListTest, NoOwnerReportsNothingAndStillLoads) {
    const std::string path = m_dir / "GameInfo.ini";
    TestDir::Write(path, kList);
    KtVersionRepairInfo info(nullptr);
    // Without a target, the load works and sends nothing.
    ASSERT_TRUE(InputVerRepairInfoFile(info, path));
    EXPECT_EQ(info.m_vecFiles.size(), 2u);
}

TEST_F(VersionListTest, VersionOnlyOnPlainFile) {
    const std::string path = m_dir / "GameInfo.ini";
    // Section and key in lower case and a quoted value.
    const std::string text = "[version]\nversion = \"2.0.1\"\n[FileList]\nFileCount=0\n";
    TestDir::Write(path, text);
    KtVersionRepairInfo info;
    info.m_strVersion = "old";
    ASSERT_TRUE(InputVersionOnly(info, path));
    EXPECT_EQ(info.m_strVersion, "2.0.1"); // the profile reader's rules: case-insensitive, unquoted
    EXPECT_EQ(TestDir::Read(path), text);
    EXPECT_FALSE(TempCopyExists());

    const std::string longVersion(300, 'v');
    TestDir::Write(path, "[Version]\nVersion=" + longVersion + "\n");
    ASSERT_TRUE(InputVersionOnly(info, path));
    EXPECT_EQ(info.m_strVersion, longVersion.substr(0, 259)); // 260-byte buffer

    // Each call reloads the version; with no [Version] section it becomes empty.
    TestDir::Write(path, "[Other]\nx=1\n");
    ASSERT_TRUE(InputVersionOnly(info, path));
    EXPECT_EQ(info.m_strVersion, "");
}

// A FileN path that must make the whole list fail.
struct HostileEntry {
    const char* name;
    std::string path;
};

class VersionListHostile : public VersionListTest, public ::testing::WithParamInterface<HostileEntry> {};

TEST_P(VersionListHostile, WholeListRefused) {
    const std::string path = m_dir / "list.ini";
    TestDir::Write(path, "[Version]\nVersion=6\n[FileList]\nFileCount=2\nFile0=ok.dat,M,C,1,0\nFile1=" +
                             GetParam().path + ",M,C,1,0\n");
    RecordingMessageTarget target = MakeRecorder();
    KtVersionRepairInfo info(&target);
    info.m_strVersion = "kept";
    // One bad path fails the whole load although File0 is fine. The version stays as it was, no
    // entry is kept, and not even the start message is sent.
    EXPECT_FALSE(InputVerRepairInfoFile(info, path));
    EXPECT_EQ(info.m_strVersion, "kept");
    EXPECT_TRUE(info.m_vecFiles.empty());
    EXPECT_TRUE(target.Entries().empty());
    EXPECT_FALSE(TempCopyExists());
}

// A parent step, first or inside the path, with either separator; an absolute path with a leading
// slash or backslash; a drive letter.
INSTANTIATE_TEST_SUITE_P(Paths, VersionListHostile,
                         ::testing::Values(HostileEntry{"ParentBackslash", "..\\Launcher.exe"},
                                           HostileEntry{"ParentInside", "client/../../x"},
                                           HostileEntry{"Absolute", "/home/user/.bashrc"},
                                           HostileEntry{"AbsoluteBackslash", "\\x"},
                                           HostileEntry{"Drive", "C:\\Windows\\x.dll"},
                                           HostileEntry{"BareParent", ".."}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
