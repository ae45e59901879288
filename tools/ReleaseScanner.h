#pragma once
// Reads a release folder into the sorted file list that the server lists describe.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

class PublishReport;

struct ReleaseFile {
    std::string m_strPath;   // list form: relative, '\' separators
    std::string m_strFsPath; // where the file lies
    int64_t m_nSize = 0;
    std::string m_strMd5; // upper-case hex
    std::string m_strCrc; // CRC-32 hex, lowest byte first
};

struct ReleaseScanOptions {
    // Top-level names (compared case-insensitively) that are left out with a warning, such as
    // the "GameInfo.ini" that the publisher writes itself.
    std::set<std::string> m_setSkipTopLevel;
    // Whether to compute MD5 and CRC-32 (a patch needs them for both releases).
    bool m_bDigests = true;
};

// Lists every regular file below dir (symbolic links to files are followed, links to
// directories are refused), checks each path with CheckListPath, computes the digests and
// sorts by path in ascending byte order. False, with the reason in the report, on the first
// problem.
bool ScanReleaseFolder(const std::string& dir, const ReleaseScanOptions& options,
                       std::vector<ReleaseFile>& out, PublishReport& report);

// False (reason in the report) when the output root lies inside the release folder: the
// published tree would become part of the next release it reads.
bool CheckOutputOutsideRelease(const std::string& releaseDir, const std::string& outRoot,
                               PublishReport& report);

// MD5 and CRC-32 hex of a file through the launcher's own checksum objects.
bool DigestFile(const std::string& path, std::string& md5, std::string& crc);
bool Md5OfFile(const std::string& path, std::string& md5);
