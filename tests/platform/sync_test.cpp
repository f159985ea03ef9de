/*
 * Tests the event, the recursive lock and the stoppable thread, mostly with real threads. Checks
 * of an event's state use a wait of zero, which returns at once. Where threads must meet, the
 * tests use short sleeps, bounded retries or promises, and a watchdog covers those that could
 * otherwise hang. Shared counters are atomic, and threads that use a test's locals are joined
 * before those locals go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "support/watchdog.h"

using namespace std::chrono_literals;

TEST(Event, ResetModesAndInitialStates) {
    struct Case {
        plat::EventReset reset;
        bool initial;
        bool firstWait, secondWait;
    } cases[] = {
        {plat::EventReset::Auto, false, false, false},
        {plat::EventReset::Auto, true, true, false},    // one wait takes the signal
        {plat::EventReset::Manual, false, false, false},
        {plat::EventReset::Manual, true, true, true},   // stays set
    };
    for (const Case& c : cases) {
        plat::Event e(c.reset, c.initial);
        // The order matters: with auto reset the first wait uses up the signal, so the second sees
        // the event unset.
        EXPECT_EQ(e.Wait(0), c.firstWait);
        EXPECT_EQ(e.Wait(0), c.secondWait);
        e.Set();
        EXPECT_TRUE(e.Wait(0));
        // For the manual event this is what clears the signal; for the auto event the wait above
        // has already taken it, and the reset must do no harm.
        e.Reset();
        EXPECT_FALSE(e.Wait(0));
    }
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
    support::Watchdog dog(60, "auto-reset event test");
    plat::Event e(plat::EventReset::Auto, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (e.Wait(5000)) released++;
        });
    }
    // Gives the threads time to block. A late one does no harm, as the event keeps its signal
    // until a wait takes it.
    std::this_thread::sleep_for(50ms);
    e.Set();
    for (int spin = 0; spin < 500 && released.load() < 1; ++spin) std::this_thread::sleep_for(2ms);
    // A second waiter let through by the same set would need a moment to be counted, so the check
    // does not follow at once.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(released.load(), 1);
    e.Set();
    e.Set();  // each set releases one: the two sets may coalesce if nobody waits in between
    for (int spin = 0; spin < 500 && released.load() < 2; ++spin) std::this_thread::sleep_for(2ms);
    // Two sets in a row may have released only one waiter, so the event is set again until the
    // third is through. The loop has no bound of its own; only the watchdog stands behind it.
    while (released.load() < 3) {
        e.Set();
        std::this_thread::sleep_for(2ms);
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
}

TEST(Event, ManualResetReleasesEveryWaiter) {
    support::Watchdog dog(60, "manual-reset event test");
    plat::Event e(plat::EventReset::Manual, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (e.Wait(5000)) released++;
        });
    }
    // A thread that starts waiting after the set passes too, because the manual event stays set.
    std::this_thread::sleep_for(30ms);
    e.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 4);
    EXPECT_TRUE(e.IsSet());
}

TEST(Event, WaitTimesOut) {
    plat::Event e;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.Wait(30));
    // The bound is 5 ms below the requested 30, which leaves room for coarse timers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
}

TEST(Lock, IsRecursive) {
    // The nesting runs on its own thread so a lock that is not recursive
    // fails the test by timing out instead of hanging it.
    auto lock = std::make_shared<plat::RecursiveLock>();
    // The thread is detached and may outlive the test if an assertion returns early, so it shares
    // ownership of all it touches instead of referring to locals.
    auto nested = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<plat::Event>(plat::EventReset::Manual, false);
    auto released = std::make_shared<std::promise<void>>();
    std::future<void> nestedDone = nested->get_future();
    std::future<void> releasedOnce = released->get_future();
    std::thread([lock, nested, release, released] {
        {
            plat::LockGuard a(*lock);
            {
                plat::LockGuard b(*lock);
                nested->set_value();
            }
            released->set_value();
            // The outer guard is still alive during this wait and lets go of the lock only after
            // it. The timeout ends the thread even if the test never sets the event.
            release->Wait(10000);  // still held once here
        }
    }).detach();
    ASSERT_EQ(nestedDone.wait_for(5s), std::future_status::ready) << "the same thread could not enter twice";
    ASSERT_EQ(releasedOnce.wait_for(5s), std::future_status::ready);
    // Left once of twice: still held against other threads.
    EXPECT_FALSE(lock->try_lock());
    release->Set();
    bool taken = false;
    // The guard ends some time after the event is set, so the lock is tried up to 500 times, 10 ms
    // apart, about five seconds in all.
    for (int i = 0; i < 500 && !taken; ++i) {
        taken = lock->try_lock();
        if (!taken) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(taken) << "the lock stayed held after both guards ended";
    // try_lock took the lock without a guard, so it has to be given back by hand.
    lock->unlock();
}

TEST(Thread, SeesItsStopFlag) {
    support::Watchdog dog(60, "thread stop test");
    plat::Thread t;
    std::atomic<int> turns{0};
    ASSERT_TRUE(t.Start([&](const std::atomic<bool>& stop) {
        for (int i = 0; i < 5000 && !stop; ++i) {
            turns++;
            std::this_thread::sleep_for(1ms);
        }
    }));
    EXPECT_FALSE(t.Start([](const std::atomic<bool>&) {}));  // one body at a time
    // However slow the machine, the body has run a turn before it is stopped.
    while (turns.load() == 0) std::this_thread::sleep_for(1ms);
    t.RequestStop();
    t.Join();
    EXPECT_GT(turns.load(), 0);
    // Fewer than 5000 turns shows that the stop flag ended the loop and not its own count.
    EXPECT_LT(turns.load(), 5000);
}
