#pragma once
// Where the window's analytics events go: ReportEvent in the launcher, a recorder in tests.
#include <string>

class EventSink {
  public:
    virtual ~EventSink() = default;
    // Returns at once; the upload (if any) runs elsewhere.
    virtual void Report(const std::wstring& strName, const std::wstring& strDetail) = 0;
};
