/*
 * Turns the numbered progress and outcome messages of the running procedures into label text, bar
 * positions and a remaining-time timer on the view, and into named telemetry events. OnMessage
 * offers each message to the applier, download and outcome handlers in turn, and gives any message
 * none of them claims to the install handler. Counters and byte totals are members shared by these
 * handlers: the apply start resets them, later messages fill them, and the timer tick reads the
 * install bytes and the speed. m_nFlowMode chooses which event name a report uses, and per-family
 * percent bases keep progress events about ten points apart.
 */
#include "app/LauncherController.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "Procedure/ProcedureMessages.h"
#include "app/EventSink.h"
#include "app/View.h"
#include "common/Log.h"
#include "common/StringUtil.h"
#include "patch/PatchMessages.h"
#include "platform/Codepage.h"

namespace {

// Captions and status texts written by more than one handler.
constexpr const wchar_t* kProgressCaption = L"進捗状況: ";
constexpr const wchar_t* kRemainingCaption = L"残り時間";
constexpr const wchar_t* kUnzipCaption = L"展開中:  ";
constexpr const wchar_t* kDownloadCaption = L"ダウンロード: ";
constexpr const wchar_t* kUnzipStatus = L"ゲームインストールファイルを解凍しています......";
constexpr const wchar_t* kInitiatorStatus = L"ゲームイニシエータを実行中..... ";

// Detail texts of the failure events: the self-update and the repair share one list.
constexpr const wchar_t* kFileListFailures[] = {L"down version",   L"read version",    L"down gameinfo",
                                                L"cmp gameinfo",   L"create dir",      L"down rpfile",
                                                L"replace rpfile", L"replace gameinfo"};
// Indexed by a message's offset from NM_GAME_PATCH_FAIL_CHECK_GAMEINFO, so the entries must stay
// in the order of the message numbers.
constexpr const wchar_t* kGamePatchFailures[] = {L"check gameinfo", L"create dir",     L"patch file",
                                                 L"analy file",     L"client version", L"game running",
                                                 L"down patchfile", L"file update"};

// The format attribute lets the compiler check each call's arguments against its printf format.
std::string Format(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* pszFormat, ...) {
    // Sized to the text: a long file name from a list must not be cut inside a character.
    va_list args;
    // The first vsnprintf only measures and uses up args, so the second pass needs its own copy.
    va_start(args, pszFormat);
    va_list argsCopy;
    va_copy(argsCopy, args);
    const int nLength = std::vsnprintf(nullptr, 0, pszFormat, args);
    va_end(args);
    // A negative length, which vsnprintf gives on an encoding error, yields an empty string. For
    // example, Format("%d/%d", 3, 12) measures 4 and returns "3/12".
    std::string strText(nLength > 0 ? static_cast<size_t>(nLength) : 0, '\0');
    if (nLength > 0)
        std::vsnprintf(strText.data(), strText.size() + 1, pszFormat, argsCopy);
    va_end(argsCopy);
    return strText;
}

// The view takes wide text, and every label built here goes through this conversion.
std::wstring Wide(const std::string& strText) {
    return platform::Utf8ToWideString(strText);
}

// A null parameter becomes an empty text, so Wide and sscanf always get a valid string.
const char* TextParam(uintptr_t nParam) {
    const char* pszText = reinterpret_cast<const char*>(nParam);
    return pszText ? pszText : "";
}

// Byte counts arrive as "%lf" text and are read back the same way.
double BytesParam(intptr_t lParam) {
    // Text that does not parse as a number leaves 0. For example, "1048576.000000" gives 1048576.
    double dValue = 0;
    std::sscanf(TextParam(static_cast<uintptr_t>(lParam)), "%lf", &dValue);
    return dValue;
}

// The first 32-bit field of the sender's count record.
int CountRecordParam(intptr_t lParam) {
    // A null record pointer counts as 0.
    const auto* pRecord = reinterpret_cast<const int32_t*>(lParam);
    return pRecord ? pRecord[0] : 0;
}

// A zero whole gives 0 instead of a division by zero. For example, 3 of 12 gives 25.
double Percent(double dPart, double dWhole) {
    return dWhole == 0 ? 0.0 : dPart / dWhole * 100.0;
}

// The bar takes the integer part of the percent, clamped to its range 1 to 100.
int BarPosition(double dPercent) {
    // A NaN fails this comparison and lands on 1, like 0.4 does. 57.9 gives 57 and 250 gives 100.
    if (!(dPercent >= 1.0))
        return 1;
    if (dPercent >= 100.0)
        return 100;
    return static_cast<int>(dPercent);
}

std::wstring ByteSize(double dBytes) {
    // Byte counts come as text; one that no 64-bit size can hold must not reach the cast.
    constexpr double kLimit = 9.2e18;
    // A NaN would turn the clamp and the cast into undefined values, so it is shown as zero bytes.
    if (std::isnan(dBytes))
        dBytes = 0;
    // 9.2e18 lies just below the int64 maximum of about 9.22e18, so the cast cannot overflow.
    return Wide(FormatByteSize(static_cast<int64_t>(std::clamp(dBytes, -kLimit, kLimit))));
}

} // namespace

// By default, each worker task runs on its own detached thread. SetThreadStarter can replace this,
// for example to run tasks inline.
LauncherController::LauncherController(View& view, ProcedureDriver& driver, EventSink& events)
    : m_view(view), m_driver(driver), m_events(events), m_starter(view, events),
      m_fnStartThread([](Task task) { std::thread(std::move(task)).detach(); }) {}

void LauncherController::SetUiInvoker(TaskRunner fnInvoke) {
    // Only the game starter runs work on the UI side, so the invoker goes straight to it.
    m_starter.SetUiInvoker(std::move(fnInvoke));
}

void LauncherController::SetThreadStarter(TaskRunner fnStart) {
    // A copy is kept here and the original is moved to the starter, so both start threads the same
    // way.
    m_fnStartThread = fnStart;
    m_starter.SetThreadStarter(std::move(fnStart));
}

// ---- Helpers --------------------------------------------------------------------------------

void LauncherController::SetLabel(int nId, const std::wstring& strText) {
    m_view.SetLabelText(nId, strText);
}

void LauncherController::SetStatus(const std::wstring& strText) {
    SetLabel(kIdStatus, strText);
}

void LauncherController::ShowPercent(double dPercent, const std::wstring& strValue) {
    // The bar gets the clamped integer percent, while the label shows the caller's formatted
    // value.
    m_view.SetBarPosition(BarPosition(dPercent));
    SetLabel(kIdProgressCaption, kProgressCaption);
    SetLabel(kIdProgress, strValue);
}

void LauncherController::ShowInstallBytes(double dPercent, double dDone, double dTotal) {
    // For example, 50, 512 and 1024 give "50.00%(" + ByteSize(512) + "B/" + ByteSize(1024) + "B)".
    SetLabel(kIdProgress,
             Wide(Format("%.2f%%", dPercent)) + L"(" + ByteSize(dDone) + L"B/" + ByteSize(dTotal) + L"B)");
}

void LauncherController::ReportEvent(const wchar_t* pszName, const std::wstring& strDetail) {
    // A null name, as EventByMode returns for a mode without an event, sends nothing.
    if (pszName)
        m_events.Report(pszName, strDetail);
}

void LauncherController::ThrottledEvent(Family eFamily, const wchar_t* pszName, double dPercent) {
    if (!pszName)
        return;
    // The integer part of the percent becomes the base, not the value reached.
    if (m_arrLastPercent[eFamily] + 10 <= dPercent) {
        ReportEvent(pszName, Wide(Format("%.2f", dPercent)));
        // A count past its total can give any percent; the base only has to stay above it.
        m_arrLastPercent[eFamily] = dPercent < 1e9 ? static_cast<int>(dPercent) : 1000000000;
    }
}

const wchar_t* LauncherController::EventByMode(int nMode, const wchar_t* pszSelf, const wchar_t* pszRp,
                                               const wchar_t* pszPatch, const wchar_t* pszRepair) {
    // Any other mode returns null, which makes ReportEvent and ThrottledEvent send nothing.
    switch (nMode) {
    case FLOW_UPDATE_SELF:
        return pszSelf;
    case FLOW_RP_INSTALL:
        return pszRp;
    case FLOW_GAME_PATCH:
        return pszPatch;
    case FLOW_GAME_REPAIR:
        return pszRepair;
    default:
        return nullptr;
    }
}

std::wstring LauncherController::FormatRemaining(double dSeconds) {
    // Whole seconds within the day; taken modulo a day first so that no size overflows the cast.
    if (!std::isfinite(dSeconds) || dSeconds < 0)
        dSeconds = 0;
    // NaN, infinite and negative inputs become 0. For example, 3725.9 truncates to 3725 and shows
    // "01:02:05", while 90000 wraps to 3600 and shows "01:00:00".
    const long nTotal = static_cast<long>(std::fmod(std::trunc(dSeconds), 86400.0));
    return Wide(Format("%02ld:%02ld:%02ld", nTotal / 3600 % 24, nTotal / 60 % 60, nTotal % 60));
}

std::string LauncherController::FileNamePart(const std::string& strPath) {
    // Only backslashes count as separators. "data\\pack\\a.rpf" gives "a.rpf", a name with no
    // backslash comes back whole, and a trailing backslash gives an empty name.
    const size_t nPos = strPath.rfind('\\');
    return nPos == std::string::npos ? strPath : strPath.substr(nPos + 1);
}

void LauncherController::StopRemainingTimer() {
    // Every stop of the remaining-time display goes through here.
    m_view.KillTimer(kRemainingTimerId);
}

// ---- Messages -------------------------------------------------------------------------------

intptr_t LauncherController::OnMessage(uint32_t nMsg, uintptr_t wParam, intptr_t lParam) {
    // The first handler that claims a message wins, so the order matters for any message two
    // handlers might share. The install handler comes last, and the result is 0 either way.
    if (OnApplierMessage(nMsg, wParam, lParam) || OnDownloadMessage(nMsg, wParam, lParam) ||
        OnOutcomeMessage(nMsg))
        return 0;
    OnInstallMessage(nMsg, lParam);
    return 0;
}

bool LauncherController::OnApplierMessage(uint32_t nMsg, uintptr_t, intptr_t lParam) {
    switch (nMsg) {
    case NM_PATCH_APPLY_START:
        // A new apply clears the speed and counter labels and every counter and byte total, so no
        // figure from an earlier run shows through.
        SetStatus(L"アップデート開始...");
        for (int nId : {kIdSpeedCaption, kIdSpeed, kIdCounterCaption, kIdCounter})
            SetLabel(nId, L"");
        SetLabel(kIdProgress, L"0%");
        m_dPatchTotal = m_dPatchDone = 0;
        m_nRepairFileCount = 0;
        m_nCurrentDone = m_nCurrentSize = 0;
        m_nPatchPackageCount = m_nPatchPackageIndex = 0;
        m_nApplyFileCount = m_nApplyFileIndex = 0;
        return true;
    case NM_PATCH_FILE_COUNT:
        // The file count comes from the first field of the sender's record. The counter starts at
        // 1 of that count.
        m_nApplyFileCount = CountRecordParam(lParam);
        ShowPercent(0, Wide(Format("%.2f%%", 0.0)));
        SetLabel(kIdCounterCaption, L"ファイル数: ");
        SetLabel(kIdCounter, Wide(Format("1/%d", m_nApplyFileCount)));
        return true;
    case NM_PATCH_UNPACK:
        SetStatus(L"アップデートファイル展開...");
        return true;
    case NM_PATCH_FILE_INDEX: {
        // For example, index 3 of 12 shows 25.00% and "3/12". A count of 0 shows 0% through
        // Percent.
        m_nApplyFileIndex = static_cast<int>(lParam);
        const double dPercent = Percent(m_nApplyFileIndex, m_nApplyFileCount);
        ShowPercent(dPercent, Wide(Format("%0.2f%%", dPercent)));
        SetLabel(kIdCounter, Wide(Format("%d/%d", m_nApplyFileIndex, m_nApplyFileCount)));
        return true;
    }
    case NM_PATCH_ANALYSE:
        SetStatus(L"アップデートファイル解析中...");
        return true;
    case NM_PATCH_UPDATING:
        SetStatus(L"更新中！終了しないでください。");
        return true;
    case NM_PATCH_CLEAR_CACHE:
        SetStatus(L"キャッシュクリア中...");
        return true;
    case NM_INSTALL_UNZIP_START:
        // Download time makes no sense while unpacking, so the remaining-time timer stops.
        StopRemainingTimer();
        SetStatus(kUnzipStatus);
        return true;
    case NM_INSTALL_UNZIP_COUNT:
        m_nUnzipPageCount = CountRecordParam(lParam);
        SetLabel(kIdCounterCaption, kUnzipCaption);
        SetLabel(kIdCounter, Wide(Format("%d/%d", 1, m_nUnzipPageCount)));
        return true;
    case NM_INSTALL_UNZIP:
        SetStatus(kUnzipStatus);
        return true;
    case NM_INSTALL_UNZIP_INDEX:
        m_nUnzipPageIndex = static_cast<int>(lParam);
        SetLabel(kIdCounterCaption, kUnzipCaption);
        SetLabel(kIdCounter, Wide(Format("%d/%d", m_nUnzipPageIndex, m_nUnzipPageCount)));
        return true;
    case NM_INSTALL_UNZIP_NOFILE:
        ReportEvent(L"LE_InstallByCPFail", L"file notexist");
        return true;
    case NM_INSTALL_UNZIP_FAIL:
        ReportEvent(L"LE_InstallByCPFail", L"unzip pageinner");
        // An unzip failure both reports and ends the install, unlike NM_INSTALL_UNZIP_NOFILE,
        // which only reports.
        OnInstallFailed();
        return true;
    case NM_INSTALL_DONE:
        ReportEvent(L"LE_InstallSuccess");
        StartGameCheck();
        return true;
    default:
        return false;
    }
}

bool LauncherController::OnDownloadMessage(uint32_t nMsg, uintptr_t wParam, intptr_t lParam) {
    switch (nMsg) {
    case NM_DOWNLOAD_SPEED:
        // The speed arrives as a number in wParam for the remaining-time math, and as display text
        // in lParam.
        m_nSpeed = static_cast<int64_t>(wParam);
        SetLabel(kIdSpeedCaption, L"DL速度: ");
        SetLabel(kIdSpeed, Wide(TextParam(static_cast<uintptr_t>(lParam))) + L"B/s");
        m_view.RepaintRegion(LayoutOf(kIdSpeedCaption));
        m_view.RepaintRegion(LayoutOf(kIdSpeed));
        return true;
    case NM_DOWNLOAD_PROGRESS:
        // The bytes in flight are the finished pages plus the current download. Only the timer
        // tick reads this sum.
        m_nCurrentDone = wParam;
        m_nCurrentSize = static_cast<uint64_t>(lParam);
        m_dInstallInFlight = m_dInstallFinished + static_cast<double>(wParam);
        return true;
    case NM_LATEST_VERSION:
        SetLabel(kIdLatestVerCaption, L"最新Ver: ");
        m_strLatestVersion = Wide(TextParam(wParam));
        SetLabel(kIdLatestVer, m_strLatestVersion);
        ReportEvent(EventByMode(m_nFlowMode, L"LE_UpdateSelfVersion", L"LE_RPInstallVersion",
                                L"LE_GamePatchVersion", L"LE_GameRepaireVersion"),
                    m_strLatestVersion);
        return true;
    case NM_CURRENT_VERSION: {
        const std::wstring strVersion = Wide(TextParam(wParam));
        SetLabel(kIdCurrentVerCaption, L"現在のVer: ");
        // An empty version is shown as a placeholder and kept as the current version.
        m_strCurrentVersion = strVersion.empty() ? L"不明" : strVersion;
        SetLabel(kIdCurrentVer, m_strCurrentVersion);
        return true;
    }
    case NM_REPAIR_FILE_COUNT:
        m_nRepairFileCount = static_cast<int>(wParam);
        return true;
    case NM_REPAIR_FILE_STEP: {
        const int nStep = static_cast<int>(wParam);
        const int nFile = static_cast<int>(lParam);
        // Each file counts as four steps. For example, step 3 of file 2 out of 5 files gives
        // (1*4+3)/20 = 35%.
        const double dPercent = Percent(static_cast<double>(nFile - 1) * 4 + nStep,
                                        4.0 * static_cast<double>(m_nRepairFileCount));
        ShowPercent(dPercent, Wide(Format("%.2f%%", dPercent)));
        SetLabel(kIdCounterCaption, L"ファイル: ");
        SetLabel(kIdCounter, Wide(Format("%d/%d", nFile, m_nRepairFileCount)));
        // The same step report feeds a different event family for each flow. Any other mode sends
        // no event.
        switch (m_nFlowMode) {
        case FLOW_UPDATE_SELF:
            ThrottledEvent(kFamilySelf, L"LE_UpdateSelfDown", dPercent);
            break;
        case FLOW_RP_INSTALL:
            ThrottledEvent(kFamilyRpInstall, L"LE_RPInstallDown", dPercent);
            break;
        case FLOW_GAME_PATCH:
            ThrottledEvent(kFamilyGamePatch, L"LE_GamePatchDown", dPercent);
            break;
        case FLOW_GAME_REPAIR:
            ThrottledEvent(kFamilyGameRepair, L"LE_GameRepaireDown", dPercent);
            break;
        default:
            break;
        }
        return true;
    }
    case NM_REPAIR_FILE_NAME:
        // Only the last path part is shown, and the status region is repainted at once.
        SetStatus(Wide(Format("%s  %s", "ファイル復元: ", FileNamePart(TextParam(wParam)).c_str())));
        m_view.RepaintRegion(LayoutOf(kIdStatus));
        return true;
    case NM_PATCH_DOWNLOAD_TOTAL:
        // A new total restarts the shown percent at 0. The done bytes keep their old value until
        // the next report.
        m_dPatchTotal = BytesParam(lParam);
        ShowPercent(0, Wide(Format("%.2f%%", 0.0)));
        return true;
    case NM_PATCH_DOWNLOAD_BYTES: {
        m_dPatchDone = BytesParam(lParam);
        const double dPercent = Percent(m_dPatchDone, m_dPatchTotal);
        ShowPercent(dPercent, Wide(Format("%.2f%%", dPercent)));
        // Patch bytes are reported as events only in the game-patch flow.
        if (m_nFlowMode == FLOW_GAME_PATCH)
            ThrottledEvent(kFamilyGamePatch, L"LE_GamePatchDown", dPercent);
        return true;
    }
    case NM_PATCH_PACKAGE_COUNT:
        m_nPatchPackageCount = static_cast<int>(lParam);
        SetLabel(kIdCounterCaption, kDownloadCaption);
        SetLabel(kIdCounter, Wide(Format("%d/%d", 1, m_nPatchPackageCount)));
        return true;
    case NM_PATCH_PACKAGE_INDEX:
        m_nPatchPackageIndex = static_cast<int>(lParam);
        SetLabel(kIdCounterCaption, kDownloadCaption);
        SetLabel(kIdCounter, Wide(Format("%d/%d", m_nPatchPackageIndex, m_nPatchPackageCount)));
        return true;
    default:
        return false;
    }
}

bool LauncherController::OnOutcomeMessage(uint32_t nMsg) {
    // The message's offset selects the detail text from the shared file-list failures.
    if (nMsg >= NM_SELF_PATCH_FAIL_DOWN_VERSION && nMsg <= NM_SELF_PATCH_FAIL_REPLACE_GAMEINFO) {
        ReportEvent(L"LE_UpdateSelfFail", kFileListFailures[nMsg - NM_SELF_PATCH_FAIL_DOWN_VERSION]);
        OnSelfPatchFailed();
        return true;
    }
    if (nMsg >= NM_GAME_PATCH_FAIL_CHECK_GAMEINFO && nMsg <= NM_GAME_PATCH_FAIL_FILE_UPDATE) {
        if (nMsg == NM_GAME_PATCH_FAIL_CHECK_GAMEINFO)
            SetStatus(L"アップデートに失敗しました。 ");
        ReportEvent(L"LE_GamePatchFail", kGamePatchFailures[nMsg - NM_GAME_PATCH_FAIL_CHECK_GAMEINFO]);
        // The client-version, running-game and patch-download failures stop here.
        if (nMsg <= NM_GAME_PATCH_FAIL_ANALYSE_FILE || nMsg == NM_GAME_PATCH_FAIL_FILE_UPDATE)
            OnGamePatchFailed();
        return true;
    }
    if (nMsg >= NM_REPAIR_FAIL_DOWN_VERSION && nMsg <= NM_REPAIR_FAIL_REPLACE_GAMEINFO) {
        // In the self-update and game-patch modes no event name exists, yet the repair failure is
        // still handled.
        ReportEvent(EventByMode(m_nFlowMode, nullptr, L"LE_RPInstallFail", nullptr, L"LE_GameRepaireFail"),
                    kFileListFailures[nMsg - NM_REPAIR_FAIL_DOWN_VERSION]);
        OnRepairFailed();
        return true;
    }
    switch (nMsg) {
    case NM_SELF_PATCH_START:
        ReportEvent(L"LE_UpdateSelfStart");
        ResetStatus();
        SetStatus(L"バージョン検索中...");
        return true;
    case NM_SELF_PATCH_NO_NEED:
        ReportEvent(L"LE_UpdateSelfNoNeed");
        OnSelfPatchNotNeeded();
        return true;
    case NM_LAUNCHER_SELF_PATCH_DONE:
        WriteLog("NM_LAUNCHER_SELF_PATCH_DONE");
        ReportEvent(L"LE_UpdateSelfSuccess");
        RelaunchAfterSelfPatch();
        return true;
    case NM_GAME_CHECK_START:
        ReportEvent(L"LE_GameCheckUpdate");
        SetStatus(L"アップデート検索中...");
        return true;
    case NM_GAME_PATCH_UPDATING:
        SetStatus(L"更新中...");
        return true;
    case NM_GAME_PATCH_DOWNLOAD:
        // The flow mode switches before the event, so later download reports use the patch names.
        SetFlowMode(FLOW_GAME_PATCH);
        ReportEvent(L"LE_StartGamePatch");
        SetStatus(L"アップデートをダウンロード中...");
        return true;
    case NM_GAME_PATCH_NO_NEED:
    case NM_GAME_PATCH_DONE:
        // A patched game reports like a current one.
        ReportEvent(L"LE_GamePatchNoNeed");
        SetStatus(L"アップデート完了しました。");
        EnterReady();
        return true;
    case NM_REPAIR_START:
        // The run of the oldest accepted repair start: follow it in the mode it was asked under,
        // whatever the reports of the run it waited for did to the mode meanwhile.
        if (!m_dequeRepairModes.empty()) {
            const int nMode = m_dequeRepairModes.front();
            m_dequeRepairModes.pop_front();
            if (nMode != m_nFlowMode)
                SetFlowMode(nMode);
        }
        ResetStatus();
        // The other modes keep the status that ResetStatus left and send no start event.
        if (m_nFlowMode == FLOW_RP_INSTALL) {
            ReportEvent(L"LE_StartRPInstall");
            SetStatus(kInitiatorStatus);
        } else if (m_nFlowMode == FLOW_GAME_REPAIR) {
            m_view.EnableStartButton(false);
            ReportEvent(L"LE_StartRepire");
            SetStatus(L"ゲームデータ復元中....");
        }
        return true;
    case NM_REPAIR_NO_NEED:
        ReportEvent(
            EventByMode(m_nFlowMode, nullptr, L"LE_RPInstallNoneed", nullptr, L"LE_GameRepaireNoneed"));
        EnterReady();
        return true;
    case NM_REPAIR_DONE:
        WriteLog("NM_LAUNCHER_SELF_PATCH_DONE");
        ReportEvent(
            EventByMode(m_nFlowMode, nullptr, L"LE_RPInstallSuccess", nullptr, L"LE_GameRepaireSuccess"));
        StartGameCheck();
        return true;
    default:
        return false;
    }
}

// The bool result is ignored by OnMessage, as this is the last handler.
bool LauncherController::OnInstallMessage(uint32_t nMsg, intptr_t lParam) {
    switch (nMsg) {
    case NM_INSTALL_START:
        ReportEvent(L"LE_StartCPInstall");
        SetStatus(kInitiatorStatus);
        return true;
    case NM_INSTALL_DOWNLOAD_TOTAL:
        SetStatus(L"ゲームインストールファイルをダウンロードしています......");
        m_dInstallTotal = BytesParam(lParam);
        // The bar and label restart at 0 of the new total.
        ShowPercent(0, Wide(Format("%.2f%%", 0.0)) + L"(0B/" + ByteSize(m_dInstallTotal) + L"B)");
        return true;
    case NM_INSTALL_PAGE_COUNT:
        m_nPageCount = static_cast<int>(lParam);
        SetLabel(kIdCounterCaption, kDownloadCaption);
        SetLabel(kIdCounter, Wide(Format("%d/%d", 1, m_nPageCount)));
        return true;
    case NM_INSTALL_DOWNLOAD_BYTES: {
        m_dInstallFinished = BytesParam(lParam);
        const double dPercent = Percent(m_dInstallFinished, m_dInstallTotal);
        m_view.SetBarPosition(BarPosition(dPercent));
        SetLabel(kIdProgressCaption, kProgressCaption);
        ShowInstallBytes(dPercent, m_dInstallFinished, m_dInstallTotal);
        ThrottledEvent(kFamilyCpInstall, L"LE_CPDownPage", dPercent);
        SetLabel(kIdCounterCaption, kRemainingCaption);
        const double dRemaining = m_dInstallTotal - m_dInstallFinished;
        // Here the remaining time is only stored. Without a speed or with nothing left, the
        // counter label is cleared.
        if (m_nSpeed > 0 && dRemaining > 0)
            m_dRemainingSeconds = dRemaining / static_cast<double>(m_nSpeed); // shown by the next tick
        else
            SetLabel(kIdCounter, L"");
        return true;
    }
    case NM_INSTALL_PAGE_INDEX:
        m_nPageIndex = static_cast<int>(lParam);
        return true;
    case NM_INSTALL_TIMER_START:
        // Once per window life: a second install in the same run gets no remaining time.
        if (!m_bTimerStarted) {
            // The timer is started on the view, and its ticks come back through OnTimer with this
            // id.
            m_view.SetTimer(kRemainingTimerId, kRemainingTimerPeriodMs);
            m_bTimerStarted = true;
        }
        return true;
    default:
        // NM_INSTALL_DOWNLOAD_DONE is excluded from the failure range and is left unclaimed.
        if (nMsg >= NM_INSTALL_FAIL_DOWN_PAGE && nMsg <= NM_INSTALL_FAIL_UNZIP_PAGE &&
            nMsg != NM_INSTALL_DOWNLOAD_DONE) {
            OnInstallFailure(nMsg);
            return true;
        }
        return false;
    }
}

void LauncherController::OnInstallFailure(uint32_t nMsg) {
    const wchar_t* pszDetail = L"";
    // Failures that leave the timer running set this to false.
    bool bStopTimer = true;
    switch (nMsg) {
    case NM_INSTALL_FAIL_DOWN_PAGE:
        pszDetail = L"down page";
        break;
    case NM_INSTALL_FAIL_USER_CANCEL:
        pszDetail = L"user cancel";
        bStopTimer = false;
        break;
    case NM_INSTALL_FAIL_DOWN_VERSION:
        pszDetail = L"down Verion";
        bStopTimer = false;
        break;
    case NM_INSTALL_FAIL_READ_VERSION:
        pszDetail = L"read Verion";
        bStopTimer = false;
        break;
    case NM_INSTALL_FAIL_CREATE_DIR:
        pszDetail = L"Create Dir";
        break;
    case NM_INSTALL_FAIL_DOWN_INI:
        pszDetail = L"down ini";
        break;
    case NM_INSTALL_FAIL_FILE_SIZE:
        pszDetail = L"get filesize";
        break;
    case NM_INSTALL_FAIL_ANALYSE_INFO:
        pszDetail = L"anayl info";
        break;
    case NM_INSTALL_FAIL_UNZIP_PAGE:
        pszDetail = L"unzip page";
        bStopTimer = false;
        break;
    default:
        return;
    }
    // The file-size failure stops the timer after its event, the others before it.
    if (bStopTimer && nMsg != NM_INSTALL_FAIL_FILE_SIZE)
        StopRemainingTimer();
    ReportEvent(L"LE_InstallByCPFail", pszDetail);
    if (nMsg == NM_INSTALL_FAIL_FILE_SIZE)
        StopRemainingTimer();
}

void LauncherController::OnTimer(uint32_t nId) {
    if (nId != kRemainingTimerId)
        return;
    if (m_nSpeed <= 0)
        return;
    // For example, a total of 1000 MB, 400 MB in flight and 10 MB/s give 60 seconds, shown as
    // "00:01:00".
    m_dRemainingSeconds = (m_dInstallTotal - m_dInstallInFlight) / static_cast<double>(m_nSpeed);
    // A finished or overrun download, or a NaN, leaves the labels as they were.
    if (!(m_dRemainingSeconds > 0))
        return;
    SetLabel(kIdCounterCaption, kRemainingCaption);
    SetLabel(kIdCounter, FormatRemaining(m_dRemainingSeconds));
    ShowInstallBytes(Percent(m_dInstallInFlight, m_dInstallTotal), m_dInstallInFlight, m_dInstallTotal);
}
