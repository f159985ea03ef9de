// The demo game played in this process on the headless back ends: it runs,
// draws its scene, and a key press ends it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "core/engine_state.h"
#include "engine/entry.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/window_host.h"

namespace {

bool WindowCreated() {
    for (const std::string& line : plat::HeadlessWindowLog()) {
        if (line.rfind("create", 0) == 0) return true;
    }
    return false;
}

// Plays the demo until the input arrives after 30 frames; returns the frame
// of the press, or -1.
struct Play {
    int rc = -1;
    int64_t pressedAt = -1;
    std::vector<uint8_t> image;  // the main window just before the press
    int width = 0, height = 0;
};

Play PlayDemo(const std::function<void()>& press) {
    std::string game = std::string(TALVEK_BINARY_DIR) + "/games/demo/game";
    // A private runtime folder: other tests' players hold their own
    // single-instance locks at the same time.
    char runtime[] = "/tmp/talvek-demo-XXXXXX";
    if (mkdtemp(runtime)) setenv("XDG_RUNTIME_DIR", runtime, 1);
    setenv("TALVEK_VIDEO", "headless", 1);
    setenv("TALVEK_CLOCK", "virtual", 1);
    setenv("TALVEK_FRAMES", "1000", 1);  // the demo quits by itself at 1200
    plat::SetHeadlessWindowLog(true);  // WindowCreated reads it
    std::atomic<bool> stop{false};
    Play play;
    std::atomic<int64_t> pressedAt{-1};
    std::thread player([&] {
        while (!stop && !(WindowCreated() && g_frameCount.load() >= 30)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (stop) return;
        play.image = plat::HeadlessWindowImage(0, play.width, play.height);
        pressedAt = g_frameCount.load();
        press();
    });
    std::string program = "talvek";
    char* argv[] = {program.data(), game.data(), nullptr};
    play.rc = TalvekMain(2, argv);
    stop = true;
    player.join();
    play.pressedAt = pressedAt;
    return play;
}

// Each play runs in a child process of its own: the engine starts once per process.
void ExpectPressEndsTheGame(const char* what, const std::function<void()>& press) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Play play = PlayDemo(press);
            bool ok = play.rc == 0 && play.pressedAt >= 30 && g_frameCount.load() < play.pressedAt + 10 &&
                      play.width == 640 && play.height == 480;
            if (!ok) {
                std::fprintf(stderr, "rc %d, pressed at %lld, frames %lld, window %dx%d\n", play.rc,
                             static_cast<long long>(play.pressedAt), static_cast<long long>(g_frameCount.load()), play.width,
                             play.height);
                std::exit(1);
            }
            // The scene was drawn: the top of the window shows the background's sky.
            const uint8_t* p = &play.image[(static_cast<size_t>(5) * play.width + 320) * 4];
            if (p[2] != 41 || p[1] != 30 || p[0] != 109) {
                std::fprintf(stderr, "sky pixel %d,%d,%d\n", p[2], p[1], p[0]);
                std::exit(2);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << what;
}

TEST(DemoGame, AKeyEndsTheGame) {
    ExpectPressEndsTheGame("space", [] { plat::SetHeadlessKey(0x20, true); });
}

TEST(DemoGame, AClickEndsTheGame) {
    ExpectPressEndsTheGame("left click", [] { plat::SetHeadlessMouse(0, 100, 100, plat::kMouseLeft); });
}

}  // namespace
