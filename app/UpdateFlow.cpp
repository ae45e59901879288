// The flow steps of the main window: which procedure follows which outcome, the questions put
// to the player, the start-up sequence and the commands. They run on the UI thread, inside the
// handler of the message that called them, and only ask the manager to start the next run.
#include "app/LauncherController.h"

#include "app/EventSink.h"
#include "app/ProcedureDriver.h"
#include "app/View.h"
#include "common/BuildSettings.h"
#include "common/FileUtil.h"
#include "common/Log.h"
#include "platform/Profile.h"

namespace {

constexpr const wchar_t* kMessageTitle = L"メッセージ";
constexpr const wchar_t* kRecoveryTitle = L"クライアントのリカバリ";
constexpr const wchar_t* kSelfPatchFailedStatus = L"バージョンアップデートに失敗しました。";

} // namespace

void LauncherController::StartUp(MessageTarget* pWindow, QuestionService* pQuestions) {
    // The start event goes out from a thread of its own so that start-up never waits for it.
    m_fnStartThread([&events = m_events] { events.Report(L"LE_LauncherStart", L""); });
    m_view.EnableStartButton(false);
    m_view.SetBarPosition(1);
    ResetStatus();
    SetFlowMode(FLOW_UPDATE_SELF);
    m_driver.Init(pWindow, pQuestions, kSettingsFile);
    m_driver.StartSelfPatch();
}

void LauncherController::ResetStatus() {
    for (int nId = kIdCurrentVerCaption; nId <= kIdStatus; ++nId)
        SetLabel(nId, L"");
    m_strLatestVersion.clear();
    m_strCurrentVersion.clear();
    m_nRepairFileCount = 0;
    m_dPatchTotal = m_dPatchDone = 0;
    m_nCurrentDone = m_nCurrentSize = 0;
    m_nPatchPackageCount = m_nPatchPackageIndex = 0;
}

void LauncherController::SetFlowMode(int nMode) {
    m_nFlowMode = nMode;
    m_arrLastPercent.fill(0);
}

std::string LauncherController::ReadBaseUrl(const char* pszSection, const char* pszKey) const {
    // Missing and empty are alike: the built-in update base applies.
    std::string strUrl = platform::GetProfileString(pszSection, pszKey, "", kSettingsFile);
    return strUrl.empty() ? BuiltInUpdateBase() : strUrl;
}

void LauncherController::StartGameCheck() {
    if (GiveWayToWaitingRepair())
        return; // the waiting repair's own outcome leads to the game check
    SetFlowMode(FLOW_GAME_PATCH);
    ResetStatus();
    SetStatus(L"バージョン検索中...");
    m_driver.StartGamePatch(ReadBaseUrl("update", "updateUrl"));
}

void LauncherController::StartRepair() {
    // A start the manager refuses (the player keeps a running game) is not reported here. An
    // accepted one runs once the current run has ended, so the repair button pressed during the
    // self-update or the game patch is followed by that run's outcome first. Until the repair's
    // run reports its start (18760) the repair owns the flow: that outcome shows its texts and
    // events but neither starts another run nor enables the start button, and 18760 brings back
    // the mode the repair was asked under.
    if (m_driver.StartGameRepair(ReadBaseUrl("repaire", "repaireUrl")))
        m_dequeRepairModes.push_back(m_nFlowMode);
}

void LauncherController::StartInstall() {
    m_driver.StartGameInstall(ReadBaseUrl("install", "installUrl"));
}

void LauncherController::OnSelfPatchNotNeeded() {
    if (GiveWayToWaitingRepair())
        return; // the repair asked for during the self-update comes next instead
    if (FileExists(kGameInfoFile)) {
        if (m_bRepairRequested)
            AskRepairOnRequest();
        else
            StartGameCheck();
        return;
    }
    ReportEvent(L"LE_InstallWithMode", L"compression");
    SetFlowMode(FLOW_CP_INSTALL);
    StartInstall();
}

void LauncherController::AskRepairOnRequest() {
    if (m_view.ShowMessageBox(L"ゲームデータを復元しますか?", kMessageTitle) == 1) {
        SetFlowMode(FLOW_GAME_REPAIR);
        StartRepair();
    } else {
        Close();
    }
}

void LauncherController::RelaunchAfterSelfPatch() {
    m_view.SetBarPosition(100);
    // "Launcher.exe [-repaire]" and the front end's own flags. The front end starts it once the
    // window has closed: on Linux it replaces this process, so a caller waits for the whole run.
    m_vecRelaunch = {"Launcher.exe"};
    if (m_bRepairRequested)
        m_vecRelaunch.push_back("-repaire");
    m_vecRelaunch.insert(m_vecRelaunch.end(), m_vecPassOnArgs.begin(), m_vecPassOnArgs.end());
    WriteLog("NM_LAUNCHER_SELF_PATCH_DONE");
    Close();
}

void LauncherController::OnSelfPatchFailed() {
    SetStatus(kSelfPatchFailedStatus);
    m_view.ShowMessageBox(L"バージョンアップデートに失敗しました。しばらくしてからもう一度お試しください。",
                          kMessageTitle);
    Close();
}

void LauncherController::OnGamePatchFailed() {
    SetStatus(kSelfPatchFailedStatus);
    if (GiveWayToWaitingRepair())
        return; // the repair this question offers is already on its way
    if (m_view.ShowMessageBox(L"アップデートに失敗しました。 ゲームデータの復元を行いますか?",
                              kMessageTitle) == 1) {
        SetFlowMode(FLOW_GAME_REPAIR);
        StartRepair();
    } else {
        Close();
    }
}

void LauncherController::OnInstallFailed() {
    SetStatus(L"ゲームのインストールに失敗しました.");
    if (GiveWayToWaitingRepair())
        return;
    if (m_view.ShowMessageBox(L"ゲームのインストールに失敗しました。他の方法でインストールしますか？",
                              kMessageTitle) == 1) {
        SetFlowMode(FLOW_RP_INSTALL);
        StartRepair();
    } else {
        Close();
    }
}

void LauncherController::OnRepairFailed() {
    SetStatus(L"ゲームデータの復元に失敗しました!");
    m_view.ShowMessageBox(L"ゲームデータの復元に失敗しました。しばらくしてからもう一度お試しください。",
                          kMessageTitle);
    Close();
}

void LauncherController::EnterReady() {
    if (GiveWayToWaitingRepair())
        return; // not ready while a repair waits to run: the start button stays disabled
    SetFlowMode(FLOW_READY);
    SetLabel(kIdSpeedCaption, L"");
    SetLabel(kIdSpeed, L"");
    m_bReadyReached = true;
    m_view.EnableStartButton(true);
}

void LauncherController::RequestRepair() {
    if (m_nFlowMode == FLOW_CP_INSTALL || m_nFlowMode == FLOW_RP_INSTALL) {
        m_view.ShowMessageBox(
            L"現在リソースをダウンロード中のため、修復できません。ダウンロードが完了後、再度お試しください。",
            kRecoveryTitle);
        return;
    }
    if (m_view.ShowMessageBox(L"次の「OK」ボタンを使用してクライアント・エラーを解決してみます。\r\n "
                              L"クライアントのリカバリには時間がかかる場合がありますので、お待ちください。",
                              kRecoveryTitle) == 1) {
        SetFlowMode(FLOW_GAME_REPAIR);
        StartRepair();
    }
}

void LauncherController::OnStartGame() {
    m_starter.OnStartGame();
}

void LauncherController::Close() {
    m_bClosed = true;
    m_view.Close();
}

bool LauncherController::FlowAtRest() const {
    return !m_bClosed && m_nFlowMode != FLOW_READY && !m_starter.Begun() && !m_driver.IsWorkerRunning();
}
