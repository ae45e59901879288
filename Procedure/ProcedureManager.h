#pragma once
// The process-wide owner of the procedures and the download engines. It starts one procedure
// run at a time on a detached worker thread, turns the run's result into one outcome message
// for the main window, relays the engines' progress through its hidden notification target,
// and gives the procedures their one download service, DownloadFile.
//
// Threads: construction, Init, the start operations and Cancel run on the UI thread (the
// starts usually from inside the window's handler of the previous outcome message, so they
// never wait for the previous worker; a run started while another still runs begins on its own
// thread once that one has ended). DownloadFile runs on the worker.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Procedure/DownloadNotifyTarget.h"
#include "Procedure/ProcedureHost.h"
#include "platform/Event.h"

class CAutoDownload;
class MessageTarget;
class ProcedureBase;
class QuestionService;

class ProcedureManager : public ProcedureHost {
  public:
    // Keys of the procedure table.
    static constexpr uint32_t kKeySelfPatch = 1;
    static constexpr uint32_t kKeyGameRepair = 2;
    static constexpr uint32_t kKeyGamePatch = 3;
    static constexpr uint32_t kKeySelectiveRepair = 4; // set up by Init, never started
    static constexpr uint32_t kKeyGameInstall = 5;

    static constexpr const char* kGameProcessName = "vortanis.exe";
    static constexpr const char* kDefaultSettingsFile = ".\\launcher.ini";

    ProcedureManager();
    // Does not wait for a running worker (the process ends with an immediate exit while one may
    // still be blocked in a send); callers that destroy the manager let the worker finish first.
    ~ProcedureManager() override;
    ProcedureManager(const ProcedureManager&) = delete;
    ProcedureManager& operator=(const ProcedureManager&) = delete;

    // Once, from the main window's start-up: every report goes to pMainWindow (null: none),
    // every question to pQuestions (null: every question is answered with cancel).
    void Init(MessageTarget* pMainWindow, QuestionService* pQuestions,
              const std::string& strSettingsFile = kDefaultSettingsFile);

    // False (and nothing reported) while the previous worker still runs.
    bool StartSelfPatch();
    // Always true. The base replaces the procedure's primary server base for this run.
    bool StartGamePatch(std::string strBaseUrl);
    // False when the game runs and the player declines to end it (or ending it fails).
    bool StartGameRepair(std::string strBaseUrl);
    // Always true.
    bool StartGameInstall(std::string strBaseUrl);

    // Sets the stop event; the running procedure stops at its next check point.
    void Cancel();

    // True while the last started worker has not finished (tested without waiting).
    bool IsWorkerRunning() const;
    // Blocks until the last started worker has finished or timeoutMs passed; true when finished
    // (or none was started). For tests and orderly shutdown paths, never for a message handler.
    bool WaitForWorker(uint32_t nTimeoutMs) const;

    // ProcedureHost.
    bool DownloadFile(const std::string& strUrl, const std::string& strLocalPath,
                      uint32_t nIdentifier) override;
    int AskQuestion(const std::wstring& strText, const std::wstring& strCaption) override;
    bool CloseRunningGame(const char* pszSource, int nLine) override;

    // Access for the front ends and tests.
    ProcedureBase* GetProcedure(uint32_t nKey) const;
    MessageTarget* GetNotifyTarget() { return &m_notifyTarget; }
    DownloadNotifyTarget& NotifyTarget() { return m_notifyTarget; }
    CAutoDownload* GetPrimaryEngine() const { return m_pPrimaryEngine.get(); }
    CAutoDownload* GetSecondEngine() const { return m_pSecondEngine.get(); }
    uint32_t GetEngineLabelFlag() const { return m_nEngineLabel.load(); }
    platform::ManualResetEvent& StopEvent() { return m_stopEvent; }

    // Tests: another free-space query (path, out free bytes; false = the query failed), another
    // process name for the running game.
    using FreeSpaceQuery = std::function<bool(const std::string&, uint64_t&)>;
    void SetFreeSpaceQuery(FreeSpaceQuery fnQuery);
    void SetGameProcessName(const std::string& strName);

  private:
    struct WorkerState {
        std::atomic<bool> bFinished{false};
        mutable std::mutex mutex;
        mutable std::condition_variable cv;
    };

    // Starts a worker for the procedure of nKey. It first waits until the previous worker has
    // ended (a start never waits itself: it comes from the window's handler while that worker is
    // blocked in its send), so two runs never share the procedures, the engines or the scratch
    // files; then it takes the base (when given) as the procedure's primary base and runs pBody.
    void StartWorker(void (ProcedureManager::*pBody)(), uint32_t nKey, const std::string* pBase);
    void SelfPatchWorker();
    void GameRepairWorker();
    void GamePatchWorker();
    void GameInstallWorker();
    void SendToWindow(uint32_t nMsg);
    CAutoDownload* EngineForAttempt() const;

    MessageTarget* m_pMainWindow = nullptr;
    std::shared_ptr<WorkerState> m_pWorker; // the last started run; null when none
    platform::ManualResetEvent m_stopEvent;
    std::unique_ptr<CAutoDownload> m_pPrimaryEngine;
    std::unique_ptr<CAutoDownload> m_pSecondEngine;
    DownloadNotifyTarget m_notifyTarget;
    // Names the engine in the download log lines: "Curl" while non-zero, "Ant" while zero. The
    // second pass of a download runs on the second engine, so the name tells which one it was.
    std::atomic<uint32_t> m_nEngineLabel{1};
    std::map<uint32_t, std::unique_ptr<ProcedureBase>> m_mapProcedures;

    QuestionService* m_pQuestions = nullptr;
    std::string m_strSettingsFile = kDefaultSettingsFile;
    FreeSpaceQuery m_fnFreeSpace;
    std::string m_strGameProcessName = kGameProcessName;
};
