/*
 * Counts libcurl users under one mutex, so only the first acquire initialises and only the last
 * release cleans up.
 */
#include "common/CurlGlobal.h"

#include <curl/curl.h>
#include <mutex>

namespace {

std::mutex g_curlLock;
int g_curlUsers = 0;

} // namespace

bool CurlGlobalAcquire() {
    std::lock_guard<std::mutex> lock(g_curlLock);
    // When initialisation fails the count stays zero, so the next acquire tries again.
    if (g_curlUsers == 0 && curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return false;
    ++g_curlUsers;
    return true;
}

void CurlGlobalRelease() {
    std::lock_guard<std::mutex> lock(g_curlLock);
    if (g_curlUsers == 0)
        return; // unbalanced release: nothing to undo
    if (--g_curlUsers == 0)
        curl_global_cleanup();
}
