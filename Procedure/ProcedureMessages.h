#pragma once
// Window messages sent by the procedure manager and the procedures to the main window
// (through MessageTarget). Every send is synchronous: a text parameter (const char*) only has
// to live until Send returns. Byte counts sent as text are written with "%lf".
#include <cstdint>

// Repair run: per obsolete file deleted. wParam = percent (integer), lParam = 0.
constexpr uint32_t NM_REPAIR_CHECK_PERCENT = 18692;
// StartGameRepair, after the worker was started. 0, 0.
constexpr uint32_t NM_REPAIR_LAUNCHED = 18716;
// Repair run, stop event found signalled. wParam = 1, lParam = 0.
constexpr uint32_t NM_REPAIR_STOPPED = 18722;
// Download notification: wParam = speed (bytes per second), lParam = const char* FormatByteSize text.
constexpr uint32_t NM_DOWNLOAD_SPEED = 18725;
// Download notification: wParam = bytes received, lParam = bytes announced (both full 64-bit
// values on a 64-bit build, so files of 2 GiB and more are shown right).
constexpr uint32_t NM_DOWNLOAD_PROGRESS = 18726;
// Patch, repair and install runs: wParam = const char* version text, lParam = 0.
constexpr uint32_t NM_LATEST_VERSION = 18727;
constexpr uint32_t NM_CURRENT_VERSION = 18728;
// Repair run: wParam = number of list entries, lParam = 0.
constexpr uint32_t NM_REPAIR_FILE_COUNT = 18729;
// Repair run: wParam = step 1 to 4, lParam = entry number (from 1).
constexpr uint32_t NM_REPAIR_FILE_STEP = 18730;
// Repair run: wParam = const char* entry path, lParam = 0.
constexpr uint32_t NM_REPAIR_FILE_NAME = 18731;

// Self-update worker.
constexpr uint32_t NM_SELF_PATCH_START = 18732;
constexpr uint32_t NM_SELF_PATCH_FAIL_DOWN_VERSION = 18733;
constexpr uint32_t NM_SELF_PATCH_FAIL_READ_VERSION = 18734;
constexpr uint32_t NM_SELF_PATCH_FAIL_DOWN_GAMEINFO = 18735;
constexpr uint32_t NM_SELF_PATCH_FAIL_CMP_GAMEINFO = 18736;
constexpr uint32_t NM_SELF_PATCH_FAIL_CREATE_DIR = 18737;
constexpr uint32_t NM_SELF_PATCH_FAIL_DOWN_FILE = 18738;
constexpr uint32_t NM_SELF_PATCH_FAIL_REPLACE_FILE = 18739;
constexpr uint32_t NM_SELF_PATCH_FAIL_REPLACE_GAMEINFO = 18740;
constexpr uint32_t NM_SELF_PATCH_NO_NEED = 18741;
constexpr uint32_t NM_LAUNCHER_SELF_PATCH_DONE = 18742;

// Game patch worker and run.
constexpr uint32_t NM_GAME_CHECK_START = 18743;
constexpr uint32_t NM_GAME_PATCH_UPDATING = 18744;
constexpr uint32_t NM_GAME_PATCH_DOWNLOAD = 18745;
constexpr uint32_t NM_PATCH_DOWNLOAD_TOTAL = 18746; // 0, const char* total bytes ("%lf")
constexpr uint32_t NM_PATCH_DOWNLOAD_BYTES = 18747; // 0, const char* bytes done ("%lf")
constexpr uint32_t NM_PATCH_PACKAGE_COUNT = 18748;  // 0, package count
constexpr uint32_t NM_PATCH_PACKAGE_INDEX = 18749;  // 0, package number (from 1)
constexpr uint32_t NM_GAME_PATCH_FAIL_CHECK_GAMEINFO = 18750;
constexpr uint32_t NM_GAME_PATCH_FAIL_CREATE_DIR = 18751;
constexpr uint32_t NM_GAME_PATCH_FAIL_PATCH_FILE = 18752;
constexpr uint32_t NM_GAME_PATCH_FAIL_ANALYSE_FILE = 18753;
constexpr uint32_t NM_GAME_PATCH_FAIL_CLIENT_VERSION = 18754;
constexpr uint32_t NM_GAME_PATCH_FAIL_GAME_RUNNING = 18755;
constexpr uint32_t NM_GAME_PATCH_FAIL_DOWN_PATCH = 18756;
constexpr uint32_t NM_GAME_PATCH_FAIL_FILE_UPDATE = 18757;
constexpr uint32_t NM_GAME_PATCH_NO_NEED = 18758;
constexpr uint32_t NM_GAME_PATCH_DONE = 18759;

// Game repair worker.
constexpr uint32_t NM_REPAIR_START = 18760;
constexpr uint32_t NM_REPAIR_FAIL_DOWN_VERSION = 18761;
constexpr uint32_t NM_REPAIR_FAIL_READ_VERSION = 18762;
constexpr uint32_t NM_REPAIR_FAIL_DOWN_GAMEINFO = 18763;
constexpr uint32_t NM_REPAIR_FAIL_CMP_GAMEINFO = 18764;
constexpr uint32_t NM_REPAIR_FAIL_CREATE_DIR = 18765;
constexpr uint32_t NM_REPAIR_FAIL_DOWN_FILE = 18766;
constexpr uint32_t NM_REPAIR_FAIL_REPLACE_FILE = 18767;
constexpr uint32_t NM_REPAIR_FAIL_REPLACE_GAMEINFO = 18768;
constexpr uint32_t NM_REPAIR_NO_NEED = 18769;
constexpr uint32_t NM_REPAIR_DONE = 18770;

// Install worker and run.
constexpr uint32_t NM_INSTALL_START = 18771;
constexpr uint32_t NM_INSTALL_DOWNLOAD_TOTAL = 18772; // 0, const char* total bytes ("%lf")
constexpr uint32_t NM_INSTALL_PAGE_COUNT = 18773;     // 0, page count
constexpr uint32_t NM_INSTALL_DOWNLOAD_BYTES = 18774; // 0, const char* bytes done ("%lf")
constexpr uint32_t NM_INSTALL_PAGE_INDEX = 18775;     // 0, page number (from 1)
constexpr uint32_t NM_INSTALL_FAIL_DOWN_PAGE = 18776;
constexpr uint32_t NM_INSTALL_FAIL_USER_CANCEL = 18777;
constexpr uint32_t NM_INSTALL_DOWNLOAD_DONE = 18778;
constexpr uint32_t NM_INSTALL_FAIL_DOWN_VERSION = 18779;
constexpr uint32_t NM_INSTALL_FAIL_READ_VERSION = 18780;
constexpr uint32_t NM_INSTALL_FAIL_CREATE_DIR = 18781;
constexpr uint32_t NM_INSTALL_FAIL_DOWN_INI = 18782;
constexpr uint32_t NM_INSTALL_FAIL_FILE_SIZE = 18783;
constexpr uint32_t NM_INSTALL_FAIL_ANALYSE_INFO = 18784;
constexpr uint32_t NM_INSTALL_FAIL_UNZIP_PAGE = 18785;
constexpr uint32_t NM_INSTALL_TIMER_START = 18786;

// Messages whose wParam is a text (const char*), for decoders of recorded messages.
constexpr bool ProcedureMessageHasTextWParam(uint32_t msg) {
    return msg == NM_LATEST_VERSION || msg == NM_CURRENT_VERSION || msg == NM_REPAIR_FILE_NAME;
}
// Messages whose lParam is a text (const char*).
constexpr bool ProcedureMessageHasTextLParam(uint32_t msg) {
    return msg == NM_DOWNLOAD_SPEED || msg == NM_PATCH_DOWNLOAD_TOTAL || msg == NM_PATCH_DOWNLOAD_BYTES ||
           msg == NM_INSTALL_DOWNLOAD_TOTAL || msg == NM_INSTALL_DOWNLOAD_BYTES;
}
