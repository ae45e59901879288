/*
 * Renders View calls as terminal text: labels live in a map, status and version changes become
 * printed lines, and the counter, speed and progress labels feed one progress line. On a terminal
 * that line is erased and redrawn in place around every printed line; on plain output a progress
 * line is printed only when the bar enters a new tenth. Message boxes print their text and answer
 * from the --yes flag, while timers and closing are handed to the UiLoop.
 */
#include "app/TerminalView.h"

#include "app/UiLoop.h"
#include "platform/Codepage.h"

namespace {

constexpr int kBarCells = 30;

std::string Utf8(const std::wstring& strText) {
    return platform::WideToUtf8String(strText);
}

// "\r\n" in a message is a line break; indent the following lines.
std::string MessageLines(const std::wstring& strText) {
    std::string strOut;
    for (char ch : Utf8(strText)) {
        if (ch == '\r')
            continue;
        strOut += ch;
        // A '\r' is dropped so "\r\n" breaks once, and each following line starts four spaces in.
        if (ch == '\n')
            strOut += "    ";
    }
    return strOut;
}

} // namespace

TerminalView::TerminalView(UiLoop& loop, std::FILE* pOut, bool bTerminal, bool bAnswerYes)
    : m_loop(loop), m_pOut(pOut), m_bTerminal(bTerminal), m_bAnswerYes(bAnswerYes) {}

const std::wstring& TerminalView::Label(int nId) const {
    // A missing id reads as a static empty string, so the returned reference stays valid.
    static const std::wstring s_strEmpty;
    auto it = m_mapLabels.find(nId);
    return it == m_mapLabels.end() ? s_strEmpty : it->second;
}

void TerminalView::PrintLine(const std::string& strLine) {
    // "\r\x1b[K" returns to the line start and clears it, so the printed line replaces the
    // progress line, which is then drawn again below it.
    if (m_bTerminal && m_bProgressDrawn)
        std::fputs("\r\x1b[K", m_pOut);
    std::fputs(strLine.c_str(), m_pOut);
    std::fputc('\n', m_pOut);
    if (m_bTerminal && m_bProgressDrawn)
        DrawProgress();
    std::fflush(m_pOut);
}

std::string TerminalView::ProgressText() const {
    std::string strText = Utf8(Label(kIdProgress));
    if (!Label(kIdCounterCaption).empty() || !Label(kIdCounter).empty())
        strText += "  " + Utf8(Label(kIdCounterCaption)) + Utf8(Label(kIdCounter));
    if (!Label(kIdSpeed).empty())
        strText += "  " + Utf8(Label(kIdSpeedCaption)) + Utf8(Label(kIdSpeed));
    return strText;
}

void TerminalView::DrawProgress() {
    // Integer cells: bar 45 gives 45 * 30 / 100 = 13 filled cells, and 100 fills all 30.
    const int nFilled = (m_nBar * kBarCells) / 100;
    std::string strBar = "[";
    for (int i = 0; i < kBarCells; ++i)
        strBar += i < nFilled ? "#" : "-";
    strBar += "] ";
    std::fputs(("\r\x1b[K" + strBar + ProgressText()).c_str(), m_pOut);
    std::fflush(m_pOut);
    m_bProgressDrawn = true;
}

void TerminalView::SetLabelText(int nId, const std::wstring& strText) {
    // Copied before the map entry is overwritten, so the change tests below compare against the
    // previous text.
    const std::wstring strOld = Label(nId);
    m_mapLabels[nId] = strText;
    if (nId == kIdStatus) {
        if (!strText.empty() && strText != m_strPrintedStatus) {
            m_strPrintedStatus = strText;
            PrintLine(Utf8(strText));
        }
        return;
    }
    if (nId == kIdCurrentVer || nId == kIdLatestVer) {
        if (!strText.empty() && strText != strOld)
            PrintLine("  " + Utf8(Label(nId - 1)) + Utf8(strText));
        return;
    }
    if (nId < kIdCounterCaption || nId > kIdProgress || strText == strOld)
        return;
    if (m_bTerminal) {
        DrawProgress();
    } else if (nId == kIdProgress && !strText.empty() && m_nBar / 10 != m_nPrintedDecade) {
        // Plain output: one line per ten percent of the bar.
        m_nPrintedDecade = m_nBar / 10;
        // m_nPrintedDecade starts at -1, so the first non-empty percent prints; bar 1 to 9 is
        // decade 0, and 45 is decade 4.
        PrintLine("  " + ProgressText());
    }
}

void TerminalView::SetBarPosition(int nPosition) {
    m_nBar = nPosition;
    if (m_bTerminal && m_bProgressDrawn)
        DrawProgress();
}

void TerminalView::EnableStartButton(bool bEnable) {
    const bool bWasEnabled = m_bStartEnabled;
    m_bStartEnabled = bEnable;
    if (bEnable && !bWasEnabled && m_fnStartEnabled)
        m_fnStartEnabled();
}

int TerminalView::ShowMessageBox(const std::wstring& strText, const std::wstring& strTitle) {
    PrintLine("[" + Utf8(strTitle) + "] " + MessageLines(strText));
    PrintLine(m_bAnswerYes ? "  -> OK (--yes)" : "  -> cancel (--yes answers OK)");
    // 1 and 2 are the View's OK and cancel answers.
    return m_bAnswerYes ? 1 : 2;
}

void TerminalView::Close() {
    m_loop.Quit(0);
}

void TerminalView::SetTimer(uint32_t nId, uint32_t nPeriodMs) {
    m_loop.SetTimer(nId, nPeriodMs, [this, nId] {
        if (m_fnTimer)
            m_fnTimer(nId);
    });
}

void TerminalView::KillTimer(uint32_t nId) {
    m_loop.KillTimer(nId);
}

void TerminalView::PrintNote(const std::string& strText) {
    PrintLine(strText);
}

void TerminalView::Finish() {
    if (m_bTerminal && m_bProgressDrawn) {
        std::fputc('\n', m_pOut);
        m_bProgressDrawn = false;
    }
    std::fflush(m_pOut);
}
