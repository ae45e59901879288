/*
 * Repairs a directory tree against a list published on the server, in a fixed order. It fetches
 * the version text from one of three URL sets, then fetches that version's GameInfo.ini and
 * deletes files that the installed list has and the new one lacks. It then checks and replaces
 * each entry, and finally copies the new list over the installed one. SetUrlSet and SetLocalPaths
 * must run before Execute, which only reads what they fill. PrepareFileList leaves the entries in
 * m_vecFiles and the version in m_strRunVersion, and RepairEntry and DownloadEntry build their
 * download names from these.
 */
#include "Procedure/ProcedureRepair.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "Procedure/ProcedureMessages.h"
#include "Procedure/ProcedureResults.h"
#include "common/FileUtil.h"
#include "common/Log.h"
#include "common/SafePath.h"
#include "patch/KtChecksum.h"
#include "platform/FileSystem.h"

namespace {

constexpr const char* kSource = "Procedure\\ProcedureRepair";

// binary_search in PrepareFileList needs this path order; stable_sort keeps entries with the same
// path in list order.
void SortByPath(std::vector<VersionFileInfo>& vecFiles) {
    std::stable_sort(
        vecFiles.begin(), vecFiles.end(),
        [](const VersionFileInfo& a, const VersionFileInfo& b) { return a.m_strPath < b.m_strPath; });
}

// The last component of a list path ('\' or '/' separated).
std::string FileNameOf(const std::string& strPath) {
    const size_t nSlash = strPath.find_last_of("\\/");
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

// Deletes a file, never a directory; the result is not needed by any caller.
void DeleteOneFile(const std::string& strPath) {
    ::unlink(platform::ToFsPath(strPath).c_str());
}

} // namespace

// The file prefix is later extended with the version folder and a list path, so a base and its
// suffixes are joined by plain concatenation.
void ProcedureRepair::SetUrlSet(int nSet, const std::string& strBase, const char* pszVersionSuffix,
                                const char* pszFileSuffix) {
    m_strVersionUrl[nSet] = strBase + pszVersionSuffix;
    m_strFilePrefix[nSet] = strBase + pszFileSuffix;
}

void ProcedureRepair::SetLocalPaths(const std::string& strVersionFile, const std::string& strListFile,
                                    const std::string& strDownloadDir, const std::string& strRoot) {
    m_strVersionLocal = strVersionFile;
    m_strListLocal = strListFile;
    m_strDownloadDir = strDownloadDir;
    // Within this class the name appears only in PrepareFileList's log messages.
    m_strUpdateVerLocalUnCypt = platform::UserTempDir() + "\\GameInfo.ini.UnCypt";
    // List paths are appended to the root directly, so the root must end with a separator.
    m_strRoot = strRoot;
}

int ProcedureRepair::Execute() {
    WriteLog("start repair!");
    // Reset so that the NO_NEED/SUCCESS choice at the end reflects only this run.
    m_nEntryCount = 0;
    m_nReplacedCount = 0;
    // The result is not checked; a failure here surfaces as the version download error below.
    EnsureDirectory(m_strVersionLocal, true);

    if (!DownloadFromAny(m_strVersionUrl[0], m_strVersionUrl[1], m_strVersionUrl[2], m_strVersionLocal))
        return PRO_REPAIR_DOWN_VERSION_ERROR;
    std::string strVersion;
    if (!ReadVersionFile(m_strVersionLocal, strVersion))
        return PRO_REPAIR_READ_VERSION_ERROR;
    // The version names a server folder; one that is no plain name is refused like an unreadable one.
    if (!IsPlainVersion(strVersion))
        return PRO_REPAIR_READ_VERSION_ERROR;

    // Example: version "1.2" makes the list name "1.2\\GameInfo.ini" under each file prefix.
    const std::string strListName = strVersion + "\\GameInfo.ini";
    if (!DownloadFromAny(m_strFilePrefix[0] + strListName, m_strFilePrefix[1] + strListName,
                         m_strFilePrefix[2] + strListName, m_strListLocal))
        return PRO_REPAIR_DOWN_GAMEINFO_ERROR;
    // Obsolete files are deleted here, so they stay deleted even if a later step fails.
    if (!PrepareFileList())
        return PRO_REPAIR_CMP_GAMEINFO_ERROR;
    if (!EnsureDirectory(m_strDownloadDir, false))
        return PRO_REPAIR_CREATE_DIR_ERROR;

    const int nCount = static_cast<int>(m_vecFiles.size());
    SendToWindow(NM_REPAIR_FILE_COUNT, static_cast<uintptr_t>(nCount), 0);
    // k is 1-based because it is sent to the window as the entry number; the first non-zero result
    // ends the run and leaves the old list installed.
    for (int k = 1; k <= nCount; ++k) {
        const int nResult = RepairEntry(m_vecFiles[static_cast<size_t>(k - 1)], k);
        if (nResult != 0)
            return nResult;
    }
    // Step 4 with the count marks the whole pass as done.
    SendToWindow(NM_REPAIR_FILE_STEP, 4, nCount);

    // The new list is installed only after every entry passed, so an interrupted run is compared
    // against the previous list next time.
    if (!CopyFileOver(m_strListLocal, m_strRoot + "GameInfo.ini")) {
        WriteLog("FILE=%s,LINE=%d ,CopyFile Error szTempLauncherFile =%s , localFile", kSource, 223,
                 m_strListLocal.c_str());
        return PRO_REPAIR_REPLACE_GAMEINFO_ERROR;
    }
    // NO_NEED when every entry was already intact or skipped.
    return m_nReplacedCount == 0 ? PRO_REPAIR_NO_NEED : PRO_REPAIR_SUCCESS;
}

bool ProcedureRepair::PrepareFileList() {
    KtVersionRepairInfo newList(nullptr);
    // Also refuses a list whose paths would leave the root, before anything is deleted.
    if (!InputVerRepairInfoFile(newList, m_strListLocal)) {
        WriteLog("InputVerRepairInfoFile Error m_strUpdateVerLocalUnCypt = %s",
                 m_strUpdateVerLocalUnCypt.c_str());
        return false;
    }
    if (!IsPlainVersion(newList.m_strVersion)) {
        WriteLog("InputVerRepairInfoFile Error m_strUpdateVerLocalUnCypt = %s",
                 m_strUpdateVerLocalUnCypt.c_str());
        return false;
    }
    KtVersionRepairInfo oldList(nullptr);
    // A missing or unreadable installed list counts as empty: nothing is deleted and the current
    // version is sent as an empty text.
    if (!InputVerRepairInfoFile(oldList, m_strRoot + "GameInfo.ini")) {
        oldList.m_strVersion.clear();
        oldList.m_vecFiles.clear();
    }

    SendText(NM_LATEST_VERSION, newList.m_strVersion);
    SendText(NM_CURRENT_VERSION, oldList.m_strVersion);

    SortByPath(newList.m_vecFiles);
    SortByPath(oldList.m_vecFiles);
    std::vector<const VersionFileInfo*> vecObsolete;
    // Pointers into oldList stay valid because oldList lives until the deletion loop ends.
    for (const VersionFileInfo& old : oldList.m_vecFiles) {
        const bool bKept = std::binary_search(
            newList.m_vecFiles.begin(), newList.m_vecFiles.end(), old,
            [](const VersionFileInfo& a, const VersionFileInfo& b) { return a.m_strPath < b.m_strPath; });
        if (!bKept)
            vecObsolete.push_back(&old);
    }
    const int nObsolete = static_cast<int>(vecObsolete.size());
    for (int i = 1; i <= nObsolete; ++i) {
        // Covers only 0 to 50 percent; with 4 obsolete files it sends 12, 25, 37 and 50. With
        // none, the loop and its division never run.
        SendToWindow(NM_REPAIR_CHECK_PERCENT, static_cast<uintptr_t>(i * 100 / (2 * nObsolete)), 0);
        const std::string& strPath = vecObsolete[static_cast<size_t>(i - 1)]->m_strPath;
        // An installed list may come from anywhere; never delete outside the root.
        if (!IsSafeRelativePath(strPath))
            continue;
        DeleteOneFile(m_strRoot + strPath);
    }

    // The moved entries keep their sorted order, so files are checked in path order.
    m_vecFiles = std::move(newList.m_vecFiles);
    m_strRunVersion = newList.m_strVersion;
    m_nEntryCount = static_cast<int32_t>(m_vecFiles.size());
    return true;
}

int ProcedureRepair::RepairEntry(const VersionFileInfo& entry, int k) {
    SendToWindow(NM_REPAIR_FILE_STEP, 1, k);
    SendText(NM_REPAIR_FILE_NAME, entry.m_strPath);
    // Flag-0 entries are reported as done without being checked or counted.
    if (m_bSelective && entry.m_nFlag == 0) {
        SendToWindow(NM_REPAIR_FILE_STEP, 4, k);
        return 0;
    }
    // Checked once per entry, before any work, so a download in progress is not interrupted.
    if (IsStopSignalled()) {
        SendToWindow(NM_REPAIR_STOPPED, 1, 0);
        return PRO_REPAIR_CANCELLED;
    }

    const std::string strLocal = m_strRoot + entry.m_strPath;
    // A size mismatch goes straight to download; a zero-size entry that matches needs no CRC, and
    // otherwise the hex text must equal the entry's exactly.
    if (GetFileLength(strLocal) == entry.m_nSize) {
        bool bIntact = entry.m_nSize == 0;
        if (!bIntact) {
            std::string strCrc;
            GetCrcChecksum()->FileToHex(strLocal, strCrc);
            bIntact = strCrc == entry.m_strCrc;
        }
        if (bIntact) {
            SendToWindow(NM_REPAIR_FILE_STEP, 4, k);
            return 0;
        }
    }

    // Only the last path component is used, so entries with the same file name in different
    // folders share this temporary name one after another.
    const std::string strTemp = m_strDownloadDir + "\\" + FileNameOf(entry.m_strPath);
    SendToWindow(NM_REPAIR_FILE_STEP, 2, k);
    if (!DownloadEntry(entry, strTemp))
        return PRO_REPAIR_DOWN_FILE_ERROR;

    // The result is not checked; a failure shows up as the copy error below.
    EnsureDirectory(strLocal, true);
    SendToWindow(NM_REPAIR_FILE_STEP, 3, k);
    // The temporary file is deleted on both paths, so the download folder does not keep it.
    if (!CopyFileOver(strTemp, strLocal)) {
        WriteLog("FILE=%s,LINE=%d ,CopyFile Error szTempLauncherFile =%s , localFile", kSource, 200,
                 strTemp.c_str());
        DeleteOneFile(strTemp);
        return PRO_REPAIR_REPLACE_FILE_ERROR;
    }
    SendToWindow(NM_REPAIR_FILE_STEP, 4, k);
    DeleteOneFile(strTemp);
    // Only replaced files are counted; this decides NO_NEED versus SUCCESS.
    ++m_nReplacedCount;
    return 0;
}

bool ProcedureRepair::DownloadEntry(const VersionFileInfo& entry, const std::string& strTemp) {
    // Example: run version "1.2" and path "bin\\a.dll" give "1.2\\bin\\a.dll" after each file
    // prefix.
    const std::string strName = m_strRunVersion + "\\" + entry.m_strPath;
    // Up to three passes, each over all three URL sets; a failed download or an MD5 mismatch leads
    // to another pass, which rewrites strTemp.
    for (int nPass = 0; nPass < 3; ++nPass) {
        if (!DownloadFromAny(m_strFilePrefix[0] + strName, m_strFilePrefix[1] + strName,
                             m_strFilePrefix[2] + strName, strTemp))
            continue;
        std::string strMd5;
        GetMd5Checksum()->FileToHex(strTemp, strMd5);
        if (strMd5 == entry.m_strMd5)
            return true;
        WriteLog("FILE =%s, Line =%d,DownFile Md5 Warning  ", kSource, 184);
    }
    return false;
}
