#pragma once
// Where telemetry goes: the analytics base URL (scheme and host, no trailing slash), the
// application key the analytics service assigned to us, and an on/off switch. The defaults are
// build settings; the [analytics] section of the settings file overrides them so that a
// deployment or a test can point telemetry elsewhere without a rebuild. Safe to read from any
// thread.
#include <string>

std::string AnalyticsBaseUrl();
std::string AnalyticsAppKey();
bool AnalyticsEnabled();

// Reads [analytics] baseUrl, appKey and enabled (0 turns telemetry off) from the settings file.
// A missing or empty key keeps the current value.
void LoadAnalyticsSettings(const std::string& iniPath);

void SetAnalyticsBaseUrl(const std::string& baseUrl);
void SetAnalyticsAppKey(const std::string& appKey);
void SetAnalyticsEnabled(bool enabled);
// Back to the build settings, telemetry on.
void ResetAnalyticsSettings();
