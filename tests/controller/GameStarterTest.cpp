// The start button: the runtime check on the machine hive, the declined-installer store, the
// graphics option from the game's settings, and the game start with its two outcomes. The game
// and the installer are small scripts written by the tests (without an execute bit, as they
// arrive from an archive).
#include <filesystem>

#include "ControllerTestSupport.h"
#include "platform/Process.h"
#include "platform/Registry.h"

namespace ctl_test {
namespace {

using platform::RegHive;
using platform::RegValue;

// The path ends in a backslash so that AddUninstallEntry and the empty-subkey test can append a
// subkey name straight onto it.
constexpr const char* kUninstall = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// The current-user key that SetSetting writes. UseDirect3D12 has to read its two values from here
// for the graphics cases to hold.
constexpr const char* kSettingsKey = "SOFTWARE\\halvory\\ヴォルタニス";
// These are the two values UseDirect3D12 consults. The RayTracing19 case, where DLSS is 0, shows
// that either one holding 19 is enough.
constexpr const char* kDlss = "UserSettingType_DLSS_h2296658573";
constexpr const char* kRayTracing = "UserSettingType_RayTracing_h205829675";
// The box text expected when the runtime check fails. It is compared whole, so any change to the
// controller's text must be made here too.
const wchar_t* const kRuntimeMissingText =
    L"VC++が見つかなかったため、ゲームを正常に起動する事ができませんでした。Microsoft Visual "
    L"C++のインストール後に再度起動する事を推奨致します。";
// The same text is expected twice after a failed spawn: in the kIdStatus label and in the single
// message box.
const wchar_t* const kStartFailedText = L"ゲーム起動に失敗しました。しばらくしてからもう一度お試しください。";

// The runtime-missing log line, in UTF-8 like the rest of the log.
std::string RuntimeMissingLine() {
    // The tests count this exact line in the log. A start that finds the runtime absent and asks
    // about the installer writes it once.
    return "状态333";
}

// Builds a registry string value. Only the field that matches the type is filled; the others keep
// RegValue's defaults.
RegValue Text(const std::wstring& strText) {
    RegValue value;
    value.type = platform::kRegSz;
    value.text = strText;
    return value;
}
// Builds a DWORD value. UserSettingTextByType writes 0xFFFFFFFF this way and reads it back as
// "-1", so the reader formats the number as signed.
RegValue Number(uint32_t nNumber) {
    RegValue value;
    value.type = platform::kRegDword;
    value.number = nNumber;
    return value;
}
// Copies every byte, embedded zeros included. BytesUpToFirstZero depends on this, because its
// five-byte "19\0zz" must reach the registry whole.
RegValue Bytes(const std::string& strBytes) {
    RegValue value;
    value.type = platform::kRegBinary;
    value.bytes.assign(strBytes.begin(), strBytes.end());
    return value;
}

// An ASSERT_TRUE in a void helper only returns from the helper. A failed write stops the setup
// here, but the calling test keeps running.
void SetSetting(const char* pszName, const RegValue& value) {
    ASSERT_TRUE(platform::RegWriteValue(RegHive::CurrentUser, kSettingsKey, pszName, value));
}

// Creates a subkey under the machine hive's uninstall list that holds only DisplayName, the value
// the runtime check compares.
void AddUninstallEntry(const std::string& strSubkey, const std::wstring& strDisplayName) {
    ASSERT_TRUE(platform::RegWriteValue(RegHive::LocalMachine, kUninstall + strSubkey, "DisplayName",
                                        Text(strDisplayName)));
}

// ---- Graphics option ---------------------------------------------------------------------------

struct D3dCase {
    // The case name that the instantiation's name generator returns, so it must be unique and a
    // valid identifier.
    const char* pszName;
    // The values are written in order before the check. An empty list leaves the settings key
    // unwritten, as in NeverOpenedSettings.
    std::vector<std::pair<const char*, RegValue>> values;
    bool bExpected;
};

class Direct3D12Test : public LauncherFolderTest, public ::testing::WithParamInterface<D3dCase> {};

// Writes the case's values, then checks the result. The cases trace the rule: "019", "19 " and 190
// all give false, so only the exact text 19 counts.
TEST_P(Direct3D12Test, ExactlyNineteen) {
    for (const auto& [pszName, value] : GetParam().values)
        SetSetting(pszName, value);
    EXPECT_EQ(GameStarter::UseDirect3D12(), GetParam().bExpected);
}

// In BytesTooLongForBuffer the text before the first zero is "19", yet the 302 bytes give false. A
// value longer than the reader's buffer yields no text rather than a cut one.
INSTANTIATE_TEST_SUITE_P(
    Settings, Direct3D12Test,
    ::testing::Values(D3dCase{"NeverOpenedSettings", {}, false},
                      D3dCase{"DlssNumber19", {{kDlss, Number(19)}, {kRayTracing, Number(0)}}, true},
                      D3dCase{"DlssText19", {{kDlss, Text(L"19")}}, true},
                      D3dCase{"LeadingZero", {{kDlss, Text(L"019")}}, false},
                      D3dCase{"TrailingBlank", {{kDlss, Text(L"19 ")}}, false},
                      D3dCase{"Number190", {{kDlss, Number(190)}}, false},
                      D3dCase{"RayTracing19", {{kDlss, Number(0)}, {kRayTracing, Text(L"19")}}, true},
                      D3dCase{"BytesUpToFirstZero", {{kDlss, Bytes(std::string("19\0zz", 5))}}, true},
                      D3dCase{
                          "BytesTooLongForBuffer", {{kDlss, Bytes("19" + std::string(300, '\0'))}}, false}),
    [](const ::testing::TestParamInfo<D3dCase>& info) { return std::string(info.param.pszName); });

// Checks each kind of result. The DWORD 0xFFFFFFFF becomes "-1". A 200-character string comes back
// empty, as do a missing value and a missing key.
TEST_F(LauncherFolderTest, UserSettingTextByType) {
    SetSetting("number", Number(0xFFFFFFFFu));
    SetSetting("long", Text(std::wstring(200, L'x')));
    EXPECT_EQ(GameStarter::ReadUserSettingText("number", kSettingsKey), L"-1");
    EXPECT_EQ(GameStarter::ReadUserSettingText("long", kSettingsKey), L"");
    EXPECT_EQ(GameStarter::ReadUserSettingText("missing", kSettingsKey), L"");
    EXPECT_EQ(GameStarter::ReadUserSettingText("number", "SOFTWARE\\nobody"), L"");
}

// ---- Runtime check -------------------------------------------------------------------------------

struct RuntimeCase {
    const char* pszName;
    // Each pair is one subkey name under the uninstall list and its DisplayName, written in order.
    std::vector<std::pair<std::string, std::wstring>> entries;
    bool bExpected;
};

class RuntimeCheckTest : public LauncherFolderTest, public ::testing::WithParamInterface<RuntimeCase> {};

// Only the display names under the machine-hive uninstall list decide the result; nothing else is
// written.
TEST_P(RuntimeCheckTest, BraceSubkeysByContainment) {
    for (const auto& [strSubkey, strName] : GetParam().entries)
        AddUninstallEntry(strSubkey, strName);
    EXPECT_EQ(GameStarter::IsRuntimeInstalled(), GetParam().bExpected);
}

// The x64 name. The OtherArchitecture case shows the architecture in parentheses is part of what
// must be contained.
const std::wstring kRuntime = L"Microsoft Visual C++ 2013 Redistributable (x64)";

// The runtime name may sit anywhere inside DisplayName: NameInside adds a prefix and
// NameWithVersion a suffix. Only subkeys whose name starts with a brace are read, which is why
// vcredist2013 gives false. AmongOthers shows the scan keeps going past "{aaa}" and "Zeta" to
// reach "{zzz}".
INSTANTIATE_TEST_SUITE_P(
    UninstallEntries, RuntimeCheckTest,
    ::testing::Values(
        RuntimeCase{"NoUninstallKey", {}, false},
        RuntimeCase{"ExactName", {{"{050d4fc8-5d48-4b8f-8972-47c82c46020f}", kRuntime}}, true},
        RuntimeCase{"NameWithVersion", {{"{abc}", kRuntime + L" - 12.0.40664"}}, true},
        RuntimeCase{"NameInside", {{"{abc}", L"Package: " + kRuntime}}, true},
        RuntimeCase{"OnlyWithoutBrace", {{"vcredist2013", kRuntime}}, false},
        RuntimeCase{
            "OtherArchitecture", {{"{abc}", L"Microsoft Visual C++ 2013 Redistributable (x86)"}}, false},
        RuntimeCase{"AmongOthers", {{"{aaa}", L"Some Tool"}, {"Zeta", kRuntime}, {"{zzz}", kRuntime}}, true}),
    [](const ::testing::TestParamInfo<RuntimeCase>& info) { return std::string(info.param.pszName); });

// A brace subkey with no DisplayName value is passed over without making the check succeed. With
// no other entry present, the result is false.
TEST_F(LauncherFolderTest, BraceSubkeyWithoutDisplayNameIsSkipped) {
    ASSERT_TRUE(platform::RegCreateKey(RegHive::LocalMachine, std::string(kUninstall) + "{empty}"));
    EXPECT_FALSE(GameStarter::IsRuntimeInstalled());
}

// ---- Start button -------------------------------------------------------------------------------

class StartGameTest : public ControllerTest {
  protected:
    // Replaces the starter's spawner with a real SpawnProcess call that records every returned
    // pid, so later waits and counts can see each spawn attempt.
    void SetUp() override {
        ControllerTest::SetUp();
        m_controller.Starter().SetSpawner(
            [this](const std::vector<std::string>& argv, const std::string& workDir, int* pError) {
                // errno is cleared first so that a failed spawn reports this call's error.
                // FailedStartShowsMessageAndCloses expects ENOENT as the event detail.
                errno = 0;
                const platform::ProcessId pid = platform::SpawnProcess(argv, workDir);
                // The error is written only when the spawn fails and returns pid 0.
                if (pid == 0)
                    *pError = errno;
                // Zero pids are recorded too, so the vector's size counts attempts.
                // WaitForChildren skips the zeros.
                m_vecPids.push_back(pid);
                return pid;
            });
    }
    // The script is written without an execute bit, so the starter has to set it before spawning.
    // It writes args.txt in its working directory, so reading client/args.txt also shows the game
    // was started in client.
    void InstallGame() {
        // Lists its arguments, one per line, in its working directory.
        TestDir::Write(
            Root("client/vortanis.exe"),
            "#!/bin/sh\n{ echo \"argc=$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } > args.txt\n");
    }
    // A single brace subkey with the exact runtime name is enough for IsRuntimeInstalled to return
    // true.
    void InstallRuntime() { AddUninstallEntry("{runtime}", kRuntime); }
    // Waits for everything the starter spawned.
    void WaitForChildren() {
        // Each nonzero child gets up to 20000 ms to exit, and each must have exited.
        for (platform::ProcessId pid : m_vecPids) {
            if (pid != 0) {
                EXPECT_EQ(platform::WaitProcess(pid, 20000), platform::WaitResult::Exited);
            }
        }
    }
    // Waits first, because args.txt exists only after the game script has run.
    std::string GameArgs() {
        WaitForChildren();
        return TestDir::Read(Root("client/args.txt"));
    }

    // Pids in spawn order. In AcceptedInstallerRunsAndIsWaitedFor the installer comes before the
    // game.
    std::vector<platform::ProcessId> m_vecPids;
};

// The runtime is present, so no box is shown. The game starts with no arguments, one success event
// is sent, the outcome is Started and the window closes once.
TEST_F(StartGameTest, RuntimePresentStartsGameAndCloses) {
    InstallRuntime();
    InstallGame();

    m_controller.OnStartGame();

    EXPECT_EQ(GameArgs(), "argc=0\n");
    EXPECT_TRUE(m_view.m_vecBoxes.empty());
    EXPECT_EQ(Events(), (std::vector<Event>{{L"LE_GameStartSuccess", L""}}));
    EXPECT_EQ(m_view.m_nCloseCount, 1);
    EXPECT_EQ(m_controller.Starter().GetOutcome(), GameStarter::Outcome::Started);
    // Without the option the command line ends with the blank.
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "start patch pellor= ..\\client ,cmdline =..\\client\\vortanis.exe "}));
    // Made executable first: it arrived without the bit.
    EXPECT_NE(std::filesystem::status(Root("client/vortanis.exe")).permissions() &
                  std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
}

// A DLSS value of 19 adds -force-d3d12 as one argv element (argc=1). The log line carries it after
// the blank.
TEST_F(StartGameTest, Direct3D12OptionPassedAsOneArgument) {
    InstallRuntime();
    InstallGame();
    SetSetting(kDlss, Number(19));

    m_controller.OnStartGame();

    EXPECT_EQ(GameArgs(), "argc=1\n[-force-d3d12]\n");
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{
                  "start patch pellor= ..\\client ,cmdline =..\\client\\vortanis.exe -force-d3d12"}));
}

// Answer 2 declines the installer. The choice is stored as 1 in the cache file under tmp, and the
// game still starts.
TEST_F(StartGameTest, DeclinedInstallerIsRemembered) {
    InstallGame();
    m_view.m_nDefaultAnswer = 2;

    m_controller.OnStartGame();

    ASSERT_EQ(m_view.m_vecBoxes.size(), 1u);
    EXPECT_EQ(m_view.m_vecBoxes[0].strTitle, L"メッセージ");
    EXPECT_EQ(m_view.m_vecBoxes[0].strText, kRuntimeMissingText);
    EXPECT_EQ(GameStarter::ReadLauncherCacheInt("Launcher_vkjp_Loacl", "QX_VC_Install_type"), 1);
    EXPECT_EQ(GameStarter::LauncherCacheFile(), Root("tmp") + "/qxTempCacheFile");
    EXPECT_NE(TestDir::Read(Root("tmp/qxTempCacheFile")).find("QX_VC_Install_type=1"), std::string::npos);
    EXPECT_EQ(GameArgs(), "argc=0\n"); // the game starts anyway

    // The next start goes straight to the game.
    m_controller.OnStartGame();
    WaitForChildren();
    EXPECT_EQ(m_view.m_vecBoxes.size(), 1u);
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), RuntimeMissingLine()), 1);
}

// Answer 1 runs vcredist.exe from the launcher folder. Its mark file is read before any wait,
// which shows the starter waited for the installer before spawning the game. The stored value
// becomes 0.
TEST_F(StartGameTest, AcceptedInstallerRunsAndIsWaitedFor) {
    InstallGame();
    TestDir::Write(Launcher("vcredist.exe"), "#!/bin/sh\necho installed > installer-ran\n");
    m_view.m_nDefaultAnswer = 1;

    m_controller.OnStartGame();

    // The installer ended before the game was started: its mark is there without waiting.
    ASSERT_GE(m_vecPids.size(), 2u);
    EXPECT_EQ(TestDir::Read(Launcher("installer-ran")), "installed\n");
    EXPECT_EQ(GameStarter::ReadLauncherCacheInt("Launcher_vkjp_Loacl", "QX_VC_Install_type"), 0);
    EXPECT_EQ(GameArgs(), "argc=0\n");
    EXPECT_EQ(LogLines().front(), RuntimeMissingLine());
}

// With answer 1 but no installer file in the launcher folder, the game is still spawned and the
// outcome is Started.
TEST_F(StartGameTest, MissingInstallerStillStartsGame) {
    InstallGame();
    m_view.m_nDefaultAnswer = 1;
    m_controller.OnStartGame();
    EXPECT_EQ(GameArgs(), "argc=0\n");
    EXPECT_EQ(m_controller.Starter().GetOutcome(), GameStarter::Outcome::Started);
}

// The client folder exists without the game, so the spawn fails with ENOENT. The code goes out as
// the event detail, the failure text appears in the status label and the box, and the window
// closes once.
TEST_F(StartGameTest, FailedStartShowsMessageAndCloses) {
    InstallRuntime();
    std::filesystem::create_directories(Root("client")); // the folder is there, the game is not

    m_controller.OnStartGame();

    EXPECT_EQ(Events(), (std::vector<Event>{{L"LE_GameStartError", std::to_wstring(ENOENT)}}));
    EXPECT_EQ(m_view.Label(kIdStatus), kStartFailedText);
    ASSERT_EQ(m_view.m_vecBoxes.size(), 1u);
    EXPECT_EQ(m_view.m_vecBoxes[0].strTitle, L"メッセージ");
    EXPECT_EQ(m_view.m_vecBoxes[0].strText, kStartFailedText);
    EXPECT_EQ(m_view.m_nCloseCount, 1);
    EXPECT_EQ(m_controller.Starter().GetOutcome(), GameStarter::Outcome::Failed);
}

// The thread starter only stores the task. Until the task runs, the start counts as begun, nothing
// has been spawned and the flow is not at rest.
TEST_F(StartGameTest, GameStartRunsOnItsOwnThread) {
    InstallRuntime();
    InstallGame();
    std::vector<LauncherController::Task> vecThreads;
    m_controller.SetThreadStarter(
        [&](LauncherController::Task task) { vecThreads.push_back(std::move(task)); });

    m_controller.OnStartGame();
    EXPECT_TRUE(m_controller.Starter().Begun());
    EXPECT_TRUE(m_vecPids.empty());
    EXPECT_FALSE(m_controller.FlowAtRest()); // a start in progress is not a flow at rest

    ASSERT_EQ(vecThreads.size(), 1u);
    // Running the stored task on the test thread performs the whole start: it spawns the game and
    // closes the window.
    vecThreads[0]();
    EXPECT_EQ(GameArgs(), "argc=0\n");
    EXPECT_EQ(m_view.m_nCloseCount, 1);
}

} // namespace
} // namespace ctl_test
