/*
 * Writes into an output root through a private work directory below it, so readers of the root see
 * either the old or the new content. Prepare must succeed first: it creates the root, deletes work
 * folders of dead processes and makes this run's folder, on which StageDirectory, CommitDirectory,
 * WriteFileAtomic and ScratchPath build their paths. Staged directories wait in m_vecStaged until
 * CommitDirectory swaps them in, and the destructor deletes the work folder along with anything
 * never committed. One counter numbers the stage, old and file names, so none collide within a
 * run.
 */
#include "tools/TreeStaging.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Shared by every instance in the process, so two TreeStaging objects in one process get distinct
// run folders.
std::atomic<int> g_nRunCounter{0};

std::string ErrnoText(const std::error_code& ec) {
    return ec.message();
}

} // namespace

bool WriteWholeFile(const std::string& path, const std::string& data, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    // Checked after close, so an error from the final flush is caught as well.
    if (!out) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reading to the end sets eof and fail, which is expected; only bad marks a read error.
    return !in.bad();
}

TreeStaging::TreeStaging(std::string outRoot) : m_strRoot(std::move(outRoot)) {
    // Trailing slashes are dropped but a lone "/" is kept, so "out//" becomes "out".
    while (m_strRoot.size() > 1 && m_strRoot.back() == '/')
        m_strRoot.pop_back();
}

TreeStaging::~TreeStaging() {
    std::error_code ec;
    // m_strWorkDir is empty when Prepare never ran or failed, so nothing is deleted then;
    // fs::remove on the shared parent fails quietly while it still holds another run's folder.
    if (!m_strWorkDir.empty())
        fs::remove_all(m_strWorkDir, ec);
    // The shared parent goes only when no other run uses it.
    fs::remove(fs::path(m_strRoot) / WorkDirName(), ec);
}

bool TreeStaging::Prepare(std::string& error) {
    std::error_code ec;
    if (m_strRoot.empty()) {
        error = "no output root given";
        return false;
    }
    fs::create_directories(m_strRoot, ec);
    if (ec || !fs::is_directory(m_strRoot)) {
        error = "cannot create the output root " + m_strRoot + (ec ? ": " + ErrnoText(ec) : "");
        return false;
    }
    RemoveAbandonedRuns();
    // Example: the third instance prepared in process 4242 gets run-4242-3.
    std::string name = "run-" + std::to_string(getpid()) + "-" + std::to_string(++g_nRunCounter);
    m_strWorkDir = (fs::path(m_strRoot) / WorkDirName() / name).string();
    // A folder of that name left by an earlier process with the same pid is emptied before use.
    fs::remove_all(m_strWorkDir, ec);
    fs::create_directories(m_strWorkDir, ec);
    if (ec) {
        error = "cannot create the work directory " + m_strWorkDir + ": " + ErrnoText(ec);
        // Cleared so the destructor does not act on a folder that was never created.
        m_strWorkDir.clear();
        return false;
    }
    return true;
}

bool TreeStaging::StageDirectory(const std::string& relDir, std::string& stagedPath, std::string& error) {
    std::error_code ec;
    stagedPath = (fs::path(m_strWorkDir) / ("stage-" + std::to_string(++m_nCounter))).string();
    fs::create_directories(stagedPath, ec);
    if (ec) {
        error = "cannot create " + stagedPath + ": " + ErrnoText(ec);
        return false;
    }
    m_vecStaged.push_back({relDir, stagedPath});
    return true;
}

bool TreeStaging::CommitDirectory(const std::string& relDir, std::string& error) {
    auto it = m_vecStaged.begin();
    while (it != m_vecStaged.end() && it->m_strRelDir != relDir)
        ++it;
    if (it == m_vecStaged.end()) {
        error = "nothing staged for " + relDir;
        return false;
    }
    std::error_code ec;
    fs::path target = fs::path(m_strRoot) / relDir;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        error = "cannot create " + target.parent_path().string() + ": " + ErrnoText(ec);
        return false;
    }
    // A directory cannot be renamed over a non-empty one: move the old one aside first, so
    // the name is missing only between two renames.
    fs::path old;
    // symlink_status makes a link at the target, even a dangling one, count as present, so it is
    // moved aside rather than followed.
    if (fs::exists(fs::symlink_status(target))) {
        old = fs::path(m_strWorkDir) / ("old-" + std::to_string(++m_nCounter));
        fs::rename(target, old, ec);
        if (ec) {
            error = "cannot move the old " + target.string() + " aside: " + ErrnoText(ec);
            return false;
        }
    }
    fs::rename(it->m_strPath, target, ec);
    if (ec) {
        error = "cannot put " + target.string() + " in place: " + ErrnoText(ec);
        if (!old.empty()) {
            std::error_code ignored;
            // Renames the old directory back so ROOT/relDir keeps its previous content; an error
            // here is ignored because the first one is already reported.
            fs::rename(old, target, ignored);
        }
        return false;
    }
    // Erased only on success, so a failed commit can be retried, while a second commit of the same
    // relDir reports nothing staged.
    m_vecStaged.erase(it);
    if (!old.empty())
        fs::remove_all(old, ec);
    return true;
}

bool TreeStaging::WriteFileAtomic(const std::string& relPath, const std::string& data, std::string& error) {
    std::error_code ec;
    fs::path target = fs::path(m_strRoot) / relPath;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        error = "cannot create " + target.parent_path().string() + ": " + ErrnoText(ec);
        return false;
    }
    // The temporary file lies in the work folder on the same file system, so the rename replaces
    // target in one step.
    std::string temp = ScratchPath("file-" + std::to_string(++m_nCounter));
    if (!WriteWholeFile(temp, data, error))
        return false;
    fs::rename(temp, target, ec);
    if (ec) {
        error = "cannot put " + target.string() + " in place: " + ErrnoText(ec);
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

void TreeStaging::RemoveAbandonedRuns() {
    // A run that was killed leaves its work folder behind; its process no longer exists.
    std::error_code ec;
    const fs::path work = fs::path(m_strRoot) / WorkDirName();
    for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("run-", 0) != 0)
            continue;
        // strtol stops at the '-' after the pid, so "run-4242-3" gives 4242.
        long pid = std::strtol(name.c_str() + 4, nullptr, 10);
        // Signal 0 only probes the process; ESRCH means it is gone, while success or EPERM keeps
        // the folder.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

std::string TreeStaging::ScratchPath(const std::string& name) {
    return (fs::path(m_strWorkDir) / name).string();
}
