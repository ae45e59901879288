/*
 * Runs the terminal front end's UI thread. Post queues tasks under a mutex and wakes Run. Invoke
 * makes the posting worker block until the UI thread has run the task. Run alternates between
 * firing due timers and running one queued task, sleeping until the next timer when idle. The quit
 * flag and status share the queue's mutex; timers are touched only on the UI thread.
 */
#include "app/UiLoop.h"

#include <algorithm>
#include <memory>
#include <vector>

UiLoop::UiLoop() : m_uiThread(std::this_thread::get_id()) {}

void UiLoop::Post(Task task) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(task));
    }
    m_cv.notify_all();
}

void UiLoop::Invoke(Task task) {
    // Posting from the UI thread would wait on a task that only this thread can run, so it runs
    // directly.
    if (IsUiThread()) {
        task();
        return;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool bDone = false;
    };
    // Shared ownership keeps the flag and condition variable alive for the queued task whichever
    // side finishes last.
    auto pDone = std::make_shared<Done>();
    Post([task = std::move(task), pDone] {
        task();
        {
            std::lock_guard<std::mutex> lock(pDone->mutex);
            pDone->bDone = true;
        }
        pDone->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(pDone->mutex);
    pDone->cv.wait(lock, [&] { return pDone->bDone; });
}

void UiLoop::SetTimer(uint32_t nId, uint32_t nPeriodMs, Task fnTick) {
    const std::chrono::milliseconds period(nPeriodMs == 0 ? 1 : nPeriodMs);
    m_mapTimers[nId] = Timer{period, Clock::now() + period, std::move(fnTick)};
}

void UiLoop::KillTimer(uint32_t nId) {
    m_mapTimers.erase(nId);
}

void UiLoop::Quit(int nStatus) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bQuit) {
            m_bQuit = true;
            m_nStatus = nStatus;
        }
    }
    m_cv.notify_all();
}

bool UiLoop::QuitRequested() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bQuit;
}

UiLoop::Clock::time_point UiLoop::FireDueTimers() {
    const Clock::time_point now = Clock::now();
    // A tick may set or kill timers, so collect the due ids first.
    std::vector<uint32_t> vecDue;
    for (const auto& [nId, timer] : m_mapTimers)
        if (timer.due <= now)
            vecDue.push_back(nId);
    for (uint32_t nId : vecDue) {
        auto it = m_mapTimers.find(nId);
        if (it == m_mapTimers.end())
            continue;
        // Rescheduling from now lets a late tick skip missed periods instead of firing them in a
        // burst.
        it->second.due = now + it->second.period;
        // Copied because the tick may kill or reset its own timer, which would destroy the stored
        // function mid-call.
        Task fnTick = it->second.fnTick;
        fnTick();
        if (QuitRequested())
            break;
    }
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [nId, timer] : m_mapTimers)
        next = std::min(next, timer.due);
    return next;
}

int UiLoop::Run() {
    while (true) {
        const Clock::time_point next = FireDueTimers();
        Task task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_bQuit)
                return m_nStatus;
            if (m_queue.empty()) {
                if (next == Clock::time_point::max())
                    m_cv.wait(lock, [&] { return m_bQuit || !m_queue.empty(); });
                else
                    m_cv.wait_until(lock, next, [&] { return m_bQuit || !m_queue.empty(); });
            }
            if (m_bQuit)
                return m_nStatus;
            if (m_queue.empty())
                continue; // a timer is due
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        task();
    }
}
