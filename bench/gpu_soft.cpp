// One 1280 x 720 frame of the composition benchmark's scene (an opaque
// background, four 640 x 360 sprites with per-pixel alpha, a 50 %
// translucent 1200 x 200 message window) drawn through the software GPU
// device and read back, beside the CPU compositor on the same layers in the
// same run; the last benchmark reports the ratio of the two.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/object_tree.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "core/types/window_record.h"
#include "core/utilities.h"
#include "layer/cg_record.h"
#include "layer/compose.h"
#include "layer/dirty_rect.h"
#include "layer/layer_buffer.h"
#include "layer/layer_hooks.h"
#include "pixel/blend_modes.h"
#include "pixel/pixel_tables.h"
#include "pixel/row_kernels.h"
#include "pixel/worker_pool.h"
#include "platform/host.h"
#include "render/gpu_device.h"

namespace {

// Draws one fixed scene through two paths, the CPU compositor and the software GPU device, and
// times each alone and then both in turn. Scene() builds the layers and window once, and
// GpuScene() adds textures and a readback layer on top. The benchmarks share that one Bench, and
// each layer's mTexState says which path the next frame is meant for. Textured() must therefore be
// called before switching between CpuFrame() and GpuFrame().
constexpr int kWidth = 1280, kHeight = 720;

struct LayerPlan {
    int x, y, w, h;
    uint8_t alpha;
    int16_t opacity;
};
// The row number becomes the layer's name (W0/l0 to W0/l5) and the last argument of CreateNode. An
// opacity of 256 is full and 128 is the half-transparent message window.
constexpr LayerPlan kPlans[] = {
    {0, 0, kWidth, kHeight, 0, 256},  {40, 20, 640, 360, 1, 256},   {600, 40, 640, 360, 1, 256},
    {80, 330, 640, 360, 1, 256},      {560, 350, 640, 360, 1, 256}, {40, 500, 1200, 200, 0, 128},
};

struct Bench {
    WindowRecord window{};
    CGRecord screen{};
    CGRecord* set = nullptr;
    std::vector<CGRecord*> layers;
    ObjectNode* readback = nullptr;
};

// The lambda installed as g_windowRecord captures nothing, so the window reaches it through this
// variable.
WindowRecord* g_benchWindow = nullptr;

Bench& Scene() {
    static Bench b = [] {
        DetectCpuFeatures();
        InstallRowKernels();
        BuildProductTables();
        BuildBlendTables();
        InstallCompositor();
        InstallLayerRecordHooks();
        Bench s;
        CreateObjectRoots(kWidth, kHeight);
        ObjectNode* w0 = FindNodeByPath(g_layerRoot, "W0", 1);
        std::mt19937 rng(1);
        for (size_t i = 0; i < std::size(kPlans); ++i) {
            const LayerPlan& lp = kPlans[i];
            const std::string path = "W0/l" + std::to_string(i);
            CGRecord* cg = CreateNodeCG(CreateNode(g_layerRoot, path.c_str(), 0, static_cast<int64_t>(i)));
            cg->mX = lp.x;
            cg->mY = lp.y;
            // The position is held twice, in pixels and in hundredths: x = 40 gives mX100 = 4000.
            // Both must change together.
            cg->mX100 = lp.x * 100;
            cg->mY100 = lp.y * 100;
            cg->mScaleX = cg->mScaleY = 10000;
            cg->mWidth = cg->mBufWidth = lp.w;
            cg->mHeight = cg->mBufHeight = lp.h;
            cg->mAlpha = lp.alpha;
            cg->mOpacity = lp.opacity;
            ReallocCGBuffer(cg->mImage, lp.w, lp.h);
            cg->mPixels = cg->mImage;
            auto* px = reinterpret_cast<uint32_t*>(cg->mImage);
            for (int y = 0; y < lp.h; ++y) {
                for (int x = 0; x < lp.w; ++x) {
                    // Alpha rises from left to right: column 0 gives 0, column 320 gives 127 and
                    // column 639 gives 255. The divisor fits only layers 640 pixels wide, as the
                    // rows with alpha = 1 are. The other layers are fully opaque.
                    const uint32_t a = lp.alpha ? static_cast<uint32_t>((x * 255) / 639) : 255u;
                    px[static_cast<size_t>(y) * lp.w + x] = (static_cast<uint32_t>(rng()) & 0x00FFFFFFu) | (a << 24);
                }
            }
            s.layers.push_back(cg);
        }
        s.set = static_cast<CGRecord*>(w0->mPayload);
        s.window.mVisible = 1;
        s.window.mLayerSet = w0;
        s.window.mScreenImage = &s.screen;
        s.window.mGameWidth = kWidth;
        s.window.mGameHeight = kHeight;
        return s;
    }();
    return b;
}

// The GPU side: the device made once, every scene layer given textures and a
// hidden game-size layer to read the frame back into.
Bench& GpuScene() {
    // Runs once, after Scene(), and hands out the same object. The CPU benchmark comes through
    // here as well, so its scene is the same whichever benchmark is run first or filtered out.
    static Bench& b = [] () -> Bench& {
        Bench& s = Scene();
        g_benchWindow = &s.window;
        g_windowRecord = [](int index) -> const WindowRecord* { return index == 0 ? g_benchWindow : nullptr; };
        g_gpuLayers = 1;
        InstallGpuLayerHooks();
        // Set-up happens outside any benchmark state that could carry an error, so a failure ends
        // the process.
        if (InitDirect3D() != 0) std::abort();
        for (CGRecord* cg : s.layers) {
            // The flag is up only during the upload and then drops to 0, which leaves the scene
            // ready for a CPU frame.
            cg->mTexState = 1;
            if (UploadCgTextures(cg, 0, 512, 256) != 0) std::abort();
            cg->mTexState = 0;
        }
        s.readback = CreateNode(g_layerRoot, "W0/readback", 0, 100);
        CGRecord* rb = CreateNodeCG(s.readback);
        rb->mWidth = rb->mBufWidth = kWidth;
        rb->mHeight = rb->mBufHeight = kHeight;
        ReallocCGBuffer(rb->mImage, kWidth, kHeight);
        rb->mPixels = rb->mImage;
        // This layer hangs under W0 beside the scene's own layers, so it is made invisible to keep
        // its picture out of the frame.
        rb->mVisible = 0;
        return s;
    }();
    return b;
}

// Changes only the flag. The textures made in GpuScene() are kept, so switching paths uploads
// nothing.
void Textured(Bench& b, uint8_t state) {
    for (CGRecord* cg : b.layers) cg->mTexState = state;
}

// Marks the whole game area as changed before composing, with inclusive corners (1279, 719). This
// is repeated on every call because the dirty rectangles are reset at the end of the previous one.
void CpuFrame(Bench& b) {
    b.set->mDirty = 1;
    b.set->mChanged = 1;
    b.set->mStartCount = 1;
    b.set->mDirtyRect = Rect64{0, 0, kWidth - 1, kHeight - 1};
    ComposeWindow(&b.window);
    ResetDirtyRects(g_layerRoot->mFirstChild);
}

void GpuFrame(Bench& b) {
    // The readback target is set only around this one draw, so the cost of reading back falls
    // inside the timed frame.
    g_readbackLayer = b.readback;
    DrawFrameGpu();
    g_readbackLayer = nullptr;
}

// Leaves the pool running, so the caller has to stop it when its loop is done.
void UseWorkers(int n) {
    StopWorkerThreads();
    g_maxWorkers = static_cast<uint8_t>(n);
    ComputeWorkerCount(plat::ProcessorCount());
    StartWorkerThreads();
}

void BM_CpuCompose(benchmark::State& state) {
    Bench& b = GpuScene();
    UseWorkers(static_cast<int>(state.range(0)));
    Textured(b, 0);
    for (auto _ : state) {
        CpuFrame(b);
        benchmark::DoNotOptimize(b.set->mPixels[0]);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    StopWorkerThreads();
}

void BM_GpuSoftFrame(benchmark::State& state) {
    Bench& b = GpuScene();
    Textured(b, 1);
    for (auto _ : state) {
        GpuFrame(b);
        benchmark::DoNotOptimize(static_cast<CGRecord*>(b.readback->mPayload)->mPixels[0]);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    // Puts the layers back into the CPU state for whichever benchmark follows.
    Textured(b, 0);
}

// Both paths timed in turn, frame for frame: the software device's frame
// against the CPU compositor on one worker.
void BM_GpuSoftAgainstCpu(benchmark::State& state) {
    Bench& b = GpuScene();
    UseWorkers(1);
    using Clock = std::chrono::steady_clock;
    double cpu = 0, gpu = 0;
    for (auto _ : state) {
        // Switching back to the CPU state happens before t0 and is not timed, while switching to
        // textures falls between t1 and t2 and counts as GPU time.
        Textured(b, 0);
        auto t0 = Clock::now();
        CpuFrame(b);
        auto t1 = Clock::now();
        Textured(b, 1);
        GpuFrame(b);
        auto t2 = Clock::now();
        cpu += std::chrono::duration<double, std::milli>(t1 - t0).count();
        gpu += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    Textured(b, 0);
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpu / n;
    state.counters["gpu_ms"] = gpu / n;
    // The ratio of the summed times: 300 ms of GPU over 200 ms of CPU gives 1.5, and a value below
    // 1 means the software device was faster.
    state.counters["gpu_over_cpu"] = cpu > 0 ? gpu / cpu : 0;
    StopWorkerThreads();
}

// Wall time is used because CPU time would cover only the main thread and miss what the workers
// do.
BENCHMARK(BM_CpuCompose)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuSoftFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuSoftAgainstCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
