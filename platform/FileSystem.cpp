#include "platform/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string HomeDir() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        return StripTrailingSlashes(home);
    }
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        return StripTrailingSlashes(pw->pw_dir);
    }
    return "/tmp"; // no home at all; only reached in stripped-down environments
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are to be
// ignored), else the fallback below the home folder.
std::string XdgDir(const char* variable, const char* homeRelative) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') {
        return StripTrailingSlashes(value);
    }
    return HomeDir() + "/" + homeRelative;
}

// mkdir -p; new folders get the given mode.
bool MakeDirs(const std::string& path, mode_t mode) {
    if (path.empty()) {
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (!MakeDirs(path.substr(0, slash), mode)) {
            return false;
        }
    }
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        return false;
    }
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Nobody but us (or root) can rename or replace entries of the directory: it is ours or root's,
// and not open to all unless the sticky bit keeps others' hands off our entries.
bool IsTrustedParent(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        return false;
    }
    return (st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// Every directory above path (made absolute) can be trusted.
bool HasTrustedAncestors(const std::string& path) {
    std::string full = path;
    if (full.empty() || full.front() != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof(cwd)) == nullptr) {
            return false;
        }
        full = std::string(cwd) + "/" + full;
    }
    for (size_t slash = full.find('/', 1); slash != std::string::npos; slash = full.find('/', slash + 1)) {
        if (!IsTrustedParent(full.substr(0, slash))) {
            return false;
        }
    }
    return IsTrustedParent("/");
}

bool IsPrivateDir(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 07777) == 0700;
}

// The folder must be a real directory (not a symbolic link) owned by us and closed to others,
// in a place where nobody else can swap it for something of theirs.
bool MakePrivateDir(const std::string& path) {
    if (!MakeDirs(path, 0700) || !HasTrustedAncestors(path)) {
        return false;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        return false;
    }
    if ((st.st_mode & 07777) != 0700 && chmod(path.c_str(), 0700) != 0) {
        return false;
    }
    return true;
}

} // namespace

std::string ToFsPath(const std::string& path) {
    std::string out = path;
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

bool GetFreeSpace(const std::string& path, uint64_t& freeBytes) {
    std::string probe = ToFsPath(path);
    if (probe.empty()) {
        probe = ".";
    }
    // Walk up to the nearest part of the path that exists: a folder about to be created
    // lives on the volume of its closest existing ancestor.
    struct stat st {};
    while (stat(probe.c_str(), &st) != 0) {
        probe = StripTrailingSlashes(probe);
        const size_t slash = probe.find_last_of('/');
        if (slash == std::string::npos) {
            probe = ".";
        } else if (slash == 0) {
            probe = "/";
        } else {
            probe.resize(slash);
        }
        if ((probe == "." || probe == "/") && stat(probe.c_str(), &st) != 0) {
            return false;
        }
    }
    struct statvfs vfs {};
    if (statvfs(probe.c_str(), &vfs) != 0) {
        return false;
    }
    freeBytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    return true;
}

std::string UserTempDir() {
    std::string dir;
    if (const char* over = std::getenv("KT_TEMP_DIR"); over && over[0] != '\0') {
        dir = StripTrailingSlashes(ToFsPath(over));
    } else {
        dir = CacheDir() + "/ktlauncher/tmp";
    }
    if (MakePrivateDir(dir)) {
        return dir;
    }
    // The usual folder is unusable (someone else's, a link, read-only home): fall back to a
    // fresh private folder with an unpredictable name, kept for the rest of this run.
    static std::mutex fallbackMutex;
    static std::string fallback;
    std::lock_guard<std::mutex> lock(fallbackMutex);
    if (fallback.empty() || !IsPrivateDir(fallback)) {
        std::string pattern = "/tmp/ktlauncher-XXXXXX";
        fallback = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    return fallback;
}

std::string RoamingAppDataDir() {
    return XdgDir("XDG_CONFIG_HOME", ".config");
}

std::string LocalAppDataDir() {
    return XdgDir("XDG_DATA_HOME", ".local/share");
}

std::string CacheDir() {
    return XdgDir("XDG_CACHE_HOME", ".cache");
}

bool ReadFileLimited(const std::string& path, size_t maxBytes, std::string& data) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // /proc and /sys report no true size, so read to the end and count.
    std::string result;
    char chunk[16384];
    bool ok = true;
    while (true) {
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        if (static_cast<size_t>(n) > maxBytes - result.size()) {
            ok = false;
            break;
        }
        result.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    if (ok) {
        data.swap(result);
    }
    return ok;
}

namespace {

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Opens a sibling of path that did not exist before. The kernel applies the umask to mode, as
// for any new file, so nobody has to change the process-wide umask to learn it.
int CreateSibling(const std::string& path, mode_t mode, std::string& temp) {
    static std::atomic<unsigned> s_nCounter{0};
    // A name left by a dead process of the same id is passed over.
    for (int attempt = 0; attempt < 64; ++attempt) {
        temp = path + ".kt" + std::to_string(getpid()) + "_" + std::to_string(s_nCounter++) + ".tmp";
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

} // namespace

bool WriteFileAtomic(const std::string& path, const std::string& data, AtomicFileMode mode) {
    struct stat old {};
    const bool keep = mode == AtomicFileMode::KeepExisting && stat(path.c_str(), &old) == 0;
    // Until it takes the old file's bits, the sibling is open to its owner only.
    const mode_t bits = (mode == AtomicFileMode::OwnerOnly || keep) ? 0600 : 0666;
    std::string temp;
    const int fd = CreateSibling(path, bits, temp);
    if (fd < 0) {
        return false;
    }
    // A file system without permission bits still takes the contents.
    if (keep) {
        fchmod(fd, old.st_mode & 07777);
    }
    bool ok = WriteAll(fd, data) && fsync(fd) == 0;
    if (close(fd) != 0) {
        ok = false;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
    }
    if (!ok) {
        unlink(temp.c_str());
    }
    return ok;
}

bool IsReadOnly(const std::string& path) {
    struct stat st {};
    if (stat(ToFsPath(path).c_str(), &st) != 0) {
        return false;
    }
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool ClearReadOnly(const std::string& path) {
    const std::string fsPath = ToFsPath(path);
    struct stat st {};
    if (stat(fsPath.c_str(), &st) != 0) {
        return false;
    }
    if ((st.st_mode & S_IWUSR) == 0 && chmod(fsPath.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) {
        return false;
    }
    return access(fsPath.c_str(), W_OK) == 0;
}

ExclusiveFileLock::~ExclusiveFileLock() {
    Release();
}

bool ExclusiveFileLock::TryLock(const std::string& path) {
    Release();
    // Close-on-exec: the lock belongs to this process image, not to programs it starts.
    const int fd = open(ToFsPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void ExclusiveFileLock::Release() {
    if (m_fd >= 0) {
        close(m_fd); // closing the only descriptor drops the lock
        m_fd = -1;
    }
}

bool ExclusiveFileLock::IsLockedElsewhere(const std::string& path) {
    const int fd = open(ToFsPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A shared probe conflicts with every exclusive holder, but two probing processes never
    // mistake each other for a holder.
    bool locked = false;
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        locked = errno == EWOULDBLOCK;
    }
    close(fd);
    return locked;
}

} // namespace platform
