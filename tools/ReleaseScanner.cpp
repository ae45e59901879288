/*
 * Turns a release folder into a sorted list of ReleaseFile entries and computes their MD5 and
 * CRC-32 through the launcher's checksum objects. ScanReleaseFolder walks the tree and converts
 * each relative path to the backslash-separated list form. It refuses links to folders and
 * anything that is neither a regular file nor a folder, and it leaves out configured top-level
 * names with a warning. Failures go to the PublishReport and end the scan at the first one;
 * warnings do not. CheckOutputOutsideRelease is a separate check that keeps the published tree out
 * of the folder being scanned.
 */
#include "tools/ReleaseScanner.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "patch/KtChecksum.h"
#include "tools/PublishReport.h"
#include "tools/PublishRules.h"

namespace fs = std::filesystem;

namespace {

// Lowers ASCII letters only, independent of locale, so "GameInfo.INI" and "gameinfo.ini" match in
// the skip set and in the letter-case check.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The list form of a path below the release root; false when a name holds a backslash,
// which would turn into a separator on the launcher's side.
bool ToListPath(const fs::path& relative, std::string& listPath) {
    // Joins the parts with '\', so data/maps/a.bin becomes data\maps\a.bin.
    listPath.clear();
    for (const auto& part : relative) {
        std::string name = part.string();
        if (name.find('\\') != std::string::npos)
            return false;
        if (!listPath.empty())
            listPath += '\\';
        listPath += name;
    }
    return true;
}

} // namespace

bool Md5OfFile(const std::string& path, std::string& md5) {
    // Cleared first so a failed read leaves no stale value; only a result of 1 from FileToHex
    // counts as success.
    md5.clear();
    return GetMd5Checksum()->FileToHex(path, md5) == 1;
}

bool DigestFile(const std::string& path, std::string& md5, std::string& crc) {
    crc.clear();
    // The CRC is computed only when the MD5 succeeded; crc was cleared, so it stays empty when the
    // MD5 fails.
    return Md5OfFile(path, md5) && GetCrcChecksum()->FileToHex(path, crc) == 1;
}

bool CheckOutputOutsideRelease(const std::string& releaseDir, const std::string& outRoot,
                               PublishReport& report) {
    std::error_code ec;
    fs::path release = fs::weakly_canonical(releaseDir, ec);
    fs::path out = ec ? fs::path() : fs::weakly_canonical(outRoot, ec);
    if (ec || release.empty() || out.empty())
        return true; // the scan reports a missing folder more clearly
    // Example: release /r and output /r/pub give "pub" and fail; output /x gives "../x" and
    // passes; the same folder gives "." and fails too.
    auto rel = out.lexically_relative(release);
    if (!rel.empty() && *rel.begin() != "..")
        return report.Fail("the output root " + outRoot + " lies inside the release folder " + releaseDir);
    return true;
}

bool ScanReleaseFolder(const std::string& dir, const ReleaseScanOptions& options,
                       std::vector<ReleaseFile>& out, PublishReport& report) {
    out.clear();
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec))
        return report.Fail("the release folder " + dir + " does not exist or is not a folder");

    std::set<std::string> skip;
    for (const auto& name : options.m_setSkipTopLevel)
        skip.insert(Lower(name));

    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
    if (ec)
        return report.Fail("cannot read the release folder " + dir + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec)
            return report.Fail("cannot read the release folder " + dir + ": " + ec.message());
        const fs::path& path = it->path();
        fs::path relative = path.lexically_relative(dir);
        std::string listPath;
        if (!ToListPath(relative, listPath))
            return report.Fail("the file name " + path.string() +
                               " holds a backslash, which the launcher reads as "
                               "a folder separator");
        // symlink_status sees the link itself while status follows it, so a link to a file is
        // listed like the file, and a link to a folder is told apart from a real folder.
        fs::file_status linkStatus = it->symlink_status(ec);
        fs::file_status status = it->status(ec);
        if (fs::is_directory(status)) {
            if (fs::is_symlink(linkStatus))
                return report.Fail("the release folder holds a link to a folder: " + path.string() +
                                   " (copy the folder in, or leave it out)");
            // Only entries directly below dir are matched; disabling recursion keeps the skipped
            // folder's contents out of the list.
            if (it.depth() == 0 && skip.count(Lower(relative.string()))) {
                report.Warn("left out the folder " + listPath + " (never published)");
                it.disable_recursion_pending();
            }
            continue;
        }
        if (!fs::is_regular_file(status))
            return report.Fail("the release folder holds " + path.string() +
                               ", which is neither a regular file nor a folder");
        if (it.depth() == 0 && skip.count(Lower(relative.string()))) {
            report.Warn("left out " + listPath + " of the release folder (the publisher writes its own)");
            continue;
        }
        std::string why;
        // Skipped names continue before this point, so they never reach CheckListPath.
        if (!CheckListPath(listPath, why))
            return report.Fail("cannot publish " + path.string() + ": " + why);
        ReleaseFile file;
        file.m_strPath = listPath;
        file.m_strFsPath = path.string();
        file.m_nSize = static_cast<int64_t>(fs::file_size(path, ec));
        if (ec)
            return report.Fail("cannot read the size of " + path.string() + ": " + ec.message());
        out.push_back(std::move(file));
    }

    std::sort(out.begin(), out.end(),
              [](const ReleaseFile& a, const ReleaseFile& b) { return a.m_strPath < b.m_strPath; });
    // Each path is compared, lowered, only with its neighbour in the sorted list; a match is a
    // warning and does not stop the scan.
    for (size_t i = 1; i < out.size(); ++i)
        if (Lower(out[i].m_strPath) == Lower(out[i - 1].m_strPath))
            report.Warn("the paths " + out[i - 1].m_strPath + " and " + out[i].m_strPath +
                        " differ only in letter case; on a Windows file system they are one file");

    if (options.m_bDigests) {
        uint64_t done = 0;
        for (auto& file : out) {
            // Progress is reported before each file, from 0 to size-1, and once more after the
            // loop with done equal to the total.
            report.Progress("Checksums", done++, out.size(), file.m_strPath);
            if (!DigestFile(file.m_strFsPath, file.m_strMd5, file.m_strCrc))
                return report.Fail("cannot read " + file.m_strFsPath + " to compute its checksums");
        }
        report.Progress("Checksums", done, out.size(), "");
    }
    return true;
}
