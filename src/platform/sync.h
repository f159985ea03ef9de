// Locks, events and threads. Thin, portable wrappers over the standard library
// with the semantics the engine relies on: recursive locks, auto- and
// manual-reset events, and threads that see a stop flag.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace plat {

using RecursiveLock = std::recursive_mutex;
using LockGuard = std::lock_guard<std::recursive_mutex>;

enum class EventReset { Auto, Manual };

// An event is set or clear. An auto-reset event releases one waiter and clears
// itself; a manual-reset event stays set and releases every waiter.
class Event {
public:
    explicit Event(EventReset reset = EventReset::Auto, bool initiallySet = false)
        : mManual(reset == EventReset::Manual), mSet(initiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set() {
        std::lock_guard<std::mutex> guard(mMutex);
        mSet = true;
        if (mManual) mCond.notify_all(); else mCond.notify_one();
    }
    void Reset() {
        std::lock_guard<std::mutex> guard(mMutex);
        mSet = false;
    }
    bool IsSet() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mSet;
    }
    // Waits until set; returns false on timeout. kInfinite waits for ever.
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    bool Wait(uint32_t timeoutMs = kInfinite) {
        std::unique_lock<std::mutex> lock(mMutex);
        if (timeoutMs == kInfinite) {
            mCond.wait(lock, [this] { return mSet; });
        } else if (!mCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return mSet; })) {
            return false;
        }
        if (!mManual) mSet = false;
        return true;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCond;
    bool mManual;
    bool mSet;
};

// Sleeps while `word` holds `value` (it may also return early for no
// reason); WakeAddress wakes one sleeper. Unlike std::atomic::wait these
// neither yield the processor before sleeping nor enter the kernel when
// nobody sleeps: callers keep their own record of sleepers.
void WaitOnAddress(std::atomic<uint32_t>& word, uint32_t value);
void WakeAddress(std::atomic<uint32_t>& word);

// A joinable thread with a stop flag the body may poll.
class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() { Join(); }

    // Returns false when the host could not start a thread.
    bool Start(std::function<void(const std::atomic<bool>& stop)> body) {
        if (mThread.joinable()) return false;
        mStop = false;
        try {
            mThread = std::thread([this, body = std::move(body)] { body(mStop); });
        } catch (...) {
            return false;
        }
        return true;
    }
    void RequestStop() { mStop = true; }
    bool Running() const { return mThread.joinable(); }
    bool IsCurrent() const { return mThread.get_id() == std::this_thread::get_id(); }
    void Join() {
        if (mThread.joinable()) mThread.join();
    }
    // Lets a thread that may never return end by itself.
    void Detach() {
        if (mThread.joinable()) mThread.detach();
    }

private:
    std::thread mThread;
    std::atomic<bool> mStop{false};
};

}  // namespace plat
