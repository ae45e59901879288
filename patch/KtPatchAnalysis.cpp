// Making one file record ready: unpack its entry, apply a delta or take the whole file, and
// check the result's MD5 before anything reaches the game directory.
#include "patch/KtPatchUser.h"

#include "common/FileUtil.h"
#include "common/Log.h"
#include "patch/KtChecksum.h"
#include "patch/KtPatcher_xdelta.h"

namespace {
// Fills the FILE field of every log line below.
const char* const kSource = "KtPatchUser";
} // namespace

// Prepares a new file (type 1). The unzipped entry is LZMA-unpacked in place when needed and
// stripped of its container prefix into the work copy. It is accepted only if that copy's MD5 hex
// equals m_md5Check, and CopyPhase later installs this work copy.
bool KtPatchUser::AnalysisFileNew(const PatchFileInfo& file) {
    WriteLog("Start AnalysisFileNew");
    const std::string& path = file.m_strPath;
    const std::string unzipPath = UnzipPath(path);
    const std::string analysisPath = AnalysisPath(path);

    if (!FileExists(unzipPath)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, FileExist error  Path =%s", kSource, 831,
                 unzipPath.c_str());
        return false;
    }
    // DoUnLzma takes the record path, not the unzip path, and replaces the unzipped entry with its
    // decoded bytes, so the next step reads plain content.
    if (CheckIsLzma(unzipPath) && !DoUnLzma(path)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, DoUnLzma error  Path =%s", kSource, 842, path.c_str());
        return false;
    }
    if (!DoAnalysisFile(unzipPath, analysisPath)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, DoAnalysisFile error  Path =%s", kSource, 852,
                 unzipPath.c_str());
        return false;
    }
    std::string md5;
    if (!GetMd5Checksum()->FileToHex(analysisPath, md5)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, CCT_MD5 error  Path =%s", kSource, 862,
                 analysisPath.c_str());
        return false;
    }
    if (md5 != file.m_md5Check) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, mate md5 error ", kSource, 871);
        return false;
    }
    return true;
}

// Prepares a changed file (type 2). Unlike the new-file path, the checked result ends up at the
// unzip path, which is where CopyPhase takes it from.
bool KtPatchUser::AnalysisFileUpdate(const PatchFileInfo& file) {
    WriteLog("Start AnalysisFileUpdate");
    const std::string& path = file.m_strPath;
    const std::string unzipPath = UnzipPath(path);
    const std::string analysisPath = AnalysisPath(path);
    EnsureDirectory(unzipPath, true);

    if (!FileExists(unzipPath)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, FileExist error  Path =%s", kSource, 903,
                 unzipPath.c_str());
        return false;
    }
    if (CheckIsLzma(unzipPath) && !DoUnLzma(path)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, DoUnLzma error  Path =%s", kSource, 914, path.c_str());
        return false;
    }
    // Besides writing the work copy, this resets m_bUserXdel and sets it when the entry starts
    // with the KTXD prefix, which chooses the branch below.
    if (!DoAnalysisFile(unzipPath, analysisPath)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, DoAnalysisFile error  Path =%s", kSource, 924,
                 unzipPath.c_str());
        return false;
    }

    std::string md5;
    if (m_bUserXdel) {
        WriteLog("start m_bUserXdel");
        // A delta applies only to the source it was made from, so the installed file must match
        // m_strSrcMd5 first.
        const std::string gamePath = GamePath(path);
        if (!GetMd5Checksum()->FileToHex(gamePath, md5)) {
            WriteLog("FILE=%s,LINE=%d ,Analysis Error, CCT_MD5 error  Path =%s", kSource, 937,
                     analysisPath.c_str());
            return false;
        }
        if (md5 != file.m_strSrcMd5) {
            WriteLog("FILE=%s,LINE=%d ,Analysis Error, mate md5 error file=%s", kSource, 946, path.c_str());
            return false;
        }
        // Reads the installed file and the delta in the work copy and writes the result over the
        // unzipped entry. Any nonzero return is failure.
        if (GetXdeltaPatcher()->ApplyDelta(gamePath, analysisPath, unzipPath) != 0) {
            WriteLog("FILE=%s,LINE=%d ,CPT_XDELTA Error, mate md5 error SrcDir =%s,DifDir =%s,DstDir =%s",
                     kSource, 957, gamePath.c_str(), analysisPath.c_str(), unzipPath.c_str());
            return false;
        }
        // The source digest is dropped so the string can be reused for the result's digest.
        md5.clear();
    } else {
        // Whole-file case: the unzipped entry is replaced by the prefix-stripped work copy, so
        // both branches leave the candidate at the unzip path.
        if (!RemoveFile(unzipPath)) {
            WriteLog("FILE=%s,LINE=%d ,Analysis Error, DeleteFile error  Path =%s", kSource, 970,
                     unzipPath.c_str());
            return false;
        }
        if (!CopyFileOver(analysisPath, unzipPath)) {
            WriteLog("FILE=%s,LINE=%d ,Analysis Error, MoveFile error  Path =%s", kSource, 980,
                     analysisPath.c_str());
            return false;
        }
    }

    if (!GetMd5Checksum()->FileToHex(unzipPath, md5)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, CCT_MD5 error  Path =%s", kSource, 991,
                 analysisPath.c_str());
        return false;
    }
    // Final gate for both branches: the file CopyPhase will install must equal m_md5Check.
    if (md5 != file.m_md5Check) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, mate md5 errorPath =%s strmD5 "
                 "=%s,itPatchFileInfoVec->m_md5Check =%s",
                 kSource, 1001, path.c_str(), md5.c_str(), file.m_md5Check.c_str());
        return false;
    }
    return true;
}
