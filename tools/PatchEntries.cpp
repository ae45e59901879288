/*
 * Works out the file records between two releases and packs each one's package entry into the
 * staging scratch space. DiffReleases merges the two path-sorted file lists, collects removals
 * separately and puts them in front. It fails when a new file would replace an old folder.
 * MakePatchEntry always packs the whole file first. For a changed file it then tries an xdelta
 * delta, packs it and keeps whichever packed form is smaller. A file-wide counter gives every
 * entry distinct scratch names.
 */
#include "tools/PatchEntries.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "patch/KtPatcher_xdelta.h"
#include "tools/LzmaEntryPacker.h"
#include "tools/PublishReport.h"
#include "tools/TreeStaging.h"

namespace fs = std::filesystem;

namespace {

// The length argument keeps the trailing NUL, making this a 5-byte prefix for whole entries.
const std::string kWholePrefix("KTRS\0", 5);

// -1 stands for a missing or unreadable file, so callers can compare the result like a size.
int64_t SizeOf(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

// The counter grows with every MakePatchEntry call in the process, so no two entries share a
// scratch name.
int g_nEntryCounter = 0;

} // namespace

// A merge walk that relies on both lists being sorted by m_strPath; the lower_bound search below
// relies on it as well. Example: old {a, b} and new {b, c} give a removed, b compared, and c new.
bool DiffReleases(const std::vector<ReleaseFile>& oldFiles, const std::vector<ReleaseFile>& newFiles,
                  std::vector<PatchEntryPlan>& plan, PublishReport& report) {
    plan.clear();
    std::vector<PatchEntryPlan> removals;
    size_t i = 0, j = 0;
    while (i < oldFiles.size() || j < newFiles.size()) {
        const ReleaseFile* o = i < oldFiles.size() ? &oldFiles[i] : nullptr;
        const ReleaseFile* n = j < newFiles.size() ? &newFiles[j] : nullptr;
        PatchEntryPlan entry;
        if (n && (!o || n->m_strPath < o->m_strPath)) {
            entry.m_record = {n->m_strPath, kRecordNew, 0, n->m_strMd5, ""};
            entry.m_strNewFs = n->m_strFsPath;
            entry.m_nNewSize = n->m_nSize;
            plan.push_back(entry);
            ++j;
        } else if (o && (!n || o->m_strPath < n->m_strPath)) {
            entry.m_record = {o->m_strPath, kRecordRemoved, 0, o->m_strMd5, o->m_strMd5};
            entry.m_strOldFs = o->m_strFsPath;
            removals.push_back(entry);
            ++i;
        } else {
            // A path in both releases becomes a record only when its MD5 or its size differs.
            if (o->m_strMd5 != n->m_strMd5 || o->m_nSize != n->m_nSize) {
                entry.m_record = {n->m_strPath, kRecordChanged, 0, n->m_strMd5, o->m_strMd5};
                entry.m_strOldFs = o->m_strFsPath;
                entry.m_strNewFs = n->m_strFsPath;
                entry.m_nNewSize = n->m_nSize;
                plan.push_back(entry);
            }
            ++i;
            ++j;
        }
    }
    // The applier deletes removed files one by one and cannot delete a folder: a new file
    // where the old release had a folder would fail on the player's machine.
    for (const auto& added : plan) {
        if (added.m_record.m_nType != kRecordNew)
            continue;
        // Example: a new file "data" while the old release holds "data\x.pak". lower_bound lands
        // on the first path not below "data\", whose prefix matches, so the step fails.
        const std::string folder = added.m_record.m_strPath + "\\";
        auto it =
            std::lower_bound(oldFiles.begin(), oldFiles.end(), folder,
                             [](const ReleaseFile& f, const std::string& p) { return f.m_strPath < p; });
        if (it != oldFiles.end() && it->m_strPath.compare(0, folder.size(), folder) == 0)
            return report.Fail("the folder " + added.m_record.m_strPath +
                               " of the old release is a file in the new one; the launcher cannot patch that "
                               "(rename the file, or publish a fresh install)");
    }
    // Removals go in front, keeping their own path order.
    plan.insert(plan.begin(), removals.begin(), removals.end());
    return true;
}

bool MakePatchEntry(PatchEntryPlan& entry, TreeStaging& staging, size_t lzmaBlock, bool forceWhole,
                    PublishReport& report) {
    const int n = ++g_nEntryCounter;
    const std::string whole = staging.ScratchPath("entry-" + std::to_string(n) + ".whole");
    std::string why;
    if (!PackLzmaEntry(kWholePrefix, entry.m_strNewFs, whole, lzmaBlock, why))
        return report.Fail("cannot pack " + entry.m_record.m_strPath + ": " + why);
    entry.m_strEntryFile = whole;
    entry.m_nEntrySize = SizeOf(whole);
    entry.m_bDelta = false;
    // The whole entry always exists by this point. New records and forced ones stop here with it.
    if (forceWhole || entry.m_record.m_nType != kRecordChanged)
        return true;

    // The delta maker writes "KTXD" 00 + the VCDIFF delta itself; it only needs packing.
    const std::string delta = staging.ScratchPath("entry-" + std::to_string(n) + ".xd");
    int ret = GetXdeltaPatcher()->MakeDelta(entry.m_strOldFs, entry.m_strNewFs, delta);
    if (ret != KT_PATCHER_SUCCESS) {
        report.Warn("no delta for " + entry.m_record.m_strPath + " (xdelta3 failed with code " +
                    std::to_string(ret) + "); it travels whole");
        return true;
    }
    // A raw delta is dropped when it is not smaller than the new file plus 5. Example: for a
    // 1000-byte file, a 1005-byte delta is removed and the whole entry kept.
    if (SizeOf(delta) >= entry.m_nNewSize + 5) {
        std::error_code ec;
        fs::remove(delta, ec);
        return true;
    }
    const std::string packedDelta = delta + ".lzma";
    // An empty prefix is used because the delta file already starts with its own header.
    if (!PackLzmaEntry("", delta, packedDelta, lzmaBlock, why))
        return report.Fail("cannot pack the delta of " + entry.m_record.m_strPath + ": " + why);
    std::error_code ec;
    fs::remove(delta, ec);
    int64_t deltaSize = SizeOf(packedDelta);
    // The delta wins only when strictly smaller. On a tie, or when its size cannot be read (-1),
    // the whole entry stays.
    if (deltaSize >= 0 && deltaSize < entry.m_nEntrySize) {
        fs::remove(whole, ec);
        entry.m_strEntryFile = packedDelta;
        entry.m_nEntrySize = deltaSize;
        entry.m_bDelta = true;
    } else {
        fs::remove(packedDelta, ec);
    }
    return true;
}
