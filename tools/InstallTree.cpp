/*
 * Publishes the install tree for one release. The request is checked and the release scanned, then
 * an output directory is staged. The release's list is written to scratch, the files are packed
 * into zip pages of bounded size with the list in the last page, and the information file naming
 * each page is written. The staged directory is then committed, and only after that is the
 * "version" file rewritten. Written files go to the report only once every step has succeeded, so
 * a failed run reports nothing as written.
 */
#include "tools/InstallTree.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/DescriptorText.h"
#include "tools/PublishReport.h"
#include "tools/PublishRules.h"
#include "tools/ReleaseScanner.h"
#include "tools/TreeLayout.h"
#include "tools/TreeStaging.h"
#include "tools/VersionTree.h"
#include "tools/ZipWriter.h"

namespace fs = std::filesystem;

namespace {

struct PagePlan {
    std::vector<const ReleaseFile*> m_vecFiles;
    bool m_bWithList = false; // the release's GameInfo.ini goes last into the last page
};

// Greedy packing in file order. Starting with one empty page means an empty release still yields
// one page, holding only the list. With pageSize 100 and sizes 60, 50, 30, the pages are {60} and
// {50, 30}.
std::vector<PagePlan> PlanPages(const std::vector<ReleaseFile>& files, uint64_t pageSize) {
    std::vector<PagePlan> pages(1);
    uint64_t filled = 0;
    for (const auto& file : files) {
        uint64_t size = static_cast<uint64_t>(file.m_nSize);
        // Only a page that already holds files can close. A file larger than the page size
        // therefore lands alone in a fresh page instead of producing an empty one.
        if (!pages.back().m_vecFiles.empty() && filled + size > pageSize) {
            pages.emplace_back();
            filled = 0;
        }
        pages.back().m_vecFiles.push_back(&file);
        filled += size;
    }
    // The list last of all: an install that stops half-way leaves no list behind, so the
    // launcher still sees a game to install rather than a broken one.
    pages.back().m_bWithList = true;
    return pages;
}

} // namespace

std::string InstallPageName(size_t index) {
    char name[32];
    // At least three digits: index 7 gives "page_007.zip". Index 1000 gives "page_1000.zip", still
    // well within the buffer.
    std::snprintf(name, sizeof(name), "page_%03zu.zip", index);
    return name;
}

bool PublishInstallTree(const InstallTreeRequest& request, PublishReport& report) {
    std::string why;
    if (!CheckVersionText(request.m_strVersion, why))
        return report.Fail(why);
    if (request.m_nPageSize < kMinPageSize)
        return report.Fail("the page size must be at least " + std::to_string(kMinPageSize) + " bytes");

    if (!CheckOutputOutsideRelease(request.m_strReleaseDir, request.m_strOutRoot, report))
        return false;
    std::vector<ReleaseFile> files;
    if (!ScanReleaseFolder(request.m_strReleaseDir, GameReleaseScanOptions(), files, report))
        return false;
    // Empty files still go into the pages and the list; this is only a warning.
    for (const auto& file : files)
        if (file.m_nSize == 0)
            report.Warn(
                "the empty file " + file.m_strPath +
                " is not created by a page install (the launcher skips empty entries); a repair restores it");

    TreeStaging staging(request.m_strOutRoot);
    if (!staging.Prepare(why))
        return report.Fail(why);
    // Pages and the information file are written into the staged copy of this directory; the
    // published tree changes only at CommitDirectory.
    const std::string relDir = layout::InstallPageDir(request.m_strVersion);
    std::string staged;
    if (!staging.StageDirectory(relDir, staged, why))
        return report.Fail(why);

    std::string listData;
    if (!MakeReleaseListData(request.m_strVersion, files, request.m_bScramble, listData, report))
        return false;
    // The list is kept in scratch so it can be added as the final entry of the last page.
    const std::string listPath = staging.ScratchPath(layout::kListName);
    if (!WriteWholeFile(listPath, listData, why))
        return report.Fail(why);

    std::vector<PagePlan> plan = PlanPages(files, request.m_nPageSize);
    KtPatchInfo info;
    info.VersionOld = request.m_strVersion;
    info.VersionNew = request.m_strVersion;
    std::vector<WrittenFile> written;
    for (size_t k = 0; k < plan.size(); ++k) {
        report.Progress("Packing pages", k, plan.size(), InstallPageName(k));
        const std::string name = InstallPageName(k);
        const std::string pagePath = staged + "/" + name;
        ZipWriter zip;
        if (!zip.Open(pagePath, why))
            return report.Fail(why);
        for (const ReleaseFile* file : plan[k].m_vecFiles)
            if (!zip.AddFile(file->m_strPath, file->m_strFsPath, true, why))
                return report.Fail(why);
        // The list entry goes after that page's release files, so it is the last entry of the
        // whole install.
        if (plan[k].m_bWithList && !zip.AddFile(layout::kListName, listPath, true, why))
            return report.Fail(why);
        // Read before Close. The page's file count includes the list entry when the page carries
        // it.
        int entries = zip.EntryCount();
        if (!zip.Close(why))
            return report.Fail(why);

        PatchPackageInfo page;
        page.m_strName = name;
        page.m_nFileCount = entries;
        std::error_code ec;
        // Size and MD5 come from the closed zip on disk, so the information file describes the
        // exact bytes the launcher will download.
        page.m_nSize = static_cast<int64_t>(fs::file_size(pagePath, ec));
        if (ec || !Md5OfFile(pagePath, page.m_strMd5))
            return report.Fail("cannot read back the page " + pagePath);
        info.m_vecPackages.push_back(page);
        written.push_back({relDir + "/" + name, page.m_nSize, true});
    }
    report.Progress("Packing pages", plan.size(), plan.size(), "");

    // The information file after its pages, the version file after everything.
    const std::string infoName = layout::InstallInfoName(request.m_strVersion);
    // Written plain, whatever m_bScramble says; only the list inside the pages follows that
    // setting.
    const std::string infoText = MakePatchInfoText(info, false);
    if (!WriteWholeFile(staged + "/" + infoName, infoText, why))
        return report.Fail(why);
    // The directory is committed before the version file is written, so "version" never names a
    // version whose pages are not yet in place.
    if (!staging.CommitDirectory(relDir, why))
        return report.Fail(why);
    const std::string versionPath = std::string(layout::kInstallDir) + "/" + layout::kVersionFile;
    const std::string versionText = request.m_strVersion + "\n";
    if (!staging.WriteFileAtomic(versionPath, versionText, why))
        return report.Fail(why);

    report.EndProgress();
    for (const auto& w : written)
        report.Wrote(w.m_strPath, w.m_nSize, w.m_bDescriptor);
    report.Wrote(relDir + "/" + infoName, static_cast<int64_t>(infoText.size()), true);
    report.Wrote(versionPath, static_cast<int64_t>(versionText.size()), true);
    return true;
}
