#include "common/FileUtil.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/FileSystem.h"

namespace {

using platform::ToFsPath;

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool IsDirectory(const std::string& fsPath) {
    struct stat st {};
    return stat(fsPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Entry kind without following symbolic links; a link to a regular file counts as a file.
enum class EntryKind { Directory, File, Other };

EntryKind KindOf(int dirFd, const dirent* entry) {
    struct stat st {};
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::Other;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Directory;
    if (S_ISREG(st.st_mode))
        return EntryKind::File;
    if (S_ISLNK(st.st_mode) && fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
        return EntryKind::File;
    return EntryKind::Other;
}

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes the directory entry `name` of parentFd: a directory is emptied depth first and
// removed; anything else, symbolic links included, is unlinked and never followed.
bool DeleteTreeAt(int parentFd, const std::string& name) {
    int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A symbolic link goes; what it points to stays.
        struct stat st {};
        return fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
               unlinkat(parentFd, name.c_str(), 0) == 0;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    // Read the names first: deleting while readdir walks the same directory is unspecified.
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = readdir(dir)) {
        if (IsDotOrDotDot(entry->d_name))
            continue;
        struct stat st {};
        bool isDir = fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        entries.emplace_back(entry->d_name, isDir);
    }
    bool ok = true;
    for (const auto& [entryName, isDir] : entries) {
        ok = isDir ? DeleteTreeAt(fd, entryName) : unlinkat(fd, entryName.c_str(), 0) == 0;
        if (!ok)
            break;
    }
    closedir(dir);
    return ok && unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
}

// A short name of its own in the target's folder: the target's name plus a suffix would not fit
// when the name is already near the 255-byte limit (long UTF-8 names get there soon).
std::string TempSiblingName(const std::string& fsTarget) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = fsTarget.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : fsTarget.substr(0, slash + 1);
    return dir + ".kttmp." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
}

bool CopyContents(int in, int out) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (!WriteAll(out, buffer.data(), static_cast<size_t>(n)))
            return false;
    }
}

} // namespace

bool OverwriteExistingFile(const std::string& path, const void* data, size_t size) {
    if (path.empty() || (data == nullptr && size > 0))
        return false;
    std::string fsPath = ToFsPath(path);
    struct stat st {};
    if (stat(fsPath.c_str(), &st) != 0)
        return false; // never creates the file
    if (platform::IsReadOnly(fsPath) && !platform::ClearReadOnly(fsPath))
        return false;
    // O_NONBLOCK: a pipe in the way must not hang the worker; regular files ignore it.
    int fd = open(fsPath.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, static_cast<const char*>(data), size);
    if (close(fd) != 0)
        ok = false;
    return ok;
}

int64_t GetFileLength(const std::string& path) {
    if (path.empty())
        return -1;
    int fd = open(ToFsPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    int64_t length = -1;
    if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode))
        length = static_cast<int64_t>(st.st_size);
    close(fd);
    return length;
}

bool FileExists(const std::string& path) {
    if (path.empty())
        return false;
    struct stat st {};
    return stat(ToFsPath(path).c_str(), &st) == 0;
}

bool CopyFileOver(const std::string& source, const std::string& target) {
    if (source.empty() || target.empty())
        return false;
    std::string fsSource = ToFsPath(source);
    std::string fsTarget = ToFsPath(target);

    int in = open(fsSource.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat srcStat {};
    if (fstat(in, &srcStat) != 0 || !S_ISREG(srcStat.st_mode)) {
        close(in);
        return false;
    }

    struct stat dstStat {};
    if (lstat(fsTarget.c_str(), &dstStat) == 0) {
        // A link is replaced by the rename below; the file it points to is left alone.
        if (!S_ISLNK(dstStat.st_mode) && platform::IsReadOnly(fsTarget) &&
            !platform::ClearReadOnly(fsTarget)) {
            close(in);
            return false;
        }
    } else if (errno != ENOENT) {
        close(in);
        return false;
    }

    // Write a sibling and rename it over the target: the target is never half-written, and a
    // running program file can be replaced.
    std::string temp = TempSiblingName(fsTarget);
    int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = CopyContents(in, out);
    close(in);
    if (ok && fchmod(out, srcStat.st_mode & 07777) != 0)
        ok = false;
    if (close(out) != 0)
        ok = false;
    if (ok && rename(temp.c_str(), fsTarget.c_str()) != 0)
        ok = false;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

bool CreateDirectoryChain(const std::string& path) {
    if (path.empty())
        return false;
    std::string fsPath = ToFsPath(path);
    struct stat st {};
    if (stat(fsPath.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (mkdir(fsPath.c_str(), 0755) == 0)
        return true;
    if (errno == EEXIST)
        return IsDirectory(fsPath);
    if (errno != ENOENT)
        return false;
    size_t cut = fsPath.find_last_of('/');
    if (cut == std::string::npos || cut == 0)
        return false;
    std::string parent = fsPath.substr(0, cut);
    if (!CreateDirectoryChain(parent))
        return false;
    if (mkdir(fsPath.c_str(), 0755) == 0)
        return true;
    return errno == EEXIST && IsDirectory(fsPath);
}

bool EnsureDirectory(const std::string& path, bool pathIsFile) {
    if (path.size() < 2)
        return false;
    std::string dir = path;
    for (char& c : dir) {
        if (c == '/')
            c = '\\';
    }
    if (dir.back() == '\\')
        dir.pop_back();
    if (pathIsFile) {
        size_t cut = dir.find_last_of('\\');
        if (cut == std::string::npos)
            return true; // a bare file name lives in the working directory, which exists
        dir = cut == 0 ? std::string("\\") : dir.substr(0, cut);
    }
    return CreateDirectoryChain(dir);
}

bool DeleteDirectoryTree(const std::string& path) {
    if (path.empty())
        return false;
    std::string fsPath = ToFsPath(path);
    // A trailing '/' would make the kernel follow a link named by the path itself.
    while (fsPath.size() > 1 && fsPath.back() == '/')
        fsPath.pop_back();
    return DeleteTreeAt(AT_FDCWD, fsPath);
}

bool ListSubdirectories(const std::string& path, StringSet& names) {
    if (path.empty())
        return false;
    DIR* dir = opendir(ToFsPath(path).c_str());
    if (dir == nullptr)
        return false;
    int fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (!IsDotOrDotDot(entry->d_name) && KindOf(fd, entry) == EntryKind::Directory)
            names.insert(entry->d_name);
    }
    closedir(dir);
    return true;
}

bool CollectFiles(const std::string& root, const std::string& prefix, StringSet& out,
                  const StringSet& exclusions) {
    if (root.empty())
        return false;
    std::string dirPath = prefix.empty() ? root : root + "\\" + prefix;
    DIR* dir = opendir(ToFsPath(dirPath).c_str());
    if (dir == nullptr)
        return false;
    int fd = dirfd(dir);
    std::vector<std::string> subdirs;
    while (const dirent* entry = readdir(dir)) {
        if (IsDotOrDotDot(entry->d_name))
            continue;
        std::string name = entry->d_name;
        std::string relative = prefix.empty() ? name : prefix + "\\" + name;
        switch (KindOf(fd, entry)) {
        case EntryKind::Directory:
            if (exclusions.count(name) == 0)
                subdirs.push_back(relative);
            break;
        case EntryKind::File:
            if (exclusions.count(relative) == 0 && !StartsWithAnyPrefix(exclusions, prefix))
                out.insert(relative);
            break;
        case EntryKind::Other:
            break;
        }
    }
    closedir(dir);
    // Recurse after closing this level, so a deep tree holds one open directory at a time.
    for (const std::string& sub : subdirs)
        CollectFiles(root, sub, out, exclusions);
    return true;
}

bool StartsWithAnyPrefix(const StringSet& prefixes, const std::string& text) {
    for (const std::string& prefix : prefixes) {
        if (text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}
