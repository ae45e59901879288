/*
 * Publishes a release folder as one version of a server tree. It checks the version text, scans
 * the release without digests, and copies every file into a staged folder. It then digests the
 * copies, writes the list file beside them and commits the folder. Only after that is the version
 * file rewritten atomically. The game and launcher trees differ only in the tree folder, the
 * version folder prefix and the top-level names the scan skips. The report gets progress while
 * copying, and the written files are reported only once every step has succeeded.
 */
#include "tools/VersionTree.h"

#include <filesystem>
#include <system_error>

#include "tools/DescriptorText.h"
#include "tools/PublishReport.h"
#include "tools/PublishRules.h"
#include "tools/TreeLayout.h"
#include "tools/TreeStaging.h"

namespace fs = std::filesystem;

namespace {

// Turns a list path into the slash form used in report paths, e.g. "data\a.bin" becomes
// "data/a.bin".
std::string SlashPath(const std::string& listPath) {
    std::string out = listPath;
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

bool PublishVersionTree(const VersionTreeRequest& request, const char* treeDir, const char* prefix,
                        const ReleaseScanOptions& scanOptions, PublishReport& report) {
    std::string why;
    if (!CheckVersionText(request.m_strVersion, why))
        return report.Fail(why);

    // The copies are what goes out, so their digests are the ones listed: a release folder
    // that changes while it is published cannot produce a list that lies.
    if (!CheckOutputOutsideRelease(request.m_strReleaseDir, request.m_strOutRoot, report))
        return false;
    ReleaseScanOptions options = scanOptions;
    // The caller's options are copied and digests switched off, since each file is digested after
    // it is copied below.
    options.m_bDigests = false;
    std::vector<ReleaseFile> files;
    if (!ScanReleaseFolder(request.m_strReleaseDir, options, files, report))
        return false;

    TreeStaging staging(request.m_strOutRoot);
    if (!staging.Prepare(why))
        return report.Fail(why);
    // For example, tree folder "GameVersion", prefix "Game_" and version "1.2" give
    // "GameVersion/Game_1.2".
    const std::string relDir = std::string(treeDir) + "/" + prefix + request.m_strVersion;
    std::string staged;
    // On success, staged holds the filesystem path where files go until the folder is committed.
    if (!staging.StageDirectory(relDir, staged, why))
        return report.Fail(why);

    std::vector<WrittenFile> written;
    uint64_t done = 0;
    for (auto& file : files) {
        // Progress is reported before each copy, so the count runs from 0 to size-1 here, and the
        // closing call after the loop reports the full count.
        report.Progress("Copying", done++, files.size(), file.m_strPath);
        std::string target = ListPathToFs(staged, file.m_strPath);
        std::error_code ec;
        // copy_file is tried only when the parent folders exist, and either error ends the
        // publish.
        fs::create_directories(fs::path(target).parent_path(), ec);
        if (!ec)
            fs::copy_file(file.m_strFsPath, target, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return report.Fail("cannot copy " + file.m_strFsPath + ": " + ec.message());
        // This overwrites the digests in files, so the list made below carries the digests of the
        // copies.
        if (!DigestFile(target, file.m_strMd5, file.m_strCrc))
            return report.Fail("cannot read back the copy of " + file.m_strFsPath);
        // The size also comes from the copy, so the list matches the bytes that were written.
        file.m_nSize = static_cast<int64_t>(fs::file_size(target, ec));
        // Entries are only collected here and reported at the end, so a publish that fails later
        // reports no copied files.
        written.push_back({relDir + "/" + SlashPath(file.m_strPath), file.m_nSize, false});
    }
    report.Progress("Copying", done, files.size(), "");

    std::string listData;
    if (!MakeReleaseListData(request.m_strVersion, files, request.m_bScramble, listData, report))
        return false;
    if (!WriteWholeFile(staged + "/" + layout::kListName, listData, why))
        return report.Fail(why);
    // The commit follows the list file, so a committed version folder always holds its list.
    if (!staging.CommitDirectory(relDir, why))
        return report.Fail(why);

    // The version file last: until it names the new folder, nobody looks into it.
    const std::string versionPath = std::string(treeDir) + "/" + layout::kVersionFile;
    const std::string versionText = request.m_strVersion + "\n";
    // Written atomically, so a reader sees either the old version name or the new one.
    if (!staging.WriteFileAtomic(versionPath, versionText, why))
        return report.Fail(why);

    report.EndProgress();
    for (const auto& w : written)
        report.Wrote(w.m_strPath, w.m_nSize, false);
    report.Wrote(relDir + "/" + layout::kListName, static_cast<int64_t>(listData.size()), true);
    report.Wrote(versionPath, static_cast<int64_t>(versionText.size()), true);
    return true;
}

} // namespace

ReleaseScanOptions GameReleaseScanOptions() {
    ReleaseScanOptions options;
    // Only a top-level list file is skipped, so a stale list in the release folder cannot be
    // copied over the new one.
    options.m_setSkipTopLevel = {layout::kListName};
    return options;
}

ReleaseScanOptions LauncherReleaseScanOptions() {
    ReleaseScanOptions options;
    // The installed list, the running copy, the logs and the launcher's work folders belong to
    // one installation, never to a release.
    options.m_setSkipTopLevel = {
        layout::kListName, "Launch.bin", "Launch.log",    "Launch.log.bak",    "temp_d",
        "temp_patch",      "temp_game",  "temp_launcher", "temp_game_install", "TempUpdata"};
    return options;
}

bool MakeReleaseListData(const std::string& version, const std::vector<ReleaseFile>& files, bool scramble,
                         std::string& data, PublishReport& report) {
    // Any failure of MakeDescriptorData is reported as the list being too large to scramble.
    if (!MakeDescriptorData(MakeVersionListText(version, files), scramble, data))
        return report.Fail("the file list of " + version + " is too large to scramble");
    return true;
}

bool PublishGameTree(const VersionTreeRequest& request, PublishReport& report) {
    return PublishVersionTree(request, layout::kGameDir, layout::kGamePrefix, GameReleaseScanOptions(),
                              report);
}

bool PublishLauncherTree(const VersionTreeRequest& request, PublishReport& report) {
    return PublishVersionTree(request, layout::kLauncherDir, layout::kLauncherPrefix,
                              LauncherReleaseScanOptions(), report);
}
