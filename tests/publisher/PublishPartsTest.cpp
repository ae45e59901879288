// The publisher's parts: what names it accepts, its option parser, the descriptor texts, the
// patch list update, the LZMA entry packer and the zip writer.
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

#include "PublisherTestSupport.h"
#include "tools/AutoPatchList.h"
#include "tools/CommandLine.h"
#include "tools/DescriptorText.h"
#include "tools/LzmaEntryPacker.h"
#include "tools/PublishRules.h"
#include "tools/ZipWriter.h"

namespace fs = std::filesystem;
using namespace pubtest;

namespace {

struct NameCase {
    const char* text;
    bool ok;
};

class VersionRuleTest : public ::testing::TestWithParam<NameCase> {};

// The error text must be empty exactly when the version is accepted.
TEST_P(VersionRuleTest, Decides) {
    std::string error;
    EXPECT_EQ(CheckVersionText(GetParam().text, error), GetParam().ok) << GetParam().text;
    EXPECT_EQ(error.empty(), GetParam().ok) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionRuleTest,
    ::testing::Values(NameCase{"1.0", true}, NameCase{"2024.10.15-rc_1+b7", true}, NameCase{"", false},
                      NameCase{".", false}, NameCase{"..", false}, NameCase{"1/0", false},
                      NameCase{"1\\0", false}, NameCase{"1 0", false}, NameCase{"1.0\n", false},
                      NameCase{"v#1", false}, NameCase{"a?b", false}, NameCase{"c:1", false},
                      NameCase{"1,0", false}, NameCase{"x=y", false}, NameCase{"\xE7\x89\x88", false},
                      NameCase{"12345678901234567890123456789012345678901234567890123456789012", true},
                      NameCase{"123456789012345678901234567890123456789012345678901234567890123", false}));

class PathRuleTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PathRuleTest, Decides) {
    std::string error;
    EXPECT_EQ(CheckListPath(GetParam().text, error), GetParam().ok) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathRuleTest,
    ::testing::Values(NameCase{"client\\vortanis.exe", true}, NameCase{"Save Data\\slot_1.sav", true},
                      NameCase{"a%20b=c;d", true}, NameCase{"\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF", true},
                      NameCase{"..\\evil", false}, NameCase{"a\\..\\..\\b", false}, NameCase{"\\abs", false},
                      NameCase{"C:\\x", false}, NameCase{"a,b", false}, NameCase{"a#b", false},
                      NameCase{"a?b", false}, NameCase{"a\tb", false}, NameCase{" lead", false},
                      NameCase{"trail ", false}, NameCase{"", false}));

TEST(PublishRules, ListPathBecomesFileSystemPath) {
    // Backslashes become '/', a trailing '/' on the root does not double the separator, and an
    // empty root yields a relative path.
    EXPECT_EQ(ListPathToFs("/srv/root", "client\\Data\\a.bin"), "/srv/root/client/Data/a.bin");
    EXPECT_EQ(ListPathToFs("/srv/root/", "a"), "/srv/root/a");
    EXPECT_EQ(ListPathToFs("", "a\\b"), "a/b");
}

TEST(CommandLine, ParsesValuesFlagsAndPositional) {
    CommandLine line;
    std::string error;
    // Value options may be given as "--dir d" or "--version=1.0"; the 1 allows exactly one
    // positional argument.
    ASSERT_TRUE(line.Parse({"--dir", "d", "--version=1.0", "--scramble", "root"}, {"dir", "version"},
                           {"scramble"}, 1, error));
    EXPECT_EQ(line.Value("dir"), "d");
    EXPECT_EQ(line.Value("version"), "1.0");
    EXPECT_TRUE(line.Has("scramble"));
    EXPECT_FALSE(line.Has("out"));
    ASSERT_EQ(line.Positional().size(), 1u);
    EXPECT_EQ(line.Positional()[0], "root");
    // Require reports the first missing option by name.
    EXPECT_FALSE(line.Require({"dir", "out"}, error));
    EXPECT_EQ(error, "--out is required");
}

TEST(CommandLine, RefusesWhatItDoesNotKnow) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"--dir"}, "--dir needs a value"},
        {{"--dir", "a", "--dir", "b"}, "--dir is given twice"},
        {{"--scramble=yes"}, "--scramble takes no value"},
        {{"extra"}, "unexpected argument extra"},
    };
    for (const auto& c : cases) {
        CommandLine line;
        std::string error;
        // Every case parses fresh with "dir" as a value option, "scramble" as a flag and no
        // positional arguments allowed; the error text must match exactly.
        EXPECT_FALSE(line.Parse(c.args, {"dir"}, {"scramble"}, 0, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(CommandLine, ByteSizesAndPorts) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    } cases[] = {{"1024", true, 1024},   {"64K", true, 65536},
                 {"8m", true, 8u << 20}, {"2G", true, 2ull << 30},
                 {"", false, 0},         {"M", false, 0},
                 {"1.5M", false, 0},     {"12KB", false, 0},
                 {"-1", false, 0},       {"99999999999999999999", false, 0}};
    for (const auto& c : cases) {
        uint64_t value = 0;
        EXPECT_EQ(ParseByteSize(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    int port = -1;
    // Ports run from 0 to 65535; trailing characters are refused.
    EXPECT_TRUE(ParsePort("0", port));
    EXPECT_EQ(port, 0);
    EXPECT_TRUE(ParsePort("65535", port));
    EXPECT_FALSE(ParsePort("65536", port));
    EXPECT_FALSE(ParsePort("80a", port));
}

TEST(DescriptorText, VersionListAndPatchInfoLines) {
    ReleaseFile a{"client\\a.bin", "", 12, "0123456789ABCDEF0123456789ABCDEF", "2639F4CB"};
    // The line orders the fields as path, the two hash texts, the size and a trailing 1; the empty
    // second field of ReleaseFile is not written.
    EXPECT_EQ(MakeVersionListText("1.0", {a}),
              "[Version]\nVersion=1.0\n[FileList]\nFileCount=1\n"
              "File0=client\\a.bin,0123456789ABCDEF0123456789ABCDEF,2639F4CB,12,1\n");
    KtPatchInfo info;
    info.VersionOld = "1.0";
    info.VersionNew = "1.1";
    PatchPackageInfo package;
    package.m_strName = "package_000.zip";
    package.m_nFileCount = 2;
    package.m_nSize = 3000000000LL;
    package.m_strMd5 = "AA";
    package.m_vecFiles = {{"new.txt", 1, 0, "N1", ""}, {"GameInfo.ini", 2, 0, "G2", "G1"}};
    info.m_vecPackages.push_back(package);
    // The package size 3000000000 is too large for a 32-bit signed int and must be written in
    // full; File1 carries its fifth field G1, while File0, whose fifth field is empty, stops after
    // N1.
    EXPECT_EQ(MakePatchInfoText(info, true),
              "[PatchVersion]\nVersionOld=1.0\nVersionNew=1.1\n[Packages]\n"
              "PackageNum=1\nPackage0=package_000.zip,2,3000000000,AA\n"
              "[Package0]\nFile0=new.txt,1,0,N1\nFile1=GameInfo.ini,2,0,G2,G1\n");
    // With false, the per-package file sections are left out.
    EXPECT_EQ(MakePatchInfoText(info, false).find("[Package0]"), std::string::npos);
}

TEST(AutoPatchList, StepsAreAddedOnceAndLaterStepsWin) {
    TestDir dir;
    const std::string path = dir / "AutoPatch.ini";
    // PatchNum=3 with no Patch_1 section: three slots are read and slot 1 stays empty.
    WriteFile(path, "[PatchHistory]\nPatchNum=3\nVersionNow=1.1\n[Patch_0]\nVersionFrom=0.9\nVersionTo=1.0\n"
                    "[Patch_2]\nVersionFrom=1.0\nVersionTo=1.1\n");
    AutoPatchList list;
    std::string error;
    ASSERT_TRUE(ReadAutoPatchList(path, list, error)) << error;
    ASSERT_EQ(list.m_vecSteps.size(), 3u);
    EXPECT_TRUE(list.m_vecSteps[1].m_strFrom.empty()) << "a missing section stays missing";

    AddPatchStep(list, "1.0", "1.1"); // published again: nothing new
    EXPECT_EQ(list.m_vecSteps.size(), 3u);
    // Counts traced: the new step 1.1 to 1.2 makes 4, the first 1.0 to 1.2 makes 5, its repeat is
    // dropped, and VersionNow follows the last target.
    AddPatchStep(list, "1.1", "1.2");
    AddPatchStep(list, "1.0", "1.2"); // a shortcut from 1.0 overrides the old step from 1.0
    AddPatchStep(list, "1.0", "1.2");
    ASSERT_EQ(list.m_vecSteps.size(), 5u);
    EXPECT_EQ(list.m_strVersionNow, "1.2");
    AddPatchStep(list, "1.0", "1.1"); // back to the old step: it must come after the shortcut
    EXPECT_EQ(list.m_vecSteps.size(), 6u);
    // Empty entries are skipped, but they keep their index and count in PatchNum.
    EXPECT_EQ(MakeAutoPatchText({{"a", "b"}, {"", ""}, {"b", "c"}}, "c"),
              "[PatchHistory]\nPatchNum=3\nVersionNow=c\n[Patch_0]\nVersionFrom=a\nVersionTo=b\n"
              "[Patch_2]\nVersionFrom=b\nVersionTo=c\n");

    // A missing file is not an error and yields an empty list; a PatchNum of 2000000000 is
    // refused.
    EXPECT_TRUE(ReadAutoPatchList(dir / "missing.ini", list, error));
    EXPECT_TRUE(list.m_vecSteps.empty());
    WriteFile(path, "[PatchHistory]\nPatchNum=2000000000\n");
    EXPECT_FALSE(ReadAutoPatchList(path, list, error));
}

TEST(LzmaEntryPacker, BlocksDecodeWithTheSdkAndCarryTheirSizes) {
    TestDir dir;
    // 15000 payload bytes plus the 5-byte prefix make 15005, so blocks of 4096, 4096, 4096 and
    // 717, four in all.
    const std::string payload = Bytes(10000, 9, false) + Bytes(5000, 10, true);
    WriteFile(dir / "payload", payload);
    const std::string prefix("KTRS\0", 5);
    std::string error;
    ASSERT_TRUE(PackLzmaEntry(prefix, dir / "payload", dir / "entry", 4096, error)) << error;
    const std::string entry = ReadFile(dir / "entry");
    std::string inner;
    ASSERT_TRUE(DecodeLzmaContainer(entry, inner));
    EXPECT_EQ(inner, prefix + payload);
    // Blocks of 4096 unpacked bytes, the prefix counted in the first.
    size_t pos = 0, blocks = 0, unpacked = 0;
    // Each block starts with "LZMA", then a uint32 unpacked size at offset 4 and a uint32 block
    // length at offset 8, which steps to the next block; memcpy reads them in host byte order.
    while (pos < entry.size()) {
        uint32_t size, length;
        std::memcpy(&size, entry.data() + pos + 4, 4);
        std::memcpy(&length, entry.data() + pos + 8, 4);
        EXPECT_EQ(entry.compare(pos, 4, "LZMA"), 0);
        EXPECT_EQ(size, std::min<size_t>(4096, inner.size() - unpacked));
        unpacked += size;
        pos += length;
        ++blocks;
    }
    EXPECT_EQ(blocks, (inner.size() + 4095) / 4096);

    // An empty payload still makes one block: the prefix.
    WriteFile(dir / "empty", "");
    ASSERT_TRUE(PackLzmaEntry(prefix, dir / "empty", dir / "entry2", 4096, error)) << error;
    ASSERT_TRUE(DecodeLzmaContainer(ReadFile(dir / "entry2"), inner));
    EXPECT_EQ(inner, prefix);
    // A payload of exactly one block.
    WriteFile(dir / "exact", Bytes(4096 - 5, 11, true));
    ASSERT_TRUE(PackLzmaEntry(prefix, dir / "exact", dir / "entry3", 4096, error)) << error;
    EXPECT_EQ(ReadFile(dir / "entry3").find("LZMA", 4), std::string::npos);

    // A block of 100 is refused, and so is a payload file that does not exist.
    EXPECT_FALSE(PackLzmaEntry(prefix, dir / "payload", dir / "entry4", 100, error));
    EXPECT_FALSE(PackLzmaEntry(prefix, dir / "missing", dir / "entry4", 4096, error));
}

TEST(ZipWriter, FixedTimesAndOrderWhateverTheFiles) {
    TestDir dir;
    WriteFile(dir / "b.txt", "bravo bravo bravo bravo");
    WriteFile(dir / "a.bin", Bytes(3000, 12, true));
    std::string error;
    // b.txt's time and mode change between the two archives, yet both must come out
    // byte-identical.
    for (const char* name : {"one.zip", "two.zip"}) {
        ZipWriter zip;
        ASSERT_TRUE(zip.Open(dir / name, error)) << error;
        ASSERT_TRUE(zip.AddFile("dir\\b.txt", dir / "b.txt", true, error)) << error;
        ASSERT_TRUE(zip.AddFile("a.bin", dir / "a.bin", false, error)) << error;
        ASSERT_TRUE(zip.Close(error)) << error;
        // Neither the files' times nor their modes reach the archive.
        fs::last_write_time(dir / "b.txt", fs::file_time_type::clock::now() - std::chrono::hours(1000));
        fs::permissions(dir / "b.txt", fs::perms::owner_read | fs::perms::owner_write);
    }
    const std::string one = ReadFile(dir / "one.zip");
    EXPECT_EQ(one, ReadFile(dir / "two.zip"));
    // Local header of the first entry: DOS time 00:00, date 1980-01-01.
    ASSERT_GT(one.size(), 14u);
    // Offset 10 of the local header holds the time word, then the date word: date 0x0021 gives day
    // 0x21 & 31 = 1, month (0x21 >> 5) & 15 = 1, year 1980 + 0.
    EXPECT_EQ(one.substr(10, 4), std::string("\x00\x00\x21\x00", 4));
    auto entries = ReadZip(dir / "one.zip");
    ASSERT_EQ(entries.size(), 2u);
    // The backslash in the entry name is stored as '/'.
    EXPECT_EQ(entries[0].first, "dir/b.txt");
    EXPECT_EQ(entries[0].second, "bravo bravo bravo bravo");
    EXPECT_EQ(entries[1].first, "a.bin");

    ZipWriter empty;
    ASSERT_TRUE(empty.Open(dir / "empty.zip", error));
    // An archive with no entries fails at Close.
    EXPECT_FALSE(empty.Close(error));
    ZipWriter missing;
    ASSERT_TRUE(missing.Open(dir / "missing.zip", error));
    // A missing source file must make either AddFile or Close fail.
    EXPECT_FALSE(missing.AddFile("x", dir / "no-such-file", true, error) && missing.Close(error));
}

} // namespace
