#include "app/CQXLauncherApp.h"

#include <cstdio>
#include <strings.h>

#include "common/FileUtil.h"
#include "common/Log.h"
#include "platform/Event.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace {

constexpr const char* kInstalledName = "Launcher.exe";
constexpr const char* kCopyName = "Launch.bin";
constexpr int kRetries = 20;
constexpr unsigned kRetryPauseMs = 100;

std::string FileNamePart(const std::string& path) {
    size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// A running copy holds a lock on "Launch.bin"; on Windows such a file cannot be deleted, and the
// start-up relies on that to keep a second launcher away from the game.
bool DeleteStaleCopy() {
    if (platform::ExclusiveFileLock::IsLockedElsewhere(kCopyName))
        return false;
    platform::ClearReadOnly(kCopyName);
    return std::remove(kCopyName) == 0;
}

} // namespace

std::string CQXLauncherApp::JoinCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) {
        if (!line.empty())
            line += ' ';
        line += a;
    }
    return line;
}

CQXLauncherApp::StartResult CQXLauncherApp::InitInstance(const std::vector<std::string>& args) {
    const std::string cmdLine = JoinCommandLine(args);
    m_bRunBin = cmdLine.find("-runbin") != std::string::npos;
    m_bRepaire = cmdLine.find("-repaire") != std::string::npos;
    m_vecPassOn.clear();
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] != "-runbin" && args[i] != "-repaire")
            m_vecPassOn.push_back(args[i]);

    WriteLog("-----------------------KtLauncher start! version: %s, runbin: %d ---------------------",
             kLauncherVersion, m_bRunBin ? 1 : 0);

    if (!m_bRunBin) {
        std::remove("Launch.log.bak");
        std::rename("Launch.log", "Launch.log.bak");

        const std::string self = FileNamePart(platform::CurrentExecutablePath());
        if (strcasecmp(self.c_str(), kInstalledName) != 0) {
            platform::SleepMs(kRetryPauseMs);
        } else {
            // On a case-sensitive file system the installed file is the one under the name we were
            // started with ("launcher.EXE" still counts as the installed name).
            if (!PrepareRunningCopy(FileExists(self) ? self : kInstalledName))
                return StartResult::Blocked;
            RelaunchCopy();
            // A failed relaunch is not detected: the process ends as on success.
            return StartResult::End;
        }
    }

    if (!LockRunningCopy())
        return StartResult::Blocked;
    return StartResult::OpenWindow;
}

bool CQXLauncherApp::PrepareRunningCopy(const std::string& installed) {
    if (FileExists(kCopyName) && !DeleteStaleCopy()) {
        int retry = 0;
        for (; retry < kRetries; ++retry) {
            platform::SleepMs(kRetryPauseMs);
            if (DeleteStaleCopy())
                break;
        }
        if (retry == kRetries) {
            platform::SleepMs(kRetryPauseMs);
            return false;
        }
    }
    if (!CopyFileOver(installed, kCopyName)) {
        int retry = 0;
        for (; retry < kRetries; ++retry) {
            platform::SleepMs(kRetryPauseMs);
            if (CopyFileOver(installed, kCopyName))
                break;
        }
        if (retry == kRetries)
            return false;
    }
    return true;
}

void CQXLauncherApp::RelaunchCopy() {
    // "Launch.bin -runbin [-repaire]" plus whatever the front ends were asked for. exec keeps the
    // process, so whoever started the launcher waits for the whole run.
    std::vector<std::string> argv{std::string("./") + kCopyName, "-runbin"};
    if (m_bRepaire)
        argv.push_back("-repaire");
    argv.insert(argv.end(), m_vecPassOn.begin(), m_vecPassOn.end());
    platform::ExecProcess(argv);
}

bool CQXLauncherApp::LockRunningCopy() {
    // Started some other way, without a copy beside it: nothing to guard.
    if (!FileExists(kCopyName))
        return true;
    return m_lockCopy.TryLock(kCopyName);
}
