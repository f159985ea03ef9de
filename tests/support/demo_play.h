// Plays the demo game in this process on the headless back ends under the
// virtual clock, driven by a table of presses; the engine starts once per
// process, so each play belongs in a child process of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace support {

constexpr int kDemoSettleFrames = 150;
constexpr int kDemoMenuBar = -2;

// One scripted step: a key press (virtual-key number), a click at x, y
// (key 0), nothing (key -1) or the menu-bar item of id x (key -2), held for
// three frames; then the frames to let the game settle; then the
// checkpoint's name (empty: none).
struct DemoStep {
    int key;
    int x, y;
    const char* checkpoint;
    int settle = kDemoSettleFrames;
};

// Where the title menu's buttons are (top left 200, 210; 44 apart): the
// middle of button i.
constexpr int DemoButtonX() { return 320; }
constexpr int DemoButtonY(int i) { return 210 + i * 44 + 18; }

// What the null audio device played from the first step on (interleaved
// stereo at the device's rate), and where in it each step's press and
// checkpoint fell (sample offsets, counting both channels).
struct DemoAudio {
    std::vector<int16_t> stereo;
    struct Marks {
        size_t press = 0, checkpoint = 0;
    };
    std::vector<Marks> steps;
};

// Plays `game` through the steps and hands each checkpoint's window image
// (B, G, R, A rows) to `checkpoint`. The steps are taken on the frame thread
// as the clock steps, so each press and checkpoint falls on the same frame in
// every run. With `audio`, the device's output is kept there. Returns the
// player's exit status.
using DemoCheckpoint = std::function<void(const char* name, const std::vector<uint8_t>& image, int w, int h)>;
int PlayDemoHeadless(const std::string& game, const std::vector<DemoStep>& steps, const DemoCheckpoint& checkpoint,
                     DemoAudio* audio = nullptr);

// The strength of one frequency in the left channel of `frames` stereo
// frames at the device's rate, per frame (Goertzel).
double ToneStrength(const int16_t* stereo, size_t frames, double hertz);

}  // namespace support
