#pragma once
// The game version check and incremental update: reads the installed version from
// "..\GameInfo.ini", downloads the patch list "AutoPatch.ini", follows the chain of patches from
// the installed version, and for each step downloads the patch information file and its
// packages (verified by MD5) and hands them to KtPatchUser.
#include <list>
#include <map>
#include <string>

#include "Procedure/ProcedureBase.h"

// One patch, from one "Patch_%d" section of the list.
struct AutoPatchEntry {
    std::string strVerFrom;
    std::string strVerTo;
    // The patch's server directory under the primary, backup 1 and backup 2 bases.
    std::string strPatchUrl1;
    std::string strPatchUrl2;
    std::string strPatchUrl3;
};

class ProcedureGamePatch : public ProcedureBase {
  public:
    int GetProcedureType() override;
    // Primary base [game] gameUrl (empty when missing); both backups the built-in mirror base.
    void Initialize(MessageTarget* pWindow, const std::string& strSettingsFile,
                    platform::ManualResetEvent* pStopEvent) override;
    int Execute() override;
    void SetPrimaryBaseUrl(std::string strBase) override;
    virtual void SetBackup1BaseUrl(std::string strBase);
    virtual void SetBackup2BaseUrl(std::string strBase);

    // The installed version, from "..\GameInfo.ini" (stored in m_strLocalVersion).
    bool ParseVersionNow();
    // Reads the local patch list and builds the chain from m_strLocalVersion. Fails when the list
    // has no sections or no VersionNow, or when a version in it is not a plain name.
    bool ParseAllPatchList();

    const std::list<AutoPatchEntry>& GetChain() const { return m_listChain; }
    const std::string& GetLocalVersion() const { return m_strLocalVersion; }
    const std::string& GetNowVersion() const { return m_strNowVersion; }
    void SetLocalVersion(const std::string& strVersion) { m_strLocalVersion = strVersion; }
    const std::string& GetPrimaryListUrl() const { return m_strListUrl[0]; }

  private:
    // One chain step: 0 to go on, else the run's result.
    int ApplyStep(const AutoPatchEntry& entry);
    // The package lines of a patch information file; false (with the result set) when malformed.
    bool SumPackages(const std::string& strInfoPath, int nCount, double& dTotal, int& nResult);
    // Up to three passes over the three URLs until the package has the expected MD5.
    bool FetchPackage(const std::string (&strUrls)[3], const std::string& strLocal,
                      const std::string& strMd5);

    std::list<AutoPatchEntry> m_listChain;
    std::map<std::string, AutoPatchEntry> m_mapPatches;
    std::string m_strLocalVersion;
    std::string m_strNowVersion;
    std::string m_strListUrl[3];
    std::string m_strPatchPrefix[3];
    std::string m_strListLocal;
    std::string m_strPatchRoot;
    std::string m_strGameDir;
};
