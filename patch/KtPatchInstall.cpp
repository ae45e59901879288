// Unpacking the archive pages of a full installation into the game's root directory.
#include "patch/KtPatchUser.h"

#include "common/FileUtil.h"
#include "common/Log.h"
#include "common/SafePath.h"
#include "patch/PatchMessages.h"

namespace {
const char* const kSource = "KtPatchUser";
// Pages unpack into the parent of the working directory, written with the backslash separator
// JoinPath uses.
const char* const kGameRoot = "..\\";
} // namespace

// Installs the full game from the pages listed in m_strInstallInfoFile, in list order. It reports
// progress to the owner and returns a CP_USER code.
int KtPatchUser::InstallGamePage() {
    WriteLog("Start Install Game Page");
    Send(NM_INSTALL_UNZIP_START, 0, 0);

    KtPatchInfo info;
    int loaded = InputPatchPackageList(info, m_strInstallInfoFile);
    // A page name from the server may not reach outside the page directory: such a list is
    // refused like a page that cannot be unzipped, before any page is unpacked.
    bool inside = loaded == 0 || m_strInstallInfoFile.empty();
    for (const PatchPackageInfo& page : info.m_vecPackages)
        if (!page.m_strName.empty() && !IsSafeRelativePath(page.m_strName))
            inside = false;
    if (!inside) {
        Send(NM_INSTALL_UNZIP_FAIL, 0, CP_USER_UNZIP_ERROR);
        WriteLog("FILE=%s,LINE=%d ,Unzip Error, UnComPress Error  Path =%s", kSource, 547,
                 m_strInstallInfoFile.c_str());
        return CP_USER_UNZIP_ERROR;
    }

    m_vecPackages = info.m_vecPackages;
    const int pageCount = static_cast<int>(m_vecPackages.size());
    m_nFileCount = m_nNewCount = pageCount;
    m_nChangeCount = m_nDeleteCount = 0;

    WriteLog("Start Unzip");
    // Same four-slot shape as the patch count message: total, new, changed, removed. Every page
    // counts as one new file, so 3 pages send {3, 3, 0, 0}.
    int32_t counts[4] = {pageCount, pageCount, 0, 0};
    Send(NM_INSTALL_UNZIP_COUNT, 0, reinterpret_cast<intptr_t>(counts));
    Send(NM_INSTALL_UNZIP, 0, 0);
    Send(NM_INSTALL_UNZIP_PROGRESS, 0, pageCount);
    int k = 0;
    for (const PatchPackageInfo& page : m_vecPackages) {
        ++k;
        Send(NM_INSTALL_UNZIP_PAGE_NAME, 0, reinterpret_cast<intptr_t>(page.m_strName.c_str()));
        Send(NM_INSTALL_UNZIP_INDEX, 0, k);
        Send(NM_INSTALL_UNZIP_PROGRESS, k, pageCount);
        const std::string pagePath = JoinPath(m_strPageDir, page.m_strName);
        if (!FileExists(pagePath)) {
            Send(NM_INSTALL_UNZIP_NOFILE, 0, CP_USER_FILE_ERROR);
            WriteLog("FILE=%s,LINE=%d ,Unzip Error Packahe not find  Package =%s", kSource, 537,
                     pagePath.c_str());
            return CP_USER_FILE_ERROR;
        }
        // A failing page stops the run; pages before it stay unpacked and the page directory is
        // kept.
        if (!UnzipPackage(pagePath, kGameRoot)) {
            Send(NM_INSTALL_UNZIP_FAIL, 0, CP_USER_UNZIP_ERROR);
            WriteLog("FILE=%s,LINE=%d ,Unzip Error, UnComPress Error  Path =%s", kSource, 547,
                     pagePath.c_str());
            return CP_USER_UNZIP_ERROR;
        }
    }

    Send(NM_INSTALL_DONE, 0, 0);
    WriteLog("FILE=%s,LINE=%d ,CP_USER_SUCCESS ", kSource, 558);
    // Pages are deleted only after every one has unpacked, and the deletion's result does not
    // change the return code.
    DeleteDirectoryTree(m_strPageDir);
    return CP_USER_SUCCESS;
}
