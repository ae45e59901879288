// The update flow: the flow table row by row, the start-up sequence, the base URLs, the
// relaunch after a self-update, the repair button, and when the flow comes to rest.
#include "ControllerTestSupport.h"
#include "Procedure/ProcedureMessages.h"
#include "common/BuildSettings.h"
#include "patch/PatchMessages.h"

namespace ctl_test {
namespace {

// One row of the flow table: the outcome in a mode and what follows.
struct FlowRow {
    // Also used as the test name, so it must be unique and made only of letters, digits and
    // underscores.
    const char* pszName;
    // The flow mode set just before the message is sent.
    int nMode;
    // The single outcome message sent to the controller.
    uint32_t nMsg;
    // When true, ROOT/GameInfo.ini is written, so the game counts as installed.
    bool bGamePresent;
    // Passed to SetRepairRequested before the message.
    bool bRepairFlag;
    int nAnswer; // to every question
    // Expected:
    int nModeAfter;
    const char* pszStart; // the manager start that follows, or "" for none
    // Whether the view must be closed exactly once.
    bool bCloses;
    // Both the start button and ReadyReached must equal this.
    bool bReady;
    bool bAtRest; // nothing follows (with the worker finished)
};

void PrintTo(const FlowRow& row, std::ostream* os) {
    *os << row.pszName;
}

// Outcomes that end the launcher keep the mode and close the view. Outcomes that lead to another
// run switch to that run's mode and make exactly one manager call. Reporting-only failures leave
// the flow at rest. For example, GameAbsentRepairFlagInstalls shows that without GameInfo.ini an
// install is started even though a repair was requested, and UnzipFailedRepairInstall shows that
// an accepted repair after a failed unzip runs in FLOW_RP_INSTALL.
const FlowRow kFlowRows[] = {
    {"SelfUpdateFailedEnds", FLOW_UPDATE_SELF, NM_SELF_PATCH_FAIL_DOWN_FILE, true, false, 1, FLOW_UPDATE_SELF,
     "", true, false, false},
    {"SelfUpdateDoneRelaunches", FLOW_UPDATE_SELF, NM_LAUNCHER_SELF_PATCH_DONE, true, false, 1,
     FLOW_UPDATE_SELF, "", true, false, false},
    {"RepairRequestedOk", FLOW_UPDATE_SELF, NM_SELF_PATCH_NO_NEED, true, true, 1, FLOW_GAME_REPAIR,
     "StartGameRepair", false, false, false},
    {"RepairRequestedCancelEnds", FLOW_UPDATE_SELF, NM_SELF_PATCH_NO_NEED, true, true, 2, FLOW_UPDATE_SELF,
     "", true, false, false},
    {"GamePresentChecks", FLOW_UPDATE_SELF, NM_SELF_PATCH_NO_NEED, true, false, 1, FLOW_GAME_PATCH,
     "StartGamePatch", false, false, false},
    {"GameAbsentInstalls", FLOW_UPDATE_SELF, NM_SELF_PATCH_NO_NEED, false, false, 1, FLOW_CP_INSTALL,
     "StartGameInstall", false, false, false},
    {"GameAbsentRepairFlagInstalls", FLOW_UPDATE_SELF, NM_SELF_PATCH_NO_NEED, false, true, 1, FLOW_CP_INSTALL,
     "StartGameInstall", false, false, false},
    {"PagesInstalledCheck", FLOW_CP_INSTALL, NM_INSTALL_DONE, true, false, 1, FLOW_GAME_PATCH,
     "StartGamePatch", false, false, false},
    {"UnzipFailedRepairInstall", FLOW_CP_INSTALL, NM_INSTALL_UNZIP_FAIL, false, false, 1, FLOW_RP_INSTALL,
     "StartGameRepair", false, false, false},
    {"UnzipFailedDeclinedEnds", FLOW_CP_INSTALL, NM_INSTALL_UNZIP_FAIL, false, false, 2, FLOW_CP_INSTALL, "",
     true, false, false},
    {"UnzipNoFileRests", FLOW_CP_INSTALL, NM_INSTALL_UNZIP_NOFILE, false, false, 1, FLOW_CP_INSTALL, "",
     false, false, true},
    {"DownPageRests", FLOW_CP_INSTALL, NM_INSTALL_FAIL_DOWN_PAGE, false, false, 1, FLOW_CP_INSTALL, "", false,
     false, true},
    {"InstallCancelRests", FLOW_CP_INSTALL, NM_INSTALL_FAIL_USER_CANCEL, false, false, 1, FLOW_CP_INSTALL, "",
     false, false, true},
    {"UnzipPageRests", FLOW_CP_INSTALL, NM_INSTALL_FAIL_UNZIP_PAGE, false, false, 1, FLOW_CP_INSTALL, "",
     false, false, true},
    {"GameCurrentReady", FLOW_GAME_PATCH, NM_GAME_PATCH_NO_NEED, true, false, 1, FLOW_READY, "", false, true,
     false},
    {"GamePatchedReady", FLOW_GAME_PATCH, NM_GAME_PATCH_DONE, true, false, 1, FLOW_READY, "", false, true,
     false},
    {"PatchFailedRepairs", FLOW_GAME_PATCH, NM_GAME_PATCH_FAIL_PATCH_FILE, true, false, 1, FLOW_GAME_REPAIR,
     "StartGameRepair", false, false, false},
    {"PatchFailedDeclinedEnds", FLOW_GAME_PATCH, NM_GAME_PATCH_FAIL_FILE_UPDATE, true, false, 2,
     FLOW_GAME_PATCH, "", true, false, false},
    {"ClientVersionRests", FLOW_GAME_PATCH, NM_GAME_PATCH_FAIL_CLIENT_VERSION, true, false, 1,
     FLOW_GAME_PATCH, "", false, false, true},
    {"GameRunningRests", FLOW_GAME_PATCH, NM_GAME_PATCH_FAIL_GAME_RUNNING, true, false, 1, FLOW_GAME_PATCH,
     "", false, false, true},
    {"DownPatchRests", FLOW_GAME_PATCH, NM_GAME_PATCH_FAIL_DOWN_PATCH, true, false, 1, FLOW_GAME_PATCH, "",
     false, false, true},
    {"RepairInstallDoneChecks", FLOW_RP_INSTALL, NM_REPAIR_DONE, true, false, 1, FLOW_GAME_PATCH,
     "StartGamePatch", false, false, false},
    {"RepairDoneChecks", FLOW_GAME_REPAIR, NM_REPAIR_DONE, true, false, 1, FLOW_GAME_PATCH, "StartGamePatch",
     false, false, false},
    {"RepairInstallNoNeedReady", FLOW_RP_INSTALL, NM_REPAIR_NO_NEED, true, false, 1, FLOW_READY, "", false,
     true, false},
    {"RepairNoNeedReady", FLOW_GAME_REPAIR, NM_REPAIR_NO_NEED, true, false, 1, FLOW_READY, "", false, true,
     false},
    {"RepairInstallFailedEnds", FLOW_RP_INSTALL, NM_REPAIR_FAIL_DOWN_FILE, true, false, 1, FLOW_RP_INSTALL,
     "", true, false, false},
    {"RepairFailedEnds", FLOW_GAME_REPAIR, NM_REPAIR_FAIL_REPLACE_GAMEINFO, true, false, 1, FLOW_GAME_REPAIR,
     "", true, false, false},
};

// Each row becomes its own test on a fresh fixture, so the folder, flags and fakes never carry
// over from one row to the next.
class FlowTableTest : public ControllerTest, public ::testing::WithParamInterface<FlowRow> {};

TEST_P(FlowTableTest, Row) {
    const FlowRow& row = GetParam();
    // The file goes into ROOT, one level above the working directory.
    if (row.bGamePresent)
        TestDir::Write(Root("GameInfo.ini"), "[Version]\nVersion=1.0\n");
    // The flags and the mode are set directly, without StartUp, so only this one outcome is
    // exercised.
    m_controller.SetRepairRequested(row.bRepairFlag);
    m_controller.SetFlowMode(row.nMode);
    // The answer queue stays empty, so every question box, however many appear, gets the row's
    // answer.
    m_view.m_nDefaultAnswer = row.nAnswer;

    Send(row.nMsg);

    EXPECT_EQ(m_controller.FlowModeValue(), row.nModeAfter);
    // A non-empty pszStart requires exactly one manager call, and rfind(pszStart, 0) == 0 checks
    // that the call text begins with that name, ignoring the URL after it.
    if (*row.pszStart) {
        ASSERT_EQ(m_driver.m_vecCalls.size(), 1u);
        EXPECT_EQ(m_driver.m_vecCalls[0].rfind(row.pszStart, 0), 0u) << m_driver.m_vecCalls[0];
    } else {
        EXPECT_TRUE(m_driver.m_vecCalls.empty());
    }
    EXPECT_EQ(m_view.m_nCloseCount, row.bCloses ? 1 : 0);
    // The ready state must show both on the view and in the controller.
    EXPECT_EQ(m_view.m_bStartEnabled, row.bReady);
    EXPECT_EQ(m_controller.ReadyReached(), row.bReady);
    // The worker that sent the outcome has ended; a started run would still be going.
    m_driver.m_bWorkerRunning = *row.pszStart != '\0';
    // Only rows that start nothing, close nothing and do not reach ready expect true; the ready
    // rows expect false too.
    EXPECT_EQ(m_controller.FlowAtRest(), row.bAtRest);
}

// The third argument names each instance after its row, for example
// FlowOfOneRun/FlowTableTest.Row/GameCurrentReady.
INSTANTIATE_TEST_SUITE_P(FlowOfOneRun, FlowTableTest, ::testing::ValuesIn(kFlowRows),
                         [](const ::testing::TestParamInfo<FlowRow>& info) {
                             return std::string(info.param.pszName);
                         });

TEST_F(ControllerTest, StartUpInitsManagerAndStartsSelfUpdate) {
    // Tasks are stored instead of run, so the test can check the state both before and after the
    // thread body runs.
    std::vector<LauncherController::Task> vecThreads;
    m_controller.SetThreadStarter(
        [&](LauncherController::Task task) { vecThreads.push_back(std::move(task)); });
    // Arbitrary pointer values; the test compares only their identity with what Init received.
    MessageTarget* pWindow = reinterpret_cast<MessageTarget*>(0x1000);
    QuestionService* pQuestions = reinterpret_cast<QuestionService*>(0x2000);
    // Set to true first, so the expectation below shows that StartUp disables the button.
    m_view.m_bStartEnabled = true;

    m_controller.StartUp(pWindow, pQuestions);

    // Init must come before StartSelfPatch, and the settings file is passed as the relative path
    // .\launcher.ini.
    EXPECT_EQ(m_driver.m_vecCalls, (std::vector<std::string>{"Init .\\launcher.ini", "StartSelfPatch"}));
    EXPECT_EQ(m_driver.m_pWindow, pWindow);
    EXPECT_EQ(m_driver.m_pQuestions, pQuestions);
    EXPECT_FALSE(m_view.m_bStartEnabled);
    EXPECT_EQ(m_view.m_nBar, 1);
    EXPECT_EQ(m_controller.FlowModeValue(), FLOW_UPDATE_SELF);
    // Every label id from kIdCurrentVerCaption through kIdStatus must be explicitly set to the
    // empty string; a label left untouched reads as <unset> and fails.
    for (int nId = kIdCurrentVerCaption; nId <= kIdStatus; ++nId)
        EXPECT_EQ(m_view.Label(nId), L"") << nId;
    // LE_LauncherStart goes out from a thread of its own, not from the start-up itself.
    EXPECT_TRUE(Events().empty());
    ASSERT_EQ(vecThreads.size(), 1u);
    vecThreads[0]();
    EXPECT_EQ(Events(), (std::vector<Event>{{L"LE_LauncherStart", L""}}));
}

struct UrlCase {
    const char* pszName;
    const char* pszIni;      // null: no launcher.ini
    const char* pszExpected; // null: the built-in update base
};

class BaseUrlTest : public ControllerTest, public ::testing::WithParamInterface<UrlCase> {};

// All three starts must use the same base: the configured URL when one is set, and
// BuiltInUpdateBase() otherwise.
TEST_P(BaseUrlTest, EachStartReadsItsKey) {
    if (GetParam().pszIni)
        TestDir::Write(Launcher("launcher.ini"), GetParam().pszIni);
    // A null expectation stands for the built-in base.
    const std::string strExpected = GetParam().pszExpected ? GetParam().pszExpected : BuiltInUpdateBase();
    TestDir::Write(Root("GameInfo.ini"), "[Version]\nVersion=1.0\n");

    m_controller.StartGameCheck();
    m_controller.StartRepair();
    m_controller.StartInstall();

    EXPECT_EQ(m_driver.m_vecCalls,
              (std::vector<std::string>{"StartGamePatch " + strExpected, "StartGameRepair " + strExpected,
                                        "StartGameInstall " + strExpected}));
}

const UrlCase kUrlCases[] = {
    {"NoSettingsFile", nullptr, nullptr},
    {"EmptyValues", "[update]\nupdateUrl=\n[repaire]\nrepaireUrl=\n[install]\ninstallUrl=\n", nullptr},
    {"OtherSectionsOnly", "[game]\ngameUrl=http://127.0.0.1:9/game\n", nullptr},
    {"Set",
     "[update]\nupdateUrl = http://127.0.0.1:9/obt\n[repaire]\nrepaireUrl=http://127.0.0.1:9/obt\n"
     "[install]\ninstallUrl=\"http://127.0.0.1:9/obt\"\n",
     "http://127.0.0.1:9/obt"},
};

INSTANTIATE_TEST_SUITE_P(Settings, BaseUrlTest, ::testing::ValuesIn(kUrlCases),
                         [](const ::testing::TestParamInfo<UrlCase>& info) {
                             return std::string(info.param.pszName);
                         });

// A finished self-update leaves a pending command line. The repair flag adds -repaire right after
// the executable name, and the pass-on flags follow in their original order.
TEST_F(ControllerTest, RelaunchKeepsRepairFlagAndFrontEndFlags) {
    m_controller.SetRepairRequested(true);
    m_controller.SetPassOnArgs({"--headless", "--yes"});

    Send(NM_LAUNCHER_SELF_PATCH_DONE);

    EXPECT_EQ(m_controller.PendingRelaunch(),
              (std::vector<std::string>{"Launcher.exe", "-repaire", "--headless", "--yes"}));
    // A finished self-update fills the bar to 100 and closes the view.
    EXPECT_EQ(m_view.m_nBar, 100);
    EXPECT_EQ(m_view.m_nCloseCount, 1);
    // Once by the message handler, once by the relaunch step.
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{"NM_LAUNCHER_SELF_PATCH_DONE", "NM_LAUNCHER_SELF_PATCH_DONE"}));
    // A pending relaunch together with a closed view is not at rest.
    EXPECT_FALSE(m_controller.FlowAtRest());
}

TEST_F(ControllerTest, RelaunchWithoutRepairFlag) {
    // Called directly: without the repair flag, only the executable name remains.
    m_controller.RelaunchAfterSelfPatch();
    EXPECT_EQ(m_controller.PendingRelaunch(), (std::vector<std::string>{"Launcher.exe"}));
}

TEST_F(ControllerTest, NoRelaunchWithoutSelfUpdate) {
    // A failed self-update closes the view but leaves no relaunch command.
    Send(NM_SELF_PATCH_FAIL_DOWN_VERSION);
    EXPECT_TRUE(m_controller.PendingRelaunch().empty());
    EXPECT_EQ(m_view.m_nCloseCount, 1);
}

// A repair success writes the same log line as a finished self-update.
TEST_F(ControllerTest, RepairDoneWritesItsLogLine) {
    m_controller.SetFlowMode(FLOW_GAME_REPAIR);
    Send(NM_REPAIR_DONE);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"NM_LAUNCHER_SELF_PATCH_DONE"}));
}

// These texts are compared exactly with the boxes the controller shows. The busy text is used in
// the two install modes, and the recovery text is the confirmation shown before a repair.
const wchar_t* const kRecoveryTitle = L"クライアントのリカバリ";
const wchar_t* const kBusyText =
    L"現在リソースをダウンロード中のため、修復できません。ダウンロードが完了後、再度お試しください。";
const wchar_t* const kRecoveryText =
    L"次の「OK」ボタンを使用してクライアント・エラーを解決してみます。\r\n "
    L"クライアントのリカバリには時間がかかる場合がありますので、お待ちください。";

// In both install modes only the busy explanation is shown. Even answer 1 starts nothing, keeps
// the mode and leaves the view open.
TEST_F(ControllerTest, RepairButtonDuringInstallOnlyTellsWhy) {
    for (int nMode : {FLOW_CP_INSTALL, FLOW_RP_INSTALL}) {
        // Records are cleared for each mode, so each pass checks exactly one box.
        ClearRecords();
        m_controller.SetFlowMode(nMode);
        m_view.m_nDefaultAnswer = 1; // even OK changes nothing

        m_controller.RequestRepair();

        ASSERT_EQ(m_view.m_vecBoxes.size(), 1u);
        EXPECT_EQ(m_view.m_vecBoxes[0].strTitle, kRecoveryTitle);
        EXPECT_EQ(m_view.m_vecBoxes[0].strText, kBusyText);
        EXPECT_TRUE(m_driver.m_vecCalls.empty());
        EXPECT_EQ(m_controller.FlowModeValue(), nMode);
        EXPECT_EQ(m_view.m_nCloseCount, 0);
    }
}

// The default answer 2 declines the recovery box, so nothing starts and the mode stays unchanged.
TEST_F(ControllerTest, RepairButtonCancelledDoesNothing) {
    m_controller.SetFlowMode(FLOW_GAME_PATCH);
    m_controller.RequestRepair();
    ASSERT_EQ(m_view.m_vecBoxes.size(), 1u);
    EXPECT_EQ(m_view.m_vecBoxes[0].strText, kRecoveryText);
    EXPECT_TRUE(m_driver.m_vecCalls.empty());
    EXPECT_EQ(m_controller.FlowModeValue(), FLOW_GAME_PATCH);
}

// Ready is reached first through NM_GAME_PATCH_NO_NEED and the recovery box is then accepted. The
// repair run's start disables the button, and its no-need outcome enables it again in FLOW_READY.
TEST_F(ControllerTest, RepairButtonAtReadyRepairsAndComesBackToReady) {
    m_controller.SetFlowMode(FLOW_GAME_PATCH);
    Send(NM_GAME_PATCH_NO_NEED);
    ASSERT_TRUE(m_view.m_bStartEnabled);
    m_view.m_nDefaultAnswer = 1;

    m_controller.RequestRepair();
    EXPECT_EQ(m_view.m_vecBoxes.back().strTitle, kRecoveryTitle);
    EXPECT_EQ(m_view.m_vecBoxes.back().strText, kRecoveryText);
    EXPECT_EQ(m_controller.FlowModeValue(), FLOW_GAME_REPAIR);
    // Without launcher.ini the repair uses the built-in base.
    EXPECT_EQ(m_driver.m_vecCalls.back(), "StartGameRepair " + BuiltInUpdateBase());

    Send(NM_REPAIR_START);
    EXPECT_FALSE(m_view.m_bStartEnabled);
    Send(NM_REPAIR_NO_NEED);
    EXPECT_TRUE(m_view.m_bStartEnabled);
    EXPECT_EQ(m_controller.FlowModeValue(), FLOW_READY);
}

// The repair button while another run still goes on. The manager runs the repair after that
// run, whose last reports therefore come first: they show their texts and send their events, but
// start nothing, ask nothing and do not enable the start button; the repair's own start brings
// back the repair mode. Outcomes that end the launcher still end it.
struct WaitingRepairRow {
    const char* pszName;
    int nMode; // when the button is pressed
    // Outcome messages of the run already in progress, sent after the button press.
    std::vector<uint32_t> vecEarlier;
    bool bGamePresent;
    bool bRepairFlag;
    std::vector<Event> events; // of the earlier run's reports
    // When true, the earlier run's outcome closes the launcher and the checks stop there.
    bool bEnds;
};

void PrintTo(const WaitingRepairRow& row, std::ostream* os) {
    *os << row.pszName;
}

// Outcomes that would otherwise start a run, ask a question or reach ready start nothing here.
// Event names and details must match exactly; for instance, NM_GAME_PATCH_DONE reports
// LE_GamePatchNoNeed, the same event as the no-need outcome, and a failed patch shows no box.
const WaitingRepairRow kWaitingRepairRows[] = {
    {"SelfUpdateNotNeeded",
     FLOW_UPDATE_SELF,
     {NM_SELF_PATCH_NO_NEED},
     true,
     false,
     {{L"LE_UpdateSelfNoNeed", L""}},
     false},
    {"SelfUpdateNotNeededRepairFlag",
     FLOW_UPDATE_SELF,
     {NM_SELF_PATCH_NO_NEED},
     true,
     true,
     {{L"LE_UpdateSelfNoNeed", L""}},
     false},
    {"SelfUpdateNotNeededGameAbsent",
     FLOW_UPDATE_SELF,
     {NM_SELF_PATCH_NO_NEED},
     false,
     false,
     {{L"LE_UpdateSelfNoNeed", L""}},
     false},
    {"PatchStepThenPatched",
     FLOW_GAME_PATCH,
     {NM_GAME_PATCH_DOWNLOAD, NM_GAME_PATCH_DONE},
     true,
     false,
     {{L"LE_StartGamePatch", L""}, {L"LE_GamePatchNoNeed", L""}},
     false},
    {"PatchCurrent",
     FLOW_GAME_PATCH,
     {NM_GAME_PATCH_NO_NEED},
     true,
     false,
     {{L"LE_GamePatchNoNeed", L""}},
     false},
    {"PatchFailedAsksNothing",
     FLOW_GAME_PATCH,
     {NM_GAME_PATCH_FAIL_PATCH_FILE},
     true,
     false,
     {{L"LE_GamePatchFail", L"patch file"}},
     false},
    {"RepairDone", FLOW_GAME_REPAIR, {NM_REPAIR_DONE}, true, false, {{L"LE_GameRepaireSuccess", L""}}, false},
    {"RepairNoNeed",
     FLOW_GAME_REPAIR,
     {NM_REPAIR_NO_NEED},
     true,
     false,
     {{L"LE_GameRepaireNoneed", L""}},
     false},
    {"SelfUpdateFailedEnds",
     FLOW_UPDATE_SELF,
     {NM_SELF_PATCH_FAIL_DOWN_FILE},
     true,
     false,
     {{L"LE_UpdateSelfFail", L"down rpfile"}},
     true},
    {"SelfUpdateDoneRelaunches",
     FLOW_UPDATE_SELF,
     {NM_LAUNCHER_SELF_PATCH_DONE},
     true,
     false,
     {{L"LE_UpdateSelfSuccess", L""}},
     true},
    {"RepairFailedEnds",
     FLOW_GAME_REPAIR,
     {NM_REPAIR_FAIL_DOWN_FILE},
     true,
     false,
     {{L"LE_GameRepaireFail", L"down rpfile"}},
     true},
};

class WaitingRepairTest : public ControllerTest, public ::testing::WithParamInterface<WaitingRepairRow> {};

// The button is pressed while the worker is marked running. The driver is called at once, but the
// repair counts in RepairsWaiting until its own NM_REPAIR_START arrives.
TEST_P(WaitingRepairTest, RepairKeepsTheFlow) {
    const WaitingRepairRow& row = GetParam();
    if (row.bGamePresent)
        TestDir::Write(Root("GameInfo.ini"), "[Version]\nVersion=1.0\n");
    m_controller.SetRepairRequested(row.bRepairFlag);
    m_controller.SetFlowMode(row.nMode);
    // Marks the earlier run as still going at the moment of the press.
    m_driver.m_bWorkerRunning = true;
    m_view.m_nDefaultAnswer = 1;

    m_controller.RequestRepair();
    ASSERT_EQ(m_driver.m_vecCalls, (std::vector<std::string>{"StartGameRepair " + BuiltInUpdateBase()}));
    EXPECT_EQ(m_controller.FlowModeValue(), FLOW_GAME_REPAIR);
    // Records of the press itself are dropped, so only the earlier run's reports are checked.
    ClearRecords();

    for (uint32_t nMsg : row.vecEarlier)
        Send(nMsg);
    EXPECT_EQ(Events(), row.events);
    if (row.bEnds) {
        EXPECT_EQ(m_view.m_nCloseCount, 1);
        return;
    }
    EXPECT_TRUE(m_driver.m_vecCalls.empty());
    EXPECT_TRUE(m_view.m_vecBoxes.empty());
    EXPECT_EQ(m_view.m_nCloseCount, 0);
    EXPECT_FALSE(m_view.m_bStartEnabled);
    EXPECT_FALSE(m_controller.ReadyReached());
    // One repair is still owed after all of the earlier run's reports.
    EXPECT_EQ(m_controller.RepairsWaiting(), 1u);

    // Cleared again, so only the repair's own start event is compared.
    m_events.Clear();
    Send(NM_REPAIR_START);
    EXPECT_EQ(m_controller.FlowModeValue(), FLOW_GAME_REPAIR);
    EXPECT_EQ(Events(), (std::vector<Event>{{L"LE_StartRepire", L""}}));
    EXPECT_EQ(m_view.Label(kIdStatus), L"ゲームデータ復元中....");
    EXPECT_EQ(m_controller.RepairsWaiting(), 0u);

    Send(NM_REPAIR_NO_NEED);
    EXPECT_EQ(m_controller.FlowModeValue(), FLOW_READY);
    EXPECT_TRUE(m_view.m_bStartEnabled);
}

INSTANTIATE_TEST_SUITE_P(ButtonDuringARun, WaitingRepairTest, ::testing::ValuesIn(kWaitingRepairRows),
                         [](const ::testing::TestParamInfo<WaitingRepairRow>& info) {
                             return std::string(info.param.pszName);
                         });

// Two presses queue two repairs. After the patch outcome, each NM_REPAIR_START and
// NM_REPAIR_NO_NEED pair runs one of them, and only the second no-need reaches ready.
TEST_F(ControllerTest, TwoRepairsPressedDuringPatchBothRunAsRepairs) {
    m_controller.SetFlowMode(FLOW_GAME_PATCH);
    m_driver.m_bWorkerRunning = true;
    m_view.m_nDefaultAnswer = 1;
    m_controller.RequestRepair();
    m_controller.RequestRepair();
    // The patch run's outcome comes first and starts nothing while repairs wait.
    Send(NM_GAME_PATCH_DONE);

    for (int nRun = 0; nRun < 2; ++nRun) {
        m_view.m_bStartEnabled = true; // 18760 in the repair mode disables it
        Send(NM_REPAIR_START);
        EXPECT_EQ(m_controller.FlowModeValue(), FLOW_GAME_REPAIR) << nRun;
        EXPECT_FALSE(m_view.m_bStartEnabled) << nRun;
        Send(NM_REPAIR_NO_NEED);
        // The first repair's end is not the ready state: the second one still waits.
        EXPECT_EQ(m_controller.ReadyReached(), nRun == 1) << nRun;
        EXPECT_EQ(m_view.m_bStartEnabled, nRun == 1) << nRun;
    }
    // Each repair start sends its own LE_StartRepire, two in all.
    std::vector<Event> vecStarts;
    for (const Event& e : Events())
        if (e.strName == L"LE_StartRepire")
            vecStarts.push_back(e);
    EXPECT_EQ(vecStarts.size(), 2u);
}

// Even when the driver refuses the repair, the mode switches to FLOW_GAME_REPAIR, the status shows
// the failure text and the view stays open. Once the worker has ended, the flow is at rest.
TEST_F(ControllerTest, RepairDeclinedByManagerLeavesFlowAtRest) {
    TestDir::Write(Root("GameInfo.ini"), "[Version]\nVersion=1.0\n");
    m_controller.SetFlowMode(FLOW_GAME_PATCH);
    m_driver.m_bRepairStarts = false; // the player keeps the running game
    m_view.m_nDefaultAnswer = 1;

    // With answer 1 the controller goes on to StartGameRepair, which the driver makes return
    // false.
    Send(NM_GAME_PATCH_FAIL_CHECK_GAMEINFO);

    EXPECT_EQ(m_controller.FlowModeValue(), FLOW_GAME_REPAIR);
    EXPECT_EQ(m_view.Label(kIdStatus), L"バージョンアップデートに失敗しました。");
    EXPECT_EQ(m_view.m_nCloseCount, 0);
    m_driver.m_bWorkerRunning = false;
    EXPECT_TRUE(m_controller.FlowAtRest());
}

// A flow counts as at rest only while the worker is idle and the controller has not closed the
// view.
TEST_F(ControllerTest, NotAtRestWhileWorkerRunsOrAfterClose) {
    m_controller.SetFlowMode(FLOW_CP_INSTALL);
    m_driver.m_bWorkerRunning = true;
    EXPECT_FALSE(m_controller.FlowAtRest());
    m_driver.m_bWorkerRunning = false;
    EXPECT_TRUE(m_controller.FlowAtRest());
    m_controller.Close();
    EXPECT_EQ(m_view.m_nCloseCount, 1);
    EXPECT_FALSE(m_controller.FlowAtRest());
}

// In FLOW_CP_INSTALL the version messages only store their text, an empty current version is kept
// as 不明, and no event is sent. NM_GAME_CHECK_START shows the stored latest version, and
// NM_SELF_PATCH_START clears both the label and the stored values.
TEST_F(ControllerTest, VersionLabelsKeptUntilReset) {
    m_controller.SetFlowMode(FLOW_CP_INSTALL);
    // SendTextW passes the version text through wParam.
    SendTextW(NM_LATEST_VERSION, "1.2");
    SendTextW(NM_CURRENT_VERSION, "");
    EXPECT_TRUE(Events().empty()); // no version event while installing from pages
    EXPECT_EQ(m_controller.LatestVersion(), L"1.2");
    EXPECT_EQ(m_controller.CurrentVersion(), L"不明");
    Send(NM_GAME_CHECK_START);
    EXPECT_EQ(m_view.Label(kIdLatestVer), L"1.2");
    Send(NM_SELF_PATCH_START);
    EXPECT_EQ(m_view.Label(kIdLatestVer), L"");
    EXPECT_EQ(m_controller.LatestVersion(), L"");
    EXPECT_EQ(m_controller.CurrentVersion(), L"");
}

} // namespace
} // namespace ctl_test
