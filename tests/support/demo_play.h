// Plays the demo game in this process on the headless back ends under the
// virtual clock, driven by a table of presses; the engine starts once per
// process, so each play belongs in a child process of its own.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace support {

// One scripted step: a key press (virtual-key number), a click at x, y
// (key 0), nothing (key -1) or the menu-bar item of id x (key -2); then the
// frames to let the game settle; then the checkpoint's name (empty: none).
struct DemoStep {
    int key;
    int x, y;
    const char* checkpoint;
};
constexpr int kDemoSettleFrames = 150;
constexpr int kDemoMenuBar = -2;

// Where the title menu's buttons are (top left 200, 210; 44 apart): the
// middle of button i.
constexpr int DemoButtonX() { return 320; }
constexpr int DemoButtonY(int i) { return 210 + i * 44 + 18; }

// Plays `game` through the steps and hands each checkpoint's window image
// (B, G, R, A rows) to `checkpoint`. Returns the player's exit status.
using DemoCheckpoint = std::function<void(const char* name, const std::vector<uint8_t>& image, int w, int h)>;
int PlayDemoHeadless(const std::string& game, const std::vector<DemoStep>& steps, const DemoCheckpoint& checkpoint);

}  // namespace support
