// Every procedure message of the window, one row each: texts, labels, bar, events, questions
// and the next step the controller takes.
#include <variant>

// Rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "ControllerTestSupport.h"
#include "Procedure/ProcedureMessages.h"
#include "patch/PatchMessages.h"

namespace ctl_test {
namespace {

// SetUp writes these three URLs into launcher.ini. The rows expect each driver call to carry the
// URL that matches its step, so the controller must read them from that file.
constexpr const char* kUpdateUrl = "http://127.0.0.1:1/update";
constexpr const char* kRepaireUrl = "http://127.0.0.1:1/repaire";
constexpr const char* kInstallUrl = "http://127.0.0.1:1/install";

// A message parameter: a number, a text (passed as const char*) or a count record (const int32_t*).
using Param = std::variant<long long, std::string, std::vector<int32_t>>;

// One message with its two parameters, each defaulting to the number 0.
struct Msg {
    uint32_t nMsg = 0;
    Param w = 0LL;
    Param l = 0LL;
};

// Each field defaults to "no effect". The test compares labels, events, calls, boxes, timers and
// repaints exactly, so any effect a row does not list makes it fail.
struct MessageRow {
    const char* pszName = "";
    // The flow mode is set before the prelude and the message are sent.
    int nMode = FLOW_UPDATE_SELF;
    std::vector<Msg> prelude; // sent first; what they show is not checked
    Msg msg;
    std::vector<int> answers; // message box answers, in order (then cancel)
    // When set, GameInfo.ini is written into the root before the send, and the controller treats
    // the game as installed.
    bool bGameInstalled = false;
    // Passed to SetRepairRequested before anything is sent.
    bool bRepairFlag = false;
    std::map<int, std::wstring> labels; // every label the message sets, with its final text
    std::vector<std::wstring> statuses; // the status line's texts in order (when a row needs it)
    std::vector<Event> events;
    int nBar = -1; // -1: the bar is not touched
    // Driver calls in the form that Call builds, compared in order.
    std::vector<std::string> calls;
    int nModeAfter = -1; // -1: the mode stays
    // How many times the window must have been closed.
    int nCloses = 0;
    int nStartEnabled = -1; // -1: not checked
    std::vector<std::wstring> boxes;
    // Ids of the timers that were set. Each set must also use kRemainingTimerPeriodMs as its
    // period.
    std::vector<uint32_t> timerSets;
    std::vector<uint32_t> timerKills;
    std::vector<int> repaints; // the labels whose area is drawn again
};

// gtest finds this overload by argument-dependent lookup and prints a failing row by name and
// message id instead of its raw bytes.
void PrintTo(const MessageRow& row, std::ostream* os) {
    *os << row.pszName << " " << row.msg.nMsg;
}

// The expected label map for a message that clears every label. Each id from kIdCurrentVerCaption
// through kIdStatus maps to an empty string, then the overrides are applied. This assumes those
// ids form one unbroken range.
std::map<int, std::wstring> Reset(std::map<int, std::wstring> overrides = {}) {
    std::map<int, std::wstring> labels;
    for (int nId = kIdCurrentVerCaption; nId <= kIdStatus; ++nId)
        labels[nId] = L"";
    for (auto& [nId, strText] : overrides)
        labels[nId] = strText;
    return labels;
}

// Must match the driver double's record exactly: the step name, one space, then the URL.
std::string Call(const char* pszWhat, const char* pszUrl) {
    return std::string(pszWhat) + " " + pszUrl;
}

// These texts are compared whole against what the controller shows in labels, the status history
// and boxes.
const wchar_t* const kSelfFail = L"バージョンアップデートに失敗しました。";
const wchar_t* const kSelfFailBox =
    L"バージョンアップデートに失敗しました。しばらくしてからもう一度お試しください。";
const wchar_t* const kPatchFailBox = L"アップデートに失敗しました。 ゲームデータの復元を行いますか?";
const wchar_t* const kRepairFail = L"ゲームデータの復元に失敗しました!";
const wchar_t* const kRepairFailBox =
    L"ゲームデータの復元に失敗しました。しばらくしてからもう一度お試しください。";
const wchar_t* const kInstallFailBox =
    L"ゲームのインストールに失敗しました。他の方法でインストールしますか？";
const wchar_t* const kChecking = L"バージョン検索中...";
const wchar_t* const kInitiator = L"ゲームイニシエータを実行中..... ";
const wchar_t* const kUnzip = L"ゲームインストールファイルを解凍しています......";
const wchar_t* const kCaption = L"進捗状況: ";

// Rows for the patch applier's and the unzipper's progress messages.
std::vector<MessageRow> ApplierRows() {
    // FileCountFromRecord reads only the first entry of the count record, so 7 gives "1/7".
    // FileIndexTwoOfThree gives 2/3 = 66.67%, with the bar cut down to 66. With a zero count the
    // text stays 0.00% and the bar shows 1. Starting the unzip kills the remaining-time timer,
    // while the plain unzip message leaves it running.
    return {
        {.pszName = "ApplyStart",
         .msg = {NM_PATCH_APPLY_START},
         .labels = {{1021, L"アップデート開始..."},
                    {1017, L""},
                    {1018, L""},
                    {1015, L""},
                    {1016, L""},
                    {1020, L"0%"}}},
        {.pszName = "FileCountFromRecord",
         .msg = {NM_PATCH_FILE_COUNT, 0LL, std::vector<int32_t>{7, 99, 98, 97}},
         .labels = {{1019, kCaption}, {1020, L"0.00%"}, {1015, L"ファイル数: "}, {1016, L"1/7"}},
         .nBar = 1},
        {.pszName = "Unpack",
         .msg = {NM_PATCH_UNPACK, 3LL, 5LL},
         .labels = {{1021, L"アップデートファイル展開..."}}},
        {.pszName = "FileIndexTwoOfThree",
         .prelude = {{NM_PATCH_FILE_COUNT, 0LL, std::vector<int32_t>{3, 0, 0, 0}}},
         .msg = {NM_PATCH_FILE_INDEX, 0LL, 2LL},
         .labels = {{1019, kCaption}, {1020, L"66.67%"}, {1016, L"2/3"}},
         .nBar = 66},
        {.pszName = "FileIndexWithoutCount",
         .prelude = {{NM_PATCH_FILE_COUNT, 0LL, std::vector<int32_t>{0, 0, 0, 0}}},
         .msg = {NM_PATCH_FILE_INDEX, 0LL, 5LL},
         .labels = {{1019, kCaption}, {1020, L"0.00%"}, {1016, L"5/0"}},
         .nBar = 1},
        {.pszName = "Analyse",
         .msg = {NM_PATCH_ANALYSE},
         .labels = {{1021, L"アップデートファイル解析中..."}}},
        {.pszName = "Updating",
         .msg = {NM_PATCH_UPDATING},
         .labels = {{1021, L"更新中！終了しないでください。"}}},
        {.pszName = "ClearCache",
         .msg = {NM_PATCH_CLEAR_CACHE, 1LL},
         .labels = {{1021, L"キャッシュクリア中..."}}},
        {.pszName = "UnzipStartStopsTimer",
         .msg = {NM_INSTALL_UNZIP_START},
         .labels = {{1021, kUnzip}},
         .timerKills = {kRemainingTimerId}},
        {.pszName = "UnzipCountFromRecord",
         .msg = {NM_INSTALL_UNZIP_COUNT, 0LL, std::vector<int32_t>{4, 4, 0, 0}},
         .labels = {{1015, L"展開中:  "}, {1016, L"1/4"}}},
        {.pszName = "UnzipKeepsTimer", .msg = {NM_INSTALL_UNZIP}, .labels = {{1021, kUnzip}}},
        {.pszName = "UnzipIndex",
         .prelude = {{NM_INSTALL_UNZIP_COUNT, 0LL, std::vector<int32_t>{4, 4, 0, 0}}},
         .msg = {NM_INSTALL_UNZIP_INDEX, 0LL, 3LL},
         .labels = {{1015, L"展開中:  "}, {1016, L"3/4"}}},
        {.pszName = "UnzipNoFileOnlyReports",
         .nMode = FLOW_CP_INSTALL,
         .msg = {NM_INSTALL_UNZIP_NOFILE, 0LL, 2LL},
         .events = {{L"LE_InstallByCPFail", L"file notexist"}}},
        {.pszName = "UnzipFailDeclined",
         .nMode = FLOW_CP_INSTALL,
         .msg = {NM_INSTALL_UNZIP_FAIL, 0LL, 8LL},
         .labels = {{1021, L"ゲームのインストールに失敗しました."}},
         .events = {{L"LE_InstallByCPFail", L"unzip pageinner"}},
         .nCloses = 1,
         .boxes = {kInstallFailBox}},
        {.pszName = "UnzipFailRepairInstall",
         .nMode = FLOW_CP_INSTALL,
         .msg = {NM_INSTALL_UNZIP_FAIL, 0LL, 8LL},
         .answers = {1},
         .labels = {{1021, L"ゲームのインストールに失敗しました."}},
         .events = {{L"LE_InstallByCPFail", L"unzip pageinner"}},
         .calls = {Call("StartGameRepair", kRepaireUrl)},
         .nModeAfter = FLOW_RP_INSTALL,
         .boxes = {kInstallFailBox}},
        {.pszName = "InstallDoneChecksGame",
         .nMode = FLOW_CP_INSTALL,
         .msg = {NM_INSTALL_DONE},
         .labels = Reset({{1021, kChecking}}),
         .events = {{L"LE_InstallSuccess", L""}},
         .calls = {Call("StartGamePatch", kUpdateUrl)},
         .nModeAfter = FLOW_GAME_PATCH},
    };
}

// Rows for speed, version, repair-step and download-progress messages.
std::vector<MessageRow> DownloadRows() {
    // Speed adds "B/s" to the given text and redraws both speed labels. An empty current version
    // shows a placeholder, but an empty latest one stays empty. Only the part after the last
    // backslash of a file name is shown. 999 of 1000 gives 99.90% with the bar at 99. 1500 of 1000
    // shows 150.00% but the bar stops at 100. Without a total, the bar shows 1.
    std::vector<MessageRow> rows = {
        {.pszName = "Speed",
         .msg = {NM_DOWNLOAD_SPEED, 2048LL, std::string("2.0K")},
         .labels = {{1017, L"DL速度: "}, {1018, L"2.0KB/s"}},
         .repaints = {kIdSpeedCaption, kIdSpeed}},
        {.pszName = "ProgressShowsNothing", .msg = {NM_DOWNLOAD_PROGRESS, 10LL, 20LL}},
        {.pszName = "CurrentVersion",
         .msg = {NM_CURRENT_VERSION, std::string("1.0")},
         .labels = {{1011, L"現在のVer: "}, {1012, L"1.0"}}},
        {.pszName = "CurrentVersionEmptyIsUnknown",
         .msg = {NM_CURRENT_VERSION, std::string("")},
         .labels = {{1011, L"現在のVer: "}, {1012, L"不明"}}},
        {.pszName = "LatestVersionEmptyStaysEmpty",
         .msg = {NM_LATEST_VERSION, std::string("")},
         .labels = {{1013, L"最新Ver: "}, {1014, L""}},
         .events = {{L"LE_UpdateSelfVersion", L""}}},
        {.pszName = "RepairFileCountShowsNothing", .msg = {NM_REPAIR_FILE_COUNT, 9LL}},
        {.pszName = "RepairStepWithoutCount",
         .msg = {NM_REPAIR_FILE_STEP, 4LL, 1LL},
         .labels = {{1019, kCaption}, {1020, L"0.00%"}, {1015, L"ファイル: "}, {1016, L"1/0"}},
         .nBar = 1},
        {.pszName = "FileNameAfterLastBackslash",
         .msg = {NM_REPAIR_FILE_NAME, std::string("data\\sub\\level_1.dat")},
         .labels = {{1021, L"ファイル復元:   level_1.dat"}},
         .repaints = {kIdStatus}},
        {.pszName = "FileNameWithoutBackslashWhole",
         .msg = {NM_REPAIR_FILE_NAME, std::string("data/plain.txt")},
         .labels = {{1021, L"ファイル復元:   data/plain.txt"}},
         .repaints = {kIdStatus}},
        {.pszName = "PatchTotal",
         .msg = {NM_PATCH_DOWNLOAD_TOTAL, 0LL, std::string("1000.000000")},
         .labels = {{1019, kCaption}, {1020, L"0.00%"}},
         .nBar = 1},
        {.pszName = "PatchBytesInPatchMode",
         .nMode = FLOW_GAME_PATCH,
         .prelude = {{NM_PATCH_DOWNLOAD_TOTAL, 0LL, std::string("1000.000000")}},
         .msg = {NM_PATCH_DOWNLOAD_BYTES, 0LL, std::string("999.000000")},
         .labels = {{1019, kCaption}, {1020, L"99.90%"}},
         .events = {{L"LE_GamePatchDown", L"99.90"}},
         .nBar = 99},
        {.pszName = "PatchBytesOtherModeNoEvent",
         .nMode = FLOW_GAME_REPAIR,
         .prelude = {{NM_PATCH_DOWNLOAD_TOTAL, 0LL, std::string("1000.000000")}},
         .msg = {NM_PATCH_DOWNLOAD_BYTES, 0LL, std::string("500.000000")},
         .labels = {{1019, kCaption}, {1020, L"50.00%"}},
         .nBar = 50},
        {.pszName = "PatchBytesPastTotalClampsBar",
         .nMode = FLOW_GAME_PATCH,
         .prelude = {{NM_PATCH_DOWNLOAD_TOTAL, 0LL, std::string("1000.000000")}},
         .msg = {NM_PATCH_DOWNLOAD_BYTES, 0LL, std::string("1500.000000")},
         .labels = {{1019, kCaption}, {1020, L"150.00%"}},
         .events = {{L"LE_GamePatchDown", L"150.00"}},
         .nBar = 100},
        {.pszName = "PatchBytesWithoutTotal",
         .nMode = FLOW_GAME_PATCH,
         .msg = {NM_PATCH_DOWNLOAD_BYTES, 0LL, std::string("500.000000")},
         .labels = {{1019, kCaption}, {1020, L"0.00%"}},
         .nBar = 1},
        {.pszName = "PackageCount",
         .msg = {NM_PATCH_PACKAGE_COUNT, 0LL, 4LL},
         .labels = {{1015, L"ダウンロード: "}, {1016, L"1/4"}}},
        {.pszName = "PackageIndex",
         .prelude = {{NM_PATCH_PACKAGE_COUNT, 0LL, 4LL}},
         .msg = {NM_PATCH_PACKAGE_INDEX, 0LL, 3LL},
         .labels = {{1015, L"ダウンロード: "}, {1016, L"3/4"}}},
    };
    // Latest version and file step: the event name follows the mode, none in modes 1 and 5.
    const std::vector<std::pair<int, const wchar_t*>> versionEvents = {
        {FLOW_UPDATE_SELF, L"LE_UpdateSelfVersion"},  {FLOW_CP_INSTALL, nullptr},
        {FLOW_RP_INSTALL, L"LE_RPInstallVersion"},    {FLOW_GAME_PATCH, L"LE_GamePatchVersion"},
        {FLOW_GAME_REPAIR, L"LE_GameRepaireVersion"}, {FLOW_READY, nullptr}};
    // Indexed directly by the mode value, which assumes the FLOW_ constants are numbered 0 to 5 in
    // the order of versionEvents.
    const std::vector<const wchar_t*> stepEvents = {L"LE_UpdateSelfDown",  nullptr,
                                                    L"LE_RPInstallDown",   L"LE_GamePatchDown",
                                                    L"LE_GameRepaireDown", nullptr};
    // Adds one latest-version row and one repair-step row per mode. Only the event name depends on
    // the mode; the labels and the bar are the same for all.
    for (const auto& [nMode, pszEvent] : versionEvents) {
        MessageRow row{.pszName = "LatestVersionByMode",
                       .nMode = nMode,
                       .msg = {NM_LATEST_VERSION, std::string("1.2")},
                       .labels = {{1013, L"最新Ver: "}, {1014, L"1.2"}}};
        // Modes that have no name in the table expect no event at all.
        if (pszEvent)
            row.events = {{pszEvent, L"1.2"}};
        rows.push_back(row);
        // File 2 of 2, step 3: ((2 - 1) x 4 + 3) / 8 = 87.5 %.
        MessageRow step{
            .pszName = "RepairStepByMode",
            .nMode = nMode,
            .prelude = {{NM_REPAIR_FILE_COUNT, 2LL}},
            .msg = {NM_REPAIR_FILE_STEP, 3LL, 2LL},
            .labels = {{1019, kCaption}, {1020, L"87.50%"}, {1015, L"ファイル: "}, {1016, L"2/2"}},
            .nBar = 87};
        if (stepEvents[nMode])
            step.events = {{stepEvents[nMode], L"87.50"}};
        rows.push_back(step);
    }
    return rows;
}

// Rows for the self-update and game-patch messages.
std::vector<MessageRow> SelfUpdateAndPatchRows() {
    // The no-need branch depends on the game and the flag. With no game, install runs whatever the
    // flag says. With a game and the flag, the controller asks first: answer 1 starts a repair,
    // while no answer (cancel) closes. With a game and no flag, a patch check runs.
    std::vector<MessageRow> rows = {
        {.pszName = "SelfPatchStart",
         .msg = {NM_SELF_PATCH_START},
         .labels = Reset({{1021, kChecking}}),
         .events = {{L"LE_UpdateSelfStart", L""}}},
        {.pszName = "SelfNoNeedGameAbsentInstalls",
         .msg = {NM_SELF_PATCH_NO_NEED},
         .events = {{L"LE_UpdateSelfNoNeed", L""}, {L"LE_InstallWithMode", L"compression"}},
         .calls = {Call("StartGameInstall", kInstallUrl)},
         .nModeAfter = FLOW_CP_INSTALL},
        {.pszName = "SelfNoNeedGameAbsentRepairFlagInstalls",
         .msg = {NM_SELF_PATCH_NO_NEED},
         .bRepairFlag = true,
         .events = {{L"LE_UpdateSelfNoNeed", L""}, {L"LE_InstallWithMode", L"compression"}},
         .calls = {Call("StartGameInstall", kInstallUrl)},
         .nModeAfter = FLOW_CP_INSTALL},
        {.pszName = "SelfNoNeedGamePresentChecks",
         .msg = {NM_SELF_PATCH_NO_NEED},
         .bGameInstalled = true,
         .labels = Reset({{1021, kChecking}}),
         .events = {{L"LE_UpdateSelfNoNeed", L""}},
         .calls = {Call("StartGamePatch", kUpdateUrl)},
         .nModeAfter = FLOW_GAME_PATCH},
        {.pszName = "SelfNoNeedRepairRequestedOk",
         .msg = {NM_SELF_PATCH_NO_NEED},
         .answers = {1},
         .bGameInstalled = true,
         .bRepairFlag = true,
         .events = {{L"LE_UpdateSelfNoNeed", L""}},
         .calls = {Call("StartGameRepair", kRepaireUrl)},
         .nModeAfter = FLOW_GAME_REPAIR,
         .boxes = {L"ゲームデータを復元しますか?"}},
        {.pszName = "SelfNoNeedRepairRequestedCancelEnds",
         .msg = {NM_SELF_PATCH_NO_NEED},
         .bGameInstalled = true,
         .bRepairFlag = true,
         .events = {{L"LE_UpdateSelfNoNeed", L""}},
         .nCloses = 1,
         .boxes = {L"ゲームデータを復元しますか?"}},
        {.pszName = "SelfPatchDoneRelaunches",
         .msg = {NM_LAUNCHER_SELF_PATCH_DONE},
         .events = {{L"LE_UpdateSelfSuccess", L""}},
         .nBar = 100,
         .nCloses = 1},
        {.pszName = "GameCheckStart",
         .msg = {NM_GAME_CHECK_START},
         .labels = {{1021, L"アップデート検索中..."}},
         .events = {{L"LE_GameCheckUpdate", L""}}},
        {.pszName = "GamePatchUpdating", .msg = {NM_GAME_PATCH_UPDATING}, .labels = {{1021, L"更新中..."}}},
        {.pszName = "GamePatchDownloadSetsMode",
         .msg = {NM_GAME_PATCH_DOWNLOAD},
         .labels = {{1021, L"アップデートをダウンロード中..."}},
         .events = {{L"LE_StartGamePatch", L""}},
         .nModeAfter = FLOW_GAME_PATCH},
        {.pszName = "CheckGameInfoFailRepairs",
         .nMode = FLOW_GAME_PATCH,
         .msg = {NM_GAME_PATCH_FAIL_CHECK_GAMEINFO},
         .answers = {1},
         .labels = {{1021, kSelfFail}},
         .statuses = {L"アップデートに失敗しました。 ", kSelfFail},
         .events = {{L"LE_GamePatchFail", L"check gameinfo"}},
         .calls = {Call("StartGameRepair", kRepaireUrl)},
         .nModeAfter = FLOW_GAME_REPAIR,
         .boxes = {kPatchFailBox}},
    };
    // Placed in the same order as the eight failure ids that follow
    // NM_SELF_PATCH_FAIL_DOWN_VERSION.
    const wchar_t* selfDetails[] = {L"down version", L"read version", L"down gameinfo",  L"cmp gameinfo",
                                    L"create dir",   L"down rpfile",  L"replace rpfile", L"replace gameinfo"};
    // This relies on those eight ids being consecutive. Each one closes the window even though the
    // box is answered with 1.
    for (uint32_t i = 0; i < 8; ++i)
        rows.push_back({.pszName = "SelfPatchFailureEnds",
                        .msg = {NM_SELF_PATCH_FAIL_DOWN_VERSION + i},
                        .answers = {1},
                        .labels = {{1021, kSelfFail}},
                        .events = {{L"LE_UpdateSelfFail", selfDetails[i]}},
                        .nCloses = 1,
                        .boxes = {kSelfFailBox}});
    const wchar_t* patchDetails[] = {L"check gameinfo", L"create dir",   L"patch file",     L"analy file",
                                     L"client version", L"game running", L"down patchfile", L"file update"};
    // Relies on the eight game-patch failure ids being consecutive from
    // NM_GAME_PATCH_FAIL_CHECK_GAMEINFO, in patchDetails order.
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t nMsg = NM_GAME_PATCH_FAIL_CHECK_GAMEINFO + i;
        MessageRow row{.pszName = "GamePatchFailure", .nMode = FLOW_GAME_PATCH, .msg = {nMsg}};
        row.events = {{L"LE_GamePatchFail", patchDetails[i]}};
        if (nMsg == NM_GAME_PATCH_FAIL_CLIENT_VERSION || nMsg == NM_GAME_PATCH_FAIL_GAME_RUNNING ||
            nMsg == NM_GAME_PATCH_FAIL_DOWN_PATCH) {
            row.nStartEnabled = 0; // the event and nothing else
        } else {
            // These rows give no answer, so the box is cancelled and the window closes once.
            // CheckGameInfoFailRepairs shows that answer 1 starts a repair instead.
            row.labels = {{1021, kSelfFail}};
            row.nCloses = 1;
            row.boxes = {kPatchFailBox};
        }
        rows.push_back(row);
    }
    // Both messages have the same effect: the status is set, the speed labels are emptied, the
    // mode becomes ready and the start button is enabled.
    for (uint32_t nMsg : {NM_GAME_PATCH_NO_NEED, NM_GAME_PATCH_DONE})
        rows.push_back({.pszName = "GameCurrentOrPatchedIsReady",
                        .nMode = FLOW_GAME_PATCH,
                        .msg = {nMsg},
                        .labels = {{1021, L"アップデート完了しました。"}, {1017, L""}, {1018, L""}},
                        .events = {{L"LE_GamePatchNoNeed", L""}},
                        .nModeAfter = FLOW_READY,
                        .nStartEnabled = 1});
    return rows;
}

// Rows for repair start, the outcomes of install and repair, and install failures.
std::vector<MessageRow> RepairAndInstallRows() {
    // What a repair start does depends on the mode. Repair install and game repair each clear the
    // labels with their own text and send their event, and game repair also keeps the start button
    // disabled. In any other mode it only clears the labels.
    std::vector<MessageRow> rows = {
        {.pszName = "RepairStartRepairInstall",
         .nMode = FLOW_RP_INSTALL,
         .msg = {NM_REPAIR_START},
         .labels = Reset({{1021, kInitiator}}),
         .events = {{L"LE_StartRPInstall", L""}}},
        {.pszName = "RepairStartGameRepairDisablesStart",
         .nMode = FLOW_GAME_REPAIR,
         .msg = {NM_REPAIR_START},
         .labels = Reset({{1021, L"ゲームデータ復元中...."}}),
         .events = {{L"LE_StartRepire", L""}},
         .nStartEnabled = 0},
        {.pszName = "RepairStartOtherModeOnlyResets",
         .nMode = FLOW_GAME_PATCH,
         .msg = {NM_REPAIR_START},
         .labels = Reset()},
        {.pszName = "RepairNoNeedKeepsStatus",
         .nMode = FLOW_RP_INSTALL,
         .msg = {NM_REPAIR_NO_NEED},
         .labels = {{1017, L""}, {1018, L""}},
         .events = {{L"LE_RPInstallNoneed", L""}},
         .nModeAfter = FLOW_READY,
         .nStartEnabled = 1},
        {.pszName = "RepairNoNeedGameRepair",
         .nMode = FLOW_GAME_REPAIR,
         .msg = {NM_REPAIR_NO_NEED},
         .labels = {{1017, L""}, {1018, L""}},
         .events = {{L"LE_GameRepaireNoneed", L""}},
         .nModeAfter = FLOW_READY,
         .nStartEnabled = 1},
        {.pszName = "RepairDoneRepairInstallChecks",
         .nMode = FLOW_RP_INSTALL,
         .msg = {NM_REPAIR_DONE},
         .labels = Reset({{1021, kChecking}}),
         .events = {{L"LE_RPInstallSuccess", L""}},
         .calls = {Call("StartGamePatch", kUpdateUrl)},
         .nModeAfter = FLOW_GAME_PATCH},
        {.pszName = "RepairDoneGameRepairChecks",
         .nMode = FLOW_GAME_REPAIR,
         .msg = {NM_REPAIR_DONE},
         .labels = Reset({{1021, kChecking}}),
         .events = {{L"LE_GameRepaireSuccess", L""}},
         .calls = {Call("StartGamePatch", kUpdateUrl)},
         .nModeAfter = FLOW_GAME_PATCH},
        {.pszName = "InstallStart",
         .nMode = FLOW_CP_INSTALL,
         .msg = {NM_INSTALL_START},
         .labels = {{1021, kInitiator}},
         .events = {{L"LE_StartCPInstall", L""}}},
        {.pszName = "InstallTotal",
         .msg = {NM_INSTALL_DOWNLOAD_TOTAL, 0LL, std::string("2048.000000")},
         .labels = {{1021, L"ゲームインストールファイルをダウンロードしています......"},
                    {1019, kCaption},
                    {1020, L"0.00%(0B/2.0KB)"}},
         .nBar = 1},
        {.pszName = "InstallPageCount",
         .msg = {NM_INSTALL_PAGE_COUNT, 0LL, 5LL},
         .labels = {{1015, L"ダウンロード: "}, {1016, L"1/5"}}},
        {.pszName = "InstallBytesWithoutSpeedEmptiesCounter",
         .nMode = FLOW_GAME_PATCH, // the page event goes out in every mode
         .prelude = {{NM_INSTALL_DOWNLOAD_TOTAL, 0LL, std::string("4096.000000")}},
         .msg = {NM_INSTALL_DOWNLOAD_BYTES, 0LL, std::string("1024.000000")},
         .labels = {{1019, kCaption}, {1020, L"25.00%(1.0KB/4.0KB)"}, {1015, L"残り時間"}, {1016, L""}},
         .events = {{L"LE_CPDownPage", L"25.00"}},
         .nBar = 25},
        {.pszName = "InstallBytesWithSpeedLeavesCounterToTimer",
         .nMode = FLOW_CP_INSTALL,
         .prelude = {{NM_INSTALL_DOWNLOAD_TOTAL, 0LL, std::string("4096.000000")},
                     {NM_DOWNLOAD_SPEED, 100LL, std::string("100")}},
         .msg = {NM_INSTALL_DOWNLOAD_BYTES, 0LL, std::string("1024.000000")},
         .labels = {{1019, kCaption}, {1020, L"25.00%(1.0KB/4.0KB)"}, {1015, L"残り時間"}},
         .events = {{L"LE_CPDownPage", L"25.00"}},
         .nBar = 25},
        {.pszName = "InstallPageIndexShowsNothing", .msg = {NM_INSTALL_PAGE_INDEX, 0LL, 2LL}},
        {.pszName = "InstallTimerStart", .msg = {NM_INSTALL_TIMER_START}, .timerSets = {kRemainingTimerId}},
        {.pszName = "InstallDownloadDoneNotHandled",
         .nMode = FLOW_CP_INSTALL,
         .msg = {NM_INSTALL_DOWNLOAD_DONE}},
    };
    // Placed in the same order as the eight repair failure ids that follow
    // NM_REPAIR_FAIL_DOWN_VERSION.
    const wchar_t* repairDetails[] = {L"down version",   L"read version",    L"down gameinfo",
                                      L"cmp gameinfo",   L"create dir",      L"down rpfile",
                                      L"replace rpfile", L"replace gameinfo"};
    // Every repair failure shows its label and box and closes the window in each of these modes. A
    // failure event goes out only in the two repair modes.
    for (int nMode : {FLOW_RP_INSTALL, FLOW_GAME_REPAIR, FLOW_CP_INSTALL, FLOW_GAME_PATCH, FLOW_READY}) {
        for (uint32_t i = 0; i < 8; ++i) {
            MessageRow row{.pszName = "RepairFailureEnds",
                           .nMode = nMode,
                           .msg = {NM_REPAIR_FAIL_DOWN_VERSION + i},
                           .labels = {{1021, kRepairFail}},
                           .nCloses = 1,
                           .boxes = {kRepairFailBox}};
            if (nMode == FLOW_RP_INSTALL)
                row.events = {{L"LE_RPInstallFail", repairDetails[i]}};
            if (nMode == FLOW_GAME_REPAIR)
                row.events = {{L"LE_GameRepaireFail", repairDetails[i]}};
            rows.push_back(row);
        }
    }
    // Each entry is the message, its event detail and whether it kills the remaining-time timer.
    const std::vector<std::tuple<uint32_t, const wchar_t*, bool>> installFailures = {
        {NM_INSTALL_FAIL_DOWN_PAGE, L"down page", true},
        {NM_INSTALL_FAIL_USER_CANCEL, L"user cancel", false},
        {NM_INSTALL_FAIL_DOWN_VERSION, L"down Verion", false},
        {NM_INSTALL_FAIL_READ_VERSION, L"read Verion", false},
        {NM_INSTALL_FAIL_CREATE_DIR, L"Create Dir", true},
        {NM_INSTALL_FAIL_DOWN_INI, L"down ini", true},
        {NM_INSTALL_FAIL_FILE_SIZE, L"get filesize", true},
        {NM_INSTALL_FAIL_ANALYSE_INFO, L"anayl info", true},
        {NM_INSTALL_FAIL_UNZIP_PAGE, L"unzip page", false}};
    // Install failures only report. The event goes out, no box is shown, nothing closes and the
    // mode stays.
    for (const auto& [nMsg, pszDetail, bStopsTimer] : installFailures) {
        MessageRow row{.pszName = "InstallFailureOnlyReports", .nMode = FLOW_CP_INSTALL, .msg = {nMsg}};
        row.events = {{L"LE_InstallByCPFail", pszDetail}};
        // The start button is preset to false before the send, so this checks that the failure
        // does not enable it.
        row.nStartEnabled = 0;
        if (bStopsTimer)
            row.timerKills = {kRemainingTimerId};
        rows.push_back(row);
    }
    // Messages the controller leaves to default handling, plus 12345, which is none of the named
    // ids. Each one is sent with w set to 1, and nothing may be recorded.
    for (uint32_t nMsg :
         {NM_PATCH_NOTICE, NM_PATCH_APPLY_ERROR, NM_PATCH_ANALYSE_PROGRESS, NM_PATCH_UPDATE_PROGRESS,
          NM_PATCH_FILE_NAME, NM_PATCH_APPLY_DONE, NM_INSTALL_UNZIP_PAGE_NAME, NM_INSTALL_UNZIP_PROGRESS,
          NM_REPAIR_CHECK_PERCENT, NM_REPAIR_LAUNCHED, NM_REPAIR_STOPPED, uint32_t{12345}})
        rows.push_back(
            {.pszName = "UnhandledDefaultOnly", .nMode = FLOW_GAME_PATCH, .msg = {nMsg, 1LL, 0LL}});
    return rows;
}

// Joins the four groups in a fixed order. A row's position becomes the index used in its test
// name.
std::vector<MessageRow> AllRows() {
    std::vector<MessageRow> rows;
    for (auto part : {ApplierRows(), DownloadRows(), SelfUpdateAndPatchRows(), RepairAndInstallRows()})
        rows.insert(rows.end(), part.begin(), part.end());
    return rows;
}

class MessageTableTest : public ControllerTest, public ::testing::WithParamInterface<MessageRow> {
  protected:
    // Writes launcher.ini with the update, repair and install sections, so the driver calls in the
    // rows carry the URLs above.
    void SetUp() override {
        ControllerTest::SetUp();
        TestDir::Write(Launcher("launcher.ini"), std::string("[update]\nupdateUrl=") + kUpdateUrl +
                                                     "\n[repaire]\nrepaireUrl=" + kRepaireUrl +
                                                     "\n[install]\ninstallUrl=" + kInstallUrl + "\n");
    }

    // The pointers handed to Send point into msg. msg is a reference held for the whole call, so
    // they stay valid while the message is handled.
    void SendMsg(const Msg& msg) {
        std::vector<std::string> texts; // keeps the texts alive during the send
        auto param = [&texts](const Param& p) -> intptr_t {
            if (auto* pNumber = std::get_if<long long>(&p))
                return static_cast<intptr_t>(*pNumber);
            if (auto* pText = std::get_if<std::string>(&p))
                return reinterpret_cast<intptr_t>(pText->c_str());
            // A count record is passed as a pointer to its first int32_t.
            return reinterpret_cast<intptr_t>(std::get<std::vector<int32_t>>(p).data());
        };
        // w goes out as an unsigned value and l as a signed one.
        Send(msg.nMsg, static_cast<uintptr_t>(param(msg.w)), param(msg.l));
    }
};

TEST_P(MessageTableTest, Row) {
    const MessageRow& row = GetParam();
    // The presence of GameInfo.ini is what the no-need rows use to tell an installed game from an
    // absent one.
    if (row.bGameInstalled)
        TestDir::Write(Root("GameInfo.ini"), "[Version]\nVersion=1.0\n");
    // The flag and the mode are set before the prelude, so prelude messages are handled in the
    // row's mode.
    m_controller.SetRepairRequested(row.bRepairFlag);
    m_controller.SetFlowMode(row.nMode);
    for (const Msg& msg : row.prelude)
        SendMsg(msg);
    // Records are cleared after the prelude, so only the effects of the row's message are checked.
    ClearRecords();
    // Preset to false so that a row can prove the message enabled the start button.
    m_view.m_bStartEnabled = false;
    // Answers are used in order, and after the last one a box gets cancel.
    m_view.m_dequeAnswers.assign(row.answers.begin(), row.answers.end());

    SendMsg(row.msg);

    // The whole label map is compared, so a message that sets a label the row does not list fails.
    EXPECT_EQ(m_view.m_mapLabels, row.labels);
    if (!row.statuses.empty()) {
        EXPECT_EQ(m_view.m_vecStatusHistory, row.statuses);
    }
    EXPECT_EQ(Events(), row.events);
    // A bar of -1 means the bar must not be set at all, not merely that its value is left
    // unchecked.
    if (row.nBar < 0) {
        EXPECT_EQ(m_view.m_nBarCalls, 0);
    } else {
        EXPECT_EQ(m_view.m_nBar, row.nBar);
    }
    EXPECT_EQ(m_driver.m_vecCalls, row.calls);
    // With no nModeAfter, the row expects the mode it started in.
    EXPECT_EQ(m_controller.FlowModeValue(), row.nModeAfter < 0 ? row.nMode : row.nModeAfter);
    EXPECT_EQ(m_view.m_nCloseCount, row.nCloses);
    if (row.nStartEnabled >= 0) {
        EXPECT_EQ(m_view.m_bStartEnabled, row.nStartEnabled == 1);
    }
    std::vector<std::wstring> boxes;
    for (const Box& box : m_view.m_vecBoxes)
        boxes.push_back(box.strText);
    EXPECT_EQ(boxes, row.boxes);
    for (const Box& box : m_view.m_vecBoxes)
        EXPECT_EQ(box.strTitle, L"メッセージ");
    std::vector<uint32_t> timerSets;
    for (const auto& [nId, nPeriod] : m_view.m_vecTimerSets) {
        timerSets.push_back(nId);
        EXPECT_EQ(nPeriod, kRemainingTimerPeriodMs);
    }
    EXPECT_EQ(timerSets, row.timerSets);
    EXPECT_EQ(m_view.m_vecTimerKills, row.timerKills);
    // The ASSERT stops the test before the loop below would index past the recorded repaints.
    ASSERT_EQ(m_view.m_vecRepaints.size(), row.repaints.size());
    for (size_t i = 0; i < row.repaints.size(); ++i) {
        // LayoutOf gives the expected area of the label, and the repaint must match it in all four
        // coordinates.
        const LayoutRect want = LayoutOf(row.repaints[i]);
        const LayoutRect& have = m_view.m_vecRepaints[i];
        EXPECT_TRUE(have.x == want.x && have.y == want.y && have.w == want.w && have.h == want.h)
            << "repaint " << i << " is not the area of " << row.repaints[i];
    }
}

// Many rows share a name and even a message id, so the row's index is appended to keep each test
// name unique.
std::string RowName(const ::testing::TestParamInfo<MessageRow>& info) {
    return std::string(info.param.pszName) + "_" + std::to_string(info.param.msg.nMsg) + "_mode" +
           std::to_string(info.param.nMode) + "_" + std::to_string(info.index);
}

// One test instance per row from AllRows, named by RowName.
INSTANTIATE_TEST_SUITE_P(EveryMessage, MessageTableTest, ::testing::ValuesIn(AllRows()), RowName);

} // namespace
} // namespace ctl_test
