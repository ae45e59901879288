#pragma once
// The single-file download interface behind every transfer of the launcher.
//
// One attempt, as the procedure manager drives it: Start; when it returned true, Run, then
// WaitDone(true), then GetState - the attempt succeeded when AdsPhase(state) == ADS_PHASE_FINISHED.
// Reset after every attempt (not after a refused Start). Reports go to the MessageTarget given to
// Start: DM_STATE_CHANGED and DM_PROGRESS (AutoDownloadState.h), wParam = identifier,
// lParam = this CAutoDownload*. A null target reports nothing.
#include "download/AutoDownloadState.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class MessageTarget;

// What the caller handed to Start, and the last state it was told about.
struct AutoDownloadInfo {
    MessageTarget* pTarget = nullptr;
    // Read by Stop and the transfer's progress hook on different threads.
    std::atomic<AutoDownloadState> nLastState{ADS_IDLE};
    uint32_t nIdentifier = 0;
    std::string strUrl;
    std::string strLocalPath;
};

class CAutoDownload {
  public:
    CAutoDownload();
    virtual ~CAutoDownload();
    CAutoDownload(const CAutoDownload&) = delete;
    CAutoDownload& operator=(const CAutoDownload&) = delete;

    // 2 for the libcurl engine, 0 for the segmented one.
    virtual int GetEngineType() = 0;
    virtual AutoDownloadState GetState() = 0;
    // False while the phase is 0 (outputs untouched); else fills both and returns total != 0.
    virtual bool GetProgress(int64_t& nTotal, int64_t& nReceived) = 0;
    // Bytes per second.
    virtual int32_t GetSpeed() = 0;
    // Prepares one download; the URL is used exactly as passed.
    virtual bool Start(const std::string& strUrl, const std::string& strLocalPath, MessageTarget* pTarget,
                       uint32_t nIdentifier) = 0;
    // Ends whatever the downloader does and makes it ready for a new Start. Never throws.
    virtual void Reset() = 0;
    virtual void Run() = 0;
    // Cancels; the state becomes ADS_IDLE. May be called from another thread.
    virtual void Stop() = 0;
    virtual bool WaitDone(bool bPumpMessages) = 0;

    // HTTP status of the last finished transfer, 0 until one finishes.
    int32_t GetResponseCode() const { return m_nResponseCode; }

  protected:
    // Stores the state; tells the target when it differs from the last one reported.
    void SetState(AutoDownloadState nState);
    void Notify(uint32_t nMessage);

    int32_t m_nResponseCode = 0;
    std::unique_ptr<AutoDownloadInfo> m_pInfo;
};
