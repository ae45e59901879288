#include "Procedure/DownloadNotifyTarget.h"

#include <string>

#include "Procedure/ProcedureMessages.h"
#include "common/StringUtil.h"
#include "download/CAutoDownload.h"
#include "platform/Event.h"

namespace {

// Shared by every download of the process, so the speed line never updates more than once a
// second even when one download follows another.
std::atomic<uint32_t> g_nLastSpeedReport{0};

} // namespace

DownloadNotifyTarget::DownloadNotifyTarget() : m_fnTick(platform::GetTick32) {}

void DownloadNotifyTarget::Attach(MessageTarget* pMainWindow) {
    m_pMainWindow = pMainWindow;
    m_bAttached.store(true);
}

void DownloadNotifyTarget::SetTickSource(TickSource fnTick) {
    m_fnTick = std::move(fnTick);
}

void DownloadNotifyTarget::SetLastSpeedReportTime(uint32_t nTick) {
    g_nLastSpeedReport.store(nTick);
}

uint32_t DownloadNotifyTarget::GetLastSpeedReportTime() {
    return g_nLastSpeedReport.load();
}

intptr_t DownloadNotifyTarget::Send(uint32_t msg, uintptr_t /*wParam*/, intptr_t lParam) {
    if (!m_bAttached.load())
        return 0;
    CAutoDownload* pEngine = reinterpret_cast<CAutoDownload*>(lParam);
    if (msg == DM_STATE_CHANGED) {
        // Asked and not used: the outcome is read by DownloadFile after Run.
        if (pEngine != nullptr)
            (void)pEngine->GetState();
        return 1;
    }
    if (msg != DM_PROGRESS)
        return 0;
    if (pEngine == nullptr)
        return 1;
    int64_t nTotal = 0;
    int64_t nReceived = 0;
    if (!pEngine->GetProgress(nTotal, nReceived))
        return 1;
    SendToTarget(m_pMainWindow, NM_DOWNLOAD_PROGRESS, static_cast<uintptr_t>(nReceived),
                 static_cast<intptr_t>(nTotal));
    const uint32_t nNow = m_fnTick();
    if (nNow - g_nLastSpeedReport.load() > 1000u) {
        const int32_t nSpeed = pEngine->GetSpeed();
        const std::string strSpeed = FormatByteSize(nSpeed);
        SendToTarget(m_pMainWindow, NM_DOWNLOAD_SPEED, static_cast<uintptr_t>(nSpeed),
                     reinterpret_cast<intptr_t>(strSpeed.c_str()));
        g_nLastSpeedReport.store(nNow);
    }
    return 1;
}
