#include "support/demo_play.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "core/engine_state.h"
#include "engine/entry.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/window_host.h"

namespace support {

namespace {

void WaitFrames(int64_t frames, const std::atomic<bool>& ended) {
    const int64_t until = g_frameCount.load() + frames;
    while (!ended && g_frameCount.load() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace

int PlayDemoHeadless(const std::string& game, const std::vector<DemoStep>& steps, const DemoCheckpoint& checkpoint) {
    setenv("TALVEK_VIDEO", "headless", 1);
    setenv("TALVEK_AUDIO", "null", 1);
    setenv("TALVEK_CLOCK", "virtual", 1);
    setenv("TALVEK_FRAMES", "20000", 1);
    std::atomic<bool> ended{false};
    std::thread driver([&] {
        while (!ended && g_frameCount.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (const DemoStep& step : steps) {
            // Held for a few frames: the game sees the press on the frame it goes down.
            if (step.key > 0) plat::SetHeadlessKey(step.key, true);
            if (step.key == 0) plat::SetHeadlessMouse(0, step.x, step.y, plat::kMouseLeft);
            if (step.key == kDemoMenuBar) {
                plat::WindowEvent menu{};
                menu.type = plat::WindowEventType::MenuCommand;
                menu.window = 0;
                menu.key = step.x;
                plat::InjectWindowEvent(menu);
            }
            WaitFrames(3, ended);
            if (step.key > 0) plat::SetHeadlessKey(step.key, false);
            if (step.key == 0) plat::SetHeadlessMouse(0, step.x, step.y, 0);
            WaitFrames(kDemoSettleFrames, ended);
            if (ended) return;
            if (!step.checkpoint[0]) continue;
            int w = 0, h = 0;
            const std::vector<uint8_t> image = plat::HeadlessWindowImage(0, w, h);
            checkpoint(step.checkpoint, image, w, h);
        }
    });
    std::string program = "talvek";
    std::string folder = game;
    char* argv[] = {program.data(), folder.data(), nullptr};
    const int rc = TalvekMain(2, argv);
    ended = true;
    driver.join();
    return rc;
}

}  // namespace support
