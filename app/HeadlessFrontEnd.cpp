#include "app/HeadlessFrontEnd.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "Procedure/ProcedureManager.h"
#include "app/LauncherController.h"
#include "app/ManagerDriver.h"
#include "app/TelemetryEventSink.h"
#include "app/TerminalView.h"
#include "app/UiLoop.h"
#include "app/UiMessageTarget.h"
#include "app/ViewQuestionService.h"
#include "common/AnalyticsConfig.h"
#include "common/Log.h"
#include "common/Telemetry.h"
#include "platform/Event.h"
#include "platform/Process.h"

namespace {

// The front end's own housekeeping timer: notices a flow that came to rest.
constexpr uint32_t kRestCheckTimerId = 1;
constexpr uint32_t kRestCheckPeriodMs = 100;
// After a final Ctrl-C the UI thread normally ends the process well within this (the pending
// events get at most kPendingEventsExitWaitMs).
constexpr uint32_t kForcedExitDelayMs = kPendingEventsExitWaitMs + 3000;

// Set by the signal thread on every Ctrl-C or SIGTERM; read once the loop has ended.
std::atomic<bool> g_bSignalled{false};

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

HeadlessOptions HeadlessOptions::Parse(const std::vector<std::string>& vecArgs) {
    HeadlessOptions options;
    for (const std::string& strArg : vecArgs) {
        if (strArg == "--headless")
            options.bHeadless = true;
        else if (strArg == "--yes")
            options.bYes = true;
        else if (strArg == "--start")
            options.bStart = true;
    }
    return options;
}

const char* HeadlessUsage() {
    return "Usage: Launcher.exe [--headless] [--yes] [--start] [-repaire]\n"
           "\n"
           "Run from the launcher's folder (launcher.ini, Launch.log); the game lives one level up.\n"
           "  --headless  terminal front end: status lines and a progress bar instead of the window\n"
           "              (every run is headless until the window is built)\n"
           "  --yes       answer every question with OK (default: cancel)\n"
           "  --start     start the game once it is up to date\n"
           "  -repaire    offer a repair of the game data after the self-update check\n"
           "Exit status: 0 when the game is up to date (or was started), 130 after Ctrl-C,\n"
           "1 otherwise. Flags are kept across every relaunch.\n";
}

HeadlessFrontEnd::HeadlessFrontEnd(const HeadlessOptions& options, bool bRepairRequested,
                                   std::vector<std::string> vecPassOnArgs)
    : m_options(options), m_bRepairRequested(bRepairRequested), m_vecPassOnArgs(std::move(vecPassOnArgs)) {}

void HeadlessFrontEnd::RunAndExit() {
    // Ctrl-C and SIGTERM are taken by a thread of ours (sigwait); every thread started from here
    // on inherits the mask. Children get a clean mask from the process layer.
    const sigset_t signals = InterruptSignals();
    sigset_t oldMask;
    pthread_sigmask(SIG_BLOCK, &signals, &oldMask);
    std::signal(SIGPIPE, SIG_IGN);

    LoadAnalyticsSettings(LauncherController::kSettingsFile);

    // Process-wide objects: never destroyed, the process ends with an immediate exit.
    auto* pLoop = new UiLoop;
    auto* pManager = new ProcedureManager;
    auto* pDriver = new ManagerDriver(*pManager);
    auto* pEvents = new TelemetryEventSink;
    auto* pView = new TerminalView(*pLoop, stdout, isatty(STDOUT_FILENO) == 1, m_options.bYes);
    auto* pController = new LauncherController(*pView, *pDriver, *pEvents);
    auto* pTarget =
        new UiMessageTarget(*pLoop, [pController](uint32_t nMsg, uintptr_t wParam, intptr_t lParam) {
            return pController->OnMessage(nMsg, wParam, lParam);
        });
    auto* pQuestions = new ViewQuestionService(*pLoop, *pView);
    UiLoop& loop = *pLoop;
    TerminalView& view = *pView;
    LauncherController& controller = *pController;

    controller.SetRepairRequested(m_bRepairRequested);
    controller.SetPassOnArgs(m_vecPassOnArgs);
    controller.SetUiInvoker([&loop](LauncherController::Task task) { loop.Invoke(std::move(task)); });
    view.SetTimerHandler([&controller](uint32_t nId) { controller.OnTimer(nId); });
    const bool bStart = m_options.bStart;
    view.SetStartEnabledHandler([&loop, &controller, &view, bStart] {
        if (!bStart) {
            loop.Quit(0);
            return;
        }
        // Pressed like a button: after the report that enabled it has been handled.
        loop.Post([&controller, &view] {
            view.PrintNote("--start: starting the game");
            controller.OnStartGame();
        });
    });

    bool bInterrupted = false;
    std::thread([&loop, signals, &bInterrupted, pDriver, &view] {
        bool bCancelAsked = false;
        for (;;) {
            int nSignal = 0;
            if (sigwait(&signals, &nSignal) != 0)
                continue;
            g_bSignalled.store(true);
            if (nSignal == SIGINT && !bCancelAsked) {
                bCancelAsked = true;
                loop.Post([&loop, &bInterrupted, pDriver, &view] {
                    bInterrupted = true;
                    if (!pDriver->IsWorkerRunning()) {
                        loop.Quit(kStatusInterrupted); // nothing left to cancel
                        return;
                    }
                    // The running procedure stops at its next check point.
                    view.PrintNote("Cancelling... (Ctrl-C again ends at once)");
                    WriteLog("headless: cancel requested");
                    pDriver->Cancel();
                });
                continue;
            }
            // SIGTERM or a second Ctrl-C: end now. The loop ends after the task it runs; should the
            // UI thread be held longer (it waits up to two minutes for the runtime installer, and a
            // posted task waits behind that), this thread ends the process itself.
            loop.Quit(kStatusInterrupted);
            platform::SleepMs(kForcedExitDelayMs);
            WriteLog("headless: ended by signal %d", nSignal);
            _exit(kStatusInterrupted);
        }
    }).detach();

    pLoop->SetTimer(kRestCheckTimerId, kRestCheckPeriodMs, [&] {
        if (bInterrupted && !pDriver->IsWorkerRunning()) {
            loop.Quit(kStatusInterrupted);
        } else if (controller.FlowAtRest()) {
            view.PrintNote("The update stopped without a next step.");
            WriteLog("headless: the flow came to rest without a next step");
            loop.Quit(kStatusFailed);
        }
    });

    controller.StartUp(pTarget, pQuestions);
    const int nLoopStatus = loop.Run();
    view.Finish();

    int nStatus = kStatusFailed;
    if (bInterrupted || nLoopStatus == kStatusInterrupted || g_bSignalled.load())
        nStatus = kStatusInterrupted;
    else if (controller.Starter().GetOutcome() == GameStarter::Outcome::Started)
        nStatus = 0;
    else if (controller.Starter().GetOutcome() == GameStarter::Outcome::None && controller.ReadyReached() &&
             !m_options.bStart)
        nStatus = 0;

    std::fflush(stdout);
    std::fflush(stderr);
    WaitForPendingEvents(kPendingEventsExitWaitMs);
    // After a self-update the updated launcher takes over this process (not after a Ctrl-C, even
    // one that came while the pending events were waited for).
    if (!controller.PendingRelaunch().empty() && nStatus != kStatusInterrupted && !g_bSignalled.load()) {
        pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
        platform::ExecProcess(controller.PendingRelaunch()); // returns only on failure
        nStatus = kStatusFailed;
    }
    _exit(nStatus);
}
