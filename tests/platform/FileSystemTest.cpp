/*
 * Tests the POSIX file helpers. They turn backslashes into slashes, measure free space, pick a
 * private temp folder from KT_TEMP_DIR or XDG_CACHE_HOME, read bounded regular files, and locate
 * XDG application folders. They also clear read-only bits, take flock-based exclusive locks and
 * write files atomically with chosen permission bits. Tests build their own folders with
 * TempFolder and set variables with ScopedEnv. ScopedUmask pins the umask, because the bits of new
 * files depend on it.
 */
#include "platform/FileSystem.h"

#include "platform/Event.h"
#include "platform/Process.h"

#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

using namespace platform;
using namespace platform_test;

namespace {

TEST(FileSystemTest, BackslashesBecomeSlashes) {
    // Only separators change; dots, spaces and the empty string stay as they are.
    EXPECT_EQ(ToFsPath(".\\launcher.ini"), "./launcher.ini");
    EXPECT_EQ(ToFsPath("..\\GameInfo.ini"), "../GameInfo.ini");
    EXPECT_EQ(ToFsPath("temp_patch\\AutoPatch_1.0_1.1\\a b"), "temp_patch/AutoPatch_1.0_1.1/a b");
    EXPECT_EQ(ToFsPath("/already/fine"), "/already/fine");
    EXPECT_EQ(ToFsPath(""), "");
}

TEST(FileSystemTest, FreeSpaceOfAPathNotYetMadeIsThatOfItsVolume) {
    TempFolder dir;
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(dir.Path().c_str(), &vfs), 0);
    // The volume's total size is blocks times fragment size; each result must lie in (0, total].
    const uint64_t total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    // A path not yet made, one with backslashes and a trailing separator, and the folder itself
    // all report the volume they would live on.
    for (const std::string& path : {dir / "not/yet/there", dir.Path() + "\\deep\\er\\", dir.Path()}) {
        SCOPED_TRACE(path);
        uint64_t free = 0;
        ASSERT_TRUE(GetFreeSpace(path, free));
        EXPECT_GT(free, 0u);
        EXPECT_LE(free, total);
    }
    ScopedChdir cd(dir.Path());
    uint64_t free = 0;
    // A relative path is resolved against the working folder that ScopedChdir set.
    EXPECT_TRUE(GetFreeSpace("relative\\missing", free));
    EXPECT_GT(free, 0u);
}

TEST(FileSystemTest, TempFolderIsPrivate) {
    TempFolder dir;
    // The trailing slash is dropped, the missing folders a/b/private are created, and the mode
    // ends at 0700.
    ScopedEnv env("KT_TEMP_DIR", dir / "a/b/private/");
    const std::string temp = UserTempDir();
    EXPECT_EQ(temp, dir / "a/b/private");
    EXPECT_TRUE(std::filesystem::is_directory(temp));
    EXPECT_EQ(ModeOf(temp), 0700u);

    // An existing folder open to others is closed again.
    std::filesystem::create_directory(dir / "open");
    std::filesystem::permissions(dir / "open", std::filesystem::perms(0777));
    ScopedEnv env2("KT_TEMP_DIR", dir / "open");
    EXPECT_EQ(UserTempDir(), dir / "open");
    EXPECT_EQ(ModeOf(dir / "open"), 0700u);
}

TEST(FileSystemTest, TempFolderDefaultsBelowTheCacheFolder) {
    TempFolder dir;
    // With KT_TEMP_DIR unset, the folder is ktlauncher/tmp below XDG_CACHE_HOME.
    ScopedEnv unset("KT_TEMP_DIR", std::nullopt);
    ScopedEnv cache("XDG_CACHE_HOME", dir / "cache");
    const std::string temp = UserTempDir();
    EXPECT_EQ(temp, dir / "cache/ktlauncher/tmp");
    EXPECT_EQ(ModeOf(temp), 0700u);
    EXPECT_EQ(UserTempDir(), temp); // persistent: the same folder on every call
}

TEST(FileSystemTest, TempFolderThroughASymbolicLinkIsNotTrusted) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    // A link is not accepted: another directory is returned. lstat confirms that it is itself a
    // directory, owned by the effective user, with mode 0700.
    ScopedEnv env("KT_TEMP_DIR", dir / "link");
    const std::string temp = UserTempDir();
    ASSERT_FALSE(temp.empty());
    EXPECT_NE(temp, dir / "link");
    struct stat st {};
    ASSERT_EQ(lstat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(UserTempDir(), temp); // the same stand-in for the rest of the run
    // Removing the folder makes the next call create a new one.
    std::filesystem::remove(temp);
    // A stand-in that vanished is made anew.
    const std::string again = UserTempDir();
    EXPECT_TRUE(std::filesystem::is_directory(again));
    EXPECT_EQ(ModeOf(again), 0700u);
    std::filesystem::remove(again);
}

TEST(FileSystemTest, TempFolderBelowAFolderOpenToAllIsNotUsed) {
    // Anybody could rename our folder out of a folder open to all and put theirs in its place.
    TempFolder dir;
    std::filesystem::create_directory(dir / "shared");
    std::filesystem::permissions(dir / "shared", std::filesystem::perms(0777));
    // The parent is open to all without the sticky bit, so the asked-for path is not used.
    ScopedEnv env("KT_TEMP_DIR", dir / "shared/tmp");
    const std::string temp = UserTempDir();
    ASSERT_FALSE(temp.empty());
    EXPECT_NE(temp, dir / "shared/tmp");
    EXPECT_EQ(ModeOf(temp), 0700u);
    std::filesystem::remove(temp);

    // The sticky bit keeps others from renaming our entries, as in /tmp.
    std::filesystem::permissions(dir / "shared", std::filesystem::perms(01777));
    // With the sticky bit, the asked-for path itself is returned.
    EXPECT_EQ(UserTempDir(), dir / "shared/tmp");
}

TEST(FileSystemTest, ReadFileLimitedTakesOnlyWholeRegularFilesWithinTheLimit) {
    TempFolder dir;
    WriteFile(dir / "abc", "abc");
    WriteFile(dir / "empty", "");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0); // no writer: opening must not wait
    // The limit is inclusive: a 3-byte file fits a limit of 3, not 2. Any failure (too big,
    // directory, FIFO, missing) leaves the output string as it was.
    const struct {
        std::string path;
        size_t limit;
        bool ok;
        const char* data;
    } cases[] = {
        {dir / "abc", 3, true, "abc"},
        {dir / "abc", 2, false, "untouched"},
        {dir / "empty", 0, true, ""},
        {dir.Path(), 100, false, "untouched"},
        {dir / "fifo", 100, false, "untouched"},
        {dir / "missing", 100, false, "untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
        std::string data = "untouched";
        EXPECT_EQ(ReadFileLimited(c.path, c.limit, data), c.ok);
        EXPECT_EQ(data, c.data);
    }
    // /proc files announce no size; they are read to their end all the same.
    std::string stat;
    ASSERT_TRUE(ReadFileLimited("/proc/self/stat", 65536, stat));
    // rfind with position 0 tests for a prefix; the file starts with the process id and " (".
    EXPECT_EQ(stat.rfind(std::to_string(getpid()) + " (", 0), 0u);
}

TEST(FileSystemTest, ApplicationFoldersFollowXdg) {
    TempFolder dir;
    ScopedEnv home("HOME", dir / "home");
    // Each case is a variable, its getter and the fallback below HOME.
    const struct {
        const char* variable;
        std::string (*get)();
        const char* fallback;
    } cases[] = {
        {"XDG_CONFIG_HOME", RoamingAppDataDir, "/home/.config"},
        {"XDG_DATA_HOME", LocalAppDataDir, "/home/.local/share"},
        {"XDG_CACHE_HOME", CacheDir, "/home/.cache"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        {
            // The trailing slash is dropped.
            ScopedEnv set(c.variable, dir / "xdg/");
            EXPECT_EQ(c.get(), dir / "xdg");
        }
        {
            ScopedEnv unset(c.variable, std::nullopt);
            EXPECT_EQ(c.get(), dir.Path() + c.fallback);
        }
        {
            ScopedEnv relative(c.variable, "relative/dir"); // not absolute: ignored
            EXPECT_EQ(c.get(), dir.Path() + c.fallback);
        }
    }
}

TEST(FileSystemTest, ReadOnlyAttribute) {
    TempFolder dir;
    const std::string file = dir / "f";
    WriteFile(file, "x");
    // Starting from 0444, ClearReadOnly adds only the owner write bit, giving 0644.
    std::filesystem::permissions(file, std::filesystem::perms(0444));
    EXPECT_TRUE(IsReadOnly(file));
    EXPECT_TRUE(ClearReadOnly(file));
    EXPECT_FALSE(IsReadOnly(file));
    EXPECT_EQ(ModeOf(file), 0644u);

    std::filesystem::permissions(file, std::filesystem::perms(0640));
    EXPECT_FALSE(IsReadOnly(file));
    // On a writable file, clearing succeeds and leaves the bits as they were.
    EXPECT_TRUE(ClearReadOnly(file));
    EXPECT_EQ(ModeOf(file), 0640u);

    EXPECT_FALSE(IsReadOnly(dir / "missing"));
    // A missing file counts as not read-only, and clearing it fails.
    EXPECT_FALSE(ClearReadOnly(dir / "missing"));
}

TEST(FileSystemTest, ExclusiveLockIsSeenFromAnotherOpening) {
    TempFolder dir;
    const std::string file = dir / "Launch.bin";
    WriteFile(file, "binary");
    EXPECT_FALSE(ExclusiveFileLock::IsLockedElsewhere(file));
    {
        ExclusiveFileLock lock;
        ASSERT_TRUE(lock.TryLock(file));
        EXPECT_TRUE(lock.Held());
        // flock locks belong to an open file: a second opening, even here, meets the lock.
        EXPECT_TRUE(ExclusiveFileLock::IsLockedElsewhere(dir.Path() + "\\Launch.bin"));
        ExclusiveFileLock second;
        // A second lock object in the same process is refused while the first holds the lock.
        EXPECT_FALSE(second.TryLock(file));
        EXPECT_FALSE(second.Held());
        lock.Release();
        EXPECT_FALSE(lock.Held());
        EXPECT_FALSE(ExclusiveFileLock::IsLockedElsewhere(file));
        // After Release, the other object can take the lock; leaving the scope destroys both.
        EXPECT_TRUE(second.TryLock(file));
    }
    // Destruction released it.
    EXPECT_FALSE(ExclusiveFileLock::IsLockedElsewhere(file));
    ExclusiveFileLock missing;
    EXPECT_FALSE(missing.TryLock(dir / "absent"));
    EXPECT_FALSE(ExclusiveFileLock::IsLockedElsewhere(dir / "absent"));
}

TEST(FileSystemTest, ExclusiveLockIsNotInheritedByChildren) {
    TempFolder dir;
    const std::string file = dir / "Launch.bin";
    WriteFile(file, "binary");
    ExclusiveFileLock lock;
    ASSERT_TRUE(lock.TryLock(file));
    // The child starts while the lock is held. After Release the lock is free, so the child did
    // not inherit an open descriptor that would keep the flock alive.
    const ProcessId child = SpawnProcess({"/bin/sleep", "30"});
    ASSERT_NE(child, 0);
    lock.Release();
    EXPECT_FALSE(ExclusiveFileLock::IsLockedElsewhere(file));
    TerminateProcessById(child);
    // Cleanup: end the child and wait up to 20000 ms.
    WaitProcess(child, 20000);
}

TEST(FileSystemTest, LockHeldByAnotherProcessIsSeen) {
    TempFolder dir;
    const std::string file = dir / "Launch.bin";
    WriteFile(file, "binary");
    // util-linux flock holds the lock while its command runs; -o keeps the lock out of the
    // command, so ending flock ends the lock.
    const std::string sleeper = "ktlockhold-" + std::to_string(getpid());
    std::filesystem::copy_file("/bin/sleep", dir / sleeper);
    const ProcessId holder = SpawnProcess({"/usr/bin/flock", "-o", "-x", file, dir / sleeper, "30"});
    ASSERT_NE(holder, 0);
    bool seen = false;
    // Polls up to 500 times, 10 ms apart, for the holder to take the lock.
    for (int i = 0; i < 500 && !seen; ++i) {
        seen = ExclusiveFileLock::IsLockedElsewhere(file);
        if (!seen) {
            SleepMs(10);
        }
    }
    EXPECT_TRUE(seen);
    ExclusiveFileLock lock;
    EXPECT_FALSE(lock.TryLock(file));
    TerminateProcessById(holder);
    WaitProcess(holder, 20000);
    // The command outlives flock; end it too, so that it holds no output pipe of ours.
    for (ProcessId pid : FindProcessesByName(sleeper)) {
        TerminateProcessById(pid);
        WaitProcess(pid, 20000);
    }
}

// The bits a new file gets depend on the umask; the tests pin it.
class ScopedUmask {
  public:
    // umask returns the previous mask, which the destructor puts back. Copying is deleted so that
    // the restore happens exactly once.
    explicit ScopedUmask(mode_t mask) : m_nOld(umask(mask)) {}
    ~ScopedUmask() { umask(m_nOld); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t m_nOld;
};

// Counts a folder's direct entries without descending.
size_t EntriesIn(const std::string& dir) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
        ++count;
    }
    return count;
}

TEST(FileSystemTest, WriteFileAtomicGivesTheAskedBits) {
    // With umask 022, a new file's default is 0666 & ~022 = 0644. Shared forces 0644 and OwnerOnly
    // forces 0600 even over other bits. KeepExisting copies the replaced file's bits, 0444
    // included, and falls back to 0644 without one.
    ScopedUmask mask(022);
    const struct {
        const char* name;
        AtomicFileMode mode;
        int before; // bits of the file replaced, -1 for none
        unsigned after;
    } cases[] = {
        {"shared new", AtomicFileMode::Shared, -1, 0644},
        {"shared over private", AtomicFileMode::Shared, 0600, 0644},
        {"owner only new", AtomicFileMode::OwnerOnly, -1, 0600},
        {"owner only over shared", AtomicFileMode::OwnerOnly, 0664, 0600},
        {"keep new", AtomicFileMode::KeepExisting, -1, 0644},
        {"keep private", AtomicFileMode::KeepExisting, 0600, 0600},
        {"keep executable", AtomicFileMode::KeepExisting, 0751, 0751},
        {"keep read-only", AtomicFileMode::KeepExisting, 0444, 0444},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string file = dir / "target";
        if (c.before >= 0) {
            // The old contents are longer, so reading back exactly "new\n" shows nothing of them
            // remains.
            WriteFile(file, "old contents, longer than the new");
            std::filesystem::permissions(file, std::filesystem::perms(c.before));
        }
        ASSERT_TRUE(WriteFileAtomic(file, "new\n", c.mode));
        EXPECT_EQ(ReadFile(file), "new\n");
        EXPECT_EQ(ModeOf(file), c.after);
        EXPECT_EQ(EntriesIn(dir.Path()), 1u); // no sibling stays behind
    }
}

TEST(FileSystemTest, WriteFileAtomicReplacesALinkAndLeavesItsTargetAlone) {
    TempFolder dir;
    const std::string target = dir / "elsewhere";
    const std::string link = dir / "settings.ini";
    WriteFile(target, "kept");
    std::filesystem::permissions(target, std::filesystem::perms(0640));
    std::filesystem::create_symlink(target, link);
    // The link itself is replaced by a regular file that gets the bits of the link's target; an
    // empty payload is accepted.
    ASSERT_TRUE(WriteFileAtomic(link, "", AtomicFileMode::KeepExisting));
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(link), "");
    EXPECT_EQ(ModeOf(link), 0640u); // the bits of the file the link led to
    EXPECT_EQ(ReadFile(target), "kept");
}

TEST(FileSystemTest, WriteFileAtomicFailsWithoutLeavingASibling) {
    TempFolder dir;
    EXPECT_FALSE(WriteFileAtomic(dir / "no/such/folder/f", "x", AtomicFileMode::Shared));
    // Missing parent folders are not created.
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
    // A folder in the way cannot be renamed over.
    std::filesystem::create_directory(dir / "busy");
    WriteFile(dir / "busy/inside", "x");
    EXPECT_FALSE(WriteFileAtomic(dir / "busy", "data", AtomicFileMode::KeepExisting));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "busy"));
    EXPECT_EQ(ReadFile(dir / "busy/inside"), "x");
    // Only the untouched "busy" folder remains in the temp folder.
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

} // namespace
