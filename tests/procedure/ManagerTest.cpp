// The manager's start operations, worker bodies and outcome messages, without a server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "Procedure/ProcedureGameInstall.h"
#include "Procedure/ProcedureGamePatch.h"
#include "Procedure/ProcedureGameRepair.h"
#include "Procedure/ProcedureManager.h"
#include "Procedure/ProcedureResults.h"
#include "Procedure/ProcedureSelfPatch.h"
#include "ProcedureTestSupport.h"
#include "common/BuildSettings.h"
#include "platform/Process.h"
#include "support/TestHttpServer.h"

using namespace proc_test;

namespace {

// This is the bound given to every WaitForWorker call and to WaitProcess in this file.
constexpr uint32_t kWait = 60000;

// Holds a sender inside its send until released, as a window busy with a question would.
class Gate {
  public:
    // Block is called on the sender's thread: it marks entry, wakes WaitEntered, then sleeps until
    // Open. Both waits share one mutex and condition variable, so notify_all wakes whichever side
    // is waiting.
    void Block() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bEntered = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_bOpen; });
    }
    // If Block has already run, the predicate is true and this returns at once.
    void WaitEntered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_bEntered; });
    }
    // The gate opens one way only: once opened it stays open, and any later Block returns without
    // waiting.
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bOpen = true;
        m_cv.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bEntered = false;
    bool m_bOpen = false;
};

class ManagerTest : public LayoutTest {
  protected:
    void SetUp() override {
        LayoutTest::SetUp();
        // Every server base points at a loopback server that knows nothing.
        m_dead.SetDefaultBehaviour(kt_test::Behaviour::NotFound);
        // If the server fails to start, SetUp aborts and gtest skips the test body.
        ASSERT_TRUE(m_dead.Start());
    }
    void WriteIni(const std::string& text) { TestDir::Write(Launcher("launcher.ini"), text); }
    // The "/base" path prefix lets tests count the requests for each base on one server.
    std::string DeadBase() const { return m_dead.BaseUrl() + "/base"; }
    // Points the backups of procedures 3 (game patch), 2 and 4 (repair) and 5 (install) at the
    // dead server, so a run that falls back still makes only loopback requests. Procedure 1 is
    // left alone, and its backups come from the settings file.
    void InitManager() {
        m_manager.Init(&m_window, &m_questions);
        dynamic_cast<ProcedureGamePatch*>(m_manager.GetProcedure(3))->SetBackup1BaseUrl(DeadBase());
        dynamic_cast<ProcedureGamePatch*>(m_manager.GetProcedure(3))->SetBackup2BaseUrl(DeadBase());
        for (uint32_t key : {2u, 4u}) {
            dynamic_cast<ProcedureGameRepair*>(m_manager.GetProcedure(key))->SetBackup1BaseUrl(DeadBase());
            dynamic_cast<ProcedureGameRepair*>(m_manager.GetProcedure(key))->SetBackup2BaseUrl(DeadBase());
        }
        dynamic_cast<ProcedureGameInstall*>(m_manager.GetProcedure(5))->SetBackup1BaseUrl(DeadBase());
        dynamic_cast<ProcedureGameInstall*>(m_manager.GetProcedure(5))->SetBackup2BaseUrl(DeadBase());
    }
    // Waits for any worker before LayoutTest::TearDown runs, so no run is still going during the
    // layout's teardown.
    void TearDown() override {
        EXPECT_TRUE(m_manager.WaitForWorker(kWait));
        LayoutTest::TearDown();
    }

    // This server answers NotFound to every path, and tests count its requests per path.
    kt_test::TestHttpServer m_dead;
    TestWindow m_window;
    ScriptedQuestions m_questions;
    // Declared last, m_manager is destroyed first, before the window, the question service and the
    // server it was given.
    ProcedureManager m_manager;
};

TEST_F(ManagerTest, TableHoldsTheFiveProceduresWithTheirKindsAndModes) {
    InitManager();
    EXPECT_EQ(m_manager.GetProcedure(1)->GetProcedureType(), 1);
    EXPECT_EQ(m_manager.GetProcedure(2)->GetProcedureType(), 2);
    EXPECT_EQ(m_manager.GetProcedure(3)->GetProcedureType(), 3);
    // Keys 2 and 4 are both kind 2, a repair procedure, and only key 4 is selective.
    EXPECT_EQ(m_manager.GetProcedure(4)->GetProcedureType(), 2);
    EXPECT_EQ(m_manager.GetProcedure(5)->GetProcedureType(), 5);
    EXPECT_EQ(m_manager.GetProcedure(6), nullptr);
    EXPECT_FALSE(dynamic_cast<ProcedureRepair*>(m_manager.GetProcedure(2))->IsSelective());
    EXPECT_TRUE(dynamic_cast<ProcedureRepair*>(m_manager.GetProcedure(4))->IsSelective());
    EXPECT_NE(m_manager.GetPrimaryEngine(), nullptr);
    EXPECT_NE(m_manager.GetSecondEngine(), nullptr);
    EXPECT_EQ(m_manager.GetEngineLabelFlag(), 1u);
    EXPECT_FALSE(m_manager.IsWorkerRunning());
}

TEST_F(ManagerTest, InitialBasesComeFromTheSettingsFile) {
    WriteIni("[game]\ngameUrl=http://127.0.0.1:1/g\n[launcher]\nlauncherUrl=http://127.0.0.1:1/l\n"
             "[install]\ninstallUrl=\n");
    m_manager.Init(&m_window, &m_questions);
    auto* pSelf = dynamic_cast<ProcedureSelfPatch*>(m_manager.GetProcedure(1));
    auto* pRepair = dynamic_cast<ProcedureGameRepair*>(m_manager.GetProcedure(2));
    auto* pPatch = dynamic_cast<ProcedureGamePatch*>(m_manager.GetProcedure(3));
    auto* pInstall = dynamic_cast<ProcedureGameInstall*>(m_manager.GetProcedure(5));
    // Base and path are joined with backslashes, as the expected URLs show.
    EXPECT_EQ(pSelf->GetPrimaryVersionUrl(), "http://127.0.0.1:1/l\\LauncherVersion\\version");
    EXPECT_EQ(pSelf->GetPrimaryFilePrefix(), "http://127.0.0.1:1/l\\LauncherVersion\\Launcher_");
    EXPECT_EQ(pRepair->GetPrimaryVersionUrl(), "http://127.0.0.1:1/g\\GameVersion\\version");
    EXPECT_EQ(pRepair->GetPrimaryFilePrefix(), "http://127.0.0.1:1/g\\GameVersion\\Game_");
    EXPECT_EQ(pPatch->GetPrimaryListUrl(), "http://127.0.0.1:1/g\\AutoPatch\\AutoPatch.ini");
    // An empty value takes the default.
    EXPECT_EQ(pInstall->GetPrimaryVersionUrl(), BuiltInUpdateBase() + "\\InstallVersion\\version");
}

TEST_F(ManagerTest, GameBaseMissingLeavesThePrimaryEmptyBased) {
    m_manager.Init(&m_window, &m_questions);
    auto* pRepair = dynamic_cast<ProcedureGameRepair*>(m_manager.GetProcedure(2));
    auto* pSelf = dynamic_cast<ProcedureSelfPatch*>(m_manager.GetProcedure(1));
    // With no settings file the game base is empty, so the URL starts with the backslash. The
    // launcher base falls back to the built-in one.
    EXPECT_EQ(pRepair->GetPrimaryVersionUrl(), "\\GameVersion\\version");
    EXPECT_EQ(pSelf->GetPrimaryVersionUrl(), BuiltInUpdateBase() + "\\LauncherVersion\\version");
}

TEST_F(ManagerTest, DebugSkipsTheSelfUpdate) {
    // launcherUrl points at the dead server, so any request the self update made would show up in
    // its log.
    WriteIni("[debug]\ndebug=1\n[launcher]\nlauncherUrl=" + m_dead.BaseUrl() + "\n");
    TestDir::Write(Launcher("client/readme.txt"), "client");
    InitManager();
    ASSERT_TRUE(m_manager.StartSelfPatch());
    ASSERT_TRUE(m_manager.WaitForWorker(kWait));
    const std::vector<Msg> expected = {{NM_SELF_PATCH_START, 0, 0, ""}, {NM_SELF_PATCH_NO_NEED, 0, 0, ""}};
    EXPECT_EQ(m_window.All(), expected);
    EXPECT_TRUE(LogHas("debug"));
    EXPECT_TRUE(m_dead.Requests().empty());
    // client/readme.txt is not copied to the root, which shows nothing was installed.
    EXPECT_FALSE(std::filesystem::exists(Root("client/readme.txt")));
}

TEST_F(ManagerTest, SelfPatchFailureIsReportedWithItsOutcome) {
    WriteIni("[launcher]\nlauncherUrl=" + DeadBase() + "\nlauncherback1Url=" + DeadBase() +
             "\nlauncherback2Url=" + DeadBase() + "\n");
    // InitManager does not touch the self-patch procedure, so its three bases are exactly the
    // three URLs written above.
    InitManager();
    ASSERT_TRUE(m_manager.StartSelfPatch());
    ASSERT_TRUE(m_manager.WaitForWorker(kWait));
    const std::vector<Msg> expected = {{NM_SELF_PATCH_START, 0, 0, ""},
                                       {NM_SELF_PATCH_FAIL_DOWN_VERSION, 0, 0, ""}};
    EXPECT_EQ(m_window.Reports(), expected);
    EXPECT_EQ(m_dead.CountRequests("/base/LauncherVersion/version"), 18); // three bases, six attempts each
}

TEST_F(ManagerTest, SelfPatchRefusesWhileTheWorkerLivesOthersStartAnyway) {
    WriteIni("[debug]\ndebug=1\n");
    InitManager();
    Gate gate;
    // The hook runs on the worker thread, inside its START report, and holds the worker there.
    m_window.SetHook(NM_SELF_PATCH_START, [&](const Msg&) { gate.Block(); });
    ASSERT_TRUE(m_manager.StartSelfPatch());
    // The worker is known to be running only once it is inside the hook.
    gate.WaitEntered();
    EXPECT_TRUE(m_manager.IsWorkerRunning());
    EXPECT_FALSE(m_manager.StartSelfPatch());

    // A start from inside a handler neither refuses nor waits for the blocked worker; its run
    // follows once the blocked one has ended.
    EXPECT_TRUE(m_manager.StartGamePatch(DeadBase()));
    gate.Open();
    // The game patch runs after the self patch ends: its START follows NO_NEED, and it fails the
    // GameInfo check because no game is installed.
    ASSERT_TRUE(m_manager.WaitForWorker(kWait));
    const std::vector<Msg> expected = {{NM_SELF_PATCH_START, 0, 0, ""},
                                       {NM_SELF_PATCH_NO_NEED, 0, 0, ""},
                                       {NM_GAME_CHECK_START, 0, 0, ""},
                                       {NM_GAME_PATCH_FAIL_CHECK_GAMEINFO, 0, 0, ""}};
    EXPECT_EQ(m_window.All(), expected);
}

// The repair button pressed while a repair runs: the second run of the same procedure must not
// run beside the first (they share its fields and the download engines), and each run keeps the
// base it was started with.
TEST_F(ManagerTest, SecondRunStartedDuringARunFollowsItWithItsOwnBase) {
    InitManager();
    Gate gate;
    // Only the first run's START blocks. bFirst is read and written only from the hook, and the
    // runs do not overlap, so the second run passes straight through.
    bool bFirst = true;
    m_window.SetHook(NM_REPAIR_START, [&](const Msg&) {
        if (bFirst) {
            bFirst = false;
            gate.Block();
        }
    });
    ASSERT_TRUE(m_manager.StartGameRepair(DeadBase()));
    gate.WaitEntered();
    // The second run uses a different base path, so its version requests can be counted apart from
    // the first run's.
    ASSERT_TRUE(m_manager.StartGameRepair(m_dead.BaseUrl() + "/other"));
    // Give a second run that would not wait the time to show itself.
    for (int i = 0; i < 50 && m_window.Only(NM_REPAIR_START).size() < 2; ++i)
        platform::SleepMs(10);
    // Up to 50 polls of 10 ms found no second START while the first run was held.
    EXPECT_EQ(m_window.Only(NM_REPAIR_START).size(), 1u);
    gate.Open();
    ASSERT_TRUE(m_manager.WaitForWorker(kWait));

    // NM_REPAIR_LAUNCHED is sent from the starting thread, so its place among the worker's
    // messages is not fixed and it is left out.
    std::vector<uint32_t> worker;
    for (const Msg& m : m_window.Reports())
        if (m.msg != NM_REPAIR_LAUNCHED)
            worker.push_back(m.msg);
    const std::vector<uint32_t> expected = {NM_REPAIR_START, NM_REPAIR_FAIL_DOWN_VERSION, NM_REPAIR_START,
                                            NM_REPAIR_FAIL_DOWN_VERSION};
    EXPECT_EQ(worker, expected);
    // First run: its base and both backups; second run: its own base, then the backups.
    EXPECT_EQ(m_dead.CountRequests("/base/GameVersion/version"), 18 + 12);
    // Each base gets six attempts. /base counts 18 from the first run (its base and two backups)
    // plus 12 from the second run's backups, and /other counts 6.
    EXPECT_EQ(m_dead.CountRequests("/other/GameVersion/version"), 6);
}

TEST_F(ManagerTest, PatchWithoutInstalledGameFailsTheGameInfoCheck) {
    InitManager();
    ASSERT_TRUE(m_manager.StartGamePatch(DeadBase()));
    ASSERT_TRUE(m_manager.WaitForWorker(kWait));
    const std::vector<Msg> expected = {{NM_GAME_CHECK_START, 0, 0, ""},
                                       {NM_GAME_PATCH_FAIL_CHECK_GAMEINFO, 0, 0, ""}};
    EXPECT_EQ(m_window.All(), expected);
    EXPECT_TRUE(LogHas(
        "FILE=Procedure\\ProcedureGamePatch,LINE=66 ,ParseVersionNow  FileExist filepath =..\\GameInfo.ini"));
    // The check fails locally, so no request reaches any server.
    EXPECT_TRUE(m_dead.Requests().empty());
}

TEST_F(ManagerTest, InstallWithoutServerReportsTheVersionDownloadFailure) {
    InitManager();
    ASSERT_TRUE(m_manager.StartGameInstall(DeadBase()));
    ASSERT_TRUE(m_manager.WaitForWorker(kWait));
    const std::vector<Msg> expected = {{NM_INSTALL_START, 0, 0, ""},
                                       {NM_INSTALL_FAIL_DOWN_VERSION, 0, 0, ""}};
    // The version file is asked for at the dead base and its backups, and nothing follows the
    // failure report.
    EXPECT_EQ(m_window.Reports(), expected);
    EXPECT_TRUE(LogHas("Start Install Game Page!"));
}

TEST_F(ManagerTest, RepairWithoutServerReportsLaunchedStartAndFailure) {
    InitManager();
    ASSERT_TRUE(m_manager.StartGameRepair(DeadBase()));
    ASSERT_TRUE(m_manager.WaitForWorker(kWait));
    auto all = m_window.Reports();
    // NM_REPAIR_LAUNCHED comes from the starting thread, the others from the worker.
    EXPECT_EQ(m_window.Only(NM_REPAIR_LAUNCHED).size(), 1u);
    std::vector<Msg> worker;
    for (const Msg& m : all)
        if (m.msg != NM_REPAIR_LAUNCHED)
            worker.push_back(m);
    const std::vector<Msg> expected = {{NM_REPAIR_START, 0, 0, ""}, {NM_REPAIR_FAIL_DOWN_VERSION, 0, 0, ""}};
    EXPECT_EQ(worker, expected);
    // The same 18 requests as the failed self patch: the base and both backups.
    EXPECT_EQ(m_dead.CountRequests("/base/GameVersion/version"), 18);
}

// A stand-in for the running game: a copy of sleep under a name of this test's own.
class RunningGameTest : public ManagerTest {
  protected:
    void SetUp() override {
        ManagerTest::SetUp();
        // The process id keeps the name unique among test runs on one machine; copy_file throws if
        // the file already exists.
        m_strName = "ktgame" + std::to_string(platform::CurrentProcessId()) + ".exe";
        const std::string path = Base(m_strName);
        std::filesystem::copy_file("/bin/sleep", path);
        // sleep 120 keeps the copy alive for two minutes, longer than any test here. A returned 0
        // means the spawn failed.
        m_nPid = platform::SpawnProcess({path, "120"});
        ASSERT_NE(m_nPid, 0);
        // Wait until /proc shows the new program, not the forked test.
        for (int i = 0; i < 500 && platform::FindProcessesByName(m_strName).empty(); ++i)
            platform::SleepMs(10);
        ASSERT_FALSE(platform::FindProcessesByName(m_strName).empty());
        InitManager();
        // From here the manager looks for this process name when deciding whether the game is
        // running.
        m_manager.SetGameProcessName(m_strName);
    }
    void TearDown() override {
        // The copy is terminated and reaped before the manager fixture's teardown waits for the
        // worker.
        platform::TerminateProcessById(m_nPid);
        platform::WaitProcess(m_nPid, kWait);
        ManagerTest::TearDown();
    }
    std::string m_strName;
    platform::ProcessId m_nPid = 0;
};

TEST_F(RunningGameTest, RepairDeclinedStartsNothing) {
    // Cancelling the question starts nothing: no window message is sent and the game is left
    // running.
    m_questions.SetAnswer(QuestionService::kCancel);
    EXPECT_FALSE(m_manager.StartGameRepair(DeadBase()));
    EXPECT_FALSE(m_manager.IsWorkerRunning());
    EXPECT_TRUE(m_window.All().empty());
    const auto asked = m_questions.Asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, L"ゲームを起動中!\r\n終了しますか?");
    EXPECT_EQ(asked[0].second, L"メッセージ");
    int code = 0;
    // A zero wait that times out shows the process is still alive.
    EXPECT_EQ(platform::WaitProcess(m_nPid, 0, &code), platform::WaitResult::Timeout); // still running
}

TEST_F(RunningGameTest, RepairConfirmedEndsTheGameFirst) {
    m_questions.SetAnswer(QuestionService::kOk);
    // Answering OK ends the game: the process exits, and then the repair runs through LAUNCHED and
    // START.
    EXPECT_TRUE(m_manager.StartGameRepair(DeadBase()));
    int code = 0;
    EXPECT_EQ(platform::WaitProcess(m_nPid, kWait, &code), platform::WaitResult::Exited);
    ASSERT_TRUE(m_manager.WaitForWorker(kWait));
    EXPECT_EQ(m_window.Only(NM_REPAIR_LAUNCHED).size(), 1u);
    EXPECT_EQ(m_window.Only(NM_REPAIR_START).size(), 1u);
}

} // namespace
