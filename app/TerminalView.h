#pragma once
// The window as terminal output (--headless): status lines, the version labels, and a progress
// line with the bar, percent, sizes, counter (files, pages, remaining time) and speed. On a
// terminal the progress line is redrawn in place; otherwise plain lines are printed, one per ten
// percent. Questions are answered OK with --yes and cancel otherwise.
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "app/View.h"

class UiLoop;

class TerminalView : public View {
  public:
    TerminalView(UiLoop& loop, std::FILE* pOut, bool bTerminal, bool bAnswerYes);

    // Called when the start button becomes enabled (the ready state).
    void SetStartEnabledHandler(std::function<void()> fnHandler) { m_fnStartEnabled = std::move(fnHandler); }
    // Called on every tick of a timer set through SetTimer.
    void SetTimerHandler(std::function<void(uint32_t)> fnHandler) { m_fnTimer = std::move(fnHandler); }

    void SetLabelText(int nId, const std::wstring& strText) override;
    void SetBarPosition(int nPosition) override;
    void EnableStartButton(bool bEnable) override;
    int ShowMessageBox(const std::wstring& strText, const std::wstring& strTitle) override;
    void Close() override;
    void RepaintRegion(const LayoutRect&) override {}
    void SetTimer(uint32_t nId, uint32_t nPeriodMs) override;
    void KillTimer(uint32_t nId) override;

    // A line of the front end itself (cancel, rest).
    void PrintNote(const std::string& strText);
    // Ends the progress line so that nothing is printed over it.
    void Finish();

    const std::wstring& Label(int nId) const;
    bool StartEnabled() const { return m_bStartEnabled; }

  private:
    void PrintLine(const std::string& strLine);
    void DrawProgress();
    std::string ProgressText() const;

    UiLoop& m_loop;
    std::FILE* m_pOut;
    bool m_bTerminal;
    bool m_bAnswerYes;
    std::map<int, std::wstring> m_mapLabels;
    int m_nBar = 1;
    int m_nPrintedDecade = -1;
    bool m_bProgressDrawn = false;
    bool m_bStartEnabled = false;
    std::wstring m_strPrintedStatus;
    std::function<void()> m_fnStartEnabled;
    std::function<void(uint32_t)> m_fnTimer;
};
