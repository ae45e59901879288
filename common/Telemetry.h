#pragma once
// Analytics events: each stage of a run is posted as one 18-field record (fields joined by
// U+0001, nothing escaped) to the analytics service, on a thread of its own, with up to five
// attempts. Where the records go is configured in common/AnalyticsConfig.h.
#include <cstdint>
#include <string>

// How long the launcher lets events in flight finish before it ends the process.
inline constexpr uint32_t kPendingEventsExitWaitMs = 2000;

// Copies the name and detail, starts one detached thread that runs EventReportThread, and returns
// at once. Does nothing when telemetry is switched off.
void ReportEvent(const std::wstring& eventName, const std::wstring& detail);

// Waits until every event thread started by ReportEvent has ended, or maxMs have passed.
// Called before the process ends, so that an event reported just before is not lost.
void WaitForPendingEvents(uint32_t maxMs);
// Event threads that have not ended yet.
int PendingEventCount();

// One event: builds the record once, then posts it until an attempt succeeds, five at most.
void EventReportThread(std::wstring eventName, std::wstring detail);

// The 18-field record; empty when the local time cannot be had (the event is then dropped).
std::wstring BuildEventRecord(const std::wstring& eventName, const std::wstring& detail);

// One upload of "appkey=KEY&type=TYPE&log=RECORD" to BASE/qx-bi-log-service/UploadHttpServlet.
// True when the transfer completed and the answer contains the character '0'.
bool PostEventRecord(const std::wstring& type, const std::wstring& record);

// Local time now as "%Y-%m-%d %H:%M:%S", or empty.
std::wstring FormatNowTimestamp();
// The whole file "qxbiID" in the working directory decoded from UTF-8, or empty (also when it is
// no regular file or holds more than 64 KiB).
std::wstring ReadBiIdFile();
// The gclid marker, or "pc" when there is none.
std::wstring GetGclidOrPc();
