/*
 * Runs a patch step against the installed game in a fixed order. UpdatePatchFile clears the work
 * tree, PatchUser loads and vets the step, every package is unzipped, and every new or changed
 * record is prepared and MD5-checked. Only then does CopyPhase write into the game directory.
 * UnzipPath, AnalysisPath and GamePath place one record path under the unzip, work and game roots,
 * which is how a file is found again from phase to phase. PatchUser fills m_vecPackages and the
 * version fields that the later phases read, so SetPatchInfo must come first. Progress and errors
 * reach the owner through Send.
 */
#include "patch/KtPatchUser.h"

#include "common/FileUtil.h"
#include "common/Log.h"
#include "common/SafePath.h"
#include "patch/KtChecksum.h"
#include "patch/KtVersionRepairInfo.h"
#include "patch/PatchMessages.h"
#include "platform/FileSystem.h"
#include "platform/MessageTarget.h"

#include <unistd.h>

namespace {
const char* const kSource = "KtPatchUser";
} // namespace

KtPatchUser::KtPatchUser(MessageTarget* owner) : m_pOwner(owner) {}

KtPatchUser::~KtPatchUser() = default;

// Only stores the values. PatchUser checks them and joins the info file name onto patchDir.
void KtPatchUser::SetPatchInfo(const std::string& patchInfoFile, const std::string& patchDir) {
    m_strPatchInfoFile = patchInfoFile;
    m_strPatchDir = patchDir;
}

void KtPatchUser::SetInstallPages(const std::string& installInfoFile, const std::string& pageDir) {
    m_strInstallInfoFile = installInfoFile;
    m_strPageDir = pageDir;
}

intptr_t KtPatchUser::Send(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return SendToTarget(m_pOwner, msg, wParam, lParam);
}

// Reports code to the owner as NM_PATCH_APPLY_ERROR and passes it through, so callers can return
// Fail(code) directly.
int KtPatchUser::Fail(int code) {
    Send(NM_PATCH_APPLY_ERROR, 0, code);
    return code;
}

// Adds a backslash only when dir lacks a trailing separator: ("patch", "a\b.dat") gives
// "patch\a\b.dat" and ("patch/", "x") gives "patch/x". An empty dir returns name unchanged.
std::string KtPatchUser::JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty())
        return name;
    char last = dir.back();
    if (last == '\\' || last == '/')
        return dir + name;
    return dir + "\\" + name;
}

std::string KtPatchUser::UnzipPath(const std::string& recordPath) {
    return JoinPath(kUnzipDir, recordPath);
}

std::string KtPatchUser::AnalysisPath(const std::string& recordPath) {
    return JoinPath(kWorkDir, recordPath);
}

std::string KtPatchUser::GamePath(const std::string& recordPath) const {
    return JoinPath(m_strGameDir, recordPath);
}

// An empty path is refused without calling unlink. A missing file also returns false, which
// callers treat as failure wherever a file must exist.
bool KtPatchUser::RemoveFile(const std::string& path) {
    return !path.empty() && ::unlink(platform::ToFsPath(path).c_str()) == 0;
}

// Names from the server choose paths below the patch, work and game directories: none may
// leave its root. A missing package line gives an empty name, which stays inside.
bool KtPatchUser::RecordsStayInside(const KtPatchInfo& info) {
    for (const PatchPackageInfo& package : info.m_vecPackages) {
        if (!package.m_strName.empty() && !IsSafeRelativePath(package.m_strName))
            return false;
        for (const PatchFileInfo& file : package.m_vecFiles) {
            // Only types 1 to 3 lead to file operations, so only their paths are checked; other
            // records are passed over whatever their path.
            bool acted = file.m_nType == 1 || file.m_nType == 2 || file.m_nType == 3;
            if (acted && !IsSafeRelativePath(file.m_strPath))
                return false;
        }
    }
    return true;
}

// Runs the whole patch and returns a CP_USER code. Every failure is also sent to the owner as
// NM_PATCH_APPLY_ERROR.
int KtPatchUser::UpdatePatchFile() {
    WriteLog("Start UpdatePatchFile");
    Send(NM_PATCH_APPLY_START, 0, 0);

    // The directory must exist before it is cleared, and a failure of either step ends the run
    // before the patch is read.
    if (!EnsureDirectory(kWorkDir, false)) {
        WriteLog("FILE=%s,LINE=%d ,Create File Dir Error ,FileDir=%s open error   ", kSource, 154, kWorkDir);
        return Fail(CP_USER_FILE_ERROR);
    }
    // Whatever an earlier run left behind goes first.
    if (!DeleteDirectoryTree(kWorkDir)) {
        Send(NM_PATCH_APPLY_ERROR, 0, CP_USER_FILE_ERROR);
        WriteLog("FILE=%s,LINE=%d ,Delete Dir ,Dir=%s open error   ", kSource, 169, kWorkDir);
        return CP_USER_FILE_ERROR;
    }

    int ret = PatchUser();
    if (ret != CP_USER_SUCCESS)
        return Fail(ret);

    // Counters are rebuilt from the loaded records. A type outside 1 to 3 counts only in
    // m_nFileCount.
    m_nFileCount = m_nNewCount = m_nChangeCount = m_nDeleteCount = 0;
    for (const PatchPackageInfo& package : m_vecPackages) {
        for (const PatchFileInfo& file : package.m_vecFiles) {
            ++m_nFileCount;
            if (file.m_nType == 1)
                ++m_nNewCount;
            if (file.m_nType == 2)
                ++m_nChangeCount;
            if (file.m_nType == 3)
                ++m_nDeleteCount;
        }
    }
    const int packageCount = static_cast<int>(m_vecPackages.size());

    // Unzip phase.
    WriteLog("Start Unzip");
    // The total adds one step per package to the record count. For example, 2 packages holding 5
    // records send 7 first, followed by the new, changed and removed counts.
    int32_t counts[4] = {m_nFileCount + packageCount, m_nNewCount, m_nChangeCount, m_nDeleteCount};
    Send(NM_PATCH_FILE_COUNT, 0, reinterpret_cast<intptr_t>(counts));
    Send(NM_PATCH_UNPACK, 0, 0);
    Send(NM_PATCH_UNPACK, 0, packageCount);
    int k = 0;
    for (const PatchPackageInfo& package : m_vecPackages) {
        ++k;
        Send(NM_PATCH_FILE_NAME, 0, reinterpret_cast<intptr_t>(package.m_strName.c_str()));
        Send(NM_PATCH_FILE_INDEX, 0, k);
        Send(NM_PATCH_UNPACK, k, packageCount);
        std::string packagePath = JoinPath(m_strPatchDir, package.m_strName);
        if (!FileExists(packagePath)) {
            Send(NM_PATCH_APPLY_ERROR, 0, CP_USER_FILE_ERROR);
            WriteLog("FILE=%s,LINE=%d ,Unzip Error Packahe not find  Package =%s", kSource, 253,
                     packagePath.c_str());
            return CP_USER_FILE_ERROR;
        }
        if (!EnsureDirectory(kUnzipDir, false)) {
            Send(NM_PATCH_APPLY_ERROR, 0, CP_USER_FILE_ERROR);
            WriteLog("FILE=%s,LINE=%d ,Unzip Error, CreateFileDir Error  Path =%s", kSource, 263, kUnzipDir);
            return CP_USER_FILE_ERROR;
        }
        // Every package unzips into the same tree, so an entry name repeated in a later package
        // overwrites the earlier one.
        if (!UnzipPackage(packagePath, kUnzipDir)) {
            Send(NM_PATCH_APPLY_ERROR, 0, CP_USER_UNZIP_ERROR);
            WriteLog("FILE=%s,LINE=%d ,Unzip Error, UnComPress Error  Path =%s", kSource, 272,
                     packagePath.c_str());
            return CP_USER_UNZIP_ERROR;
        }
    }

    // Analysis phase: every record is made ready and checked before the game is touched.
    WriteLog("Start Update");
    Send(NM_PATCH_ANALYSE, 0, 0);
    Send(NM_PATCH_ANALYSE_PROGRESS, packageCount, m_nFileCount);
    k = 0;
    for (const PatchPackageInfo& package : m_vecPackages) {
        for (const PatchFileInfo& file : package.m_vecFiles) {
            ++k;
            Send(NM_PATCH_FILE_NAME, 0, reinterpret_cast<intptr_t>(file.m_strPath.c_str()));
            Send(NM_PATCH_FILE_INDEX, 0, k);
            Send(NM_PATCH_ANALYSE_PROGRESS, k, m_nFileCount);
            // Types other than 1 and 2 need no preparation and pass as ready. Removed files are
            // handled only in CopyPhase.
            bool ready = true;
            if (file.m_nType == 1)
                ready = AnalysisFileNew(file);
            else if (file.m_nType == 2)
                ready = AnalysisFileUpdate(file);
            // The first record that fails stops the run before any game file is changed.
            if (!ready)
                return Fail(CP_USER_ANALYSIS_ERROR);
        }
    }

    // CopyPhase sends its own error message, so its code is returned without Fail, which would
    // send a second one.
    ret = CopyPhase();
    if (ret != CP_USER_SUCCESS)
        return ret;

    // Clean-up.
    Send(NM_PATCH_CLEAR_CACHE, 1, 0);
    // The work tree and then the downloaded patch directory are deleted only after every record
    // was copied. Neither deletion affects the result.
    DeleteDirectoryTree(kWorkDir);
    Send(NM_PATCH_APPLY_DONE, 0, 0);
    WriteLog("FILE=%s,LINE=%d ,CP_USER_SUCCESS ", kSource, 469);
    DeleteDirectoryTree(m_strPatchDir);
    return CP_USER_SUCCESS;
}

// Applies the prepared records in package and file order and returns a CP_USER code. The first
// failure returns at once, and earlier records stay as already written.
int KtPatchUser::CopyPhase() {
    WriteLog("Start CopyFile");
    int32_t counts[4] = {m_nFileCount, 0, 0, 0};
    Send(NM_PATCH_FILE_COUNT, 0, reinterpret_cast<intptr_t>(counts));
    Send(NM_PATCH_UPDATING, 0, 0);
    Send(NM_PATCH_UPDATE_PROGRESS, 0, m_nFileCount);
    int k = 0;
    for (const PatchPackageInfo& package : m_vecPackages) {
        for (const PatchFileInfo& file : package.m_vecFiles) {
            ++k;
            Send(NM_PATCH_FILE_NAME, 0, reinterpret_cast<intptr_t>(file.m_strPath.c_str()));
            Send(NM_PATCH_FILE_INDEX, 0, k);
            Send(NM_PATCH_UPDATE_PROGRESS, k, m_nFileCount);
            const std::string gamePath = GamePath(file.m_strPath);
            // A new file replaces any installed one whatever the removal returns. The copy comes
            // from the work tree, where AnalysisFileNew left the verified file.
            if (file.m_nType == 1) {
                if (FileExists(gamePath))
                    RemoveFile(gamePath);
                if (!EnsureDirectory(gamePath, true)) {
                    Send(NM_PATCH_APPLY_ERROR, 0, CP_USER_FILE_ERROR);
                    WriteLog("FILE=%s,LINE=%d ,Analysis Error,CreateFileDir error  Path =%s", kSource, 386,
                             gamePath.c_str());
                    return CP_USER_FILE_ERROR;
                }
                const std::string analysisPath = AnalysisPath(file.m_strPath);
                if (!CopyFileOver(analysisPath, gamePath)) {
                    Send(NM_PATCH_APPLY_ERROR, 0, CP_USER_COPY_ERROR);
                    WriteLog("FILE=%s,LINE=%d ,Analysis Error,MoveFile error  Path =%s", kSource, 397,
                             analysisPath.c_str());
                    return CP_USER_COPY_ERROR;
                }
            } else if (file.m_nType == 2) {
                if (!EnsureDirectory(gamePath, true)) {
                    Send(NM_PATCH_APPLY_ERROR, 0, CP_USER_FILE_ERROR);
                    WriteLog("FILE=%s,LINE=%d ,Analysis Error,CreateFileDir error  Path =%s", kSource, 413,
                             gamePath.c_str());
                    return CP_USER_FILE_ERROR;
                }
                // A changed file must already be installed, since removing a missing file fails
                // and stops the phase. The copy comes from the unzip path, where
                // AnalysisFileUpdate left the verified result.
                if (!RemoveFile(gamePath)) {
                    Send(NM_PATCH_APPLY_ERROR, 0, CP_USER_FILE_ERROR);
                    WriteLog("FILE=%s,LINE=%d ,Analysis Error,DeleteFile error  Path =%s", kSource, 422,
                             gamePath.c_str());
                    return CP_USER_FILE_ERROR;
                }
                const std::string unzipPath = UnzipPath(file.m_strPath);
                if (!CopyFileOver(unzipPath, gamePath)) {
                    Send(NM_PATCH_APPLY_ERROR, 0, CP_USER_COPY_ERROR);
                    WriteLog("FILE=%s,LINE=%d ,Analysis Error,MoveFile error  Path =%s", kSource, 432,
                             unzipPath.c_str());
                    return CP_USER_COPY_ERROR;
                }
            } else if (file.m_nType == 3) {
                // Removing a file that is already gone counts as failure too.
                if (!RemoveFile(gamePath)) {
                    Send(NM_PATCH_APPLY_ERROR, 0, CP_USER_FILE_ERROR);
                    WriteLog("FILE=%s,LINE=%d ,Analysis Error,DeleteFile error  Path =%s", kSource, 447,
                             gamePath.c_str());
                    return CP_USER_FILE_ERROR;
                }
            }
        }
    }
    return CP_USER_SUCCESS;
}

// Loads the patch step and checks it against the installed game and the downloaded packages,
// filling m_strVersionOld, m_strVersionNew and m_vecPackages. It returns a CP_USER code and sends
// no message itself.
int KtPatchUser::PatchUser() {
    if (m_strPatchDir.empty() || m_strPatchInfoFile.empty()) {
        WriteLog("FILE=%s,LINE=%d ,patchFileDir=%s,patchInfoFile =%s not found", kSource, 29,
                 m_strPatchDir.c_str(), m_strPatchInfoFile.c_str());
        return CP_USER_FILE_ERROR;
    }
    const std::string infoPath = JoinPath(m_strPatchDir, m_strPatchInfoFile);
    if (!FileExists(infoPath)) {
        WriteLog("FILE=%s,LINE=%d ,patchFile=%s not found", kSource, 44, infoPath.c_str());
        return CP_USER_FILE_ERROR;
    }

    // The loader unscrambles in place: it works on a private copy so the step stays as downloaded.
    KtPatchInfo info;
    const std::string copyPath = GetUnCyptTempPath();
    // A copy left by an interrupted run must not stand in for a file that fails to copy.
    RemoveFile(copyPath);
    CopyFileOver(infoPath, copyPath);
    // An info file that cannot be unscrambled still returns 0 with empty versions. That then fails
    // the version comparison unless the installed version is empty too.
    int loaded = InputPatchInfoFile(info, copyPath);
    RemoveFile(copyPath);
    // A refused load or any name leaving its root rejects the whole step before the game version
    // is looked at.
    if (loaded != 0 || !RecordsStayInside(info)) {
        WriteLog("FILE=%s,LINE=%d ,InputPatchInfoFile error ,patchFile=%s", kSource, 57, infoPath.c_str());
        return CP_USER_PATCHINFO_ERROR;
    }
    m_strVersionOld = info.VersionOld;

    const std::string gameInfoPath = JoinPath(m_strGameDir, "GameInfo.ini");
    if (!FileExists(gameInfoPath)) {
        WriteLog("FILE=%s,LINE=%d ,Cant Find GameInfo.ini,PathofGameInfo=%s", kSource, 69,
                 gameInfoPath.c_str());
        return CP_USER_NO_GAMEINFO;
    }
    KtVersionRepairInfo installed(nullptr);
    if (!InputVerRepairInfoFile(installed, gameInfoPath))
        return CP_USER_ANALYSIS_ERROR;
    // This is an exact string comparison, so the step applies only to the version it starts from.
    if (m_strVersionOld != installed.m_strVersion) {
        WriteLog("FILE=%s,LINE=%d ,GameVersion not mate,GameVersion=%s,updateVersion=%s", kSource, 89,
                 m_strVersionOld.c_str(), installed.m_strVersion.c_str());
        return CP_USER_VERSION_MISMATCH;
    }
    m_strVersionNew = info.VersionNew;
    m_vecPackages = info.m_vecPackages;

    // Every package must exist and its MD5 hex must equal the listed one exactly before anything
    // is unzipped.
    for (const PatchPackageInfo& package : m_vecPackages) {
        const std::string packagePath = JoinPath(m_strPatchDir, package.m_strName);
        if (!FileExists(packagePath)) {
            WriteLog("FILE=%s,LINE=%d ,UpdatePackge cant find,Package=%s", kSource, 107, packagePath.c_str());
            return CP_USER_FILE_ERROR;
        }
        std::string md5;
        if (!GetMd5Checksum()->FileToHex(packagePath, md5)) {
            WriteLog("FILE=%s,LINE=%d ,UpdatePackge MD5 Make error,Package=%s", kSource, 116,
                     packagePath.c_str());
            return CP_USER_MD5_CALC_ERROR;
        }
        if (md5 != package.m_strMd5) {
            WriteLog("FILE=%s,LINE=%d ,Package Md5 not mate loaclMD5=%s,updateMd5=%s", kSource, 125,
                     md5.c_str(), package.m_strMd5.c_str());
            return CP_USER_MD5_MISMATCH;
        }
    }
    return CP_USER_SUCCESS;
}
