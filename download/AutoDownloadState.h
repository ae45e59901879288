#pragma once
// State codes and notifications shared by every downloader.
//
// A state code is 32 bits: the high 16 bits are the phase, the low 16 bits a detail.
// Callers test the phase only (AdsPhase), never the detail, except for logging.
#include <cstdint>

using AutoDownloadState = uint32_t;

// Phases (state & 0xFFFF0000).
constexpr uint32_t ADS_PHASE_MASK = 0xFFFF0000u;
constexpr uint32_t ADS_PHASE_IDLE = 0x00000000u;     // not started
constexpr uint32_t ADS_PHASE_RUNNING = 0x00010000u;  // transferring
constexpr uint32_t ADS_PHASE_FINISHED = 0x00020000u; // the file is in place
constexpr uint32_t ADS_PHASE_FAILED = 0x00030000u;   // failed

constexpr AutoDownloadState ADS_IDLE = 0x00000000u;          // nothing to do; also the state after Stop
constexpr AutoDownloadState ADS_READY = 0x00000001u;         // Start accepted; Run may be called
constexpr AutoDownloadState ADS_INVALID = 0x00000002u;       // Start refused or could not prepare
constexpr AutoDownloadState ADS_RUNNING = 0x00010000u;       // transfer in progress
constexpr AutoDownloadState ADS_DONE = 0x00020000u;          // the file is at the local path
constexpr AutoDownloadState ADS_FAILED = 0x00030000u;        // transfer failed, or a status other than 200
constexpr AutoDownloadState ADS_FAILED_MOVE = 0x00030003u;   // could not put the file at the local path
constexpr AutoDownloadState ADS_FAILED_LENGTH = 0x00030004u; // received length differs from the announced one

constexpr uint32_t AdsPhase(AutoDownloadState state) {
    return state & ADS_PHASE_MASK;
}

// Notifications, sent synchronously to the downloader's MessageTarget:
// wParam = the caller's identifier, lParam = the downloader (CAutoDownload*).
constexpr uint32_t DM_STATE_CHANGED = 0x3401; // 13313: the state changed
constexpr uint32_t DM_PROGRESS = 0x3402;      // 13314: data arrived; ask GetProgress and GetSpeed
