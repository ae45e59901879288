#pragma once
// The launcher's event sink: every event goes to ReportEvent (one upload thread per event).
#include "app/EventSink.h"

class TelemetryEventSink : public EventSink {
  public:
    void Report(const std::wstring& strName, const std::wstring& strDetail) override;
};
