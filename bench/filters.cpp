// Each filter of command 2 over a whole 1280 x 720 layer into a target
// layer (the dispatch, the new image and its install included), on one and
// on four workers. The filters run on the calling thread, so the two worker
// counts show the same figures: the pool is started to show that nothing
// waits on it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "core/object_tree.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "core/utilities.h"
#include "layer/cg_record.h"
#include "layer/filters.h"
#include "layer/layer_buffer.h"
#include "pixel/pixel_tables.h"
#include "pixel/row_kernels.h"
#include "pixel/worker_pool.h"
#include "platform/host.h"

namespace {

// Times ApplyFilter for one row of kRuns per benchmark case, from a noise-filled source layer into
// a target layer. Scene() builds both layers on first use and keeps them for the whole process, so
// later cases share them. BM_Filter restarts the worker pool before its timed loop and stops it
// after, and FilterArgs registers the pairs of table index and worker limit that it reads back
// from the state.
constexpr int kWidth = 1280, kHeight = 720;

struct Layers {
    ObjectNode* source;
    ObjectNode* target;
};

Layers& Scene() {
    static Layers layers = [] {
        DetectCpuFeatures();
        InstallRowKernels();
        BuildProductTables();
        InstallLayerRecordHooks();
        SeedRandom(1);
        CreateObjectRoots(kWidth, kHeight);
        Layers l{};
        l.source = CreateNode(g_layerRoot, "W0/src", 0, 1);
        l.target = CreateNode(g_layerRoot, "W0/dst", 0, 2);
        CGRecord* cg = CreateNodeCG(l.source);
        CreateNodeCG(l.target);
        cg->mWidth = cg->mBufWidth = kWidth;
        cg->mHeight = cg->mBufHeight = kHeight;
        cg->mAlpha = 1;
        ReallocCGBuffer(cg->mImage, kWidth, kHeight);
        // Set after the allocation, so that both pointers name the new buffer.
        cg->mPixels = cg->mImage;
        std::mt19937 rng(7);
        for (size_t i = 0; i < size_t{kWidth} * kHeight * 4; ++i) cg->mImage[i] = static_cast<uint8_t>(rng());
        return l;
    }();
    return layers;
}

struct FilterRun {
    int32_t code;
    // 64 bits wide because the mode 3 fill passes 0x80336699 (2,150,852,249), which does not fit a
    // signed 32-bit value.
    int64_t a;
    int32_t b;
    uint8_t mode;
};
// The index into this table is the first benchmark argument. The code alone does not tell rows
// apart: kFilterFill stands at 17, 18 and 19 with modes 1, 2 and 3.
constexpr FilterRun kRuns[] = {
    {kFilterBrightness, 160, 0, 0}, {kFilterWeightedBlur, 8, 0, 0}, {kFilterBoxBlurH, 8, 0, 0},
    {kFilterBoxBlurV, 8, 0, 0},     {kFilterBoxBlur2D, 8, 0, 0},    {kFilterSoftShadow, 8, 0, 0},
    {kFilterBoxShadow, 8, 0, 0},    {kFilterCopyWithProperties, 0, 0, 0}, {kFilterRectCopy, 0, 0, 0},
    {kFilterScatter, 8, 0, 0},      {kFilterMirror, 0, 0, 0},       {kFilterTone, 0xC08040, 0, 0},
    {kFilterThreshold, 128, 0, 0},  {kFilterMosaic, 8, 0, 0},       {kFilterWaveH, 10, 30, 0},
    {kFilterWaveV, 10, 30, 0},      {kFilterWaveHV, 10, 30, 0},     {kFilterFill, 0x336699, 0, 1},
    {kFilterFill, 0x80, 0, 2},      {kFilterFill, 0x80336699, 0, 3}, {kFilterAlphaRamp, 100, 1000, 1},
    {kFilterNegative, 0, 0, 0},     {kFilterSaturation, 200, 0, 0}, {kFilterFlip, 0, 0, 0},
    {kFilterSepia, 0, 0, 0},        {kFilterSwirl, 900, 0, 0},
};

void BM_Filter(benchmark::State& state) {
    Layers& l = Scene();
    const FilterRun& run = kRuns[state.range(0)];
    StopWorkerThreads();
    // The limit has to be in place before the count is computed, and the pool is stopped while
    // both change.
    g_maxWorkers = static_cast<uint8_t>(state.range(1));
    ComputeWorkerCount(plat::ProcessorCount());
    StartWorkerThreads();
    for (auto _ : state) {
        ApplyFilter(run.code, l.source, l.target, 0, 0, kWidth - 1, kHeight - 1, run.a, run.b, 1, run.mode);
        // The image pointer is fetched from the node on every pass because the filter installs a
        // new image in the target.
        benchmark::DoNotOptimize(static_cast<CGRecord*>(l.target->mPayload)->mImage[0]);
    }
    state.SetLabel("code " + std::to_string(run.code) + (run.mode ? " mode " + std::to_string(run.mode) : ""));
    state.counters["workers"] = g_workerCount;
    // Items are pixels, 921,600 for each pass.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    StopWorkerThreads();
}

void FilterArgs(benchmark::internal::Benchmark* b) {
    for (int64_t i = 0; i < static_cast<int64_t>(std::size(kRuns)); ++i)
        for (int64_t workers : {1, 4}) b->Args({i, workers});
}
BENCHMARK(BM_Filter)->Apply(FilterArgs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
