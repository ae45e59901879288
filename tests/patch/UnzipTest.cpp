// Unpacking zip archives: ordinary entries, empty and directory entries, large entries, and
// archives whose names try to leave the destination.
#include "PatchTestSupport.h"
#include "patch/KtPatchUser.h"

#include <cstdlib>
#include <filesystem>
#include <zip.h>
#include <zzip/zzip.h>

using namespace kttest;
namespace fs = std::filesystem;

namespace {

// Each test runs with the working folder set to work inside a fresh TestDir, and an empty
// work/dest as the target. Archive and destination names are therefore relative to work.
class UnzipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(m_dir / "work/dest");
        // The old working folder is saved before the change so that TearDown can return to it;
        // later tests in the same process depend on that.
        m_oldCwd = fs::current_path();
        fs::current_path(m_dir / "work");
    }
    void TearDown() override { fs::current_path(m_oldCwd); }

    TestDir m_dir;
    fs::path m_oldCwd;
    KtPatchUser m_user{nullptr};
};

// Lists the entry names of a zip in archive order through zzip. An archive that cannot be opened
// gives an empty list rather than an error.
std::vector<std::string> ZipNames(const std::string& path) {
    std::vector<std::string> names;
    ZZIP_DIR* dir = zzip_dir_open(path.c_str(), nullptr);
    if (!dir)
        return names;
    ZZIP_DIRENT d;
    while (zzip_dir_read(dir, &d))
        names.push_back(d.d_name);
    zzip_dir_close(dir);
    return names;
}

// Names with slashes and names with backslashes both become nested folders under dest. A name
// ending in a slash and an empty entry produce nothing, so ReadTree finds three items, one per
// file with content.
TEST_F(UnzipTest, WritesFileEntriesWithTheirDirectories) {
    MakeZip(m_dir / "work/p.zip", {{"top.txt", "top"},
                                   {"client/data/a.bin", MakeBytes(70000, 1, false)},
                                   {"client\\win\\b.txt", "backslash name"},
                                   {"folder/", ""},
                                   {"empty.txt", ""}});
    ASSERT_TRUE(m_user.UnzipPackage("p.zip", "dest"));
    EXPECT_EQ(TestDir::Read(m_dir / "work/dest/top.txt"), "top");
    EXPECT_EQ(TestDir::Read(m_dir / "work/dest/client/data/a.bin"), MakeBytes(70000, 1, false));
    EXPECT_EQ(TestDir::Read(m_dir / "work/dest/client/win/b.txt"), "backslash name");
    // Directory entries are not created as such, empty entries not at all.
    EXPECT_FALSE(fs::exists(m_dir / "work/dest/folder"));
    EXPECT_FALSE(fs::exists(m_dir / "work/dest/empty.txt"));
    // No temporary siblings stay behind.
    auto tree = ReadTree(m_dir / "work/dest");
    EXPECT_EQ(tree.size(), 3u);
}

TEST_F(UnzipTest, EntryLargerThanOneChunkIsCopiedWhole) {
    // Two full chunks plus 12345 bytes forces the copy through a partial last chunk.
    const std::string big = MakeBytes(KtPatchUser::kChunkSize * 2 + 12345, 2);
    MakeZip(m_dir / "work/big.zip", {{"big.dat", big}});
    ASSERT_TRUE(m_user.UnzipPackage("big.zip", "dest"));
    // EXPECT_TRUE on == keeps a failure from printing both multi-chunk buffers.
    EXPECT_TRUE(ReadFile(m_dir / "work/dest/big.dat") == big);
}

TEST_F(UnzipTest, ReplacesAnExistingReadOnlyFile) {
    TestDir::Write(m_dir / "work/dest/f.txt", "old");
    // The old file is left readable by its owner only; the unzip must still replace its content.
    fs::permissions(m_dir / "work/dest/f.txt", fs::perms::owner_read);
    MakeZip(m_dir / "work/p.zip", {{"f.txt", "new"}});
    ASSERT_TRUE(m_user.UnzipPackage("p.zip", "dest"));
    EXPECT_EQ(TestDir::Read(m_dir / "work/dest/f.txt"), "new");
}

// An empty archive name, an empty destination, a missing archive and a text file posing as a zip
// each make UnzipPackage return false. In every case dest stays empty.
TEST_F(UnzipTest, UnusableArguments) {
    TestDir::Write(m_dir / "work/notzip.zip", "this is not a zip archive at all, just text");
    MakeZip(m_dir / "work/p.zip", {{"a", "a"}});
    EXPECT_FALSE(m_user.UnzipPackage("", "dest"));
    EXPECT_FALSE(m_user.UnzipPackage("p.zip", ""));
    EXPECT_FALSE(m_user.UnzipPackage("missing.zip", "dest"));
    EXPECT_FALSE(m_user.UnzipPackage("notzip.zip", "dest"));
    EXPECT_TRUE(ReadTree(m_dir / "work/dest").empty());
}

// An entry going into an existing folder is written. An entry that needs a folder where a plain
// file already sits cannot be written, and the unzip reports false.
TEST_F(UnzipTest, OutputThatCannotBeOpenedFails) {
    fs::create_directories(m_dir / "work/dest/clash");
    MakeZip(m_dir / "work/p.zip", {{"clash/x", "x"}});
    TestDir::Write(m_dir / "work/dest/blocker", "a file where a directory is needed");
    MakeZip(m_dir / "work/q.zip", {{"blocker/x", "x"}});
    EXPECT_TRUE(m_user.UnzipPackage("p.zip", "dest"));
    EXPECT_FALSE(m_user.UnzipPackage("q.zip", "dest"));
}

// Each hostile archive holds a harmless entry first, so a refusal that comes too late
// would show up as a written file.
TEST_F(UnzipTest, HostileNamesFailTheUnzipAndWriteNothing) {
    // An absolute path outside work, used to build an entry name that points out of the
    // destination.
    const std::string escapee = m_dir / "escaped";
    // Covers parent steps, absolute names and drive-letter names in both slash styles, plus a bare
    // .. and a bare /.
    const std::vector<std::string> hostile = {
        "../x", "..\\x",  "a/../../x", "a\\..\\..\\x",   "/etc/x",       "\\x", "C:\\x", "C:x", "c:/x", "..",
        "../",  "sub/..", "/",         escapee + "/abs", "dir/../..\\x",
    };
    for (const std::string& name : hostile) {
        const std::string zip = m_dir / "work/hostile.zip";
        MakeZip(zip, {{"harmless.txt", "first"}, {name, "evil"}});
        // Confirms the archive library stored each name unchanged, so a refusal comes from
        // UnzipPackage and not from the zip writer.
        ASSERT_EQ(ZipNames(zip).size(), 2u) << name;
        ASSERT_EQ(ZipNames(zip)[1], name) << "the archive really carries the name";
        EXPECT_FALSE(m_user.UnzipPackage(zip, "dest")) << name;
        // An empty dest shows the harmless first entry was not written either, so names are
        // checked before any extraction.
        EXPECT_TRUE(ReadTree(m_dir / "work/dest").empty()) << name;
        EXPECT_FALSE(fs::exists(m_dir / "work/x")) << name;
        EXPECT_FALSE(fs::exists(m_dir.Path() + "/x")) << name;
        EXPECT_FALSE(fs::exists(escapee)) << name;
        // Removed so that each loop round builds its archive from scratch.
        fs::remove(zip);
    }
}

TEST_F(UnzipTest, EntryWithAMaximalFileNameIsWritten) {
    // A 255-character last component under an ordinary folder must be created and filled.
    const std::string name = "long/" + std::string(255, 'n');
    MakeZip(m_dir / "work/p.zip", {{name, "long name"}});
    ASSERT_TRUE(m_user.UnzipPackage("p.zip", "dest"));
    EXPECT_EQ(TestDir::Read(m_dir / ("work/dest/" + name)), "long name");
}

TEST_F(UnzipTest, InnocentDotsStayAllowed) {
    // Dots that are only part of a name, and a leading ./, are accepted; ./d lands directly in
    // dest as d.
    MakeZip(m_dir / "work/p.zip", {{"a..b/c", "1"}, {"./d", "2"}, {"..e", "3"}});
    ASSERT_TRUE(m_user.UnzipPackage("p.zip", "dest"));
    EXPECT_EQ(TestDir::Read(m_dir / "work/dest/a..b/c"), "1");
    EXPECT_EQ(TestDir::Read(m_dir / "work/dest/d"), "2");
    EXPECT_EQ(TestDir::Read(m_dir / "work/dest/..e"), "3");
}

// zziplib reads at most 4 GiB - 1 bytes of an entry whose size needs ZIP64: taking it would
// write a game file cut short, so the archive is refused before anything is written.
TEST_F(UnzipTest, EntryOfFourGibOrMoreIsRefusedNotCutShort) {
    // Compresses 4 GiB of zeros (about half a minute): run on request only (KT_LARGE_FILE_TESTS=1).
    if (!std::getenv("KT_LARGE_FILE_TESTS"))
        GTEST_SKIP() << "set KT_LARGE_FILE_TESTS=1 to run";
    const fs::path sparse = m_dir / "sparse.bin";
    { std::ofstream(sparse).put('x'); }
    // A single byte, then a size of 2^32 + 4096 = 4294971392 bytes, makes the entry larger than 4
    // GiB while the file stays sparse.
    fs::resize_file(sparse, (uint64_t{1} << 32) + 4096);
    int error = 0;
    zip_t* za = zip_open((m_dir / "work/big.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    zip_source_t* small = zip_source_buffer(za, "first", 5, 0);
    ASSERT_GE(zip_file_add(za, "small.txt", small, 0), 0);
    // Start 0 and length -1 take the whole file as the entry's data.
    zip_source_t* source = zip_source_file(za, sparse.c_str(), 0, -1);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(za, "huge.bin", source, 0);
    ASSERT_GE(index, 0);
    // Deflate at level 1 keeps both the archive and the compression time small for the mostly-zero
    // data.
    ASSERT_EQ(zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1), 0);
    ASSERT_EQ(zip_close(za), 0);
    // The sparse source is removed once zip_close has written the archive.
    fs::remove(sparse);

    // small.txt comes first in the archive, so an empty dest proves the refusal happened before
    // any write.
    EXPECT_FALSE(m_user.UnzipPackage("big.zip", "dest"));
    EXPECT_TRUE(ReadTree(m_dir / "work/dest").empty());
}

} // namespace
