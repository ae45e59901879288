// The terminal front end's UI thread: reports from workers are handled on it, in order, and the
// sender waits for each; timers tick on it; questions from workers are asked on it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ControllerTestSupport.h"
#include "app/UiLoop.h"
#include "app/UiMessageTarget.h"
#include "app/ViewQuestionService.h"

namespace ctl_test {
namespace {

TEST(UiLoopTest, WorkerReportsRunOnUiThreadInOrderAndWait) {
    UiLoop loop;
    const std::thread::id uiThread = std::this_thread::get_id();
    std::vector<uint32_t> vecHandled;
    bool bAllOnUi = true;
    UiMessageTarget target(loop, [&](uint32_t nMsg, uintptr_t wParam, intptr_t) -> intptr_t {
        bAllOnUi = bAllOnUi && std::this_thread::get_id() == uiThread;
        // The sender's text is still alive while the handler runs.
        EXPECT_STREQ(reinterpret_cast<const char*>(wParam), ("text " + std::to_string(nMsg)).c_str());
        vecHandled.push_back(nMsg);
        if (nMsg == 3)
            loop.Quit(7);
        return static_cast<intptr_t>(nMsg) * 10;
    });
    std::vector<intptr_t> vecAnswers;
    std::thread worker([&] {
        for (uint32_t nMsg = 1; nMsg <= 3; ++nMsg) {
            const std::string strText = "text " + std::to_string(nMsg);
            vecAnswers.push_back(target.Send(nMsg, reinterpret_cast<uintptr_t>(strText.c_str()), 0));
        }
    });
    EXPECT_EQ(loop.Run(), 7);
    worker.join();
    EXPECT_EQ(vecHandled, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(vecAnswers, (std::vector<intptr_t>{10, 20, 30}));
    EXPECT_TRUE(bAllOnUi);
}

TEST(UiLoopTest, InvokeOnUiThreadIsDirect) {
    UiLoop loop;
    bool bRan = false;
    loop.Invoke([&] { bRan = true; }); // no loop running: it must not wait for one
    EXPECT_TRUE(bRan);
    EXPECT_TRUE(loop.IsUiThread());
}

TEST(UiLoopTest, PostedTasksRunInOrderAndFirstQuitWins) {
    UiLoop loop;
    std::vector<int> vecOrder;
    loop.Post([&] { vecOrder.push_back(1); });
    loop.Post([&] {
        vecOrder.push_back(2);
        loop.Quit(3);
        loop.Quit(4);
    });
    loop.Post([&] { vecOrder.push_back(99); }); // after the quit: never runs
    EXPECT_EQ(loop.Run(), 3);
    EXPECT_EQ(vecOrder, (std::vector<int>{1, 2}));
}

TEST(UiLoopTest, TimersTickUntilKilled) {
    UiLoop loop;
    int nTicksA = 0;
    int nTicksB = 0;
    loop.SetTimer(1, 1, [&] {
        if (++nTicksA == 3)
            loop.KillTimer(1);
    });
    loop.SetTimer(2, 1, [&] {
        ++nTicksB;
        if (!loop.HasTimer(1))
            loop.Quit(0);
    });
    EXPECT_EQ(loop.Run(), 0);
    EXPECT_EQ(nTicksA, 3);
    EXPECT_GE(nTicksB, 1);
    EXPECT_FALSE(loop.HasTimer(1));
}

TEST(UiLoopTest, WorkerQuestionAskedOnUiThread) {
    UiLoop loop;
    FakeView view;
    view.m_nDefaultAnswer = 1;
    ViewQuestionService questions(loop, view);
    std::atomic<int> nAnswer{0};
    std::thread worker([&] {
        nAnswer = questions.Ask(L"ゲームを起動中!\r\n終了しますか?", L"メッセージ");
        loop.Quit(0);
    });
    loop.Run();
    worker.join();
    EXPECT_EQ(nAnswer.load(), 1);
    ASSERT_EQ(view.m_vecBoxes.size(), 1u);
    EXPECT_EQ(view.m_vecBoxes[0].strTitle, L"メッセージ");
}

} // namespace
} // namespace ctl_test
