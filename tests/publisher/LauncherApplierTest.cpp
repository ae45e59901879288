// Published trees taken by the launcher's own appliers: a patch step through the publisher's
// apply check (KtPatchUser on a copy of the step), and install pages through InstallGamePage.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "PublisherTestSupport.h"
#include "patch/KtPatchUser.h"
#include "tools/InstallTree.h"
#include "tools/PatchBuilder.h"
#include "tools/PatchCheck.h"
#include "tools/PublishReport.h"
#include "tools/VersionTree.h"

namespace fs = std::filesystem;
using namespace pubtest;

namespace {

class LauncherApplierTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The last argument 1 overwrites any value an earlier test left, so each test's
        // KT_TEMP_DIR points into its own directory.
        setenv("KT_TEMP_DIR", (m_dir / "ktemp").c_str(), 1);
        m_releases = GameReleases();
        // Every release is written under releases/<version> before the test body runs, because
        // PublishGame, PublishPatch and MakeGame all read releases by version.
        for (const auto& [version, tree] : m_releases)
            WriteTree(m_dir / ("releases/" + version), tree);
    }

    // A failing ASSERT_TRUE inside this void helper returns from the helper only; the test is
    // marked failed but the caller keeps running.
    void PublishGame(const std::string& root, const std::string& version, bool scramble) {
        PublishReport report;
        ASSERT_TRUE(PublishGameTree({m_dir / ("releases/" + version), version, root, scramble}, report))
            << report.Error();
    }

    // Builds the step from release 'from' to release 'to' under root, with the package size fixed
    // at 50000; verify is passed through as m_bVerify and stays off unless a test asks for it.
    void PublishPatch(const std::string& root, const std::string& from, const std::string& to, bool scramble,
                      bool verify = false) {
        PatchRequest request;
        request.m_strOldDir = m_dir / ("releases/" + from);
        request.m_strOldVersion = from;
        request.m_strNewDir = m_dir / ("releases/" + to);
        request.m_strNewVersion = to;
        request.m_strOutRoot = root;
        request.m_bScramble = scramble;
        request.m_nPackageSize = 50000;
        request.m_bVerify = verify;
        PublishReport report;
        ASSERT_TRUE(PublishPatchStep(request, report)) << report.Error();
    }

    // A game folder holding the release and its published list.
    std::string MakeGame(const std::string& root, const std::string& version) {
        // The game folder is always m_dir/game and is wiped first, so a second call starts from a
        // fresh copy rather than merging into the previous one.
        const std::string game = m_dir / "game";
        fs::remove_all(game);
        WriteTree(game, m_releases.at(version));
        // GameInfo.ini comes from the published Game_<version> folder of the given root, not from
        // the release, so it carries whatever form that root was published in.
        WriteFile(game + "/GameInfo.ini", ReadFile(root + "/GameVersion/Game_" + version + "/GameInfo.ini"));
        return game;
    }

    // The tree a game folder should hold at this version: the release files plus root's published
    // GameInfo.ini, which overrides any release entry of that name.
    Tree Expected(const std::string& root, const std::string& version) {
        Tree tree = m_releases.at(version);
        tree["GameInfo.ini"] = ReadFile(root + "/GameVersion/Game_" + version + "/GameInfo.ini");
        return tree;
    }

    int Apply(const std::string& root, const std::string& from, const std::string& to,
              const std::string& game) {
        std::string log, error;
        // The step folder is AutoPatch_<from>_<to> under root; the second argument is left empty.
        // A negative code counts as a failure of the apply check itself, while refusal codes such
        // as CP_USER_VERSION_MISMATCH are returned for the caller to compare.
        int code = ApplyPatchStep(root + "/AutoPatch/AutoPatch_" + from + "_" + to, "", game, log, error);
        EXPECT_GE(code, 0) << error;
        return code;
    }

    TestDir m_dir{true};
    // Version text to release tree; MakeGame and Expected read it with at(), which throws for a
    // version GameReleases did not provide.
    std::map<std::string, Tree> m_releases;
};

// One flag for the form of the installed list and one for the form of the published steps; the
// instantiation below covers all four pairs.
struct FormCase {
    bool installedScrambled;
    bool patchScrambled;
};

class PatchFormTest : public LauncherApplierTest, public ::testing::WithParamInterface<FormCase> {};

// The list travels whole, so a step applies whatever form the installed list has, and leaves
// the list in the step's form.
TEST_P(PatchFormTest, ChainAppliesOverEitherListForm) {
    const FormCase form = GetParam();
    // The installed 1.0 list is published under a separate root, so its form can differ from the
    // form of the patch root.
    const std::string installed = m_dir / "installed-root";
    const std::string root = m_dir / "root";
    PublishGame(installed, "1.0", form.installedScrambled);
    // 1.1 and 1.2 are published under root so that Expected can read their GameInfo.ini files.
    for (const char* v : {"1.1", "1.2"})
        PublishGame(root, v, form.patchScrambled);
    PublishPatch(root, "1.0", "1.1", form.patchScrambled);
    PublishPatch(root, "1.1", "1.2", form.patchScrambled);
    // This snapshot is compared at the end to show that applying both steps wrote nothing into
    // root.
    const Tree published = ReadTree(root);

    const std::string game = MakeGame(installed, "1.0");
    // ASSERT here because the second step starts from what the first one left.
    ASSERT_EQ(Apply(root, "1.0", "1.1", game), CP_USER_SUCCESS);
    EXPECT_EQ(ReadTree(game), Expected(root, "1.1"));
    ASSERT_EQ(Apply(root, "1.1", "1.2", game), CP_USER_SUCCESS);
    EXPECT_EQ(ReadTree(game), Expected(root, "1.2"));
    // After both steps the list takes the form of the patch steps, whatever form was installed.
    EXPECT_EQ(IsScrambled(ReadFile(game + "/GameInfo.ini")), form.patchScrambled);
    // The check worked on copies: the published steps are still all there.
    EXPECT_EQ(ReadTree(root), published);
}

INSTANTIATE_TEST_SUITE_P(Forms, PatchFormTest,
                         ::testing::Values(FormCase{false, false}, FormCase{false, true},
                                           FormCase{true, false}, FormCase{true, true}),
                         [](const ::testing::TestParamInfo<FormCase>& info) {
                             // Builds the case name, e.g. {true, false} gives
                             // "ScrambledInstalledPlainPatch".
                             return std::string(info.param.installedScrambled ? "Scrambled" : "Plain") +
                                    "Installed" + (info.param.patchScrambled ? "Scrambled" : "Plain") +
                                    "Patch";
                         });

TEST_F(LauncherApplierTest, StepForAnotherVersionIsRefusedAndChangesNothing) {
    const std::string root = m_dir / "root";
    PublishGame(root, "1.0", false);
    PublishGame(root, "1.1", false);
    // Only the 1.1 to 1.2 step exists, while the game is at 1.0, so the apply must refuse it and
    // leave every file of the game exactly as before.
    PublishPatch(root, "1.1", "1.2", false);
    const std::string game = MakeGame(root, "1.0");
    const Tree before = ReadTree(game);
    EXPECT_EQ(Apply(root, "1.1", "1.2", game), CP_USER_VERSION_MISMATCH);
    EXPECT_EQ(ReadTree(game), before);
}

TEST_F(LauncherApplierTest, VerifiedStepIsPublished) {
    const std::string root = m_dir / "root";
    // Scrambled and verified; once it succeeds, the step's patchinfo and AutoPatch.ini exist and
    // no .publisher-work folder is left behind.
    PublishPatch(root, "1.0", "1.1", true, true);
    EXPECT_TRUE(fs::exists(root + "/AutoPatch/AutoPatch_1.0_1.1/patchinfo_1.0_1.1.ini"));
    EXPECT_TRUE(fs::exists(root + "/AutoPatch/AutoPatch.ini"));
    EXPECT_FALSE(fs::exists(root + "/.publisher-work"));
}

TEST_F(LauncherApplierTest, ApplyCheckNeedsAnExistingPatchAndGame) {
    std::string log, error;
    // Each refusal returns -1 and fills error: a folder that is not there gives "does not exist",
    // an existing folder without its patchinfo gives "patchinfo", and "../x.ini" as the second
    // argument is refused as well.
    EXPECT_EQ(ApplyPatchStep(m_dir / "nowhere", "", m_dir.Path(), log, error), -1);
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    fs::create_directories(m_dir / "empty-step");
    EXPECT_EQ(ApplyPatchStep(m_dir / "empty-step", "", m_dir.Path(), log, error), -1);
    EXPECT_NE(error.find("patchinfo"), std::string::npos) << error;
    EXPECT_EQ(ApplyPatchStep(m_dir / "empty-step", "../x.ini", m_dir.Path(), log, error), -1);
}

TEST_F(LauncherApplierTest, InstallPagesInstallWithTheLaunchersPageApplier) {
    const std::string root = m_dir / "root";
    InstallTreeRequest request;
    request.m_strReleaseDir = m_dir / "releases/1.1";
    request.m_strVersion = "1.1";
    request.m_strOutRoot = root;
    request.m_bScramble = true;
    // The page size is 60000; scrambling is on for both the pages and the game tree.
    request.m_nPageSize = 60000;
    PublishReport report;
    ASSERT_TRUE(PublishInstallTree(request, report)) << report.Error();
    // The game tree is published too, so Expected can read GameInfo.ini from Game_1.1.
    PublishGame(root, "1.1", true);

    // The launcher runs one level below the game root and unpacks the pages into "..\".
    const std::string gameRoot = m_dir / "gameroot";
    fs::create_directories(gameRoot + "/Launcher");
    fs::copy(root + "/InstallVersion/InstallPage_1.1", gameRoot + "/Launcher/pages");
    const std::string previous = fs::current_path();
    // The page applier works from the current directory, which is restored before the ASSERT so
    // that a failed install does not leave the process in Launcher.
    fs::current_path(gameRoot + "/Launcher");
    KtPatchUser user(nullptr);
    user.SetInstallPages("pages/intallinfo_1.1.ini", "pages/");
    int code = user.InstallGamePage();
    fs::current_path(previous);
    ASSERT_EQ(code, CP_USER_SUCCESS);

    // The Launcher folder is removed before comparing, so only what was unpacked into the game
    // root is checked.
    fs::remove_all(gameRoot + "/Launcher");
    Tree expected = Expected(root, "1.1");
    // The launcher creates no file for an empty entry; the publisher warned about it.
    expected.erase("docs/empty.txt");
    EXPECT_EQ(ReadTree(gameRoot), expected);
    bool warned = false;
    for (const auto& w : report.Warnings())
        warned = warned || w.find("docs\\empty.txt") != std::string::npos;
    EXPECT_TRUE(warned);
}

} // namespace
