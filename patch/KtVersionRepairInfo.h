#pragma once
// Version file lists: a version and every file of that release with size, MD5 and CRC-32.
// Read through IniDocument from a temporary unscrambled copy; the given file is never changed.
#include <cstdint>
#include <string>
#include <vector>

class MessageTarget;

struct VersionFileInfo {
    std::string m_strPath; // relative to the directory the list describes
    int64_t m_nSize = 0;   // 64-bit: files of 2 GiB and more
    std::string m_strMd5;  // MD5 hex
    std::string m_strCrc;  // CRC-32 hex, lowest byte first
    int m_nFlag = 0;       // non-zero: checked in the restricted repair mode
};

class KtVersionRepairInfo {
  public:
    // owner receives the progress of InputVerRepairInfoFile; null reports nothing.
    explicit KtVersionRepairInfo(MessageTarget* owner = nullptr) : m_pOwner(owner) {}
    virtual ~KtVersionRepairInfo() = default;

    std::string m_strVersion;
    std::vector<VersionFileInfo> m_vecFiles; // key order File0, File1, ...
    MessageTarget* m_pOwner;
};

// The scratch copy every unscrambling read works on: "GameInfo.ini.UnCypt" in the user's
// private temporary folder (empty when there is none). One worker at a time.
std::string GetUnCyptTempPath();

// Loads a complete list, sending NM_VERLIST_LOAD_* to the owner. False when the file cannot be
// unscrambled (or does not exist), or when an entry's path would leave its root (the record is
// then left untouched and nothing is sent).
bool InputVerRepairInfoFile(KtVersionRepairInfo& info, const std::string& path);
// Fills only the version (profile reader, 260-byte buffer). False when it cannot be unscrambled.
bool InputVersionOnly(KtVersionRepairInfo& info, const std::string& path);
