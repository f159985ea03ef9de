// The demo game played in this process on the headless back ends: its title
// plays the music, and moving the menu's highlight sounds a click.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/engine_state.h"
#include "engine/entry.h"
#include "../../tools/mkdemo/demo_sounds.h"
#include "platform/audio.h"
#include "platform/headless/audio_null_test_controls.h"
#include "platform/headless/video_headless_test_controls.h"
#include "support/demo_play.h"
#include "support/temp_folder.h"
#include "platform/window_host.h"

namespace {

bool WindowCreated() {
    for (const std::string& line : plat::HeadlessWindowLog()) {
        if (line.rfind("create", 0) == 0) return true;
    }
    return false;
}

// Waits until the game has run `frame` frames, or has ended.
void WaitForFrame(int64_t frame, const std::atomic<bool>& stop) {
    while (!stop && g_frameCount.load() < frame) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Plays the demo until the input arrives after 30 frames (after 120 while
// listening); returns the frame of the press, or -1.
struct Play {
    int rc = -1;
    int64_t pressedAt = -1;
    std::vector<uint8_t> image;  // the main window just before the press
    int width = 0, height = 0;
    // While listening: what the null device mixed (interleaved stereo) over
    // frames 60-120, and from the press until the game ends.
    std::vector<int16_t> music, click;
};

Play PlayDemo(const std::function<void()>& press, bool listen = false) {
    std::string game = std::string(TALVEK_BINARY_DIR) + "/games/demo/game";
    // A private runtime folder: other tests' players hold their own
    // single-instance locks at the same time.
    const std::filesystem::path runtime = support::MakeTempFolder("talvek-demo-");
    if (!runtime.empty()) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("TALVEK_VIDEO", "headless", 1);
    // The sound thread keeps time by the host clock: under the virtual clock
    // the frames would outrun it, so a listening play runs in real time.
    if (listen) {
        unsetenv("TALVEK_CLOCK");
    } else {
        setenv("TALVEK_CLOCK", "virtual", 1);
    }
    setenv("TALVEK_FRAMES", "200", 1);
    plat::SetHeadlessWindowLog(true);  // WindowCreated reads it
    std::atomic<bool> stop{false};
    Play play;
    std::atomic<int64_t> pressedAt{-1};
    std::thread player([&] {
        while (!stop && !(WindowCreated() && g_frameCount.load() >= 30)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (stop) return;
        if (listen) {
            WaitForFrame(60, stop);
            plat::StartNullAudioCapture();
            WaitForFrame(120, stop);
            play.music = plat::TakeNullAudioCapture();
        }
        play.image = plat::HeadlessWindowImage(0, play.width, play.height);
        pressedAt = g_frameCount.load();
        press();
        if (listen) {
            WaitForFrame(pressedAt + 5, stop);
            play.click = plat::TakeNullAudioCapture();
        }
    });
    std::string program = "talvek";
    char* argv[] = {program.data(), game.data(), nullptr};
    play.rc = TalvekMain(2, argv);
    stop = true;
    player.join();
    play.pressedAt = pressedAt;
    std::error_code ignored;
    if (!runtime.empty()) std::filesystem::remove_all(runtime, ignored);
    return play;
}

double Strength(const std::vector<int16_t>& stereo, double hertz) {
    return support::ToneStrength(stereo.data(), stereo.size() / 2, hertz);
}

// The chord's notes come out of the (null) device, the frequencies between
// them do not, and the click follows the key press that moves the highlight.
TEST(DemoGame, MusicAndTheClickReachTheDevice) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("TALVEK_AUDIO", "null", 1);
            Play play = PlayDemo([] { plat::SetHeadlessKey(0x28, true); }, true);
            // About a second of music; a quarter of the frames may come late.
            if (play.rc != 0 || play.music.size() < size_t(plat::kAudioOutputRate) * 2 * 3 / 4) {
                std::fprintf(stderr, "rc %d, %zu music samples\n", play.rc, play.music.size());
                std::exit(1);
            }
            const double off = std::max(Strength(play.music, 300.0), Strength(play.music, 460.0));
            for (double f : demo::kChordHertz) {
                const double on = Strength(play.music, f);
                if (on < 500 || on < 20 * off) {
                    std::fprintf(stderr, "%.2f Hz: %.1f against %.1f off the chord\n", f, on, off);
                    std::exit(2);
                }
            }
            const double clickBefore = Strength(play.music, demo::kClickHertz);
            const double click = Strength(play.click, demo::kClickHertz);
            if (click < 20 * std::max(clickBefore, 1.0)) {
                std::fprintf(stderr, "click %.1f against %.1f before the press\n", click, clickBefore);
                std::exit(3);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
