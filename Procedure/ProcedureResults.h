#pragma once
// Result codes returned by the procedures' Execute; the worker threads turn them into one
// outcome message each (ProcedureManager).
#include <cstdint>

// Procedure kinds (GetProcedureType), also the identifier handed to DownloadFile.
constexpr int PROCEDURE_SELF_PATCH = 1;
constexpr int PROCEDURE_GAME_REPAIR = 2;
constexpr int PROCEDURE_GAME_PATCH = 3;
constexpr int PROCEDURE_GAME_INSTALL = 5;

// ProcedureRepair (self-update and game repair).
constexpr int PRO_REPAIR_CANCELLED = 2;
constexpr int PRO_REPAIR_DOWN_VERSION_ERROR = 6;
constexpr int PRO_REPAIR_READ_VERSION_ERROR = 7; // also: the version is not a plain name
constexpr int PRO_REPAIR_DOWN_GAMEINFO_ERROR = 8;
constexpr int PRO_REPAIR_CMP_GAMEINFO_ERROR = 9; // also: the list names a path outside the root
constexpr int PRO_REPAIR_CREATE_DIR_ERROR = 10;
constexpr int PRO_REPAIR_DOWN_FILE_ERROR = 11;
constexpr int PRO_REPAIR_REPLACE_FILE_ERROR = 12;
constexpr int PRO_REPAIR_REPLACE_GAMEINFO_ERROR = 13;
constexpr int PRO_REPAIR_NO_NEED = 14;
constexpr int PRO_REPAIR_SUCCESS = 15;

// ProcedureGamePatch.
constexpr int PRO_GAME_PATCH_CANCELLED = 2;
constexpr int PRO_GAME_PATCH_CHECK_GAMEINFO_ERROR = 8;
constexpr int PRO_GAME_PATCH_CREATE_DIR_ERROR = 9;
constexpr int PRO_GAME_PATCH_DOWNLOAD_ERROR = 10;
constexpr int PRO_GAME_PATCH_ANALYSE_ERROR = 11; // also: a version in the list is not a plain name
constexpr int PRO_GAME_PATCH_CLIENT_VERSION_ERROR = 12;
constexpr int PRO_GAME_PATCH_GAME_RUNNING = 13;
constexpr int PRO_GAME_PATCH_PATCHFILE_ERROR = 14; // also: a package name leaves its directory
constexpr int PRO_GAME_PATCH_UPDATE_ERROR = 15;
constexpr int PRO_GAME_PATCH_NO_NEED = 16;
constexpr int PRO_GAME_PATCH_SUCCESS = 17;

// ProcedureInstall.
constexpr int PRO_INSTALL_USER_CANCEL = 0;
constexpr int PRO_INSTALL_SUCCESS = 1;
constexpr int PRO_INSTALL_DOWN_VERSION_ERROR = 2;
constexpr int PRO_INSTALL_READ_VERSION_ERROR = 3; // also: the version is not a plain name
constexpr int PRO_INSTALL_CREATE_DIR_ERROR = 4;
constexpr int PRO_INSTALL_DOWN_INI_ERROR = 5;
constexpr int PRO_INSTALL_FILE_SIZE_ERROR = 6; // also: a page name leaves its directory
constexpr int PRO_INSTALL_ANALYSE_INFO_ERROR = 7;
constexpr int PRO_INSTALL_DOWN_PAGE_ERROR = 8;
constexpr int PRO_INSTALL_UNZIP_PAGE_ERROR = 9;
