/*
 * Owns the launcher's procedures, one table entry per key, each with this manager as its host, and
 * two libcurl download engines. A start call resets the stop event and passes a worker body to
 * StartWorker. StartWorker chains each detached thread behind the previous one through a shared
 * WorkerState made of a finished flag, a mutex and a condition variable. Each worker body runs one
 * procedure's Execute and turns the result into a window message. DownloadFile checks the free
 * disk space, adds a rand parameter to the URL and makes two passes of three attempts each,
 * switching engines between the passes. Questions to the player go through AskQuestion to the
 * QuestionService.
 */
#include "Procedure/ProcedureManager.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Procedure/DeployClientFolder.h"
#include "Procedure/ProcedureGameInstall.h"
#include "Procedure/ProcedureGamePatch.h"
#include "Procedure/ProcedureGameRepair.h"
#include "Procedure/ProcedureMessages.h"
#include "Procedure/ProcedureResults.h"
#include "Procedure/ProcedureSelfPatch.h"
#include "Procedure/QuestionService.h"
#include "common/CurlGlobal.h"
#include "common/FileUtil.h"
#include "common/Log.h"
#include "common/ProcessUtil.h"
#include "common/StringUtil.h"
#include "download/CAutoDownload_Curl.h"
#include "platform/FileSystem.h"
#include "platform/MessageTarget.h"
#include "platform/Process.h"
#include "platform/Profile.h"

namespace {

constexpr const char* kManagerSource = "Procedure\\ProcedureManager";
constexpr uint64_t kMinFreeSpace = 0x80000000ull; // 2 GiB; exactly 2 GiB passes

// Returns null when the global libcurl reference cannot be taken; DownloadFile then counts every
// attempt on that engine as failed.
std::unique_ptr<CAutoDownload> MakeCurlEngine() {
    // Each engine holds one reference of libcurl's global state; released before it is deleted.
    if (!CurlGlobalAcquire())
        return nullptr;
    return std::make_unique<CAutoDownload_Curl>();
}

// A null engine, whose acquire failed, releases nothing; the global reference is released only for
// engines reporting type 2, and before the engine is deleted.
void ReleaseEngine(std::unique_ptr<CAutoDownload>& pEngine) {
    if (!pEngine)
        return;
    if (pEngine->GetEngineType() == 2)
        CurlGlobalRelease();
    pEngine.reset();
}

} // namespace

// Full repair (key 2) and selective repair (key 4) are two separate ProcedureGameRepair objects
// that differ only in their mode; every procedure gets this manager as its host before the engines
// are created.
ProcedureManager::ProcedureManager() : m_fnFreeSpace(platform::GetFreeSpace) {
    m_mapProcedures[kKeySelfPatch] = std::make_unique<ProcedureSelfPatch>();
    auto pFullRepair = std::make_unique<ProcedureGameRepair>();
    pFullRepair->SetSelectiveMode(false);
    m_mapProcedures[kKeyGameRepair] = std::move(pFullRepair);
    m_mapProcedures[kKeyGamePatch] = std::make_unique<ProcedureGamePatch>();
    auto pSelectiveRepair = std::make_unique<ProcedureGameRepair>();
    pSelectiveRepair->SetSelectiveMode(true);
    m_mapProcedures[kKeySelectiveRepair] = std::move(pSelectiveRepair);
    m_mapProcedures[kKeyGameInstall] = std::make_unique<ProcedureGameInstall>();
    for (auto& [nKey, pProcedure] : m_mapProcedures)
        pProcedure->SetHost(this);

    m_pPrimaryEngine = MakeCurlEngine();
    m_pSecondEngine = MakeCurlEngine();
}

// The notification target is detached first, then the procedures are destroyed, then each engine
// gives back its libcurl reference and is deleted.
ProcedureManager::~ProcedureManager() {
    m_notifyTarget.Detach();
    m_mapProcedures.clear();
    ReleaseEngine(m_pPrimaryEngine);
    ReleaseEngine(m_pSecondEngine);
}

void ProcedureManager::Init(MessageTarget* pMainWindow, QuestionService* pQuestions,
                            const std::string& strSettingsFile) {
    m_pMainWindow = pMainWindow;
    m_pQuestions = pQuestions;
    m_strSettingsFile = strSettingsFile;
    // Every procedure, the selective repair included, receives the same stop event, so one Cancel
    // reaches whichever procedure runs.
    m_stopEvent.Reset();
    for (auto& [nKey, pProcedure] : m_mapProcedures)
        pProcedure->Initialize(pMainWindow, strSettingsFile, &m_stopEvent);
    m_notifyTarget.Attach(pMainWindow);
}

// An unknown key gives null; the worker bodies call Execute without checking, which relies on the
// fixed keys the constructor filled in.
ProcedureBase* ProcedureManager::GetProcedure(uint32_t nKey) const {
    auto it = m_mapProcedures.find(nKey);
    return it == m_mapProcedures.end() ? nullptr : it->second.get();
}

void ProcedureManager::SetFreeSpaceQuery(FreeSpaceQuery fnQuery) {
    m_fnFreeSpace = std::move(fnQuery);
}

void ProcedureManager::SetGameProcessName(const std::string& strName) {
    m_strGameProcessName = strName;
}

void ProcedureManager::SendToWindow(uint32_t nMsg) {
    SendToTarget(m_pMainWindow, nMsg, 0, 0);
}

// ---- Starting runs --------------------------------------------------------------------------

bool ProcedureManager::IsWorkerRunning() const {
    // The flag is atomic, so this test needs neither the mutex nor any waiting.
    return m_pWorker && !m_pWorker->bFinished.load();
}

bool ProcedureManager::WaitForWorker(uint32_t nTimeoutMs) const {
    // The local shared_ptr keeps the state alive even if a new start replaces m_pWorker during the
    // wait.
    std::shared_ptr<WorkerState> pWorker = m_pWorker;
    if (!pWorker)
        return true;
    std::unique_lock<std::mutex> lock(pWorker->mutex);
    return pWorker->cv.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                                [&] { return pWorker->bFinished.load(); });
}

void ProcedureManager::StartWorker(void (ProcedureManager::*pBody)(), uint32_t nKey,
                                   const std::string* pBase) {
    // The state is stored before the thread runs, as a thread created suspended would be.
    std::shared_ptr<WorkerState> pPrevious = std::move(m_pWorker);
    auto pWorker = std::make_shared<WorkerState>();
    m_pWorker = pWorker;
    const bool bSetBase = pBase != nullptr;
    // The base is copied into the thread because pBase points at the start call's by-value
    // parameter, which ends when that call returns.
    std::string strBase = bSetBase ? *pBase : std::string();
    std::thread([this, pWorker, pPrevious, pBody, nKey, bSetBase, strBase = std::move(strBase)]() mutable {
        if (pPrevious) {
            // The previous run goes on once the window has handled its report; it never needs us.
            std::unique_lock<std::mutex> lock(pPrevious->mutex);
            pPrevious->cv.wait(lock, [&] { return pPrevious->bFinished.load(); });
        }
        // Dropping the previous state once it has finished keeps a long chain from holding on to
        // every earlier state.
        pPrevious.reset();
        // Catching every exception makes sure bFinished is always set; otherwise the next chained
        // worker would wait forever.
        try {
            if (bSetBase)
                GetProcedure(nKey)->SetPrimaryBaseUrl(std::move(strBase));
            (this->*pBody)();
        } catch (...) {
            WriteLog("worker ended by an exception");
        }
        {
            // Setting the flag under the mutex means a waiter cannot check the predicate and then
            // miss the notify that follows.
            std::lock_guard<std::mutex> lock(pWorker->mutex);
            pWorker->bFinished.store(true);
        }
        pWorker->cv.notify_all();
    }).detach();
}

bool ProcedureManager::StartSelfPatch() {
    if (IsWorkerRunning())
        return false;
    m_stopEvent.Reset();
    // IsWorkerRunning was false, so the last worker has finished; clearing the state lets the new
    // thread start without waiting.
    m_pWorker.reset();
    StartWorker(&ProcedureManager::SelfPatchWorker, kKeySelfPatch, nullptr);
    return true;
}

bool ProcedureManager::StartGamePatch(std::string strBaseUrl) {
    // Called from the handler of the previous run's outcome, while that worker waits for the
    // handler: neither refuse nor wait.
    m_stopEvent.Reset();
    StartWorker(&ProcedureManager::GamePatchWorker, kKeyGamePatch, &strBaseUrl);
    return true;
}

bool ProcedureManager::StartGameRepair(std::string strBaseUrl) {
    // The running game is handled on the calling thread before any worker exists; when the player
    // declines, nothing starts and no message is sent.
    if (!CloseRunningGame(kManagerSource, 816))
        return false;
    m_stopEvent.Reset();
    StartWorker(&ProcedureManager::GameRepairWorker, kKeyGameRepair, &strBaseUrl);
    SendToWindow(NM_REPAIR_LAUNCHED);
    return true;
}

bool ProcedureManager::StartGameInstall(std::string strBaseUrl) {
    m_stopEvent.Reset();
    StartWorker(&ProcedureManager::GameInstallWorker, kKeyGameInstall, &strBaseUrl);
    return true;
}

void ProcedureManager::Cancel() {
    // The event stays set until the next start resets it, so a Cancel made before a start has no
    // effect on that run.
    m_stopEvent.Set();
}

// ---- Questions ------------------------------------------------------------------------------

int ProcedureManager::AskQuestion(const std::wstring& strText, const std::wstring& strCaption) {
    // With no question service every answer is kCancel, so CloseRunningGame returns false whenever
    // the game is running.
    return m_pQuestions ? m_pQuestions->Ask(strText, strCaption) : QuestionService::kCancel;
}

bool ProcedureManager::CloseRunningGame(const char* pszSource, int nLine) {
    // An id of 0 means no process with the game's name was found, so there is nothing to end.
    const platform::ProcessId nGame = OpenProcessByName(m_strGameProcessName);
    if (nGame == 0)
        return true;
    if (AskQuestion(L"ゲームを起動中!\r\n終了しますか?", L"メッセージ") != QuestionService::kOk)
        return false;
    if (!platform::TerminateProcessById(nGame)) {
        WriteLog("FILE=%s,LINE=%d ,TerminateProcess Error,  errorcode =%d  ", pszSource, nLine, errno);
        return false;
    }
    return true;
}

// ---- Worker bodies --------------------------------------------------------------------------

void ProcedureManager::SelfPatchWorker() {
    SendToWindow(NM_SELF_PATCH_START);
    // With [debug] debug=1 in the settings file, the self-patch is skipped and reported as not
    // needed, and DeployClientFolder does not run.
    if (platform::GetProfileInt("debug", "debug", 0, m_strSettingsFile) == 1) {
        SendToWindow(NM_SELF_PATCH_NO_NEED);
        WriteLog("debug");
        return;
    }
    switch (GetProcedure(kKeySelfPatch)->Execute()) {
    case PRO_REPAIR_DOWN_VERSION_ERROR:
        SendToWindow(NM_SELF_PATCH_FAIL_DOWN_VERSION);
        break;
    case PRO_REPAIR_READ_VERSION_ERROR:
        SendToWindow(NM_SELF_PATCH_FAIL_READ_VERSION);
        break;
    case PRO_REPAIR_DOWN_GAMEINFO_ERROR:
        SendToWindow(NM_SELF_PATCH_FAIL_DOWN_GAMEINFO);
        break;
    case PRO_REPAIR_CMP_GAMEINFO_ERROR:
        SendToWindow(NM_SELF_PATCH_FAIL_CMP_GAMEINFO);
        break;
    case PRO_REPAIR_CREATE_DIR_ERROR:
        SendToWindow(NM_SELF_PATCH_FAIL_CREATE_DIR);
        break;
    case PRO_REPAIR_DOWN_FILE_ERROR:
        SendToWindow(NM_SELF_PATCH_FAIL_DOWN_FILE);
        break;
    case PRO_REPAIR_REPLACE_FILE_ERROR:
        SendToWindow(NM_SELF_PATCH_FAIL_REPLACE_FILE);
        break;
    case PRO_REPAIR_REPLACE_GAMEINFO_ERROR:
        SendToWindow(NM_SELF_PATCH_FAIL_REPLACE_GAMEINFO);
        break;
    case PRO_REPAIR_NO_NEED:
        // The client folder is deployed both after an update and when none was needed, in each
        // case before the message is sent.
        DeployClientFolder();
        SendToWindow(NM_SELF_PATCH_NO_NEED);
        break;
    case PRO_REPAIR_SUCCESS:
        DeployClientFolder();
        SendToWindow(NM_LAUNCHER_SELF_PATCH_DONE);
        break;
    default:
        break; // cancelled: the window keeps its last state
    }
}

void ProcedureManager::GameRepairWorker() {
    SendToWindow(NM_REPAIR_START);
    // Example: result 10 gives 18761 + 4 = 18765, NM_REPAIR_FAIL_CREATE_DIR; a result outside 6 to
    // 15, such as a cancel, sends nothing after NM_REPAIR_START.
    const int nResult = GetProcedure(kKeyGameRepair)->Execute();
    // 6 to 15 map in order onto 18761 to 18770.
    if (nResult >= PRO_REPAIR_DOWN_VERSION_ERROR && nResult <= PRO_REPAIR_SUCCESS)
        SendToWindow(NM_REPAIR_FAIL_DOWN_VERSION +
                     static_cast<uint32_t>(nResult - PRO_REPAIR_DOWN_VERSION_ERROR));
}

void ProcedureManager::GamePatchWorker() {
    SendToWindow(NM_GAME_CHECK_START);
    // Example: result 13 gives 18750 + 5 = 18755, NM_GAME_PATCH_FAIL_GAME_RUNNING; a result
    // outside 8 to 17 sends nothing after NM_GAME_CHECK_START.
    const int nResult = GetProcedure(kKeyGamePatch)->Execute();
    // 8 to 17 map in order onto 18750 to 18759.
    if (nResult >= PRO_GAME_PATCH_CHECK_GAMEINFO_ERROR && nResult <= PRO_GAME_PATCH_SUCCESS)
        SendToWindow(NM_GAME_PATCH_FAIL_CHECK_GAMEINFO +
                     static_cast<uint32_t>(nResult - PRO_GAME_PATCH_CHECK_GAMEINFO_ERROR));
}

void ProcedureManager::GameInstallWorker() {
    SendToWindow(NM_INSTALL_START);
    switch (GetProcedure(kKeyGameInstall)->Execute()) {
    case PRO_INSTALL_USER_CANCEL:
        SendToWindow(NM_INSTALL_FAIL_USER_CANCEL);
        break;
    case PRO_INSTALL_SUCCESS:
        SendToWindow(NM_INSTALL_DOWNLOAD_DONE);
        break;
    case PRO_INSTALL_DOWN_VERSION_ERROR:
        SendToWindow(NM_INSTALL_FAIL_DOWN_VERSION);
        break;
    case PRO_INSTALL_READ_VERSION_ERROR:
        SendToWindow(NM_INSTALL_FAIL_READ_VERSION);
        break;
    case PRO_INSTALL_CREATE_DIR_ERROR:
        SendToWindow(NM_INSTALL_FAIL_CREATE_DIR);
        break;
    case PRO_INSTALL_DOWN_INI_ERROR:
        SendToWindow(NM_INSTALL_FAIL_DOWN_INI);
        break;
    case PRO_INSTALL_FILE_SIZE_ERROR:
        SendToWindow(NM_INSTALL_FAIL_FILE_SIZE);
        break;
    case PRO_INSTALL_ANALYSE_INFO_ERROR:
        SendToWindow(NM_INSTALL_FAIL_ANALYSE_INFO);
        break;
    case PRO_INSTALL_DOWN_PAGE_ERROR:
        SendToWindow(NM_INSTALL_FAIL_DOWN_PAGE);
        break;
    case PRO_INSTALL_UNZIP_PAGE_ERROR:
        SendToWindow(NM_INSTALL_FAIL_UNZIP_PAGE);
        break;
    // Any result not listed sends no outcome message, so the window stays in its install state.
    default:
        break;
    }
}

// ---- Downloads ------------------------------------------------------------------------------

CAutoDownload* ProcedureManager::EngineForAttempt() const {
    // The label starts at 1, so the first pass of the first download uses the primary engine;
    // after a success on the second pass the label stays 0, and the next download starts on the
    // second engine.
    return m_nEngineLabel.load() != 0 ? m_pPrimaryEngine.get() : m_pSecondEngine.get();
}

bool ProcedureManager::DownloadFile(const std::string& strUrl, const std::string& strLocalPath,
                                    uint32_t nIdentifier) {
    // An empty URL fails at once, before the scratch folder, the free-space check or any log line.
    if (strUrl.empty())
        return false;
    EnsureDirectory("temp_d", false);

    uint64_t nFree = 0;
    // A missing query, or one that fails, lets the download go on; only a successful query below
    // the minimum stops it, and the player's answer to the notice is not used.
    if (m_fnFreeSpace && m_fnFreeSpace(strLocalPath, nFree) && nFree < kMinFreeSpace) {
        AskQuestion(L"所要ディスクスペース（容量）不足", L"メッセージ");
        return false;
    }

    std::string strWorkingUrl;
    BackslashesToSlashes(strUrl, strWorkingUrl);
    char szRand[32];
    std::snprintf(szRand, sizeof(szRand), "?rand=%lu", static_cast<unsigned long>(platform::GetTick32()));
    strWorkingUrl += szRand;
    std::string strWireUrl;
    UrlEncode(strWorkingUrl, strWireUrl);

    CAutoDownload* pLastEngine = nullptr;
    for (int nPass = 0; nPass < 2; ++nPass) {
        for (int nAttempt = 0; nAttempt < 3; ++nAttempt) {
            WriteLog("start file download: %s %s <-- %s ", m_nEngineLabel.load() != 0 ? "Curl" : "Ant",
                     strLocalPath.c_str(), strWorkingUrl.c_str());
            CAutoDownload* pEngine = EngineForAttempt();
            // The attempt is used up without any wait, so an engine that is null all along costs
            // one full pass of three attempts.
            if (pEngine == nullptr)
                continue; // libcurl could not be initialised for it: the attempt fails
            pLastEngine = pEngine;
            // A failed Start also uses up an attempt; Reset is called only after Run.
            if (!pEngine->Start(strWireUrl, strLocalPath, &m_notifyTarget, nIdentifier))
                continue;
            pEngine->Run();
            // The worker blocks here until the engine is done; only the finished phase counts as
            // success.
            pEngine->WaitDone(true);
            const AutoDownloadState nState = pEngine->GetState();
            if (AdsPhase(nState) == ADS_PHASE_FINISHED) {
                WriteLog("start file download success : %d %s <-- %s ", static_cast<int>(nIdentifier),
                         strLocalPath.c_str(), strWorkingUrl.c_str());
                // Resetting before return leaves the engine ready for the next file.
                pEngine->Reset();
                return true;
            }
            pEngine->Reset();
        }
        // The label flips after each pass in which all three attempts failed, so when both passes
        // fail it ends where it started.
        m_nEngineLabel.store(m_nEngineLabel.load() == 0 ? 1u : 0u);
    }
    // The state logged is that of the last engine that existed; when neither engine existed, 0 and
    // 0 are logged.
    WriteLog("start file download fail: %d %s <-- %s ResponseCode =%d, State = %d",
             static_cast<int>(nIdentifier), strLocalPath.c_str(), strWireUrl.c_str(),
             pLastEngine ? pLastEngine->GetResponseCode() : 0,
             pLastEngine ? static_cast<int>(pLastEngine->GetState()) : 0);
    return false;
}
