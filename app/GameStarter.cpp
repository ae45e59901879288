#include "app/GameStarter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/EventSink.h"
#include "app/View.h"
#include "common/Log.h"
#include "platform/Codepage.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "platform/Registry.h"

namespace {

constexpr const wchar_t* kMessageTitle = L"メッセージ";
constexpr const wchar_t* kRuntimeMissingText =
    L"VC++が見つかなかったため、ゲームを正常に起動する事ができませんでした。Microsoft Visual "
    L"C++のインストール後に再度起動する事を推奨致します。";
constexpr const wchar_t* kStartFailedText =
    L"ゲーム起動に失敗しました。しばらくしてからもう一度お試しください。";
constexpr const char* kDirect3D12Option = "-force-d3d12";
// Narrow texts are UTF-8 here, the log included: one line in another code page would make the whole
// file unreadable in a UTF-8 editor.
constexpr const char* kRuntimeMissingLogLine = "状态333";
// The registry reads of the game settings go through a 256-byte buffer; a larger value fails.
constexpr size_t kSettingBufferBytes = 256;
constexpr size_t kNameLimit = 260;
constexpr size_t kDisplayNameBytes = 1024;

platform::ProcessId DefaultSpawn(const std::vector<std::string>& argv, const std::string& workDir,
                                 int* pError) {
    errno = 0;
    const platform::ProcessId pid = platform::SpawnProcess(argv, workDir);
    if (pid == 0 && pError)
        *pError = errno != 0 ? errno : -1; // the spawn layer keeps only a text for some failures
    return pid;
}

} // namespace

GameStarter::GameStarter(View& view, EventSink& events)
    : m_view(view), m_events(events), m_fnUiInvoke([](Task task) { task(); }),
      m_fnStartThread([](Task task) { std::thread(std::move(task)).detach(); }), m_fnSpawn(DefaultSpawn) {}

GameStarter::~GameStarter() = default;

void GameStarter::OnStartGame() {
    m_bBegun.store(true);
    if (!IsRuntimeInstalled() && ReadLauncherCacheInt(kCacheSection, kCacheKey) != 1) {
        WriteLogText(kRuntimeMissingLogLine);
        if (m_view.ShowMessageBox(kRuntimeMissingText, kMessageTitle) == 1)
            RunInstaller();
        else
            WriteLauncherCacheInt(kCacheSection, kCacheKey, 1);
    }
    // The game is started whether or not the runtime is there now; it reports its own error.
    m_fnStartThread([this] { RunGameStart(); });
}

void GameStarter::RunInstaller() {
    int nError = 0;
    const platform::ProcessId pid = m_fnSpawn({kInstallerExe}, std::string(), &nError);
    if (pid == 0)
        return; // a missing or failing installer is not reported
    int nExitCode = 0;
    platform::WaitProcess(pid, kInstallerTimeoutMs, &nExitCode);
}

void GameStarter::RunGameStart() {
    const std::string strOption = UseDirect3D12() ? kDirect3D12Option : "";
    const std::string strCmdLine = std::string(kGameExe) + " " + strOption;
    WriteLog("start patch pellor= %s ,cmdline =%s", kGameDir, strCmdLine.c_str());

    // The same command line as an argument vector: the program by its full path (the child
    // changes into the game folder first), then the option when there is one.
    std::error_code ec;
    std::filesystem::path exe =
        std::filesystem::absolute(platform::ToFsPath(kGameExe), ec).lexically_normal();
    std::vector<std::string> argv{ec ? platform::ToFsPath(kGameExe) : exe.string()};
    if (!strOption.empty())
        argv.push_back(strOption);

    int nError = 0;
    if (m_fnSpawn(argv, kGameDir, &nError) != 0) {
        m_eOutcome.store(Outcome::Started);
        m_events.Report(L"LE_GameStartSuccess", L"");
        m_fnUiInvoke([this] { m_view.Close(); });
        return;
    }
    m_eOutcome.store(Outcome::Failed);
    m_events.Report(L"LE_GameStartError", std::to_wstring(nError));
    m_fnUiInvoke([this] { m_view.SetLabelText(kIdStatus, kStartFailedText); });
    m_fnUiInvoke([this] { m_view.ShowMessageBox(kStartFailedText, kMessageTitle); });
    m_fnUiInvoke([this] { m_view.Close(); });
}

bool GameStarter::IsRuntimeInstalled() {
    std::vector<std::string> vecNames;
    if (!platform::RegEnumSubkeys(platform::RegHive::LocalMachine, kUninstallKey, vecNames))
        return false;
    for (const std::string& strName : vecNames) {
        if (strName.size() > kNameLimit)
            break; // the enumeration ends at a name that does not fit
        if (strName.empty() || strName[0] != '{')
            continue;
        platform::RegValue value;
        if (!platform::RegReadValue(platform::RegHive::LocalMachine, std::string(kUninstallKey) + strName,
                                    "DisplayName", value))
            continue;
        std::wstring strDisplay;
        if (value.type == platform::kRegSz)
            strDisplay = value.text;
        else if (value.type == platform::kRegBinary)
            strDisplay = platform::Utf8ToWideString(std::string(value.bytes.begin(), value.bytes.end()));
        if (strDisplay.size() * 2 >= kDisplayNameBytes)
            continue; // too long for the read buffer: the read fails
        if (strDisplay.find(kRuntimeName) != std::wstring::npos)
            return true;
    }
    return false;
}

std::string GameStarter::LauncherCacheFile() {
    return platform::UserTempDir() + "/" + kCacheFileName;
}

int GameStarter::ReadLauncherCacheInt(const std::string& strSection, const std::string& strKey) {
    return platform::GetProfileInt(strSection, strKey, 0, LauncherCacheFile());
}

bool GameStarter::WriteLauncherCacheInt(const std::string& strSection, const std::string& strKey,
                                        int nValue) {
    return platform::WriteProfileString(strSection, strKey, std::to_string(nValue), LauncherCacheFile());
}

bool GameStarter::UseDirect3D12() {
    return ReadUserSettingText(kDlssValue, kGameSettingsKey) == L"19" ||
           ReadUserSettingText(kRayTracingValue, kGameSettingsKey) == L"19";
}

std::wstring GameStarter::ReadUserSettingText(const std::string& strValueName, const std::string& strKey) {
    platform::RegValue value;
    if (!platform::RegReadValue(platform::RegHive::CurrentUser, strKey, strValueName, value))
        return std::wstring();
    switch (value.type) {
    case platform::kRegDword: {
        char szNumber[16];
        std::snprintf(szNumber, sizeof(szNumber), "%d", static_cast<int>(value.number));
        return platform::Utf8ToWideString(szNumber);
    }
    case platform::kRegBinary: {
        if (value.bytes.size() > kSettingBufferBytes)
            return std::wstring();
        std::string strBytes(value.bytes.begin(), value.bytes.end());
        strBytes.resize(std::strlen(strBytes.c_str())); // up to the first zero byte
        return platform::Utf8ToWideString(strBytes);
    }
    default:
        // A UTF-16 text with its terminator has to fit the buffer.
        if ((value.text.size() + 1) * 2 > kSettingBufferBytes)
            return std::wstring();
        return value.text;
    }
}
