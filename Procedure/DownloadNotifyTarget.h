#pragma once
// The manager's hidden notification target: the download engines report DM_STATE_CHANGED and
// DM_PROGRESS to it, and it forwards progress and (at most once a second, across all downloads)
// the speed to the main window.
//
// It runs on the thread that sends to it, the procedure worker; what it forwards reaches the
// window through the window's own synchronous MessageTarget, in order.
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/MessageTarget.h"

class DownloadNotifyTarget : public MessageTarget {
  public:
    using TickSource = std::function<uint32_t()>;

    DownloadNotifyTarget();

    // Before this, every message gets default processing (answer 0).
    void Attach(MessageTarget* pMainWindow);
    // Back to default processing (the manager's destruction).
    void Detach() { m_bAttached.store(false); }
    bool IsAttached() const { return m_bAttached.load(); }

    // lParam of both notifications is the reporting CAutoDownload*.
    intptr_t Send(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

    // Tests: another clock, and the process-wide time of the last speed report.
    void SetTickSource(TickSource fnTick);
    static void SetLastSpeedReportTime(uint32_t nTick);
    static uint32_t GetLastSpeedReportTime();

  private:
    std::atomic<bool> m_bAttached{false};
    MessageTarget* m_pMainWindow = nullptr;
    TickSource m_fnTick;
};
