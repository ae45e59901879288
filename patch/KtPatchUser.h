#pragma once
// Applies one downloaded patch step to the installed game (verify, unzip, make every file
// ready, copy into the game directory), and unpacks the archive pages of a full installation.
// Progress goes to the owner as the NM_PATCH_* / NM_INSTALL_* messages of PatchMessages.h.
#include "patch/KtPatchInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class MessageTarget;

// Result codes of UpdatePatchFile, PatchUser and InstallGamePage.
constexpr int CP_USER_SUCCESS = 0;
constexpr int CP_USER_VERSION_MISMATCH = 1;
constexpr int CP_USER_FILE_ERROR = 2;
constexpr int CP_USER_COPY_ERROR = 3;
constexpr int CP_USER_PATCHINFO_ERROR = 4;
constexpr int CP_USER_NO_GAMEINFO = 5;
constexpr int CP_USER_MD5_CALC_ERROR = 6;
constexpr int CP_USER_MD5_MISMATCH = 7;
constexpr int CP_USER_UNZIP_ERROR = 8;
constexpr int CP_USER_ANALYSIS_ERROR = 9;

class KtPatchUser {
  public:
    // Work folders, relative to the working directory.
    static constexpr const char* kWorkDir = "TempUpdata";
    static constexpr const char* kUnzipDir = "TempUpdata\\Unzip";
    static constexpr const char* kScratchDir = "TempUpdata\\Unzip\\Temp";
    // Unzipping and entry copying move data in chunks of this size.
    static constexpr size_t kChunkSize = 10485760;

    // owner receives the progress messages; null reports nothing.
    explicit KtPatchUser(MessageTarget* owner);
    virtual ~KtPatchUser();
    KtPatchUser(const KtPatchUser&) = delete;
    KtPatchUser& operator=(const KtPatchUser&) = delete;

    // Name of the patch information file inside patchDir, and the directory of the step.
    void SetPatchInfo(const std::string& patchInfoFile, const std::string& patchDir);
    // Install information file (full path) and the directory that holds the pages.
    void SetInstallPages(const std::string& installInfoFile, const std::string& pageDir);

    // The whole application of one step: CP_USER_* code.
    int UpdatePatchFile();
    // Verification of the step: patch information, installed version, package MD5 values.
    int PatchUser();
    // Make one record ready: a new file at its analysis path, a changed one at its unzip path.
    bool AnalysisFileNew(const PatchFileInfo& file);
    bool AnalysisFileUpdate(const PatchFileInfo& file);
    // Unpacks every non-empty file entry below destDir. An entry whose name would leave
    // destDir, or whose size needs ZIP64 (4 GiB and more), fails the whole call before
    // anything is written.
    bool UnzipPackage(const std::string& zipPath, const std::string& destDir);
    // Unpacks every install page into the game's root directory ("..\").
    int InstallGamePage();

    // Entry containers: "LZMA" block sequence outside, "KTCP"/"KTXD"/"KTRS" prefixes inside.
    bool CheckIsLzma(const std::string& path);
    bool DoUnLzma(const std::string& recordPath);
    bool DoAnalysisFile(const std::string& source, const std::string& target);

    // The three places of a record path P.
    static std::string UnzipPath(const std::string& recordPath);
    static std::string AnalysisPath(const std::string& recordPath);
    std::string GamePath(const std::string& recordPath) const;

    // Joins with a backslash unless dir is empty or already ends with a separator.
    static std::string JoinPath(const std::string& dir, const std::string& name);

    std::string m_strGameDir; // holds GameInfo.ini; set by the caller before UpdatePatchFile
    std::string m_strPatchInfoFile;
    std::string m_strPatchDir;
    std::string m_strVersionOld;
    std::string m_strVersionNew;
    std::vector<PatchPackageInfo> m_vecPackages;
    bool m_bUserXdel = false; // set by DoAnalysisFile when the entry is a delta
    int m_nFileCount = 0;
    int m_nNewCount = 0;
    int m_nChangeCount = 0;
    int m_nDeleteCount = 0;
    std::string m_strInstallInfoFile;
    std::string m_strPageDir;

  private:
    intptr_t Send(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    int Fail(int code); // sends NM_PATCH_APPLY_ERROR with code and returns it
    int CopyPhase();
    static bool RecordsStayInside(const KtPatchInfo& info);
    static bool RemoveFile(const std::string& path); // a file only, never a directory

    MessageTarget* m_pOwner;
};
