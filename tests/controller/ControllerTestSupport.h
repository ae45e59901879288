/*
 * Tests build a LauncherController over a FakeView, a ScriptedDriver and a RecordingEventSink,
 * drive it through OnMessage and then read back what each of these recorded. The view answers
 * message boxes from a queue and falls back to a default answer once the queue is empty. The
 * driver logs each manager call as text and returns flags the test sets. LauncherFolderTest
 * changes the working directory and environment in SetUp, before the test body touches any file,
 * and restores both in TearDown. ControllerTest also swaps the controller's thread starter.
 */
#pragma once
// Fakes for the window controller: a recording view with scripted answers, a scripted
// procedure driver and a recording event sink; and a fixture that runs in a fresh launcher
// folder ("ROOT/launcher", the game root one level up) with private temp and registry folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "TestDir.h"
#include "app/EventSink.h"
#include "app/LauncherController.h"
#include "app/ProcedureDriver.h"
#include "app/View.h"
#include "platform/Codepage.h"

namespace ctl_test {

// One recorded message box, kept in the order ShowMessageBox received them.
struct Box {
    std::wstring strText;
    std::wstring strTitle;
};

class FakeView : public View {
  public:
    // Only the latest text per id is kept, but every write to the status label is also appended to
    // a history, so texts that are later replaced can still be checked.
    void SetLabelText(int nId, const std::wstring& strText) override {
        m_mapLabels[nId] = strText;
        if (nId == kIdStatus)
            m_vecStatusHistory.push_back(strText);
    }
    // Keeps the last position and the number of calls. The initial -1 marks a bar that was never
    // set.
    void SetBarPosition(int nPosition) override {
        m_nBar = nPosition;
        ++m_nBarCalls;
    }
    void EnableStartButton(bool bEnable) override { m_bStartEnabled = bEnable; }
    // The box is recorded before the answer is chosen. Once the queue is empty every box gets
    // m_nDefaultAnswer, which is 2 unless a test changes it. The flow tests use 1 to accept and 2
    // to decline.
    int ShowMessageBox(const std::wstring& strText, const std::wstring& strTitle) override {
        m_vecBoxes.push_back({strText, strTitle});
        if (m_dequeAnswers.empty())
            return m_nDefaultAnswer;
        const int nAnswer = m_dequeAnswers.front();
        m_dequeAnswers.pop_front();
        return nAnswer;
    }
    // Counts closes instead of closing, so a test can assert that the flow ended exactly once.
    void Close() override { ++m_nCloseCount; }
    void RepaintRegion(const LayoutRect& rect) override { m_vecRepaints.push_back(rect); }
    void SetTimer(uint32_t nId, uint32_t nPeriodMs) override { m_vecTimerSets.push_back({nId, nPeriodMs}); }
    void KillTimer(uint32_t nId) override { m_vecTimerKills.push_back(nId); }

    // A label never set reads as absent, unlike a label set to "".
    bool HasLabel(int nId) const { return m_mapLabels.count(nId) != 0; }
    // For an id never written this returns the marker <unset>, so an expectation of L"" fails for
    // a label the controller never touched.
    std::wstring Label(int nId) const {
        auto it = m_mapLabels.find(nId);
        return it == m_mapLabels.end() ? L"<unset>" : it->second;
    }
    // Forget what was shown (the state of the controller stays).
    void ClearRecords() {
        // Leaves the start-button flag, the answer queue and the default answer unchanged; only
        // the recordings are cleared.
        m_mapLabels.clear();
        m_vecStatusHistory.clear();
        m_nBar = -1;
        m_nBarCalls = 0;
        m_vecBoxes.clear();
        m_nCloseCount = 0;
        m_vecRepaints.clear();
        m_vecTimerSets.clear();
        m_vecTimerKills.clear();
    }

    std::map<int, std::wstring> m_mapLabels;
    std::vector<std::wstring> m_vecStatusHistory;
    int m_nBar = -1;
    int m_nBarCalls = 0;
    bool m_bStartEnabled = false;
    std::vector<Box> m_vecBoxes;
    // Scripted answers, taken from the front, one per message box.
    std::deque<int> m_dequeAnswers;
    int m_nDefaultAnswer = 2;
    int m_nCloseCount = 0;
    std::vector<LayoutRect> m_vecRepaints;
    std::vector<std::pair<uint32_t, uint32_t>> m_vecTimerSets;
    std::vector<uint32_t> m_vecTimerKills;
};

class ScriptedDriver : public ProcedureDriver {
  public:
    // Keeps the two pointers so tests can compare them with what StartUp passed, and puts the
    // settings file name into the logged call text.
    void Init(MessageTarget* pWindow, QuestionService* pQuestions,
              const std::string& strSettingsFile) override {
        m_pWindow = pWindow;
        m_pQuestions = pQuestions;
        m_vecCalls.push_back("Init " + strSettingsFile);
    }
    bool StartSelfPatch() override {
        m_vecCalls.push_back("StartSelfPatch");
        return true;
    }
    // Each start is logged as its name, a space and the base URL. The flow table matches only the
    // name prefix.
    bool StartGamePatch(const std::string& strBaseUrl) override {
        m_vecCalls.push_back("StartGamePatch " + strBaseUrl);
        return true;
    }
    bool StartGameRepair(const std::string& strBaseUrl) override {
        m_vecCalls.push_back("StartGameRepair " + strBaseUrl);
        // The repair start is the only start that can be scripted to fail, through
        // m_bRepairStarts.
        return m_bRepairStarts;
    }
    bool StartGameInstall(const std::string& strBaseUrl) override {
        m_vecCalls.push_back("StartGameInstall " + strBaseUrl);
        return true;
    }
    void Cancel() override { m_vecCalls.push_back("Cancel"); }
    // Tests flip this flag to model a worker that is still running or has ended. FlowAtRest
    // changes with it.
    bool IsWorkerRunning() const override { return m_bWorkerRunning; }

    std::vector<std::string> m_vecCalls;
    MessageTarget* m_pWindow = nullptr;
    QuestionService* m_pQuestions = nullptr;
    bool m_bRepairStarts = true;
    bool m_bWorkerRunning = false;
};

struct Event {
    std::wstring strName;
    std::wstring strDetail;
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of events.
    bool operator==(const Event& other) const = default;
};

// gtest finds this overload by argument-dependent lookup and uses it to print events in failure
// messages, converting both wide strings to UTF-8.
inline void PrintTo(const Event& e, std::ostream* os) {
    *os << platform::WideToUtf8String(e.strName) << "(\"" << platform::WideToUtf8String(e.strDetail) << "\")";
}

class RecordingEventSink : public EventSink {
  public:
    void Report(const std::wstring& strName, const std::wstring& strDetail) override {
        // The mutex guards the vector against Report calls from another thread while the test
        // reads or clears it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecEvents.push_back({strName, strDetail});
    }
    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy taken under the lock, so callers can iterate it without holding the
        // mutex.
        return m_vecEvents;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecEvents.clear();
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_vecEvents;
};

// Runs in ROOT/launcher; KT_TEMP_DIR and KT_REGISTRY_ROOT point into ROOT.
class LauncherFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The previous directory is saved before the change so that TearDown can return to it.
        m_oldCwd = std::filesystem::current_path();
        std::filesystem::create_directories(m_root / "launcher");
        std::filesystem::current_path(m_root / "launcher");
        // The overwrite flag 1 replaces any value left by an earlier test. The tmp and registry
        // folders are only named here and are not created.
        setenv("KT_TEMP_DIR", (m_root / "tmp").c_str(), 1);
        setenv("KT_REGISTRY_ROOT", (m_root / "registry").c_str(), 1);
    }
    void TearDown() override {
        // Restores the directory and removes both variables so that the next test does not inherit
        // them.
        std::filesystem::current_path(m_oldCwd);
        unsetenv("KT_TEMP_DIR");
        unsetenv("KT_REGISTRY_ROOT");
    }
    // Both helpers return paths under the test root; for example, Launcher("launcher.ini") gives
    // ROOT/launcher/launcher.ini.
    std::string Root(const std::string& rel) const { return m_root / rel; }
    std::string Launcher(const std::string& rel) const { return m_root / ("launcher/" + rel); }

    // The ROOT that every path helper builds on.
    TestDir m_root;
    std::filesystem::path m_oldCwd;
};

// A controller over the fakes; short threads run inline so that every effect is visible at once.
class ControllerTest : public LauncherFolderTest {
  protected:
    void SetUp() override {
        LauncherFolderTest::SetUp();
        // The thread starter is replaced after the base SetUp, so the directory and environment
        // are in place before any inline task runs.
        m_controller.SetThreadStarter([](LauncherController::Task task) { task(); });
    }

    intptr_t Send(uint32_t nMsg, uintptr_t wParam = 0, intptr_t lParam = 0) {
        return m_controller.OnMessage(nMsg, wParam, lParam);
    }
    // Text in wParam (versions, file names) or in lParam (byte counts, speed text).
    void SendTextW(uint32_t nMsg, const std::string& strText) {
        // The pointer is valid only during this synchronous call, because the caller owns strText.
        Send(nMsg, reinterpret_cast<uintptr_t>(strText.c_str()), 0);
    }
    void SendTextL(uint32_t nMsg, const std::string& strText, uintptr_t wParam = 0) {
        Send(nMsg, wParam, reinterpret_cast<intptr_t>(strText.c_str()));
    }
    void ClearRecords() {
        // Clears the view, the events and the driver's call log together, leaving the controller
        // state and the scripted answers alone.
        m_view.ClearRecords();
        m_events.Clear();
        m_driver.m_vecCalls.clear();
    }
    std::vector<Event> Events() const { return m_events.Events(); }

    FakeView m_view;
    ScriptedDriver m_driver;
    RecordingEventSink m_events;
    // Declared after the three fakes, so they already exist when the controller is built from them
    // and are destroyed after it.
    LauncherController m_controller{m_view, m_driver, m_events};
};

// The lines of Launch.log as TestDir reads them; the flow tests compare them with the names of the
// messages that were logged.
inline std::vector<std::string> LogLines() {
    return TestDir::LogTexts("Launch.log");
}

} // namespace ctl_test
