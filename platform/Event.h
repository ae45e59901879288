#pragma once
// Manual-reset event: stays set until Reset; Wait returns true when set.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class ManualResetEvent {
  public:
    explicit ManualResetEvent(bool initiallySet = false) : m_set(initiallySet) {}
    void Set();
    void Reset();
    bool IsSet() const;
    // Waits at most timeoutMs (kInfinite waits for ever); true when the event is set.
    bool Wait(uint32_t timeoutMs) const;
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_set;
};

// 32-bit millisecond tick from the steady clock; wraps like GetTickCount.
uint32_t GetTick32();

// Sleeps the calling thread.
void SleepMs(uint32_t ms);

} // namespace platform
