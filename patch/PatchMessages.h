#pragma once
// Window message numbers sent by the patch engine to its owner (through MessageTarget).
// The patch applier's messages (17670 to 17692) go in this file as well.
#include <cstdint>

// Progress of InputVerRepairInfoFile while it reads a version file list.
constexpr uint32_t NM_VERLIST_LOAD_START = 0x4700; // 18176: wParam 0, lParam 0, before the first entry
constexpr uint32_t NM_VERLIST_LOAD_ENTRY = 0x4701; // 18177: wParam percent, lParam const char* path
constexpr uint32_t NM_VERLIST_LOAD_DONE = 0x4702;  // 18178: wParam 0, lParam 0, after the last entry

// Patch applier (KtPatchUser::UpdatePatchFile). Pointer parameters stay valid during the send.
constexpr uint32_t NM_PATCH_NOTICE = 0x4506;           // 17670: reserved, not sent by the applier
constexpr uint32_t NM_PATCH_APPLY_START = 0x4507;      // 17671: 0, 0
constexpr uint32_t NM_PATCH_APPLY_ERROR = 0x4508;      // 17672: 0, result code
constexpr uint32_t NM_PATCH_FILE_COUNT = 0x4509;       // 17673: 0, const int32_t[4] counts
constexpr uint32_t NM_PATCH_UNPACK = 0x450A;           // 17674: package k (0 before the first), count
constexpr uint32_t NM_PATCH_ANALYSE_PROGRESS = 0x450C; // 17676: record k (package count first), file count
constexpr uint32_t NM_PATCH_UPDATE_PROGRESS = 0x450D;  // 17677: record k (0 before the first), file count
constexpr uint32_t NM_PATCH_FILE_INDEX = 0x450E;       // 17678: 0, current number k
constexpr uint32_t NM_PATCH_FILE_NAME = 0x450F;        // 17679: 0, const char* package name or record path
constexpr uint32_t NM_PATCH_ANALYSE = 0x4510;          // 17680: 0, 0
constexpr uint32_t NM_PATCH_UPDATING = 0x4511;         // 17681: 0, 0
constexpr uint32_t NM_PATCH_CLEAR_CACHE = 0x4512;      // 17682: 1, 0
constexpr uint32_t NM_PATCH_APPLY_DONE = 0x4513;       // 17683: 0, 0

// Install page applier (KtPatchUser::InstallGamePage).
constexpr uint32_t NM_INSTALL_UNZIP_START = 0x4514;     // 17684: 0, 0
constexpr uint32_t NM_INSTALL_UNZIP_COUNT = 0x4515;     // 17685: 0, const int32_t[4] {pages, pages, 0, 0}
constexpr uint32_t NM_INSTALL_UNZIP = 0x4516;           // 17686: 0, 0
constexpr uint32_t NM_INSTALL_UNZIP_PAGE_NAME = 0x4517; // 17687: 0, const char* page name
constexpr uint32_t NM_INSTALL_UNZIP_INDEX = 0x4518;     // 17688: 0, page k
constexpr uint32_t NM_INSTALL_UNZIP_NOFILE = 0x4519;    // 17689: 0, 2
constexpr uint32_t NM_INSTALL_UNZIP_FAIL = 0x451A;      // 17690: 0, 8
constexpr uint32_t NM_INSTALL_DONE = 0x451B;            // 17691: 0, 0
constexpr uint32_t NM_INSTALL_UNZIP_PROGRESS = 0x451C;  // 17692: page k (0 before the first), page count
