#pragma once
// Brings a directory tree in line with a file list published on the update server: downloads
// the current version and its list, deletes files the installed list had and the new one lacks,
// checks every entry by size and CRC-32, replaces the ones that differ (verified by MD5), and
// finally installs the new list. ProcedureGameRepair and ProcedureSelfPatch supply the kind,
// the settings, the server directory and the local directories.
#include <cstdint>
#include <string>
#include <vector>

#include "Procedure/ProcedureBase.h"
#include "patch/KtVersionRepairInfo.h"

class ProcedureRepair : public ProcedureBase {
  public:
    int Execute() override;
    // Slot 4: when set, only entries whose flag is non-zero are examined.
    virtual void SetSelectiveMode(bool bSelective) { m_bSelective = bSelective; }

    // Read access for the front ends and tests.
    const std::string& GetPrimaryVersionUrl() const { return m_strVersionUrl[0]; }
    const std::string& GetPrimaryFilePrefix() const { return m_strFilePrefix[0]; }
    bool IsSelective() const { return m_bSelective; }

  protected:
    // Sets one URL set (0 primary, 1 backup 1, 2 backup 2) from a base and the two suffixes.
    void SetUrlSet(int nSet, const std::string& strBase, const char* pszVersionSuffix,
                   const char* pszFileSuffix);
    // The three local paths, the scratch copy's name and the root.
    void SetLocalPaths(const std::string& strVersionFile, const std::string& strListFile,
                       const std::string& strDownloadDir, const std::string& strRoot);

    std::string m_strRunVersion;
    std::string m_strVersionUrl[3];
    std::string m_strFilePrefix[3];
    std::string m_strVersionLocal;
    std::string m_strListLocal;
    std::string m_strDownloadDir;
    std::string m_strUpdateVerLocalUnCypt;
    std::string m_strRoot;
    int32_t m_nEntryCount = 0;
    int32_t m_nReplacedCount = 0;
    bool m_bSelective = false;
    std::vector<VersionFileInfo> m_vecFiles;

  private:
    bool PrepareFileList();
    // One entry: 0 to go on, else the run's result.
    int RepairEntry(const VersionFileInfo& entry, int nNumber);
    bool DownloadEntry(const VersionFileInfo& entry, const std::string& strTemp);
};
