#pragma once
// Installs the game from scratch: reads the current install version, downloads the install
// information file of that version and every page it lists (verified by MD5), and hands the
// pages to KtPatchUser, which unpacks them into the game's root one level up.
// ProcedureGameInstall supplies the kind, the settings and the server URLs.
#include <string>

#include "Procedure/ProcedureBase.h"

class ProcedureInstall : public ProcedureBase {
  public:
    int Execute() override;

    const std::string& GetPrimaryVersionUrl() const { return m_strVersionUrl[0]; }

  protected:
    std::string m_strVersionUrl[3];
    std::string m_strPagePrefix[3];
    std::string m_strVersionLocal;
    std::string m_strInstallRoot;

  private:
    // Second pass over the pages: true to go on, else false with the run's result.
    bool FetchPages(const std::string& strInfoPath, const std::string& strPageDir,
                    const std::string& strVersion, int nCount, int& nResult);
    bool FetchPage(const std::string (&strUrls)[3], const std::string& strLocal, const std::string& strMd5);
};
