// Outside input never chooses a path: versions, list paths and package or page names from the
// server that would leave their folder end the run with the procedure's "malformed" result
// before anything is written or deleted.
#include <gtest/gtest.h>

#include "EndToEndSupport.h"
#include "platform/FileSystem.h"

using namespace proc_test;

namespace {

// Fixture for runs fed malformed server or installed data. Each test checks the outcome messages
// and that nothing appeared beside the test's folders.
class SafeFormsTest : public EndToEndTest {
  protected:
    // Takes a pointer to one of the manager's start methods, so install, repair and patch share
    // one driver. It returns only message ids, without the launch message and the download
    // notifications. EXPECT is used because ASSERT cannot appear in a function returning a value.
    std::vector<uint32_t> RunAndCollect(bool (ProcedureManager::*start)(std::string)) {
        m_window.Clear();
        EXPECT_TRUE((m_manager.*start)(m_server.BaseUrl()));
        EXPECT_TRUE(m_manager.WaitForWorker(kWait));
        std::vector<uint32_t> out;
        for (const Msg& m : m_window.Reports())
            if (m.msg != NM_REPAIR_LAUNCHED)
                out.push_back(m.msg);
        return out;
    }
    // Anything created next to the test's folders would show up here.
    std::set<std::string> Outside() const {
        // Top-level names in the test's base folder; a path that climbs out of the game root by
        // ".." would land here.
        std::set<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(m_strBase))
            names.insert(e.path().filename().string());
        return names;
    }
};

struct VersionCase {
    const char* name;
    const char* version;
};

// Each parameter gives the test's name suffix and a version string that would leave its folder:
// either separator, a bare "..", an inner separator, or a drive prefix.
class UnsafeVersionTest : public SafeFormsTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(UnsafeVersionTest, InstallRefusesTheVersion) {
    const auto before = Outside();
    TestDir::Write(ServerFile("InstallVersion/version"), GetParam().version);
    const std::vector<uint32_t> expected = {NM_INSTALL_START, NM_INSTALL_FAIL_READ_VERSION};
    EXPECT_EQ(RunAndCollect(&ProcedureManager::StartGameInstall), expected);
    EXPECT_EQ(Outside(), before);
    // Only the downloaded version file may be in the install temp folder; the bad version never
    // becomes a folder name.
    EXPECT_EQ(Tree(Launcher("temp_game_install")).size(), 1u); // the version file only
}

TEST_P(UnsafeVersionTest, RepairRefusesTheVersion) {
    TestDir::Write(ServerFile("GameVersion/version"), GetParam().version);
    const std::vector<uint32_t> expected = {NM_REPAIR_START, NM_REPAIR_FAIL_READ_VERSION};
    EXPECT_EQ(RunAndCollect(&ProcedureManager::StartGameRepair), expected);
    // Only the version file is requested, so no list is fetched under the rejected version.
    EXPECT_EQ(m_server.Requests().size(), 1u);
}

TEST_P(UnsafeVersionTest, PatchRefusesTheList) {
    const auto before = Outside();
    // An installed list at 1.0 lets the patch reach the server list, whose VersionTo carries the
    // bad value.
    TestDir::Write(Root("GameInfo.ini"), "[Version]\nVersion=1.0\n[FileList]\nFileCount=0\n");
    TestDir::Write(ServerFile("AutoPatch/AutoPatch.ini"),
                   std::string("[PatchHistory]\nPatchNum=1\nVersionNow=1.1\n"
                               "[Patch_0]\nVersionFrom=1.0\nVersionTo=") +
                       GetParam().version + "\n");
    const std::vector<uint32_t> expected = {NM_GAME_CHECK_START, NM_GAME_PATCH_FAIL_ANALYSE_FILE};
    EXPECT_EQ(RunAndCollect(&ProcedureManager::StartGamePatch), expected);
    EXPECT_EQ(Outside(), before);
    // The patch folder holds just the downloaded list; no step folder is made from the bad
    // version.
    EXPECT_EQ(Tree(Launcher("temp_patch")).size(), 1u); // the list only
}

INSTANTIATE_TEST_SUITE_P(Versions, UnsafeVersionTest,
                         ::testing::Values(VersionCase{"Backslash", "..\\..\\evil"},
                                           VersionCase{"Slash", "../../evil"}, VersionCase{"DotDot", ".."},
                                           VersionCase{"Inner", "1.0/x"}, VersionCase{"Drive", "C:evil"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first page name is valid and its file exists, yet it is never requested. The whole package
// list is rejected before any download, and the run ends with the file-size failure.
TEST_F(SafeFormsTest, InstallRefusesAPageNameOutsideItsFolder) {
    const auto before = Outside();
    TestDir::Write(ServerFile("InstallVersion/version"), "1.0");
    TestDir::Write(ServerFile("InstallVersion/InstallPage_1.0/intallinfo_1.0.ini"),
                   "[PatchVersion]\nVersionOld=1.0\nVersionNew=1.0\n[Packages]\nPackageNum=2\n"
                   "Package0=page_000.zip,1,10,0123456789ABCDEF0123456789ABCDEF\n"
                   "Package1=..\\..\\..\\evil.zip,1,10,0123456789ABCDEF0123456789ABCDEF\n");
    TestDir::Write(ServerFile("InstallVersion/InstallPage_1.0/page_000.zip"), "0123456789");
    const std::vector<uint32_t> expected = {NM_INSTALL_START, NM_LATEST_VERSION, NM_CURRENT_VERSION,
                                            NM_INSTALL_FAIL_FILE_SIZE};
    EXPECT_EQ(RunAndCollect(&ProcedureManager::StartGameInstall), expected);
    EXPECT_EQ(m_server.CountRequests("/InstallVersion/InstallPage_1.0/page_000.zip"), 0);
    EXPECT_EQ(Outside(), before);
}

// The escaping package name is caught after the download phase is announced, with
// NM_GAME_PATCH_FAIL_DOWN_PATCH. Neither the launcher folder nor the game root receives the file.
TEST_F(SafeFormsTest, PatchRefusesAPackageNameOutsideTheStepFolder) {
    TestDir::Write(Root("GameInfo.ini"), "[Version]\nVersion=1.0\n[FileList]\nFileCount=0\n");
    TestDir::Write(ServerFile("AutoPatch/AutoPatch.ini"),
                   "[PatchHistory]\nPatchNum=1\nVersionNow=1.1\n[Patch_0]\nVersionFrom=1.0\nVersionTo=1.1\n");
    TestDir::Write(ServerFile("AutoPatch/AutoPatch_1.0_1.1/patchinfo_1.0_1.1.ini"),
                   "[PatchVersion]\nVersionOld=1.0\nVersionNew=1.1\n[Packages]\nPackageNum=1\n"
                   "Package0=..\\..\\evil.zip,0,10,0123456789ABCDEF0123456789ABCDEF\n");
    const auto before = Outside();
    const std::vector<uint32_t> expected = {NM_GAME_CHECK_START,    NM_GAME_PATCH_UPDATING,
                                            NM_LATEST_VERSION,      NM_CURRENT_VERSION,
                                            NM_GAME_PATCH_DOWNLOAD, NM_GAME_PATCH_FAIL_DOWN_PATCH};
    EXPECT_EQ(RunAndCollect(&ProcedureManager::StartGamePatch), expected);
    EXPECT_EQ(Outside(), before);
    EXPECT_FALSE(std::filesystem::exists(Launcher("evil.zip")));
    EXPECT_FALSE(std::filesystem::exists(Root("evil.zip")));
}

// keep.txt is obsolete under the new list. It survives because the new list's escaping path fails
// the comparison before any deletion. The log names the decoded copy in the user temp folder.
TEST_F(SafeFormsTest, RepairRefusesAListPathOutsideTheRootBeforeDeletingAnything) {
    // Installed: a list naming keep.txt, which the new list lacks.
    TestDir::Write(Root("keep.txt"), "keep");
    TestDir::Write(Root("GameInfo.ini"), "[Version]\nVersion=1.0\n[FileList]\nFileCount=1\n"
                                         "File0=keep.txt,D41D8CD98F00B204E9800998ECF8427E,00000000,4,0\n");
    TestDir::Write(ServerFile("GameVersion/version"), "1.1");
    TestDir::Write(ServerFile("GameVersion/Game_1.1/GameInfo.ini"),
                   "[Version]\nVersion=1.1\n[FileList]\nFileCount=1\n"
                   "File0=..\\..\\evil.txt,D41D8CD98F00B204E9800998ECF8427E,00000000,4,0\n");
    TestDir::Write(ServerFile("evil.txt"), "evil");
    const auto before = Outside();
    const std::vector<uint32_t> expected = {NM_REPAIR_START, NM_REPAIR_FAIL_CMP_GAMEINFO};
    EXPECT_EQ(RunAndCollect(&ProcedureManager::StartGameRepair), expected);
    EXPECT_EQ(TestDir::Read(Root("keep.txt")), "keep");
    EXPECT_EQ(Outside(), before);
    EXPECT_TRUE(LogHas("InputVerRepairInfoFile Error m_strUpdateVerLocalUnCypt = " + platform::UserTempDir() +
                       "\\GameInfo.ini.UnCypt"));
}

// The installed list names a file one level above the root, and the new list is empty. The entry
// is skipped rather than deleted, and the run still ends with no need.
TEST_F(SafeFormsTest, RepairNeverDeletesAnObsoleteEntryOutsideTheRoot) {
    TestDir::Write(Base("victim.txt"), "victim");
    TestDir::Write(Root("GameInfo.ini"),
                   "[Version]\nVersion=1.0\n[FileList]\nFileCount=1\n"
                   "File0=..\\victim.txt,D41D8CD98F00B204E9800998ECF8427E,00000000,6,0\n");
    TestDir::Write(ServerFile("GameVersion/version"), "1.1");
    TestDir::Write(ServerFile("GameVersion/Game_1.1/GameInfo.ini"),
                   "[Version]\nVersion=1.1\n[FileList]\nFileCount=0\n");
    const std::vector<uint32_t> result = RunAndCollect(&ProcedureManager::StartGameRepair);
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(result.back(), NM_REPAIR_NO_NEED);
    EXPECT_EQ(TestDir::Read(Base("victim.txt")), "victim");
}

} // namespace
