/*
 * Runs the game patch. It reads the installed version from GameInfo.ini, fetches AutoPatch.ini
 * from the primary URL and then the backups, maps each Patch_i section by its source version, and
 * walks from the installed version to build a chain. Each chain step downloads its patchinfo file,
 * checks that the file names the same versions, fetches every package whose MD5 does not already
 * match, and hands the folder to KtPatchUser, deleting the folder on success. Outcomes return as
 * PRO_GAME_PATCH_* codes and progress goes out as window messages; the stop event is checked
 * before each package.
 */
#include "Procedure/ProcedureGamePatch.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <list>

#include "Procedure/ProcedureHost.h"
#include "Procedure/ProcedureMessages.h"
#include "Procedure/ProcedureResults.h"
#include "common/BuildSettings.h"
#include "common/FileUtil.h"
#include "common/Log.h"
#include "common/SafePath.h"
#include "common/StringUtil.h"
#include "patch/KtChecksum.h"
#include "patch/KtPatchInfo.h"
#include "patch/KtPatchUser.h"
#include "patch/KtVersionRepairInfo.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"

namespace {

// Passed to the log lines and to CloseRunningGame as the caller's name.
constexpr const char* kSource = "Procedure\\ProcedureGamePatch";
// Relative to the working folder, one level up: the same folder m_strGameDir points to.
constexpr const char* kGameInfo = "..\\GameInfo.ini";

std::string FormatKey(const char* pszFormat, int nIndex) {
    // Builds keys such as "Package3" or "Patch_12"; snprintf truncates rather than overruns.
    char szKey[64];
    std::snprintf(szKey, sizeof(szKey), pszFormat, nIndex);
    return szKey;
}

// A package line of the patch information file (values up to 519 bytes).
std::string ReadPackageLine(const std::string& strInfoPath, int k) {
    return platform::GetProfileString("Packages", FormatKey("Package%d", k), "", strInfoPath, 520);
}

// One more than the highest i of a "[Patch_i]" section in the list (0 when there is none): no
// section exists beyond it, so a PatchNum far past the sections present (a typo or a hostile
// list) does not make the reader search for sections that cannot be there. Generous on purpose
// (any "patch_" name followed by digits counts); the sections themselves are read as before.
int PatchSectionBound(const std::string& strListPath) {
    // A list that cannot be opened yields no lines and a bound of 0, which stops
    // ParseAllPatchList's section loop before any read.
    std::ifstream in(platform::ToFsPath(strListPath), std::ios::binary);
    int64_t nBound = 0;
    std::string strLine;
    constexpr const char* kBlanks = " \t\r\n\v\f";
    while (std::getline(in, strLine)) {
        if (strLine.compare(0, 3, "\xEF\xBB\xBF") == 0)
            strLine.erase(0, 3); // a byte-order mark, as the reader skips it
        // Leading blanks are skipped, as are blanks after the bracket, so "  [ Patch_4]" still
        // counts.
        const size_t nOpen = strLine.find_first_not_of(kBlanks);
        if (nOpen == std::string::npos || strLine[nOpen] != '[')
            continue;
        size_t nPos = strLine.find_first_not_of(kBlanks, nOpen + 1);
        // Fewer than six characters after the bracket cannot hold "patch_".
        if (nPos == std::string::npos || strLine.size() - nPos < 6)
            continue;
        std::string strHead = strLine.substr(nPos, 6);
        // ASCII-only lowercasing, so "PATCH_" and "Patch_" both match.
        for (char& c : strHead)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (strHead != "patch_")
            continue;
        nPos += 6;
        int64_t nIndex = 0;
        bool bDigits = false;
        while (nPos < strLine.size() && strLine[nPos] >= '0' && strLine[nPos] <= '9') {
            // Clamped at every digit, so a long run of digits cannot overflow; for example
            // "Patch_12" gives 12 and then a bound of 13.
            nIndex = std::min<int64_t>(nIndex * 10 + (strLine[nPos] - '0'), INT32_MAX);
            bDigits = true;
            ++nPos;
        }
        // A name with no digits, such as "[Patch_]", leaves the bound unchanged.
        if (bDigits)
            nBound = std::max(nBound, nIndex + 1);
    }
    // nIndex + 1 can reach INT32_MAX + 1 in int64, so the final clamp keeps the result within int.
    return static_cast<int>(std::min<int64_t>(nBound, INT32_MAX));
}

} // namespace

int ProcedureGamePatch::GetProcedureType() {
    return PROCEDURE_GAME_PATCH;
}

void ProcedureGamePatch::Initialize(MessageTarget* pWindow, const std::string& strSettingsFile,
                                    platform::ManualResetEvent* pStopEvent) {
    m_pWindow = pWindow;
    m_pStopEvent = pStopEvent;
    SetPrimaryBaseUrl(ReadSetting("game", "gameUrl", "", strSettingsFile));
    SetBackup1BaseUrl(BuiltInMirrorBase());
    SetBackup2BaseUrl(BuiltInMirrorBase());
    m_strListLocal = "temp_patch\\AutoPatch.ini";
    m_strPatchRoot = "temp_patch";
    m_strGameDir = "..\\";
}

void ProcedureGamePatch::SetPrimaryBaseUrl(std::string strBase) {
    m_strListUrl[0] = strBase + "\\AutoPatch\\AutoPatch.ini";
    m_strPatchPrefix[0] = strBase + "\\AutoPatch\\AutoPatch_";
}

void ProcedureGamePatch::SetBackup1BaseUrl(std::string strBase) {
    m_strListUrl[1] = strBase + "\\AutoPatch\\AutoPatch.ini";
    m_strPatchPrefix[1] = strBase + "\\AutoPatch\\AutoPatch_";
}

void ProcedureGamePatch::SetBackup2BaseUrl(std::string strBase) {
    m_strListUrl[2] = strBase + "\\AutoPatch\\AutoPatch.ini";
    m_strPatchPrefix[2] = strBase + "\\AutoPatch\\AutoPatch_";
}

bool ProcedureGamePatch::ParseVersionNow() {
    if (!FileExists(kGameInfo)) {
        WriteLog("FILE=%s,LINE=%d ,ParseVersionNow  FileExist filepath =%s", kSource, 66, kGameInfo);
        return false;
    }
    KtVersionRepairInfo info(m_pWindow);
    if (!InputVersionOnly(info, kGameInfo)) {
        WriteLog("FILE=%s,LINE=%d ,ParseVersionNow  InputVerRepairInfoFile filepath =%s", kSource, 73,
                 kGameInfo);
        return false;
    }
    m_strLocalVersion = info.m_strVersion;
    if (m_strLocalVersion.empty()) {
        WriteLog("FILE=%s,LINE=%d ,ParseVersionNow  LocalVersion.empty() m_strLocalVersion =%s", kSource, 79,
                 m_strLocalVersion.c_str());
        return false;
    }
    return true;
}

bool ProcedureGamePatch::ParseAllPatchList() {
    // A missing PatchNum reads as 0 and fails the check below.
    const int nCount = platform::GetProfileInt("PatchHistory", "PatchNum", 0, m_strListLocal);
    m_strNowVersion = platform::GetProfileString("PatchHistory", "VersionNow", "", m_strListLocal, 260);
    if (nCount <= 0 || m_strNowVersion.empty()) {
        WriteLog("FILE=%s,LINE=%d ,patchCount <= 0 || m_strNowVersion.empty()", kSource, 95);
        return false;
    }
    // Cleared so that a second call does not keep entries from an earlier list.
    m_mapPatches.clear();
    // Example: PatchNum 1000 with sections Patch_0 to Patch_4 gives a bound of 5, so only five
    // sections are read.
    const int nLast = std::min(nCount, PatchSectionBound(m_strListLocal));
    for (int i = 0; i < nLast; ++i) {
        const std::string strSection = FormatKey("Patch_%d", i);
        AutoPatchEntry entry;
        entry.strVerFrom = platform::GetProfileString(strSection, "VersionFrom", "", m_strListLocal, 260);
        entry.strVerTo = platform::GetProfileString(strSection, "VersionTo", "", m_strListLocal, 260);
        // An incomplete section is skipped rather than treated as fatal; it simply adds no link to
        // the chain.
        if (entry.strVerFrom.empty() || entry.strVerTo.empty())
            continue;
        // Both versions name the step's folder: a list that would place it elsewhere is refused.
        if (!IsPlainVersion(entry.strVerFrom) || !IsPlainVersion(entry.strVerTo)) {
            WriteLog("patch list names a version that is no plain name: %s", strSection.c_str());
            return false;
        }
        // Example: from "1.0" to "1.1" gives step "1.0_1.1", so each URL ends in
        // "AutoPatch_1.0_1.1".
        const std::string strStep = entry.strVerFrom + "_" + entry.strVerTo;
        entry.strPatchUrl1 = m_strPatchPrefix[0] + strStep;
        entry.strPatchUrl2 = m_strPatchPrefix[1] + strStep;
        entry.strPatchUrl3 = m_strPatchPrefix[2] + strStep;
        // Keyed by source version, so a later section with the same VersionFrom replaces an
        // earlier one.
        m_mapPatches[entry.strVerFrom] = entry;
    }
    WriteLog("GameVersion Mate LocalVersion = %s ", m_strLocalVersion.c_str());

    // Follow the links from the installed version; each entry is used once, so a cycle ends.
    m_listChain.clear();
    std::string strCurrent = m_strLocalVersion;
    // Example: installed 1.0, with entries 1.0→1.1 and 1.1→1.2, gives two steps and stops when 1.2
    // has no entry. Because each used entry is erased, a 1.2→1.0 section cannot loop back.
    for (auto it = m_mapPatches.find(strCurrent); it != m_mapPatches.end();
         it = m_mapPatches.find(strCurrent)) {
        m_listChain.push_back(it->second);
        strCurrent = it->second.strVerTo;
        m_mapPatches.erase(it);
    }
    return true;
}

int ProcedureGamePatch::Execute() {
    // The installed version is read first, since the chain starts from it.
    if (!ParseVersionNow())
        return PRO_GAME_PATCH_CHECK_GAMEINFO_ERROR;
    // Creates the folder that will hold the list file before downloading into it.
    if (!EnsureDirectory(m_strListLocal, true))
        return PRO_GAME_PATCH_CREATE_DIR_ERROR;
    // The primary list URL is tried first; backup 2 is tried only when backup 1 has failed as
    // well.
    if (!DownloadFile(m_strListUrl[0], m_strListLocal)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, DownloadFile error  ", kSource, 163);
        if (!DownloadFile(m_strListUrl[1], m_strListLocal) && !DownloadFile(m_strListUrl[2], m_strListLocal))
            return PRO_GAME_PATCH_DOWNLOAD_ERROR;
    }
    if (!ParseAllPatchList()) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, ParseAllPatchList error  ", kSource, 176);
        return PRO_GAME_PATCH_ANALYSE_ERROR;
    }
    // An empty chain means no patch starts at the installed version. The game is current if that
    // version equals VersionNow; otherwise it is on a version the list cannot reach.
    if (m_listChain.empty()) {
        if (m_strLocalVersion != m_strNowVersion)
            return PRO_GAME_PATCH_CLIENT_VERSION_ERROR;
        SendText(NM_LATEST_VERSION, m_strNowVersion);
        SendText(NM_CURRENT_VERSION, m_strLocalVersion);
        return PRO_GAME_PATCH_NO_NEED;
    }
    ProcedureHost* pHost = GetHost();
    // Without a host the running-game check is skipped. With a host, a game that cannot be closed
    // ends the run before any file is touched.
    if (pHost != nullptr && !pHost->CloseRunningGame(kSource, 210))
        return PRO_GAME_PATCH_GAME_RUNNING;

    SendToWindow(NM_GAME_PATCH_UPDATING, 0, 0);
    // Steps run in chain order, each starting from the version the previous one reached; the first
    // nonzero result ends the run, and the later steps stay unapplied.
    for (const AutoPatchEntry& entry : m_listChain) {
        const int nResult = ApplyStep(entry);
        if (nResult != 0)
            return nResult;
    }
    SendText(NM_LATEST_VERSION, m_strNowVersion);
    SendText(NM_CURRENT_VERSION, m_strNowVersion);
    return PRO_GAME_PATCH_SUCCESS;
}

bool ProcedureGamePatch::SumPackages(const std::string& strInfoPath, int nCount, double& dTotal,
                                     int& nResult) {
    // A first pass over all package lines before any download, so a malformed line fails the step
    // early and the window gets a total size.
    for (int k = 0; k < nCount; ++k) {
        const std::string strLine = ReadPackageLine(strInfoPath, k);
        if (strLine.empty()) {
            WriteLog("FILE=%s,LINE=%d ,GetPrivateProfileString", kSource, 296);
            nResult = PRO_GAME_PATCH_PATCHFILE_ERROR;
            return false;
        }
        std::list<std::string> vTemp;
        // Needs at least four comma items: the name first, the size third and the MD5 fourth; the
        // second item is not read.
        if (SplitCommaList(vTemp, strLine) < 4) {
            WriteLog("FILE=%s,LINE=%d ,vTemp.size()", kSource, 304);
            nResult = PRO_GAME_PATCH_PATCHFILE_ERROR;
            return false;
        }
        // The package is written into the step's folder under this name.
        if (!IsSafeRelativePath(vTemp.front())) {
            WriteLog("patch information names a package outside its folder: %s", vTemp.front().c_str());
            nResult = PRO_GAME_PATCH_PATCHFILE_ERROR;
            return false;
        }
        // Sizes are summed as a double, the same type FormatBytesText reports.
        dTotal += static_cast<double>(ParseSizeItem(*std::next(vTemp.begin(), 2)));
    }
    return true;
}

int ProcedureGamePatch::ApplyStep(const AutoPatchEntry& entry) {
    // Example: with root temp_patch and step 1.0 to 1.1, the folder is
    // "temp_patch\AutoPatch_1.0_1.1" and the info file is "patchinfo_1.0_1.1.ini".
    const std::string strStepDir = m_strPatchRoot + "\\AutoPatch_" + entry.strVerFrom + "_" + entry.strVerTo;
    char szInfoName[600];
    std::snprintf(szInfoName, sizeof(szInfoName), "patchinfo_%s_%s.ini", entry.strVerFrom.c_str(),
                  entry.strVerTo.c_str());
    const std::string strInfoName = szInfoName;
    const std::string strInfoPath = strStepDir + "\\" + strInfoName;

    // Shows the step's source version as current and its target version as latest.
    SendText(NM_LATEST_VERSION, entry.strVerTo);
    SendText(NM_CURRENT_VERSION, entry.strVerFrom);
    if (!EnsureDirectory(strStepDir, false))
        return PRO_GAME_PATCH_CREATE_DIR_ERROR;
    WriteLog("start game autopatch %s --> %s ", entry.strVerFrom.c_str(), entry.strVerTo.c_str());
    SendToWindow(NM_GAME_PATCH_DOWNLOAD, 0, 0);

    // The info file comes from the same three mirror directories in order and is stored under its
    // own name in the step folder.
    if (!DownloadFromAny(entry.strPatchUrl1 + "\\" + strInfoName, entry.strPatchUrl2 + "\\" + strInfoName,
                         entry.strPatchUrl3 + "\\" + strInfoName, strInfoPath)) {
        WriteLog("FILE=%s,LINE=%d ,DownloadFile", kSource, 266);
        return PRO_GAME_PATCH_PATCHFILE_ERROR;
    }
    {
        // Also rewrites a scrambled file in place as plain text, which the reads below rely on.
        KtPatchInfo info;
        if (InputPatchInfoFile(info, strInfoPath) != 0)
            return PRO_GAME_PATCH_PATCHFILE_ERROR; // a name in it would leave its folder
        // The file must describe exactly this step; a file for other versions is refused.
        if (info.VersionOld != entry.strVerFrom || info.VersionNew != entry.strVerTo)
            return PRO_GAME_PATCH_PATCHFILE_ERROR;
    }

    // A missing PackageNum gives 0: no packages are fetched, and the step goes straight to
    // KtPatchUser.
    const int nCount = platform::GetProfileInt("Packages", "PackageNum", 0, strInfoPath);
    double dTotal = 0;
    int nResult = 0;
    if (!SumPackages(strInfoPath, nCount, dTotal, nResult))
        return nResult;
    SendTextL(NM_PATCH_DOWNLOAD_TOTAL, FormatBytesText(dTotal));
    SendToWindow(NM_PATCH_PACKAGE_COUNT, 0, nCount);

    double dDone = 0;
    for (int k = 0; k < nCount; ++k) {
        // Cancellation is checked once per package. A step stopped here leaves its folder and any
        // fetched packages in place, and the MD5 check below lets a later run reuse them.
        if (IsStopSignalled())
            return PRO_GAME_PATCH_CANCELLED;
        const std::string strLine = ReadPackageLine(strInfoPath, k);
        if (strLine.empty()) {
            WriteLog("FILE=%s,LINE=%d ,GetPrivateProfileString", kSource, 333);
            return PRO_GAME_PATCH_PATCHFILE_ERROR;
        }
        std::list<std::string> vTemp;
        if (SplitCommaList(vTemp, strLine) < 4) {
            WriteLog("FILE=%s,LINE=%d ,vTemp.size()", kSource, 341);
            return PRO_GAME_PATCH_PATCHFILE_ERROR;
        }
        auto it = vTemp.begin();
        const std::string strName = *it;
        // Checked again because the line is re-read from the file instead of being reused from
        // SumPackages.
        if (!IsSafeRelativePath(strName))
            return PRO_GAME_PATCH_PATCHFILE_ERROR;
        const int64_t nSize = ParseSizeItem(*std::next(it, 2));
        const std::string strMd5 = *std::next(it, 3);
        const std::string strLocal = strStepDir + "\\" + strName;
        const std::string strUrls[3] = {entry.strPatchUrl1 + "\\" + strName,
                                        entry.strPatchUrl2 + "\\" + strName,
                                        entry.strPatchUrl3 + "\\" + strName};

        std::string strHave;
        // A package already in the folder is kept only when FileToHex returns 1 and its hex text
        // equals the listed MD5; otherwise it is fetched.
        const bool bPresent =
            FileExists(strLocal) && GetMd5Checksum()->FileToHex(strLocal, strHave) == 1 && strHave == strMd5;
        if (!bPresent && !FetchPackage(strUrls, strLocal, strMd5)) {
            WriteLog("FILE =%s, Line =%d,PRO_GAME_PATCH_DOWNLOAD_ERROR  ", kSource, 398);
            return PRO_GAME_PATCH_DOWNLOAD_ERROR;
        }
        // Progress adds the listed size even for packages kept as already present.
        dDone += static_cast<double>(nSize);
        SendTextL(NM_PATCH_DOWNLOAD_BYTES, FormatBytesText(dDone));
        SendToWindow(NM_PATCH_PACKAGE_INDEX, 0, k + 1);
    }

    WriteLog("start PatchUser OldVersion:%s patchFileDir:%s ", m_strGameDir.c_str(), strStepDir.c_str());
    int nApplied = 0;
    {
        // The block ends the patch user's lifetime before the step folder is removed below.
        KtPatchUser user(m_pWindow);
        user.SetPatchInfo(strInfoName, strStepDir);
        user.m_strGameDir = m_strGameDir;
        nApplied = user.UpdatePatchFile();
    }
    WriteLog("PatchUser return: %d", nApplied);
    if (nApplied != CP_USER_SUCCESS) {
        WriteLog("FILE=%s,LINE=%d ,ret != CP_USER_SUCCESS", kSource, 424);
        return PRO_GAME_PATCH_UPDATE_ERROR;
    }
    // The step folder is removed only after a successful apply; a failed apply keeps it.
    DeleteDirectoryTree(strStepDir);
    return 0;
}

bool ProcedureGamePatch::FetchPackage(const std::string (&strUrls)[3], const std::string& strLocal,
                                      const std::string& strMd5) {
    // Each pass tries all three URLs, and a failed download or a wrong MD5 uses up a pass, so
    // there are at most nine download attempts.
    for (int nPass = 0; nPass < 3; ++nPass) {
        if (!DownloadFromAny(strUrls[0], strUrls[1], strUrls[2], strLocal)) {
            WriteLog("FILE=%s,LINE=%d ,DownloadFile", kSource, 382);
            continue;
        }
        std::string strHave;
        GetMd5Checksum()->FileToHex(strLocal, strHave);
        if (strHave == strMd5)
            return true;
        WriteLog("FILE =%s, Line =%d,DownFile Md5 Warning  ", kSource, 394);
    }
    return false;
}
