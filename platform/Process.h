#pragma once
// Processes: spawn with an argument vector (never a shell), exec a copy in place of this
// process, find by executable name, terminate, wait with a time-out.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using ProcessId = int64_t; // 0 = none

// Full path of the running executable ("" when unknown).
std::string CurrentExecutablePath();

// Gives the owner execute permission on a program file (files from archives and downloads
// carry no mode). True when the file is executable for its owner afterwards.
bool MakeExecutableForOwner(const std::string& path);

// Starts argv[0] with the arguments argv[1..] in workDir ("" = current directory), after
// making argv[0] executable for its owner. argv[0] containing no '/' is still taken as a path
// relative to workDir, never looked up in PATH, unless searchPath is true.
// Standard streams are inherited, no other descriptor. Returns the new process id, or 0 on
// failure (errorText set, errno holds the reason).
ProcessId SpawnProcess(const std::vector<std::string>& argv, const std::string& workDir = std::string(),
                       std::string* errorText = nullptr, bool searchPath = false);

// Replaces this process with argv[0] (made executable first); descriptors other than the
// standard streams are closed in the new image. Returns only on failure.
bool ExecProcess(const std::vector<std::string>& argv, std::string* errorText = nullptr);

enum class WaitResult { Exited, Timeout, Failed };
// Waits for a process that this process started (or any process, by polling, when it is not
// our child). exitCode receives the exit status, or 128 + signal when it was killed; for a
// process that is not our child the status cannot be known and exitCode receives -1.
WaitResult WaitProcess(ProcessId pid, uint32_t timeoutMs, int* exitCode = nullptr);

// Runs a program (argv, no shell, PATH searched for a bare name) with stdout and stderr
// captured into one text (the first MiB of it), waits at most timeoutMs, then kills it. The child
// gets its three standard streams and no other descriptor of ours. Returns the exit status, or -1
// when it could not be started or timed out.
int RunProcessCapture(const std::vector<std::string>& argv, uint32_t timeoutMs, std::string& output,
                      const std::string& workDir = std::string());

// Running processes whose executable file name (the last component of /proc/PID/exe, or of
// the command name when that is unreadable) begins with the given bytes, case-sensitive.
std::vector<ProcessId> FindProcessesByName(const std::string& namePrefix);

bool TerminateProcessById(ProcessId pid);

ProcessId CurrentProcessId();

} // namespace platform
