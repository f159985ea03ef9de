// The layer resize by each method, a 1280 x 720 image to 1920 x 1080 and to
// 640 x 360 on the image workers (nearest, bilinear and supersampled are
// banded over them; bicubic and Lanczos run on the calling thread), beside
// pixman's bilinear transform of the same image in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pixel/resample.h"
#include "pixel/scalers.h"
#include "pixel/worker_pool.h"
#include "platform/host.h"

#if TALVEK_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

// Times five resize methods on one noise image, enlarging and reducing, with pixman's bilinear
// scaler as a yardstick. Source() makes the image once and both benchmarks read it; BM_Resize
// picks the method and target size from its two arguments. The target is allocated once per case,
// so the timed loop holds only the scaling itself.
constexpr int kWidth = 1280, kHeight = 720;
constexpr int kSizes[2][2] = {{1920, 1080}, {640, 360}};

// The source in the layer buffer layout (spare row and bytes).
const std::vector<uint32_t>& Source() {
    static const std::vector<uint32_t> image = [] {
        // One extra row and one extra pixel, all zero, follow the picture: 1280 x 721 + 1 =
        // 922,881 values.
        std::vector<uint32_t> v(static_cast<size_t>(kWidth) * (kHeight + 1) + 1, 0);
        std::mt19937 rng(7);
        // The top byte is forced to 255, so the noise is in the colours only and every pixel is
        // opaque.
        for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight; ++i) v[i] = static_cast<uint32_t>(rng()) | 0xFF000000u;
        return v;
    }();
    return image;
}

// Ties the pool to an object's lifetime: the count is computed before the threads start, and the
// destructor stops them.
struct Workers {
    Workers() {
        ComputeWorkerCount(plat::ProcessorCount());
        StartWorkerThreads();
    }
    ~Workers() { StopWorkerThreads(); }
};

// state.range(0): method code; state.range(1): 0 enlarge, 1 reduce.
void BM_Resize(benchmark::State& state) {
    // Static, so the pool starts with the first case, stays up for the later ones and stops at
    // process exit.
    static Workers workers;
    const int method = static_cast<int>(state.range(0));
    const int w = kSizes[state.range(1)][0], h = kSizes[state.range(1)][1];
    std::vector<uint32_t> out(static_cast<size_t>(w) * (h + 1) + 1);
    uint8_t* d = reinterpret_cast<uint8_t*>(out.data());
    const uint8_t* s = reinterpret_cast<const uint8_t*>(Source().data());
    // The bilinear and supersampled calls take hundredths of a pixel, so the last column 1279
    // becomes 127,900 and the target size is multiplied by 100 too. The other calls take whole
    // pixels.
    const int x1 = (kWidth - 1) * 100, y1 = (kHeight - 1) * 100;
    for (auto _ : state) {
        switch (method) {
            case 10: ScaleNearestThreaded(d, s, 0, 0, kWidth - 1, kHeight - 1, kWidth, kHeight, w, h); break;
            case 21: ScaleBilinearThreaded(d, s, 0, 0, x1, y1, kWidth, kHeight, w * 100, h * 100); break;
            case 31: ResizeBicubic(d, s, 0, 0, kWidth - 1, kHeight - 1, kWidth, kHeight, w, h); break;
            case 41: ResizeSupersampled(d, s, 0, 0, x1, y1, kWidth, kHeight, w * 100, h * 100); break;
            // Of the registered codes only 51 arrives here.
            default: ResizeLanczos2(d, s, kWidth, kHeight, w, h); break;
        }
        benchmark::DoNotOptimize(out[0]);
    }
    // Items are target pixels, so an enlarging pass counts 2,073,600 and a reducing one 230,400.
    state.SetItemsProcessed(state.iterations() * w * h);
    state.SetLabel(std::to_string(g_workerCount) + " workers");
}
BENCHMARK(BM_Resize)
    ->ArgNames({"method", "reduce"})
    ->ArgsProduct({{10, 21, 31, 41, 51}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#if TALVEK_HAVE_PIXMAN
void BM_ResizePixmanBilinear(benchmark::State& state) {
    const int w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
    // Copies just the picture without the spare row, into memory that pixman may hold as writable.
    std::vector<uint32_t> source(Source().begin(), Source().begin() + static_cast<ptrdiff_t>(kWidth) * kHeight);
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, source.data(), kWidth * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, out.data(), w * 4);
    pixman_transform_t t;
    // Pixman's transform maps target positions to source positions, so the factor is source over
    // target: about 0.667 when enlarging to 1920 and 2 when reducing to 640.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(kWidth) / w),
                                pixman_double_to_fixed(static_cast<double>(kHeight) / h));
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    for (auto _ : state) {
        // The SRC operator replaces the target pixels, so no blending is mixed into the time.
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
        benchmark::DoNotOptimize(out[0]);
    }
    // The images only borrow the pixel memory, which the two vectors above still own.
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_ResizePixmanBilinear)->ArgName("reduce")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
