#pragma once
// Patch information files: one patch step with its packages and, per package, the game files
// it adds, changes or removes. Read through the profile reader; may be scrambled.
#include <cstdint>
#include <string>
#include <vector>

struct PatchFileInfo {
    std::string m_strPath;   // relative to the game directory, '\' separators; also the entry name
    int m_nType = 0;         // 1 new, 2 changed, 3 removed; other values carried, not acted on
    int m_nReserved = 0;     // read and kept
    std::string m_md5Check;  // MD5 hex the file must have after it is written
    std::string m_strSrcMd5; // MD5 hex the installed file must have before a delta is applied
};

struct PatchPackageInfo {
    std::string m_strName;                 // zip file name, relative to the downloaded patch's directory
    int m_nFileCount = 0;                  // number of file records in section "Package<i>"
    int64_t m_nSize = 0;                   // package size in bytes (64-bit: packages of 2 GiB and more)
    std::string m_strMd5;                  // MD5 hex of the package file
    std::vector<PatchFileInfo> m_vecFiles; // filled by InputPatchInfoFile only
};

class KtPatchInfo {
  public:
    KtPatchInfo() = default;
    virtual ~KtPatchInfo() = default;

    std::string VersionOld;
    std::string VersionNew;
    std::vector<PatchPackageInfo> m_vecPackages; // key order Package0, Package1, ...
};

// Loads a complete record. The file itself is unscrambled in place. -1 for an empty path, when
// a package name or file path would leave its root, or when the counts ask for more than a
// million records (the record is then left untouched); else 0, also when the file could not be
// unscrambled (the record then stays empty).
int InputPatchInfoFile(KtPatchInfo& info, const std::string& path);
// The same without the per-package file lines: versions and package list only.
int InputPatchPackageList(KtPatchInfo& info, const std::string& path);
