/*
 * Configures the repair procedure with three URL sets under GameVersion, one from the game base
 * and two from the built-in mirror. Its local paths are three under temp_game plus the game folder
 * one level up, the same game folder the patch procedure uses.
 */
#include "Procedure/ProcedureGameRepair.h"

#include "Procedure/ProcedureResults.h"
#include "common/BuildSettings.h"

namespace {

// Shared by all three slots; the file suffix ends in "Game_" so that a version can follow it.
constexpr const char* kVersionSuffix = "\\GameVersion\\version";
constexpr const char* kFileSuffix = "\\GameVersion\\Game_";

} // namespace

int ProcedureGameRepair::GetProcedureType() {
    return PROCEDURE_GAME_REPAIR;
}

void ProcedureGameRepair::Initialize(MessageTarget* pWindow, const std::string& strSettingsFile,
                                     platform::ManualResetEvent* pStopEvent) {
    m_pWindow = pWindow;
    m_pStopEvent = pStopEvent;
    // A missing gameUrl leaves the primary base empty, as in the patch procedure, while both
    // backups still use the mirror.
    SetPrimaryBaseUrl(ReadSetting("game", "gameUrl", "", strSettingsFile));
    SetBackup1BaseUrl(BuiltInMirrorBase());
    SetBackup2BaseUrl(BuiltInMirrorBase());
    // Three local paths under temp_game, then "..\" as the game folder being repaired.
    SetLocalPaths("temp_game\\version", "temp_game\\GameInfo.ini", "temp_game\\game", "..\\");
}

void ProcedureGameRepair::SetPrimaryBaseUrl(std::string strBase) {
    SetUrlSet(0, strBase, kVersionSuffix, kFileSuffix);
}

void ProcedureGameRepair::SetBackup1BaseUrl(std::string strBase) {
    SetUrlSet(1, strBase, kVersionSuffix, kFileSuffix);
}

void ProcedureGameRepair::SetBackup2BaseUrl(std::string strBase) {
    SetUrlSet(2, strBase, kVersionSuffix, kFileSuffix);
}
