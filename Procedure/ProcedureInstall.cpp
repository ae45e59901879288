/*
 * Installs the game from nothing. Execute fetches the version file from three sources and refuses
 * a version that is not a plain name. It then downloads that version's install information file
 * into a page folder, checks each listed page line and adds up the page sizes. FetchPages reads
 * the same list again and downloads every page that is missing or has the wrong MD5 through
 * FetchPage. KtPatchUser then applies the pages. Every step ends the run with a PRO_INSTALL_*
 * code, which the manager turns into one window message.
 */
#include "Procedure/ProcedureInstall.h"

#include <cstdio>
#include <list>

#include "Procedure/ProcedureMessages.h"
#include "Procedure/ProcedureResults.h"
#include "common/FileUtil.h"
#include "common/Log.h"
#include "common/SafePath.h"
#include "common/StringUtil.h"
#include "patch/KtChecksum.h"
#include "patch/KtPatchUser.h"
#include "platform/Profile.h"

namespace {

constexpr const char* kSource = "Procedure\\ProcedureInstall";

// Returns the value of key "Package<k>" (k counts from 0, so the first key is "Package0") in
// section Packages; callers treat an empty result as a broken entry.
std::string ReadPageLine(const std::string& strInfoPath, int k) {
    char szKey[32];
    std::snprintf(szKey, sizeof(szKey), "Package%d", k);
    return platform::GetProfileString("Packages", szKey, "", strInfoPath, 520);
}

} // namespace

int ProcedureInstall::Execute() {
    WriteLog("Start Install Game Page!");
    EnsureDirectory(m_strVersionLocal, true);
    // The three version URLs are handed over together; the run fails only when DownloadFromAny
    // reports failure for the set.
    if (!DownloadFromAny(m_strVersionUrl[0], m_strVersionUrl[1], m_strVersionUrl[2], m_strVersionLocal))
        return PRO_INSTALL_DOWN_VERSION_ERROR;
    std::string strVersion;
    // The version names the page folder; one that is no plain name is refused like an unreadable one.
    if (!ReadVersionFile(m_strVersionLocal, strVersion) || !IsPlainVersion(strVersion))
        return PRO_INSTALL_READ_VERSION_ERROR;
    // An install has no older version to compare with, so the same text is reported as both latest
    // and current.
    SendText(NM_LATEST_VERSION, strVersion);
    SendText(NM_CURRENT_VERSION, strVersion);

    // Example: root "C:\G" and version "1.2" give the folder "C:\G\InstallPage_1.2" and the file
    // "C:\G\InstallPage_1.2\intallinfo_1.2.ini"; snprintf cuts a name longer than the 600-byte
    // buffer.
    const std::string strPageDir = m_strInstallRoot + "\\InstallPage_" + strVersion;
    char szInfoName[600];
    std::snprintf(szInfoName, sizeof(szInfoName), "intallinfo_%s.ini", strVersion.c_str());
    const std::string strInfoName = szInfoName;
    const std::string strInfoPath = strPageDir + "\\" + strInfoName;
    if (!EnsureDirectory(strInfoPath, true))
        return PRO_INSTALL_CREATE_DIR_ERROR;

    // The remote path is relative and uses a backslash; it is appended to each prefix, and the
    // host's DownloadFile accepts the mixed separators.
    const std::string strInfoUrl = strVersion + "\\" + strInfoName;
    if (!DownloadFromAny(m_strPagePrefix[0] + strInfoUrl, m_strPagePrefix[1] + strInfoUrl,
                         m_strPagePrefix[2] + strInfoUrl, strInfoPath)) {
        WriteLog("FILE=%s,LINE=%d ,DownloadFile", kSource, 88);
        return PRO_INSTALL_DOWN_INI_ERROR;
    }

    // A missing PackageNum reads as 0: no page is checked or fetched, the total sent is 0, and
    // KtPatchUser still runs on the empty list.
    const int nCount = platform::GetProfileInt("Packages", "PackageNum", 0, strInfoPath);
    double dTotal = 0;
    for (int k = 0; k < nCount; ++k) {
        const std::string strLine = ReadPageLine(strInfoPath, k);
        if (strLine.empty()) {
            WriteLog("FILE=%s,LINE=%d ,GetPrivateProfileString", kSource, 107);
            return PRO_INSTALL_FILE_SIZE_ERROR;
        }
        std::list<std::string> vTemp;
        // A line needs at least four comma-separated fields: the page name first, its size third
        // and its MD5 fourth; the second field is not read here.
        if (SplitCommaList(vTemp, strLine) < 4) {
            WriteLog("FILE=%s,LINE=%d ,vTemp.size()", kSource, 115);
            return PRO_INSTALL_FILE_SIZE_ERROR;
        }
        // Each page is written into the page folder under this name.
        if (!IsSafeRelativePath(vTemp.front())) {
            WriteLog("install information names a page outside its folder: %s", vTemp.front().c_str());
            return PRO_INSTALL_FILE_SIZE_ERROR;
        }
        // The sizes are summed as a double, so a total above the int range is still sent as one
        // "%lf" text.
        dTotal += static_cast<double>(ParseSizeItem(*std::next(vTemp.begin(), 2)));
    }
    // The total and the page count are sent before any page is downloaded, so the window has them
    // before the per-page progress starts.
    SendTextL(NM_INSTALL_DOWNLOAD_TOTAL, FormatBytesText(dTotal));
    SendToWindow(NM_INSTALL_PAGE_COUNT, 0, nCount);

    int nResult = 0;
    // This first pass only validates the list and adds up the sizes; FetchPages reads the lines
    // again and, on false, has already set nResult.
    if (!FetchPages(strInfoPath, strPageDir, strVersion, nCount, nResult))
        return nResult;

    int nApplied = 0;
    {
        // The block ends the KtPatchUser object before the result is logged and before the page
        // folder can be deleted.
        KtPatchUser user(m_pWindow);
        user.SetInstallPages(strInfoPath, strPageDir);
        nApplied = user.InstallGamePage();
    }
    WriteLog("PatchUser return: %d", nApplied);
    // Any result other than CP_USER_SUCCESS keeps the page folder, so a later run finds pages
    // whose MD5 still matches and does not download them again.
    if (nApplied != CP_USER_SUCCESS) {
        WriteLog("FILE=%s,LINE=%d ,ret != CP_USER_SUCCESS", kSource, 229);
        return PRO_INSTALL_UNZIP_PAGE_ERROR;
    }
    DeleteDirectoryTree(strPageDir);
    return PRO_INSTALL_SUCCESS;
}

bool ProcedureInstall::FetchPages(const std::string& strInfoPath, const std::string& strPageDir,
                                  const std::string& strVersion, int nCount, int& nResult) {
    double dDone = 0;
    for (int k = 0; k < nCount; ++k) {
        // The stop event is checked only between pages; a page download that has started is not
        // interrupted here.
        if (IsStopSignalled()) {
            nResult = PRO_INSTALL_USER_CANCEL;
            return false;
        }
        const std::string strLine = ReadPageLine(strInfoPath, k);
        if (strLine.empty()) {
            WriteLog("FILE=%s,LINE=%d ,GetPrivateProfileString", kSource, 145);
            nResult = PRO_INSTALL_ANALYSE_INFO_ERROR;
            return false;
        }
        std::list<std::string> vTemp;
        if (SplitCommaList(vTemp, strLine) < 4) {
            WriteLog("FILE=%s,LINE=%d ,vTemp.size()", kSource, 154);
            nResult = PRO_INSTALL_ANALYSE_INFO_ERROR;
            return false;
        }
        auto it = vTemp.begin();
        const std::string strName = *it;
        if (!IsSafeRelativePath(strName)) {
            nResult = PRO_INSTALL_ANALYSE_INFO_ERROR;
            return false;
        }
        const int64_t nSize = ParseSizeItem(*std::next(it, 2));
        const std::string strMd5 = *std::next(it, 3);
        const std::string strRemote = strVersion + "\\" + strName;
        const std::string strUrls[3] = {m_strPagePrefix[0] + strRemote, m_strPagePrefix[1] + strRemote,
                                        m_strPagePrefix[2] + strRemote};
        const std::string strLocal = strPageDir + "\\" + strName;

        std::string strHave;
        // A page counts as present only when it exists, FileToHex returns 1 and the hex text
        // equals the listed MD5 exactly, letter case included.
        const bool bPresent =
            FileExists(strLocal) && GetMd5Checksum()->FileToHex(strLocal, strHave) == 1 && strHave == strMd5;
        if (!bPresent) {
            SendToWindow(NM_INSTALL_TIMER_START, 0, 0);
            if (!FetchPage(strUrls, strLocal, strMd5)) {
                WriteLog("FILE =%s, Line =%d,PRO_GAME_PATCH_DOWNLOAD_ERROR  ", kSource, 207);
                nResult = PRO_INSTALL_DOWN_PAGE_ERROR;
                return false;
            }
        }
        // Pages that were skipped are counted as done too, so the bytes done reach the total sent
        // earlier.
        dDone += static_cast<double>(nSize);
        SendTextL(NM_INSTALL_DOWNLOAD_BYTES, FormatBytesText(dDone));
        SendToWindow(NM_INSTALL_PAGE_INDEX, 0, k + 1);
    }
    return true;
}

bool ProcedureInstall::FetchPage(const std::string (&strUrls)[3], const std::string& strLocal,
                                 const std::string& strMd5) {
    // Each of the three passes tries all three sources again; a download whose MD5 does not match
    // leads to another pass rather than an immediate failure.
    for (int nPass = 0; nPass < 3; ++nPass) {
        if (!DownloadFromAny(strUrls[0], strUrls[1], strUrls[2], strLocal)) {
            WriteLog("FILE=%s,LINE=%d ,DownloadFile", kSource, 191);
            continue;
        }
        std::string strHave;
        GetMd5Checksum()->FileToHex(strLocal, strHave);
        if (strHave == strMd5)
            return true;
        WriteLog("FILE =%s, Line =%d,DownFile Md5 Warning  ", kSource, 203);
    }
    return false;
}
