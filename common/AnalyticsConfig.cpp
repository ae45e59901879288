/*
 * Holds the process-wide analytics base URL, application key and enabled flag in one object
 * created on first use, with defaults from build macros. Every getter and setter takes that
 * object's mutex for one field. LoadAnalyticsSettings reads overrides from a settings file through
 * those setters, and ResetAnalyticsSettings restores the build defaults.
 */
#include "common/AnalyticsConfig.h"

#include "platform/Profile.h"

#include <mutex>

#ifndef LAUNCHER_ANALYTICS_BASE
#error "LAUNCHER_ANALYTICS_BASE must come from the build settings"
#endif
#ifndef LAUNCHER_ANALYTICS_APPKEY
#error "LAUNCHER_ANALYTICS_APPKEY must come from the build settings"
#endif

namespace {

// One mutex guards all three fields; the getters return copies, so callers never hold references
// into the shared object.
struct AnalyticsSettings {
    std::mutex m_mutex;
    std::string m_strBaseUrl = LAUNCHER_ANALYTICS_BASE;
    std::string m_strAppKey = LAUNCHER_ANALYTICS_APPKEY;
    bool m_bEnabled = true;
};

// Event threads are detached and may still read the settings while the process ends, so the
// object is never destroyed.
AnalyticsSettings& Settings() {
    static AnalyticsSettings* s_pSettings = new AnalyticsSettings;
    return *s_pSettings;
}

// The URL is joined with "/qx-bi-log-service/...", so a slash at the end would double it.
std::string WithoutTrailingSlashes(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

} // namespace

std::string AnalyticsBaseUrl() {
    AnalyticsSettings& s = Settings();
    std::lock_guard<std::mutex> lock(s.m_mutex);
    return s.m_strBaseUrl;
}

std::string AnalyticsAppKey() {
    AnalyticsSettings& s = Settings();
    std::lock_guard<std::mutex> lock(s.m_mutex);
    return s.m_strAppKey;
}

bool AnalyticsEnabled() {
    AnalyticsSettings& s = Settings();
    std::lock_guard<std::mutex> lock(s.m_mutex);
    return s.m_bEnabled;
}

// Each setter locks on its own, so a concurrent reader may see the new URL together with the old
// key.
void LoadAnalyticsSettings(const std::string& iniPath) {
    const std::string strBaseUrl = platform::GetProfileString("analytics", "baseUrl", "", iniPath, 1024);
    const std::string strAppKey = platform::GetProfileString("analytics", "appKey", "", iniPath, 256);
    // The current flag is the default, so a missing key keeps it; any non-zero number, such as 2,
    // turns telemetry on.
    const int nEnabled = platform::GetProfileInt("analytics", "enabled", AnalyticsEnabled() ? 1 : 0, iniPath);

    // A value of only slashes, such as "///", is not empty here and becomes an empty base URL
    // after trimming.
    if (!strBaseUrl.empty())
        SetAnalyticsBaseUrl(WithoutTrailingSlashes(strBaseUrl));
    if (!strAppKey.empty())
        SetAnalyticsAppKey(strAppKey);
    // Always written, unlike the two strings, because the flag's default already carries the
    // current value.
    SetAnalyticsEnabled(nEnabled != 0);
}

void SetAnalyticsBaseUrl(const std::string& baseUrl) {
    AnalyticsSettings& s = Settings();
    std::lock_guard<std::mutex> lock(s.m_mutex);
    s.m_strBaseUrl = baseUrl;
}

void SetAnalyticsAppKey(const std::string& appKey) {
    AnalyticsSettings& s = Settings();
    std::lock_guard<std::mutex> lock(s.m_mutex);
    s.m_strAppKey = appKey;
}

void SetAnalyticsEnabled(bool enabled) {
    AnalyticsSettings& s = Settings();
    std::lock_guard<std::mutex> lock(s.m_mutex);
    s.m_bEnabled = enabled;
}

// All three fields change under one lock, so no reader sees a half-reset state.
void ResetAnalyticsSettings() {
    AnalyticsSettings& s = Settings();
    std::lock_guard<std::mutex> lock(s.m_mutex);
    s.m_strBaseUrl = LAUNCHER_ANALYTICS_BASE;
    s.m_strAppKey = LAUNCHER_ANALYTICS_APPKEY;
    s.m_bEnabled = true;
}
