// The image worker pool: worker counts, bands, postings from one and from two
// threads, unknown codes, ending by stop and by the quit flag.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/engine_globals.h"
#include "pixel/scalers.h"
#include "pixel/worker_pool.h"
#include "support/watchdog.h"

namespace {

using support::Watchdog;

constexpr int32_t kMarkRows = 7001;
std::atomic<int> g_jobsRun{0};

// Words: 0 first row, 1 end row, 2 the row counters.
void MarkRows(WorkerJob& job) {
    auto* rows = JobPtr<std::atomic<int>>(job, 2);
    for (int32_t r = JobInt(job, 0); r < JobInt(job, 1); ++r) rows[r].fetch_add(1);
    g_jobsRun.fetch_add(1);
}

// Posts count bands over `height` rows; true when every row was marked once.
bool PostBands(std::vector<std::atomic<int>>& rows, int32_t height, int count) {
    for (int32_t r = 0; r < height; ++r) rows[r].store(0);
    PostWorkerJobs(count, [&](int i, WorkerJob& job) {
        job.mCode = kMarkRows;
        const int n = count < g_workerCount ? count : g_workerCount;
        SetJobInt(job, 0, WorkerBandStart(height, i, n));
        SetJobInt(job, 1, WorkerBandStart(height, i + 1, n));
        SetJobPtr(job, 2, rows.data());
    });
    for (int32_t r = 0; r < height; ++r) {
        if (rows[r].load() != 1) return false;
    }
    return true;
}

class WorkerPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetWorkerJobHandler(kMarkRows, MarkRows);
        g_minWorkers = 1;
        g_maxWorkers = 4;
        ComputeWorkerCount(8);  // as on an eight-processor machine: four workers
        ASSERT_EQ(StartWorkerThreads(), 0);
    }
    void TearDown() override {
        StopWorkerThreads();
        g_quitFlag.store(0);
    }
};

TEST(WorkerPoolSizing, CountAndBands) {
    struct Count {
        unsigned processors;
        uint8_t minWorkers, maxWorkers;
        int expected;
    };
    const Count counts[] = {{1, 1, 4, 1}, {8, 1, 4, 4}, {3, 1, 4, 3}, {8, 1, 1, 1}, {0, 1, 4, 1}, {2, 3, 4, 3}};
    for (const Count& c : counts) {
        g_minWorkers = c.minWorkers;
        g_maxWorkers = c.maxWorkers;
        EXPECT_EQ(ComputeWorkerCount(c.processors), c.expected) << c.processors << " processors";
        EXPECT_EQ(g_workerCount, c.expected);
    }
    g_minWorkers = 1;
    g_maxWorkers = 4;
    struct Bands {
        int32_t rows;
        int workers;
        std::vector<int32_t> sizes;
    };
    const Bands bands[] = {{5, 4, {1, 1, 1, 2}}, {7, 4, {1, 2, 2, 2}}, {10, 1, {10}}, {2, 4, {0, 1, 0, 1}}};
    for (const Bands& b : bands) {
        std::vector<int32_t> sizes;
        for (int i = 0; i < b.workers; ++i) {
            sizes.push_back(WorkerBandStart(b.rows, i + 1, b.workers) - WorkerBandStart(b.rows, i, b.workers));
        }
        EXPECT_EQ(sizes, b.sizes) << b.rows << " rows on " << b.workers;
    }
}

TEST_F(WorkerPoolTest, EveryRowOnceOverManyPostings) {
    Watchdog dog(120);
    std::vector<std::atomic<int>> rows(2000);
    std::mt19937 rng(3);
    for (int k = 0; k < 2000; ++k) {
        const int32_t height = static_cast<int32_t>(rng() % 2000);
        ASSERT_TRUE(PostBands(rows, height, 1 + static_cast<int>(rng() % 4))) << "posting " << k;
    }
}

TEST_F(WorkerPoolTest, TwoPostersNeverShareThePool) {
    Watchdog dog(120);
    std::atomic<bool> ok{true};
    auto poster = [&](unsigned seed) {
        std::vector<std::atomic<int>> rows(700);
        std::mt19937 rng(seed);
        for (int k = 0; k < 500 && ok.load(); ++k) {
            if (!PostBands(rows, 1 + static_cast<int32_t>(rng() % 700), 4)) ok.store(false);
        }
    };
    std::thread a(poster, 1u), b(poster, 2u);
    a.join();
    b.join();
    EXPECT_TRUE(ok.load());
}

TEST_F(WorkerPoolTest, UnknownCodeOnlyReportsIdle) {
    Watchdog dog(30);
    g_jobsRun.store(0);
    PostWorkerJobs(4, [](int, WorkerJob& job) { job.mCode = 424242; });
    EXPECT_EQ(g_jobsRun.load(), 0);
    // Idle again: every worker back in its wait.
    for (int k = 0; k < 2000 && !WorkersIdle(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(WorkersIdle());
}

TEST_F(WorkerPoolTest, StopWhileWaitingRunsNoJob) {
    Watchdog dog(30);
    g_jobsRun.store(0);
    StopWorkerThreads();
    EXPECT_FALSE(WorkerThreadsRunning());
    EXPECT_EQ(g_jobsRun.load(), 0);
    // Without workers a posting runs on the poster, with the same result.
    std::vector<std::atomic<int>> rows(100);
    EXPECT_TRUE(PostBands(rows, 99, 4));
}

TEST_F(WorkerPoolTest, QuitFlagEndsWorkersButPostingsComplete) {
    Watchdog dog(30);
    std::vector<std::atomic<int>> rows(64);
    ASSERT_TRUE(PostBands(rows, 64, 4));
    SetQuitFlag();
    // The workers end on their next go; the jobs they did not take run here.
    EXPECT_TRUE(PostBands(rows, 64, 4));
    EXPECT_TRUE(PostBands(rows, 63, 4));
}

// Postings far apart find the workers asleep, and jobs that outlast the
// poster's own put the poster to sleep in its wait: both sides must be woken
// (a lost wake-up hangs here).
constexpr int32_t kSlowMarkRows = 7002;
void SlowMarkRows(WorkerJob& job) {
    if (job.mIndex != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    MarkRows(job);
}

TEST_F(WorkerPoolTest, SleepingWorkersAndASleepingPosterAreWoken) {
    Watchdog dog(60);
    SetWorkerJobHandler(kSlowMarkRows, SlowMarkRows);
    std::vector<std::atomic<int>> rows(64);
    for (int k = 0; k < 40; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(k % 2 == 0 ? 2 : 0));
        for (auto& r : rows) r.store(0);
        PostWorkerJobs(4, [&](int i, WorkerJob& job) {
            job.mCode = kSlowMarkRows;
            SetJobInt(job, 0, WorkerBandStart(64, i, 4));
            SetJobInt(job, 1, WorkerBandStart(64, i + 1, 4));
            SetJobPtr(job, 2, rows.data());
        });
        for (int32_t r = 0; r < 64; ++r) ASSERT_EQ(rows[r].load(), 1) << "posting " << k << ", row " << r;
    }
}

// Polls until the condition holds (the watchdog ends a test that waits for ever).
template <class Condition>
void WaitUntil(Condition condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// An early wake wakes the sleeping workers the last posting used, once per
// posting; woken without a job, they sleep again.
TEST_F(WorkerPoolTest, EarlyWakeWakesTheLastPostingsWorkersAndTheySleepAgain) {
    Watchdog dog(60, "early wake test");
    std::vector<std::atomic<int>> rows(64);
    struct Case {
        int posted;  // jobs of the posting before the early wakes
        uint64_t woken;
    };
    const Case cases[] = {{4, 3}, {2, 1}, {1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.posted);
        ASSERT_TRUE(PostBands(rows, 64, c.posted));
        WaitUntil([] { return SleepingWorkers() == 4; });
        const uint64_t before = EarlyWakeCount();
        WakeWorkersEarly();
        WaitUntil([&] { return EarlyWakeCount() >= before + c.woken; });
        WaitUntil([] { return SleepingWorkers() == 4; });
        // Nothing posted since: the next early wake leaves them asleep.
        WakeWorkersEarly();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(EarlyWakeCount(), before + c.woken);
        EXPECT_EQ(SleepingWorkers(), 4);
    }
}

// Early wakes from another thread at any moment of the postings, asleep,
// looking or busy, lose no job and no wake-up.
TEST_F(WorkerPoolTest, EarlyWakesAmidPostingsLoseNothing) {
    Watchdog dog(120, "early wake test");
    std::atomic<bool> posting{true};
    std::thread waker([&] {
        std::mt19937 rng(5);
        while (posting.load()) {
            WakeWorkersEarly();
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
        }
    });
    std::vector<std::atomic<int>> rows(500);
    std::mt19937 rng(6);
    for (int k = 0; k < 600; ++k) {
        if (k % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1500));
        if (k % 7 == 0) WakeWorkersEarly();
        ASSERT_TRUE(PostBands(rows, 1 + static_cast<int32_t>(rng() % 500), 1 + static_cast<int>(rng() % 4)))
            << "posting " << k;
    }
    posting.store(false);
    waker.join();
}

// Words: 0 rows, 1 the next row to take, 2 the row counters. Every job
// takes rows until none is left: shared work.
constexpr int32_t kTakeRows = 7003;
void TakeRows(WorkerJob& job) {
    auto* next = JobPtr<std::atomic<int>>(job, 1);
    auto* rows = JobPtr<std::atomic<int>>(job, 2);
    for (int r = next->fetch_add(1); r < JobInt(job, 0); r = next->fetch_add(1)) rows[r].fetch_add(1);
}

// Small shared postings after the workers have slept end on the poster
// before a worker is up: its job is taken back, and its late wake-up must
// neither run it again nor read the next posting's records.
TEST_F(WorkerPoolTest, SharedPostingsRunEveryRowOnceWhenWorkersWakeLate) {
    Watchdog dog(120, "shared posting test");
    SetWorkerJobHandler(kTakeRows, TakeRows);
    std::vector<std::atomic<int>> rows(3000);
    std::atomic<int> next{0};
    std::mt19937 rng(8);
    for (int k = 0; k < 1500; ++k) {
        if (k % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 600));
        if (k % 9 == 0) WakeWorkersEarly();
        const int32_t height = 1 + static_cast<int32_t>(rng() % (k % 2 ? 3000 : 40));
        for (int32_t r = 0; r < height; ++r) rows[r].store(0);
        next.store(0);
        PostWorkerJobs(
            1 + static_cast<int>(rng() % 4),
            [&](int, WorkerJob& job) {
                job.mCode = kTakeRows;
                SetJobInt(job, 0, height);
                SetJobPtr(job, 1, &next);
                SetJobPtr(job, 2, rows.data());
            },
            true);
        for (int32_t r = 0; r < height; ++r) ASSERT_EQ(rows[r].load(), 1) << "posting " << k << ", row " << r;
        // A plain posting between them still waits for every worker's job.
        if (k % 5 == 0) {
            ASSERT_TRUE(PostBands(rows, 1 + static_cast<int32_t>(rng() % 3000), 4)) << "posting " << k;
        }
    }
}

TEST_F(WorkerPoolTest, ScalerBandsOnTheWorkersMatchOneBand) {
    Watchdog dog(30);
    const int32_t sw = 37, sh = 23, dw = 61, dh = 45;
    std::vector<uint8_t> source(static_cast<size_t>(sw) * 4 * (sh + 1) + 4);
    std::mt19937 rng(9);
    for (auto& b : source) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> pooled(static_cast<size_t>(dw) * dh * 4), inlined(pooled.size());
    ASSERT_NE(g_scaleBandRunner, nullptr);
    ScaleBilinearThreaded(pooled.data(), source.data(), 0, 0, sw * 100 - 1, sh * 100 - 1, sw, sh, dw * 100, dh * 100);
    StopWorkerThreads();
    EXPECT_EQ(g_scaleBandRunner, nullptr);
    ScaleBilinearThreaded(inlined.data(), source.data(), 0, 0, sw * 100 - 1, sh * 100 - 1, sw, sh, dw * 100, dh * 100);
    EXPECT_EQ(pooled, inlined);
}

}  // namespace
