#pragma once
// The start button: makes sure the Visual C++ 2013 (x64) runtime is present (offering the
// installer beside the launcher), then starts "..\client\vortanis.exe" with the graphics option
// the player chose inside the game, reports the outcome and closes the window.
//
// OnStartGame runs on the UI thread (including the wait for the installer); the game start
// runs on a thread of its own and reaches the window only through the UI invoker.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Process.h"

class EventSink;
class View;

class GameStarter {
  public:
    using Task = std::function<void()>;
    using TaskRunner = std::function<void(Task)>;
    // Starts argv in workDir; 0 on failure with the system's error code in *pError.
    using Spawner = std::function<platform::ProcessId(const std::vector<std::string>& argv,
                                                      const std::string& workDir, int* pError)>;

    enum class Outcome { None, Started, Failed };

    static constexpr const char* kGameExe = "..\\client\\vortanis.exe";
    static constexpr const char* kGameDir = "..\\client";
    static constexpr const char* kInstallerExe = "vcredist.exe";
    static constexpr uint32_t kInstallerTimeoutMs = 120000;
    static constexpr const char* kUninstallKey =
        "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    static constexpr const wchar_t* kRuntimeName = L"Microsoft Visual C++ 2013 Redistributable (x64)";
    static constexpr const char* kGameSettingsKey = "SOFTWARE\\halvory\\ヴォルタニス";
    static constexpr const char* kDlssValue = "UserSettingType_DLSS_h2296658573";
    static constexpr const char* kRayTracingValue = "UserSettingType_RayTracing_h205829675";
    static constexpr const char* kCacheSection = "Launcher_vkjp_Loacl";
    static constexpr const char* kCacheKey = "QX_VC_Install_type";
    static constexpr const char* kCacheFileName = "qxTempCacheFile";

    GameStarter(View& view, EventSink& events);
    ~GameStarter();
    GameStarter(const GameStarter&) = delete;
    GameStarter& operator=(const GameStarter&) = delete;

    // Runs a task on the UI thread and returns after it ran (default: a direct call).
    void SetUiInvoker(TaskRunner fnInvoke) { m_fnUiInvoke = std::move(fnInvoke); }
    // Starts the game start thread (default: a detached std::thread).
    void SetThreadStarter(TaskRunner fnStart) { m_fnStartThread = std::move(fnStart); }
    // Starts the game and the installer (default: the platform's SpawnProcess).
    void SetSpawner(Spawner fnSpawn) { m_fnSpawn = std::move(fnSpawn); }

    // Command 1024, on the UI thread: the runtime check and offer, then the game start thread.
    void OnStartGame();
    // The game start thread's body.
    void RunGameStart();

    bool Begun() const { return m_bBegun.load(); }
    Outcome GetOutcome() const { return m_eOutcome.load(); }

    // Whether an uninstall entry of the machine hive names the runtime.
    static bool IsRuntimeInstalled();
    // The declined-installer store "qxTempCacheFile" in the private temporary folder.
    static std::string LauncherCacheFile();
    static int ReadLauncherCacheInt(const std::string& strSection, const std::string& strKey);
    static bool WriteLauncherCacheInt(const std::string& strSection, const std::string& strKey, int nValue);
    // True when the DLSS or the ray-tracing setting is exactly "19".
    static bool UseDirect3D12();
    // One value of the current user's key as text; empty when it cannot be read.
    static std::wstring ReadUserSettingText(const std::string& strValueName, const std::string& strKey);

  private:
    void RunInstaller();

    View& m_view;
    EventSink& m_events;
    TaskRunner m_fnUiInvoke;
    TaskRunner m_fnStartThread;
    Spawner m_fnSpawn;
    std::atomic<bool> m_bBegun{false};
    std::atomic<Outcome> m_eOutcome{Outcome::None};
};
