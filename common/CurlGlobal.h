#pragma once
// libcurl's global initialisation, reference-counted and serialised by one process-wide lock,
// shared by the downloaders and the telemetry uploads.

// Takes a reference; the first performs curl_global_init. False when that failed.
bool CurlGlobalAcquire();
// Releases a reference; the last performs curl_global_cleanup.
void CurlGlobalRelease();
