// The installed launcher relaunches itself from "Launch.bin"; these tests run the real binary in
// a folder of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

#include "TestDir.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

const char* kStartLine0 =
    "-----------------------KtLauncher start! version: 1.0.0, runbin: 0 ---------------------";
const char* kStartLine1 =
    "-----------------------KtLauncher start! version: 1.0.0, runbin: 1 ---------------------";

// Runs dir/name with args, passing 20000 as the limit to RunProcessCapture and the test folder as
// working directory. It returns the exit status and drops the captured output.
int RunLauncher(const TestDir& dir, const std::string& name, std::vector<std::string> args = {}) {
    args.insert(args.begin(), dir / name);
    std::string output;
    return platform::RunProcessCapture(args, 20000, output, dir.Path());
}

// The running copy goes on to the self-update; a closed loopback port makes that fail at once
// (status 1). The test main's proxy keeps the built-in placeholder bases from being looked up.
const char* kLauncherIni = "[launcher]\n"
                           "launcherUrl=http://127.0.0.1:9/obt\n"
                           "launcherback1Url=http://127.0.0.1:9/obt\n"
                           "launcherback2Url=http://127.0.0.1:9/obt\n"
                           "[analytics]\n"
                           "enabled=0\n";

class StartupTest : public ::testing::Test {
  protected:
    // Copies the built launcher under the given name and keeps its bytes for comparing with the
    // copy the launcher makes. The environment variables move the registry and temporary folders
    // into the test folder.
    void Install(const std::string& name = "Launcher.exe") {
        fs::copy_file(KT_LAUNCHER_EXE, dir / name);
        m_exeBytes = TestDir::Read(dir / name);
        TestDir::Write(dir / "launcher.ini", kLauncherIni);
        setenv("KT_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
        setenv("KT_TEMP_DIR", (dir / "tmp").c_str(), 1);
    }
    TestDir dir;
    std::string m_exeBytes;
};

TEST_F(StartupTest, InstalledNameRelaunchesFromCopy) {
    Install();
    // Status 1 is the failed self-update. The first run's start line, with runbin 0, ends
    // Launch.log.bak, and the relaunched copy's start line, with runbin 1, opens Launch.log.
    EXPECT_EQ(RunLauncher(dir, "Launcher.exe", {"-repaire", "--headless"}), 1);

    EXPECT_EQ(TestDir::Read(dir / "Launch.bin"), m_exeBytes);
    auto bak = TestDir::LogTexts(dir / "Launch.log.bak");
    ASSERT_FALSE(bak.empty());
    EXPECT_EQ(bak.back(), kStartLine0);
    auto log = TestDir::LogTexts(dir / "Launch.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), kStartLine1);
    // The installed file stays beside its copy.
    EXPECT_TRUE(fs::exists(dir / "Launcher.exe"));
}

TEST_F(StartupTest, InstalledNameInOtherLetterCaseRelaunches) {
    // The installed name must be recognised without regard to letter case.
    Install("launcher.EXE");
    EXPECT_EQ(RunLauncher(dir, "launcher.EXE"), 1);
    EXPECT_EQ(TestDir::Read(dir / "Launch.bin"), m_exeBytes);
    auto log = TestDir::LogTexts(dir / "Launch.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), kStartLine1);
}

TEST_F(StartupTest, ReadOnlyStaleCopyIsReplaced) {
    Install();
    TestDir::Write(dir / "Launch.bin", "stale copy of an older launcher");
    // Read-only for everyone, yet the test expects the launcher to put its own bytes in place.
    fs::permissions(dir / "Launch.bin",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(RunLauncher(dir, "Launcher.exe"), 1);
    EXPECT_EQ(TestDir::Read(dir / "Launch.bin"), m_exeBytes);
    auto log = TestDir::LogTexts(dir / "Launch.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), kStartLine1);
}

TEST_F(StartupTest, OtherNameDoesNotRelaunch) {
    // A name other than the installed one makes the launcher carry on in this process without
    // copying itself.
    Install("MyLauncher");
    EXPECT_EQ(RunLauncher(dir, "MyLauncher"), 1);
    EXPECT_FALSE(fs::exists(dir / "Launch.bin"));
    auto bak = TestDir::LogTexts(dir / "Launch.log.bak");
    ASSERT_EQ(bak.size(), 1u);
    EXPECT_EQ(bak[0], kStartLine0);
    // It went on in this process: its own log holds the self-update's lines, not a second start.
    auto log = TestDir::LogTexts(dir / "Launch.log");
    ASSERT_FALSE(log.empty());
    for (const auto& line : log)
        EXPECT_EQ(line.find("KtLauncher start!"), std::string::npos);
}

TEST_F(StartupTest, RunningCopyKeepsSecondLauncherAway) {
    Install();
    TestDir::Write(dir / "Launch.bin", "the copy that is running");
    platform::ExclusiveFileLock running;
    // Holding the lock on Launch.bin plays a copy that is already running.
    ASSERT_TRUE(running.TryLock(dir / "Launch.bin"));

    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(RunLauncher(dir, "Launcher.exe"), 0);
    auto waited = std::chrono::steady_clock::now() - start;

    // Twenty retries 100 ms apart before it gives up, and nothing was started.
    EXPECT_GE(waited, std::chrono::milliseconds(2000));
    EXPECT_EQ(TestDir::Read(dir / "Launch.bin"), "the copy that is running");
    // No Launch.log means no copy was started, and the locked file keeps its text.
    EXPECT_FALSE(fs::exists(dir / "Launch.log"));
    auto bak = TestDir::LogTexts(dir / "Launch.log.bak");
    ASSERT_FALSE(bak.empty());
    EXPECT_EQ(bak.back(), kStartLine0);
}

TEST_F(StartupTest, CopyStartedDirectlyRefusesWhileAnotherRuns) {
    Install();
    fs::copy_file(dir / "Launcher.exe", dir / "Launch.bin");
    platform::ExclusiveFileLock running;
    ASSERT_TRUE(running.TryLock(dir / "Launch.bin"));
    // Started directly as the copy with -runbin, it must also exit with a non-zero status while
    // the lock is held.
    EXPECT_NE(RunLauncher(dir, "Launch.bin", {"-runbin"}), 0);
}

} // namespace
