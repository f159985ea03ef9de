// The sound engine's start, its thread and its request ring, on the null
// audio device (and SDL's "disk" driver for the real back end).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock_pause.h"
#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/locks.h"
#include "core/object_tree.h"
#include "core/thread_start.h"
#include "layer/cg_record.h"
#include "platform/audio.h"
#include "platform/headless/audio_null_test_controls.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/host.h"
#include "platform/sdl/audio_sdl.h"
#include "sound/sound_thread.h"
#include "sound/sound_tree.h"
#include "support/report_state.h"
#include "support/temp_folder.h"
#include "support/watchdog.h"

namespace {

// What the recording handlers saw, in order.
std::mutex s_seenLock;
std::vector<int32_t> s_seenValues;

int RecordValue(int slot) {
    std::lock_guard<std::mutex> guard(s_seenLock);
    s_seenValues.push_back(g_soundReqValue[slot]);
    return 0;
}

bool BoxShown(const std::string& text) {
    for (const plat::RecordedBox& b : plat::RecordedBoxes()) {
        if (b.text.find(text) != std::string::npos) return true;
    }
    return false;
}

class SoundEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitLocks();
        support::ResetReports();
        setenv("TALVEK_AUDIO", "null", 1);
        // No host sound device may stand in when the null device is refused.
        plat::SetSdlAudioTriedUnasked(false);
        InstallLayerRecordHooks();
        g_soundMode = 1;
        ASSERT_TRUE(CreateObjectRoots(64, 48));
        InitSoundRequests();
        std::lock_guard<std::mutex> guard(s_seenLock);
        s_seenValues.clear();
    }
    void TearDown() override {
        EndThread();
        plat::HoldNullAudioOpen(false);
        plat::SetNullAudioOpenResult(plat::AudioOpenResult::Ok);
        plat::CloseAudioDevice();
        DestroyObjectRoots();
        InitSoundRequests();
        g_soundThreadState = kThreadNeverStarted;
        g_mainWindowActiveSeen = 1;
        g_runInBackground = 0;
        g_inactivePaused = 0;
        g_soundPaused = 0;
        g_soundMode = 1;
        unsetenv("SDL_AUDIODRIVER");
        plat::SetSdlAudioTriedUnasked(true);
        plat::UseVirtualClock(false);
        support::ResetReports();
    }

    // Ends a running sound thread the way shutdown does.
    static void EndThread() {
        support::Watchdog dog(10, "sound thread end");
        if (g_soundThreadState.load() == kThreadRunning) {
            SetQuitFlag();
            while (g_soundThreadState.load() == kThreadRunning) plat::SleepMs(1);
        }
        JoinSoundThread();
        g_quitFlag = 0;
    }

    static bool RingEmpty() {
        EngineLockGuard guard(g_globalLock);
        return g_soundReqRead == g_soundReqWrite;
    }
};

TEST_F(SoundEngineTest, StartsOnTheNullDevicePlaysRootAndShutsDown) {
    support::Watchdog dog(10, "sound engine start and end");
    ASSERT_EQ(StartSoundEngine(), 0);
    EXPECT_EQ(g_soundThreadState.load(), kThreadRunning);
    EXPECT_EQ(g_directSound, 1);
    EXPECT_STREQ(plat::AudioBackendName(), "null");
    ObjectNode* root = FindNodeByPath(g_soundRoot, "ROOT", 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->mPriority, ROOT_SOUND_PRIORITY);
    // Its three requests (volume 2, load " ", play) are taken by the thread;
    // the channel is read once they are, since the load writes its path.
    while (!RingEmpty()) plat::SleepMs(1);
    EXPECT_STREQ(SoundChannelOf(root)->mPath, " ");
    EXPECT_EQ(SoundChannelOf(root)->mFormat, kSoundFormatWave);
    for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(g_soundReqDone[slot].load(), 1u);
    EXPECT_EQ(g_soundReqCode[0], kSoundReqSetVolume);
    EXPECT_EQ(g_soundReqValue[0], 2);
    EXPECT_EQ(g_soundReqCode[1], kSoundReqLoad);
    EXPECT_STREQ(g_soundReqText[1], " ");
    EXPECT_EQ(g_soundReqCode[2], kSoundReqPlay);

    SetQuitFlag();
    while (g_soundThreadState.load() == kThreadRunning) plat::SleepMs(1);
    EXPECT_EQ(g_soundThreadState.load(), kSoundThreadEnded);
    EXPECT_FALSE(plat::AudioDeviceOpen()) << "the thread closes the device";
    EXPECT_TRUE(plat::RecordedBoxes().empty());
}

TEST_F(SoundEngineTest, SdlDiskDriverWritesAFile) {
    std::filesystem::path folder = support::MakeTempFolder("talvek-sound-");
    ASSERT_FALSE(folder.empty());
    std::filesystem::path file = folder / "out.raw";
    setenv("TALVEK_AUDIO", "sdl", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    {
        support::Watchdog dog(10, "sound engine on the disk driver");
        ASSERT_EQ(StartSoundEngine(), 0);
        EXPECT_STREQ(plat::AudioBackendName(), "sdl");
        // A few callbacks' worth of output.
        for (int i = 0; i < 200; ++i) {
            std::error_code ec;
            if (std::filesystem::file_size(file, ec) >= 4 * 4096) break;
            plat::SleepMs(5);
        }
        EndThread();
    }
    unsetenv("SDL_DISKAUDIOFILE");
    std::error_code ec;
    EXPECT_GE(std::filesystem::file_size(file, ec), 4096u);
    std::filesystem::remove_all(folder, ec);
}

TEST_F(SoundEngineTest, DeviceErrorsShowTheirMessageAndTheGameGoesOnSilent) {
    struct Case {
        plat::AudioOpenResult result;
        uint8_t mode;
        const char* text;  // UTF-8; null: no box
        int report;        // the error reported instead, 0 none
    };
    const Case cases[] = {
        {plat::AudioOpenResult::Allocated, 1, "サウンドリソースが使用中でした。", 0},
        {plat::AudioOpenResult::Allocated, 2, "サウンドリソースが使用中でした。", 0},
        {plat::AudioOpenResult::NoDriver, 1, "サウンド機能が無効になっています。", 0},
        {plat::AudioOpenResult::NoDriver, 2, "利用可能なサウンドドライバが存在しませんでした。", 0},
        {plat::AudioOpenResult::OutOfMemory, 1, "メモリ不足です。", 0},
        {plat::AudioOpenResult::InvalidArg, 2, "無効なパラメータです。", 0},
        {plat::AudioOpenResult::NoAggregation, 1, "このオブジェクトは集合体をサポートしません。", 0},
        {plat::AudioOpenResult::Refused, 1, nullptr, 110010},
        {plat::AudioOpenResult::Other, 2, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "result " << int(c.result) << " mode " << int(c.mode));
        support::Watchdog dog(10, "sound start with a failing device");
        support::ResetReports();
        g_soundMode = c.mode;
        plat::SetNullAudioOpenResult(c.result);
        ASSERT_EQ(StartSoundEngine(), 0);
        EXPECT_EQ(g_soundMode, 0) << "the game runs without sound";
        EXPECT_EQ(g_directSound, 0);
        EXPECT_EQ(g_soundThreadState.load(), kThreadRunning);
        EXPECT_EQ(FindNodeByPath(g_soundRoot, "ROOT", 0), nullptr) << "no ROOT without sound";
        std::vector<plat::RecordedBox> boxes = plat::RecordedBoxes();
        if (c.text) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, "サウンド初期化エラー");
            EXPECT_NE(boxes[0].text.find(c.text), std::string::npos) << boxes[0].text;
        } else if (c.report) {
            EXPECT_EQ(LastErrorCode(), c.report);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EndThread();
        EXPECT_EQ(g_soundThreadState.load(), kSoundThreadEnded);
    }
}

TEST_F(SoundEngineTest, WatchdogEndsStartUpWhenTheDeviceHangs) {
    support::Watchdog dog(10, "sound watchdog");
    plat::UseVirtualClock(true, 5000);
    plat::HoldNullAudioOpen(true);
    auto started = std::async(std::launch::async, [] { return StartSoundEngine(); });
    // The starter takes its start time once the thread exists; the clock
    // moves only after that, or the limit would start late.
    while (!plat::NullAudioOpenHeld()) plat::SleepMs(1);
    plat::SleepMs(50);
    // Just short of the limit nothing happens; at 3 s it gives up.
    plat::AdvanceVirtualClock(2999);
    EXPECT_EQ(started.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    plat::AdvanceVirtualClock(1);
    EXPECT_EQ(started.get(), -1);
    EXPECT_EQ(g_soundThreadState.load(), kSoundThreadEnded) << "shutdown must not wait for it";
    EXPECT_TRUE(BoxShown("DirectSoundの初期化でフリーズを検出しました。"));
    // When the device answers at last, the thread ends without running.
    plat::HoldNullAudioOpen(false);
    auto tried = [] {
        EngineLockGuard guard(g_globalLock);
        return g_directSoundTried == 1;
    };
    while (plat::AudioDeviceOpen() || !tried()) plat::SleepMs(1);
    plat::SleepMs(20);
    EXPECT_EQ(g_soundThreadState.load(), kSoundThreadEnded);
    EXPECT_FALSE(plat::AudioDeviceOpen());
}

TEST_F(SoundEngineTest, RingKeepsOrderAcrossTheWrap) {
    g_soundHandlers[kSoundReqNothing] = RecordValue;
    ObjectNode* s0 = FindNodeByPath(g_soundRoot, "S0", 1);
    ASSERT_NE(s0, nullptr);
    // Rounds of 700 posted then handled: the second and third cross slot 1023.
    int32_t next = 0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 700; ++i) ASSERT_GE(PostSoundRequest(s0, kSoundReqNothing, next++), 0);
        EngineLockGuard guard(g_globalLock);
        RunSoundRequests();
    }
    ASSERT_EQ(s_seenValues.size(), 2100u);
    for (int32_t i = 0; i < 2100; ++i) ASSERT_EQ(s_seenValues[i], i);
    EXPECT_EQ(g_soundReqRead, 2100 % kSoundRingSlots);
    EXPECT_TRUE(RingEmpty());

    // A slot without a node is only marked done.
    int slot = PostSoundRequest(nullptr, kSoundReqNothing, 99);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(g_soundReqDone[slot].load(), 0u);
    {
        EngineLockGuard guard(g_globalLock);
        RunSoundRequests();
    }
    EXPECT_EQ(g_soundReqDone[slot].load(), 1u);
    EXPECT_EQ(s_seenValues.size(), 2100u);
}

TEST_F(SoundEngineTest, FullRingLosesNothingAndNoWaiterHangs) {
    support::Watchdog dog(20, "full sound ring");
    g_soundHandlers[kSoundReqNothing] = RecordValue;
    ObjectNode* s0 = FindNodeByPath(g_soundRoot, "S0", 1);
    // A stand-in sound thread that drains only when told to.
    g_soundThreadState = kThreadRunning;
    std::atomic<bool> drain{false}, posted{false};
    std::thread poster([&] {
        int last = -1;
        for (int32_t i = 0; i < 1100; ++i) last = PostSoundRequest(s0, kSoundReqNothing, i);
        posted = true;
        WaitSoundRequest(last);
    });
    // The poster fills 1023 slots and then waits for room.
    while (LastErrorCode() != 110200) plat::SleepMs(1);
    plat::SleepMs(20);
    {
        EngineLockGuard guard(g_globalLock);
        EXPECT_EQ((g_soundReqWrite - g_soundReqRead + kSoundRingSlots) % kSoundRingSlots, kSoundRingSlots - 1);
    }
    EXPECT_FALSE(posted.load());
    EXPECT_EQ(g_quitFlag.load(), 0) << "not fatal";
    drain = true;
    while (!posted.load() || !RingEmpty()) {
        {
            EngineLockGuard guard(g_globalLock);
            RunSoundRequests();
        }
        plat::SleepMs(1);
    }
    poster.join();
    ASSERT_EQ(s_seenValues.size(), 1100u);
    for (int32_t i = 0; i < 1100; ++i) ASSERT_EQ(s_seenValues[i], i);

    // With no thread to drain it, a full ring refuses the post instead.
    g_soundThreadState = kSoundThreadEnded;
    support::ResetReports();
    for (int i = 0; i < kSoundRingSlots - 1; ++i) ASSERT_GE(PostSoundRequest(s0, kSoundReqNothing, i), 0);
    EXPECT_EQ(PostSoundRequest(s0, kSoundReqNothing, 0), -1);
    EXPECT_EQ(LastErrorCode(), 110200);
    WaitSoundRequest(g_soundReqWrite == 0 ? kSoundRingSlots - 1 : g_soundReqWrite - 1);  // returns: no thread
}

TEST_F(SoundEngineTest, RequestTextsAreBounded) {
    ObjectNode* s0 = FindNodeByPath(g_soundRoot, "S0", 1);
    std::string longest(255, 'a');
    int slot = PostSoundRequestText(s0, kSoundReqLoad, longest.c_str());
    ASSERT_GE(slot, 0);
    EXPECT_EQ(std::string(g_soundReqText[slot]), longest);
    std::string tooLong(256, 'b');
    EXPECT_EQ(PostSoundRequestText(s0, kSoundReqLoad, tooLong.c_str()), -1);
    EXPECT_EQ(LastErrorCode(), 100230);
    EXPECT_EQ(g_quitFlag.load(), 0);
    EXPECT_EQ(g_soundReqWrite, slot + 1) << "nothing posted";
}

TEST_F(SoundEngineTest, InactiveWindowPausesAndResumesTheTree) {
    struct Case {
        uint8_t background, inactivePaused;
        int active;
        uint8_t pausedBefore, pausedAfter;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1},   // the window went inactive
        {0, 0, 1, 1, 0},   // and came back
        {0, 1, 1, 0, 1},   // the clock pause alone pauses too
        {0, 1, 1, 1, 1},
        {0, 0, -1, 1, 1},  // no window record: no change
        {1, 0, 0, 0, 0},   // in the background an inactive window plays on
        {1, 1, 0, 0, 1},
        {1, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.background) << int(c.inactivePaused) << c.active
                                        << int(c.pausedBefore));
        g_runInBackground = c.background;
        g_inactivePaused = c.inactivePaused;
        g_mainWindowActiveSeen = int8_t(c.active);
        g_soundPaused = c.pausedBefore;
        FollowInactivePause();
        EXPECT_EQ(g_soundPaused, c.pausedAfter);
    }
}

}  // namespace

// Under the virtual clock the thread runs a pass only when asked: what a
// frame posts is run at the frame's time when the clock steps, a pass over
// the new time follows before the step returns, and a poster that waits is
// answered without the clock moving.
namespace {
std::vector<uint32_t> s_seenTimes;
int RecordTime(int) {
    std::lock_guard<std::mutex> guard(s_seenLock);
    s_seenTimes.push_back(plat::TimeMs());
    return 0;
}
}  // namespace

// exit() called while the thread runs its passes (from an error path or a
// library that ends the process) must not free the mixer's buffers under a pass, nor
// hang on a thread nobody told to end. The process ends with the status
// given; a hang is ended by the alarm.
TEST_F(SoundEngineTest, ExitWhileThePassesRunEndsTheThreadFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (StartSoundEngine() != 0) std::_Exit(3);
            while (!RingEmpty()) plat::SleepMs(1);
            if (!plat::AudioBufferPlaying(SoundChannelOf(FindNodeByPath(g_soundRoot, "ROOT", 0))->mBuffer)) {
                std::_Exit(4);
            }
            plat::SleepMs(50);
            alarm(10);
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST_F(SoundEngineTest, VirtualClockStepsThePasses) {
    support::Watchdog dog(20, "sound passes on the virtual clock");
    plat::UseVirtualClock(true, 1000);
    ASSERT_EQ(StartSoundEngine(), 0);
    g_soundHandlers[kSoundReqNothing] = RecordTime;
    ObjectNode* s0 = FindNodeByPath(g_soundRoot, "S0", 1);
    auto seen = [] {
        std::lock_guard<std::mutex> guard(s_seenLock);
        return s_seenTimes;
    };
    s_seenTimes.clear();

    // Posted and left: nothing runs while the clock stands still.
    ASSERT_GE(PostSoundRequest(s0, kSoundReqNothing, 0), 0);
    plat::SleepMs(60);
    EXPECT_TRUE(seen().empty());
    EXPECT_FALSE(RingEmpty());
    StepVirtualClockWithSound(16);
    EXPECT_EQ(plat::TimeMs(), 1016u);
    EXPECT_EQ(seen(), std::vector<uint32_t>({1000}));
    EXPECT_TRUE(RingEmpty());

    // Waited for: run at once, at the same reading.
    WaitSoundRequest(PostSoundRequest(s0, kSoundReqNothing, 0));
    EXPECT_EQ(seen(), std::vector<uint32_t>({1000, 1016}));
    EXPECT_EQ(plat::TimeMs(), 1016u);

    // The pass after the step has run when the step returns: the inactive
    // window's pause is taken there and nowhere else.
    g_mainWindowActiveSeen = 0;
    plat::SleepMs(60);
    EXPECT_EQ(g_soundPaused, 0);
    StepVirtualClockWithSound(17);
    EXPECT_EQ(g_soundPaused, 1);
    EXPECT_EQ(plat::TimeMs(), 1033u);

    // Without a sound thread the step only moves the clock.
    EndThread();
    StepVirtualClockWithSound(16);
    EXPECT_EQ(plat::TimeMs(), 1049u);
}
