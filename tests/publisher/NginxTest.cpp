// The nginx configuration of the repository, started without root privileges on a loopback
// port, hands out the same bytes as `publisher serve` for every file of a published tree.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PublisherTestSupport.h"
#include "tools/InstallTree.h"
#include "tools/PatchBuilder.h"
#include "tools/PublishReport.h"
#include "tools/UpdateServer.h"
#include "tools/VersionTree.h"

namespace fs = std::filesystem;
using namespace pubtest;

// posix_spawn receives this process's environment through environ, so nginx inherits the variables
// set in SetUp.
extern char** environ;

namespace {

// A fixed path; SetUp skips the test when nothing is there.
constexpr const char* kNginx = "/usr/sbin/nginx";

// Replaces every occurrence. The search resumes after the inserted text, so a replacement that
// contains the pattern is not scanned again: ReplaceAll("@A@A", "@A", "x@A") gives "x@Ax@A" after
// two replacements.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

class NginxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // After GTEST_SKIP in SetUp the body does not run; TearDown still does, but m_nginx is
        // still 0 at that point.
        if (!fs::exists(kNginx))
            GTEST_SKIP() << "nginx is not installed";
        setenv("KT_TEMP_DIR", (m_dir / "ktemp").c_str(), 1);
        // nginx's workers may run as another user when the test runs as root.
        fs::permissions(m_dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
        auto releases = GameReleases();
        m_root = m_dir / "root";
        for (const char* v : {"1.0", "1.1"}) {
            WriteTree(m_dir / ("releases/" + std::string(v)), releases[v]);
            PublishReport report;
            ASSERT_TRUE(PublishGameTree({m_dir / ("releases/" + std::string(v)), v, m_root, true}, report));
            InstallTreeRequest install;
            install.m_strReleaseDir = m_dir / ("releases/" + std::string(v));
            install.m_strVersion = v;
            install.m_strOutRoot = m_root;
            // Install pages of 80000 bytes; these are not scrambled, unlike the game trees and the
            // patch.
            install.m_nPageSize = 80000;
            ASSERT_TRUE(PublishInstallTree(install, report)) << report.Error();
        }
        PatchRequest patch;
        patch.m_strOldDir = m_dir / "releases/1.0";
        patch.m_strOldVersion = "1.0";
        patch.m_strNewDir = m_dir / "releases/1.1";
        patch.m_strNewVersion = "1.1";
        patch.m_strOutRoot = m_root;
        patch.m_bScramble = true;
        PublishReport report;
        ASSERT_TRUE(PublishPatchStep(patch, report)) << report.Error();
        // What a publisher in the middle of a run has staged must stay hidden.
        WriteFile(m_root + "/.publisher-work/run-1/stage-1/version", "9.9\n");
    }

    void TearDown() override {
        // Runs only when a process was spawned; waitpid reaps it, so no listener outlives the
        // test.
        if (m_nginx > 0) {
            kill(m_nginx, SIGTERM);
            int status = 0;
            waitpid(m_nginx, &status, 0);
        }
    }

    // Starts nginx from the repository's configuration; false when it does not come up.
    bool StartNginx(int port) {
        // The prefix holds the generated config, logs and tmp; -e sends start-up errors into
        // prefix/logs, where the failure message reads them.
        const std::string prefix = m_dir / "nginx";
        fs::create_directories(prefix + "/logs");
        fs::create_directories(prefix + "/tmp");
        std::string conf = ReadFile(SourceDir() + "/deploy/nginx/update-server.conf");
        // Without both placeholders the written config would not name this test's port and root.
        if (conf.find("@LISTEN@") == std::string::npos || conf.find("@ROOT@") == std::string::npos) {
            ADD_FAILURE() << "the configuration template lacks its placeholders";
            return false;
        }
        conf = ReplaceAll(conf, "@LISTEN@", "127.0.0.1:" + std::to_string(port));
        conf = ReplaceAll(conf, "@ROOT@", m_root);
        WriteFile(prefix + "/nginx.conf", conf);
        std::vector<std::string> argv = {
            kNginx, "-p", prefix, "-c", prefix + "/nginx.conf", "-e", prefix + "/logs/error.log"};
        // posix_spawn needs a null-terminated char* array; the pointers stay valid because argv
        // outlives the call.
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&m_nginx, kNginx, nullptr, nullptr, args.data(), environ) != 0) {
            // Reset so TearDown sends no signal to a process that was never started.
            m_nginx = 0;
            return false;
        }
        // If nginx started but never opened the port, m_nginx stays set and TearDown still stops
        // it.
        if (!WaitForPort(port)) {
            ADD_FAILURE() << "nginx did not come up: " << ReadFile(prefix + "/logs/error.log");
            return false;
        }
        return true;
    }

    TestDir m_dir{true};
    std::string m_root;
    pid_t m_nginx = 0;
};

TEST_F(NginxTest, SameBytesAsTheLoopbackServer) {
    const int nginxPort = FreePort();
    ASSERT_TRUE(StartNginx(nginxPort));
    UpdateServer server;
    std::string error;
    // Port 0 is passed; the port actually in use is read back through Port().
    ASSERT_TRUE(server.Start(m_root, 0, "", error)) << error;

    size_t files = 0;
    // Each request gets a different rand value, starting at 1001.
    int rand = 1000;
    for (const auto& [path, data] : ReadTree(m_root)) {
        // rfind with position 0 is a prefix test: staged work is neither listed nor expected to be
        // served.
        if (path.rfind(".publisher-work", 0) == 0)
            continue;
        ++files;
        // As the launcher asks: the whole URL percent-encoded ("_" as %5F, blanks as %20, the
        // query's "=" as %3D).
        const std::string target = LauncherEncode("/" + path + "?rand=" + std::to_string(++rand));
        HttpAnswer fromNginx = HttpExchange(nginxPort, "GET", target);
        HttpAnswer fromServe = HttpExchange(server.Port(), "GET", target);
        // ASSERT so that a failed exchange stops the test before status and body are compared.
        ASSERT_TRUE(fromNginx.ok && fromServe.ok) << path;
        EXPECT_EQ(fromNginx.status, 200) << path;
        EXPECT_EQ(fromServe.status, 200) << path;
        EXPECT_EQ(fromNginx.headers["content-length"], std::to_string(data.size())) << path;
        EXPECT_EQ(fromServe.headers["content-length"], std::to_string(data.size())) << path;
        // Compared with EXPECT_TRUE so that a mismatch prints the path, not both bodies.
        EXPECT_TRUE(fromNginx.body == data) << path;
        EXPECT_TRUE(fromServe.body == data) << path;
    }
    // More than 20 files must have been compared, so an empty or truncated tree cannot pass.
    EXPECT_GT(files, 20u);

    for (const char* path :
         {"/.publisher-work/run-1/stage-1/version", "/GameVersion/Game_9.9/GameInfo.ini", "/GameVersion/"}) {
        HttpAnswer fromNginx = HttpExchange(nginxPort, "GET", path);
        HttpAnswer fromServe = HttpExchange(server.Port(), "GET", path);
        EXPECT_EQ(fromNginx.status, fromServe.status) << path;
        EXPECT_GE(fromNginx.status, 400) << path;
        EXPECT_EQ(fromNginx.headers["content-length"], std::to_string(fromNginx.body.size())) << path;
    }
    // Descriptors that change at every release are not cached as if they never changed.
    HttpAnswer version = HttpExchange(nginxPort, "GET", "/GameVersion/version?rand=1");
    // Checked on nginx only, with a query like the launcher's.
    EXPECT_EQ(version.headers["cache-control"], "no-cache");
}

} // namespace
