#pragma once
// One patch step A -> B: the changed, new and removed files between two release folders,
// packed as the launcher's patch entries into zip packages, described by
// "patchinfo_A_B.ini", and announced in "AutoPatch.ini".
#include <cstddef>
#include <cstdint>
#include <string>

class PublishReport;

constexpr uint64_t kDefaultPackageSize = 64ull << 20;
constexpr uint64_t kMinPackageSize = 1024;

struct PatchRequest {
    std::string m_strOldDir;
    std::string m_strOldVersion;
    std::string m_strNewDir;
    std::string m_strNewVersion;
    std::string m_strOutRoot;
    bool m_bScramble = false; // patchinfo and the GameInfo.ini entry in the scrambled form
    // A package closes before an entry would take it past this size; a larger entry travels
    // in a package of its own.
    uint64_t m_nPackageSize = kDefaultPackageSize;
    size_t m_nLzmaBlock = 0; // unpacked bytes per LZMA block; 0 = the default
    bool m_bVerify = false;  // apply the step to a copy of the old release before publishing
};

struct PatchStats {
    int m_nNew = 0;     // new files (GameInfo.ini not counted)
    int m_nChanged = 0; // changed files (GameInfo.ini not counted)
    int m_nRemoved = 0;
    int m_nDeltas = 0; // changed files that travel as deltas
    int m_nPackages = 0;
};

// Builds AutoPatch/AutoPatch_A_B and then rewrites AutoPatch/AutoPatch.ini.
bool PublishPatchStep(const PatchRequest& request, PublishReport& report, PatchStats* stats = nullptr);

// The name of package k (from 0).
std::string PatchPackageName(size_t index);
