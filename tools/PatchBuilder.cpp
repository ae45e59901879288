/*
 * Publishes one patch step from an old release to a new one. Both release folders are scanned and
 * diffed, and each new or changed file becomes an LZMA entry. The new GameInfo.ini is appended
 * last as a changed record. Entries are grouped into zip packages, and an information file listing
 * every record per package is written. After an optional verification, the staged folder is
 * committed and the patch list is rewritten. Everything up to the commit happens in staging, so a
 * failure before that point leaves the published tree as it was.
 */
#include "tools/PatchBuilder.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/AutoPatchList.h"
#include "tools/DescriptorText.h"
#include "tools/LzmaEntryPacker.h"
#include "tools/PatchCheck.h"
#include "tools/PatchEntries.h"
#include "tools/PublishReport.h"
#include "tools/PublishRules.h"
#include "tools/TreeLayout.h"
#include "tools/TreeStaging.h"
#include "tools/VersionTree.h"
#include "tools/ZipWriter.h"

namespace fs = std::filesystem;

namespace {

struct PackagePlan {
    std::vector<const PatchEntryPlan*> m_vecEntries;
    // The sum of the entry sizes placed in this package, which PlanPackages compares against the
    // limit.
    uint64_t m_nFilled = 0;
};

// Entries in record order; a package closes before an entry would take it past the limit.
// Removals carry no entry and stay in the first package, ahead of everything else.
std::vector<PackagePlan> PlanPackages(const std::vector<PatchEntryPlan>& entries, uint64_t packageSize) {
    // A removal never opens a new package; it joins whichever package is last. With limit 100 and
    // entry sizes 70 and 40, the plan is two packages. A single entry of 150 sits alone, because a
    // package only closes once m_nFilled is above zero.
    std::vector<PackagePlan> packages(1);
    for (const auto& entry : entries) {
        uint64_t size = static_cast<uint64_t>(entry.m_nEntrySize);
        PackagePlan& last = packages.back();
        bool hasEntries = last.m_nFilled > 0;
        if (entry.m_record.m_nType != kRecordRemoved && hasEntries && last.m_nFilled + size > packageSize)
            packages.emplace_back();
        packages.back().m_vecEntries.push_back(&entry);
        packages.back().m_nFilled += size;
    }
    return packages;
}

bool CheckRequest(const PatchRequest& request, PublishReport& report) {
    std::string why;
    if (!CheckVersionText(request.m_strOldVersion, why) || !CheckVersionText(request.m_strNewVersion, why))
        return report.Fail(why);
    if (request.m_strOldVersion == request.m_strNewVersion)
        return report.Fail("the old and the new version are both \"" + request.m_strOldVersion + "\"");
    if (request.m_nPackageSize < kMinPackageSize)
        return report.Fail("the package size must be at least " + std::to_string(kMinPackageSize) + " bytes");
    // A block size of 0 means the default block size.
    size_t block = request.m_nLzmaBlock ? request.m_nLzmaBlock : kDefaultLzmaBlockSize;
    if (block < kMinLzmaBlockSize || block > kMaxLzmaBlockSize)
        return report.Fail("the LZMA block size must lie between " + std::to_string(kMinLzmaBlockSize) +
                           " and " + std::to_string(kMaxLzmaBlockSize) + " bytes");
    return true;
}

} // namespace

std::string PatchPackageName(size_t index) {
    char name[32];
    std::snprintf(name, sizeof(name), "package_%03zu.zip", index);
    return name;
}

bool PublishPatchStep(const PatchRequest& request, PublishReport& report, PatchStats* stats) {
    if (!CheckRequest(request, report))
        return false;
    const std::string& from = request.m_strOldVersion;
    const std::string& to = request.m_strNewVersion;
    // The same defaulting as CheckRequest, which has already validated this value.
    const size_t block = request.m_nLzmaBlock ? request.m_nLzmaBlock : kDefaultLzmaBlockSize;
    std::string why;

    // Both releases are checked, since the output must lie outside either one.
    if (!CheckOutputOutsideRelease(request.m_strOldDir, request.m_strOutRoot, report) ||
        !CheckOutputOutsideRelease(request.m_strNewDir, request.m_strOutRoot, report))
        return false;
    std::vector<ReleaseFile> oldFiles, newFiles;
    if (!ScanReleaseFolder(request.m_strOldDir, GameReleaseScanOptions(), oldFiles, report) ||
        !ScanReleaseFolder(request.m_strNewDir, GameReleaseScanOptions(), newFiles, report))
        return false;

    TreeStaging staging(request.m_strOutRoot);
    if (!staging.Prepare(why))
        return report.Fail(why);

    // Read the published list before anything is written: a list that cannot be extended
    // stops the run while the tree is still untouched.
    const std::string listRel = std::string(layout::kPatchDir) + "/" + layout::kPatchList;
    AutoPatchList patchList;
    // Read from the staging root, which is the published tree. A missing list gives an empty one,
    // while an overlong one fails here.
    if (!ReadAutoPatchList(staging.Root() + "/" + listRel, patchList, why))
        return report.Fail(why);

    std::vector<PatchEntryPlan> entries;
    if (!DiffReleases(oldFiles, newFiles, entries, report))
        return false;

    // Both releases' lists in the form asked for. The new one travels whole as a changed
    // record, last of all, so it replaces whatever form the installed list has and the game
    // names the new version only once every other file is in place.
    std::string oldListData, newListData;
    if (!MakeReleaseListData(from, oldFiles, request.m_bScramble, oldListData, report) ||
        !MakeReleaseListData(to, newFiles, request.m_bScramble, newListData, report))
        return false;
    // The "old-" and "new-" prefixes let both lists exist side by side in scratch.
    const std::string oldListPath = staging.ScratchPath("old-" + std::string(layout::kListName));
    const std::string newListPath = staging.ScratchPath("new-" + std::string(layout::kListName));
    PatchEntryPlan listEntry;
    if (!WriteWholeFile(oldListPath, oldListData, why) || !WriteWholeFile(newListPath, newListData, why))
        return report.Fail(why);
    listEntry.m_record.m_strPath = layout::kListName;
    listEntry.m_record.m_nType = kRecordChanged;
    // The record carries the new list's MD5 as md5Check and the old list's MD5 as the source MD5.
    if (!Md5OfFile(newListPath, listEntry.m_record.m_md5Check) ||
        !Md5OfFile(oldListPath, listEntry.m_record.m_strSrcMd5))
        return report.Fail("cannot read back the lists in " + staging.ScratchPath(""));
    listEntry.m_strNewFs = newListPath;
    listEntry.m_nNewSize = static_cast<int64_t>(newListData.size());

    PatchStats counts;
    uint64_t done = 0;
    for (auto& entry : entries) {
        // The total is one more than the diff entries, to count the list entry packed after the
        // loop.
        report.Progress("Packing entries", done++, entries.size() + 1, entry.m_record.m_strPath);
        // A removal is only counted; it gets no entry file, yet its record still goes into a
        // package.
        if (entry.m_record.m_nType == kRecordRemoved) {
            ++counts.m_nRemoved;
            continue;
        }
        if (!MakePatchEntry(entry, staging, block, false, report))
            return false;
        if (entry.m_record.m_nType == kRecordNew)
            ++counts.m_nNew;
        else
            ++counts.m_nChanged;
        if (entry.m_bDelta)
            ++counts.m_nDeltas;
    }
    if (!MakePatchEntry(listEntry, staging, block, true, report))
        return false;
    // Appended after planning order is fixed, so the list is the last record of the last package.
    entries.push_back(listEntry);
    report.Progress("Packing entries", done + 1, entries.size(), "");

    const std::string relDir = layout::PatchStepDir(from, to);
    std::string staged;
    if (!staging.StageDirectory(relDir, staged, why))
        return report.Fail(why);
    std::vector<PackagePlan> packages = PlanPackages(entries, request.m_nPackageSize);
    KtPatchInfo info;
    info.VersionOld = from;
    info.VersionNew = to;
    std::vector<WrittenFile> written;
    for (size_t k = 0; k < packages.size(); ++k) {
        const std::string name = PatchPackageName(k);
        report.Progress("Writing packages", k, packages.size(), name);
        const std::string path = staged + "/" + name;
        PatchPackageInfo package;
        package.m_strName = name;
        ZipWriter zip;
        if (!zip.Open(path, why))
            return report.Fail(why);
        // Every record enters the package's file list, removals included. Only records with an
        // entry file are also added to the zip, so the file count can exceed the zip's entry
        // count.
        for (const PatchEntryPlan* entry : packages[k].m_vecEntries) {
            package.m_vecFiles.push_back(entry->m_record);
            // The entries are LZMA already: deflating them again only costs time.
            if (!entry->m_strEntryFile.empty() &&
                !zip.AddFile(entry->m_record.m_strPath, entry->m_strEntryFile, false, why))
                return report.Fail(why);
        }
        if (!zip.Close(why))
            return report.Fail(why);
        package.m_nFileCount = static_cast<int>(package.m_vecFiles.size());
        // Size and MD5 are read back from the closed zip on disk, as the information file must
        // describe the downloaded bytes.
        std::error_code ec;
        package.m_nSize = static_cast<int64_t>(fs::file_size(path, ec));
        if (ec || !Md5OfFile(path, package.m_strMd5))
            return report.Fail("cannot read back the package " + path);
        written.push_back({relDir + "/" + name, package.m_nSize, true});
        info.m_vecPackages.push_back(std::move(package));
    }
    report.Progress("Writing packages", packages.size(), packages.size(), "");
    counts.m_nPackages = static_cast<int>(packages.size());

    const std::string infoName = layout::PatchInfoName(from, to);
    std::string infoData;
    // This information file follows m_bScramble, unlike the install tree's, and carries the
    // per-package file sections.
    if (!MakeDescriptorData(MakePatchInfoText(info, true), request.m_bScramble, infoData))
        return report.Fail("the patch information of " + from + " -> " + to + " is too large to scramble");
    if (!WriteWholeFile(staged + "/" + infoName, infoData, why))
        return report.Fail(why);

    // Verification reads the staged copy before the commit, so a failed check publishes nothing.
    if (request.m_bVerify &&
        !VerifyPatchStep(staged, infoName, oldFiles, oldListData, newFiles, newListData, report))
        return false;

    if (!staging.CommitDirectory(relDir, why))
        return report.Fail(why);
    // The patch list last: until it names the step, no launcher asks for its folder.
    AddPatchStep(patchList, from, to);
    // AddPatchStep has also set VersionNow to the new version, so the rewritten list points
    // launchers to this step.
    const std::string listText = MakeAutoPatchText(patchList.m_vecSteps, patchList.m_strVersionNow);
    if (!staging.WriteFileAtomic(listRel, listText, why))
        return report.Fail(why);

    report.EndProgress();
    for (const auto& w : written)
        report.Wrote(w.m_strPath, w.m_nSize, w.m_bDescriptor);
    report.Wrote(relDir + "/" + infoName, static_cast<int64_t>(infoData.size()), true);
    report.Wrote(listRel, static_cast<int64_t>(listText.size()), true);
    // stats is filled only on success and may be null.
    if (stats)
        *stats = counts;
    return true;
}
