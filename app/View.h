#pragma once
// What the launcher's window controller needs from a window: labels by id, the progress bar,
// the start button, the message box, closing, repainting and the one timer. The Qt window and
// the terminal front end implement it; tests use a recording fake. Every call comes from the UI
// thread.
#include <cstdint>
#include <string>

#include "app/WindowLayout.h"

class View {
  public:
    virtual ~View() = default;

    // A label's text (ids of WindowLayout.h: 1011 to 1021).
    virtual void SetLabelText(int nId, const std::wstring& strText) = 0;
    // The progress bar (1002); the controller has already clamped the position to 1 to 100.
    virtual void SetBarPosition(int nPosition) = 0;
    // The start button (1024).
    virtual void EnableStartButton(bool bEnable) = 0;
    // The skinned message box over the window, with its OK and cancel buttons ("\r\n" in the text
    // is a line break). Returns 1 for OK, 2 when the box was cancelled or closed.
    virtual int ShowMessageBox(const std::wstring& strText, const std::wstring& strTitle) = 0;
    // The window's ordinary cancel operation: ends the window's run and with it the process.
    virtual void Close() = 0;
    // Draws the window area again (transparent labels are painted over the background).
    virtual void RepaintRegion(const LayoutRect& rect) = 0;
    // A periodic timer; each period the front end calls LauncherController::OnTimer(nId).
    virtual void SetTimer(uint32_t nId, uint32_t nPeriodMs) = 0;
    virtual void KillTimer(uint32_t nId) = 0;
};
