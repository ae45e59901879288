/*
 * Exercises the file helpers of common/FileUtil.h inside a scratch folder that TestDir gives each
 * test. The helpers take backslashes as path separators as well as slashes. Each test checks both
 * the return value and what is left on disk: file lengths and existence, overwriting a file that
 * must already exist, copying over a target so it takes the source's mode bits, creating and
 * deleting directory chains, and listing or collecting entries. Symbolic links, read-only modes, a
 * named pipe and a name at the length limit are built with POSIX calls so the treatment of each is
 * fixed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "TestDir.h"
#include "common/FileUtil.h"

namespace fs = std::filesystem;

namespace {

// lstat reads the path itself, not the target of a link, and the mask drops the file type bits; a
// failed lstat fails the test and, with st zeroed, yields 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

// Lists the bare names of one folder level, so tests can assert that no stray or temporary entry
// was left beside the expected ones.
std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// ---- GetFileLength / FileExists ----

TEST(FileUtil, GetFileLength) {
    TestDir dir;
    TestDir::Write(dir / "five.bin", "12345");
    TestDir::Write(dir / "sub/empty.bin", "");
    // An empty path, a missing file and a directory all give -1, which keeps -1 apart from the 0
    // of a real empty file.
    EXPECT_EQ(-1, GetFileLength(""));
    EXPECT_EQ(-1, GetFileLength(dir / "missing.bin"));
    EXPECT_EQ(-1, GetFileLength(dir.Path()));
    EXPECT_EQ(5, GetFileLength(dir / "five.bin"));
    EXPECT_EQ(0, GetFileLength(dir.Path() + "\\sub\\empty.bin"));
}

TEST(FileUtil, GetFileLengthOfThreeGibibyteSparseFile) {
    TestDir dir;
    // 3 << 30 is above the largest 32-bit signed value, so the length must come back as a 64-bit
    // value; ftruncate makes the file sparse, so no data is written.
    const int64_t size = 3LL << 30;
    int fd = open((dir / "big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, size));
    close(fd);
    EXPECT_EQ(size, GetFileLength(dir / "big.bin"));
}

TEST(FileUtil, FileExists) {
    TestDir dir;
    TestDir::Write(dir / "a/f.txt", "x");
    EXPECT_TRUE(FileExists(dir / "a/f.txt"));
    EXPECT_TRUE(FileExists(dir.Path() + "\\a\\f.txt"));
    // A directory counts as existing here, although GetFileLength refuses one.
    EXPECT_TRUE(FileExists(dir / "a"));
    EXPECT_FALSE(FileExists(dir / "a/g.txt"));
    EXPECT_FALSE(FileExists(""));
}

// ---- OverwriteExistingFile ----

TEST(FileUtil, OverwriteExistingFileOnMissingPathCreatesNothing) {
    TestDir dir;
    // The file must already exist: a missing path returns false and is not created.
    EXPECT_FALSE(OverwriteExistingFile(dir / "missing.bin", "abc", 3));
    EXPECT_FALSE(fs::exists(dir / "missing.bin"));
    EXPECT_FALSE(OverwriteExistingFile("", "abc", 3));
}

TEST(FileUtil, OverwriteExistingFileTruncatesAndWrites) {
    TestDir dir;
    TestDir::Write(dir / "f.bin", "a much longer old content");
    ASSERT_TRUE(OverwriteExistingFile(dir / "f.bin", "new", 3));
    EXPECT_EQ("new", TestDir::Read(dir / "f.bin"));
    // A zero-length write still succeeds and still truncates, leaving the file empty.
    ASSERT_TRUE(OverwriteExistingFile(dir.Path() + "\\f.bin", "", 0));
    EXPECT_EQ("", TestDir::Read(dir / "f.bin"));
}

TEST(FileUtil, OverwriteExistingFileClearsReadOnly) {
    TestDir dir;
    TestDir::Write(dir / "ro.bin", "old");
    ASSERT_EQ(0, chmod((dir / "ro.bin").c_str(), 0444));
    ASSERT_TRUE(OverwriteExistingFile(dir / "ro.bin", "fresh", 5));
    EXPECT_EQ("fresh", TestDir::Read(dir / "ro.bin"));
    // The owner write bit stays set afterwards, so the old 0444 mode is not restored.
    EXPECT_NE(0u, ModeOf(dir / "ro.bin") & S_IWUSR);
}

// ---- CopyFileOver ----

TEST(FileUtil, CopyFileOverMissingSourceFails) {
    TestDir dir;
    TestDir::Write(dir / "target.bin", "keep");
    // A failed copy must leave the target's old content and add no other entry to the folder.
    EXPECT_FALSE(CopyFileOver(dir / "missing.bin", dir / "target.bin"));
    EXPECT_EQ("keep", TestDir::Read(dir / "target.bin"));
    EXPECT_EQ((std::set<std::string>{"target.bin"}), Entries(dir.Path()));
}

TEST(FileUtil, CopyFileOverCreatesAndReplaces) {
    TestDir dir;
    std::string data(200000, '\0');
    // 7 is coprime with 256, so i * 7 cycles through every byte value, zero included, across the
    // 200000 bytes.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    TestDir::Write(dir / "src.bin", data);
    ASSERT_TRUE(CopyFileOver(dir / "src.bin", dir.Path() + "\\new.bin"));
    EXPECT_EQ(data, TestDir::Read(dir / "new.bin"));

    TestDir::Write(dir / "old.bin", "a longer previous content than the new one");
    TestDir::Write(dir / "short.bin", "short");
    // Copying a short file over a longer one must truncate, so only "short" remains.
    ASSERT_TRUE(CopyFileOver(dir / "short.bin", dir / "old.bin"));
    EXPECT_EQ("short", TestDir::Read(dir / "old.bin"));
    EXPECT_EQ((std::set<std::string>{"src.bin", "new.bin", "old.bin", "short.bin"}), Entries(dir.Path()));
}

TEST(FileUtil, CopyFileOverReplacesReadOnlyTarget) {
    TestDir dir;
    TestDir::Write(dir / "src.bin", "new content");
    TestDir::Write(dir / "ro.bin", "old");
    ASSERT_EQ(0, chmod((dir / "src.bin").c_str(), 0644));
    ASSERT_EQ(0, chmod((dir / "ro.bin").c_str(), 0444));
    ASSERT_TRUE(CopyFileOver(dir / "src.bin", dir / "ro.bin"));
    EXPECT_EQ("new content", TestDir::Read(dir / "ro.bin"));
    // The target ends with the source's 0644, not its own 0444, so the mode is replaced along with
    // the content.
    EXPECT_EQ(0644u, ModeOf(dir / "ro.bin"));
}

TEST(FileUtil, CopyFileOverGivesTheTargetTheSourceModeBits) {
    TestDir dir;
    // Each round resets both files to 0644 at its end, so the next round's Write can replace even
    // the 0444 source.
    const mode_t modes[] = {0755, 0751, 0600, 0444};
    for (mode_t mode : modes) {
        TestDir::Write(dir / "src.bin", "x");
        ASSERT_EQ(0, chmod((dir / "src.bin").c_str(), mode));
        TestDir::Write(dir / "dst.bin", "y");
        ASSERT_EQ(0, chmod((dir / "dst.bin").c_str(), 0600));
        ASSERT_TRUE(CopyFileOver(dir / "src.bin", dir / "dst.bin")) << std::oct << mode;
        EXPECT_EQ(mode, ModeOf(dir / "dst.bin")) << std::oct << mode;
        ASSERT_EQ(0, chmod((dir / "src.bin").c_str(), 0644));
        ASSERT_EQ(0, chmod((dir / "dst.bin").c_str(), 0644));
    }
}

TEST(FileUtil, CopyFileOverReplacesALinkNotItsTarget) {
    TestDir dir;
    TestDir::Write(dir / "src.bin", "new");
    TestDir::Write(dir / "outside.bin", "outside");
    ASSERT_EQ(0, chmod((dir / "outside.bin").c_str(), 0444));
    ASSERT_EQ(0, symlink((dir / "outside.bin").c_str(), (dir / "link.bin").c_str()));
    ASSERT_TRUE(CopyFileOver(dir / "src.bin", dir / "link.bin"));
    // The link name becomes a regular file, while the file it pointed to keeps both its content
    // and its 0444 mode.
    EXPECT_FALSE(fs::is_symlink(dir / "link.bin"));
    EXPECT_EQ("new", TestDir::Read(dir / "link.bin"));
    EXPECT_EQ("outside", TestDir::Read(dir / "outside.bin"));
    EXPECT_EQ(0444u, ModeOf(dir / "outside.bin"));
}

TEST(FileUtil, CopyFileOverToANameAtTheLengthLimit) {
    TestDir dir;
    TestDir::Write(dir / "src.bin", "long");
    std::string name;
    for (int i = 0; i < 85; ++i)
        name += "\xE3\x83\xB4"; // 255 bytes of UTF-8, the most a name can hold
    // Even with a target name that has no room to grow, the copy must succeed and leave only the
    // source and the target behind.
    ASSERT_TRUE(CopyFileOver(dir / "src.bin", dir / name));
    EXPECT_EQ("long", TestDir::Read(dir / name));
    EXPECT_EQ((std::set<std::string>{"src.bin", name}), Entries(dir.Path()));
}

TEST(FileUtil, CopyFileOverFailuresLeaveNoTemporaryFile) {
    TestDir dir;
    TestDir::Write(dir / "src.bin", "x");
    fs::create_directory(dir / "adir");
    TestDir::Write(dir / "adir/inner.txt", "i");
    // A directory as target, a target in a missing folder, a directory as source.
    EXPECT_FALSE(CopyFileOver(dir / "src.bin", dir / "adir"));
    EXPECT_FALSE(CopyFileOver(dir / "src.bin", dir / "nofolder/t.bin"));
    EXPECT_FALSE(CopyFileOver(dir / "adir", dir / "t.bin"));
    // Empty source or target paths fail too; afterwards the folder and adir hold only what the
    // test created.
    EXPECT_FALSE(CopyFileOver("", dir / "t.bin"));
    EXPECT_FALSE(CopyFileOver(dir / "src.bin", ""));
    EXPECT_EQ((std::set<std::string>{"src.bin", "adir"}), Entries(dir.Path()));
    EXPECT_EQ((std::set<std::string>{"inner.txt"}), Entries(dir / "adir"));
}

// ---- CreateDirectoryChain / EnsureDirectory ----

TEST(FileUtil, CreateDirectoryChain) {
    TestDir dir;
    // Four missing levels are created in one call, and a second call on an existing chain also
    // returns true.
    EXPECT_TRUE(CreateDirectoryChain(dir / "a/b/c/d"));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c/d"));
    EXPECT_TRUE(CreateDirectoryChain(dir / "a/b")); // existing
    EXPECT_TRUE(CreateDirectoryChain(dir.Path() + "\\x\\y"));
    EXPECT_TRUE(fs::is_directory(dir / "x/y"));
    EXPECT_FALSE(CreateDirectoryChain(""));
    // A file in the way is no directory.
    TestDir::Write(dir / "file", "f");
    // A regular file at the path, or partway along it, makes the call fail; the file is not
    // replaced.
    EXPECT_FALSE(CreateDirectoryChain(dir / "file"));
    EXPECT_FALSE(CreateDirectoryChain(dir / "file/sub"));
}

TEST(FileUtil, CreateDirectoryChainMode) {
    TestDir dir;
    // umask 022 is set just around the call, so each new level's expected 0755 does not depend on
    // the runner's own mask; the old mask is then restored.
    mode_t old = umask(022);
    EXPECT_TRUE(CreateDirectoryChain(dir / "m/n"));
    umask(old);
    EXPECT_EQ(0755u, ModeOf(dir / "m"));
    EXPECT_EQ(0755u, ModeOf(dir / "m/n"));
}

TEST(FileUtil, EnsureDirectory) {
    TestDir dir(true);
    // With true the last component counts as a file name: only its parent folders are made and the
    // file is never created.
    EXPECT_TRUE(EnsureDirectory("a/b/c.txt", true));
    EXPECT_TRUE(fs::is_directory("a/b"));
    EXPECT_FALSE(fs::exists("a/b/c.txt"));

    EXPECT_FALSE(EnsureDirectory("x", false));
    EXPECT_FALSE(EnsureDirectory("x", true));
    EXPECT_FALSE(EnsureDirectory("", false));
    EXPECT_FALSE(fs::exists("x"));

    // With the flag off, a trailing separator names the folder itself, and backslashes split
    // levels like slashes.
    EXPECT_TRUE(EnsureDirectory("d\\e\\", false));
    EXPECT_TRUE(fs::is_directory("d/e"));
    EXPECT_TRUE(EnsureDirectory("f/g", false));
    EXPECT_TRUE(fs::is_directory("f/g"));
    EXPECT_TRUE(EnsureDirectory("h\\i\\j.bin", true));
    EXPECT_TRUE(fs::is_directory("h/i"));
    EXPECT_FALSE(fs::exists("h/i/j.bin"));

    // A bare file name lives in the working directory: nothing to create.
    EXPECT_TRUE(EnsureDirectory("c.txt", true));
    EXPECT_FALSE(fs::exists("c.txt"));

    EXPECT_TRUE(EnsureDirectory(dir.Path() + "/abs/k.txt", true));
    EXPECT_TRUE(fs::is_directory(dir / "abs"));
}

// ---- DeleteDirectoryTree ----

TEST(FileUtil, DeleteDirectoryTreeNeverFollowsLinks) {
    TestDir dir;
    TestDir::Write(dir / "outside/keep1.txt", "1");
    TestDir::Write(dir / "outside/deep/keep2.txt", "2");
    TestDir::Write(dir / "tree/a.txt", "a");
    TestDir::Write(dir / "tree/sub/b.txt", "b");
    TestDir::Write(dir / "tree/sub/deeper/c.txt", "c");
    fs::create_directory(dir / "tree/emptydir");
    ASSERT_EQ(0, chmod((dir / "tree/sub/b.txt").c_str(), 0444)); // read-only files go as well
    ASSERT_EQ(0, symlink((dir / "outside").c_str(), (dir / "tree/sub/dirlink").c_str()));
    ASSERT_EQ(0, symlink((dir / "outside/keep1.txt").c_str(), (dir / "tree/filelink").c_str()));
    ASSERT_EQ(0, symlink((dir / "nowhere").c_str(), (dir / "tree/dangling").c_str()));

    // The tree holds a read-only file, an empty folder and three links: to an outside folder, to
    // an outside file and to nothing. Only the links themselves may go, and outside must keep all
    // its files.
    ASSERT_TRUE(DeleteDirectoryTree(dir.Path() + "\\tree"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    EXPECT_EQ("1", TestDir::Read(dir / "outside/keep1.txt"));
    EXPECT_EQ("2", TestDir::Read(dir / "outside/deep/keep2.txt"));
}

TEST(FileUtil, DeleteDirectoryTreeOfALinkRemovesOnlyTheLink) {
    TestDir dir;
    TestDir::Write(dir / "outside/keep.txt", "k");
    ASSERT_EQ(0, symlink((dir / "outside").c_str(), (dir / "link").c_str()));
    // A trailing separator would normally resolve through the link, yet only the link is removed
    // and the folder it points to keeps its file.
    EXPECT_TRUE(DeleteDirectoryTree(dir / "link/"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_EQ("k", TestDir::Read(dir / "outside/keep.txt"));
}

TEST(FileUtil, DeleteDirectoryTreeFailures) {
    TestDir dir;
    EXPECT_FALSE(DeleteDirectoryTree(""));
    // A missing path and a regular file both fail, and the file is not deleted.
    EXPECT_FALSE(DeleteDirectoryTree(dir / "missing"));
    TestDir::Write(dir / "plain.txt", "p");
    EXPECT_FALSE(DeleteDirectoryTree(dir / "plain.txt"));
    EXPECT_TRUE(fs::exists(dir / "plain.txt"));
}

TEST(FileUtil, DeleteDirectoryTreeStopsAtAnEntryItCannotDelete) {
    // Root may delete inside a 0555 folder, so the failure this test expects cannot occur under
    // root.
    if (geteuid() == 0)
        GTEST_SKIP() << "root deletes from write-protected folders";
    TestDir dir;
    TestDir::Write(dir / "tree/locked/f.txt", "f");
    ASSERT_EQ(0, chmod((dir / "tree/locked").c_str(), 0555));
    // f.txt cannot be unlinked from the write-protected folder, so the call reports false and the
    // file survives; the mode is restored afterwards so the tree can be cleaned up.
    EXPECT_FALSE(DeleteDirectoryTree(dir / "tree"));
    EXPECT_TRUE(fs::exists(dir / "tree/locked/f.txt"));
    chmod((dir / "tree/locked").c_str(), 0755);
}

// ---- ListSubdirectories ----

TEST(FileUtil, ListSubdirectories) {
    TestDir dir;
    fs::create_directories(dir / "root/v1.0/inner");
    fs::create_directories(dir / "root/v1.1");
    TestDir::Write(dir / "root/file.txt", "f");
    fs::create_directory(dir / "elsewhere");
    ASSERT_EQ(0, symlink((dir / "elsewhere").c_str(), (dir / "root/dirlink").c_str()));

    // names starts with "previous" to show results are added to the set, not swapped in; file.txt,
    // the nested inner and the link to a folder are all left out.
    StringSet names = {"previous"};
    ASSERT_TRUE(ListSubdirectories(dir.Path() + "\\root", names));
    EXPECT_EQ((StringSet{"previous", "v1.0", "v1.1"}), names);

    StringSet none;
    EXPECT_FALSE(ListSubdirectories("", none));
    EXPECT_FALSE(ListSubdirectories(dir / "missing", none));
    EXPECT_TRUE(none.empty());
}

// ---- CollectFiles / StartsWithAnyPrefix ----

TEST(FileUtil, CollectFilesWithExclusions) {
    TestDir dir;
    const std::string root = dir / "root";
    TestDir::Write(root + "/a.txt", "");
    TestDir::Write(root + "/logs.txt", "");
    TestDir::Write(root + "/keep/b.txt", "");
    TestDir::Write(root + "/keep/x.log", "");
    TestDir::Write(root + "/keep/deep/c.txt", "");
    TestDir::Write(root + "/skipdir/d.txt", "");
    TestDir::Write(root + "/keep/skipdir/e.txt", "");
    TestDir::Write(root + "/logs/f.txt", "");
    TestDir::Write(root + "/logs2/g.txt", "");
    TestDir::Write(dir / "outside/o.txt", "");
    ASSERT_EQ(0, symlink((dir / "outside").c_str(), (root + "/dirlink").c_str()));
    ASSERT_EQ(0, symlink((root + "/a.txt").c_str(), (root + "/filelink.txt").c_str()));

    // Bare directory names, a relative file path, and "logs" also as a directory prefix.
    const StringSet exclusions = {"skipdir", "keep\\x.log", "logs"};
    StringSet out = {"previous"};
    // Results are paths relative to root with backslash separators. skipdir is dropped at any
    // depth, keep\x.log only at that relative path, and "logs" drops both logs and logs2 but not
    // the file logs.txt. The folder link is not entered, while the file link is listed like a
    // file.
    ASSERT_TRUE(CollectFiles(root, "", out, exclusions));
    EXPECT_EQ(
        (StringSet{"previous", "a.txt", "logs.txt", "filelink.txt", "keep\\b.txt", "keep\\deep\\c.txt"}),
        out);

    StringSet sub;
    // Starting at the subfolder keep still gives paths relative to root, and an empty exclusion
    // set lets every file through.
    ASSERT_TRUE(CollectFiles(root, "keep", sub, {}));
    EXPECT_EQ((StringSet{"keep\\b.txt", "keep\\x.log", "keep\\deep\\c.txt", "keep\\skipdir\\e.txt"}), sub);

    StringSet none;
    EXPECT_FALSE(CollectFiles("", "", none, {}));
    EXPECT_FALSE(CollectFiles(dir / "missing", "", none, {}));
    EXPECT_FALSE(CollectFiles(root, "nosuch", none, {}));
    EXPECT_TRUE(none.empty());
}

TEST(FileUtil, StartsWithAnyPrefix) {
    struct Case {
        StringSet prefixes;
        std::string text;
        bool expected;
    };
    // Matching is case-sensitive, an empty set matches nothing, and an empty prefix matches every
    // text, even an empty one.
    const Case cases[] = {
        {{}, "abc", false},         {{"ab"}, "abc", true},     {{"abc"}, "abc", true},
        {{"abcd"}, "abc", false},   {{""}, "anything", true},  {{""}, "", true},
        {{"b", "c"}, "abc", false}, {{"x", "a"}, "abc", true}, {{"Ab"}, "abc", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, StartsWithAnyPrefix(c.prefixes, c.text)) << c.text;
}

} // namespace

namespace {

// A pipe where a file is expected must fail at once, never block the worker.
TEST(FileUtil, PipesAreNoFiles) {
    TestDir dir;
    // A named pipe with no writer makes a plain open for reading wait, so the copy and the
    // overwrite must return false without hanging; the length query, by contrast, returns 0.
    ASSERT_EQ(0, mkfifo((dir / "pipe").c_str(), 0644));
    EXPECT_FALSE(CopyFileOver(dir / "pipe", dir / "target.bin"));
    EXPECT_FALSE(fs::exists(dir / "target.bin"));
    EXPECT_FALSE(OverwriteExistingFile(dir / "pipe", "x", 1));
    EXPECT_EQ(0, GetFileLength(dir / "pipe"));
    EXPECT_EQ((std::set<std::string>{"pipe"}), Entries(dir.Path()));
}

} // namespace
