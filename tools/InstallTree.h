#pragma once
// The "InstallVersion" tree: a "version" file and, per version, the install information file
// "intallinfo_<v>.ini" with the zip pages it lists. Unpacked into the game root, the pages give
// the release with its own GameInfo.ini.
#include <cstdint>
#include <string>

class PublishReport;

constexpr uint64_t kDefaultPageSize = 128ull << 20;
constexpr uint64_t kMinPageSize = 1024;

struct InstallTreeRequest {
    std::string m_strReleaseDir;
    std::string m_strVersion;
    std::string m_strOutRoot;
    bool m_bScramble = false; // the GameInfo.ini inside the pages; the information file stays plain
    // A page closes before a file would take its unpacked contents past this; a larger file
    // travels in a page of its own.
    uint64_t m_nPageSize = kDefaultPageSize;
};

bool PublishInstallTree(const InstallTreeRequest& request, PublishReport& report);

// The name of page k (from 0).
std::string InstallPageName(size_t index);
