// A watchdog for tests that wait on threads: if it is still alive after its
// time, it names what hung and ends the test binary, so a hang is a failure
// rather than a stuck run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace support {

class Watchdog {
public:
    explicit Watchdog(int seconds, std::string what = "thread test") : mWhat(std::move(what)) {
        mThread = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(mMutex);
            if (!mCond.wait_for(lock, std::chrono::seconds(seconds), [this] { return mDone; })) {
                std::fprintf(stderr, "watchdog: %s hung (no end within %d s)\n", mWhat.c_str(), seconds);
                std::fflush(stderr);
                std::_Exit(3);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mDone = true;
        }
        mCond.notify_all();
        mThread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string mWhat;
    std::mutex mMutex;
    std::condition_variable mCond;
    bool mDone = false;
    std::thread mThread;
};

}  // namespace support
