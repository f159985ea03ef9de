// Composition of the 1280 x 720 anchor scene (an opaque background, four
// 640 x 360 sprites with per-pixel alpha, a 50 % translucent 1200 x 200
// message window), on one to four workers, beside pixman compositing the same
// layers on a8r8g8b8 (OVER, a constant mask for the opacity); the same scene
// with the sprites in four blend modes beside pixman's blend operators; and
// the row kernels and mode rows alone beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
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
#include "pixel/blend_modes.h"
#include "pixel/pixel_tables.h"
#include "pixel/row_kernels.h"
#include "pixel/worker_pool.h"
#include "platform/host.h"

#if TALVEK_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

constexpr int kWidth = 1280, kHeight = 720;

struct LayerPlan {
    int x, y, w, h;
    uint8_t alpha;   // per-pixel alpha
    int16_t opacity;
};
// Four 640 x 360 sprites (as much as the screen together) and the message window.
constexpr LayerPlan kSprites[] = {
    {40, 20, 640, 360, 1, 256}, {600, 40, 640, 360, 1, 256}, {80, 330, 640, 360, 1, 256}, {560, 350, 640, 360, 1, 256},
};
// The blend modes of the sprites in the mixed scene: multiply, overlay, soft
// light, dodge.
constexpr uint8_t kSpriteModes[] = {3, 10, 15, 11};
constexpr LayerPlan kMessage{40, 500, 1200, 200, 0, 128};

uint32_t Pixel(std::mt19937& rng, bool alphaRamp, int x) {
    uint32_t v = static_cast<uint32_t>(rng()) & 0x00FFFFFFu;
    const uint32_t a = alphaRamp ? static_cast<uint32_t>((x * 255) / 639) : 255u;
    return v | (a << 24);
}

struct Scene {
    std::vector<std::vector<uint32_t>> images;  // background, sprites, message (B,G,R,A words)
    std::vector<LayerPlan> plans;
};

const Scene& SceneImages() {
    static const Scene scene = [] {
        Scene s;
        std::mt19937 rng(1);
        s.plans.push_back({0, 0, kWidth, kHeight, 0, 256});
        for (const LayerPlan& lp : kSprites) s.plans.push_back(lp);
        s.plans.push_back(kMessage);
        for (size_t i = 0; i < s.plans.size(); ++i) {
            const LayerPlan& lp = s.plans[i];
            std::vector<uint32_t> img(static_cast<size_t>(lp.w) * lp.h);
            for (int y = 0; y < lp.h; ++y) {
                for (int x = 0; x < lp.w; ++x) img[static_cast<size_t>(y) * lp.w + x] = Pixel(rng, lp.alpha != 0, x);
            }
            s.images.push_back(std::move(img));
        }
        return s;
    }();
    return scene;
}

void InitPixels() {
    static bool done = [] {
        DetectCpuFeatures();
        InstallRowKernels();
        BuildProductTables();
        BuildBlendTables();
        InstallCompositor();
        InstallLayerRecordHooks();
        return true;
    }();
    (void)done;
}

// The engine's tree for the scene, built once.
struct EngineScene {
    WindowRecord window{};
    CGRecord screen{};
    CGRecord* set = nullptr;
};

EngineScene& Engine() {
    static EngineScene e = [] {
        InitPixels();
        EngineScene s;
        CreateObjectRoots(kWidth, kHeight);
        ObjectNode* w0 = FindNodeByPath(g_layerRoot, "W0", 1);
        const Scene& scene = SceneImages();
        for (size_t i = 0; i < scene.plans.size(); ++i) {
            const LayerPlan& lp = scene.plans[i];
            const std::string path = "W0/l" + std::to_string(i);
            ObjectNode* node = CreateNode(g_layerRoot, path.c_str(), 0, static_cast<int64_t>(i));
            CGRecord* cg = CreateNodeCG(node);
            cg->mX = lp.x;
            cg->mY = lp.y;
            cg->mWidth = cg->mBufWidth = lp.w;
            cg->mHeight = cg->mBufHeight = lp.h;
            cg->mAlpha = lp.alpha;
            cg->mOpacity = lp.opacity;
            ReallocCGBuffer(cg->mImage, lp.w, lp.h);
            cg->mPixels = cg->mImage;
            std::memcpy(cg->mImage, scene.images[i].data(), scene.images[i].size() * 4);
        }
        s.set = static_cast<CGRecord*>(w0->mPayload);
        s.window.mVisible = 1;
        s.window.mLayerSet = w0;
        s.window.mScreenImage = &s.screen;
        return s;
    }();
    return e;
}

void ComposeFull(EngineScene& e) {
    CGRecord* set = e.set;
    set->mDirty = 1;
    set->mChanged = 1;
    set->mStartCount = 1;
    set->mDirtyRect = Rect64{0, 0, kWidth - 1, kHeight - 1};
    ComposeWindow(&e.window);
    ResetDirtyRects(g_layerRoot->mFirstChild);
}

void BM_ComposeEngine(benchmark::State& state) {
    EngineScene& e = Engine();
    StopWorkerThreads();
    g_maxWorkers = static_cast<uint8_t>(state.range(0));
    ComputeWorkerCount(plat::ProcessorCount());
    StartWorkerThreads();
    for (auto _ : state) {
        ComposeFull(e);
        benchmark::DoNotOptimize(e.set->mPixels[0]);
    }
    state.counters["workers"] = g_workerCount;
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    StopWorkerThreads();
}
// Sets the sprites' blend modes: mode(i) for sprite i.
template <class Mode>
void SetSpriteModes(Mode mode) {
    ObjectNode* w0 = FindNodeByPath(g_layerRoot, "W0", 1);
    int i = 0;
    for (ObjectNode* c = w0->mFirstChild; c; c = c->mNext) {
        auto* cg = static_cast<CGRecord*>(c->mPayload);
        if (cg->mAlpha) cg->mBlend = mode(i++);
    }
}

void ComposeWithModes(benchmark::State& state) {
    EngineScene& e = Engine();
    StopWorkerThreads();
    g_maxWorkers = static_cast<uint8_t>(state.range(0));
    ComputeWorkerCount(plat::ProcessorCount());
    StartWorkerThreads();
    for (auto _ : state) {
        ComposeFull(e);
        benchmark::DoNotOptimize(e.set->mPixels[0]);
    }
    state.counters["workers"] = g_workerCount;
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    StopWorkerThreads();
    SetSpriteModes([](int) { return uint8_t{0}; });
}

// The same scene with the sprites in overlay mode: table rows, bound by
// arithmetic rather than by memory, to show how the bands scale.
void BM_ComposeEngineOverlay(benchmark::State& state) {
    Engine();
    SetSpriteModes([](int) { return uint8_t{10}; });
    ComposeWithModes(state);
}
// The sprites in four different modes.
void BM_ComposeEngineModes(benchmark::State& state) {
    Engine();
    SetSpriteModes([](int i) { return kSpriteModes[i % 4]; });
    ComposeWithModes(state);
}
BENCHMARK(BM_ComposeEngineOverlay)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComposeEngineModes)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComposeEngine)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Busy for the given time, as the frame's input and scripts are.
void BusyFor(std::chrono::microseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
    }
}

// What a paced frame does before its composition: the workers have slept
// since the last one (2 ms later here, 16 ms in a game), the frame step may
// wake them early, and the input and scripts run for 200 us.
enum class Pacing { BackToBack, Paced, PacedEarlyWake };
void BeforeFrame(Pacing pacing) {
    if (pacing == Pacing::BackToBack) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (pacing == Pacing::PacedEarlyWake) WakeWorkersEarly();
    BusyFor(std::chrono::microseconds(200));
}

// One worker against all of them on a shared, noisy machine: blocks of
// frames on one worker and on all alternate, so both see the same moments,
// and the counter is the median of the blocks' ratios (one worker's time
// over all workers'). With the workers started, g_workerCount 1 composes on
// this thread, as a one-worker start does. Paced frames time the
// composition alone.
void ComposeScaling(benchmark::State& state, Pacing pacing) {
    constexpr int kBlock = 8;
    EngineScene& e = Engine();
    StopWorkerThreads();
    g_maxWorkers = 4;
    ComputeWorkerCount(plat::ProcessorCount());
    StartWorkerThreads();
    const int8_t workers = g_workerCount;
    std::vector<double> ratios;
    for (auto _ : state) {
        double seconds[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            g_workerCount = k == 0 ? int8_t{1} : workers;
            ComposeFull(e);
            for (int f = 0; f < kBlock; ++f) {
                BeforeFrame(pacing);
                const auto start = std::chrono::steady_clock::now();
                ComposeFull(e);
                seconds[k] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        }
        ratios.push_back(seconds[0] / seconds[1]);
    }
    g_workerCount = workers;
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    state.counters["workers"] = workers;
    StopWorkerThreads();
}
void BM_ComposeEngineScaling(benchmark::State& state) { ComposeScaling(state, Pacing::BackToBack); }
void BM_ComposeEngineModesScaling(benchmark::State& state) {
    Engine();
    SetSpriteModes([](int i) { return kSpriteModes[i % 4]; });
    ComposeScaling(state, Pacing::BackToBack);
    SetSpriteModes([](int) { return uint8_t{0}; });
}
// The anchor scene in paced frames: range(0) 1 wakes the workers early.
void BM_ComposeEnginePacedScaling(benchmark::State& state) {
    ComposeScaling(state, state.range(0) ? Pacing::PacedEarlyWake : Pacing::Paced);
}
BENCHMARK(BM_ComposeEngineScaling)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComposeEngineModesScaling)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComposeEnginePacedScaling)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One posting of jobs that do nothing: the cost of handing work over.
void BM_EmptyPosting(benchmark::State& state) {
    InitPixels();
    StopWorkerThreads();
    g_maxWorkers = static_cast<uint8_t>(state.range(0));
    ComputeWorkerCount(plat::ProcessorCount());
    StartWorkerThreads();
    for (auto _ : state) PostWorkerJobs(g_workerCount, [](int, WorkerJob& job) { job.mCode = 0; });
    StopWorkerThreads();
}
BENCHMARK(BM_EmptyPosting)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same once the workers have slept (a frame later): the wake-up.
void BM_PostingAfterSleep(benchmark::State& state) {
    InitPixels();
    StopWorkerThreads();
    g_maxWorkers = static_cast<uint8_t>(state.range(0));
    ComputeWorkerCount(plat::ProcessorCount());
    StartWorkerThreads();
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto start = std::chrono::steady_clock::now();
        PostWorkerJobs(g_workerCount, [](int, WorkerJob& job) { job.mCode = 0; });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    StopWorkerThreads();
}
BENCHMARK(BM_PostingAfterSleep)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(300);

// The same with the workers woken early, range(0) microseconds before the
// posting (what the frame's input and scripts take).
void BM_PostingAfterEarlyWake(benchmark::State& state) {
    InitPixels();
    StopWorkerThreads();
    g_maxWorkers = 4;
    ComputeWorkerCount(plat::ProcessorCount());
    StartWorkerThreads();
    PostWorkerJobs(g_workerCount, [](int, WorkerJob& job) { job.mCode = 0; });
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        WakeWorkersEarly();
        BusyFor(std::chrono::microseconds(state.range(0)));
        const auto start = std::chrono::steady_clock::now();
        PostWorkerJobs(g_workerCount, [](int, WorkerJob& job) { job.mCode = 0; });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    StopWorkerThreads();
}
BENCHMARK(BM_PostingAfterEarlyWake)->Arg(0)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(300);

// The memory the pool can move: a 1280 x 720 frame copied in one band per
// worker, the bound of a scene that is mostly copies and over-alpha rows.
constexpr int32_t kJobBenchCopy = 900;
struct CopyFrame {
    std::vector<uint8_t> src, dst;
    CopyFrame() : src(static_cast<size_t>(kWidth) * kHeight * 4, 7), dst(src.size()) {}
};
CopyFrame& FrameToCopy() {
    static CopyFrame frame;
    return frame;
}
void RunCopyBand(WorkerJob& job) {
    CopyFrame& f = FrameToCopy();
    const size_t row = static_cast<size_t>(kWidth) * 4;
    const size_t first = static_cast<size_t>(JobInt(job, 0)), end = static_cast<size_t>(JobInt(job, 1));
    std::memcpy(f.dst.data() + first * row, f.src.data() + first * row, (end - first) * row);
}
void BM_PoolCopyFrame(benchmark::State& state) {
    InitPixels();
    FrameToCopy();
    SetWorkerJobHandler(kJobBenchCopy, RunCopyBand);
    StopWorkerThreads();
    g_maxWorkers = static_cast<uint8_t>(state.range(0));
    ComputeWorkerCount(plat::ProcessorCount());
    StartWorkerThreads();
    const int n = g_workerCount;
    for (auto _ : state) {
        PostWorkerJobs(n, [n](int i, WorkerJob& job) {
            job.mCode = kJobBenchCopy;
            SetJobInt(job, 0, WorkerBandStart(kHeight, i, n));
            SetJobInt(job, 1, WorkerBandStart(kHeight, i + 1, n));
        });
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = g_workerCount;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight * 4);
    StopWorkerThreads();
}
BENCHMARK(BM_PoolCopyFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What the machine allows without the pool: a 1280 x 720 frame copied
// (range(0) 0) or blended over-alpha (1) in disjoint bands by range(1) plain
// threads that spin between frames. The ratio of one thread to four is the
// ceiling of the composition's ratio on this machine.
struct MachineBands {
    std::vector<uint8_t> src, dst;
    std::atomic<uint32_t> frame{0};
    std::atomic<int> left{0};
    std::atomic<bool> stop{false};
    int kind = 0, threads = 1;
    MachineBands() : src(static_cast<size_t>(kWidth) * kHeight * 4), dst(src.size()) {
        std::mt19937 rng(4);
        for (auto& b : src) b = static_cast<uint8_t>(rng());
        for (auto& b : dst) b = static_cast<uint8_t>(rng());
    }
    void Band(int i) {
        const size_t row = static_cast<size_t>(kWidth) * 4;
        const int first = WorkerBandStart(kHeight, i, threads), end = WorkerBandStart(kHeight, i + 1, threads);
        for (int y = first; y < end; ++y) {
            uint8_t* d = dst.data() + y * row;
            const uint8_t* s = src.data() + y * row;
            if (kind == 0) std::memcpy(d, s, row);
            else g_rowKernels.RowKernelOverAlpha(d, s, row);
        }
    }
};

void BM_MachineBands(benchmark::State& state) {
    InitPixels();
    static MachineBands m;
    m.kind = static_cast<int>(state.range(0));
    m.threads = static_cast<int>(state.range(1));
    m.stop.store(false);
    std::vector<std::thread> threads;
    for (int i = 1; i < m.threads; ++i) {
        threads.emplace_back([i] {
            uint32_t seen = 0;
            for (;;) {
                uint32_t now;
                while ((now = m.frame.load(std::memory_order_acquire)) == seen && !m.stop.load()) {
                }
                if (m.stop.load()) return;
                seen = now;
                m.Band(i);
                m.left.fetch_sub(1, std::memory_order_release);
            }
        });
    }
    for (auto _ : state) {
        m.left.store(m.threads - 1, std::memory_order_relaxed);
        m.frame.fetch_add(1, std::memory_order_release);
        m.Band(0);
        while (m.left.load(std::memory_order_acquire) > 0) {
        }
        benchmark::ClobberMemory();
    }
    m.stop.store(true);
    for (std::thread& t : threads) t.join();
    state.counters["threads"] = m.threads;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight * 4);
}
BENCHMARK(BM_MachineBands)->ArgsProduct({{0, 1}, {1, 4}})->Unit(benchmark::kMicrosecond)->UseRealTime();

#if TALVEK_HAVE_PIXMAN
// pixman works on premultiplied pixels: the sprites are premultiplied once
// outside the timing, as an application keeping pixman images would.
struct PixmanScene {
    std::vector<std::vector<uint32_t>> premultiplied;
    std::vector<pixman_image_t*> images;
    std::vector<uint32_t> target;
    pixman_image_t* dst = nullptr;
    pixman_image_t* half = nullptr;
};

PixmanScene& Pixman() {
    static PixmanScene p = [] {
        PixmanScene s;
        const Scene& scene = SceneImages();
        for (size_t i = 0; i < scene.plans.size(); ++i) {
            std::vector<uint32_t> img = scene.images[i];
            for (uint32_t& v : img) {
                const uint32_t a = v >> 24;
                auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
                v = (a << 24) | (mul((v >> 16) & 255) << 16) | (mul((v >> 8) & 255) << 8) | mul(v & 255);
            }
            s.premultiplied.push_back(std::move(img));
        }
        for (size_t i = 0; i < scene.plans.size(); ++i) {
            const LayerPlan& lp = scene.plans[i];
            s.images.push_back(
                pixman_image_create_bits(PIXMAN_a8r8g8b8, lp.w, lp.h, s.premultiplied[i].data(), lp.w * 4));
        }
        s.target.resize(static_cast<size_t>(kWidth) * kHeight);
        s.dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, s.target.data(), kWidth * 4);
        pixman_color_t halfAlpha{0, 0, 0, 0x8080};
        s.half = pixman_image_create_solid_fill(&halfAlpha);
        return s;
    }();
    return p;
}

// The scene through pixman; sprite i with operator spriteOp(i).
template <class SpriteOp>
void ComposePixman(benchmark::State& state, SpriteOp spriteOp) {
    PixmanScene& p = Pixman();
    const Scene& scene = SceneImages();
    for (auto _ : state) {
        for (size_t i = 0; i < scene.plans.size(); ++i) {
            const LayerPlan& lp = scene.plans[i];
            const bool background = i == 0, message = lp.opacity < 256;
            const pixman_op_t op = background ? PIXMAN_OP_SRC : lp.alpha ? spriteOp(static_cast<int>(i) - 1)
                                                                        : PIXMAN_OP_OVER;
            pixman_image_composite32(op, p.images[i], message ? p.half : nullptr, p.dst, 0, 0, 0, 0, lp.x, lp.y,
                                     lp.w, lp.h);
        }
        benchmark::DoNotOptimize(p.target[0]);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
void BM_ComposePixman(benchmark::State& state) {
    ComposePixman(state, [](int) { return PIXMAN_OP_OVER; });
}
void BM_ComposePixmanOverlay(benchmark::State& state) {
    ComposePixman(state, [](int) { return PIXMAN_OP_OVERLAY; });
}
// kSpriteModes in pixman's operators.
void BM_ComposePixmanModes(benchmark::State& state) {
    static constexpr pixman_op_t kOps[] = {PIXMAN_OP_MULTIPLY, PIXMAN_OP_OVERLAY, PIXMAN_OP_SOFT_LIGHT,
                                           PIXMAN_OP_COLOR_DODGE};
    ComposePixman(state, [](int i) { return kOps[i % 4]; });
}
BENCHMARK(BM_ComposePixman)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComposePixmanOverlay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComposePixmanModes)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// --- row kernels alone: 1280 x 720 pixels a pass ---------------------------------

struct Rows {
    std::vector<uint8_t> dst, src;
    Rows() : dst(static_cast<size_t>(kWidth) * kHeight * 4 + 64), src(dst.size()) {
        std::mt19937 rng(2);
        for (auto& b : src) b = static_cast<uint8_t>(rng());
        for (auto& b : dst) b = static_cast<uint8_t>(rng());
    }
};

Rows& KernelRows() {
    static Rows rows;
    return rows;
}

template <class Kernel>
void RunRows(benchmark::State& state, Kernel kernel) {
    InitPixels();
    Rows& r = KernelRows();
    const size_t rowBytes = static_cast<size_t>(kWidth) * 4;
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) kernel(r.dst.data() + y * rowBytes, r.src.data() + y * rowBytes, rowBytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rowBytes) * kHeight);
}

void BM_Memcpy(benchmark::State& state) {
    RunRows(state, [](uint8_t* d, const uint8_t* s, size_t n) { std::memcpy(d, s, n); });
}
void BM_KernelCopy(benchmark::State& state) {
    RunRows(state, [](uint8_t* d, const uint8_t* s, size_t n) { g_rowKernels.RowKernelCopy(d, s, n); });
}
void BM_KernelLerp128(benchmark::State& state) {
    RunRows(state, [](uint8_t* d, const uint8_t* s, size_t n) { g_rowKernels.RowKernelLerp(d, s, 128, n); });
}
void BM_KernelLerp77(benchmark::State& state) {
    RunRows(state, [](uint8_t* d, const uint8_t* s, size_t n) { g_rowKernels.RowKernelLerp(d, s, 77, n); });
}
void BM_KernelOverAlpha(benchmark::State& state) {
    RunRows(state, [](uint8_t* d, const uint8_t* s, size_t n) { g_rowKernels.RowKernelOverAlpha(d, s, n); });
}
void BM_KernelOverAlphaOpacity(benchmark::State& state) {
    RunRows(state, [](uint8_t* d, const uint8_t* s, size_t n) { g_rowKernels.RowKernelOverAlphaOpacity(d, s, 200, n); });
}
void BM_KernelOverAlphaSse2(benchmark::State& state) {
    const RowKernels* k = GetRowKernelForm(RowKernelForm::SseFast);
    RunRows(state, [k](uint8_t* d, const uint8_t* s, size_t n) { k->RowKernelOverAlpha(d, s, n); });
}
// The narrower vector forms, for hosts without the widest (skipped where
// the host lacks the instructions).
void RunOverAlphaForm(benchmark::State& state, RowKernelForm form, bool opacity) {
    const RowKernels* k = GetRowKernelForm(form);
    if (!k) return state.SkipWithError("form not available on this host");
    if (opacity) {
        RunRows(state, [k](uint8_t* d, const uint8_t* s, size_t n) { k->RowKernelOverAlphaOpacity(d, s, 200, n); });
    } else {
        RunRows(state, [k](uint8_t* d, const uint8_t* s, size_t n) { k->RowKernelOverAlpha(d, s, n); });
    }
}
void BM_KernelOverAlphaAvx2(benchmark::State& state) { RunOverAlphaForm(state, RowKernelForm::SseAvx2, false); }
void BM_KernelOverAlphaOpacityAvx2(benchmark::State& state) { RunOverAlphaForm(state, RowKernelForm::SseAvx2, true); }
void BM_KernelOverAlphaScalar(benchmark::State& state) {
    const RowKernels* k = GetRowKernelForm(RowKernelForm::SseReference);
    RunRows(state, [k](uint8_t* d, const uint8_t* s, size_t n) { k->RowKernelOverAlpha(d, s, n); });
}
void BM_KernelAdd(benchmark::State& state) {
    RunRows(state, [](uint8_t* d, const uint8_t* s, size_t n) { g_rowKernels.RowKernelAdd(d, s, n); });
}
void BM_BlendRowOverlay(benchmark::State& state) {
    RunRows(state, [](uint8_t* d, const uint8_t* s, size_t n) { g_blendRowPlain[2 * 10 + 1](d, s, 256, n); });
}
// The installed rows of every mode: plain, plain at opacity 200, per-pixel
// alpha, per-pixel alpha at opacity 200 (compare with the over-alpha kernel).
void BM_BlendRowPlain(benchmark::State& state) {
    InitPixels();
    const BlendRowFn row = g_blendRowPlain[2 * state.range(0) + 1];
    RunRows(state, [row](uint8_t* d, const uint8_t* s, size_t n) { row(d, s, 256, n); });
}
void BM_BlendRowPlainOpacity(benchmark::State& state) {
    InitPixels();
    const BlendRowFn row = g_blendRowPlain[2 * state.range(0)];
    RunRows(state, [row](uint8_t* d, const uint8_t* s, size_t n) { row(d, s, 200, n); });
}
void BM_BlendRowAlpha(benchmark::State& state) {
    InitPixels();
    const BlendRowFn row = g_blendRowAlpha[2 * state.range(0) + 1];
    RunRows(state, [row](uint8_t* d, const uint8_t* s, size_t n) { row(d, s, 256, n); });
}
void BM_BlendRowAlphaOpacity(benchmark::State& state) {
    InitPixels();
    const BlendRowFn row = g_blendRowAlpha[2 * state.range(0)];
    RunRows(state, [row](uint8_t* d, const uint8_t* s, size_t n) { row(d, s, 200, n); });
}
BENCHMARK(BM_BlendRowPlain)->DenseRange(3, 18);
BENCHMARK(BM_BlendRowPlainOpacity)->DenseRange(3, 18);
BENCHMARK(BM_BlendRowAlpha)->DenseRange(3, 18);
BENCHMARK(BM_BlendRowAlphaOpacity)->DenseRange(3, 18);
// The per-pixel alpha row of the narrower vector forms, for hosts without the
// widest (skipped where the host lacks the instructions).
void RunAlphaRowForm(benchmark::State& state, BlendRowForm form) {
    InitPixels();
    const BlendModeRows* rows = GetBlendRowForm(form);
    if (!rows) return state.SkipWithError("form not available on this host");
    const BlendRowFn row = rows->mAlpha[state.range(0)];
    RunRows(state, [row](uint8_t* d, const uint8_t* s, size_t n) { row(d, s, 256, n); });
}
void BM_BlendRowAlphaAvx2(benchmark::State& state) { RunAlphaRowForm(state, BlendRowForm::Avx2); }
void BM_BlendRowAlphaSse2(benchmark::State& state) { RunAlphaRowForm(state, BlendRowForm::Sse2); }
BENCHMARK(BM_BlendRowAlphaAvx2)->DenseRange(3, 18);
BENCHMARK(BM_BlendRowAlphaSse2)->DenseRange(3, 18);
// The same kernels on one row kept in the first-level cache: the
// arithmetic alone, without the memory traffic.
template <class Kernel>
void RunHotRow(benchmark::State& state, Kernel kernel) {
    InitPixels();
    Rows& r = KernelRows();
    const size_t rowBytes = static_cast<size_t>(kWidth) * 4;
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) kernel(r.dst.data(), r.src.data(), rowBytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
void BM_HotMemcpy(benchmark::State& state) {
    RunHotRow(state, [](uint8_t* d, const uint8_t* s, size_t n) { std::memcpy(d, s, n); });
}
void BM_HotOverAlpha(benchmark::State& state) {
    RunHotRow(state, [](uint8_t* d, const uint8_t* s, size_t n) { g_rowKernels.RowKernelOverAlpha(d, s, n); });
}
void BM_HotLerp77(benchmark::State& state) {
    RunHotRow(state, [](uint8_t* d, const uint8_t* s, size_t n) { g_rowKernels.RowKernelLerp(d, s, 77, n); });
}
void BM_HotBlendRowAlpha(benchmark::State& state) {
    InitPixels();
    const BlendRowFn row = g_blendRowAlpha[2 * state.range(0) + 1];
    RunHotRow(state, [row](uint8_t* d, const uint8_t* s, size_t n) { row(d, s, 256, n); });
}
BENCHMARK(BM_HotMemcpy);
BENCHMARK(BM_HotOverAlpha);
BENCHMARK(BM_HotLerp77);
BENCHMARK(BM_HotBlendRowAlpha)->DenseRange(3, 18);
// A hard-edged rule transition half way (table form) and a soft one.
void BM_KernelRuleMixHard(benchmark::State& state) {
    for (int k = 0; k < 256; ++k) g_transitionWeights[k] = k >= 128 ? 256 : 0;
    RunRows(state, [](uint8_t* d, const uint8_t* s, size_t n) { g_rowKernels.RowKernelRuleMix(d, s, s, 128, 256, n); });
}
void BM_KernelRuleMixSoft(benchmark::State& state) {
    RunRows(state, [](uint8_t* d, const uint8_t* s, size_t n) { g_rowKernels.RowKernelRuleMix(d, s, s, 128, 64, n); });
}
void BM_BlendRowMaskNormal(benchmark::State& state) {
    for (int k = 0; k < 256; ++k) g_transitionWeights[k] = k;
    RunRows(state, [](uint8_t* d, const uint8_t* s, size_t n) { g_blendRowMask[0](d, s, s, 0, 0, n); });
}
void BM_BlendRowMaskAlphaNormal(benchmark::State& state) {
    for (int k = 0; k < 256; ++k) g_transitionWeights[k] = k;
    RunRows(state, [](uint8_t* d, const uint8_t* s, size_t n) { g_blendRowMaskAlpha[0](d, s, s, 0, 0, n); });
}
BENCHMARK(BM_BlendRowMaskNormal);
BENCHMARK(BM_BlendRowMaskAlphaNormal);
BENCHMARK(BM_KernelRuleMixHard);
BENCHMARK(BM_KernelRuleMixSoft);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_KernelCopy);
BENCHMARK(BM_KernelLerp128);
BENCHMARK(BM_KernelLerp77);
BENCHMARK(BM_KernelOverAlpha);
BENCHMARK(BM_KernelOverAlphaOpacity);
BENCHMARK(BM_KernelOverAlphaSse2);
BENCHMARK(BM_KernelOverAlphaScalar);
BENCHMARK(BM_KernelOverAlphaAvx2);
BENCHMARK(BM_KernelOverAlphaOpacityAvx2);
BENCHMARK(BM_KernelAdd);
BENCHMARK(BM_BlendRowOverlay);

}  // namespace

BENCHMARK_MAIN();
