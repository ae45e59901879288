#pragma once
// File-system services the launcher expects from the platform.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Turns '\' into '/' where a path meets the file system.
std::string ToFsPath(const std::string& path);

// Free bytes for the user on the volume of path: statvfs of the nearest existing directory.
bool GetFreeSpace(const std::string& path, uint64_t& freeBytes);

// The per-user private temporary folder: mode 0700, owned by the user, persistent across runs,
// never a fixed name directly in the shared /tmp. Created on first use. Ends without '/'.
// KT_TEMP_DIR overrides it (tests); the folder is still created with mode 0700. A folder below a
// directory that another user could rename (owned by somebody else, or open to all without the
// sticky bit) is not used: a fresh private folder stands in for it for the rest of the run.
std::string UserTempDir();

// Application-data folders (XDG): roaming = $XDG_CONFIG_HOME or ~/.config,
// local = $XDG_DATA_HOME or ~/.local/share, cache = $XDG_CACHE_HOME or ~/.cache. No trailing '/'.
std::string RoamingAppDataDir();
std::string LocalAppDataDir();
std::string CacheDir();

// Reads a whole regular file of at most maxBytes into data. The descriptor is close-on-exec and
// never waits on a pipe. False when the file cannot be opened, is not a regular file, or holds
// more than maxBytes. The path is taken as the file system sees it (a '\' stays a '\').
bool ReadFileLimited(const std::string& path, size_t maxBytes, std::string& data);

// Permission bits of the file that WriteFileAtomic puts in place.
enum class AtomicFileMode {
    Shared,       // 0666 less the umask, as any newly created file
    OwnerOnly,    // 0600 less the umask
    KeepExisting, // the bits of the file it replaces (the one a link points to); Shared when none
};

// Writes data to a fresh sibling of path (close-on-exec, flushed to the disk), then renames it
// over path: a reader sees the old or the new contents, never a part. A link at path is
// replaced, not followed. The sibling is removed when any step fails. The path is taken as the
// file system sees it (a '\' stays a '\').
bool WriteFileAtomic(const std::string& path, const std::string& data, AtomicFileMode mode);

// Read-only attribute: no write bit for anybody.
bool IsReadOnly(const std::string& path);
// Clears the read-only attribute (adds the owner write bit). True when writable afterwards.
bool ClearReadOnly(const std::string& path);

// An exclusive advisory lock on a file, held until Release or destruction. Used to keep a
// running copy of the launcher from being replaced under it.
class ExclusiveFileLock {
  public:
    ExclusiveFileLock() = default;
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
    // Opens the existing file and takes the lock without waiting. False when it is held elsewhere.
    bool TryLock(const std::string& path);
    void Release();
    bool Held() const { return m_fd >= 0; }
    // True when another process holds a lock on the file (the file exists and is locked).
    // Locks belong to an opening of the file, so a lock this process holds through an
    // ExclusiveFileLock counts as well.
    static bool IsLockedElsewhere(const std::string& path);

  private:
    int m_fd = -1;
};

} // namespace platform
