/*
 * Runs functions from other threads on the main thread, first in, first out: RunOnMainThread
 * queues a Call, wakes the main thread and blocks until ServeMainThreadCalls has run it and set
 * done under the shared mutex.
 */
#include "platform/main_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/window_host.h"

namespace plat {

namespace {

struct Call {
    const std::function<void()>* function;
    bool done = false;
};

std::mutex g_lock;
std::condition_variable g_doneCond;
std::deque<Call*> g_calls;
std::thread::id g_mainThread = std::this_thread::get_id();
MainThreadWake g_wake = nullptr;

}  // namespace

void SetMainThread() { g_mainThread = std::this_thread::get_id(); }
bool IsMainThread() { return std::this_thread::get_id() == g_mainThread; }
void SetMainThreadWake(MainThreadWake wake) { g_wake = wake; }

void RunOnMainThread(const std::function<void()>& call) {
    if (IsMainThread()) {
        call();
        return;
    }
    Call entry{&call};
    std::unique_lock<std::mutex> lock(g_lock);
    g_calls.push_back(&entry);
    MainThreadWake wake = g_wake;
    lock.unlock();
    if (wake) wake();
    lock.lock();
    g_doneCond.wait(lock, [&] { return entry.done; });
}

void ServeMainThreadCalls() {
    for (;;) {
        std::unique_lock<std::mutex> lock(g_lock);
        if (g_calls.empty()) return;
        Call* call = g_calls.front();
        g_calls.pop_front();
        // Unlocked while the function runs, so other threads can go on queueing calls meanwhile.
        lock.unlock();
        (*call->function)();
        lock.lock();
        // The entry lives on the waiting caller's stack, so it must not be touched after this lock
        // is released.
        call->done = true;
        g_doneCond.notify_all();
    }
}

}  // namespace plat
