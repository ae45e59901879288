#pragma once
// The libcurl downloader: receives into "temp_d/~Kt.temp.<name>" (relative to the working
// directory, which the caller creates), checks the length against Content-Length and then
// renames the file into place (a copy that renames a finished sibling over the target where
// the two lie on different file systems).
//
// The owner performs libcurl's global initialisation (CurlGlobalAcquire, common/CurlGlobal.h)
// before constructing one and releases it before deleting it (GetEngineType() == 2).
// Certificates are always verified; a transfer below 1 byte/s for 30 s is abandoned.
#include "download/CAutoDownload.h"

#include <curl/curl.h>

#include <cstdio>
#include <string>

class CAutoDownload_Curl : public CAutoDownload {
  public:
    CAutoDownload_Curl();
    ~CAutoDownload_Curl() override;

    int GetEngineType() override { return 2; }
    AutoDownloadState GetState() override;
    bool GetProgress(int64_t& nTotal, int64_t& nReceived) override;
    int32_t GetSpeed() override;
    bool Start(const std::string& strUrl, const std::string& strLocalPath, MessageTarget* pTarget,
               uint32_t nIdentifier) override;
    void Reset() override;
    void Run() override;
    void Stop() override;
    bool WaitDone(bool bPumpMessages) override;

    // "temp_d/~Kt.temp." + the local path's file name without directory and extension.
    static std::string TempPathFor(const std::string& strLocalPath);

    // TEST-ONLY: the low-speed rule's window in seconds (default 30; <= 0 restores it), so a
    // stalled-server test does not wait half a minute. Process-wide; never called by the launcher.
    static void SetLowSpeedTimeForTests(long nSeconds);

  private:
    static int ProgressHook(void* pClient, curl_off_t nDownTotal, curl_off_t nDownNow, curl_off_t nUpTotal,
                            curl_off_t nUpNow);
    static size_t WriteHook(char* pData, size_t nSize, size_t nItems, void* pFile);
    int OnProgress(int64_t nTotal, int64_t nReceived);
    bool SetOptions();
    void ReleaseTransfer();

    std::string m_strTempPath;
    FILE* m_pTempFile = nullptr;
    CURL* m_pCurl = nullptr;
    // As of the last speed sample.
    int64_t m_nTotalBytes = 0;
    int64_t m_nReceivedBytes = 0;
    uint32_t m_nSampleTick = 0;
    bool m_bSampled = false;
    int32_t m_nSpeed = 0;
};
