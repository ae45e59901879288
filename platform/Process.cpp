#include "platform/Process.h"

#include "platform/Event.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// /proc/PID/stat and comm are a line each.
constexpr size_t kProcFileLimit = 64 * 1024;
// What RunProcessCapture keeps of a child's output; the rest is read and dropped, so a chatty
// child neither blocks on a full pipe nor fills our memory.
constexpr size_t kCaptureLimit = 1024 * 1024;

// Failures leave the reason in errno as well, so callers that report a number (the game start's
// telemetry) get the real one; posix_spawn itself returns it without setting errno.
void SetError(std::string* errorText, const std::string& what, int err) {
    if (errorText) {
        *errorText = what + ": " + std::strerror(err);
    }
    errno = err;
}

std::vector<char*> MakeArgv(const std::vector<std::string>& args) {
    std::vector<char*> out;
    out.reserve(args.size() + 1);
    for (const std::string& a : args) {
        out.push_back(const_cast<char*>(a.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

std::string CurrentDir() {
    std::string buf(4096, '\0');
    if (getcwd(buf.data(), buf.size()) == nullptr) {
        return ".";
    }
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// The program file as the file system sees it: relative names are taken below workDir and
// made absolute, since the child changes its directory before it starts the program.
std::string ProgramPath(const std::string& program, const std::string& workDir) {
    std::string path = ToFsPath(program);
    if (!path.empty() && path.front() != '/') {
        std::string base = workDir.empty() ? CurrentDir() : ToFsPath(workDir);
        if (base.front() != '/') {
            base = CurrentDir() + "/" + base;
        }
        path = base + "/" + path;
    }
    return path;
}

int StatusToExitCode(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// Children start with default signal handling and an empty signal mask, whatever this
// process has set up for itself (an ignored SIGPIPE, for example).
bool InitSpawnAttributes(posix_spawnattr_t& attr) {
    if (posix_spawnattr_init(&attr) != 0) {
        return false;
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    return true;
}

int PollMs(uint32_t waitMs) {
    return waitMs == kInfinite ? -1 : static_cast<int>(std::min<uint32_t>(waitMs, INT_MAX));
}

// Tells a waiter the moment a process ends: through a pidfd where the kernel has them (5.3 and
// later), else by sleeps of a millisecond. Polling with longer sleeps cost the delta patcher
// up to 20 ms for every xdelta3 it runs.
class ExitWatch {
  public:
    explicit ExitWatch(pid_t pid) {
#ifdef SYS_pidfd_open
        m_nFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); // close-on-exec by itself
#else
        (void)pid;
#endif
    }
    ~ExitWatch() {
        if (m_nFd >= 0) {
            close(m_nFd);
        }
    }
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;

    bool HasDescriptor() const {
        return m_nFd >= 0;
    }
    pollfd Entry() const {
        return pollfd{m_nFd, POLLIN, 0};
    }

    // What poll said of Entry(): true when the process has ended.
    bool Seen(const pollfd& entry) {
        m_bFired = m_bFired || (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        return m_bFired;
    }

    // The caller still sees the process alive. After the descriptor said it ended (a tracer
    // holds the zombie, say) the descriptor would wake us at once for ever: sleep instead.
    void StillRunning() {
        if (m_bFired && m_nFd >= 0) {
            close(m_nFd);
            m_nFd = -1;
        }
        m_bFired = false;
    }

    // Waits at most waitMs (kInfinite: no limit) for the end; true when the descriptor saw it.
    bool Wait(uint32_t waitMs) {
        if (m_nFd < 0) {
            SleepMs(std::min<uint32_t>(waitMs, 1));
            return false;
        }
        pollfd entry = Entry();
        return poll(&entry, 1, PollMs(waitMs)) > 0 && Seen(entry);
    }

  private:
    int m_nFd = -1;
    bool m_bFired = false;
};

// State of a process from /proc: 'Z' for a zombie, 0 when it is gone or unreadable.
char ProcessState(ProcessId pid) {
    std::string stat;
    if (!ReadFileLimited("/proc/" + std::to_string(pid) + "/stat", kProcFileLimit, stat)) {
        return 0;
    }
    // The command name in parentheses may hold blanks and ')': the state follows the last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) {
        return 0;
    }
    return stat[close + 2];
}

// Whether a process that is not our child still runs (an unreaped zombie has ended).
bool IsRunning(ProcessId pid) {
    const char state = ProcessState(pid);
    if (state != 0) {
        return state != 'Z' && state != 'X';
    }
    // No /proc entry: ask the kernel directly, in case /proc is not mounted.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool IsNumeric(const char* s) {
    if (*s == '\0') {
        return false;
    }
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') {
            return false;
        }
    }
    return true;
}

// Everything above the standard streams is closed by the coming exec: the new image starts
// clean, whatever libraries of this one opened without close-on-exec.
void MarkDescriptorsCloseOnExec() {
    if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    // Kernels before 5.11: walk the open descriptors instead.
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) {
        return;
    }
    std::vector<int> fds;
    while (const dirent* e = readdir(d)) {
        if (IsNumeric(e->d_name)) {
            fds.push_back(std::atoi(e->d_name));
        }
    }
    closedir(d);
    for (int fd : fds) {
        if (fd > 2) {
            const int flags = fcntl(fd, F_GETFD);
            if (flags >= 0) {
                fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
        }
    }
}

std::string ExecutableName(const std::string& procDir) {
    std::string target(4096, '\0');
    const ssize_t n = readlink((procDir + "/exe").c_str(), target.data(), target.size() - 1);
    if (n > 0) {
        target.resize(static_cast<size_t>(n));
        const std::string deleted = " (deleted)";
        if (target.size() > deleted.size() &&
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
            target.resize(target.size() - deleted.size());
        }
        return target.substr(target.find_last_of('/') + 1);
    }
    // Another user's process: only its command name (at most 15 bytes) is readable.
    std::string comm;
    if (!ReadFileLimited(procDir + "/comm", kProcFileLimit, comm)) {
        return std::string();
    }
    return comm.substr(0, comm.find('\n'));
}

} // namespace

std::string CurrentExecutablePath() {
    std::string target(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", target.data(), target.size() - 1);
    if (n <= 0) {
        return std::string();
    }
    target.resize(static_cast<size_t>(n));
    return target;
}

bool MakeExecutableForOwner(const std::string& path) {
    const std::string fsPath = ToFsPath(path);
    struct stat st {};
    if (stat(fsPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    if ((st.st_mode & S_IXUSR) == 0 && chmod(fsPath.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) {
        return false;
    }
    return true;
}

ProcessId SpawnProcess(const std::vector<std::string>& argv, const std::string& workDir,
                       std::string* errorText, bool searchPath) {
    if (argv.empty() || argv[0].empty()) {
        SetError(errorText, "no program", EINVAL);
        return 0;
    }
    errno = 0;
    const bool viaPath = searchPath && argv[0].find_first_of("/\\") == std::string::npos;
    const std::string program = viaPath ? argv[0] : ProgramPath(argv[0], workDir);
    if (!viaPath && !MakeExecutableForOwner(program)) {
        SetError(errorText, "cannot make executable " + program, errno ? errno : EACCES);
        return 0;
    }
    std::vector<std::string> args = argv;
    args[0] = ToFsPath(args[0]);
    std::vector<char*> cargv = MakeArgv(args);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        SetError(errorText, "spawn set-up", ENOMEM);
        return 0;
    }
    if (!InitSpawnAttributes(attr)) {
        posix_spawn_file_actions_destroy(&actions);
        SetError(errorText, "spawn set-up", ENOMEM);
        return 0;
    }
    // The child gets the standard streams only: descriptors that libraries opened without
    // close-on-exec (libcurl's sockets, for one) must not live on in a game or a browser.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const std::string dir = ToFsPath(workDir);
    if (!dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    }
    pid_t pid = 0;
    const int rc = viaPath ? posix_spawnp(&pid, program.c_str(), &actions, &attr, cargv.data(), environ)
                           : posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        SetError(errorText, "cannot start " + program, rc);
        return 0;
    }
    return pid;
}

bool ExecProcess(const std::vector<std::string>& argv, std::string* errorText) {
    if (argv.empty() || argv[0].empty()) {
        SetError(errorText, "no program", EINVAL);
        return false;
    }
    const std::string program = ToFsPath(argv[0]);
    errno = 0;
    if (!MakeExecutableForOwner(program)) {
        SetError(errorText, "cannot make executable " + program, errno ? errno : EACCES);
        return false;
    }
    std::vector<std::string> args = argv;
    args[0] = program;
    std::vector<char*> cargv = MakeArgv(args);
    MarkDescriptorsCloseOnExec();
    execv(program.c_str(), cargv.data());
    SetError(errorText, "cannot start " + program, errno);
    return false;
}

WaitResult WaitProcess(ProcessId pid, uint32_t timeoutMs, int* exitCode) {
    if (pid <= 0) {
        return WaitResult::Failed; // waitpid would take 0 and -1 as "any child"
    }
    const auto ended = [exitCode](int code) {
        if (exitCode) {
            *exitCode = code;
        }
        return WaitResult::Exited;
    };
    const pid_t id = static_cast<pid_t>(pid);
    const uint32_t start = GetTick32();
    int status = 0;
    pid_t r;
    // Our child and no time-out: the kernel wakes us when it ends.
    do {
        r = waitpid(id, &status, timeoutMs == kInfinite ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == id) {
        return ended(StatusToExitCode(status));
    }
    if (r < 0 && errno != ECHILD) {
        return WaitResult::Failed;
    }
    bool child = r == 0; // otherwise not ours: watch it through /proc and its pidfd
    ExitWatch watch(id);
    while (true) {
        if (child) {
            r = waitpid(id, &status, WNOHANG);
            if (r == id) {
                return ended(StatusToExitCode(status));
            }
            if (r == 0) {
                watch.StillRunning();
            } else if (errno == ECHILD) {
                child = false; // reaped elsewhere meanwhile
                continue;
            } else if (errno != EINTR) {
                return WaitResult::Failed;
            }
        } else if (!IsRunning(pid)) {
            // Somebody else's process: its exit status is not ours to learn.
            return ended(-1);
        }
        const uint32_t elapsed = GetTick32() - start;
        if (timeoutMs != kInfinite && elapsed >= timeoutMs) {
            return WaitResult::Timeout;
        }
        // The pidfd names the very process, even once its id has gone to a new one.
        if (watch.Wait(timeoutMs == kInfinite ? kInfinite : timeoutMs - elapsed) && !child) {
            return ended(-1);
        }
    }
}

int RunProcessCapture(const std::vector<std::string>& argv, uint32_t timeoutMs, std::string& output,
                      const std::string& workDir) {
    output.clear();
    if (argv.empty() || argv[0].empty()) {
        return -1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (!InitSpawnAttributes(attr)) {
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const std::string dir = ToFsPath(workDir);
    if (!dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    }
    std::vector<std::string> args = argv;
    const bool bare = args[0].find_first_of("/\\") == std::string::npos;
    const std::string program = bare ? args[0] : ProgramPath(args[0], workDir);
    if (!bare) {
        args[0] = ToFsPath(args[0]);
    }
    std::vector<char*> cargv = MakeArgv(args);
    pid_t pid = 0;
    const int rc = bare ? posix_spawnp(&pid, program.c_str(), &actions, &attr, cargv.data(), environ)
                        : posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }

    // Read while the child runs, so that it never blocks on a full pipe.
    const uint32_t start = GetTick32();
    ExitWatch watch(pid);
    bool open = true;
    bool exited = false;
    int status = 0;
    char buf[4096];
    while (true) {
        if (!exited) {
            // Once the output is done and no time-out is to be kept, just wait for the end.
            const int flags = !open && timeoutMs == kInfinite ? 0 : WNOHANG;
            const pid_t r = waitpid(pid, &status, flags);
            exited = r == pid || (r < 0 && errno != EINTR);
            if (r == 0) {
                watch.StillRunning();
            }
        }
        const uint32_t elapsed = GetTick32() - start;
        const bool late = timeoutMs != kInfinite && elapsed >= timeoutMs;
        if (!open && exited) {
            break;
        }
        if (late) {
            break;
        }
        const uint32_t left = timeoutMs == kInfinite ? kInfinite : timeoutMs - elapsed;
        if (!open) {
            watch.Wait(left);
            continue;
        }
        pollfd pfds[2] = {{fds[0], POLLIN, 0}, watch.Entry()};
        const nfds_t count = !exited && watch.HasDescriptor() ? 2 : 1;
        // Once the child is gone, take what is left but do not wait for a grandchild that
        // still holds the pipe. Without a pidfd the end of a child whose grandchild holds the
        // pipe shows only at the next look, so look every 20 ms.
        int wait = 0;
        if (!exited) {
            wait = watch.HasDescriptor() ? PollMs(left) : static_cast<int>(std::min<uint32_t>(20, left));
        }
        const int pr = poll(pfds, count, wait);
        if (count == 2) {
            watch.Seen(pfds[1]);
        }
        if (pr > 0 && pfds[0].revents != 0) {
            const ssize_t n = read(fds[0], buf, sizeof(buf));
            if (n > 0) {
                output.append(buf, std::min(static_cast<size_t>(n), kCaptureLimit - output.size()));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                open = false;
            }
        } else if (pr == 0 && exited) {
            open = false;
        }
    }
    close(fds[0]);
    if (!exited) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return StatusToExitCode(status);
}

std::vector<ProcessId> FindProcessesByName(const std::string& namePrefix) {
    std::vector<ProcessId> found;
    DIR* d = opendir("/proc");
    if (d == nullptr) {
        return found;
    }
    while (const dirent* e = readdir(d)) {
        if (!IsNumeric(e->d_name)) {
            continue;
        }
        const std::string procDir = std::string("/proc/") + e->d_name;
        const std::string name = ExecutableName(procDir);
        if (name.empty() || name.compare(0, namePrefix.size(), namePrefix) != 0) {
            continue;
        }
        const ProcessId pid = std::strtoll(e->d_name, nullptr, 10);
        const char state = ProcessState(pid);
        if (state == 0 || state == 'Z' || state == 'X') {
            continue; // ended, not yet reaped: nothing left to terminate
        }
        found.push_back(pid);
    }
    closedir(d);
    return found;
}

bool TerminateProcessById(ProcessId pid) {
    if (pid <= 0) {
        return false; // kill would signal a whole group
    }
    return kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

ProcessId CurrentProcessId() {
    return static_cast<ProcessId>(getpid());
}

} // namespace platform
