// The image worker pool: a few threads that run pixel work split by rows.
// Each worker has one job record and two auto-reset events: go, and done,
// which the worker sets after its job (or instead of it when it ends). A
// poster fills the records of the workers it uses, wakes each, runs job 0
// itself, then waits for each worker's done.
//
// Only one poster may use the pool at a time: every posting holds the pool
// lock from the first fill to the last done wait, so the frame thread and the
// decode thread never interleave their job records.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "core/settings.h"
#include "core/types/worker_job.h"

constexpr int kMaxWorkers = 4;

// Number of workers: min(g_maxWorkers, max(g_minWorkers, processors)), at
// most kMaxWorkers. The settings loader sets g_maxWorkers (core/settings.h)
// to 1 when multi-threaded drawing is off ("tkcfg.dat" word 4 is 0).
extern int8_t g_workerCount;
extern uint8_t g_minWorkers;
extern WorkerJob g_workerJobs[kMaxWorkers];
// How many workers sit in their wait for a job; the pool is idle when all do.
extern std::atomic<int32_t> g_workerWaiting;

// Sets g_workerCount from a processor count; returns it.
int ComputeWorkerCount(unsigned processors);
// Starts g_workerCount threads (ComputeWorkerCount ran with the system
// information). 0, or -1 after a message box.
int StartWorkerThreads();
// Wakes every worker with the stop request and joins them (shutdown).
void StopWorkerThreads();
bool WorkerThreadsRunning();
// True while every started worker waits for a job (the message pump's idle flag).
bool WorkersIdle();

// Wakes the workers the last posting used, when one has posted since the
// last early wake, so they are up when the next posting comes (the frame
// step calls it before the frame's input and scripts): each looks for its
// job for about a millisecond and then sleeps again. Any thread; a posting
// under way makes it do nothing.
void WakeWorkersEarly();
// Started workers asleep in their wait now, and wake-ups taken from
// WakeWorkersEarly so far (for tests).
int SleepingWorkers();
uint64_t EarlyWakeCount();

// Job handlers by code; the subsystems that post a code set its handler at
// start-up. A code without a handler does nothing.
using WorkerJobFn = void (*)(WorkerJob& job);
bool SetWorkerJobHandler(int32_t code, WorkerJobFn run);
// Runs one job on the calling thread, as a worker would.
void RunWorkerJob(WorkerJob& job);

// The first row of band i of n over rows (signed 32-bit division).
inline int32_t WorkerBandStart(int32_t rows, int i, int n) {
    return static_cast<int32_t>(static_cast<int64_t>(rows) * i / n);
}

// Holds the pool for one posting.
class WorkerPostLock {
public:
    WorkerPostLock();
    ~WorkerPostLock();
    WorkerPostLock(const WorkerPostLock&) = delete;
    WorkerPostLock& operator=(const WorkerPostLock&) = delete;
    // A lock that gives up at once when another poster holds the pool.
    static bool TryLock();
    static void Unlock();
};

// With the pool held: runs the filled jobs g_workerJobs[0..count), job 0 on
// the calling thread and the others on their workers, and waits for all.
// Without started workers (or after a worker has ended) the jobs run on the
// calling thread, with the same result. Shared jobs all take their work from
// one common store (as the composition bands do), so one that starts after
// job 0 has ended finds nothing left: the jobs of workers that have not
// started by then run on the calling thread instead of waiting for them.
void RunPostedJobs(int count, bool shared = false);

// Takes the pool, fills job i of count through fill (code and words; the
// index word stays) and runs them. count is clamped to 1..g_workerCount.
void PostWorkerJobs(int count, const std::function<void(int i, WorkerJob& job)>& fill, bool shared = false);
