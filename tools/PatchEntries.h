#pragma once
// The file records of a patch step and their package entries: what differs between two
// releases, and each new or changed file packed as "KTRS" (whole) or "KTXD" (delta) inside
// LZMA blocks.
#include <cstdint>
#include <string>
#include <vector>

#include "patch/KtPatchInfo.h"
#include "tools/ReleaseScanner.h"

class PublishReport;
class TreeStaging;

// Record types of a patch information file.
constexpr int kRecordNew = 1;
constexpr int kRecordChanged = 2;
constexpr int kRecordRemoved = 3;

struct PatchEntryPlan {
    PatchFileInfo m_record;
    std::string m_strOldFs; // the old release's file (changed, removed)
    std::string m_strNewFs; // the new release's file (new, changed)
    int64_t m_nNewSize = 0;
    std::string m_strEntryFile; // the packed entry, made by MakePatchEntries; empty for removals
    int64_t m_nEntrySize = 0;
    bool m_bDelta = false;
};

// The records from old to new: removals first (so a file may become a folder), then new and
// changed files in path order. False when the launcher could not apply the difference (a
// folder that becomes a file).
bool DiffReleases(const std::vector<ReleaseFile>& oldFiles, const std::vector<ReleaseFile>& newFiles,
                  std::vector<PatchEntryPlan>& plan, PublishReport& report);

// Packs the entry of every new and changed record into the staging area's scratch space. A
// changed file travels as a delta when its packed delta is smaller than its packed whole;
// forceWhole (the list file) never does.
bool MakePatchEntry(PatchEntryPlan& entry, TreeStaging& staging, size_t lzmaBlock, bool forceWhole,
                    PublishReport& report);
