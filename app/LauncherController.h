#pragma once
// The main window's behaviour without a toolkit: its state, the reactions to every procedure
// message, the remaining-time timer, the start-up sequence and the update flow steps. It drives
// a View and a ProcedureDriver and reports analytics events to an EventSink.
//
// Threads: everything here runs on the UI thread. The manager's workers reach OnMessage through
// the front end's MessageTarget, which runs it on the UI thread and waits for it.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/GameStarter.h"

class EventSink;
class MessageTarget;
class ProcedureDriver;
class QuestionService;
class View;

// Flow modes: which procedure the window is following.
enum FlowMode : int {
    FLOW_UPDATE_SELF = 0,
    FLOW_CP_INSTALL = 1,
    FLOW_RP_INSTALL = 2,
    FLOW_GAME_PATCH = 3,
    FLOW_GAME_REPAIR = 4,
    FLOW_READY = 5,
};

class LauncherController {
  public:
    using Task = GameStarter::Task;
    using TaskRunner = GameStarter::TaskRunner;

    static constexpr const char* kSettingsFile = ".\\launcher.ini";
    static constexpr const char* kGameInfoFile = "..\\GameInfo.ini";

    LauncherController(View& view, ProcedureDriver& driver, EventSink& events);
    LauncherController(const LauncherController&) = delete;
    LauncherController& operator=(const LauncherController&) = delete;

    // Front-end wiring, before StartUp.
    void SetRepairRequested(bool bRequested) { m_bRepairRequested = bRequested; }
    bool RepairRequested() const { return m_bRepairRequested; }
    // Arguments handed on to the relaunch after a self-update (the front ends' own flags).
    void SetPassOnArgs(std::vector<std::string> vecArgs) { m_vecPassOnArgs = std::move(vecArgs); }
    // Runs a task on the UI thread and waits (game start thread); default: a direct call.
    void SetUiInvoker(TaskRunner fnInvoke);
    // Starts a short-lived thread (LE_LauncherStart, the game start); default: detached std::thread.
    void SetThreadStarter(TaskRunner fnStart);
    GameStarter& Starter() { return m_starter; }

    // The window's start-up, steps 3 and 9 to 10: LE_LauncherStart on a short thread, ResetStatus,
    // the self-update mode, Init of the manager with pWindow and ".\launcher.ini", StartSelfPatch.
    void StartUp(MessageTarget* pWindow, QuestionService* pQuestions);

    // A procedure message; unknown ones get the default processing (answer 0).
    intptr_t OnMessage(uint32_t nMsg, uintptr_t wParam, intptr_t lParam);
    // The remaining-time timer (512521); other ids are ignored.
    void OnTimer(uint32_t nId);

    // Commands.
    void OnStartGame();   // 1024
    void RequestRepair(); // 41252
    void Close();         // 1007, tray "退出"

    // Window operations used by the flow.
    void ResetStatus();
    void SetStatus(const std::wstring& strText);

    // Flow steps.
    void SetFlowMode(int nMode);
    void StartGameCheck();
    void StartRepair();
    void StartInstall();
    void OnSelfPatchNotNeeded();
    void AskRepairOnRequest();
    void RelaunchAfterSelfPatch();
    void OnSelfPatchFailed();
    void OnGamePatchFailed();
    void OnInstallFailed();
    void OnRepairFailed();
    void EnterReady();

    // State, for the front ends and tests.
    int FlowModeValue() const { return m_nFlowMode; }
    bool ReadyReached() const { return m_bReadyReached; }
    bool TimerStarted() const { return m_bTimerStarted; }
    double RemainingSeconds() const { return m_dRemainingSeconds; }
    const std::wstring& LatestVersion() const { return m_strLatestVersion; }
    const std::wstring& CurrentVersion() const { return m_strCurrentVersion; }
    // The command line of the relaunch after a self-update; empty when none was asked for. The
    // front end starts it when the window has closed (on Linux it replaces the process).
    const std::vector<std::string>& PendingRelaunch() const { return m_vecRelaunch; }
    // The flow stopped without a next step: no procedure runs, not ready, no game start begun.
    bool FlowAtRest() const;
    // Repairs the manager accepted whose run has not reported its start (18760) yet.
    size_t RepairsWaiting() const { return m_dequeRepairModes.size(); }

    // Event families of the throttled download events.
    enum Family {
        kFamilySelf,
        kFamilyRpInstall,
        kFamilyCpInstall,
        kFamilyGamePatch,
        kFamilyGameRepair,
        kFamilies
    };
    int LastReportedPercent(Family eFamily) const { return m_arrLastPercent[eFamily]; }

    // "%H:%M:%S" of whole seconds, hours within the day.
    static std::wstring FormatRemaining(double dSeconds);
    // The part of a path after its last backslash (the whole path when it has none).
    static std::string FileNamePart(const std::string& strPath);

  private:
    // Message groups (LauncherController.cpp).
    bool OnApplierMessage(uint32_t nMsg, uintptr_t wParam, intptr_t lParam);
    bool OnDownloadMessage(uint32_t nMsg, uintptr_t wParam, intptr_t lParam);
    bool OnOutcomeMessage(uint32_t nMsg);
    bool OnInstallMessage(uint32_t nMsg, intptr_t lParam);
    void OnInstallFailure(uint32_t nMsg);

    void SetLabel(int nId, const std::wstring& strText);
    void ShowPercent(double dPercent, const std::wstring& strValue);
    void ShowInstallBytes(double dPercent, double dDone, double dTotal);
    void ReportEvent(const wchar_t* pszName, const std::wstring& strDetail = std::wstring());
    void ThrottledEvent(Family eFamily, const wchar_t* pszName, double dPercent);
    // The event of the current mode from a row of names (mode 0, 2, 3, 4); null for the others.
    static const wchar_t* EventByMode(int nMode, const wchar_t* pszSelf, const wchar_t* pszRp,
                                      const wchar_t* pszPatch, const wchar_t* pszRepair);
    std::string ReadBaseUrl(const char* pszSection, const char* pszKey) const;
    void StopRemainingTimer();
    // A repair start is still waiting for its run: the outcome of an earlier run must not start
    // another run or reach the ready state (see StartRepair).
    bool GiveWayToWaitingRepair() const { return !m_dequeRepairModes.empty(); }

    View& m_view;
    ProcedureDriver& m_driver;
    EventSink& m_events;
    GameStarter m_starter;
    TaskRunner m_fnStartThread;

    int m_nFlowMode = FLOW_UPDATE_SELF;
    bool m_bRepairRequested = false;
    bool m_bReadyReached = false;
    bool m_bClosed = false;
    std::array<int, kFamilies> m_arrLastPercent{};
    std::wstring m_strLatestVersion;
    std::wstring m_strCurrentVersion;
    int m_nRepairFileCount = 0;
    int m_nApplyFileCount = 0;
    int m_nApplyFileIndex = 0;
    int m_nUnzipPageCount = 0;
    int m_nUnzipPageIndex = 0;
    double m_dPatchTotal = 0;
    double m_dPatchDone = 0;
    int m_nPatchPackageCount = 0;
    int m_nPatchPackageIndex = 0;
    double m_dInstallTotal = 0;
    double m_dInstallFinished = 0;
    double m_dInstallInFlight = 0;
    uint64_t m_nCurrentDone = 0;
    uint64_t m_nCurrentSize = 0;
    int m_nPageCount = 0;
    int m_nPageIndex = 0;
    int64_t m_nSpeed = 0;
    double m_dRemainingSeconds = 0;
    bool m_bTimerStarted = false;
    // The flow mode of each accepted repair start, oldest first, until its run reports 18760.
    std::deque<int> m_dequeRepairModes;
    std::vector<std::string> m_vecPassOnArgs;
    std::vector<std::string> m_vecRelaunch;
};
