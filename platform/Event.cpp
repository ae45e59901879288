/*
 * Implements the manual-reset event as a flag guarded by a mutex, with a condition variable for
 * waiters, plus steady-clock tick and sleep helpers. Waiters check the flag through a predicate,
 * so spurious wakeups cannot end a wait early.
 */
#include "platform/Event.h"

#include <chrono>
#include <thread>

namespace platform {

void ManualResetEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
    }
    // Notifying after the lock is released lets woken waiters take the mutex at once. Every waiter
    // is woken because the event stays set.
    m_cv.notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
}

bool ManualResetEvent::IsSet() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_set;
}

bool ManualResetEvent::Wait(uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeoutMs == kInfinite) {
        m_cv.wait(lock, [this] { return m_set; });
        return true;
    }
    // wait_for with a predicate returns the flag's final value, so a Set that races with the
    // timeout still gives true.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_set; });
}

uint32_t GetTick32() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Truncation to 32 bits is the point: callers compare ticks with unsigned subtraction.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace platform
