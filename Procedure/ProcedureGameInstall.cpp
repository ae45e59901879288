/*
 * Sets up the install procedure by filling the inherited URL slots 0 to 2 from one base each,
 * along with the local version file and install folder; the task itself comes from
 * ProcedureInstall.
 */
#include "Procedure/ProcedureGameInstall.h"

#include "Procedure/ProcedureResults.h"
#include "common/BuildSettings.h"

int ProcedureGameInstall::GetProcedureType() {
    return PROCEDURE_GAME_INSTALL;
}

void ProcedureGameInstall::Initialize(MessageTarget* pWindow, const std::string& strSettingsFile,
                                      platform::ManualResetEvent* pStopEvent) {
    m_pWindow = pWindow;
    m_pStopEvent = pStopEvent;
    // Unlike the patch and repair procedures, a missing installUrl falls back to the built-in
    // update base instead of an empty base.
    SetPrimaryBaseUrl(ReadSetting("install", "installUrl", BuiltInUpdateBase(), strSettingsFile));
    SetBackup1BaseUrl(BuiltInMirrorBase());
    SetBackup2BaseUrl(BuiltInMirrorBase());
    m_strVersionLocal = "temp_game_install\\version";
    m_strInstallRoot = "temp_game_install";
}

void ProcedureGameInstall::SetUrlSet(int nSet, const std::string& strBase) {
    // Example: base "B" gives "B\InstallVersion\version" and page prefix
    // "B\InstallVersion\InstallPage_"; nSet is 0, 1 or 2 from the three setters.
    m_strVersionUrl[nSet] = strBase + "\\InstallVersion\\version";
    m_strPagePrefix[nSet] = strBase + "\\InstallVersion\\InstallPage_";
}

void ProcedureGameInstall::SetPrimaryBaseUrl(std::string strBase) {
    SetUrlSet(0, strBase);
}

void ProcedureGameInstall::SetBackup1BaseUrl(std::string strBase) {
    SetUrlSet(1, strBase);
}

void ProcedureGameInstall::SetBackup2BaseUrl(std::string strBase) {
    SetUrlSet(2, strBase);
}
