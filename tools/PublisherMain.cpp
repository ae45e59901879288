// publisher: turns release folders into the update server's tree, checks a patch step with
// the launcher's own applier, and serves a tree on loopback.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/CommandLine.h"
#include "tools/InstallTree.h"
#include "tools/LzmaEntryPacker.h"
#include "tools/PatchBuilder.h"
#include "tools/PatchCheck.h"
#include "tools/PublishReport.h"
#include "tools/TreeStaging.h"
#include "tools/UpdateServer.h"
#include "tools/VersionTree.h"

namespace {

// These three values are main's only results, matching the exit status documented at the end of
// the usage text.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage = R"(Usage: publisher COMMAND [OPTIONS]

Turns release folders into the tree an update server publishes for the launcher.

Commands:
  game      --dir RELEASE --version V --out ROOT [--scramble]
            GameVersion/version and GameVersion/Game_V/ (GameInfo.ini and every file),
            for the launcher's repair.
  install   --dir RELEASE --version V --out ROOT [--scramble] [--page-size BYTES]
            InstallVersion/version and InstallVersion/InstallPage_V/ (intallinfo_V.ini and
            the zip pages), for a first installation. Default page size 128M.
  patch     --old DIR --old-version A --new DIR --new-version B --out ROOT [--scramble]
            [--package-size BYTES] [--lzma-block BYTES] [--verify]
            AutoPatch/AutoPatch_A_B/ (patchinfo_A_B.ini and the packages) and then
            AutoPatch/AutoPatch.ini with the step A -> B added. --verify first applies the step
            to a copy of release A with the launcher's applier and compares the result with
            release B. Defaults: packages of 64M, LZMA blocks of 8M.
  launcher  --dir DIR --version V --out ROOT [--scramble]
            LauncherVersion/version and LauncherVersion/Launcher_V/, for the self-update.
  apply     --patch-dir DIR [--info NAME] --game-dir DIR [--show-log]
            Applies a downloaded patch step to a game folder with the launcher's own applier
            (on a copy of DIR, which the applier would delete) and prints its result code.
  serve     ROOT [--port P] [--port-file FILE] [--telemetry-log FILE] [--quiet]
            Serves ROOT on 127.0.0.1 over HTTP/1.1 (port 0 or no --port: any free port, which
            is printed and written to --port-file) and accepts the launcher's telemetry POST at
            /qx-bi-log-service/UploadHttpServlet, appending each record as one line to
            --telemetry-log. Stops on Ctrl+C or SIGTERM. For demos and tests; production
            serves the tree from nginx or a CDN (deploy/nginx/).

Options for every command:
  --help            this text          --verbose   list every file written
  --no-progress     no progress line on the terminal
  --scramble        write the file lists and patch information scrambled (the launcher reads
                    both forms); AutoPatch.ini, version files and intallinfo stay plain.
  BYTES             a number, optionally with K, M or G (powers of 1024).

A RELEASE folder is the game's root folder as it lies on a player's machine:
  RELEASE/client/vortanis.exe   the game, started by the launcher as ..\client\vortanis.exe
  RELEASE/...                   every other file of the game, in its place
The launcher runs one level below the game root and reads the installed list as
..\GameInfo.ini, i.e. RELEASE/GameInfo.ini: the publisher writes that list itself for every
release (a GameInfo.ini in RELEASE is left out). Leave the launcher's own folder out of
RELEASE; it is published with `publisher launcher`. A launcher DIR is the launcher's folder
(Launcher.exe, launcher.ini, client/, ...); its run-time files are left out.

Versions may hold letters, digits, '.', '-', '_' and '+'. Paths may not hold ',', '#', '?',
control characters or '\'. Publishing writes files first, lists next, version files and
AutoPatch.ini last, each through a temporary name; the same input gives the same tree.

Exit status: 0 done, 1 failed, 2 bad command line.
)";

// Every command-line error goes through here, so each one ends with exit status 2 and a pointer to
// --help.
int Usage(const std::string& error) {
    std::cerr << "publisher: " << error << "\nTry 'publisher --help'.\n";
    return kExitUsage;
}

// The progress line is cleared first so warnings and the error do not land on it. Warnings are
// printed even when the run failed. The summary reaches stdout only on success.
int Finish(PublishReport& report, bool ok, const std::string& what, bool verbose) {
    report.EndProgress();
    for (const auto& warning : report.Warnings())
        std::cerr << "publisher: warning: " << warning << "\n";
    if (!ok) {
        std::cerr << "publisher: error: " << report.Error() << "\n";
        return kExitFailed;
    }
    std::cout << what << "\n";
    report.PrintSummary(std::cout, verbose);
    return kExitOk;
}

// values and flags are taken by copy, so inserting the common flags never touches the caller's
// sets.
bool ParseCommand(const std::vector<std::string>& args, std::set<std::string> values,
                  std::set<std::string> flags, size_t positional, CommandLine& line, std::string& error) {
    flags.insert({"help", "verbose", "no-progress"});
    return line.Parse(args, values, flags, positional, error);
}

// Progress is drawn only when stderr is a terminal and --no-progress is absent, so redirected
// output carries no control sequences.
bool ShowProgress(const CommandLine& line) {
    return !line.Has("no-progress") && isatty(STDERR_FILENO);
}

// A missing option leaves value at its default and succeeds. A present one must parse and be
// non-zero, so "0" is refused as a usage error.
bool ReadSize(const CommandLine& line, const std::string& name, uint64_t& value, std::string& error) {
    if (!line.Has(name))
        return true;
    if (!ParseByteSize(line.Value(name), value) || value == 0) {
        error = "--" + name + " wants a byte count such as 1048576 or 64M, not \"" + line.Value(name) + "\"";
        return false;
    }
    return true;
}

// Serves game, install and launcher, which share the same three required options. Only install
// adds --page-size.
int RunVersionTree(const std::string& command, const std::vector<std::string>& args) {
    CommandLine line;
    std::string error;
    std::set<std::string> values = {"dir", "version", "out"};
    if (command == "install")
        values.insert("page-size");
    if (!ParseCommand(args, values, {"scramble"}, 0, line, error))
        return Usage(error);
    // --help is checked before the required options, so "publisher game --help" works without any
    // others.
    if (line.Has("help")) {
        std::cout << kUsage;
        return kExitOk;
    }
    if (!line.Require({"dir", "version", "out"}, error))
        return Usage(error);
    PublishReport report(ShowProgress(line));
    bool ok;
    std::string what;
    if (command == "install") {
        InstallTreeRequest request;
        request.m_strReleaseDir = line.Value("dir");
        request.m_strVersion = line.Value("version");
        request.m_strOutRoot = line.Value("out");
        request.m_bScramble = line.Has("scramble");
        if (!ReadSize(line, "page-size", request.m_nPageSize, error))
            return Usage(error);
        ok = PublishInstallTree(request, report);
        what =
            "Published the install pages of " + request.m_strVersion + " into " + request.m_strOutRoot + ":";
    } else {
        VersionTreeRequest request;
        request.m_strReleaseDir = line.Value("dir");
        request.m_strVersion = line.Value("version");
        request.m_strOutRoot = line.Value("out");
        request.m_bScramble = line.Has("scramble");
        // Any command other than install that reaches this point is game or launcher, as main
        // routes only those three here.
        ok = command == "game" ? PublishGameTree(request, report) : PublishLauncherTree(request, report);
        what = "Published " + command + " " + request.m_strVersion + " into " + request.m_strOutRoot + ":";
    }
    return Finish(report, ok, what, line.Has("verbose"));
}

int RunPatch(const std::vector<std::string>& args) {
    CommandLine line;
    std::string error;
    if (!ParseCommand(args, {"old", "old-version", "new", "new-version", "out", "package-size", "lzma-block"},
                      {"scramble", "verify"}, 0, line, error))
        return Usage(error);
    if (line.Has("help")) {
        std::cout << kUsage;
        return kExitOk;
    }
    if (!line.Require({"old", "old-version", "new", "new-version", "out"}, error))
        return Usage(error);
    PatchRequest request;
    request.m_strOldDir = line.Value("old");
    request.m_strOldVersion = line.Value("old-version");
    request.m_strNewDir = line.Value("new");
    request.m_strNewVersion = line.Value("new-version");
    request.m_strOutRoot = line.Value("out");
    request.m_bScramble = line.Has("scramble");
    request.m_bVerify = line.Has("verify");
    // block starts at the default, so it keeps it when --lzma-block is absent. The range check
    // below therefore applies to both given and default sizes.
    uint64_t block = kDefaultLzmaBlockSize;
    if (!ReadSize(line, "package-size", request.m_nPackageSize, error) ||
        !ReadSize(line, "lzma-block", block, error))
        return Usage(error);
    // ReadSize already refuses 0. This adds the packer's own bounds and reports a failure as a
    // usage error, exit 2, before any work starts.
    if (block < kMinLzmaBlockSize || block > kMaxLzmaBlockSize)
        return Usage("--lzma-block must lie between " + std::to_string(kMinLzmaBlockSize) + " and " +
                     std::to_string(kMaxLzmaBlockSize) + " bytes");
    request.m_nLzmaBlock = static_cast<size_t>(block);

    PublishReport report(ShowProgress(line));
    PatchStats stats;
    bool ok = PublishPatchStep(request, report, &stats);
    // stats is printed even when the step failed, but Finish shows this text only on success.
    std::string what = "Published the patch " + request.m_strOldVersion + " -> " + request.m_strNewVersion +
                       " into " + request.m_strOutRoot + ": " + std::to_string(stats.m_nNew) + " new, " +
                       std::to_string(stats.m_nChanged) + " changed (" + std::to_string(stats.m_nDeltas) +
                       " as deltas), " + std::to_string(stats.m_nRemoved) + " removed, " +
                       std::to_string(stats.m_nPackages) + " package" + (stats.m_nPackages == 1 ? "" : "s") +
                       (request.m_bVerify ? ", verified" : "") + ":";
    return Finish(report, ok, what, line.Has("verbose"));
}

int RunApply(const std::vector<std::string>& args) {
    CommandLine line;
    std::string error;
    if (!ParseCommand(args, {"patch-dir", "info", "game-dir"}, {"show-log"}, 0, line, error))
        return Usage(error);
    if (line.Has("help")) {
        std::cout << kUsage;
        return kExitOk;
    }
    if (!line.Require({"patch-dir", "game-dir"}, error))
        return Usage(error);
    std::string log;
    // An empty "info" value lets ApplyPatchStep look for the single patchinfo file itself.
    int code =
        ApplyPatchStep(line.Value("patch-dir"), line.Value("info"), line.Value("game-dir"), log, error);
    if (code < 0) {
        std::cerr << "publisher: error: " << error << "\n";
        return kExitFailed;
    }
    // The log goes to stderr for every non-zero result, and also on success when --show-log is
    // given.
    if (code != 0 || line.Has("show-log"))
        std::cerr << log;
    std::cout << "result: " << code << " (" << PatchResultName(code) << ")\n";
    // Any result other than 0 maps to exit status 1, the same status as a setup failure.
    return code == 0 ? kExitOk : kExitFailed;
}

int RunServe(const std::vector<std::string>& args) {
    CommandLine line;
    std::string error;
    if (!ParseCommand(args, {"port", "port-file", "telemetry-log"}, {"quiet"}, 1, line, error))
        return Usage(error);
    if (line.Has("help")) {
        std::cout << kUsage;
        return kExitOk;
    }
    // One positional argument is accepted by ParseCommand; an empty list means ROOT was not given.
    if (line.Positional().empty())
        return Usage("serve needs the tree's ROOT folder");
    int port = 0;
    if (line.Has("port") && !ParsePort(line.Value("port"), port))
        return Usage("--port wants a number from 0 to 65535, not \"" + line.Value("port") + "\"");

    // Block the stop signals in every thread; this one waits for them below.
    sigset_t stopSignals;
    // The mask is set before the server starts, so any thread created afterwards inherits it and
    // only sigwait below receives SIGINT and SIGTERM.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a socket the peer has closed returns an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    UpdateServer server;
    if (!line.Has("quiet"))
        server.SetRequestLogger([](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    const std::string root = line.Positional().front();
    if (!server.Start(root, port, line.Value("telemetry-log"), error)) {
        std::cerr << "publisher: error: " << error << "\n";
        return kExitFailed;
    }
    // The port file is written after Start, so it holds the port actually bound, including the one
    // picked when the port is 0. A failed write stops the server before exiting.
    if (line.Has("port-file")) {
        if (!WriteWholeFile(line.Value("port-file"), std::to_string(server.Port()) + "\n", error)) {
            std::cerr << "publisher: error: " << error << "\n";
            server.Stop();
            return kExitFailed;
        }
    }
    std::printf("Serving %s at http://127.0.0.1:%d/\n", root.c_str(), server.Port());
    std::fflush(stdout);
    int signal = 0;
    // The main thread sleeps here until SIGINT or SIGTERM arrives. Both stay blocked, so neither
    // runs a default handler that would skip server.Stop.
    sigwait(&stopSignals, &signal);
    server.Stop();
    // Only the two signals in the set can end sigwait, so anything other than SIGINT is reported
    // as SIGTERM.
    std::printf("Stopped (%s); %zu telemetry record%s received.\n", signal == SIGINT ? "SIGINT" : "SIGTERM",
                server.TelemetryCount(), server.TelemetryCount() == 1 ? "" : "s");
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    // argv[0] is dropped, so args starts with the command name.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage("no command given");
    const std::string command = args.front();
    // The command is removed, so each Run function receives only its own options.
    args.erase(args.begin());
    // Help is recognised only as the first argument here; later "--help" flags are handled by each
    // command's parser.
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return kExitOk;
    }
    if (command == "game" || command == "install" || command == "launcher")
        return RunVersionTree(command, args);
    if (command == "patch")
        return RunPatch(args);
    if (command == "apply")
        return RunApply(args);
    if (command == "serve")
        return RunServe(args);
    // Anything unmatched, including a misspelled command, ends as a usage error with exit status
    // 2.
    return Usage("unknown command \"" + command + "\"");
}
