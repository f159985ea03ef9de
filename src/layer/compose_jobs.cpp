// The blend jobs of composition. Composition queues every blend (and the
// clearing of the uncovered region) of one target, in drawing order, and
// posts them once: each worker takes bands of the target's rows and runs
// every queued blend inside a band, in order. Each row still goes through
// the same row function with the same arguments as a blit-by-blit posting,
// so the bytes do not depend on how the rows are split.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/types/cg_record.h"
#include "core/types/worker_job.h"
#include "layer/compose.h"
#include "layer/layer_hooks.h"
#include "pixel/blend_modes.h"
#include "pixel/row_kernels.h"
#include "pixel/worker_pool.h"

namespace {

// One queued blend (codes 101-104) or clear (code 0) of a target.
struct BlendOp {
    int32_t code;
    const CGRecord* layer;
    const CGRecord* rule;
    const uint8_t* rulePixels;
    BlendRowFn plain;
    BlendMaskRowFn mask;
    int32_t width, height, srcX, srcY, dstX, dstY;
    int32_t cost;  // rough time per pixel, for balancing the bands
};

// A posting cuts the rows into a few bands per job, job i owning the i-th
// run of them: it takes its own bands first (the same rows, so the same
// caches, frame after frame) and then the bands left in the other jobs' runs,
// so a worker the system holds up leaves its share to the others. The bands
// of a run shrink from first to last (costs in the ratio 12 : 11 : ... : 1):
// the owner starts on long runs of rows, and what the others take at the end
// of a frame is small, so the first job done waits little for the last band.
constexpr int kBandsPerWorker = 12;
constexpr int kMaxBands = kBandsPerWorker * kMaxWorkers;

// The next band of one job's run; a cache line each, so taking a band does
// not disturb the lines the others read.
struct alignas(64) BandRun {
    std::atomic<int> next{0};
    int end = 0;
};

struct BlendBatch {
    CGRecord* target = nullptr;
    std::vector<BlendOp> ops;
    bool readsWeights = false;  // a queued rule blend reads g_transitionWeights
    int64_t pixels = 0, cost = 0;
    std::vector<int64_t> rowCost;  // per target row, reused
    int32_t bands[kMaxBands + 1] = {};
    int jobCount = 0;
    BandRun runs[kMaxWorkers];
};

// Composition runs on the frame thread only.
BlendBatch g_blendBatch;

// Rows [first, end) of the op, counted from its destination y.
void RunOpRows(const CGRecord* target, const BlendOp& op, int32_t first, int32_t end) {
    const size_t bytes = static_cast<size_t>(op.width) * 4;
    for (int32_t r = first; r < end; ++r) {
        uint8_t* dst = target->mPixels + (static_cast<size_t>(op.dstY + r) * target->mWidth + op.dstX) * 4;
        if (op.code == 0) {
            g_rowKernels.RowKernelZero(dst, bytes);
            continue;
        }
        const CGRecord* layer = op.layer;
        const uint8_t* src = layer->mPixels + (static_cast<size_t>(op.srcY + r) * layer->mWidth + op.srcX) * 4;
        if (op.plain) {
            op.plain(dst, src, BlendOpacity(layer->mOpacity), bytes);
        } else {
            const uint8_t* ruleRow = op.rulePixels + (static_cast<size_t>(op.srcY + r) * op.rule->mWidth + op.srcX) * 4;
            op.mask(dst, src, ruleRow, layer->mProgress, layer->mVague, bytes);
        }
    }
}

// Every op of the batch inside target rows [first, end).
void RunBand(const BlendBatch& batch, int32_t first, int32_t end) {
    for (const BlendOp& op : batch.ops) {
        const int32_t a = std::max(first, op.dstY), b = std::min(end, op.dstY + op.height);
        if (a < b) RunOpRows(batch.target, op, a - op.dstY, b - op.dstY);
    }
}

// Bands are disjoint and every op of a band runs in order, so which job
// takes a band does not change the bytes.
void RunBandJob(WorkerJob& job) {
    auto* batch = JobPtr<BlendBatch>(job, kBandBatch);
    if (!batch || batch->jobCount < 1) return;
    const int n = batch->jobCount;
    const int self = job.mIndex >= 0 && job.mIndex < n ? job.mIndex : 0;
    for (int k = 0; k < n; ++k) {
        BandRun& run = batch->runs[(self + k) % n];
        for (int b = run.next.fetch_add(1, std::memory_order_relaxed); b < run.end;
             b = run.next.fetch_add(1, std::memory_order_relaxed)) {
            RunBand(*batch, batch->bands[b], batch->bands[b + 1]);
        }
    }
}

// Where the bands of `runs` runs split rows [lo, hi): run j ends at the
// share (j + 1) / runs of the summed cost (so a band full of layers is not
// left to one worker), and inside a run band b costs kBandsPerWorker - b.
void SplitBands(BlendBatch& batch, int32_t lo, int32_t hi, int runs, int32_t* bounds) {
    std::vector<int64_t>& cost = batch.rowCost;
    cost.assign(static_cast<size_t>(hi - lo) + 1, 0);
    for (const BlendOp& op : batch.ops) {
        const int64_t perRow = static_cast<int64_t>(op.width) * op.cost;
        cost[static_cast<size_t>(op.dstY - lo)] += perRow;
        cost[static_cast<size_t>(op.dstY + op.height - lo)] -= perRow;
    }
    constexpr int64_t kB = kBandsPerWorker, kRunShares = kB * (kB + 1) / 2;
    // The cost before bound k, in units of the total over runs * kRunShares.
    auto sharesBefore = [](int k) {
        const int64_t run = k / kBandsPerWorker, b = k % kBandsPerWorker;
        return run * kRunShares + b * kB - b * (b - 1) / 2;
    };
    const int n = runs * kBandsPerWorker;
    const int64_t units = runs * kRunShares;
    int64_t perRow = 0, done = 0;
    int k = 1;
    int64_t next = batch.cost * sharesBefore(k);  // the share bound k waits for
    bounds[0] = lo;
    for (int32_t y = lo; y < hi && k < n; ++y) {
        perRow += cost[static_cast<size_t>(y - lo)];
        done += perRow;
        const int64_t reached = done * units;
        while (k < n && reached >= next) {
            bounds[k++] = y + 1;
            next = batch.cost * sharesBefore(k);
        }
    }
    while (k < n) bounds[k++] = hi;
    bounds[n] = hi;
}

void Clear(BlendBatch& batch) {
    batch.ops.clear();
    batch.target = nullptr;
    batch.readsWeights = false;
    batch.pixels = batch.cost = 0;
}

// Rough time per pixel of each mode's rows against a copy (measured on the
// vector forms; the rule rows are table rows, slower still).
constexpr int32_t kModeCost[kBlendModeCount] = {2, 2, 2, 4, 8, 5, 3, 3, 4, 4, 7, 8, 9, 4, 7, 13, 13, 4, 5};

int32_t OpCost(int32_t code, int64_t mode, int64_t opacity) {
    if (code == 0) return 1;  // a clear
    const int m = (mode < 0 || mode >= kBlendModeCount) ? 0 : static_cast<int>(mode);
    if (code == kJobBlendPlain && m == 0 && opacity >= 256) return 1;  // a copy
    const int32_t cost = kModeCost[m];
    return code == kJobBlendMask || code == kJobBlendMaskAlpha ? cost + 12 : cost;
}

void Queue(CGRecord* target, const BlendOp& op) {
    BlendBatch& batch = g_blendBatch;
    if (batch.target != target) FlushBlendJobs();
    batch.target = target;
    batch.ops.push_back(op);
    const int64_t pixels = static_cast<int64_t>(op.width) * op.height;
    batch.pixels += pixels;
    batch.cost += pixels * op.cost;
    if (op.mask) batch.readsWeights = true;
}

}  // namespace

int64_t g_composeInlinePixels = 16384;

void QueueBlend(int32_t code, CGRecord* target, const CGRecord* layer, const BlitRect& blit, const CGRecord* rule) {
    if (blit.mHeight <= 0 || blit.mWidth <= 0) return;
    const int index = BlendRowIndex(layer->mBlend, layer->mOpacity);
    BlendOp op{};
    op.code = code;
    op.layer = layer;
    switch (code) {
        case kJobBlendPlain: op.plain = g_blendRowPlain[index]; break;
        case kJobBlendAlpha: op.plain = g_blendRowAlpha[index]; break;
        case kJobBlendMask: op.mask = g_blendRowMask[index]; break;
        case kJobBlendMaskAlpha: op.mask = g_blendRowMaskAlpha[index & ~1]; break;
        default: return;
    }
    if (op.mask) {
        if (!rule || !rule->mPixels) return;
        op.rule = rule;
        op.rulePixels = rule->mPixels;
    }
    if (!op.plain && !op.mask) return;
    op.width = blit.mWidth;
    op.height = blit.mHeight;
    op.srcX = blit.mOffsetX;
    op.srcY = blit.mOffsetY;
    op.dstX = blit.mDstX;
    op.dstY = blit.mDstY;
    op.cost = OpCost(code, layer->mBlend, layer->mOpacity);
    // A layer that reads the target itself sees every earlier blend whole.
    const bool readsTarget = layer == target || (op.rule && op.rule == target);
    if (readsTarget) FlushBlendJobs();
    Queue(target, op);
    if (readsTarget) FlushBlendJobs();
}

void QueueClear(CGRecord* target, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    BlendOp op{};
    op.code = 0;
    op.width = width;
    op.height = height;
    op.dstX = x;
    op.dstY = y;
    op.cost = OpCost(0, 0, 256);
    Queue(target, op);
}

bool BlendJobsRead(const CGRecord* record) {
    for (const BlendOp& op : g_blendBatch.ops) {
        if (op.layer == record || op.rule == record) return true;
    }
    return false;
}

bool BlendJobsReadWeights() { return g_blendBatch.readsWeights; }

void FlushBlendJobs() {
    static std::once_flag installed;
    std::call_once(installed, InstallCompositor);
    BlendBatch& batch = g_blendBatch;
    if (batch.ops.empty()) {
        Clear(batch);
        return;
    }
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (const BlendOp& op : batch.ops) {
        lo = std::min(lo, op.dstY);
        hi = std::max(hi, op.dstY + op.height);
    }
    // Workers without a band stay asleep: small postings use fewer of them.
    const int64_t perBand = std::max<int64_t>(g_composeInlinePixels, 1);
    int n = static_cast<int>(std::min<int64_t>(g_workerCount < 1 ? 1 : g_workerCount, batch.pixels / perBand));
    if (!WorkerThreadsRunning() || n <= 1 || batch.pixels < g_composeInlinePixels) {
        RunBand(batch, lo, hi);
        Clear(batch);
        return;
    }
    n = std::min(n, kMaxWorkers);
    SplitBands(batch, lo, hi, n, batch.bands);
    batch.jobCount = n;
    for (int i = 0; i < n; ++i) {
        batch.runs[i].next.store(i * kBandsPerWorker, std::memory_order_relaxed);
        batch.runs[i].end = (i + 1) * kBandsPerWorker;
    }
    // Every job takes bands from the batch: shared work.
    PostWorkerJobs(
        n,
        [&](int, WorkerJob& job) {
            job.mCode = kJobBlendBand;
            SetJobPtr(job, kBandBatch, &batch);
        },
        true);
    Clear(batch);
}

void InstallCompositor() {
    SetWorkerJobHandler(kJobBlendBand, RunBandJob);
    g_composeGroupImage = ComposeGroupImage;
}

namespace {
// The blend jobs and the group-image hook are in place before start-up runs.
const bool kCompositorInstalled = (InstallCompositor(), true);
}  // namespace
