// The launcher as a player gets it, end to end: the publisher builds releases 1.0, 1.1 and 1.2
// of a small game, nginx serves the tree on loopback, and the real Launcher.exe runs its terminal
// front end in a launcher folder below an empty game root. It must install 1.0, patch to 1.2 and
// start the game; after a damaged file, a run with -repaire must repair it; and a launcher whose
// own files changed on the server must update itself and relaunch with its flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "NginxServer.h"
#include "TestDir.h"
#include "platform/Event.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "support/TestHttpServer.h"

namespace e2e_test {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

constexpr uint32_t kRunTimeoutMs = 300000;
constexpr const char* kBasePath = "/ZORE/PC/OBT";

std::string Pattern(size_t nSize, unsigned nSeed) {
    std::string out(nSize, '\0');
    uint32_t nState = nSeed * 2654435761u + 1;
    for (size_t i = 0; i < nSize; ++i) {
        nState = nState * 1103515245u + 12345u;
        out[i] = static_cast<char>(nState >> 16);
    }
    return out;
}

// Every file below dir (relative path -> contents), without the top-level names in skip.
Tree ReadTree(const std::string& strDir, const std::set<std::string>& skip = {}) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(strDir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string strRel = fs::relative(it->path(), strDir).generic_string();
        if (skip.count(strRel.substr(0, strRel.find('/')))) {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            tree[strRel] = TestDir::Read(it->path().string());
    }
    return tree;
}

// Whether the wanted lines appear in this order (other lines may come between them).
::testing::AssertionResult InOrder(const std::vector<std::string>& vecHave,
                                   const std::vector<std::string>& vecWant) {
    size_t nAt = 0;
    for (const std::string& strWant : vecWant) {
        auto it = std::find(vecHave.begin() + static_cast<std::ptrdiff_t>(nAt), vecHave.end(), strWant);
        if (it == vecHave.end()) {
            std::string strLog;
            for (const std::string& s : vecHave)
                strLog += "  " + s + "\n";
            return ::testing::AssertionFailure() << "missing (in order): \"" << strWant << "\"\nlog:\n"
                                                 << strLog;
        }
        nAt = static_cast<size_t>(it - vecHave.begin()) + 1;
    }
    return ::testing::AssertionSuccess();
}

class HeadlessEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!NginxServer::Available())
            GTEST_SKIP() << "nginx is not installed (scripts/setup.sh installs it)";
        // nginx's workers may run as another user when the test runs as root.
        fs::permissions(m_dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
        m_strServer = m_dir / "server";
        m_strOut = m_strServer + kBasePath;
        m_strGame = m_dir / "game";
        m_strLauncher = m_strGame + "/launcher";
        fs::create_directories(m_strOut);
        fs::create_directories(m_strLauncher);

        std::string strError;
        ASSERT_TRUE(m_nginx.Start(m_strServer, m_dir / "nginx", strError)) << strError;
        m_collector.SetTelemetryReply("{\"code\":0}");
        ASSERT_TRUE(m_collector.Start());

        setenv("KT_REGISTRY_ROOT", (m_dir / "registry").c_str(), 1);
        setenv("KT_TEMP_DIR", (m_dir / "tmp").c_str(), 1);
        setenv("VORTANIS_DEMO_REPORT", (m_dir / "game-report.txt").c_str(), 1);
        // The backup bases are built-in placeholders: the test main's proxy settings keep every
        // transfer that is not to loopback on a closed loopback port.

        // Linux has no use for the Windows runtime: its uninstall entry is there, as the
        // installer stand-in would leave it.
        platform::RegValue name;
        name.type = platform::kRegSz;
        name.text = L"Microsoft Visual C++ 2013 Redistributable (x64) - 12.0.40664";
        ASSERT_TRUE(
            platform::RegWriteValue(platform::RegHive::LocalMachine,
                                    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                    "{050d4fc8-5d48-4b8f-8972-47c82c46020f}",
                                    "DisplayName", name));
        // The player chose DLSS in the game's settings.
        platform::RegValue dlss;
        dlss.type = platform::kRegDword;
        dlss.number = 19;
        ASSERT_TRUE(platform::RegWriteValue(platform::RegHive::CurrentUser, "SOFTWARE\\halvory\\ヴォルタニス",
                                            "UserSettingType_DLSS_h2296658573", dlss));

        MakeRelease("1.0");
        MakeRelease("1.1");
        MakeRelease("1.2");
        fs::copy_file(KT_LAUNCHER_EXE, m_strLauncher + "/Launcher.exe");
        TestDir::Write(m_strLauncher + "/launcher.ini", LauncherIni());
    }
    void TearDown() override {
        for (const char* pszName : {"KT_REGISTRY_ROOT", "KT_TEMP_DIR", "VORTANIS_DEMO_REPORT"})
            unsetenv(pszName);
        m_nginx.Stop();
    }

    std::string Base() const { return m_nginx.BaseUrl() + kBasePath; }

    std::string LauncherIni(const std::string& strExtra = "") const {
        const std::string strBase = Base();
        return "[launcher]\nlauncherUrl=" + strBase + "\nlauncherback1Url=" + strBase +
               "\nlauncherback2Url=" + strBase + "\n[update]\nupdateUrl=" + strBase +
               "\n[repaire]\nrepaireUrl=" + strBase + "\n[install]\ninstallUrl=" + strBase +
               "\n[game]\ngameUrl=" + strBase + "\n[analytics]\nbaseUrl=" + m_collector.BaseUrl() +
               "\nappKey=4632815364412\nenabled=1\n" + strExtra;
    }

    // A release of the game: the demo program with a release mark appended, and data files that
    // change, appear and disappear between releases (names with "_" travel as %5F).
    void MakeRelease(const std::string& strVersion) {
        const std::string strDir = m_dir / ("releases/" + strVersion);
        std::string strExe = TestDir::Read(KT_DEMO_GAME_EXE);
        ASSERT_FALSE(strExe.empty());
        strExe += "\n# release " + strVersion + "\n";
        TestDir::Write(strDir + "/client/vortanis.exe", strExe);
        TestDir::Write(strDir + "/data/readme.txt", "release " + strVersion + "\n");
        std::string strLevel = Pattern(300000, 1);
        if (strVersion != "1.0")
            strLevel.replace(1000, 20, "changed after 1.0...");
        TestDir::Write(strDir + "/data/levels/level_1.dat", strLevel);
        if (strVersion == "1.0")
            TestDir::Write(strDir + "/data/old_1.0.txt", "only in 1.0\n");
        if (strVersion == "1.2")
            TestDir::Write(strDir + "/data/levels/level_2.dat", Pattern(120000, 2));
    }

    void Publish(std::vector<std::string> vecArgs) {
        vecArgs.insert(vecArgs.begin(), KT_PUBLISHER_EXE);
        vecArgs.push_back("--no-progress");
        std::string strOutput;
        ASSERT_EQ(platform::RunProcessCapture(vecArgs, 120000, strOutput), 0) << strOutput;
    }
    void PublishGame() {
        const std::string strReleases = m_dir / "releases";
        Publish({"install", "--dir", strReleases + "/1.0", "--version", "1.0", "--out", m_strOut,
                 "--page-size", "128K"});
        // The first step in the scrambled form; the last one plain, so that the list it leaves in
        // the game folder is the published one byte for byte.
        Publish({"patch", "--old", strReleases + "/1.0", "--old-version", "1.0", "--new",
                 strReleases + "/1.1", "--new-version", "1.1", "--out", m_strOut, "--scramble"});
        Publish({"patch", "--old", strReleases + "/1.1", "--old-version", "1.1", "--new",
                 strReleases + "/1.2", "--new-version", "1.2", "--out", m_strOut});
        Publish({"game", "--dir", strReleases + "/1.2", "--version", "1.2", "--out", m_strOut});
    }
    void PublishLauncher(const std::string& strDir) {
        Publish({"launcher", "--dir", strDir, "--version", "1.0.0", "--out", m_strOut});
    }

    int RunLauncher(const std::vector<std::string>& vecArgs, std::string& strOutput) {
        std::vector<std::string> vecArgv{m_strLauncher + "/Launcher.exe"};
        vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
        return platform::RunProcessCapture(vecArgv, kRunTimeoutMs, strOutput, m_strLauncher);
    }

    // The game runs on after the launcher ended; its report follows shortly.
    std::string GameReport() {
        const std::string strPath = m_dir / "game-report.txt";
        for (int i = 0; i < 400 && TestDir::Read(strPath).find("argc") == std::string::npos; ++i)
            platform::SleepMs(50);
        return TestDir::Read(strPath);
    }

    // Event names (with their detail) as the collector received them.
    std::multiset<std::string> Events() const {
        std::multiset<std::string> events;
        for (const kt_test::PostRecord& post : m_collector.TelemetryPosts()) {
            const size_t nLog = post.strBody.find("&log=");
            std::vector<std::string> vecFields;
            std::string strField;
            for (char ch : post.strBody.substr(nLog == std::string::npos ? 0 : nLog + 5)) {
                if (ch == '\x01') {
                    vecFields.push_back(strField);
                    strField.clear();
                } else {
                    strField += ch;
                }
            }
            vecFields.push_back(strField);
            if (vecFields.size() == 18)
                events.insert(vecFields[17].empty() ? vecFields[16] : vecFields[16] + " " + vecFields[17]);
        }
        return events;
    }

    Tree Release12() const { return ReadTree(m_strOut + "/GameVersion/Game_1.2"); }
    Tree GameTree() const { return ReadTree(m_strGame, {"launcher"}); }

    TestDir m_dir;
    NginxServer m_nginx;
    kt_test::TestHttpServer m_collector;
    std::string m_strServer;
    std::string m_strOut;
    std::string m_strGame;
    std::string m_strLauncher;
};

TEST_F(HeadlessEndToEndTest, InstallsPatchesStartsThenRepairsOnRequest) {
    PublishGame();
    PublishLauncher(m_strLauncher);
    ASSERT_FALSE(fs::exists(m_strGame + "/GameInfo.ini"));

    std::string strOutput;
    ASSERT_EQ(RunLauncher({"--headless", "--yes", "--start"}, strOutput), 0) << strOutput;

    // The game folder is release 1.2 as published, list included, byte for byte.
    const Tree game = GameTree();
    const Tree release = Release12();
    for (const auto& [strRel, strData] : release) {
        auto it = game.find(strRel);
        EXPECT_TRUE(it != game.end() && it->second == strData) << strRel;
    }
    for (const auto& [strRel, strData] : game)
        EXPECT_TRUE(release.count(strRel)) << "extra file " << strRel;
    const std::vector<std::string> vecReport = TestDir::Lines(GameReport());
    EXPECT_EQ(vecReport, (std::vector<std::string>{
                             "vortanis.exe demo game", "version: 1.2", "argc: 2",
                             "argv[0]: " + fs::canonical(m_strGame + "/client/vortanis.exe").string(),
                             "argv[1]: -force-d3d12"}));
    const std::vector<std::string> vecLog = TestDir::LogTexts(m_strLauncher + "/Launch.log");
    EXPECT_TRUE(InOrder(
        vecLog, {"-----------------------KtLauncher start! version: 1.0.0, runbin: 1 ---------------------",
                 "start repair!", "Start Install Game Page!",
                 // The install reports its end before its own last lines, and the
                 // game check starts from that report.
                 "GameVersion Mate LocalVersion = 1.0 ", "start game autopatch 1.0 --> 1.1 ",
                 "PatchUser return: 0", "start game autopatch 1.1 --> 1.2 ", "PatchUser return: 0",
                 "start patch pellor= ..\\client ,cmdline =..\\client\\vortanis.exe -force-d3d12"}));
    EXPECT_EQ(std::count(vecLog.begin(), vecLog.end(), "PatchUser return: 0"), 3); // pages, two patch steps
    // The runtime was found: no "状态333" line.
    EXPECT_EQ(std::count(vecLog.begin(), vecLog.end(), "状态333"), 0);
    EXPECT_TRUE(InOrder(
        TestDir::LogTexts(m_strLauncher + "/Launch.log.bak"),
        {"-----------------------KtLauncher start! version: 1.0.0, runbin: 0 ---------------------"}));
    const std::multiset<std::string> events = Events();
    const std::vector<std::pair<const char*, size_t>> expected = {
        {"LE_LauncherStart", 1},        {"LE_UpdateSelfStart", 1},
        {"LE_UpdateSelfNoNeed", 1},     {"LE_InstallWithMode compression", 1},
        {"LE_StartCPInstall", 1},       {"LE_InstallSuccess", 1},
        {"LE_GameCheckUpdate", 1},      {"LE_StartGamePatch", 2},
        {"LE_GamePatchVersion 1.1", 1}, {"LE_GamePatchVersion 1.2", 2},
        {"LE_GamePatchNoNeed", 1},      {"LE_GameStartSuccess", 1},
        {"LE_UpdateSelfFail", 0},       {"LE_GamePatchFail", 0}};
    for (const auto& [pszEvent, nCount] : expected)
        EXPECT_EQ(events.count(pszEvent), nCount) << pszEvent;

    // Second run: one file cut short, another deleted, and "-repaire". The question is asked and
    // answered OK.
    const std::string strLevel = m_strGame + "/data/levels/level_1.dat";
    fs::resize_file(strLevel, fs::file_size(strLevel) / 2);
    fs::remove(m_strGame + "/data/readme.txt");
    fs::remove(m_dir / "game-report.txt");
    ASSERT_EQ(RunLauncher({"-repaire", "--headless", "--yes"}, strOutput), 0) << strOutput;

    EXPECT_NE(strOutput.find("[メッセージ] ゲームデータを復元しますか?"), std::string::npos) << strOutput;
    EXPECT_TRUE(GameTree() == Release12());
    const std::vector<std::string> vecRepairLog = TestDir::LogTexts(m_strLauncher + "/Launch.log");
    EXPECT_TRUE(InOrder(vecRepairLog, {"start repair!", "start repair!", "NM_LAUNCHER_SELF_PATCH_DONE",
                                       "GameVersion Mate LocalVersion = 1.2 "}));
    EXPECT_FALSE(fs::exists(m_dir / "game-report.txt")); // ready, not started: no --start this time
    EXPECT_EQ(Events().count("LE_GameRepaireSuccess"), 1u);

    // A repair right after finds nothing to do: only the version and the list are fetched.
    ASSERT_EQ(RunLauncher({"-repaire", "--headless", "--yes"}, strOutput), 0) << strOutput;
    EXPECT_TRUE(GameTree() == Release12());
    std::vector<std::string> vecGameDownloads;
    for (const std::string& strLine : TestDir::LogTexts(m_strLauncher + "/Launch.log"))
        if (strLine.rfind("start file download: Curl temp_game\\", 0) == 0)
            vecGameDownloads.push_back(strLine.substr(0, strLine.find(" <-- ")));
    EXPECT_EQ(vecGameDownloads,
              (std::vector<std::string>{"start file download: Curl temp_game\\version",
                                        "start file download: Curl temp_game\\GameInfo.ini"}));
    EXPECT_EQ(Events().count("LE_GameRepaireNoneed"), 1u);
    EXPECT_EQ(Events().count("LE_GameRepaireSuccess"), 1u);
}

TEST_F(HeadlessEndToEndTest, SelfUpdateRelaunchesWithItsFlags) {
    PublishGame();
    // The published launcher differs from the installed one in its settings file.
    const std::string strPublished = m_dir / "published-launcher";
    TestDir::Write(strPublished + "/Launcher.exe", TestDir::Read(m_strLauncher + "/Launcher.exe"));
    TestDir::Write(strPublished + "/launcher.ini", LauncherIni("; settings of launcher 1.0.0\n"));
    PublishLauncher(strPublished);
    // The game is already at 1.2.
    for (const auto& [strRel, strData] : Release12())
        TestDir::Write(m_strGame + "/" + strRel, strData);

    std::string strOutput;
    ASSERT_EQ(RunLauncher({"--headless", "--yes", "-repaire"}, strOutput), 0) << strOutput;

    EXPECT_EQ(TestDir::Read(m_strLauncher + "/launcher.ini"), LauncherIni("; settings of launcher 1.0.0\n"));
    // The first run updated itself and relaunched; the log it wrote is the previous one now.
    EXPECT_TRUE(InOrder(
        TestDir::LogTexts(m_strLauncher + "/Launch.log.bak"),
        {"NM_LAUNCHER_SELF_PATCH_DONE", "NM_LAUNCHER_SELF_PATCH_DONE",
         "-----------------------KtLauncher start! version: 1.0.0, runbin: 0 ---------------------"}));
    // The relaunched one kept "-repaire" and "--yes": it asked and repaired, then was ready.
    const std::vector<std::string> vecLog = TestDir::LogTexts(m_strLauncher + "/Launch.log");
    EXPECT_TRUE(InOrder(
        vecLog, {"-----------------------KtLauncher start! version: 1.0.0, runbin: 1 ---------------------",
                 "start repair!", "start repair!"}));
    size_t nAsked = 0;
    for (size_t nPos = strOutput.find("ゲームデータを復元しますか?"); nPos != std::string::npos;
         nPos = strOutput.find("ゲームデータを復元しますか?", nPos + 1))
        ++nAsked;
    EXPECT_EQ(nAsked, 1u) << strOutput;
    const std::multiset<std::string> events = Events();
    EXPECT_EQ(events.count("LE_UpdateSelfSuccess"), 1u);
    EXPECT_EQ(events.count("LE_GameRepaireNoneed"), 1u);
    EXPECT_TRUE(GameTree() == Release12());
}

TEST_F(HeadlessEndToEndTest, UnreachableServerEndsWithFailure) {
    // Nothing published: the self-update finds no version file and the launcher ends.
    std::string strOutput;
    const int nStatus = RunLauncher({"--headless"}, strOutput);
    EXPECT_NE(nStatus, 0);
    EXPECT_NE(nStatus, -1) << "timed out";
    EXPECT_NE(strOutput.find("バージョンアップデートに失敗しました。"), std::string::npos) << strOutput;
    EXPECT_EQ(Events().count("LE_UpdateSelfFail down version"), 1u);
}

TEST_F(HeadlessEndToEndTest, CtrlCCancelsAndSecondCtrlCEndsAtOnce) {
    PublishGame();
    // The install pages come from a server that stalls in the middle of the first page.
    kt_test::TestHttpServer stalling;
    stalling.ServeDirectory(m_strServer);
    const std::string strPage = std::string(kBasePath) + "/InstallVersion/InstallPage_1.0/page_000.zip";
    ASSERT_TRUE(fs::exists(m_strServer + strPage));
    stalling.SetBehaviour(strPage, kt_test::Behaviour::Stall);
    ASSERT_TRUE(stalling.Start());
    std::string strIni = LauncherIni();
    strIni.replace(strIni.find("installUrl=" + Base()), ("installUrl=" + Base()).size(),
                   "installUrl=" + stalling.BaseUrl() + kBasePath);
    TestDir::Write(m_strLauncher + "/launcher.ini", strIni);
    PublishLauncher(m_strLauncher);

    const platform::ProcessId pid =
        platform::SpawnProcess({m_strLauncher + "/Launcher.exe", "--headless"}, m_strLauncher);
    ASSERT_NE(pid, 0);
    auto waitForLog = [&](const std::string& strPrefix) {
        for (int i = 0; i < 1200; ++i) {
            for (const std::string& strLine : TestDir::LogTexts(m_strLauncher + "/Launch.log"))
                if (strLine.rfind(strPrefix, 0) == 0)
                    return true;
            platform::SleepMs(50);
        }
        return false;
    };
    const bool bStalled =
        waitForLog("start file download: Curl temp_game_install\\InstallPage_1.0\\page_000.zip");
    EXPECT_TRUE(bStalled);

    // While this copy runs, a second launcher in the same folder finds "Launch.bin" locked, gives
    // up after its retries and starts nothing.
    const std::string strCopy = TestDir::Read(m_strLauncher + "/Launch.bin");
    const auto tSecond = std::chrono::steady_clock::now();
    std::string strSecondOutput;
    EXPECT_EQ(platform::RunProcessCapture({m_strLauncher + "/Launcher.exe", "--headless"}, 60000,
                                          strSecondOutput, m_strLauncher),
              1);
    EXPECT_GE(std::chrono::steady_clock::now() - tSecond, std::chrono::milliseconds(2000));
    EXPECT_EQ(TestDir::Read(m_strLauncher + "/Launch.bin"), strCopy);
    EXPECT_EQ(platform::WaitProcess(pid, 0), platform::WaitResult::Timeout); // the first still runs

    // The first Ctrl-C sets the stop event; the stalled download does not reach a check point.
    kill(static_cast<pid_t>(pid), SIGINT);
    EXPECT_TRUE(waitForLog("headless: cancel requested"));
    // The second one ends the launcher at once.
    kill(static_cast<pid_t>(pid), SIGINT);
    int nExitCode = -1;
    EXPECT_EQ(platform::WaitProcess(pid, 60000, &nExitCode), platform::WaitResult::Exited);
    EXPECT_EQ(nExitCode, 130);
    if (nExitCode != 130)
        platform::TerminateProcessById(pid);
    stalling.Stop();
}

TEST_F(HeadlessEndToEndTest, SigtermEndsWhileTheInstallerIsWaitedFor) {
    PublishGame();
    PublishLauncher(m_strLauncher);
    for (const auto& [strRel, strData] : Release12())
        TestDir::Write(m_strGame + "/" + strRel, strData);
    // No runtime entry: the start button offers the installer, which never ends by itself. The
    // launcher waits for it on its UI thread (up to two minutes).
    ASSERT_TRUE(
        platform::RegDeleteKeyTree(platform::RegHive::LocalMachine,
                                   "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
    TestDir::Write(m_strLauncher + "/vcredist.exe", "#!/bin/sh\necho $$ > installer.pid\nexec sleep 600\n");

    const platform::ProcessId pid = platform::SpawnProcess(
        {m_strLauncher + "/Launcher.exe", "--headless", "--yes", "--start"}, m_strLauncher);
    ASSERT_NE(pid, 0);
    std::string strInstaller;
    for (int i = 0; i < 1200 && strInstaller.empty(); ++i) {
        platform::SleepMs(50);
        strInstaller = TestDir::Read(m_strLauncher + "/installer.pid");
    }
    ASSERT_FALSE(strInstaller.empty()) << "the installer was not started";

    kill(static_cast<pid_t>(pid), SIGTERM);
    int nExitCode = -1;
    EXPECT_EQ(platform::WaitProcess(pid, 60000, &nExitCode), platform::WaitResult::Exited);
    EXPECT_EQ(nExitCode, 130);
    if (nExitCode != 130)
        platform::TerminateProcessById(pid);
    platform::TerminateProcessById(std::stoll(strInstaller));
    EXPECT_FALSE(fs::exists(m_dir / "game-report.txt")); // the game was not started
}

} // namespace
} // namespace e2e_test
