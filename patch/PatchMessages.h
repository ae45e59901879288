#pragma once
// Window message numbers sent by the patch engine to its owner (through MessageTarget).
// The patch applier's messages (17670 to 17692) go in this file as well.
#include <cstdint>

// Progress of InputVerRepairInfoFile while it reads a version file list.
constexpr uint32_t NM_VERLIST_LOAD_START = 0x4700; // 18176: wParam 0, lParam 0, before the first entry
constexpr uint32_t NM_VERLIST_LOAD_ENTRY = 0x4701; // 18177: wParam percent, lParam const char* path
constexpr uint32_t NM_VERLIST_LOAD_DONE = 0x4702;  // 18178: wParam 0, lParam 0, after the last entry
