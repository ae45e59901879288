/*
 * Tests ManualResetEvent and two timing helpers. Once Set, the event stays set, and every Wait
 * returns true until Reset; Wait takes milliseconds, with 0 polling and kInfinite blocking.
 * GetTick32 and SleepMs are checked against each other.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>
#include <thread>

using namespace platform;

namespace {

TEST(EventTest, StaysSetUntilReset) {
    ManualResetEvent event;
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(ManualResetEvent::kInfinite)); // a manual-reset event is not consumed
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, StartsSetWhenAsked) {
    ManualResetEvent event(true);
    EXPECT_TRUE(event.Wait(0));
}

TEST(EventTest, WaitTimesOutWhenNotSet) {
    ManualResetEvent event;
    // Not set: the 20 ms wait ends with false.
    EXPECT_FALSE(event.Wait(20));
}

TEST(EventTest, SetFromAnotherThreadWakesEveryWaiter) {
    ManualResetEvent event;
    // Thread b sets started just before waiting, so the main thread sets the event only after b is
    // running. Thread a may still be starting, which works because the event stays set.
    ManualResetEvent started;
    bool results[2] = {false, false};
    std::thread a([&] { results[0] = event.Wait(ManualResetEvent::kInfinite); });
    std::thread b([&] {
        started.Set();
        results[1] = event.Wait(ManualResetEvent::kInfinite);
    });
    started.Wait(ManualResetEvent::kInfinite);
    event.Set();
    a.join();
    b.join();
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(results[1]);
}

TEST(EventTest, TickAdvancesAtLeastAsLongAsASleep) {
    const uint32_t before = GetTick32();
    SleepMs(15);
    const uint32_t elapsed = GetTick32() - before; // unsigned difference survives a wrap
    EXPECT_GE(elapsed, 15u);
}

} // namespace
