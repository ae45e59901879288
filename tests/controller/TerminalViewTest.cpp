// The terminal view: what a run prints with and without a terminal, and how it answers.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/TerminalView.h"
#include "app/UiLoop.h"

namespace {

// Each view writes into an open_memstream buffer, so tests read exactly what a run printed.
class TerminalViewTest : public ::testing::Test {
  protected:
    // The stream is closed before its buffer is freed; the memstream owns the buffer until fclose.
    ~TerminalViewTest() override {
        if (m_pOut)
            std::fclose(m_pOut);
        std::free(m_pBuffer);
    }
    TerminalView& View(bool bTerminal, bool bYes) {
        // A new view gets a fresh, empty stream, so Output shows only that view's text.
        if (m_pOut)
            std::fclose(m_pOut);
        std::free(m_pBuffer);
        m_pBuffer = nullptr;
        m_pOut = open_memstream(&m_pBuffer, &m_nSize);
        m_pView = std::make_unique<TerminalView>(m_loop, m_pOut, bTerminal, bYes);
        return *m_pView;
    }
    std::string Output() {
        // A memstream updates m_pBuffer and m_nSize only on a flush or a close.
        std::fflush(m_pOut);
        return std::string(m_pBuffer, m_nSize);
    }

    UiLoop m_loop;
    std::FILE* m_pOut = nullptr;
    char* m_pBuffer = nullptr;
    size_t m_nSize = 0;
    std::unique_ptr<TerminalView> m_pView;
};

// A status equal to the last one printed is skipped even after an empty one, and an empty status
// prints nothing. A caption and its value print together as one indented line.
TEST_F(TerminalViewTest, StatusLinesOncePerChange) {
    TerminalView& view = View(false, false);
    view.SetLabelText(kIdStatus, L"バージョン検索中...");
    view.SetLabelText(kIdStatus, L"");
    view.SetLabelText(kIdStatus, L"バージョン検索中...");
    view.SetLabelText(kIdStatus, L"更新中...");
    view.SetLabelText(kIdLatestVerCaption, L"最新Ver: ");
    view.SetLabelText(kIdLatestVer, L"1.2");
    EXPECT_EQ(Output(), "バージョン検索中...\n更新中...\n  最新Ver: 1.2\n");
}

// Without a terminal a progress line prints only on a new tens step: 1 starts, 5 is skipped, 12
// prints, 15 is skipped, then 27 and 100. The speed labels print nothing.
TEST_F(TerminalViewTest, PlainProgressOneLinePerTenPercent) {
    TerminalView& view = View(false, false);
    for (int nPercent : {1, 5, 12, 15, 27, 100}) {
        view.SetBarPosition(nPercent);
        view.SetLabelText(kIdProgress, std::to_wstring(nPercent) + L".00%");
    }
    view.SetLabelText(kIdSpeedCaption, L"DL速度: ");
    view.SetLabelText(kIdSpeed, L"2.0KB/s");
    EXPECT_EQ(Output(), "  1.00%\n  12.00%\n  27.00%\n  100.00%\n");
}

// On a terminal, progress is redrawn in place with a carriage return and erase-line. 50 % fills 15
// of the bar's 30 cells. A status clears the line and ends with a newline, and Finish ends the
// output with one.
TEST_F(TerminalViewTest, TerminalRedrawsOneProgressLine) {
    TerminalView& view = View(true, false);
    view.SetBarPosition(50);
    view.SetLabelText(kIdProgress, L"50.00%(1.0KB/2.0KB)");
    view.SetLabelText(kIdCounterCaption, L"残り時間");
    view.SetLabelText(kIdCounter, L"00:00:02");
    view.SetLabelText(kIdStatus, L"更新中...");
    const std::string strOut = Output();
    const std::string strLast = strOut.substr(strOut.rfind('\r'));
    EXPECT_EQ(strLast, "\r\x1b[K[###############---------------] 50.00%(1.0KB/2.0KB)  残り時間00:00:02");
    EXPECT_NE(strOut.find("\r\x1b[K更新中...\n"), std::string::npos);
    view.Finish();
    EXPECT_EQ(Output().back(), '\n');
}

// With the yes flag a question returns 1 and prints OK, otherwise 2 and cancel. A CR LF in the
// text becomes a newline plus a four-space indent.
TEST_F(TerminalViewTest, QuestionsAnsweredByPolicy) {
    TerminalView& yes = View(false, true);
    EXPECT_EQ(yes.ShowMessageBox(L"ゲームを起動中!\r\n終了しますか?", L"メッセージ"), 1);
    EXPECT_EQ(Output(), "[メッセージ] ゲームを起動中!\n    終了しますか?\n  -> OK (--yes)\n");
    TerminalView& no = View(false, false);
    EXPECT_EQ(no.ShowMessageBox(L"ゲームデータを復元しますか?", L"メッセージ"), 2);
    EXPECT_NE(Output().find("-> cancel"), std::string::npos);
}

// The handler fires only when the start button first becomes enabled, not on a repeat; Close asks
// the loop to quit.
TEST_F(TerminalViewTest, StartEnabledOnceAndCloseQuitsLoop) {
    TerminalView& view = View(false, false);
    int nCalls = 0;
    view.SetStartEnabledHandler([&] { ++nCalls; });
    view.EnableStartButton(false);
    view.EnableStartButton(true);
    view.EnableStartButton(true);
    EXPECT_EQ(nCalls, 1);
    EXPECT_TRUE(view.StartEnabled());
    view.Close();
    EXPECT_TRUE(m_loop.QuitRequested());
}

} // namespace
