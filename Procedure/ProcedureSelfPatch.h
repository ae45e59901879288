#pragma once
// Updates the launcher's own directory (the working directory) from the server directory
// "LauncherVersion". The launcher runs from its copy, so every installed file can be replaced.
#include "Procedure/ProcedureRepair.h"

class ProcedureSelfPatch : public ProcedureRepair {
  public:
    int GetProcedureType() override;
    // Bases [launcher] launcherUrl (default the built-in update base), launcherback1Url and
    // launcherback2Url (default the built-in mirror base).
    void Initialize(MessageTarget* pWindow, const std::string& strSettingsFile,
                    platform::ManualResetEvent* pStopEvent) override;
    void SetPrimaryBaseUrl(std::string strBase) override;
    virtual void SetBackup1BaseUrl(std::string strBase);
    virtual void SetBackup2BaseUrl(std::string strBase);
};
