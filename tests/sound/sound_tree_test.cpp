// The sound tree: channel records, the chain rules and deletion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/locks.h"
#include "core/object_tree.h"
#include "core/thread_start.h"
#include "layer/cg_record.h"
#include "platform/audio.h"
#include "platform/host.h"
#include "sound/sound_thread.h"
#include "sound/sound_tree.h"
#include "support/report_state.h"
#include "support/watchdog.h"

namespace {

// Guards s_stops, since RecordStop may run on the sound thread while the fixture clears the list
// on the test thread.
std::mutex s_stopsLock;
std::vector<std::string> s_stops;

// Replaces the stop handler in the deletion test. The name is copied into a string, so the
// recorded order can still be read after the node has been freed; setting the state to idle leaves
// the channel as stopped.
int RecordStop(int slot) {
    ObjectNode* node = g_soundReqNode[slot];
    {
        std::lock_guard<std::mutex> guard(s_stopsLock);
        s_stops.emplace_back(node->mName);
    }
    SoundChannelOf(node)->mState = kSoundIdle;
    return 0;
}

class SoundTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitLocks();
        support::ResetReports();
        InstallLayerRecordHooks();
        ASSERT_TRUE(CreateObjectRoots(64, 48));
        InitSoundRequests();
        // The lookup needs the roots made just above; the tests hang their own nodes below S0.
        mS0 = FindNodeByPath(g_soundRoot, "S0", 1);
        ASSERT_NE(mS0, nullptr);
        // The list is a global shared by all tests in the process, so names from an earlier test
        // must go.
        std::lock_guard<std::mutex> guard(s_stopsLock);
        s_stops.clear();
    }
    // The order matters: the sound thread has to be ended and joined before the roots are
    // destroyed, because its handlers reach into nodes of that tree.
    void TearDown() override {
        // Tests that never started the engine skip the wait. Otherwise the quit flag is raised and
        // the state polled until the thread leaves the running state.
        if (g_soundThreadState.load() == kThreadRunning) {
            support::Watchdog dog(10, "sound thread end");
            SetQuitFlag();
            while (g_soundThreadState.load() == kThreadRunning) plat::SleepMs(1);
        }
        JoinSoundThread();
        // Puts the state back to what a fresh process has, so the next test does not start from a
        // finished thread.
        g_soundThreadState = kThreadNeverStarted;
        plat::CloseAudioDevice();
        DestroyObjectRoots();
        InitSoundRequests();
        support::ResetReports();
    }

    // A channel or group below `parent`, made the way the sound commands do.
    static ObjectNode* Make(ObjectNode* parent, const char* name, bool group, int32_t volume = 256) {
        // Held over both creations, so code taking the same lock cannot find the node before its
        // channel record exists.
        EngineLockGuard guard(g_globalLock);
        ObjectNode* n = CreateNode(parent, name, group ? 1 : 0, 1);
        // EXPECT is used because the fatal ASSERT macros only work in functions returning void.
        EXPECT_NE(n, nullptr);
        SoundChannel* c = CreateSoundChannel(n);
        EXPECT_NE(c, nullptr);
        c->mVolume = volume;
        return n;
    }

    ObjectNode* mS0 = nullptr;
};

TEST_F(SoundTreeTest, NewChannelsStartAtFullVolumeCentredAndOn) {
    ObjectNode* n = Make(mS0, "bgm", false);
    const SoundChannel* c = SoundChannelOf(n);
    EXPECT_EQ(c->mVolume, 256);
    EXPECT_EQ(c->mTargetVolume, 256);
    EXPECT_EQ(c->mPreviousTarget, 256);
    EXPECT_EQ(c->mFadeStartVolume, 0);
    EXPECT_EQ(c->mPan, 256);
    EXPECT_EQ(c->mOnSwitch, 1);
    EXPECT_EQ(c->mFrequencyFactor, 0) << "set by the first load";
    EXPECT_EQ(c->mState, kSoundIdle);
    EXPECT_EQ(c->mPath[0], '\0');
    EXPECT_EQ(CreateSoundChannel(nullptr), nullptr);
    // "S0" itself carries a channel made the same way.
    EXPECT_EQ(SoundChannelOf(mS0)->mVolume, 256);
    EXPECT_EQ(SoundChannelOf(mS0)->mOnSwitch, 1);
}

TEST_F(SoundTreeTest, ChainRulesFollowNamedAncestors) {
    // Full volume is 256, so each 128 halves the result: 256 x 128/256 x 128/256 = 64 at the leaf.
    ObjectNode* group = Make(mS0, "se", true, 128);
    ObjectNode* leaf = Make(group, "hit", false, 128);
    struct Case {
        const char* name;
        uint8_t groupOn, leafOn, s0Pause, groupPause, leafPause;
        int32_t volume;
        uint8_t on, paused;
    };
    // Pausing changes neither volume nor the on state. A switch of 0 clears both, while a group
    // switch of 3 gives volume 0 yet still reads as on: the volume rule wants exactly 1, the on
    // rule accepts other nonzero values.
    const Case cases[] = {
        {"128 x 128", 1, 1, 0, 0, 0, 64, 1, 0},
        {"group switched off", 0, 1, 0, 0, 0, 0, 0, 0},
        {"leaf switched off", 1, 0, 0, 0, 0, 0, 0, 0},
        {"only 1 counts as on", 3, 1, 0, 0, 0, 0, 1, 0},
        {"paused two levels up", 1, 1, 1, 0, 0, 64, 1, 1},
        {"paused itself", 1, 1, 0, 0, 1, 64, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets all five bytes, so nothing carries over from the case before.
        SoundChannelOf(group)->mOnSwitch = c.groupOn;
        SoundChannelOf(leaf)->mOnSwitch = c.leafOn;
        SoundChannelOf(mS0)->mPauseByte = c.s0Pause;
        SoundChannelOf(group)->mPauseByte = c.groupPause;
        SoundChannelOf(leaf)->mPauseByte = c.leafPause;
        EXPECT_EQ(GetEffectiveVolume(leaf), c.volume);
        EXPECT_EQ(IsSoundChainOn(leaf), c.on);
        EXPECT_EQ(IsSoundChainPaused(leaf), c.paused);
    }
    // The unnamed root ends every chain: its own record never counts.
    auto* rootRecord = static_cast<SoundChannel*>(g_soundRoot->mPayload);
    // If the root counted, these values would turn the 64 expected below into 0 and report the
    // chain as paused.
    rootRecord->mVolume = 0;
    rootRecord->mPauseByte = 1;
    // The last case left the leaf paused, so the switches and pause bytes are set back to isolate
    // the root's influence.
    SoundChannelOf(group)->mOnSwitch = 1;
    SoundChannelOf(leaf)->mOnSwitch = 1;
    SoundChannelOf(mS0)->mPauseByte = 0;
    SoundChannelOf(group)->mPauseByte = 0;
    SoundChannelOf(leaf)->mPauseByte = 0;
    SoundChannelOf(mS0)->mVolume = 256;
    EXPECT_EQ(GetEffectiveVolume(mS0), 256);
    EXPECT_EQ(GetEffectiveVolume(leaf), 64);
    EXPECT_EQ(IsSoundChainPaused(leaf), 0);
    EXPECT_EQ(GetEffectiveVolume(nullptr), 0);
}

TEST_F(SoundTreeTest, GroupDeletionGoesDepthFirstAndFreesTheNodes) {
    support::Watchdog dog(10, "sound group deletion");
    setenv("TALVEK_AUDIO", "null", 1);
    g_soundMode = 1;
    ASSERT_EQ(StartSoundEngine(), 0);
    // In place before any channel is made busy, so the stops posted by the deletion below end up
    // in s_stops.
    g_soundHandlers[kSoundReqStop] = RecordStop;
    ObjectNode* group = Make(mS0, "g", true);
    ObjectNode* a = Make(group, "a", false);
    ObjectNode* sub = Make(group, "sub", true);
    ObjectNode* c = Make(sub, "c", false);
    ObjectNode* d = Make(sub, "d", false);
    // Busy channels: each deletion waits for its stop to be handled.
    for (ObjectNode* n : {group, a, sub, c, d}) {
        EngineLockGuard guard(g_globalLock);
        SoundChannelOf(n)->mState = kSoundLoaded;
    }
    DestroySoundGroup(group);
    // Siblings go in creation order and a group follows its own children: a, then c and d before
    // sub, and g last.
    EXPECT_EQ(s_stops, (std::vector<std::string>{"a", "c", "d", "sub", "g"}));
    EXPECT_EQ(FindNodeByPath(g_soundRoot, "S0/g/", 1), nullptr);
    // The group was also unlinked from its parent, whose count would otherwise stay at 1.
    EXPECT_EQ(mS0->mListCount, 0);
}

TEST_F(SoundTreeTest, PendingRequestsForADeletedNodeAreForgotten) {
    // No sound thread: deletion does not wait, and what is pending for the
    // node must not reach it once it is freed.
    ObjectNode* n = Make(mS0, "voice", false);
    SoundChannelOf(n)->mState = kSoundPlaying;
    // The result is the slot number, used below as an index into the request arrays; a negative
    // value means nothing was posted.
    int volume = PostSoundRequest(n, kSoundReqSetVolume, 10);
    ASSERT_GE(volume, 0);
    // The channel is playing, so deletion posts a stop of its own, which lands in the slot after
    // the volume request.
    DestroySoundNode(n);
    EXPECT_EQ(FindNodeByPath(g_soundRoot, "S0/voice", 0), nullptr);
    EngineLockGuard guard(g_globalLock);
    EXPECT_EQ(g_soundReqNode[volume], nullptr);
    EXPECT_EQ(g_soundReqNode[volume + 1], nullptr) << "its own stop too";
    // Runs the queue by hand on this thread. A slot whose node was cleared is still counted as
    // done.
    RunSoundRequests();
    EXPECT_EQ(g_soundReqDone[volume].load(), 1u);
}

TEST_F(SoundTreeTest, DeletingAGroupNodeTakesItsChildrenAlong) {
    ObjectNode* group = Make(mS0, "loops", true);
    Make(group, "rain", false);
    // Nests a second group, so the deletion has to descend more than one level.
    Make(Make(group, "inner", true), "wind", false);
    DestroySoundNode(group);
    EXPECT_EQ(mS0->mFirstChild, nullptr);
    EXPECT_EQ(mS0->mListCount, 0);
}

}  // namespace
