// Progress: the throttled download events, the remaining-time timer, the percent shown without
// rounding first, and the speed kept across procedures.
#include "ControllerTestSupport.h"
#include "Procedure/ProcedureMessages.h"
#include "common/StringUtil.h"
#include "patch/PatchMessages.h"

namespace ctl_test {
namespace {

// The fixture's helpers feed byte counts as text messages and read back the recorded events.
class ProgressTest : public ControllerTest {
  protected:
    // std::to_string prints a double with six decimals, the same form as the totals the tests
    // send.
    void PatchBytes(double dDone) { SendTextL(NM_PATCH_DOWNLOAD_BYTES, std::to_string(dDone)); }
    void InstallBytes(double dDone) { SendTextL(NM_INSTALL_DOWNLOAD_BYTES, std::to_string(dDone)); }
    // Gathers strDetail of every recorded event with this name, in recording order, so a test can
    // compare the whole sequence of reported percents; the result is empty when there are none.
    std::vector<std::wstring> Details(const wchar_t* pszName) const {
        std::vector<std::wstring> out;
        for (const Event& e : Events())
            if (e.strName == pszName)
                out.push_back(e.strDetail);
        return out;
    }
};

// Total 1000000: 9.9 % is sent nothing. 19.9 % is sent as 19.90, and its integer part 19 becomes
// the base. 28.99 % is below 19 + 10 = 29, so nothing is sent. 29.0001 % reaches 29 and is sent.
// If 19.9 had been rounded to 20 first, 29.0001 would have been held back.
TEST_F(ProgressTest, IntegerPartBecomesTheBase) {
    m_controller.SetFlowMode(FLOW_GAME_PATCH);
    SendTextL(NM_PATCH_DOWNLOAD_TOTAL, "1000000.000000");
    PatchBytes(99000);  // 9.9: below the first step
    PatchBytes(199000); // 19.9: sent, base 19
    PatchBytes(289900); // 28.99: below 19 + 10
    PatchBytes(290001); // 29.0001: sent
    EXPECT_EQ(Details(L"LE_GamePatchDown"), (std::vector<std::wstring>{L"19.90", L"29.00"}));
    EXPECT_EQ(m_controller.LastReportedPercent(LauncherController::kFamilyGamePatch), 29);
}

// A jump from 5 % to 100 % gives one event, not one per ten skipped.
TEST_F(ProgressTest, JumpSendsOneEventAndModeChangeResets) {
    m_controller.SetFlowMode(FLOW_GAME_PATCH);
    SendTextL(NM_PATCH_DOWNLOAD_TOTAL, "200.000000");
    PatchBytes(10);  // 5 %
    PatchBytes(200); // 100 %
    EXPECT_EQ(Details(L"LE_GamePatchDown"), (std::vector<std::wstring>{L"100.00"}));

    // The next patch step sets the mode again: the base is back at 0.
    Send(NM_GAME_PATCH_DOWNLOAD);
    // The new mode leaves the patch family's base at 0, so 10 % is reported again after 100 % had
    // been.
    EXPECT_EQ(m_controller.LastReportedPercent(LauncherController::kFamilyGamePatch), 0);
    SendTextL(NM_PATCH_DOWNLOAD_TOTAL, "200.000000");
    PatchBytes(20); // 10 %
    EXPECT_EQ(Details(L"LE_GamePatchDown"), (std::vector<std::wstring>{L"100.00", L"10.00"}));
}

// Each family keeps its own base: the patch family's 50 does not hold back the install family's
// 15, and the self family, never fed, stays at 0.
TEST_F(ProgressTest, FamiliesKeepTheirOwnBase) {
    m_controller.SetFlowMode(FLOW_GAME_PATCH);
    SendTextL(NM_PATCH_DOWNLOAD_TOTAL, "100.000000");
    PatchBytes(50);
    SendTextL(NM_INSTALL_DOWNLOAD_TOTAL, "100.000000");
    InstallBytes(15);
    EXPECT_EQ(Details(L"LE_GamePatchDown"), (std::vector<std::wstring>{L"50.00"}));
    EXPECT_EQ(Details(L"LE_CPDownPage"), (std::vector<std::wstring>{L"15.00"}));
    EXPECT_EQ(m_controller.LastReportedPercent(LauncherController::kFamilyCpInstall), 15);
    EXPECT_EQ(m_controller.LastReportedPercent(LauncherController::kFamilySelf), 0);
}

TEST_F(ProgressTest, PageEventInEveryModeOthersOnlyInTheirOwn) {
    // Each mode must report install progress at 60 again, so setting the mode resets the install
    // base too; clearing the events makes each pass count alone.
    for (int nMode = FLOW_UPDATE_SELF; nMode <= FLOW_READY; ++nMode) {
        m_events.Clear();
        m_controller.SetFlowMode(nMode);
        SendTextL(NM_INSTALL_DOWNLOAD_TOTAL, "100.000000");
        InstallBytes(60);
        SendTextL(NM_PATCH_DOWNLOAD_TOTAL, "100.000000");
        PatchBytes(60);
        EXPECT_EQ(Details(L"LE_CPDownPage"), (std::vector<std::wstring>{L"60.00"})) << nMode;
        // The patch event appears only in FLOW_GAME_PATCH; the streamed mode number names a
        // failing pass.
        EXPECT_EQ(Details(L"LE_GamePatchDown").size(), nMode == FLOW_GAME_PATCH ? 1u : 0u) << nMode;
    }
}

// Ten files of four steps make 40 steps of 2.5 %. Every fourth step crosses the next multiple of
// ten, giving ten events, and the bar and label end at 100.
TEST_F(ProgressTest, RepairStepsThrottledPerMode) {
    m_controller.SetFlowMode(FLOW_GAME_REPAIR);
    Send(NM_REPAIR_FILE_COUNT, 10);
    for (int nFile = 1; nFile <= 10; ++nFile)
        for (int nStep = 1; nStep <= 4; ++nStep)
            Send(NM_REPAIR_FILE_STEP, nStep, nFile);
    // 40 steps of 2.5 %: events at 10, 20, ..., 100.
    const std::vector<std::wstring> expected = {L"10.00", L"20.00", L"30.00", L"40.00", L"50.00",
                                                L"60.00", L"70.00", L"80.00", L"90.00", L"100.00"};
    EXPECT_EQ(Details(L"LE_GameRepaireDown"), expected);
    EXPECT_EQ(m_view.m_nBar, 100);
    EXPECT_EQ(m_view.Label(kIdProgress), L"100.00%");
}

// 90000 bytes at one byte a second is 90000 s. FormatRemaining keeps only 90000 mod 86400 = 3600
// s, shown as 01:00:00.
TEST_F(ProgressTest, RemainingTimeWithinADay) {
    // 25 hours at one byte a second: the day is dropped.
    SendTextL(NM_INSTALL_DOWNLOAD_TOTAL, "90000.000000");
    Send(NM_INSTALL_TIMER_START);
    SendTextL(NM_DOWNLOAD_SPEED, "1", 1);
    Send(NM_DOWNLOAD_PROGRESS, 0, 90000);
    m_view.ClearRecords();

    // ClearRecords before the tick means only what the timer writes is checked.
    m_controller.OnTimer(kRemainingTimerId);

    EXPECT_EQ(m_view.Label(kIdCounterCaption), L"残り時間");
    EXPECT_EQ(m_view.Label(kIdCounter), L"01:00:00");
    EXPECT_EQ(m_view.Label(kIdProgress),
              L"0.00%(0B/" + platform::Utf8ToWideString(FormatByteSize(90000)) + L"B)");
    EXPECT_EQ(m_view.m_nBarCalls, 0); // the timer never moves the bar
}

// Seconds are cut, not rounded: 3723.9 is 1 h 2 min 3 s, 86399.5 shows 23:59:59 rather than
// 24:00:00, and exactly 86400 wraps to zero.
TEST_F(ProgressTest, FormatRemainingTruncates) {
    EXPECT_EQ(LauncherController::FormatRemaining(3723.9), L"01:02:03");
    EXPECT_EQ(LauncherController::FormatRemaining(59.99), L"00:00:59");
    EXPECT_EQ(LauncherController::FormatRemaining(86399.5), L"23:59:59");
    EXPECT_EQ(LauncherController::FormatRemaining(86400.0), L"00:00:00");
    // Days are dropped even past what a long holds: 1e20 s is 35200 s into its day.
    EXPECT_EQ(LauncherController::FormatRemaining(86400.0 * 1e9 + 3723.5), L"01:02:03");
    // 35200 s is 9 h 46 min 40 s.
    EXPECT_EQ(LauncherController::FormatRemaining(1e20), L"09:46:40");
}

// Total 4096 at 1024 B/s: after 1024 bytes, 3072 remain, so 3 s. After the in-flight report, 2048
// count as received, so the tick computes 2 s and shows 50 %.
TEST_F(ProgressTest, TimerTickUsesBytesInFlight) {
    SendTextL(NM_INSTALL_DOWNLOAD_TOTAL, "4096.000000");
    SendTextL(NM_DOWNLOAD_SPEED, "1.0K", 1024);
    InstallBytes(1024); // one page finished
    EXPECT_DOUBLE_EQ(m_controller.RemainingSeconds(), 3.0);
    Send(NM_DOWNLOAD_PROGRESS, 1024, 2048); // half of the next page
    m_view.ClearRecords();

    m_controller.OnTimer(kRemainingTimerId);

    EXPECT_DOUBLE_EQ(m_controller.RemainingSeconds(), 2.0);
    EXPECT_EQ(m_view.Label(kIdCounter), L"00:00:02");
    EXPECT_EQ(m_view.Label(kIdProgress), L"50.00%(2.0KB/4.0KB)");
}

// A tick writes no label before any speed is known, nor when nothing remains, and it ignores timer
// ids other than kRemainingTimerId.
TEST_F(ProgressTest, TimerShowsNothingBeforeSpeedOrWhenDone) {
    SendTextL(NM_INSTALL_DOWNLOAD_TOTAL, "4096.000000");
    Send(NM_INSTALL_TIMER_START);
    m_view.ClearRecords();
    m_controller.OnTimer(kRemainingTimerId); // no speed yet
    EXPECT_TRUE(m_view.m_mapLabels.empty());

    SendTextL(NM_DOWNLOAD_SPEED, "100", 100);
    Send(NM_DOWNLOAD_PROGRESS, 4096, 4096); // everything in flight
    m_view.ClearRecords();
    m_controller.OnTimer(kRemainingTimerId);
    EXPECT_TRUE(m_view.m_mapLabels.empty());

    m_controller.OnTimer(12345); // not ours
    EXPECT_TRUE(m_view.m_mapLabels.empty());
}

// Over three timer starts and one unzip start, the view records exactly one kill and one set of
// the remaining-time timer, and TimerStarted stays true.
TEST_F(ProgressTest, SecondPageInstallGetsNoTimer) {
    Send(NM_INSTALL_TIMER_START);
    Send(NM_INSTALL_TIMER_START); // later pages of the same install
    Send(NM_INSTALL_UNZIP_START);
    EXPECT_EQ(m_view.m_vecTimerKills, (std::vector<uint32_t>{kRemainingTimerId}));

    // A repair install after a failed unpack downloads again in the same window life.
    Send(NM_INSTALL_TIMER_START);
    ASSERT_EQ(m_view.m_vecTimerSets.size(), 1u);
    EXPECT_EQ(m_view.m_vecTimerSets[0], (std::pair<uint32_t, uint32_t>{kRemainingTimerId, 1000u}));
    EXPECT_TRUE(m_controller.TimerStarted());
}

// The 2048 B/s from before the new procedure is still used: 8192 − 4096 = 4096 bytes at 2048 B/s
// is 2 s.
TEST_F(ProgressTest, SpeedOfLastDownloadCarriesOver) {
    SendTextL(NM_DOWNLOAD_SPEED, "2.0K", 2048);
    Send(NM_SELF_PATCH_START); // a new procedure; ResetStatus keeps the speed
    SendTextL(NM_INSTALL_DOWNLOAD_TOTAL, "8192.000000");
    m_view.ClearRecords();
    InstallBytes(4096);
    EXPECT_DOUBLE_EQ(m_controller.RemainingSeconds(), 2.0);
    // A byte report updates RemainingSeconds but writes no counter label.
    EXPECT_FALSE(m_view.HasLabel(kIdCounter)); // left to the next tick
}

// A total of 1e300 is shown as the size of 9.2e18 bytes. A done count of nan prints nan as the
// percent and leaves the bar at 1.
TEST_F(ProgressTest, ByteCountsBeyondAnySizeAreShownBounded) {
    SendTextL(NM_INSTALL_DOWNLOAD_TOTAL, "1e300");
    EXPECT_EQ(m_view.Label(kIdProgress),
              L"0.00%(0B/" + platform::Utf8ToWideString(FormatByteSize(static_cast<int64_t>(9.2e18))) +
                  L"B)");
    SendTextL(NM_INSTALL_DOWNLOAD_BYTES, "nan");
    EXPECT_EQ(m_view.Label(kIdProgress).substr(0, 8), L"nan%(0B/");
    EXPECT_EQ(m_view.m_nBar, 1);
}

// NM_PATCH_APPLY_START zeroes the patch total and package count. 500 bytes of a zero total show
// 0.00% instead of a division result, and index 2 of a zero count shows 2/0.
TEST_F(ProgressTest, ApplyStartZeroesCounters) {
    SendTextL(NM_PATCH_DOWNLOAD_TOTAL, "1000.000000");
    Send(NM_PATCH_PACKAGE_COUNT, 0, 5);
    Send(NM_PATCH_APPLY_START);
    // Totals and counts are zero again: a percent of 0 and "n/0".
    PatchBytes(500);
    EXPECT_EQ(m_view.Label(kIdProgress), L"0.00%");
    Send(NM_PATCH_PACKAGE_INDEX, 0, 2);
    EXPECT_EQ(m_view.Label(kIdCounter), L"2/0");
}

} // namespace
} // namespace ctl_test
