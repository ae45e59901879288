#include "download/CAutoDownload.h"

#include "platform/MessageTarget.h"

CAutoDownload::CAutoDownload() : m_pInfo(std::make_unique<AutoDownloadInfo>()) {}

CAutoDownload::~CAutoDownload() = default;

void CAutoDownload::SetState(AutoDownloadState nState) {
    // Exchange, so that Stop on another thread and the worker never both skip or both send.
    const AutoDownloadState nPrevious = m_pInfo->nLastState.exchange(nState);
    if (nPrevious != nState) {
        Notify(DM_STATE_CHANGED);
    }
}

void CAutoDownload::Notify(uint32_t nMessage) {
    SendToTarget(m_pInfo->pTarget, nMessage, m_pInfo->nIdentifier, reinterpret_cast<intptr_t>(this));
}
