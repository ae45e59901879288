#pragma once
#include <string>
#include "platform/Process.h"

// The first running process whose executable name begins with name (case-sensitive), or 0.
// The id stands for the handle opened with the right to terminate it.
platform::ProcessId OpenProcessByName(const std::string& name);
