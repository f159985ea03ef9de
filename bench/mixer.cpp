// The mixer: 32 playing 44.1 kHz stereo buffers resampled into 48 kHz
// output, a callback's worth (1024 frames) at a time. Real-time output needs
// 48,000 frames a second; the goal is under 2 % of one core, that is at least
// 2.4 million output frames mixed per second of CPU.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/audio.h"
#include "platform/audio_mixer.h"

namespace {

void BM_Mix32Buffers(benchmark::State& state) {
    setenv("TALVEK_AUDIO", "null", 1);
    if (plat::OpenAudioDevice() != plat::AudioOpenResult::Ok) {
        state.SkipWithError("no null audio device");
        return;
    }
    plat::PcmFormat f{1, 2, 44100, 44100 * 4, 4, 16, 0};
    std::vector<plat::AudioBuffer*> buffers;
    for (int i = 0; i < 32; ++i) {
        plat::AudioBuffer* b = nullptr;
        plat::CreateAudioBuffer(f, 44100 * 4, &b);
        plat::AudioLockRegion r;
        plat::LockAudioBuffer(b, 0, 44100 * 4, r);
        for (uint32_t k = 0; k < r.mBytes1; ++k) r.mPart1[k] = uint8_t(k * 37 + i);
        plat::UnlockAudioBuffer(b, r);
        plat::SetAudioBufferVolume(b, -600 - i * 10);
        plat::SetAudioBufferPan(b, (i - 16) * 300);
        plat::PlayAudioBuffer(b, true);
        buffers.push_back(b);
    }
    constexpr size_t kFrames = 1024;
    std::vector<int16_t> out(kFrames * 2);
    for (auto _ : state) {
        plat::MixAudio(out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    // Items: output frames; 48,000 a second is real time, so the share of a
    // core is 4,800,000 / items_per_second percent. Source samples: 32 x 2
    // channels x 44100/48000 per output frame.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
    state.counters["source_samples"] = benchmark::Counter(
        double(state.iterations()) * kFrames * 32 * 2 * 44100.0 / 48000.0, benchmark::Counter::kIsRate);
    for (plat::AudioBuffer* b : buffers) plat::ReleaseAudioBuffer(b);
    plat::CloseAudioDevice();
}
BENCHMARK(BM_Mix32Buffers);

}  // namespace

BENCHMARK_MAIN();
