// Game repair and launcher self-update against publisher-made file lists: a corrupted and a
// deleted file restored, an obsolete one deleted, a second run with nothing to do, and the
// self-update with its client folder deployment.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "EndToEndSupport.h"

using namespace proc_test;

namespace {

// Fixture shared by the repair tests and, through SelfPatchEndToEndTest, the self-update test; its
// helpers build the expected message sequence from the list the publisher actually wrote, so the
// expectations follow whatever the list holds.
class RepairEndToEndTest : public EndToEndTest {
  protected:
    // Reads a published list and returns its entries sorted by path. AddEntries numbers entries
    // 1..n in this order, so the expected messages match only if the run also reports the entries
    // in path order.
    std::vector<VersionFileInfo> PublishedList(const std::string& path) {
        KtVersionRepairInfo info(nullptr);
        EXPECT_TRUE(InputVerRepairInfoFile(info, path));
        std::sort(
            info.m_vecFiles.begin(), info.m_vecFiles.end(),
            [](const VersionFileInfo& a, const VersionFileInfo& b) { return a.m_strPath < b.m_strPath; });
        return info.m_vecFiles;
    }

    // Per entry: steps 1 and 4 when intact, 1 to 4 when replaced.
    static void AddEntries(std::vector<Msg>& out, const std::vector<VersionFileInfo>& files,
                           const std::set<std::string>& replaced) {
        const intptr_t n = static_cast<intptr_t>(files.size());
        // The count travels in wParam, while each step message below carries its step in wParam
        // and the 1-based entry index in lParam.
        out.push_back({NM_REPAIR_FILE_COUNT, n, 0, ""});
        for (intptr_t k = 1; k <= n; ++k) {
            const std::string& path = files[static_cast<size_t>(k - 1)].m_strPath;
            out.push_back({NM_REPAIR_FILE_STEP, 1, k, ""});
            out.push_back({NM_REPAIR_FILE_NAME, 0, 0, path});
            // Keys of `replaced` must use the list's own backslash form, e.g. "data\\level_1.dat",
            // or the entry is expected as intact.
            if (replaced.count(path)) {
                out.push_back({NM_REPAIR_FILE_STEP, 2, k, ""});
                out.push_back({NM_REPAIR_FILE_STEP, 3, k, ""});
            }
            out.push_back({NM_REPAIR_FILE_STEP, 4, k, ""});
        }
        // One more step 4 with index n follows the last entry. For two files the tail is
        // {4,2},{4,2}; for an empty list only the count 0 and {4,0} are expected.
        out.push_back({NM_REPAIR_FILE_STEP, 4, n, ""});
    }

    // The worker's messages; NM_REPAIR_LAUNCHED comes from the starting thread.
    std::vector<Msg> WorkerReports() const {
        // Only the worker's messages are kept. The starting thread sends its launch message
        // separately, so its place among the worker's messages is not part of the expectation;
        // RunRepair checks it on its own.
        std::vector<Msg> out;
        for (const Msg& m : m_window.Reports())
            if (m.msg != NM_REPAIR_LAUNCHED)
                out.push_back(m);
        return out;
    }

    // Clearing first limits the reports to this run. The asserts stop the test if the start is
    // refused or the worker is still busy after kWait, and each run must send exactly one launch
    // message.
    void RunRepair() {
        m_window.Clear();
        ASSERT_TRUE(m_manager.StartGameRepair(m_server.BaseUrl()));
        ASSERT_TRUE(m_manager.WaitForWorker(kWait));
        EXPECT_EQ(m_window.Only(NM_REPAIR_LAUNCHED).size(), 1u);
    }
};

TEST_F(RepairEndToEndTest, RestoresDamagedFilesDeletesObsoleteOnesThenFindsNothingToDo) {
    const std::string rel10 = MakeRelease("1.0", Release10());
    const std::string rel11 = MakeRelease("1.1", Release11());
    PublishGame(rel11, "1.1");
    // Installed: release 1.1 under the 1.0 list (which still names old.dat), one file damaged
    // with its size kept, one missing.
    Files installed = Release11();
    // Puts old.dat, which release 1.1 no longer has, back on disk so the run has an obsolete file
    // to delete.
    installed["old.dat"] = Release10().at("old.dat");
    std::string damaged = installed.at("data/level_1.dat");
    // XOR on byte 10 changes the content but keeps the length, so only a content check can find
    // this damage.
    damaged[10] ^= 0x55;
    installed["data/level_1.dat"] = damaged;
    installed.erase("data/new_1.1.txt");
    for (const auto& [rel, data] : WithList(installed, ListOf(rel10, "1.0")))
        TestDir::Write(Root(rel), data);

    const std::string serverList = ServerFile("GameVersion/Game_1.1/GameInfo.ini");
    std::vector<Msg> expected = {{NM_REPAIR_START, 0, 0, ""},
                                 {NM_LATEST_VERSION, 0, 0, "1.1"},
                                 {NM_CURRENT_VERSION, 0, 0, "1.0"},
                                 {NM_REPAIR_CHECK_PERCENT, 50, 0, ""}};
    // old.dat is absent from the new list, so it gets no entry messages; only the damaged and the
    // missing file go through steps 2 and 3.
    AddEntries(expected, PublishedList(serverList), {"data\\level_1.dat", "data\\new_1.1.txt"});
    expected.push_back({NM_REPAIR_DONE, 0, 0, ""});

    RunRepair();
    EXPECT_EQ(WorkerReports(), expected);
    // Release 1.1 plus the server's list means old.dat was deleted and the installed list was
    // replaced.
    EXPECT_EQ(GameTree(), WithList(Release11(), TestDir::Read(serverList)));
    EXPECT_TRUE(Tree(Launcher("temp_game/game")).empty());
    EXPECT_EQ(TestDir::Read(Launcher("temp_game/version")), TestDir::Read(ServerFile("GameVersion/version")));
    EXPECT_TRUE(Tree(Launcher("temp_d")).empty());
    EXPECT_TRUE(LogHas("start repair!"));
    EXPECT_EQ(m_server.CountRequests("/GameVersion/Game_1.1/data/level_1.dat"), 1);
    // The intact executable is never fetched; only the damaged file is, once.
    EXPECT_EQ(m_server.CountRequests("/GameVersion/Game_1.1/client/vortanis.exe"), 0);

    // A second repair right after finds everything intact and downloads no file.
    m_server.ClearRequests();
    // The installed list now says 1.1, and this expectation has no check-percent message.
    std::vector<Msg> again = {
        {NM_REPAIR_START, 0, 0, ""}, {NM_LATEST_VERSION, 0, 0, "1.1"}, {NM_CURRENT_VERSION, 0, 0, "1.1"}};
    AddEntries(again, PublishedList(serverList), {});
    again.push_back({NM_REPAIR_NO_NEED, 0, 0, ""});
    RunRepair();
    EXPECT_EQ(WorkerReports(), again);
    std::vector<std::string> paths;
    for (const auto& r : m_server.Requests())
        paths.push_back(r.strPath);
    const std::vector<std::string> onlyLists = {"/GameVersion/version", "/GameVersion/Game_1.1/GameInfo.ini"};
    // The only requests are the version file and then the list.
    EXPECT_EQ(paths, onlyLists);
}

TEST_F(RepairEndToEndTest, EntryWhoseServerCopyNeverMatchesFailsAfterThreePasses) {
    const std::string rel11 = MakeRelease("1.1", Release11());
    PublishGame(rel11, "1.1");
    // The server's body never matches the listed checksum. Three requests and three warnings
    // before NM_REPAIR_FAIL_DOWN_FILE show the entry is tried three times and then given up.
    m_server.SetBehaviour("/GameVersion/Game_1.1/data/common.txt", kt_test::Behaviour::WrongBody);
    RunRepair();
    const auto reports = WorkerReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().msg, NM_REPAIR_FAIL_DOWN_FILE);
    EXPECT_EQ(m_server.CountRequests("/GameVersion/Game_1.1/data/common.txt"), 3);
    EXPECT_EQ(LogLinesStartingWith("FILE =Procedure\\ProcedureRepair, Line =184,DownFile Md5 Warning").size(),
              3u);
    // The installed list is only replaced after every entry was handled.
    EXPECT_FALSE(std::filesystem::exists(Root("GameInfo.ini")));
}

TEST_F(RepairEndToEndTest, CancelBeforeAnEntryReportsStoppedAndNoOutcome) {
    const std::string rel11 = MakeRelease("1.1", Release11());
    PublishGame(rel11, "1.1");
    // Cancelling from the hook of the count message. The first entry is still announced before the
    // worker reports it stopped.
    m_window.SetHook(NM_REPAIR_FILE_COUNT, [this](const Msg&) { m_manager.Cancel(); });
    RunRepair();
    const auto reports = WorkerReports();
    ASSERT_GE(reports.size(), 3u);
    const std::vector<Msg> tail = {{NM_REPAIR_FILE_STEP, 1, 1, ""},
                                   {NM_REPAIR_FILE_NAME, 0, 0, "client\\vortanis.exe"},
                                   {NM_REPAIR_STOPPED, 1, 0, ""}};
    // Safe to take the last three because of the assert above. client\\vortanis.exe is the first
    // entry in path order.
    EXPECT_EQ(std::vector<Msg>(reports.end() - 3, reports.end()), tail);
}

class SelfPatchEndToEndTest : public RepairEndToEndTest {};

TEST_F(SelfPatchEndToEndTest, ReplacesLauncherFilesAndDeploysTheClientFolder) {
    // The installed launcher folder.
    TestDir::Write(Launcher("Launcher.exe"), "old launcher");
    // The game's client folder already holds one of the deployed files unchanged and one changed.
    TestDir::Write(Root("client/readme_1.txt"), "readme\n");
    TestDir::Write(Root("client/Config/settings.txt"), "old settings\n");
    // Saves the inode so it can be compared later; equal inode numbers show the identical file was
    // left in place and not rewritten.
    struct stat before {};
    ASSERT_EQ(stat(Root("client/readme_1.txt").c_str(), &before), 0);

    const Files launcher = {{"Launcher.exe", Pattern(5000, 9)},
                            {"res/skin_main.dat", Pattern(700, 10)},
                            {"client/readme_1.txt", "readme\n"},
                            {"client/Config/settings.txt", "new settings\n"}};
    const std::string dir = MakeRelease("launcher2.0", launcher);
    PublishLauncher(dir, "2.0");
    const std::string serverList = ServerFile("LauncherVersion/Launcher_2.0/GameInfo.ini");
    const auto files = PublishedList(serverList);
    std::set<std::string> all;
    for (const auto& f : files)
        all.insert(f.m_strPath);
    // The current version is empty because no launcher list is installed yet, and every entry
    // counts as replaced.
    std::vector<Msg> expected = {
        {NM_SELF_PATCH_START, 0, 0, ""}, {NM_LATEST_VERSION, 0, 0, "2.0"}, {NM_CURRENT_VERSION, 0, 0, ""}};
    AddEntries(expected, files, all);
    expected.push_back({NM_LAUNCHER_SELF_PATCH_DONE, 0, 0, ""});

    m_window.Clear();
    ASSERT_TRUE(m_manager.StartSelfPatch());
    ASSERT_TRUE(m_manager.WaitForWorker(kWait));
    EXPECT_EQ(m_window.Reports(), expected);
    for (const auto& [rel, data] : launcher)
        EXPECT_EQ(TestDir::Read(Launcher(rel)), data) << rel;
    EXPECT_EQ(TestDir::Read(Launcher("GameInfo.ini")), TestDir::Read(serverList));
    EXPECT_TRUE(LogHas("wan"));
    EXPECT_EQ(TestDir::Read(Root("client/Config/settings.txt")), "new settings\n");
    struct stat after {};
    ASSERT_EQ(stat(Root("client/readme_1.txt").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino); // identical file left alone
    // After the run, the game's client folder mirrors the launcher's client folder file by file.
    EXPECT_EQ(Tree(Root("client")), Tree(Launcher("client")));

    // Nothing newer: no need, and the client folder is deployed again.
    std::filesystem::remove(Root("client/readme_1.txt"));
    m_window.Clear();
    ASSERT_TRUE(m_manager.StartSelfPatch());
    ASSERT_TRUE(m_manager.WaitForWorker(kWait));
    ASSERT_FALSE(m_window.Reports().empty());
    EXPECT_EQ(m_window.Reports().back().msg, NM_SELF_PATCH_NO_NEED);
    EXPECT_EQ(TestDir::Read(Root("client/readme_1.txt")), "readme\n");
}

} // namespace
