#pragma once
// Process entry: the start line, log rotation, and the relaunch from the running copy
// "Launch.bin", so that the installed "Launcher.exe" can be replaced while the launcher runs.
#include <string>
#include <vector>

#include "platform/FileSystem.h"

class CQXLauncherApp {
  public:
    // What the start-up decided.
    enum class StartResult {
        End,        // end the process without a window (the relaunch was started)
        Blocked,    // end without a window: the running copy could not be prepared, or another one runs
        OpenWindow, // this process is the one that shows the window
    };

    // args: the program's argv. Runs the start-up steps; on Linux a successful relaunch replaces
    // this process (exec) and does not return.
    StartResult InitInstance(const std::vector<std::string>& args);

    bool RunFromCopy() const { return m_bRunBin; }
    bool RepairRequested() const { return m_bRepaire; }
    // Arguments to hand on to every relaunch (everything but the two flags themselves).
    const std::vector<std::string>& PassOnArgs() const { return m_vecPassOn; }

    // The command-line text the flags are tested against: every argument joined by blanks.
    static std::string JoinCommandLine(const std::vector<std::string>& args);

    // Holds an exclusive lock on "Launch.bin" for the life of the running copy; false when
    // another running copy holds it.
    bool LockRunningCopy();

  private:
    bool PrepareRunningCopy(const std::string& installed);
    void RelaunchCopy();

    bool m_bRunBin = false;
    bool m_bRepaire = false;
    std::vector<std::string> m_vecPassOn;
    platform::ExclusiveFileLock m_lockCopy;
};

// The launcher's own version text, shown only in the start line.
inline constexpr const char* kLauncherVersion = "1.0.0";
