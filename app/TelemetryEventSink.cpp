/*
 * Passes each event's name and detail on to ReportEvent unchanged.
 */
#include "app/TelemetryEventSink.h"

#include "common/Telemetry.h"

void TelemetryEventSink::Report(const std::wstring& strName, const std::wstring& strDetail) {
    ReportEvent(strName, strDetail);
}
