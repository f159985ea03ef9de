/*
 * Runs the engine in-process and feeds it a table of presses in step with the virtual clock.
 * PlayDemoHeadless sets the environment, fills g_driver, puts DriveWithClock in front of the
 * clock's step hook and calls TalvekMain. On each clock step the earlier hook runs first, then
 * Drive moves a small state machine through press, hold, release, settling and checkpoint. The
 * driver only borrows the steps, checkpoint and audio through pointers, which stay valid because
 * the engine returns before PlayDemoHeadless does.
 */
#include "support/demo_play.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "core/engine_hooks.h"
#include "engine/subsystem_hooks.h"
#include "core/engine_state.h"
#include "engine/entry.h"
#include "platform/audio.h"
#include "platform/headless/audio_null_test_controls.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/window_host.h"

namespace support {

namespace {

constexpr int64_t kHeldFrames = 3;

// The play in progress: its steps are taken from the clock's step hook, on
// the frame thread.
struct Driver {
    const std::vector<DemoStep>* steps = nullptr;
    const DemoCheckpoint* checkpoint = nullptr;
    DemoAudio* audio = nullptr;
    void (*step)(uint32_t) = nullptr;  // the hook it stands in front of
    enum class Phase { Starting, Press, Held, Settling } phase = Phase::Starting;
    // next is the step in progress and moves on only after its checkpoint; due is the frame at
    // which the current hold or settling ends.
    size_t next = 0;
    int64_t due = 0;
};
Driver g_driver;

// Appends what was captured since the last call, so the size of stereo is then the current sample
// offset for the marks.
void KeepAudio() {
    if (!g_driver.audio) return;
    const std::vector<int16_t> played = plat::TakeNullAudioCapture();
    g_driver.audio->stereo.insert(g_driver.audio->stereo.end(), played.begin(), played.end());
}

// Key -1 matches no branch and only lets time pass. A menu item is sent on the press alone, as a
// command has no release.
void Press(const DemoStep& step, bool down) {
    if (step.key > 0) plat::SetHeadlessKey(step.key, down);
    if (step.key == 0) plat::SetHeadlessMouse(0, step.x, step.y, down ? plat::kMouseLeft : 0);
    if (step.key == kDemoMenuBar && down) {
        plat::WindowEvent menu{};
        menu.type = plat::WindowEventType::MenuCommand;
        menu.window = 0;
        menu.key = step.x;
        plat::InjectWindowEvent(menu);
    }
}

void Drive() {
    Driver& d = g_driver;
    const int64_t frame = g_frameCount.load();
    const std::vector<DemoStep>& steps = *d.steps;
    for (;;) {
        switch (d.phase) {
            case Driver::Phase::Starting:
                if (frame < 2) return;
                if (d.audio) plat::StartNullAudioCapture();
                d.phase = Driver::Phase::Press;
                break;
            case Driver::Phase::Press:
                // With the table used up nothing more is pressed, and the run lasts until
                // TalvekMain returns by itself.
                if (d.next >= steps.size()) return;
                KeepAudio();
                // The checkpoint mark stays 0 here and is filled in through back() once the step
                // has settled.
                if (d.audio) d.audio->steps.push_back({d.audio->stereo.size(), 0});
                Press(steps[d.next], true);
                // A press on frame 10 is released on frame 13; with a settle of 150 the checkpoint
                // and the next press both fall on frame 163.
                d.due = frame + kHeldFrames;
                d.phase = Driver::Phase::Held;
                return;
            case Driver::Phase::Held:
                if (frame < d.due) return;
                Press(steps[d.next], false);
                d.due = frame + steps[d.next].settle;
                d.phase = Driver::Phase::Settling;
                return;
            case Driver::Phase::Settling: {
                if (frame < d.due) return;
                const DemoStep& step = steps[d.next];
                KeepAudio();
                if (d.audio) d.audio->steps.back().checkpoint = d.audio->stereo.size();
                if (step.checkpoint[0]) {
                    int w = 0, h = 0;
                    const std::vector<uint8_t> image = plat::HeadlessWindowImage(0, w, h);
                    (*d.checkpoint)(step.checkpoint, image, w, h);
                }
                ++d.next;
                d.phase = Driver::Phase::Press;
                break;  // the next press on this frame
            }
        }
    }
}

void DriveWithClock(uint32_t ms) {
    g_driver.step(ms);
    Drive();
}

}  // namespace

int PlayDemoHeadless(const std::string& game, const std::vector<DemoStep>& steps, const DemoCheckpoint& checkpoint,
                     DemoAudio* audio) {
    // Set before TalvekMain runs, and overwriting any values the caller's environment already had.
    setenv("TALVEK_VIDEO", "headless", 1);
    setenv("TALVEK_AUDIO", "null", 1);
    setenv("TALVEK_CLOCK", "virtual", 1);
    setenv("TALVEK_FRAMES", "20000", 1);
    g_driver = Driver{};
    g_driver.steps = &steps;
    g_driver.checkpoint = &checkpoint;
    g_driver.audio = audio;
    // The fallback keeps step from being null, so DriveWithClock can call it without a check.
    g_driver.step = g_engineHooks.StepVirtualClock ? g_engineHooks.StepVirtualClock : plat::AdvanceVirtualClock;
    g_engineHooks.StepVirtualClock = DriveWithClock;
    // argv needs writable characters, hence the local strings, which live until the engine has
    // returned.
    std::string program = "talvek";
    std::string folder = game;
    char* argv[] = {program.data(), folder.data(), nullptr};
    const int rc = TalvekMain(2, argv);
    g_engineHooks.StepVirtualClock = g_driver.step;
    // Sound played after the last checkpoint is not added to stereo.
    if (audio) plat::StopNullAudioCapture();
    return rc;
}

// Runs a two-term recurrence tuned to the frequency and takes the magnitude from its last two
// values. A sine of amplitude 1000 over many whole cycles gives about 500, whatever the length.
double ToneStrength(const int16_t* stereo, size_t frames, double hertz) {
    const double w = 2 * std::numbers::pi * hertz / plat::kAudioOutputRate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double s0 = stereo[i * 2] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Zero frames give 0 instead of a division by zero.
    return frames ? std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) / double(frames) : 0;
}

}  // namespace support
