// A tree for releases 1.0, 1.1 and 1.2 with the patch chain 1.0 -> 1.1 -> 1.2, plain and
// scrambled, read back with outside code only: md5sum, zlib, the LZMA SDK decoder, libzip
// and the xdelta3 program.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "PublisherTestSupport.h"
#include "tools/InstallTree.h"
#include "tools/PatchBuilder.h"
#include "tools/PublishReport.h"
#include "tools/VersionTree.h"

namespace fs = std::filesystem;
using namespace pubtest;

namespace {

// Order matters: patch steps join neighbours in this list, and the last version published is the
// one the version files must name.
const std::vector<std::string> kVersions = {"1.0", "1.1", "1.2"};

// The lists write paths with backslashes, while Tree keys use '/'.
std::string Slashes(std::string path) {
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// The parameter chooses whether descriptors are published scrambled.
class ReleaseTreeTest : public ::testing::TestWithParam<bool> {
  protected:
    // KT_TEMP_DIR is set in this process, where the publishing functions run, so it points into
    // the test folder. Each release is written under releases/<version>.
    void SetUp() override {
        setenv("KT_TEMP_DIR", (m_dir / "ktemp").c_str(), 1);
        m_releases = GameReleases();
        for (const auto& [version, tree] : m_releases)
            WriteTree(ReleaseDir(version), tree);
    }

    std::string ReleaseDir(const std::string& version) const { return m_dir / ("releases/" + version); }

    // Publishes every tree of the three releases into root.
    void PublishAll(const std::string& root, bool scramble) {
        // Each version gets a game tree and an install tree. The 100000-byte page size is below
        // the size of one release, which InstallPagesUnpackIntoTheRelease relies on to see several
        // pages.
        for (const auto& version : kVersions) {
            PublishReport report;
            VersionTreeRequest game{ReleaseDir(version), version, root, scramble};
            ASSERT_TRUE(PublishGameTree(game, report)) << report.Error();
            InstallTreeRequest install;
            install.m_strReleaseDir = ReleaseDir(version);
            install.m_strVersion = version;
            install.m_strOutRoot = root;
            install.m_bScramble = scramble;
            install.m_nPageSize = 100000;
            ASSERT_TRUE(PublishInstallTree(install, report)) << report.Error();
        }
        // Steps join neighbours only: 1.0 -> 1.1 and 1.1 -> 1.2. The 40000-byte package size is
        // meant to split a step into several packages, and the 65536-byte block is smaller than
        // level3.bin's 70000 new bytes.
        for (size_t i = 0; i + 1 < kVersions.size(); ++i) {
            PatchRequest patch;
            patch.m_strOldDir = ReleaseDir(kVersions[i]);
            patch.m_strOldVersion = kVersions[i];
            patch.m_strNewDir = ReleaseDir(kVersions[i + 1]);
            patch.m_strNewVersion = kVersions[i + 1];
            patch.m_strOutRoot = root;
            patch.m_bScramble = scramble;
            patch.m_nPackageSize = 40000;
            patch.m_nLzmaBlock = 65536;
            PublishReport report;
            ASSERT_TRUE(PublishPatchStep(patch, report)) << report.Error();
        }
    }

    // The release as a game folder holds it: its files and the published list.
    Tree InstalledGame(const std::string& root, const std::string& version) const {
        // The game folder is the release itself plus the list copied from the published game tree.
        Tree game = m_releases.at(version);
        game["GameInfo.ini"] = ReadFile(root + "/GameVersion/Game_" + version + "/GameInfo.ini");
        return game;
    }

    void ExpectForm(const std::string& data, bool scrambled, const std::string& what) {
        // A plain descriptor is INI text, so its first byte must be '['.
        EXPECT_EQ(IsScrambled(data), scrambled) << what;
        if (!scrambled) {
            EXPECT_EQ(data.substr(0, 1), "[") << what;
        }
    }

    // Plays one patch step on game with the test's own reader; counts what it saw.
    void ApplyStepIndependently(const std::string& root, const std::string& from, const std::string& to,
                                bool scramble, Tree& game) {
        // Reads the step's patchinfo and checks each package line (name, record count, size, MD5)
        // against the file on disk before libzip opens it.
        const std::string stepDir = root + "/AutoPatch/AutoPatch_" + from + "_" + to;
        const std::string infoData = ReadFile(stepDir + "/patchinfo_" + from + "_" + to + ".ini");
        ExpectForm(infoData, scramble, "patchinfo " + from);
        Ini info = ParseIni(DescriptorText(infoData));
        EXPECT_EQ(IniValue(info, "PatchVersion", "VersionOld"), from);
        EXPECT_EQ(IniValue(info, "PatchVersion", "VersionNew"), to);
        int packages = std::atoi(IniValue(info, "Packages", "PackageNum").c_str());
        ASSERT_GT(packages, 0);
        m_nMaxPackages = std::max(m_nMaxPackages, packages);
        std::string lastRecord;
        for (int i = 0; i < packages; ++i) {
            auto line = SplitComma(IniValue(info, "Packages", "Package" + std::to_string(i)));
            ASSERT_EQ(line.size(), 4u);
            const std::string packagePath = stepDir + "/" + line[0];
            EXPECT_EQ(std::to_string(fs::file_size(packagePath)), line[2]) << packagePath;
            EXPECT_EQ(Md5sum(packagePath), line[3]) << packagePath;
            std::map<std::string, std::string> entries;
            for (auto& [name, data] : ReadZip(packagePath))
                entries[name] = data;
            // The records of package i sit in a section named after it, keyed File0, File1 and so
            // on. Their fields are path, type and, at index 3, the MD5 of the resulting file.
            const IniSection& records = info["Package" + std::to_string(i)];
            ASSERT_EQ(std::to_string(records.size()), line[1]);
            for (size_t j = 0; j < records.size(); ++j) {
                EXPECT_EQ(records[j].first, "File" + std::to_string(j));
                auto rec = SplitComma(records[j].second);
                ASSERT_GE(rec.size(), 4u) << records[j].second;
                const std::string path = Slashes(rec[0]);
                lastRecord = path;
                int type = std::atoi(rec[1].c_str());
                // Type 3 removes a file that must already exist. Types 1 and 2 carry data, and
                // type 2 must replace an existing file.
                if (type == 3) {
                    ASSERT_TRUE(game.count(path)) << path;
                    game.erase(path);
                    ++m_nRemoved;
                    continue;
                }
                ASSERT_TRUE(type == 1 || type == 2) << records[j].second;
                ASSERT_TRUE(entries.count(path)) << "no entry for " << path;
                std::string inner;
                // Each entry is an LZMA container whose decoded content starts with a five-byte
                // tag: "KTXD\0" for a VCDIFF delta, "KTRS\0" for the file's own bytes.
                ASSERT_TRUE(DecodeLzmaContainer(entries[path], inner)) << path;
                // A second "LZMA" after the first block header counts the entry as multi-block.
                if (entries[path].size() > 17 && entries[path].find("LZMA", 17) != std::string::npos)
                    ++m_nMultiBlock;
                std::string result;
                // A delta is allowed only for a changed file other than the list. Its fifth field
                // is the MD5 of the source it expects, which is checked before xdelta3 rebuilds
                // the file.
                if (inner.compare(0, 5, std::string("KTXD\0", 5)) == 0) {
                    ASSERT_EQ(type, 2) << path;
                    ASSERT_NE(path, "GameInfo.ini");
                    ASSERT_EQ(rec.size(), 5u);
                    WriteFile(m_dir / "scratch/source", game[path]);
                    EXPECT_EQ(Md5sum(m_dir / "scratch/source"), rec[4]) << path;
                    ASSERT_TRUE(
                        XdeltaDecode(m_dir / "scratch/source", inner.substr(5), result, m_dir / "scratch"));
                    ++m_nDeltas;
                } else {
                    ASSERT_EQ(inner.compare(0, 5, std::string("KTRS\0", 5)), 0) << path;
                    result = inner.substr(5);
                    if (type == 2)
                        ++m_nWholeChanges;
                }
                // Every result, whether rebuilt from a delta or sent whole, must match the
                // record's MD5.
                WriteFile(m_dir / "scratch/result", result);
                EXPECT_EQ(Md5sum(m_dir / "scratch/result"), rec[3]) << path;
                if (type == 2) {
                    EXPECT_TRUE(game.count(path)) << path;
                }
                game[path] = result;
            }
        }
        // The list travels last, whole.
        EXPECT_EQ(lastRecord, "GameInfo.ini");
    }

    TestDir m_dir{true};
    std::map<std::string, Tree> m_releases;
    // Counters are summed over every step applied in one test and read by
    // PatchChainRebuildsTheLastRelease.
    int m_nDeltas = 0;
    int m_nWholeChanges = 0;
    int m_nRemoved = 0;
    int m_nMultiBlock = 0;
    int m_nMaxPackages = 0;
};

TEST_P(ReleaseTreeTest, ListsMatchEveryPublishedFile) {
    const bool scramble = GetParam();
    const std::string root = m_dir / "root";
    PublishAll(root, scramble);
    EXPECT_EQ(ReadFile(root + "/GameVersion/version"), "1.2\n");
    for (const auto& version : kVersions) {
        const std::string dir = root + "/GameVersion/Game_" + version;
        const std::string listData = ReadFile(dir + "/GameInfo.ini");
        ExpectForm(listData, scramble, "GameInfo.ini " + version);
        Ini list = ParseIni(DescriptorText(listData));
        EXPECT_EQ(IniValue(list, "Version", "Version"), version);
        const Tree& release = m_releases.at(version);
        // FileCount equals the release's file count, 8 for 1.0, so the list does not count itself.
        ASSERT_EQ(IniValue(list, "FileList", "FileCount"), std::to_string(release.size()));
        std::string previous;
        for (size_t i = 0; i < release.size(); ++i) {
            auto entry = SplitComma(IniValue(list, "FileList", "File" + std::to_string(i)));
            ASSERT_EQ(entry.size(), 5u);
            // Entries must rise strictly from the empty string, so a duplicate also fails.
            EXPECT_LT(previous, entry[0]) << "the list is sorted";
            previous = entry[0];
            const std::string file = dir + "/" + Slashes(entry[0]);
            ASSERT_TRUE(release.count(Slashes(entry[0]))) << entry[0];
            // Each entry is checked against the stored file: its MD5, its byte-reversed CRC and
            // the release's size. The fifth field is always "1" here.
            EXPECT_EQ(Md5sum(file), entry[1]) << file;
            EXPECT_EQ(CrcHex(ReadFile(file)), entry[2]) << file;
            EXPECT_EQ(std::to_string(release.at(Slashes(entry[0])).size()), entry[3]) << file;
            EXPECT_EQ(entry[4], "1");
        }
        // The game folder holds exactly the release files and the list, nothing more.
        EXPECT_EQ(ReadTree(dir), InstalledGame(root, version));
    }
}

TEST_P(ReleaseTreeTest, InstallPagesUnpackIntoTheRelease) {
    const bool scramble = GetParam();
    const std::string root = m_dir / "root";
    PublishAll(root, scramble);
    EXPECT_EQ(ReadFile(root + "/InstallVersion/version"), "1.2\n");
    for (const auto& version : kVersions) {
        const std::string dir = root + "/InstallVersion/InstallPage_" + version;
        const std::string infoData = ReadFile(dir + "/intallinfo_" + version + ".ini");
        // intallinfo is expected plain even when the test runs scrambled.
        ExpectForm(infoData, false, "intallinfo stays plain");
        Ini info = ParseIni(infoData);
        // An install page is described as a step from a version to itself.
        EXPECT_EQ(IniValue(info, "PatchVersion", "VersionOld"), version);
        EXPECT_EQ(IniValue(info, "PatchVersion", "VersionNew"), version);
        int pages = std::atoi(IniValue(info, "Packages", "PackageNum").c_str());
        EXPECT_GT(pages, 1) << "the page size splits the release";
        Tree unpacked;
        std::string lastEntry;
        for (int k = 0; k < pages; ++k) {
            auto line = SplitComma(IniValue(info, "Packages", "Package" + std::to_string(k)));
            ASSERT_EQ(line.size(), 4u);
            const std::string page = dir + "/" + line[0];
            EXPECT_EQ(std::to_string(fs::file_size(page)), line[2]);
            EXPECT_EQ(Md5sum(page), line[3]);
            auto entries = ReadZip(page);
            EXPECT_EQ(std::to_string(entries.size()), line[1]);
            for (auto& [name, data] : entries) {
                // No file may appear in two pages, and the union of all pages must equal the
                // installed game.
                EXPECT_FALSE(unpacked.count(name)) << name;
                unpacked[name] = data;
                lastEntry = name;
            }
        }
        EXPECT_EQ(lastEntry, "GameInfo.ini") << "the list comes last";
        EXPECT_EQ(unpacked, InstalledGame(root, version));
    }
}

TEST_P(ReleaseTreeTest, PatchChainRebuildsTheLastRelease) {
    const bool scramble = GetParam();
    const std::string root = m_dir / "root";
    PublishAll(root, scramble);
    const std::string autoPatch = ReadFile(root + "/AutoPatch/AutoPatch.ini");
    ExpectForm(autoPatch, false, "AutoPatch.ini stays plain");
    Ini list = ParseIni(autoPatch);
    EXPECT_EQ(IniValue(list, "PatchHistory", "PatchNum"), "2");
    EXPECT_EQ(IniValue(list, "PatchHistory", "VersionNow"), "1.2");
    EXPECT_EQ(IniValue(list, "Patch_0", "VersionFrom"), "1.0");
    EXPECT_EQ(IniValue(list, "Patch_0", "VersionTo"), "1.1");
    EXPECT_EQ(IniValue(list, "Patch_1", "VersionFrom"), "1.1");
    EXPECT_EQ(IniValue(list, "Patch_1", "VersionTo"), "1.2");

    // Starting from 1.0 as installed, each step must reproduce the next release's game folder
    // exactly, list included.
    Tree game = InstalledGame(root, "1.0");
    ApplyStepIndependently(root, "1.0", "1.1", scramble, game);
    EXPECT_EQ(game, InstalledGame(root, "1.1"));
    ApplyStepIndependently(root, "1.1", "1.2", scramble, game);
    EXPECT_EQ(game, InstalledGame(root, "1.2"));

    // level1.bin changes a few bytes in both steps, giving at least two deltas. level2.bin's
    // rewrite plus the list sent whole in each step give at least three whole changes. legacy.dat
    // and readme.txt are the two removals, both in the first step.
    EXPECT_GE(m_nDeltas, 2) << "the slightly changed files travel as deltas";
    EXPECT_GE(m_nWholeChanges, 3) << "rewritten files and the lists travel whole";
    EXPECT_EQ(m_nRemoved, 2);
    EXPECT_GT(m_nMultiBlock, 0) << "large entries span several LZMA blocks";
    EXPECT_GT(m_nMaxPackages, 1) << "the package size splits a step";
}

TEST_P(ReleaseTreeTest, SameInputGivesTheSameTree) {
    const bool scramble = GetParam();
    PublishAll(m_dir / "first", scramble);
    PublishAll(m_dir / "second", scramble);
    Tree first = ReadTree(m_dir / "first");
    EXPECT_EQ(first, ReadTree(m_dir / "second"));
    // A finished publish must leave no work folder behind.
    EXPECT_FALSE(fs::exists(m_dir / "first/.publisher-work"));
    // Publishing again over the same tree changes nothing either.
    PublishAll(m_dir / "first", scramble);
    EXPECT_EQ(first, ReadTree(m_dir / "first"));
}

// Runs every test once plain and once scrambled, named Plain and Scrambled.
INSTANTIATE_TEST_SUITE_P(Forms, ReleaseTreeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Scrambled" : "Plain";
                         });

} // namespace
