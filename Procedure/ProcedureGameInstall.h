#pragma once
// The game install procedure: server directory "InstallVersion", pages kept in
// "temp_game_install".
#include "Procedure/ProcedureInstall.h"

class ProcedureGameInstall : public ProcedureInstall {
  public:
    int GetProcedureType() override;
    // Primary base [install] installUrl (default the built-in update base); both backups the
    // built-in mirror base.
    void Initialize(MessageTarget* pWindow, const std::string& strSettingsFile,
                    platform::ManualResetEvent* pStopEvent) override;
    void SetPrimaryBaseUrl(std::string strBase) override;
    virtual void SetBackup1BaseUrl(std::string strBase);
    virtual void SetBackup2BaseUrl(std::string strBase);

  private:
    void SetUrlSet(int nSet, const std::string& strBase);
};
