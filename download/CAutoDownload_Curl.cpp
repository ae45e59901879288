#include "download/CAutoDownload_Curl.h"

#include "common/FileUtil.h"
#include "common/Log.h"
#include "platform/Event.h"
#include "platform/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace {

constexpr long kLowSpeedTimeDefault = 30;
constexpr long kLowSpeedLimit = 1;
constexpr long kMaxRedirects = 30;
std::atomic<long> g_nLowSpeedTime{kLowSpeedTimeDefault};

} // namespace

CAutoDownload_Curl::CAutoDownload_Curl() = default;

CAutoDownload_Curl::~CAutoDownload_Curl() {
    ReleaseTransfer();
}

void CAutoDownload_Curl::SetLowSpeedTimeForTests(long nSeconds) {
    g_nLowSpeedTime = nSeconds > 0 ? nSeconds : kLowSpeedTimeDefault;
}

std::string CAutoDownload_Curl::TempPathFor(const std::string& strLocalPath) {
    const size_t nSlash = strLocalPath.find_last_of("\\/");
    std::string strName = nSlash == std::string::npos ? strLocalPath : strLocalPath.substr(nSlash + 1);
    const size_t nDot = strName.rfind('.');
    if (nDot != std::string::npos) {
        strName.erase(nDot);
    }
    return "temp_d/~Kt.temp." + strName;
}

AutoDownloadState CAutoDownload_Curl::GetState() {
    return m_pInfo->nLastState.load();
}

bool CAutoDownload_Curl::GetProgress(int64_t& nTotal, int64_t& nReceived) {
    if (AdsPhase(GetState()) == ADS_PHASE_IDLE) {
        return false;
    }
    nTotal = m_nTotalBytes;
    nReceived = m_nReceivedBytes;
    return nTotal != 0;
}

int32_t CAutoDownload_Curl::GetSpeed() {
    return m_nSpeed;
}

bool CAutoDownload_Curl::Start(const std::string& strUrl, const std::string& strLocalPath,
                               MessageTarget* pTarget, uint32_t nIdentifier) {
    if (AdsPhase(GetState()) == ADS_PHASE_RUNNING) {
        return false;
    }
    // A Start that was never run leaves its handle and file open.
    ReleaseTransfer();
    // Taken before the checks so that a refused request is reported to this caller's target.
    m_pInfo->pTarget = pTarget;
    m_pInfo->nIdentifier = nIdentifier;
    if (strUrl.empty() || strLocalPath.empty()) {
        SetState(ADS_INVALID);
        return false;
    }
    m_pCurl = curl_easy_init();
    if (m_pCurl == nullptr) {
        SetState(ADS_INVALID);
        return false;
    }
    m_pInfo->strUrl = strUrl;
    m_pInfo->strLocalPath = strLocalPath;
    m_strTempPath = TempPathFor(strLocalPath);
    // "e": close-on-exec, so a program started meanwhile never holds the half-received file.
    m_pTempFile = std::fopen(m_strTempPath.c_str(), "wbe");
    if (m_pTempFile == nullptr || !SetOptions()) {
        ReleaseTransfer();
        SetState(ADS_INVALID);
        return false;
    }
    SetState(ADS_READY);
    return true;
}

bool CAutoDownload_Curl::SetOptions() {
    // Certificate checks keep libcurl's defaults (on); no time-outs beyond the low-speed rule.
    // XFERINFO is the 64-bit form of the progress hook; the older one is deprecated.
    return curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, m_pTempFile) == CURLE_OK &&
           curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &CAutoDownload_Curl::WriteHook) == CURLE_OK &&
           curl_easy_setopt(m_pCurl, CURLOPT_URL, m_pInfo->strUrl.c_str()) == CURLE_OK &&
           curl_easy_setopt(m_pCurl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
           curl_easy_setopt(m_pCurl, CURLOPT_XFERINFOFUNCTION, &CAutoDownload_Curl::ProgressHook) ==
               CURLE_OK &&
           curl_easy_setopt(m_pCurl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
           curl_easy_setopt(m_pCurl, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
           curl_easy_setopt(m_pCurl, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
           curl_easy_setopt(m_pCurl, CURLOPT_XFERINFODATA, this) == CURLE_OK &&
           curl_easy_setopt(m_pCurl, CURLOPT_LOW_SPEED_TIME, g_nLowSpeedTime.load()) == CURLE_OK &&
           curl_easy_setopt(m_pCurl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit) == CURLE_OK &&
           // Last: this libcurl follows redirects without end, so a server that redirects in a
           // circle would hold the worker for ever (later libcurls stop at 30 by themselves).
           curl_easy_setopt(m_pCurl, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
}

void CAutoDownload_Curl::ReleaseTransfer() {
    if (m_pTempFile != nullptr) {
        std::fclose(m_pTempFile);
        m_pTempFile = nullptr;
    }
    if (m_pCurl != nullptr) {
        curl_easy_cleanup(m_pCurl);
        m_pCurl = nullptr;
    }
}

void CAutoDownload_Curl::Run() {
    if (GetState() != ADS_READY) {
        return;
    }
    SetState(ADS_RUNNING);
    if (curl_easy_perform(m_pCurl) != CURLE_OK) {
        ReleaseTransfer();
        SetState(ADS_FAILED);
        return;
    }
    curl_off_t nAnnounced = -1;
    if (curl_easy_getinfo(m_pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &nAnnounced) != CURLE_OK) {
        nAnnounced = -1;
    }
    long nCode = 0;
    curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &nCode);
    m_nResponseCode = static_cast<int32_t>(nCode);
    if (nCode != 200) {
        ReleaseTransfer();
        SetState(ADS_FAILED);
        return;
    }
    // Closing flushes the last block; a failed flush shows as a length mismatch below.
    ReleaseTransfer();
    const int64_t nReceived = GetFileLength(m_strTempPath);
    if (nReceived < 0) {
        return; // stays ADS_RUNNING, which the caller counts as a failed attempt
    }
    if (static_cast<int64_t>(nAnnounced) != nReceived) {
        WriteLog("file len not mate httpLen = %lld,downedlen = %lld", static_cast<long long>(nAnnounced),
                 static_cast<long long>(nReceived));
        SetState(ADS_FAILED_LENGTH);
        return;
    }
    // A rename puts the whole file in place at once, never half-written and without a second
    // copy. Only across file systems is it copied (CopyFileOver renames a finished sibling over
    // the target) and the received file removed.
    const std::string strTarget = platform::ToFsPath(m_pInfo->strLocalPath);
    bool bMoved = std::rename(m_strTempPath.c_str(), strTarget.c_str()) == 0;
    int nError = errno;
    if (!bMoved) {
        if (nError == EXDEV) {
            bMoved = CopyFileOver(m_strTempPath, m_pInfo->strLocalPath);
            nError = errno;
        }
        std::remove(m_strTempPath.c_str());
    }
    if (bMoved) {
        SetState(ADS_DONE);
    } else {
        WriteLog("FILE =%s, Line =%d,DownFile Error MoveFile Error ErrorCode =%d", "AutoDownload_Curl.cpp",
                 222, nError);
        SetState(ADS_FAILED_MOVE);
    }
}

void CAutoDownload_Curl::Stop() {
    // The transfer, if any, sees phase 0 at its next progress call and aborts.
    SetState(ADS_IDLE);
}

void CAutoDownload_Curl::Reset() {
    try {
        Stop();
    } catch (...) {
    }
}

bool CAutoDownload_Curl::WaitDone(bool /*bPumpMessages*/) {
    // Run is synchronous: once it returned the download has ended.
    return true;
}

size_t CAutoDownload_Curl::WriteHook(char* pData, size_t nSize, size_t nItems, void* pFile) {
    // A short count makes libcurl end the transfer with a write error.
    return std::fwrite(pData, nSize, nItems, static_cast<FILE*>(pFile));
}

int CAutoDownload_Curl::ProgressHook(void* pClient, curl_off_t nDownTotal, curl_off_t nDownNow,
                                     curl_off_t /*nUpTotal*/, curl_off_t /*nUpNow*/) {
    return static_cast<CAutoDownload_Curl*>(pClient)->OnProgress(nDownTotal, nDownNow);
}

int CAutoDownload_Curl::OnProgress(int64_t nTotal, int64_t nReceived) {
    if (AdsPhase(GetState()) == ADS_PHASE_IDLE) {
        return 1; // stopped: abort the transfer
    }
    if (nTotal == 0 || nReceived == 0) {
        return 0;
    }
    const uint32_t nNow = platform::GetTick32();
    if (!m_bSampled) {
        m_bSampled = true;
        m_nSampleTick = nNow;
        m_nTotalBytes = nTotal;
        m_nReceivedBytes = nReceived;
    } else {
        const uint32_t nElapsed = nNow - m_nSampleTick;
        if (nElapsed > 1000) {
            // 64-bit difference; the rate itself is clamped into its 32-bit field.
            const double dSpeed = static_cast<double>(nReceived - m_nReceivedBytes) / (nElapsed / 1000.0);
            m_nSpeed = dSpeed <= 0 ? 0 : dSpeed >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(dSpeed);
            m_nSampleTick = nNow;
            m_nTotalBytes = nTotal;
            m_nReceivedBytes = nReceived;
        }
    }
    Notify(DM_PROGRESS);
    return 0;
}
