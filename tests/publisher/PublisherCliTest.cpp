// The publisher executable: help, exit status and messages on bad input, summaries, apply.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "PublisherTestSupport.h"

namespace fs = std::filesystem;
using namespace pubtest;

namespace {

class PublisherCliTest : public ::testing::Test {
  protected:
    // KT_TEMP_DIR is set in this process before any run, and RunProgram hands environ to each
    // child, so every publisher started by this fixture inherits the test folder's path. Releases
    // 1.0 and 1.1 are then written as r10 and r11 to publish from.
    void SetUp() override {
        setenv("KT_TEMP_DIR", (m_dir / "ktemp").c_str(), 1);
        auto releases = GameReleases();
        WriteTree(m_dir / "r10", releases["1.0"]);
        WriteTree(m_dir / "r11", releases["1.1"]);
    }

    // Prepends the publisher's path as argv[0] and returns its exit status. When the program could
    // not be started, the status is -1 and the captured text stays empty.
    int Run(std::vector<std::string> args, std::string* output = nullptr) {
        args.insert(args.begin(), PublisherExe());
        std::string text;
        int rc = RunProgram(args, &text);
        if (output)
            *output = text;
        return rc;
    }

    TestDir m_dir{true};
};

TEST_F(PublisherCliTest, HelpDescribesCommandsAndTheReleaseFolder) {
    std::string out;
    // The full help must name every command and both layout strings checked below.
    ASSERT_EQ(Run({"--help"}, &out), 0);
    for (const char* text : {"Usage: publisher", "game", "install", "patch", "launcher", "apply", "serve",
                             "RELEASE/client/vortanis.exe", "..\\GameInfo.ini"})
        EXPECT_NE(out.find(text), std::string::npos) << text;
    std::string commandHelp;
    // Help asked of a single command prints exactly the same text as the general --help.
    EXPECT_EQ(Run({"patch", "--help"}, &commandHelp), 0);
    EXPECT_EQ(commandHelp, out);
}

TEST_F(PublisherCliTest, BadCommandLinesFailWithAMessage) {
    const std::string r10 = m_dir / "r10";
    const std::string root = m_dir / "root";
    // Each case pairs a command line with its expected exit status and a substring of the output.
    // Status 2 marks a command line the parser rejects, and 1 marks an error found afterwards,
    // such as a missing folder, a bad version string or equal old and new versions.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{}, 2, "no command given"},
        {{"publish"}, 2, "unknown command \"publish\""},
        {{"game", "--dir", r10, "--version", "1.0"}, 2, "--out is required"},
        {{"game", "--dir", r10, "--version", "1.0", "--out", root, "--page-size", "1M"},
         2,
         "unknown option --page-size"},
        {{"install", "--dir", r10, "--version", "1.0", "--out", root, "--page-size", "lots"},
         2,
         "--page-size wants"},
        {{"patch", "--old", r10, "--old-version", "1.0", "--new", r10, "--new-version", "1.1", "--out", root,
          "--lzma-block", "1"},
         2,
         "--lzma-block must lie between"},
        {{"serve"}, 2, "serve needs the tree's ROOT folder"},
        {{"serve", root, "--port", "70000"}, 2, "--port wants"},
        {{"apply", "--game-dir", r10}, 2, "--patch-dir is required"},
        {{"game", "--dir", m_dir / "nowhere", "--version", "1.0", "--out", root},
         1,
         "error: the release folder"},
        {{"game", "--dir", r10, "--version", "1/0", "--out", root}, 1, "error: the version \"1/0\""},
        {{"patch", "--old", r10, "--old-version", "1.0", "--new", r10, "--new-version", "1.0", "--out", root},
         1,
         "are both \"1.0\""},
        {{"apply", "--patch-dir", m_dir / "nowhere", "--game-dir", r10}, 1, "error: the patch folder"},
        {{"serve", m_dir / "nowhere"}, 1, "error: the tree"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(Run(c.args, &out), c.status) << c.message;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // None of these failed runs may have published anything into root.
    EXPECT_FALSE(fs::exists(root + "/GameVersion/version"));
}

TEST_F(PublisherCliTest, SummaryNamesTheDescriptorsWithSizes) {
    const std::string root = m_dir / "root";
    std::string out;
    ASSERT_EQ(Run({"game", "--dir", m_dir / "r10", "--version", "1.0", "--out", root, "--scramble"}, &out), 0)
        << out;
    // The printed size is checked against the real file, so it must follow whatever the scrambled
    // list actually weighs.
    const auto listSize = fs::file_size(root + "/GameVersion/Game_1.0/GameInfo.ini");
    EXPECT_NE(out.find("GameVersion/Game_1.0/GameInfo.ini  " + std::to_string(listSize) + " bytes"),
              std::string::npos)
        << out;
    // The version file is listed too; 4 bytes fits a three-character version and a newline.
    EXPECT_NE(out.find("GameVersion/version  4 bytes"), std::string::npos) << out;
    // Release 1.0 holds eight files, so without --verbose they are folded into this one count
    // while the descriptors are named.
    EXPECT_NE(out.find("and 8 other files"), std::string::npos) << out;
    EXPECT_EQ(out.find("client/vortanis.exe"), std::string::npos) << "only with --verbose";

    // The launcher tree is published from the client folder alone, and its files are listed
    // because --verbose is given.
    ASSERT_EQ(Run({"launcher", "--dir", m_dir / "r10/client", "--version", "2.0", "--out", root, "--verbose"},
                  &out),
              0);
    EXPECT_NE(out.find("LauncherVersion/Launcher_2.0/vortanis.exe"), std::string::npos) << out;

    ASSERT_EQ(Run({"install", "--dir", m_dir / "r10", "--version", "1.0", "--out", root}, &out), 0);
    // The empty docs file draws a warning, printed with a backslash separator, but the install
    // still ends with status 0.
    EXPECT_NE(out.find("warning: the empty file docs\\empty.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("InstallVersion/InstallPage_1.0/intallinfo_1.0.ini"), std::string::npos) << out;
}

TEST_F(PublisherCliTest, ApplyPrintsTheAppliersResult) {
    const std::string root = m_dir / "root";
    std::string out;
    ASSERT_EQ(Run({"game", "--dir", m_dir / "r10", "--version", "1.0", "--out", root}, &out), 0) << out;
    // With --verify the publisher reports a check of the step it built, and the slightly changed
    // file must be reported as sent by delta.
    ASSERT_EQ(Run({"patch", "--old", m_dir / "r10", "--old-version", "1.0", "--new", m_dir / "r11",
                   "--new-version", "1.1", "--out", root, "--scramble", "--verify"},
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("verified"), std::string::npos) << out;
    EXPECT_NE(out.find("as deltas"), std::string::npos) << out;

    const std::string game = m_dir / "game";
    // The game folder is release 1.0 plus its published list, the state the 1.0 -> 1.1 step starts
    // from.
    fs::copy(m_dir / "r10", game, fs::copy_options::recursive);
    fs::copy_file(root + "/GameVersion/Game_1.0/GameInfo.ini", game + "/GameInfo.ini");
    const std::string step = root + "/AutoPatch/AutoPatch_1.0_1.1";
    ASSERT_EQ(
        Run({"apply", "--patch-dir", step, "--info", "patchinfo_1.0_1.1.ini", "--game-dir", game}, &out), 0)
        << out;
    EXPECT_NE(out.find("result: 0 (CP_USER_SUCCESS)"), std::string::npos) << out;
    Tree expected = GameReleases()["1.1"];
    Tree patched = ReadTree(game);
    // The step was built with --scramble, so the list arrives scrambled. It is dropped before the
    // comparison because the release tree itself holds no list.
    EXPECT_TRUE(IsScrambled(patched["GameInfo.ini"]));
    patched.erase("GameInfo.ini");
    EXPECT_TRUE(patched == expected);

    // Running the step again, this time without --info, against the already patched folder fails
    // with status 1, and the applier's own log text is passed through.
    EXPECT_EQ(Run({"apply", "--patch-dir", step, "--game-dir", game}, &out), 1);
    EXPECT_NE(out.find("result: 1 (CP_USER_VERSION_MISMATCH)"), std::string::npos) << out;
    EXPECT_NE(out.find("GameVersion not mate"), std::string::npos) << "the applier's log is shown: " << out;
}

} // namespace
