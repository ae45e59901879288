#include "common/Telemetry.h"

#include "common/AnalyticsConfig.h"
#include "common/CurlGlobal.h"
#include "common/DeviceId.h"
#include "common/Log.h"
#include "platform/Codepage.h"
#include "platform/FileSystem.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include <curl/curl.h>

namespace {

constexpr int kPostAttempts = 5;
constexpr wchar_t kFieldSeparator = L'\x01';

// Counts the event threads still running, so that the end of the process can wait for them.
// Never destroyed: detached threads may still touch it while static objects are torn down.
struct PendingEvents {
    std::mutex m_mutex;
    std::condition_variable m_cvDone;
    int m_nCount = 0;
};

PendingEvents& Pending() {
    static PendingEvents* s_pPending = new PendingEvents;
    return *s_pPending;
}

void EventThreadEnded() {
    PendingEvents& p = Pending();
    std::lock_guard<std::mutex> lock(p.m_mutex);
    --p.m_nCount;
    p.m_cvDone.notify_all();
}

// The answer only has to hold a '0' somewhere; remembering that, instead of the whole body, keeps
// an endless answer from filling our memory.
size_t CollectResponse(char* data, size_t size, size_t count, void* userData) {
    const size_t length = size * count;
    if (std::memchr(data, '0', length) != nullptr)
        *static_cast<bool*>(userData) = true;
    return length;
}

// The identifier file is one short line; a larger one is not ours and leaves the field empty.
constexpr size_t kMaxBiIdBytes = 64 * 1024;

} // namespace

void ReportEvent(const std::wstring& eventName, const std::wstring& detail) {
    if (!AnalyticsEnabled())
        return;

    PendingEvents& p = Pending();
    {
        std::lock_guard<std::mutex> lock(p.m_mutex);
        ++p.m_nCount;
    }
    try {
        std::thread([strName = eventName, strDetail = detail]() mutable {
            EventReportThread(std::move(strName), std::move(strDetail));
            EventThreadEnded();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the event is dropped, as any failed event is.
        EventThreadEnded();
    }
}

void WaitForPendingEvents(uint32_t maxMs) {
    PendingEvents& p = Pending();
    std::unique_lock<std::mutex> lock(p.m_mutex);
    p.m_cvDone.wait_for(lock, std::chrono::milliseconds(maxMs), [&p] { return p.m_nCount == 0; });
}

int PendingEventCount() {
    PendingEvents& p = Pending();
    std::lock_guard<std::mutex> lock(p.m_mutex);
    return p.m_nCount;
}

void EventReportThread(std::wstring eventName, std::wstring detail) {
    const std::wstring strRecord = BuildEventRecord(eventName, detail);
    if (strRecord.empty())
        return;
    for (int nAttempt = 0; nAttempt < kPostAttempts; ++nAttempt) {
        if (PostEventRecord(L"adevent", strRecord))
            break;
    }
}

std::wstring BuildEventRecord(const std::wstring& eventName, const std::wstring& detail) {
    const std::wstring strTime = FormatNowTimestamp();
    if (strTime.empty())
        return std::wstring();

    const std::wstring fields[] = {
        strTime, GetDeviceId(), L"1000000002", L"0", L"0", L"pc", GetGclidOrPc(), L"0x0",    L"network",
        L"0",    L"1000",       L"v1.8",       L"",  L"",  L"",   ReadBiIdFile(), eventName, detail,
    };
    static_assert(std::size(fields) == 18);

    std::wstring strRecord;
    for (size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0)
            strRecord += kFieldSeparator;
        strRecord += fields[i];
    }
    return strRecord;
}

bool PostEventRecord(const std::wstring& type, const std::wstring& record) {
    if (!CurlGlobalAcquire())
        return false;
    CURL* pCurl = curl_easy_init();
    if (pCurl == nullptr) {
        CurlGlobalRelease();
        return false;
    }

    // No time-out is set: an answer that never comes keeps only this event's thread; the end of
    // the process is bounded by WaitForPendingEvents. Certificate checks stay at libcurl's default.
    const std::string strUrl = AnalyticsBaseUrl() + "/qx-bi-log-service/UploadHttpServlet";
    curl_easy_setopt(pCurl, CURLOPT_CUSTOMREQUEST, "POST");
    curl_easy_setopt(pCurl, CURLOPT_URL, strUrl.c_str());
    curl_slist* pHeaders = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(pCurl, CURLOPT_HTTPHEADER, pHeaders);

    // Nothing is percent-encoded: the service reads the record with its separators as it is.
    const std::string strRest =
        "&type=" + platform::WideToUtf8String(type) + "&log=" + platform::WideToUtf8String(record);
    const std::string strBody = "appkey=" + AnalyticsAppKey() + strRest;
    // The key stays out of the log; the record is logged as text, never as a format.
    WriteLogText(("appkey=" + strRest).c_str());

    curl_easy_setopt(pCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(strBody.size()));
    curl_easy_setopt(pCurl, CURLOPT_POSTFIELDS, strBody.c_str());
    bool bAnswerHasZero = false;
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &bAnswerHasZero);
    curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, &CollectResponse);

    const CURLcode rc = curl_easy_perform(pCurl);
    const bool bOk = rc == CURLE_OK && bAnswerHasZero;

    curl_slist_free_all(pHeaders);
    curl_easy_cleanup(pCurl);
    CurlGlobalRelease();
    return bOk;
}

std::wstring FormatNowTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr)
        return std::wstring();
    char text[128];
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    if (length == 0)
        return std::wstring();
    return platform::Utf8ToWideString(std::string(text, length));
}

std::wstring ReadBiIdFile() {
    std::string strData;
    if (!platform::ReadFileLimited("qxbiID", kMaxBiIdBytes, strData))
        return std::wstring();
    return platform::Utf8ToWideString(strData);
}

std::wstring GetGclidOrPc() {
    std::wstring strGclid = GetGclid();
    if (strGclid.empty())
        return L"pc";
    return strGclid;
}
