/*
 * Configures ProcedureRepair for the launcher's own files: Initialize reads three base URLs from
 * the settings file's [launcher] section, falling back to built-in bases, and sets local paths
 * under "temp_launcher" with the working directory as the root.
 */
#include "Procedure/ProcedureSelfPatch.h"

#include "Procedure/ProcedureResults.h"
#include "common/BuildSettings.h"

namespace {

// With base B and version "3", the list is fetched from B +
// "\\LauncherVersion\\Launcher_3\\GameInfo.ini".
constexpr const char* kVersionSuffix = "\\LauncherVersion\\version";
constexpr const char* kFileSuffix = "\\LauncherVersion\\Launcher_";

} // namespace

int ProcedureSelfPatch::GetProcedureType() {
    return PROCEDURE_SELF_PATCH;
}

void ProcedureSelfPatch::Initialize(MessageTarget* pWindow, const std::string& strSettingsFile,
                                    platform::ManualResetEvent* pStopEvent) {
    m_pWindow = pWindow;
    m_pStopEvent = pStopEvent;
    SetPrimaryBaseUrl(ReadSetting("launcher", "launcherUrl", BuiltInUpdateBase(), strSettingsFile));
    SetBackup1BaseUrl(ReadSetting("launcher", "launcherback1Url", BuiltInMirrorBase(), strSettingsFile));
    SetBackup2BaseUrl(ReadSetting("launcher", "launcherback2Url", BuiltInMirrorBase(), strSettingsFile));
    SetLocalPaths("temp_launcher\\version", "temp_launcher\\GameInfo.ini", "temp_launcher\\launcher", ".\\");
}

void ProcedureSelfPatch::SetPrimaryBaseUrl(std::string strBase) {
    SetUrlSet(0, strBase, kVersionSuffix, kFileSuffix);
}

void ProcedureSelfPatch::SetBackup1BaseUrl(std::string strBase) {
    SetUrlSet(1, strBase, kVersionSuffix, kFileSuffix);
}

void ProcedureSelfPatch::SetBackup2BaseUrl(std::string strBase) {
    SetUrlSet(2, strBase, kVersionSuffix, kFileSuffix);
}
