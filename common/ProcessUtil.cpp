#include "common/ProcessUtil.h"

platform::ProcessId OpenProcessByName(const std::string& name) {
    // An empty name would match every process; nobody means to terminate an arbitrary one.
    if (name.empty())
        return 0;
    std::vector<platform::ProcessId> found = platform::FindProcessesByName(name);
    return found.empty() ? 0 : found.front();
}
