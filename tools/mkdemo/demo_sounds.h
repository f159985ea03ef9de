// The demo game's sounds, shared by mkdemo (which writes them) and the tests
// that listen for them: a looping chord for the music and a short click; and
// the size and length of its movie.
#pragma once
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace demo {

constexpr uint32_t kSoundRate = 22050;
// The memory on the television: 160 x 120, two seconds at 30 frames a second.
constexpr int kMovieWidth = 160, kMovieHeight = 120, kMovieFrames = 60;
// Four seconds of a C major chord. Every note and the slow swell make whole
// cycles in four seconds, so the file loops without a seam.
constexpr double kChordSeconds = 4.0;
constexpr double kChordHertz[] = {261.5, 329.5, 392.0, 523.25};
// A clicked key: an 1800 Hz tick of 80 ms that dies away slowly enough to
// be heard when its channel's level arrives a sound-thread pass after the
// start.
constexpr double kClickSeconds = 0.08;
constexpr double kClickHertz = 1800.0;

inline std::vector<float> ChordSamples() {
    const size_t frames = size_t(kChordSeconds * kSoundRate);
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kSoundRate;
        const double swell = 0.8 + 0.2 * std::cos(2 * std::numbers::pi * t / kChordSeconds);
        double v = 0;
        for (double f : kChordHertz) v += std::sin(2 * std::numbers::pi * f * t);
        out[i] = float(0.15 * swell * v);
    }
    return out;
}

inline std::vector<int16_t> ClickSamples() {
    const size_t frames = size_t(kClickSeconds * kSoundRate);
    std::vector<int16_t> out(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kSoundRate;
        const double envelope = t < 0.002 ? t / 0.002 : std::exp(-(t - 0.002) / 0.025);
        out[i] = int16_t(26000 * envelope * std::sin(2 * std::numbers::pi * kClickHertz * t));
    }
    return out;
}

}  // namespace demo
