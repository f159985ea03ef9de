// Decoding a three-minute Ogg Vorbis file through the channel's half filler
// (the decoder kept from half to half) beside libvorbisfile's
// own decode loop, an IMA ADPCM WAV converted whole, and a bare copy of the
// same number of PCM bytes.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/engine_config.h"
#include "sound/sound_load.h"
#include "sound/sound_stream.h"
#include "support/sound_makers.h"

namespace {

// Built on the first call and shared by both Ogg benchmarks, which fetch it before their timed
// loops, so making the tone is not measured.
const std::vector<uint8_t>& LongOgg() {
    static const std::vector<uint8_t> file = support::MakeOggTone(180.0, 440.0, 44100, 2);
    return file;
}

// Overwrites the channel without freeing what it held, so callers pass a fresh one and release it
// afterwards. ParseSoundData comes last, once the image, size and format are set.
void LoadInto(SoundChannel& c, const std::vector<uint8_t>& file, uint8_t format) {
    c = SoundChannel{};
    c.mFileImage = static_cast<uint8_t*>(std::malloc(file.size()));
    std::memcpy(c.mFileImage, file.data(), file.size());
    c.mImageSize = int32_t(file.size());
    c.mFormat = format;
    c.mDecoderPassesLeft = 1;
    g_soundMode = 1;
    ParseSoundData(&c);
}

void BM_OggThroughHalves(benchmark::State& state) {
    SoundChannel c;
    LoadInto(c, LongOgg(), kSoundFormatOgg);
    for (auto _ : state) {
        // Rewinds the channel for each pass; with mDecoderBytePos left at the end, the loop below
        // would not run again.
        c.mDecoderBytePos = 0;
        c.mDecoderSourcePos = 0;
        c.mCarryBytes = 0;
        // mEnd is in milliseconds: 176400 bytes a second over 180000 ms gives 31,752,000 bytes.
        const int64_t end = c.mBytesPerSecond * c.mEnd / 1000;
        while (c.mDecoderBytePos < end) FillSoundHalf(&c);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * c.mBytesPerSecond * c.mEnd / 1000);
    ReleaseSoundChannel(&c);
}

void BM_OggLibraryLoop(benchmark::State& state) {
    SoundChannel c;
    LoadInto(c, LongOgg(), kSoundFormatOgg);
    std::vector<char> out(4096);
    int64_t bytes = 0;
    for (auto _ : state) {
        OggVorbis_File vf;
        OpenOggDecoder(&c, &vf);
        int bitstream = 0;
        // ov_read gives a byte count, 0 at the end or a negative error code; either of the last
        // two ends the pass uncounted.
        long r;
        while ((r = ov_read(&vf, out.data(), int(out.size()), 0, 2, 1, &bitstream)) > 0) bytes += r;
        ov_clear(&vf);
    }
    state.SetBytesProcessed(bytes);
    ReleaseSoundChannel(&c);
}

void BM_ImaAdpcmConvert(benchmark::State& state) {
    // Three minutes of mono 44100 Hz in 1024-byte blocks.
    support::WaveSpec spec;
    spec.tag = 0x11;
    spec.bits = 4;
    spec.rate = 44100;
    spec.blockAlign = 1024;
    // Samples per block, low byte first: 0x07F9 is 2041, one in the 4-byte block header plus two
    // in each of the other 1020 bytes.
    spec.extra = {0xF9, 0x07};
    std::vector<uint8_t> data(size_t(180) * 44100 / 2);
    // A zero header starts each block at predictor 0 and step index 0.
    for (size_t i = 0; i < data.size(); ++i) data[i] = (i % 1024) < 4 ? 0 : uint8_t(i * 37);
    const std::vector<uint8_t> file = support::MakeWave(spec, data);
    int64_t bytes = 0;
    for (auto _ : state) {
        SoundChannel c;
        LoadInto(c, file, kSoundFormatWave);
        bytes += c.mPcmSize;
        ReleaseSoundChannel(&c);
    }
    state.SetBytesProcessed(bytes);
}

void BM_BareCopy(benchmark::State& state) {
    const size_t bytes = size_t(180) * 44100 * 4;
    // The one 4096-byte target is reused, so only the source is walked at full length.
    std::vector<uint8_t> from(bytes, 1), to(4096);
    for (auto _ : state) {
        for (size_t at = 0; at + 4096 <= bytes; at += 4096) std::memcpy(to.data(), from.data() + at, 4096);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

BENCHMARK(BM_OggThroughHalves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggLibraryLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImaAdpcmConvert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
