// The hidden notification target: progress forwarded on every report, speed at most once a
// second across all downloads.
#include <gtest/gtest.h>

#include "Procedure/DownloadNotifyTarget.h"
#include "ProcedureTestSupport.h"
#include "download/CAutoDownload.h"

using namespace proc_test;

namespace {

class FakeEngine : public CAutoDownload {
  public:
    int GetEngineType() override { return 0; }
    AutoDownloadState GetState() override {
        ++m_nStateAsked;
        return ADS_RUNNING;
    }
    // There is no progress while m_bHasProgress is off, and a total of 0 also reads as no
    // progress.
    bool GetProgress(int64_t& nTotal, int64_t& nReceived) override {
        if (!m_bHasProgress)
            return false;
        nTotal = m_nTotal;
        nReceived = m_nReceived;
        return nTotal != 0;
    }
    int32_t GetSpeed() override { return m_nSpeed; }
    // Start refuses; these tests only send the target messages about the engine.
    bool Start(const std::string&, const std::string&, MessageTarget*, uint32_t) override { return false; }
    void Reset() override {}
    void Run() override {}
    void Stop() override {}
    bool WaitDone(bool) override { return true; }

    bool m_bHasProgress = true;
    int64_t m_nTotal = 0;
    int64_t m_nReceived = 0;
    int32_t m_nSpeed = 0;
    int m_nStateAsked = 0;
};

class NotifyTargetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Time comes from m_nNow, so each test sets the clock by hand.
        m_target.SetTickSource([this] { return m_nNow; });
        // The last speed time is static and shared by every target, so it is reset to 0 before
        // each test.
        DownloadNotifyTarget::SetLastSpeedReportTime(0);
    }
    // Sends DM_PROGRESS with 5 as wParam and the engine's address as lParam; the return value says
    // whether the target handled it.
    intptr_t Progress() { return m_target.Send(DM_PROGRESS, 5, reinterpret_cast<intptr_t>(&m_engine)); }

    // 50000 is more than one second past the reset time of 0, so the first report gives a speed.
    uint32_t m_nNow = 50000;
    TestWindow m_window;
    FakeEngine m_engine;
    DownloadNotifyTarget m_target;
};

TEST_F(NotifyTargetTest, BeforeAttachEverythingGetsDefaultProcessing) {
    m_engine.m_nTotal = 10;
    m_engine.m_nReceived = 5;
    // When not attached, the target returns 0 and never queries the engine.
    EXPECT_EQ(Progress(), 0);
    EXPECT_EQ(m_target.Send(DM_STATE_CHANGED, 5, reinterpret_cast<intptr_t>(&m_engine)), 0);
    EXPECT_TRUE(m_window.All().empty());
    EXPECT_EQ(m_engine.m_nStateAsked, 0);
}

TEST_F(NotifyTargetTest, StateChangeAsksTheStateAndReportsNothing) {
    m_target.Attach(&m_window);
    // When attached, a state change is handled, the state is queried once and nothing is reported.
    // An unknown message still returns 0.
    EXPECT_EQ(m_target.Send(DM_STATE_CHANGED, 5, reinterpret_cast<intptr_t>(&m_engine)), 1);
    EXPECT_EQ(m_engine.m_nStateAsked, 1);
    EXPECT_TRUE(m_window.All().empty());
    EXPECT_EQ(m_target.Send(0x1234, 0, 0), 0);
}

TEST_F(NotifyTargetTest, SpeedIsThrottledToOncePerSecond) {
    m_target.Attach(&m_window);
    m_engine.m_nTotal = 3000000000LL; // past 2 GiB: the counts travel whole
    m_engine.m_nReceived = 2500000000LL;
    m_engine.m_nSpeed = 2048;

    EXPECT_EQ(Progress(), 1); // the first report of the process gives a speed at once
    m_nNow += 1000;           // exactly one second later: not yet
    EXPECT_EQ(Progress(), 1);
    m_nNow += 1; // more than one second after the last speed report
    m_engine.m_nSpeed = 1536;
    EXPECT_EQ(Progress(), 1);

    const std::vector<Msg> expected = {{NM_DOWNLOAD_PROGRESS, 2500000000LL, 3000000000LL, ""},
                                       {NM_DOWNLOAD_SPEED, 2048, 0, "2.0K"},
                                       {NM_DOWNLOAD_PROGRESS, 2500000000LL, 3000000000LL, ""},
                                       {NM_DOWNLOAD_PROGRESS, 2500000000LL, 3000000000LL, ""},
                                       {NM_DOWNLOAD_SPEED, 1536, 0, "1.5K"}};
    // Every progress report is forwarded, but speed goes out only at 50000 and 51001, because
    // 51000 - 50000 is not more than 1000. A speed of 2048 shows as "2.0K" and 1536 as "1.5K".
    EXPECT_EQ(m_window.All(), expected);
    // The stored time is that of the last speed report, 51001.
    EXPECT_EQ(DownloadNotifyTarget::GetLastSpeedReportTime(), m_nNow);
}

TEST_F(NotifyTargetTest, TickWrapAroundStillCountsAsElapsed) {
    m_target.Attach(&m_window);
    m_engine.m_nTotal = 10;
    m_engine.m_nReceived = 1;
    DownloadNotifyTarget::SetLastSpeedReportTime(0xFFFFFF00u);
    m_nNow = 0x00000400u; // 0x500 ms later across the wrap
    Progress();
    // The unsigned subtraction 0x400 - 0xFFFFFF00 wraps to 0x500, which is 1280 and past 1000.
    EXPECT_EQ(m_window.Only(NM_DOWNLOAD_SPEED).size(), 1u);
}

TEST_F(NotifyTargetTest, NoProgressYetMeansNoReport) {
    m_target.Attach(&m_window);
    m_engine.m_bHasProgress = false;
    EXPECT_EQ(Progress(), 1);
    m_engine.m_bHasProgress = true; // a zero total is no progress either
    m_engine.m_nTotal = 0;
    EXPECT_EQ(Progress(), 1);
    // Neither case reaches the window or moves the speed time.
    EXPECT_TRUE(m_window.All().empty());
    EXPECT_EQ(DownloadNotifyTarget::GetLastSpeedReportTime(), 0u);
}

} // namespace
