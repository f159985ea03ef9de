// The headless present of a 640 x 480 window (the whole frame, log off) and
// the PNG a captured frame costs (TALVEK_CAPTURE), on two frames: frame 30 of
// the demo (the layer tests' reference image) and a noisy photograph-like
// frame, the hard case for deflate.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/headless/video_headless_test_controls.h"
#include "platform/window_host.h"
#include "support/temp_folder.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// The demo's frame as B, G, R, A rows; a grey frame when the file is missing.
std::vector<uint8_t> DemoFrame() {
    std::vector<uint8_t> f(static_cast<size_t>(kWidth) * kHeight * 4, 128);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const std::string path = std::string(TALVEK_SOURCE_DIR) + "/tests/layer/compose_demo_frame.png";
    if (png_image_begin_read_from_file(&image, path.c_str()) && image.width == kWidth && image.height == kHeight) {
        image.format = PNG_FORMAT_BGRA;
        png_image_finish_read(&image, nullptr, f.data(), 0, nullptr);
    }
    png_image_free(&image);
    return f;
}

std::vector<uint8_t> NoisyFrame() {
    std::vector<uint8_t> f(static_cast<size_t>(kWidth) * kHeight * 4);
    std::mt19937 rng(3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &f[(static_cast<size_t>(y) * kWidth + x) * 4];
            int n = static_cast<int>(rng() % 9) - 4;
            p[0] = static_cast<uint8_t>(109 + y / 8 + n);
            p[1] = static_cast<uint8_t>(30 + y / 4 + x / 8 + n);
            p[2] = static_cast<uint8_t>(41 + y / 6 + n);
            p[3] = 255;
        }
    }
    return f;
}

void HeadlessPresent(benchmark::State& state) {
    plat::ResetHeadlessWindows();
    plat::SetHeadlessWindowLog(false);
    plat::SetCaptureFolder("");
    const plat::WindowBackend& b = plat::HeadlessWindows();
    plat::WindowCreateParams params;
    params.clientWidth = kWidth;
    params.clientHeight = kHeight;
    plat::WindowId id = b.Create(params);
    std::vector<uint8_t> frame = DemoFrame();
    for (auto _ : state) {
        b.Present(id, frame.data(), kWidth, kHeight, static_cast<size_t>(kWidth) * 4, plat::RectI{0, 0, kWidth, kHeight}, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(HeadlessPresent);

// Arg 0: the demo frame; 1: the noisy frame. The file size is reported.
void CaptureFrame(benchmark::State& state) {
    const std::filesystem::path dir = support::MakeTempFolder("talvek-bench-capture-");
    std::vector<uint8_t> frame = state.range(0) != 0 ? NoisyFrame() : DemoFrame();
    const std::string path = (dir / "frame.png").string();
    for (auto _ : state) {
        if (!plat::WritePngBgra(path, frame.data(), kWidth, kHeight, static_cast<size_t>(kWidth) * 4)) {
            state.SkipWithError("the PNG was not written");
            break;
        }
    }
    std::error_code ec;
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path, ec));
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(CaptureFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
