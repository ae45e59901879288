#pragma once
// The terminal front end's UI thread: a queue of tasks, periodic timers and a quit flag. The
// thread that constructs the loop is the UI thread. Workers hand it work with Invoke, which
// returns only after the task ran (a direct call when already on the UI thread), so a worker's
// report is handled in order and its pointer parameters stay valid.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class UiLoop {
  public:
    using Task = std::function<void()>;

    UiLoop();
    UiLoop(const UiLoop&) = delete;
    UiLoop& operator=(const UiLoop&) = delete;

    bool IsUiThread() const { return std::this_thread::get_id() == m_uiThread; }

    // Queues a task for the UI thread; from any thread.
    void Post(Task task);
    // Runs the task on the UI thread and waits for it. Once the loop has ended a queued task never
    // runs and the caller waits for ever: the process ends right after the loop, without joining.
    void Invoke(Task task);

    // Periodic timers, from the UI thread; a timer set again restarts its period.
    void SetTimer(uint32_t nId, uint32_t nPeriodMs, Task fnTick);
    void KillTimer(uint32_t nId);
    bool HasTimer(uint32_t nId) const { return m_mapTimers.count(nId) != 0; }

    // Runs tasks and timers on the calling (UI) thread until Quit; returns the quit status.
    int Run();
    // Ends Run after the task now running; from any thread. The first status given wins.
    void Quit(int nStatus);
    bool QuitRequested() const;

  private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        std::chrono::milliseconds period;
        Clock::time_point due;
        Task fnTick;
    };

    // Fires the timers that are due; returns the time of the next one (max when none).
    Clock::time_point FireDueTimers();

    const std::thread::id m_uiThread;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Task> m_queue;
    bool m_bQuit = false;
    int m_nStatus = 0;
    std::map<uint32_t, Timer> m_mapTimers; // UI thread only
};
