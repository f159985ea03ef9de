// The image worker pool.
#include "pixel/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "platform/sync.h"

int8_t g_workerCount = 1;
uint8_t g_minWorkers = 1;
// The index words hold from the start, so jobs run on the poster see them too.
WorkerJob g_workerJobs[kMaxWorkers] = {{0, 0, {}}, {1, 0, {}}, {2, 0, {}}, {3, 0, {}}};
std::atomic<int32_t> g_workerWaiting{0};

// The scaler bands post through the pool once it is up (scaler_jobs.cpp).
void InstallScalerJobs();
void RemoveScalerJobs();

namespace {

// Tells the processor the thread is only polling.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// An auto-reset event with one waiter. A posting hands its jobs over within
// microseconds, so a waiter looks a little while before it sleeps; the setter
// enters the kernel only when the waiter sleeps. A nudge wakes a sleeping
// waiter without setting the event: it looks again, for longer, and sleeps
// if nothing came (the early wake of the frame step).
class WorkerEvent {
public:
    explicit WorkerEvent(bool initiallySet) : mState(initiallySet ? kSet : kClear) {}
    void Set() {
        if (mState.exchange(kSet, std::memory_order_release) == kSleeping) plat::WakeAddress(mState);
    }
    void Nudge() {
        uint32_t expected = kSleeping;
        if (mState.compare_exchange_strong(expected, kClear, std::memory_order_relaxed)) plat::WakeAddress(mState);
    }
    void Wait() {
        for (int spin = 0; spin < kSpins; ++spin) {
            if (mState.load(std::memory_order_relaxed) == kSet && TakeSet()) return;
            CpuRelax();
        }
        bool slept = false;
        for (;;) {
            uint32_t state = mState.load(std::memory_order_relaxed);
            if (state == kSet) {
                if (TakeSet()) return;
                continue;
            }
            if (state == kClear && slept) {
                // Only a nudge clears the word of a sleeper.
                slept = false;
                mNudgedWakes.fetch_add(1, std::memory_order_relaxed);
                if (LookUntil(std::chrono::steady_clock::now() + kNudgedLook)) return;
                continue;
            }
            if (state == kClear && !mState.compare_exchange_strong(state, kSleeping, std::memory_order_relaxed)) {
                continue;
            }
            plat::WaitOnAddress(mState, kSleeping);
            slept = true;
        }
    }
    bool Sleeping() const { return mState.load(std::memory_order_relaxed) == kSleeping; }
    uint64_t NudgedWakes() const { return mNudgedWakes.load(std::memory_order_relaxed); }

private:
    static constexpr uint32_t kClear = 0, kSet = 1, kSleeping = 2;
    static constexpr int kSpins = 2000;
    // Long enough to cover the frame's input and script passes before its
    // composition posts; short enough that a frame that composes nothing
    // costs little.
    static constexpr std::chrono::microseconds kNudgedLook{1000};
    bool TakeSet() {
        uint32_t expected = kSet;
        return mState.compare_exchange_strong(expected, kClear, std::memory_order_acquire, std::memory_order_relaxed);
    }
    // Looks for the set until the deadline; true when it took it.
    bool LookUntil(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            for (int spin = 0; spin < 64; ++spin) {
                if (mState.load(std::memory_order_relaxed) == kSet && TakeSet()) return true;
                CpuRelax();
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
    }
    std::atomic<uint32_t> mState;
    std::atomic<uint64_t> mNudgedWakes{0};
};

constexpr uint32_t kClaimIdle = 0, kClaimPosted = 1, kClaimTaken = 2, kClaimRevoked = 3;

struct WorkerSlot {
    // go wakes the worker; done follows the job (or the worker's end).
    std::unique_ptr<WorkerEvent> go, done;
    std::unique_ptr<plat::Thread> thread;
    // Set by a worker that ended (stop or quit) instead of taking its job.
    std::atomic<bool> ended{false};
    // Who runs the posted job: the worker takes it (posted -> taken), or
    // the poster of a shared posting takes it back before the worker has
    // started (posted -> revoked). The worker reads its job record only
    // after taking it, so a late wake-up never reads a later posting's.
    std::atomic<uint32_t> claim{kClaimIdle};
};

WorkerSlot g_workers[kMaxWorkers];
// Read by the message pump (idle check) on another thread.
std::atomic<int> g_startedWorkers{0};
std::atomic<bool> g_workerStop{false};
std::mutex g_postMutex;
// What the last posting woke, for the next early wake: how many jobs it
// posted, and whether any worker took one since the last early wake.
std::atomic<int> g_lastPostCount{0};
std::atomic<bool> g_postedSinceEarlyWake{false};

struct JobHandler {
    int32_t code;
    WorkerJobFn run;
};
constexpr int kMaxJobHandlers = 16;
JobHandler g_jobHandlers[kMaxJobHandlers];
int g_jobHandlerCount = 0;

void WorkerThreadProc(WorkerJob* job) {
    WorkerSlot& slot = g_workers[job->mIndex];
    for (;;) {
        g_workerWaiting.fetch_add(1);
        slot.go->Wait();
        g_workerWaiting.fetch_sub(1);
        if (g_workerStop.load() || QuitRequested()) {
            // End without running the job; the poster runs it itself.
            slot.ended.store(true);
            slot.done->Set();
            return;
        }
        uint32_t claim = kClaimPosted;
        if (!slot.claim.compare_exchange_strong(claim, kClaimTaken, std::memory_order_acq_rel)) {
            // The poster ran it: this wake-up came late, or belonged to a
            // posting whose job was taken with an earlier one.
            slot.claim.compare_exchange_strong(claim, kClaimIdle, std::memory_order_relaxed);
            continue;
        }
        RunWorkerJob(*job);
        slot.done->Set();
    }
}

}  // namespace

int ComputeWorkerCount(unsigned processors) {
    int count = static_cast<int>(processors < 255 ? processors : 255);
    if (count < g_minWorkers) count = g_minWorkers;
    if (count > g_maxWorkers) count = g_maxWorkers;
    if (count > kMaxWorkers) count = kMaxWorkers;
    if (count < 1) count = 1;
    g_workerCount = static_cast<int8_t>(count);
    return count;
}

bool SetWorkerJobHandler(int32_t code, WorkerJobFn run) {
    // Never while a posting reads the table.
    std::lock_guard<std::mutex> guard(g_postMutex);
    for (int i = 0; i < g_jobHandlerCount; ++i) {
        if (g_jobHandlers[i].code == code) {
            g_jobHandlers[i].run = run;
            return true;
        }
    }
    if (g_jobHandlerCount == kMaxJobHandlers) return false;
    g_jobHandlers[g_jobHandlerCount++] = {code, run};
    return true;
}

void RunWorkerJob(WorkerJob& job) {
    for (int i = 0; i < g_jobHandlerCount; ++i) {
        if (g_jobHandlers[i].code == job.mCode) {
            if (g_jobHandlers[i].run) g_jobHandlers[i].run(job);
            return;
        }
    }
}

int StartWorkerThreads() {
    if (g_startedWorkers) return 0;
    // g_workerCount was computed with the system information at start-up.
    const int count = g_workerCount < 1 ? 1 : (g_workerCount > kMaxWorkers ? kMaxWorkers : g_workerCount);
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        WorkerSlot& slot = g_workers[i];
        slot.go.reset(new (std::nothrow) WorkerEvent(false));
        slot.done.reset(new (std::nothrow) WorkerEvent(false));
        if (!slot.go || !slot.done) failed = true;
    }
    if (failed) {
        ShowMessageBox(nullptr, Sj(u8"[エラー]\n\nイベントが作成できませんでした。"));
        return -1;
    }
    g_workerStop.store(false);
    for (int i = 0; i < count; ++i) {
        WorkerSlot& slot = g_workers[i];
        g_workerJobs[i].mIndex = i;
        slot.ended.store(false);
        slot.thread.reset(new (std::nothrow) plat::Thread());
        WorkerJob* job = &g_workerJobs[i];
        if (!slot.thread || !slot.thread->Start([job](const std::atomic<bool>&) { WorkerThreadProc(job); })) {
            failed = true;
            break;
        }
        ++g_startedWorkers;
    }
    if (failed) {
        ShowMessageBox(nullptr, Sj(u8"[エラー]\n\nスレッドが起動できませんでした。"));
        return -1;
    }
    InstallScalerJobs();
    return 0;
}

void StopWorkerThreads() {
    RemoveScalerJobs();
    std::lock_guard<std::mutex> guard(g_postMutex);
    g_workerStop.store(true);
    for (int i = 0; i < g_startedWorkers; ++i) g_workers[i].go->Set();
    for (int i = 0; i < g_startedWorkers; ++i) {
        WorkerSlot& slot = g_workers[i];
        slot.thread->Join();
        slot.thread.reset();
        slot.go.reset();
        slot.done.reset();
    }
    g_startedWorkers = 0;
    g_workerWaiting.store(0);
}

bool WorkerThreadsRunning() { return g_startedWorkers > 0; }

bool WorkersIdle() { return g_workerWaiting.load() >= g_startedWorkers; }

WorkerPostLock::WorkerPostLock() { g_postMutex.lock(); }
WorkerPostLock::~WorkerPostLock() { g_postMutex.unlock(); }
bool WorkerPostLock::TryLock() { return g_postMutex.try_lock(); }
void WorkerPostLock::Unlock() { g_postMutex.unlock(); }

void RunPostedJobs(int count, bool shared) {
    if (count < 1) return;
    if (count > kMaxWorkers) count = kMaxWorkers;
    // Every worker that takes a job is woken before any is waited for, so
    // they start together; the poster runs job 0 itself meanwhile instead of
    // sleeping. Each job a worker takes is followed by one done wait on the
    // same worker, and the bands are disjoint, so the bytes are those of any
    // order.
    bool woken[kMaxWorkers] = {}, posted[kMaxWorkers] = {};
    for (int i = 1; i < count; ++i) {
        WorkerSlot& slot = g_workers[i];
        if (i >= g_startedWorkers || slot.ended.load()) continue;
        slot.claim.store(kClaimPosted, std::memory_order_release);
        slot.go->Set();
        woken[i] = true;
    }
    if (count > 1) {
        g_lastPostCount.store(count, std::memory_order_relaxed);
        g_postedSinceEarlyWake.store(true, std::memory_order_relaxed);
    }
    RunWorkerJob(g_workerJobs[0]);
    for (int i = 1; i < count; ++i) {
        if (!woken[i]) continue;
        WorkerSlot& slot = g_workers[i];
        // Shared work is all handed out once job 0 ends: a worker that has
        // not started would find nothing, so the frame does not wait for its
        // wake-up (a loaded machine can take milliseconds to give it one).
        uint32_t claim = kClaimPosted;
        if (shared && slot.claim.compare_exchange_strong(claim, kClaimRevoked, std::memory_order_acq_rel)) continue;
        slot.done->Wait();
        posted[i] = !slot.ended.load();
    }
    // Jobs no worker took (no workers started, a worker ended, or a shared
    // job taken back) run here.
    for (int i = 1; i < count; ++i) {
        if (!posted[i]) RunWorkerJob(g_workerJobs[i]);
    }
}

void WakeWorkersEarly() {
    // Nothing posted since the last early wake: the workers may sleep on.
    if (!g_postedSinceEarlyWake.exchange(false, std::memory_order_relaxed)) return;
    // A poster holding the pool wakes them itself.
    std::unique_lock<std::mutex> hold(g_postMutex, std::try_to_lock);
    if (!hold) return;
    const int count = std::min(g_lastPostCount.load(std::memory_order_relaxed), g_startedWorkers.load());
    for (int i = 1; i < count; ++i) {
        if (!g_workers[i].ended.load()) g_workers[i].go->Nudge();
    }
}

int SleepingWorkers() {
    std::lock_guard<std::mutex> guard(g_postMutex);
    int asleep = 0;
    for (int i = 0; i < g_startedWorkers; ++i) asleep += g_workers[i].go->Sleeping() ? 1 : 0;
    return asleep;
}

uint64_t EarlyWakeCount() {
    std::lock_guard<std::mutex> guard(g_postMutex);
    uint64_t wakes = 0;
    for (int i = 0; i < g_startedWorkers; ++i) wakes += g_workers[i].go->NudgedWakes();
    return wakes;
}

void PostWorkerJobs(int count, const std::function<void(int i, WorkerJob& job)>& fill, bool shared) {
    if (count > g_workerCount) count = g_workerCount;
    if (count < 1) count = 1;
    WorkerPostLock hold;
    for (int i = 0; i < count; ++i) {
        fill(i, g_workerJobs[i]);
    }
    RunPostedJobs(count, shared);
}
