#pragma once
// Repairs (or brings up to date) the game installation one level up from the server directory
// "GameVersion".
#include "Procedure/ProcedureRepair.h"

class ProcedureGameRepair : public ProcedureRepair {
  public:
    int GetProcedureType() override;
    // Primary base [game] gameUrl (empty when missing); both backups the built-in mirror base.
    void Initialize(MessageTarget* pWindow, const std::string& strSettingsFile,
                    platform::ManualResetEvent* pStopEvent) override;
    void SetPrimaryBaseUrl(std::string strBase) override;
    virtual void SetBackup1BaseUrl(std::string strBase);
    virtual void SetBackup2BaseUrl(std::string strBase);
};
