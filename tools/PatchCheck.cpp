/*
 * Applies a patch step with the launcher's own KtPatchUser applier and then checks the result
 * against the release it should produce. ApplyPatchStep checks its inputs and picks the patch
 * information name. It then copies the patch folder into a fresh private folder, makes that folder
 * the working directory for the applier's run, and reads back the Launch.log left there.
 * VerifyPatchStep builds a copy of the old release and its list in a second private folder and
 * passes it to ApplyPatchStep. It then walks the patched tree and compares each file's MD5 with a
 * map of the expected new release. PrivateFolder and WorkingDirectory are scope guards, and their
 * declaration order decides when the directory is restored and when the scratch space disappears.
 */
#include "tools/PatchCheck.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>
#include <unistd.h>

#include "patch/KtPatchUser.h"
#include "platform/FileSystem.h"
#include "tools/PublishReport.h"
#include "tools/PublishRules.h"
#include "tools/TreeLayout.h"
#include "tools/TreeStaging.h"

namespace fs = std::filesystem;

namespace {

// A private folder below the user's temporary folder, removed with everything in it when the
// object goes.
class PrivateFolder {
  public:
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder itself. On failure
    // m_strPath stays empty, so the destructor has nothing to remove.
    bool Create(std::string& error) {
        std::string pattern = platform::UserTempDir() + "/publisher-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            error = "cannot create a temporary folder: " + std::string(std::strerror(errno));
            return false;
        }
        m_strPath = pattern;
        return true;
    }
    // The error_code form of remove_all keeps a failed cleanup from throwing out of a destructor.
    ~PrivateFolder() {
        std::error_code ec;
        if (!m_strPath.empty())
            fs::remove_all(m_strPath, ec);
    }
    const std::string& Path() const { return m_strPath; }

  private:
    std::string m_strPath;
};

// Runs the applier with the working directory changed, and changes it back.
class WorkingDirectory {
  public:
    // The previous directory is recorded before chdir. If either step fails, m_bEntered stays
    // false and the destructor leaves the process's directory as it is.
    bool Enter(const std::string& dir, std::string& error) {
        std::error_code ec;
        m_strPrevious = fs::current_path(ec).string();
        if (ec || ::chdir(dir.c_str()) != 0) {
            error = "cannot enter " + dir;
            return false;
        }
        m_bEntered = true;
        return true;
    }
    ~WorkingDirectory() {
        if (m_bEntered && ::chdir(m_strPrevious.c_str()) != 0) {
            // Nothing sensible is left to do; the caller's paths are absolute.
        }
    }

  private:
    std::string m_strPrevious;
    bool m_bEntered = false;
};

// The one patchinfo_*.ini in the folder, or "" with the reason in error.
std::string FindPatchInfo(const std::string& patchDir, std::string& error) {
    std::error_code ec;
    std::vector<std::string> found;
    // Iteration stops quietly at the first error, so an unreadable folder ends up reported as
    // holding no patchinfo file.
    for (fs::directory_iterator it(patchDir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string file = it->path().filename().string();
        // Only the prefix and the ".ini" suffix are tested, so any name between them counts as a
        // match.
        if (file.rfind("patchinfo_", 0) == 0 && file.size() > 4 &&
            file.compare(file.size() - 4, 4, ".ini") == 0)
            found.push_back(file);
    }
    // Both zero and several matches fail. With several, the caller has to pick one through
    // infoName.
    if (found.size() != 1) {
        error = found.empty() ? "no patchinfo_*.ini in " + patchDir
                              : "more than one patchinfo_*.ini in " + patchDir + "; name one with --info";
        return std::string();
    }
    return std::move(found.front());
}

} // namespace

const char* PatchResultName(int code) {
    switch (code) {
    case CP_USER_SUCCESS:
        return "CP_USER_SUCCESS";
    case CP_USER_VERSION_MISMATCH:
        return "CP_USER_VERSION_MISMATCH";
    case CP_USER_FILE_ERROR:
        return "CP_USER_FILE_ERROR";
    case CP_USER_COPY_ERROR:
        return "CP_USER_COPY_ERROR";
    case CP_USER_PATCHINFO_ERROR:
        return "CP_USER_PATCHINFO_ERROR";
    case CP_USER_NO_GAMEINFO:
        return "CP_USER_NO_GAMEINFO";
    case CP_USER_MD5_CALC_ERROR:
        return "CP_USER_MD5_CALC_ERROR";
    case CP_USER_MD5_MISMATCH:
        return "CP_USER_MD5_MISMATCH";
    case CP_USER_UNZIP_ERROR:
        return "CP_USER_UNZIP_ERROR";
    case CP_USER_ANALYSIS_ERROR:
        return "CP_USER_ANALYSIS_ERROR";
    default:
        return "unknown";
    }
}

int ApplyPatchStep(const std::string& patchDir, const std::string& infoName, const std::string& gameDir,
                   std::string& log, std::string& error) {
    // The log is cleared first, so every -1 return comes back with an empty log.
    log.clear();
    std::error_code ec;
    if (!fs::is_directory(patchDir, ec)) {
        error = "the patch folder " + patchDir + " does not exist";
        return -1;
    }
    if (!fs::is_directory(gameDir, ec)) {
        error = "the game folder " + gameDir + " does not exist";
        return -1;
    }
    // FindPatchInfo has already set error when it returns "", so the empty-name check below can
    // return -1 without writing a reason.
    const std::string name = infoName.empty() ? FindPatchInfo(patchDir, error) : infoName;
    if (name.empty())
        return -1;
    // The name is later joined to the copied folder's path, so separators and ".." are refused to
    // keep it a file directly inside the patch folder.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "..") {
        error = "--info names a file inside the patch folder, not a path: " + name;
        return -1;
    }
    if (!fs::is_regular_file(fs::path(patchDir) / name, ec)) {
        error = "the patch folder " + patchDir + " holds no " + name;
        return -1;
    }

    PrivateFolder temp;
    if (!temp.Create(error))
        return -1;
    const std::string copy = temp.Path() + "/patch";
    // The target "patch" does not exist yet, so the copy creates it. Only this copy is handed to
    // the applier, and the caller's patchDir is left as it was.
    fs::copy(patchDir, copy, fs::copy_options::recursive, ec);
    if (ec) {
        error = "cannot copy the patch folder " + patchDir + ": " + ec.message();
        return -1;
    }
    // The applier runs after the chdir below, so a relative gameDir would resolve against the
    // temporary folder; it is made absolute first. Example: "game" run from /home/u becomes
    // "/home/u/game/".
    std::string game = fs::absolute(gameDir, ec).lexically_normal().string();
    if (game.empty() || game.back() != '/')
        game += '/';

    int code;
    {
        // The inner block restores the working directory before the log is read. temp is declared
        // earlier, so it is destroyed later, after the directory has been left.
        WorkingDirectory cwd;
        if (!cwd.Enter(temp.Path(), error))
            return -1;
        KtPatchUser user(nullptr);
        user.SetPatchInfo(name, copy + "/");
        user.m_strGameDir = game;
        code = user.UpdatePatchFile();
    }
    // ReadWholeFile's result is not checked; when no log was written, log simply stays empty.
    ReadWholeFile(temp.Path() + "/Launch.log", log);
    return code;
}

bool VerifyPatchStep(const std::string& patchDir, const std::string& infoName,
                     const std::vector<ReleaseFile>& oldFiles, const std::string& oldListData,
                     const std::vector<ReleaseFile>& newFiles, const std::string& newListData,
                     PublishReport& report) {
    PrivateFolder temp;
    std::string why;
    if (!temp.Create(why))
        return report.Fail(why);
    const std::string game = temp.Path() + "/game";
    std::error_code ec;
    uint64_t done = 0;
    // Each old file is copied to its list path below game, creating its parent folders as needed.
    // The first failed copy ends the verification.
    for (const auto& file : oldFiles) {
        report.Progress("Verifying: old release", done++, oldFiles.size(), file.m_strPath);
        std::string target = ListPathToFs(game, file.m_strPath);
        fs::create_directories(fs::path(target).parent_path(), ec);
        if (!ec)
            fs::copy_file(file.m_strFsPath, target, ec);
        if (ec)
            return report.Fail("verification: cannot copy " + file.m_strFsPath + ": " + ec.message());
    }
    // game is created explicitly because an empty old release would otherwise leave no folder to
    // write the list into.
    fs::create_directories(game, ec);
    if (!WriteWholeFile(game + "/" + layout::kListName, oldListData, why))
        return report.Fail("verification: " + why);

    report.Progress("Verifying: applying", 0, 1, infoName);
    std::string log;
    int code = ApplyPatchStep(patchDir, infoName, game, log, why);
    // ApplyPatchStep uses -1 only for setup problems, so any other non-success value is the
    // applier's own code and gets reported together with its log.
    if (code < 0)
        return report.Fail("verification: " + why);
    if (code != CP_USER_SUCCESS)
        return report.Fail("verification: the launcher's applier returned " + std::to_string(code) + " (" +
                           PatchResultName(code) + ") on a copy of the old release; its log:\n" + log);

    // The patched copy must hold exactly the new release and its list.
    std::map<std::string, std::string> expected;
    // Keys are '/'-separated and relative to game, matching lexically_relative below. Example:
    // "client\vortanis.exe" becomes "client/vortanis.exe".
    for (const auto& file : newFiles)
        expected[ListPathToFs("", file.m_strPath)] = file.m_strMd5;
    std::string listMd5;
    const std::string listCopy = temp.Path() + "/expected-list";
    // The list is written to a file because its MD5 is taken through Md5OfFile, which reads a
    // path.
    if (!WriteWholeFile(listCopy, newListData, why) || !Md5OfFile(listCopy, listMd5))
        return report.Fail("verification: " + why);
    expected[layout::kListName] = listMd5;

    // Each matched file is erased from the map, so an extra or differing file fails at once and
    // whatever is left after the walk is missing. Folders are skipped, so a leftover empty folder
    // passes.
    for (fs::recursive_directory_iterator it(game, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        std::string rel = it->path().lexically_relative(game).string();
        auto found = expected.find(rel);
        if (found == expected.end())
            return report.Fail("verification: the patched game holds " + rel +
                               ", which the new release has not");
        std::string md5;
        if (!Md5OfFile(it->path().string(), md5) || md5 != found->second)
            return report.Fail("verification: the patched " + rel + " differs from the new release");
        expected.erase(found);
    }
    if (ec)
        return report.Fail("verification: cannot read the patched game: " + ec.message());
    // Only the first missing path in map order is reported.
    if (!expected.empty())
        return report.Fail("verification: the patched game lacks " + expected.begin()->first);
    return true;
}
