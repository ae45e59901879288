/*
 * Runs real system programs through the process helpers and checks what they report.
 * RunProcessCapture is tested for argument passing, joined stdout and stderr, the output cap, the
 * working folder, time-outs and exit codes. SpawnProcess is paired with WaitProcess and
 * TerminateProcessById, and ExecProcess is called inside a forked child. Each test gets a fresh
 * folder from the fixture. Copies of programs placed there give processes names unique to this
 * run, so FindProcessesByName can show whether a child still runs. Other tests show that children
 * get no descriptors beyond the three standard streams and that a program lacking its execute bit
 * still runs.
 */
#include "platform/Process.h"

#include "TestSupport.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using namespace platform_test;

namespace {

// Linear search over a pid list such as FindProcessesByName returns.
bool Contains(const std::vector<ProcessId>& pids, ProcessId pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// A copy of a system program with no execute bit, as an archive would leave it.
std::string CopyWithoutExecBit(const std::string& from, const std::string& to) {
    // Overwrites any earlier copy, then sets mode 0644, so no execute bit is set whatever the
    // source's mode was.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms(0644));
    return to;
}

// Resolves symlinks so the path can be compared with what pwd -P prints; canonical throws if the
// path does not exist.
std::string RealPath(const std::string& path) {
    return std::filesystem::canonical(path).string();
}

class ProcessTest : public ::testing::Test {
  protected:
    // Each test's own scratch folder: m_dir / name builds paths inside it, and Path() gives the
    // folder itself.
    TempFolder m_dir;
};

TEST_F(ProcessTest, CaptureHandsArgumentsOverUnchanged) {
    // Blanks, quotes, shell metacharacters, an empty string and a tab: any splitting, quoting or
    // expansion on the way would show up as a changed or extra bracket pair.
    const std::vector<std::string> args = {"a b", "\"quoted\" 'single'", "$HOME;|&`x`*", "", "tab\there"};
    // printf reuses its format for each remaining argument, so it prints one bracketed line per
    // argument.
    std::vector<std::string> argv = {"printf", "[%s]\\n"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    ASSERT_EQ(RunProcessCapture(argv, 10000, out), 0);
    std::string expected;
    for (const std::string& a : args) {
        expected += "[" + a + "]\n";
    }
    EXPECT_EQ(out, expected);
}

TEST_F(ProcessTest, CaptureJoinsStderrAndReportsTheExitStatus) {
    std::string out;
    // The test expects status 2 from ls for a path it cannot access; finding the name in out shows
    // that stderr lands in the same buffer.
    EXPECT_EQ(RunProcessCapture({"ls", m_dir / "does-not-exist"}, 10000, out), 2);
    EXPECT_NE(out.find("does-not-exist"), std::string::npos);
    EXPECT_EQ(RunProcessCapture({"false"}, 10000, out), 1);
    EXPECT_EQ(RunProcessCapture({"/bin/true"}, 10000, out), 0);
    // Each call replaces out rather than appending to it: the earlier ls message is gone after
    // true runs.
    EXPECT_TRUE(out.empty());
}

TEST_F(ProcessTest, CaptureOfALongOutputIsComplete) {
    // More than a pipe holds: the reader must drain while the child writes.
    std::string out;
    // 300000 bytes is below the 1 MiB cap checked further down, so all of it must arrive.
    ASSERT_EQ(RunProcessCapture({"head", "-c", "300000", "/dev/zero"}, 20000, out), 0);
    EXPECT_EQ(out.size(), 300000u);
}

TEST_F(ProcessTest, CaptureRunsInTheWorkingFolder) {
    std::string out;
    // pwd -P prints the physical folder, so the expected text is the canonical path plus a
    // newline; a temp folder reached through a symlink would otherwise differ.
    ASSERT_EQ(RunProcessCapture({"pwd", "-P"}, 10000, out, m_dir.Path()), 0);
    EXPECT_EQ(out, RealPath(m_dir.Path()) + "\n");
}

TEST_F(ProcessTest, CaptureTimeOutKillsTheChild) {
    // The pid in the name keeps two test runs at the same time from seeing each other's copies.
    const std::string name = "ktcap-" + std::to_string(getpid());
    const std::string prog = CopyWithoutExecBit("/bin/sleep", m_dir / name);
    // The execute bit is restored at once; the copy only gives the sleeping process this unique
    // name.
    std::filesystem::permissions(prog, std::filesystem::perms(0755));
    std::string out;
    // A 100 ms limit against a 30 s sleep gives -1, and the empty search afterwards shows the
    // child did not keep running.
    EXPECT_EQ(RunProcessCapture({prog, "30"}, 100, out), -1);
    EXPECT_TRUE(FindProcessesByName(name).empty());
}

TEST_F(ProcessTest, CaptureOfAMissingProgramFails) {
    std::string out;
    // A path that does not exist, a bare name that is not installed and an empty argv all give -1,
    // the same value a time-out gives.
    EXPECT_EQ(RunProcessCapture({m_dir / "missing"}, 1000, out), -1);
    EXPECT_EQ(RunProcessCapture({"kt-no-such-program-anywhere"}, 1000, out), -1);
    EXPECT_EQ(RunProcessCapture({}, 1000, out), -1);
}

TEST_F(ProcessTest, CaptureOfAnEndlessOutputKeepsTheFirstMebibyte) {
    // The rest is read and dropped: the child runs to its end and our memory stays bounded.
    std::string out;
    // 5,000,000 bytes against a cap of 1024 * 1024 = 1,048,576. Status 0 shows head wrote
    // everything, so the other 3,951,424 bytes were read and dropped rather than left to block the
    // writer.
    ASSERT_EQ(RunProcessCapture({"head", "-c", "5000000", "/dev/zero"}, 60000, out), 0);
    EXPECT_EQ(out.size(), 1024u * 1024u);
}

// All 32 bits set; passed as the time-out where a test wants RunProcessCapture or WaitProcess to
// wait with no limit.
constexpr uint32_t kNoTimeOut = 0xFFFFFFFFu;

// One row of the table below: the shell script, the time-out in ms, the expected return value and
// the expected captured text.
struct CaptureCase {
    const char* szScript;
    uint32_t nTimeoutMs;
    int nCode;
    const char* szOutput;
};

TEST_F(ProcessTest, CaptureReportsTheEndWhetherTheOutputClosesBeforeOrAfterIt) {
    // exec >&- 2>&- closes the shell's stdout and stderr, so the reader sees the end of output 0.2
    // s before exit status 7 exists.
    const CaptureCase cases[] = {
        // The output closes first; the end comes later.
        {"echo early; exec >&- 2>&-; sleep 0.2; exit 7", 20000, 7, "early\n"},
        {"echo early; exec >&- 2>&-; sleep 0.2; exit 7", kNoTimeOut, 7, "early\n"},
        {"echo done; exit 4", kNoTimeOut, 4, "done\n"},
        // A background grandchild keeps the pipe open after the child has ended.
        {"echo x; sleep 3 & exit 3", 20000, 3, "x\n"},
        {"echo x; sleep 3 & exit 3", kNoTimeOut, 3, "x\n"},
    };
    for (const CaptureCase& c : cases) {
        std::string out;
        // In the sleep 3 & rows the shell exits at once with 3, while the background sleep holds
        // the write end for about 3 s. The expected result is still 3, not -1, with and without a
        // limit.
        EXPECT_EQ(RunProcessCapture({"/bin/sh", "-c", c.szScript}, c.nTimeoutMs, out), c.nCode)
            << c.szScript << " " << c.nTimeoutMs;
        EXPECT_EQ(out, c.szOutput) << c.szScript;
    }
}

TEST_F(ProcessTest, CaptureTimeOutAfterTheOutputClosedKillsTheChild) {
    const std::string name = "ktquiet-" + std::to_string(getpid());
    const std::string prog = CopyWithoutExecBit("/bin/sh", m_dir / name);
    std::filesystem::permissions(prog, std::filesystem::perms(0755));
    std::string out;
    // Both output streams close before the sleep, so the end of output comes at once and only the
    // 200 ms limit can end the wait; the result must be -1 with nothing captured.
    EXPECT_EQ(RunProcessCapture({prog, "-c", "exec >&- 2>&-; exec sleep 30"}, 200, out), -1);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(FindProcessesByName(name).empty());
}

TEST_F(ProcessTest, WaitWithoutTimeOutReturnsTheChildsStatus) {
    // The child exits with 5 only after 0.1 s, so the unlimited wait must block rather than find
    // it still running.
    const ProcessId pid = SpawnProcess({"/bin/sh", "-c", "sleep 0.1; exit 5"});
    ASSERT_NE(pid, 0);
    // -5 matches no status the tests expect, so a code that was never written fails the check;
    // later tests use the same value.
    int code = -5;
    ASSERT_EQ(WaitProcess(pid, kNoTimeOut, &code), WaitResult::Exited);
    EXPECT_EQ(code, 5);
}

TEST_F(ProcessTest, WaitSeesTheEndOfAProcessThatIsNotOurChild) {
    // The shell starts a sleep in the background and ends: the sleep is nobody's child of ours.
    std::string out;
    // $! is the pid of the background sleep. Its output goes to /dev/null so it does not hold the
    // capture pipe open, and the shell exits right after printing the pid.
    ASSERT_EQ(RunProcessCapture({"/bin/sh", "-c", "sleep 0.3 >/dev/null 2>&1 & echo $!"}, 20000, out), 0);
    // strtoll stops at the trailing newline.
    const ProcessId pid = std::strtoll(out.c_str(), nullptr, 10);
    ASSERT_GT(pid, 0) << out;
    int code = 5;
    EXPECT_EQ(WaitProcess(pid, 20000, &code), WaitResult::Exited);
    // The status of a process that is not our child cannot be collected, so Exited comes with code
    // -1.
    EXPECT_EQ(code, -1);
    code = 5;
    // A second wait with no limit, after the sleep has gone, must return rather than hang.
    EXPECT_EQ(WaitProcess(pid, kNoTimeOut, &code), WaitResult::Exited);
    EXPECT_EQ(code, -1);
}

// A descriptor that a library opened without close-on-exec, as libcurl does with its sockets.
class LeakyDescriptor {
  public:
    // Opened without O_CLOEXEC, so exec keeps this descriptor unless the spawn code closes it.
    LeakyDescriptor() : m_fd(open("/dev/null", O_RDONLY)) {}
    ~LeakyDescriptor() { close(m_fd); }
    int Fd() const { return m_fd; }
    // The shell's own /proc/self is the shell: status 0 when it has the descriptor, 1 when not.
    std::vector<std::string> ProbeArgv() const {
        // A descriptor kept across exec keeps its number, so the shell looks for the same number
        // the parent opened.
        return {"/bin/sh", "-c", "[ -e /proc/self/fd/" + std::to_string(m_fd) + " ]"};
    }

  private:
    int m_fd;
};

TEST_F(ProcessTest, ChildrenGetOnlyTheStandardStreams) {
    LeakyDescriptor leaky;
    // Descriptors 0 to 2 are meant to reach children, so the probe only means something for a
    // higher number.
    ASSERT_GT(leaky.Fd(), 2);

    // Status 1 means the shell did not have the descriptor; the same probe is run in turn through
    // SpawnProcess, RunProcessCapture and ExecProcess.
    const ProcessId pid = SpawnProcess(leaky.ProbeArgv());
    ASSERT_NE(pid, 0);
    int code = -5;
    ASSERT_EQ(WaitProcess(pid, 20000, &code), WaitResult::Exited);
    EXPECT_EQ(code, 1);

    std::string out;
    EXPECT_EQ(RunProcessCapture(leaky.ProbeArgv(), 20000, out), 1);

    // ExecProcess replaces the calling process, so it runs in a forked child, and the parent reads
    // the status with waitpid directly.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ExecProcess(leaky.ProbeArgv());
        // Reached only if ExecProcess returns; _exit skips the exit handlers in the child, and 99
        // marks that failure.
        _exit(99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(ProcessTest, SpawnMakesTheProgramExecutableAndPassesArguments) {
    // The space in the program name, and the quotes, $ and blanks in the target, must reach cp as
    // plain text with no shell in between.
    const std::string cp = CopyWithoutExecBit("/bin/cp", m_dir / "my cp");
    WriteFile(m_dir / "src", "payload");
    const std::string target = m_dir / "dst with space \"q\" 'x' $y";
    std::string error;
    const ProcessId pid = SpawnProcess({cp, m_dir / "src", target}, "", &error);
    ASSERT_NE(pid, 0) << error;
    int code = -5;
    ASSERT_EQ(WaitProcess(pid, 20000, &code), WaitResult::Exited);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(target), "payload");
    EXPECT_EQ(ModeOf(cp), 0744u); // owner execute added, the other bits kept
}

TEST_F(ProcessTest, SpawnTakesARelativeProgramBelowTheWorkingFolder) {
    std::filesystem::create_directory(m_dir / "game");
    CopyWithoutExecBit("/usr/bin/touch", m_dir / "game/touch");
    std::string error;
    // The working folder is joined with a backslash. The bare name touch is found inside it, and
    // the relative made-here is created there as the child's working folder.
    const ProcessId pid = SpawnProcess({"touch", "made-here"}, m_dir.Path() + "\\game", &error);
    ASSERT_NE(pid, 0) << error;
    int code = -5;
    ASSERT_EQ(WaitProcess(pid, 20000, &code), WaitResult::Exited);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::exists(m_dir / "game/made-here"));
}

TEST_F(ProcessTest, SpawnLooksInPathOnlyWhenAsked) {
    std::string error;
    errno = 0;
    // Without the fourth argument the bare name is looked for only in the empty working folder, so
    // the spawn returns 0 and sets both the error text and errno.
    EXPECT_EQ(SpawnProcess({"true"}, m_dir.Path(), &error), 0);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(errno, ENOENT); // the game start reports this number

    // With true as the fourth argument, PATH is searched and the system true is found.
    const ProcessId pid = SpawnProcess({"true"}, m_dir.Path(), &error, true);
    ASSERT_NE(pid, 0) << error;
    int code = -5;
    EXPECT_EQ(WaitProcess(pid, 20000, &code), WaitResult::Exited);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(SpawnProcess({}, "", &error), 0);
}

TEST_F(ProcessTest, WaitTimesOutThenFindsAndTerminates) {
    const std::string name = "ktsleep-" + std::to_string(getpid());
    const std::string prog = CopyWithoutExecBit("/bin/sleep", m_dir / name);
    std::string error;
    const ProcessId pid = SpawnProcess({prog, "30"}, "", &error);
    ASSERT_NE(pid, 0) << error;
    // 50 ms is far shorter than the 30 s sleep, so the wait times out and the process keeps
    // running for the lookups below.
    EXPECT_EQ(WaitProcess(pid, 50), WaitResult::Timeout);
    EXPECT_TRUE(Contains(FindProcessesByName(name), pid));
    // Part of the name is enough: the prefix matches, while a string longer than the name does
    // not.
    EXPECT_TRUE(Contains(FindProcessesByName("ktsleep-"), pid));
    EXPECT_FALSE(Contains(FindProcessesByName(name + "0"), pid));
    EXPECT_FALSE(Contains(FindProcessesByName("KTSLEEP-"), pid)); // the match is case-sensitive

    ASSERT_TRUE(TerminateProcessById(pid));
    int code = -5;
    ASSERT_EQ(WaitProcess(pid, 20000, &code), WaitResult::Exited);
    // A killed child reports 128 plus the signal number: 137 is 128 + 9, the kill signal's number
    // on Linux.
    EXPECT_EQ(code, 128 + 9);
    EXPECT_FALSE(Contains(FindProcessesByName(name), pid));
    // After the wait collected it, the pid no longer names a process, so a second termination
    // fails.
    EXPECT_FALSE(TerminateProcessById(pid));
}

TEST_F(ProcessTest, WaitForAProcessThatIsNotOurChild) {
    // Our parent outlives this test; it can only be watched through /proc.
    EXPECT_EQ(WaitProcess(getppid(), 30), WaitResult::Timeout);
    // A child already reaped is gone for good.
    const ProcessId pid = SpawnProcess({"/bin/true"});
    ASSERT_NE(pid, 0);
    // This wait collects the child's status; after that the pid no longer names a child of ours.
    ASSERT_EQ(WaitProcess(pid, 20000), WaitResult::Exited);
    int code = 5;
    EXPECT_EQ(WaitProcess(pid, 1000, &code), WaitResult::Exited);
    // A pid that is gone reports Exited with an unknown code, -1.
    EXPECT_EQ(code, -1);
}

TEST_F(ProcessTest, NonsensicalIdsAreRefused) {
    // Passed to kill or waitpid, 0 would mean our own process group and -1 every process we may
    // signal, so both ids must be refused before they reach the system.
    EXPECT_EQ(WaitProcess(0, 10), WaitResult::Failed);
    EXPECT_EQ(WaitProcess(-1, 10), WaitResult::Failed);
    EXPECT_FALSE(TerminateProcessById(0));
    EXPECT_FALSE(TerminateProcessById(-1));
}

TEST_F(ProcessTest, ExecReplacesTheProcessWithAProgramWithoutExecBit) {
    // The copy has mode 0644, so the exec must succeed even though no execute bit is set.
    const std::string prog = CopyWithoutExecBit("/usr/bin/test", m_dir / "copy");
    // The exit status tells the program ran and saw its arguments: 0 for 3 = 3, 1 for 3 = 4.
    for (const auto& [right, expected] : {std::pair<const char*, int>{"3", 0}, {"4", 1}}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ExecProcess({prog, "3", "-eq", right});
            _exit(99);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), expected);
    }
}

TEST_F(ProcessTest, ExecOfAMissingProgramReturnsWithAReason) {
    std::string error;
    // A missing file gives false with an error text instead of replacing the test process.
    // MakeExecutableForOwner refuses both a missing path and a folder.
    EXPECT_FALSE(ExecProcess({m_dir / "missing"}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(MakeExecutableForOwner(m_dir / "missing"));
    EXPECT_FALSE(MakeExecutableForOwner(m_dir.Path()));
}

TEST_F(ProcessTest, KnowsItself) {
    const std::string self = CurrentExecutablePath();
    // rfind from position 0 can only match at the start, so this checks that the file name begins
    // with test_platform.
    EXPECT_EQ(std::filesystem::path(self).filename().string().rfind("test_platform", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_regular_file(self));
    EXPECT_EQ(CurrentProcessId(), getpid());
    // test_platfor is one letter short of the name's start, so a partial name must still find this
    // very process.
    EXPECT_TRUE(Contains(FindProcessesByName("test_platfor"), getpid()));
}

} // namespace
