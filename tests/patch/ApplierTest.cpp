// UpdatePatchFile and PatchUser: one patch step applied to a small installed game.
#include "PatchTestSupport.h"
#include "patch/KtPatchUser.h"
#include "patch/KtScrambledFile.h"

#include <filesystem>

using namespace kttest;
namespace fs = std::filesystem;

namespace {

// The explicit length of 5 keeps the trailing NUL, which the char* constructor alone would drop;
// as used below, a KTXD prefix precedes delta content and a KTRS prefix precedes whole replacement
// content.
const std::string kKTXD("KTXD\0", 5);
const std::string kKTRS("KTRS\0", 5);

// Each test starts from an installed version 1.0 game and runs one step from it, then checks the
// game folder, the launcher's work folders, the log and, where a RecordingMessageTarget is passed,
// the messages sent.
class ApplierTest : public PatchFixture {
  protected:
    void SetUp() override {
        PatchFixture::SetUp();
        // The game holds an executable of 40000 bytes, a level file of 150000 bytes that the delta
        // tests patch, and a text file for removal records.
        m_strExe = MakeBytes(40000, 11, false);
        m_strLevel = MakeBytes(150000, 12);
        TestDir::Write(m_strGame + "/GameInfo.ini", GameInfoText("1.0"));
        TestDir::Write(m_strGame + "/client/vortanis.exe", m_strExe);
        TestDir::Write(m_strGame + "/client/data/level1.bin", m_strLevel);
        TestDir::Write(m_strGame + "/client/old.txt", "old file");
    }
    // The game directory is given as a Windows-style path relative to the launcher, so the logs
    // below show paths such as "..\client\..."; owner may be null when a test does not check
    // messages.
    int Run(MessageTarget* owner = nullptr) {
        KtPatchUser user(owner);
        user.SetPatchInfo(m_strInfoName, m_strStepDir);
        user.m_strGameDir = "..\\";
        return user.UpdatePatchFile();
    }
    std::string Game(const std::string& rel) const { return ReadFile(m_strGame + "/" + rel); }
    bool GameHas(const std::string& rel) const { return fs::exists(m_strGame + "/" + rel); }
    // The launcher folder is left out because its work folders change during a run; comparisons
    // then cover only the game's own files.
    std::map<std::string, std::string> GameTree() const { return ReadTree(m_strGame, {"launcher"}); }

    std::string m_strExe;
    std::string m_strLevel;
};

// Covers record kinds 1 to 4; other.txt was never installed, yet its kind 4 record still succeeds,
// whereas a kind 3 removal of a missing file fails in a later test.
TEST_F(ApplierTest, AppliesEveryRecordKindAndReportsEachStepInOrder) {
    const std::string newText = "a brand new file\n";
    std::string level2 = m_strLevel;
    // Replacing 300 bytes at offset 5000 keeps the two versions mostly equal, so the delta
    // describes a small change to a large file.
    level2.replace(5000, 300, MakeBytes(300, 13, false));
    const std::string delta = XdeltaEncode(m_strLevel, level2, m_dir.Path());
    const std::string exe2 = MakeBytes(42000, 14, false);

    PackageSpec p;
    p.name = "p0.zip";
    // The level entry is its tagged delta packed with LzmaPack, while the executable entry carries
    // the whole new file, so both ways of changing a file are exercised in one package.
    p.entries = {{"client\\new.txt", kKTRS + newText},
                 {"client\\data\\level1.bin", LzmaPack(kKTXD + delta, 1 << 20)},
                 {"client\\vortanis.exe", kKTRS + exe2}};
    // Each record gives the path, the kind, the MD5 of the expected result and, for a delta, the
    // MD5 of the installed source it must be applied to.
    p.records = {{"client\\new.txt", 1, Md5Of(newText), ""},
                 {"client\\data\\level1.bin", 2, Md5Of(level2), Md5Of(m_strLevel)},
                 {"client\\vortanis.exe", 2, Md5Of(exe2), ""},
                 {"client\\old.txt", 3, "", ""},
                 {"client\\other.txt", 4, "", ""}};
    WriteStep("1.0", "1.1", {p});

    RecordingMessageTarget target(PatchDecoder());
    ASSERT_EQ(Run(&target), CP_USER_SUCCESS) << LogText();

    EXPECT_EQ(Game("client/new.txt"), newText);
    EXPECT_TRUE(Game("client/data/level1.bin") == level2);
    EXPECT_TRUE(Game("client/vortanis.exe") == exe2);
    EXPECT_FALSE(GameHas("client/old.txt"));
    EXPECT_FALSE(GameHas("client/other.txt"));
    EXPECT_EQ(Game("GameInfo.ini"), GameInfoText("1.0")); // no record for it: untouched
    // Success removes both the launcher's work folder and the downloaded step folder.
    EXPECT_FALSE(fs::exists(m_strLauncher + "/TempUpdata"));
    EXPECT_FALSE(fs::exists(StepDir()));
    EXPECT_TRUE(LogHas("FILE=KtPatchUser,LINE=469 ,CP_USER_SUCCESS "));
    EXPECT_TRUE(LogHas("start m_bUserXdel"));

    // The first messages cover the start and the single package p0.zip; then come two passes over
    // the five records, both in package order, each record sending its path, its index and a count
    // of the form "k 5".
    std::vector<std::string> expected = {"17671 0 0", "17673 0 {6,1,2,1}", "17674 0 0",
                                         "17674 0 1", "17679 0 'p0.zip'",  "17678 0 1",
                                         "17674 1 1", "17680 0 0",         "17676 1 5"};
    const char* paths[] = {"client\\new.txt", "client\\data\\level1.bin", "client\\vortanis.exe",
                           "client\\old.txt", "client\\other.txt"};
    for (int k = 1; k <= 5; ++k) {
        expected.push_back(std::string("17679 0 '") + paths[k - 1] + "'");
        expected.push_back("17678 0 " + std::to_string(k));
        expected.push_back("17676 " + std::to_string(k) + " 5");
    }
    // Three messages separate the first pass from the second, and the second pass ends the list
    // with two closing messages.
    expected.insert(expected.end(), {"17673 0 {5,0,0,0}", "17681 0 0", "17677 0 5"});
    for (int k = 1; k <= 5; ++k) {
        expected.push_back(std::string("17679 0 '") + paths[k - 1] + "'");
        expected.push_back("17678 0 " + std::to_string(k));
        expected.push_back("17677 " + std::to_string(k) + " 5");
    }
    expected.insert(expected.end(), {"17682 1 0", "17683 0 0"});
    EXPECT_EQ(Render(target), expected);
}

// The installed "v1.0a" and the step's "V1.0A" differ only in case, which is still a mismatch; the
// run stops after two messages and leaves the downloaded package in place.
TEST_F(ApplierTest, VersionThatDiffersOnlyInLetterCaseIsAMismatch) {
    TestDir::Write(m_strGame + "/GameInfo.ini", GameInfoText("v1.0a"));
    PackageSpec p{"p0.zip", {{"a.txt", "a"}}, {}, ""};
    WriteStep("V1.0A", "V1.1", {p});
    RecordingMessageTarget target(PatchDecoder());
    EXPECT_EQ(Run(&target), CP_USER_VERSION_MISMATCH);
    EXPECT_EQ(Render(target), (std::vector<std::string>{"17671 0 0", "17672 0 1"}));
    EXPECT_TRUE(
        LogHas("FILE=KtPatchUser,LINE=89 ,GameVersion not mate,GameVersion=V1.0A,updateVersion=v1.0a"));
    EXPECT_TRUE(fs::exists(StepDir() + "/p0.zip"));
}

// The declared package MD5 does not match the zip that was written, so the run fails before
// unpacking: the game tree is unchanged and no Unzip folder exists.
TEST_F(ApplierTest, WrongPackageMd5StopsBeforeAnythingIsUnzipped) {
    PackageSpec p{"p0.zip",
                  {{"client\\new.txt", "x"}},
                  {{"client\\new.txt", 1, Md5Of("x"), ""}},
                  "0123456789ABCDEF0123456789ABCDEF"};
    WriteStep("1.0", "1.1", {p});
    const auto before = GameTree();
    RecordingMessageTarget target(PatchDecoder());
    EXPECT_EQ(Run(&target), CP_USER_MD5_MISMATCH);
    EXPECT_EQ(Render(target).back(), "17672 0 7");
    EXPECT_TRUE(LogHas("FILE=KtPatchUser,LINE=125 ,Package Md5 not mate loaclMD5=" +
                       Md5Of(TestDir::Read(StepDir() + "/p0.zip")) +
                       ",updateMd5=0123456789ABCDEF0123456789ABCDEF"));
    EXPECT_EQ(GameTree(), before);
    EXPECT_FALSE(fs::exists(m_strLauncher + "/TempUpdata/Unzip"));
}

// The patch information lists p1.zip as a second package; the expected log reports that it cannot
// be found in the step folder.
TEST_F(ApplierTest, MissingPackageIsAFileError) {
    PackageSpec p{"p0.zip", {{"a", "a"}}, {}, ""};
    PackageSpec q{"p1.zip", {}, {}, "0123456789ABCDEF0123456789ABCDEF"};
    WriteStep("1.0", "1.1", {p, q});
    EXPECT_EQ(Run(), CP_USER_FILE_ERROR);
    EXPECT_TRUE(LogHas(
        "FILE=KtPatchUser,LINE=107 ,UpdatePackge cant find,Package=temp_patch\\AutoPatch_1.0_1.1\\p1.zip"));
}

// The source MD5 does not match the installed level file, so the whole step is refused: even
// new.txt, from an earlier record, is not added, and the package stays for another attempt.
TEST_F(ApplierTest, WrongSourceMd5LeavesTheGameAlone) {
    std::string level2 = m_strLevel + "more";
    const std::string delta = XdeltaEncode(m_strLevel, level2, m_dir.Path());
    PackageSpec p{"p0.zip",
                  {{"client\\new.txt", "n"}, {"client\\data\\level1.bin", kKTXD + delta}},
                  {{"client\\new.txt", 1, Md5Of("n"), ""},
                   {"client\\data\\level1.bin", 2, Md5Of(level2), Md5Of("something else")}},
                  ""};
    WriteStep("1.0", "1.1", {p});
    const auto before = GameTree();
    RecordingMessageTarget target(PatchDecoder());
    EXPECT_EQ(Run(&target), CP_USER_ANALYSIS_ERROR);
    EXPECT_EQ(Render(target).back(), "17672 0 9");
    EXPECT_TRUE(
        LogHas("FILE=KtPatchUser,LINE=946 ,Analysis Error, mate md5 error file=client\\data\\level1.bin"));
    EXPECT_EQ(GameTree(), before);
    EXPECT_TRUE(fs::exists(StepDir() + "/p0.zip"));
}

// Records are applied in order with no rollback, so new.txt stays installed after the later
// removal of a file that is not there fails, and the work folder is left behind.
TEST_F(ApplierTest, RemovingAMissingFileFailsAfterEarlierRecordsWereApplied) {
    PackageSpec p{"p0.zip",
                  {{"client\\new.txt", "n"}},
                  {{"client\\new.txt", 1, Md5Of("n"), ""}, {"client\\gone.txt", 3, "", ""}},
                  ""};
    WriteStep("1.0", "1.1", {p});
    EXPECT_EQ(Run(), CP_USER_FILE_ERROR);
    EXPECT_EQ(Game("client/new.txt"), "n");
    EXPECT_TRUE(
        LogHas("FILE=KtPatchUser,LINE=447 ,Analysis Error,DeleteFile error  Path =..\\client\\gone.txt"));
    EXPECT_TRUE(fs::exists(m_strLauncher + "/TempUpdata"));
}

// A kind 2 record whose file is not installed fails in two different places, depending on whether
// it carries a delta with a source MD5 or whole content.
TEST_F(ApplierTest, ChangedRecordWhoseInstalledFileIsMissing) {
    const std::string delta = XdeltaEncode(m_strLevel, m_strLevel + "x", m_dir.Path());
    {
        // With a delta, the source MD5 check fails on the copy in TempUpdata.
        PackageSpec p{"p0.zip",
                      {{"client\\nothere.bin", kKTXD + delta}},
                      {{"client\\nothere.bin", 2, Md5Of(m_strLevel + "x"), Md5Of(m_strLevel)}},
                      ""};
        WriteStep("1.0", "1.1", {p});
        EXPECT_EQ(Run(), CP_USER_ANALYSIS_ERROR);
        EXPECT_TRUE(LogHas("FILE=KtPatchUser,LINE=937 ,Analysis Error, CCT_MD5 error  Path "
                           "=TempUpdata\\client\\nothere.bin"));
    }
    {
        // With whole content and no source MD5, the failure comes when the installed file is
        // deleted, and no new file is left in its place.
        PackageSpec p{"p0.zip",
                      {{"client\\nothere.bin", kKTRS + "whole"}},
                      {{"client\\nothere.bin", 2, Md5Of("whole"), ""}},
                      ""};
        WriteStep("1.0", "1.2", {p});
        EXPECT_EQ(Run(), CP_USER_FILE_ERROR);
        EXPECT_TRUE(LogHas(
            "FILE=KtPatchUser,LINE=422 ,Analysis Error,DeleteFile error  Path =..\\client\\nothere.bin"));
        EXPECT_FALSE(GameHas("client/nothere.bin"));
    }
}

// A zero-length entry produces no file under TempUpdata\Unzip, so the add record that names it
// fails the existence check, even though its expected MD5 is that of empty content.
TEST_F(ApplierTest, EmptyEntryIsNotUnpackedSoItsRecordFails) {
    PackageSpec p{"p0.zip",
                  {{"client\\empty.txt", ""}, {"filler", "f"}},
                  {{"client\\empty.txt", 1, Md5Of(""), ""}},
                  ""};
    WriteStep("1.0", "1.1", {p});
    EXPECT_EQ(Run(), CP_USER_ANALYSIS_ERROR);
    EXPECT_TRUE(LogHas("FILE=KtPatchUser,LINE=831 ,Analysis Error, FileExist error  Path "
                       "=TempUpdata\\Unzip\\client\\empty.txt"));
}

// Both cases give an expected MD5 that differs from the delivered content only in letter case.
TEST_F(ApplierTest, ResultWithTheWrongMd5IsRefused) {
    {
        // An added file whose content has the wrong MD5 is not installed.
        PackageSpec p{"p0.zip", {{"client\\new.txt", "n"}}, {{"client\\new.txt", 1, Md5Of("N"), ""}}, ""};
        WriteStep("1.0", "1.1", {p});
        EXPECT_EQ(Run(), CP_USER_ANALYSIS_ERROR);
        EXPECT_TRUE(LogHas("FILE=KtPatchUser,LINE=871 ,Analysis Error, mate md5 error "));
        EXPECT_FALSE(GameHas("client/new.txt"));
    }
    {
        // A whole replacement with the wrong MD5 is refused; the log shows the MD5 of the
        // delivered bytes next to the expected one, and the installed executable keeps its old
        // content.
        PackageSpec p{"p0.zip",
                      {{"client\\vortanis.exe", kKTRS + "exe"}},
                      {{"client\\vortanis.exe", 2, Md5Of("EXE"), ""}},
                      ""};
        WriteStep("1.0", "1.2", {p});
        EXPECT_EQ(Run(), CP_USER_ANALYSIS_ERROR);
        EXPECT_TRUE(LogHas(
            "FILE=KtPatchUser,LINE=1001 ,Analysis Error, mate md5 errorPath =client\\vortanis.exe strmD5 =" +
            Md5Of("exe") + ",itPatchFileInfoVec->m_md5Check =" + Md5Of("EXE")));
        EXPECT_TRUE(Game("client/vortanis.exe") == m_strExe);
    }
}

// A KTXD entry whose body is not a valid delta fails when the delta is applied; the log names the
// installed source, the delta in TempUpdata and the output under Unzip, and the level file is
// unchanged.
TEST_F(ApplierTest, CorruptDeltaFailsTheAnalysis) {
    PackageSpec p{"p0.zip",
                  {{"client\\data\\level1.bin", kKTXD + "not a delta"}},
                  {{"client\\data\\level1.bin", 2, Md5Of("x"), Md5Of(m_strLevel)}},
                  ""};
    WriteStep("1.0", "1.1", {p});
    EXPECT_EQ(Run(), CP_USER_ANALYSIS_ERROR);
    EXPECT_TRUE(LogHas(
        "FILE=KtPatchUser,LINE=957 ,CPT_XDELTA Error, mate md5 error SrcDir =..\\client\\data\\level1.bin,"
        "DifDir =TempUpdata\\client\\data\\level1.bin,DstDir =TempUpdata\\Unzip\\client\\data\\level1.bin"));
    EXPECT_TRUE(Game("client/data/level1.bin") == m_strLevel);
}

// Packages that are unpacked but referenced by no record leave the game unchanged and are cleaned
// up like a full success; with two packages the header message shows {2,0,0,0}.
TEST_F(ApplierTest, PackagesWithoutRecordsSucceedAndCleanUp) {
    PackageSpec p{"p0.zip", {{"unused.txt", "u"}}, {}, ""};
    PackageSpec q{"p1.zip", {{"other.txt", "o"}}, {}, ""};
    WriteStep("1.0", "1.1", {p, q});
    const auto before = GameTree();
    RecordingMessageTarget target(PatchDecoder());
    EXPECT_EQ(Run(&target), CP_USER_SUCCESS);
    EXPECT_EQ(GameTree(), before);
    EXPECT_FALSE(fs::exists(m_strLauncher + "/TempUpdata"));
    EXPECT_FALSE(fs::exists(StepDir()));
    EXPECT_EQ(Render(target)[1], "17673 0 {2,0,0,0}");
}

// The failed first run leaves new.txt unpacked in the work folder; the second run must clear that
// folder before unpacking.
TEST_F(ApplierTest, ASecondRunStartsFromAnEmptyWorkDirectory) {
    PackageSpec p{"p0.zip", {{"client\\new.txt", "n"}}, {{"client\\new.txt", 1, Md5Of("wrong"), ""}}, ""};
    WriteStep("1.0", "1.1", {p});
    ASSERT_EQ(Run(), CP_USER_ANALYSIS_ERROR);
    ASSERT_TRUE(fs::exists(m_strLauncher + "/TempUpdata/Unzip/client/new.txt"));
    // The next step's package lacks the entry: what the failed run left must not stand in for it.
    PackageSpec q{"p0.zip", {{"filler", "f"}}, {{"client\\new.txt", 1, Md5Of("n"), ""}}, ""};
    WriteStep("1.0", "1.2", {q});
    EXPECT_EQ(Run(), CP_USER_ANALYSIS_ERROR);
    EXPECT_TRUE(
        LogHas("LINE=831 ,Analysis Error, FileExist error  Path =TempUpdata\\Unzip\\client\\new.txt"));
    EXPECT_FALSE(GameHas("client/new.txt"));
}

// Each name would write outside the extraction folder: by climbing with either separator, by an
// absolute path or by a drive letter. The whole unzip fails, so even the valid new.txt is not
// installed, and nothing lands in the launcher, the game, the test folder or /etc.
TEST_F(ApplierTest, HostileZipFailsTheUnzipAndWritesNothingOutside) {
    const std::vector<std::string> names = {"../x", "..\\..\\x", "/etc/x-kt-test", "C:\\x"};
    for (const std::string& name : names) {
        PackageSpec p{"p0.zip",
                      {{"client\\new.txt", "n"}, {name, "evil"}},
                      {{"client\\new.txt", 1, Md5Of("n"), ""}},
                      ""};
        WriteStep("1.0", "1.1", {p});
        RecordingMessageTarget target(PatchDecoder());
        EXPECT_EQ(Run(&target), CP_USER_UNZIP_ERROR) << name;
        EXPECT_EQ(Render(target).back(), "17672 0 8");
        EXPECT_TRUE(LogHas("FILE=KtPatchUser,LINE=272 ,Unzip Error, UnComPress Error  Path "
                           "=temp_patch\\AutoPatch_1.0_1.1\\p0.zip"));
        EXPECT_FALSE(fs::exists(m_strLauncher + "/TempUpdata/x"));
        EXPECT_FALSE(fs::exists(m_strLauncher + "/x"));
        EXPECT_FALSE(fs::exists(m_strGame + "/x"));
        EXPECT_FALSE(fs::exists("/etc/x-kt-test"));
        EXPECT_FALSE(GameHas("client/new.txt"));
        // Nothing from the package, not even the valid entry, remains in the work folder.
        EXPECT_TRUE(ReadTree(m_strLauncher + "/TempUpdata").empty()) << name;
    }
}

// Each case puts a path that leaves its root into the patch information, either in a record or in
// the package name; the information file is rejected before anything is unpacked or written, after
// only two messages.
TEST_F(ApplierTest, RecordPathOrPackageNameLeavingItsRootIsRefusedBeforeAnyWrite) {
    struct Case {
        const char* name;
        std::string package;
        std::string record;
    };
    const Case cases[] = {
        {"record climbs out of the game", "p0.zip", "..\\..\\escaped.txt"},
        {"record with slash climbs", "p0.zip", "client/../../escaped.txt"},
        {"absolute record", "p0.zip", "/tmp/escaped.txt"},
        {"drive letter record", "p0.zip", "C:\\escaped.txt"},
        {"package climbs out of the step", "..\\p0.zip", "client\\a.txt"},
    };
    for (const Case& c : cases) {
        // A second zip in temp_patch, one folder above the step, contains escaped.txt, so the
        // "..\p0.zip" name would point at a real package, and the record's MD5 of "e" would even
        // match if the escape were allowed.
        fs::create_directories(m_strLauncher + "/temp_patch");
        MakeZip(m_strLauncher + "/temp_patch/p0.zip", {{"client\\a.txt", "a"}, {"escaped.txt", "e"}});
        PackageSpec p{"p0.zip", {{"client\\a.txt", "a"}}, {{c.record, 1, Md5Of("e"), ""}}, ""};
        WriteStep("1.0", "1.1", {p});
        if (c.package != "p0.zip") {
            const std::string text = PatchInfoText("1.0", "1.1", {p}, StepDir());
            std::string changed = text;
            // "Package0=p0.zip" is 15 characters, so exactly that entry is replaced with the
            // escaping package name.
            changed.replace(changed.find("Package0=p0.zip"), 15, "Package0=" + c.package);
            TestDir::Write(StepDir() + "/" + m_strInfoName, changed);
        }
        RecordingMessageTarget target(PatchDecoder());
        EXPECT_EQ(Run(&target), CP_USER_PATCHINFO_ERROR) << c.name;
        EXPECT_EQ(Render(target), (std::vector<std::string>{"17671 0 0", "17672 0 4"})) << c.name;
        EXPECT_TRUE(LogHas(
            "FILE=KtPatchUser,LINE=57 ,InputPatchInfoFile error ,patchFile=temp_patch\\AutoPatch_1.0_1.1\\"
            "patchinfo_1.0_1.1.ini"));
        EXPECT_FALSE(fs::exists(m_dir / "escaped.txt")) << c.name;
        EXPECT_FALSE(fs::exists("/tmp/escaped.txt")) << c.name;
        EXPECT_FALSE(fs::exists(m_strLauncher + "/TempUpdata")) << c.name;
    }
}

// The step is written with its patch information scrambled; more than 100 bytes and no readable
// "VersionOld" show it is not plain text.
TEST_F(ApplierTest, ScrambledPatchInformationWithGoodAndBadChecksum) {
    PackageSpec p{"p0.zip", {{"client\\new.txt", "n"}}, {{"client\\new.txt", 1, Md5Of("n"), ""}}, ""};
    WriteStep("1.0", "1.1", {p}, true);
    const std::string infoPath = StepDir() + "/" + m_strInfoName;
    std::string scrambled = TestDir::Read(infoPath);
    ASSERT_GT(scrambled.size(), 100u);
    ASSERT_EQ(scrambled.find("VersionOld"), std::string::npos);

    // One body byte changed: the checksum no longer matches, the record loads empty.
    std::string bad = scrambled;
    // Flipping the lowest bit of the third byte from the end breaks the checksum.
    bad[bad.size() - 3] = static_cast<char>(bad[bad.size() - 3] ^ 0x01);
    TestDir::Write(infoPath, bad);
    // The version read from the patch information is empty, as the log shows, so the run ends with
    // a version mismatch before anything is installed.
    EXPECT_EQ(Run(), CP_USER_VERSION_MISMATCH);
    EXPECT_TRUE(LogHas("FILE=KtPatchUser,LINE=89 ,GameVersion not mate,GameVersion=,updateVersion=1.0"));
    // The step stays as downloaded: the applier unscrambled a private copy.
    EXPECT_EQ(TestDir::Read(infoPath), bad);
    EXPECT_FALSE(GameHas("client/new.txt"));

    TestDir::Write(infoPath, scrambled);
    EXPECT_EQ(Run(), CP_USER_SUCCESS) << LogText();
    EXPECT_EQ(Game("client/new.txt"), "n");
    // After success the unscrambled private copy has been removed as well.
    EXPECT_FALSE(fs::exists(m_dir / "private_tmp/GameInfo.ini.UnCypt"));
}

TEST_F(ApplierTest, StaleScratchCopyNeverStandsInForThePatchInformation) {
    PackageSpec p{"p0.zip", {{"client\\new.txt", "n"}}, {{"client\\new.txt", 1, Md5Of("n"), ""}}, ""};
    WriteStep("1.0", "1.1", {p});
    // An interrupted run left a good copy of this step behind; now the file cannot be copied.
    const std::string infoPath = StepDir() + "/" + m_strInfoName;
    // A valid copy of this step's information is placed where the applier keeps its unscrambled
    // copy.
    TestDir::Write(m_dir / "private_tmp/GameInfo.ini.UnCypt", TestDir::Read(infoPath));
    fs::remove(infoPath);
    // A directory in place of the information file makes the copy fail; the run must then report a
    // mismatch instead of reading the leftover copy, and that copy is removed.
    fs::create_directories(infoPath);
    EXPECT_EQ(Run(), CP_USER_VERSION_MISMATCH);
    EXPECT_FALSE(GameHas("client/new.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "private_tmp/GameInfo.ini.UnCypt"));
}

// Calls PatchUser directly: an empty step folder, a missing information file and a game folder
// without GameInfo.ini each fail, and the last block checks the versions and package list a
// successful call stores in the object.
TEST_F(ApplierTest, VerificationFailures) {
    PackageSpec p{"p0.zip", {{"a", "a"}}, {}, ""};
    WriteStep("1.0", "1.1", {p});
    {
        KtPatchUser user(nullptr);
        user.SetPatchInfo(m_strInfoName, "");
        user.m_strGameDir = "..\\";
        EXPECT_EQ(user.PatchUser(), CP_USER_FILE_ERROR);
        EXPECT_TRUE(
            LogHas("FILE=KtPatchUser,LINE=29 ,patchFileDir=,patchInfoFile =patchinfo_1.0_1.1.ini not found"));
    }
    {
        KtPatchUser user(nullptr);
        user.SetPatchInfo("nothere.ini", m_strStepDir);
        user.m_strGameDir = "..\\";
        EXPECT_EQ(user.PatchUser(), CP_USER_FILE_ERROR);
        EXPECT_TRUE(LogHas(
            "FILE=KtPatchUser,LINE=44 ,patchFile=temp_patch\\AutoPatch_1.0_1.1\\nothere.ini not found"));
    }
    {
        KtPatchUser user(nullptr);
        user.SetPatchInfo(m_strInfoName, m_strStepDir);
        // The client folder has no GameInfo.ini, unlike the game root.
        user.m_strGameDir = "..\\client\\";
        EXPECT_EQ(user.PatchUser(), CP_USER_NO_GAMEINFO);
        EXPECT_TRUE(LogHas(
            "FILE=KtPatchUser,LINE=69 ,Cant Find GameInfo.ini,PathofGameInfo=..\\client\\GameInfo.ini"));
    }
    {
        KtPatchUser user(nullptr);
        user.SetPatchInfo(m_strInfoName, m_strStepDir);
        user.m_strGameDir = "..\\";
        EXPECT_EQ(user.PatchUser(), CP_USER_SUCCESS);
        EXPECT_EQ(user.m_strVersionOld, "1.0");
        EXPECT_EQ(user.m_strVersionNew, "1.1");
        ASSERT_EQ(user.m_vecPackages.size(), 1u);
        EXPECT_EQ(user.m_vecPackages[0].m_strName, "p0.zip");
    }
}

TEST_F(ApplierTest, PackageThatIsNoZipFailsTheUnzip) {
    PackageSpec p{"p0.zip", {{"a", "a"}}, {}, ""};
    WriteStep("1.0", "1.1", {p});
    // The package is replaced with bytes that are not a zip, and the information is generated
    // again from the step folder, so the package MD5 check passes and the failure comes from the
    // unzip.
    TestDir::Write(StepDir() + "/p0.zip", "not a zip");
    const std::string text = PatchInfoText("1.0", "1.1", {p}, StepDir());
    TestDir::Write(StepDir() + "/" + m_strInfoName, text);
    EXPECT_EQ(Run(), CP_USER_UNZIP_ERROR);
}

} // namespace
