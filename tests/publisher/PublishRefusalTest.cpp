// Bad input is refused with a clear message, before the published tree changes; the files a
// release folder must not publish are left out with a warning.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "PublisherTestSupport.h"
#include "tools/InstallTree.h"
#include "tools/PatchBuilder.h"
#include "tools/PublishReport.h"
#include "tools/VersionTree.h"

namespace fs = std::filesystem;
using namespace pubtest;

namespace {

// SetUp publishes "good" as plain game 1.0 and a step from 0.9 to 1.0 into m_root; each refusal is
// then checked against that tree.
class PublishRefusalTest : public ::testing::Test {
  public:
    void SetUp() override {
        setenv("KT_TEMP_DIR", (m_dir / "ktemp").c_str(), 1);
        WriteTree(m_dir / "good", {{"client/vortanis.exe", "exe"}, {"data/a.bin", Bytes(3000, 1, true)}});
        m_root = m_dir / "root";
        PublishReport report;
        ASSERT_TRUE(PublishGameTree({m_dir / "good", "1.0", m_root, false}, report)) << report.Error();
        WriteTree(m_dir / "good2", {{"client/vortanis.exe", "exe2"}, {"data/a.bin", Bytes(3000, 1, true)}});
        PublishReport patchReport;
        ASSERT_TRUE(PublishPatchStep(Patch(m_dir / "good", "0.9", m_dir / "good2", "1.0"), patchReport))
            << patchReport.Error();
    }

    // All requests write into m_root; every other field keeps its default.
    PatchRequest Patch(const std::string& oldDir, const std::string& from, const std::string& newDir,
                       const std::string& to) {
        PatchRequest request;
        request.m_strOldDir = oldDir;
        request.m_strOldVersion = from;
        request.m_strNewDir = newDir;
        request.m_strNewVersion = to;
        request.m_strOutRoot = m_root;
        return request;
    }

  protected:
    TestDir m_dir{true};
    std::string m_root;
};

struct RefusalCase {
    const char* name;
    const char* message; // part of the error text
    // Receives the fixture, the test directory, the root and the report, and returns the
    // publisher's result, which must be false.
    std::function<bool(PublishRefusalTest&, const std::string& dir, const std::string& root, PublishReport&)>
        run;
};

TEST_F(PublishRefusalTest, RefusedRunsLeaveTheTreeAsItWas) {
    const std::vector<RefusalCase> cases = {
        {"bad version", "version",
         [](auto&, auto& d, auto& r, auto& rep) {
             return PublishGameTree({d + "/good", "1/1", r, false}, rep);
         }},
        {"version with a blank", "version",
         [](auto&, auto& d, auto& r, auto& rep) {
             return PublishGameTree({d + "/good", "1 1", r, false}, rep);
         }},
        {"missing release", "does not exist",
         [](auto&, auto& d, auto& r, auto& rep) {
             return PublishGameTree({d + "/nowhere", "1.1", r, false}, rep);
         }},
        {"output inside the release", "lies inside the release folder",
         [](auto&, auto& d, auto&, auto& rep) {
             // Also counts as success when the nested output folder was created, so a refusal that
             // still wrote inside the release fails the case.
             bool ok = PublishGameTree({d + "/good", "1.1", d + "/good/published", false}, rep);
             return ok || fs::exists(d + "/good/published");
         }},
        {"comma in a path", "','",
         [](auto&, auto& d, auto& r, auto& rep) {
             WriteTree(d + "/comma", {{"a,b.txt", "x"}});
             return PublishGameTree({d + "/comma", "1.1", r, false}, rep);
         }},
        {"backslash in a name", "backslash",
         [](auto&, auto& d, auto& r, auto& rep) {
             WriteTree(d + "/backslash", {{"a\\b.txt", "x"}});
             return PublishGameTree({d + "/backslash", "1.1", r, false}, rep);
         }},
        {"link to a folder", "link to a folder",
         [](auto&, auto& d, auto& r, auto& rep) {
             WriteTree(d + "/linked", {{"x.txt", "x"}});
             fs::create_directory_symlink(d + "/good", d + "/linked/elsewhere");
             return PublishGameTree({d + "/linked", "1.1", r, false}, rep);
         }},
        {"tiny page", "page size",
         [](auto&, auto& d, auto& r, auto& rep) {
             InstallTreeRequest request;
             request.m_strReleaseDir = d + "/good";
             request.m_strVersion = "1.1";
             request.m_strOutRoot = r;
             request.m_nPageSize = 10;
             return PublishInstallTree(request, rep);
         }},
        {"same versions", "both",
         [](auto& t, auto& d, auto&, auto& rep) {
             return PublishPatchStep(t.Patch(d + "/good", "1.0", d + "/good2", "1.0"), rep);
         }},
        {"tiny LZMA block", "LZMA block",
         [](auto& t, auto& d, auto&, auto& rep) {
             PatchRequest request = t.Patch(d + "/good", "1.0", d + "/good2", "1.1");
             // A 100-byte block, refused as in the packer test.
             request.m_nLzmaBlock = 100;
             return PublishPatchStep(request, rep);
         }},
        {"folder becomes a file", "is a file in the new one",
         [](auto& t, auto& d, auto&, auto& rep) {
             // data/x is a folder in the old release and a file in the new one.
             WriteTree(d + "/folder", {{"data/x/inner.bin", "x"}});
             WriteTree(d + "/file", {{"data/x", "now a file"}});
             return PublishPatchStep(t.Patch(d + "/folder", "1.0", d + "/file", "1.1"), rep);
         }},
        {"unusable patch list", "patch sections",
         [](auto& t, auto& d, auto&, auto& rep) {
             // A normal step; the refusal comes from the AutoPatch.ini the loop writes just before
             // this case runs.
             return PublishPatchStep(t.Patch(d + "/good", "1.0", d + "/good2", "1.1"), rep);
         }},
    };
    for (const auto& c : cases) {
        // This case comes last, so the earlier cases see the good list; the bad list is written
        // before the snapshot, which therefore includes it.
        if (std::string(c.name) == "unusable patch list")
            WriteFile(m_root + "/AutoPatch/AutoPatch.ini",
                      "[PatchHistory]\nPatchNum=999999999\nVersionNow=1.0\n");
        // For each case: the run must fail, its error must contain the message, root must be
        // unchanged, no staging may remain, and the version file must still name 1.0.
        const Tree before = ReadTree(m_root);
        PublishReport report;
        EXPECT_FALSE(c.run(*this, m_dir.Path(), m_root, report)) << c.name;
        EXPECT_NE(report.Error().find(c.message), std::string::npos) << c.name << ": " << report.Error();
        EXPECT_TRUE(ReadTree(m_root) == before) << c.name;
        EXPECT_FALSE(fs::exists(m_root + "/.publisher-work")) << c.name;
        EXPECT_EQ(ReadFile(m_root + "/GameVersion/version"), "1.0\n") << c.name;
    }
}

TEST_F(PublishRefusalTest, OwnListAndLauncherRunTimeFilesAreLeftOut) {
    WriteTree(m_dir / "withlist", {{"GameInfo.ini", "stale list"}, {"client/vortanis.exe", "exe"}});
    PublishReport report;
    // A GameInfo.ini inside the release is dropped with exactly one warning, and the published
    // list counts only the other file.
    ASSERT_TRUE(PublishGameTree({m_dir / "withlist", "2.0", m_root, false}, report)) << report.Error();
    ASSERT_EQ(report.Warnings().size(), 1u);
    EXPECT_NE(report.Warnings()[0].find("GameInfo.ini"), std::string::npos);
    Ini list = ParseIni(ReadFile(m_root + "/GameVersion/Game_2.0/GameInfo.ini"));
    EXPECT_EQ(IniValue(list, "FileList", "FileCount"), "1");

    WriteTree(m_dir / "launcher", {{"Launcher.exe", "launcher"},
                                   {"launcher.ini", "[update]\n"},
                                   {"Launch.bin", "running copy"},
                                   {"Launch.log", "log"},
                                   {"temp_patch/AutoPatch.ini", "x"},
                                   {"TempUpdata/x", "x"},
                                   {"client/vortanis.ini", "deployed into the game"}});
    PublishReport launcher;
    // Launch.bin, Launch.log, temp_patch and TempUpdata are left out, one warning each; the rest
    // is published with an added GameInfo.ini, scrambled because the last field is true.
    ASSERT_TRUE(PublishLauncherTree({m_dir / "launcher", "3.1", m_root, true}, launcher)) << launcher.Error();
    Tree expected = {{"Launcher.exe", "launcher"},
                     {"launcher.ini", "[update]\n"},
                     {"client/vortanis.ini", "deployed into the game"}};
    Tree published = ReadTree(m_root + "/LauncherVersion/Launcher_3.1");
    // The list is taken out so that the rest can be compared with the release files alone.
    const std::string listData = published["GameInfo.ini"];
    published.erase("GameInfo.ini");
    EXPECT_EQ(published, expected);
    EXPECT_TRUE(IsScrambled(listData));
    EXPECT_EQ(IniValue(ParseIni(DescriptorText(listData)), "Version", "Version"), "3.1");
    EXPECT_EQ(ReadFile(m_root + "/LauncherVersion/version"), "3.1\n");
    EXPECT_EQ(launcher.Warnings().size(), 4u);
}

TEST_F(PublishRefusalTest, RepublishingAVersionReplacesItsFolderWhole) {
    WriteTree(m_dir / "changed", {{"client/vortanis.exe", "exe, rebuilt"}});
    PublishReport report;
    // Republishing 1.0 with a single file leaves exactly that file and its GameInfo.ini:
    // data/a.bin from the first 1.0 is gone.
    ASSERT_TRUE(PublishGameTree({m_dir / "changed", "1.0", m_root, false}, report)) << report.Error();
    Tree folder = ReadTree(m_root + "/GameVersion/Game_1.0");
    EXPECT_EQ(folder.size(), 2u) << "no file of the earlier 1.0 is left behind";
    EXPECT_EQ(folder["client/vortanis.exe"], "exe, rebuilt");
}

} // namespace

namespace {

TEST_F(PublishRefusalTest, WorkOfAKilledRunIsClearedAndALiveOneKept) {
    // Run folders carry a pid and a counter; 999999999 stands for a pid of no live process, while
    // the other folder carries this process's own pid.
    const std::string dead = m_root + "/.publisher-work/run-999999999-1/stage-1/half.bin";
    const std::string live =
        m_root + "/.publisher-work/run-" + std::to_string(getpid()) + "-99/stage-1/half.bin";
    WriteFile(dead, "left by a killed run");
    WriteFile(live, "another run of this process");
    PublishReport report;
    ASSERT_TRUE(PublishGameTree({m_dir / "good", "1.1", m_root, false}, report)) << report.Error();
    EXPECT_FALSE(fs::exists(m_root + "/.publisher-work/run-999999999-1"));
    // The folder with this process's pid stays, although its counter, 99, is not the current
    // run's.
    EXPECT_TRUE(fs::exists(live));
}

} // namespace
