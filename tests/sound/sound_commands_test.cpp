// Commands 89, 90 and 91 through assembled scripts, with the sound thread
// running on the null device and sound files as loose files.
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <fstream>

#include "../layer/cg_script_fixture.h"
#include "core/engine_config.h"
#include "core/locks.h"
#include "core/thread_start.h"
#include "platform/host.h"
#include "platform/sdl/audio_sdl.h"
#include "sound/sound_commands.h"
#include "sound/sound_stream.h"
#include "sound/sound_thread.h"
#include "sound/sound_tree.h"
#include "support/sound_makers.h"

namespace {

// Runs sound scripts against the real sound thread. RunPasses drives the script from the test
// thread while the sound thread changes the channels, so channel fields are read under
// g_globalLock.
class SoundScript : public cgscript::CgScript {
protected:
    // Virtual so that a derived fixture can pick another output; SetUp passes it on through the
    // environment before the sound engine starts.
    virtual const char* Backend() const { return "null"; }
    void SetUp() override {
        CgScript::SetUp();
        InitLocks();
        setenv("TALVEK_AUDIO", Backend(), 1);
        plat::SetSdlAudioTriedUnasked(false);
        g_soundMode = 1;
        ASSERT_EQ(StartSoundEngine(), 0);
    }
    void TearDown() override {
        {
            // Bounds the wait below. Its scope closes as soon as the thread has left the running
            // state.
            support::Watchdog dog(10, "sound thread end");
            SetQuitFlag();
            while (g_soundThreadState.load() == kThreadRunning) plat::SleepMs(1);
        }
        JoinSoundThread();
        // The next test in this process starts the sound engine again, so the state goes back to
        // never started. The device is closed after the join, when the thread can no longer use
        // it.
        g_soundThreadState = kThreadNeverStarted;
        plat::CloseAudioDevice();
        g_directSound = 0;
        InitSoundRequests();
        CgScript::TearDown();
    }
    void WriteFile(const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream(mDir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static SoundChannel* Channel(const char* path) {
        // The lock covers the lookup but not later use of the returned pointer. A caller that
        // reads fields takes the lock again, and the pointer must not be kept across a
        // sounddelete.
        EngineLockGuard guard(g_globalLock);
        return SoundChannelOf(FindNodeByPath(g_soundRoot, path, 0));
    }
    // The channel's state as the sound thread left it (read under its lock);
    // -1 when there is no such channel.
    static int StateOf(const char* path) {
        EngineLockGuard guard(g_globalLock);
        // The path is looked up afresh on each call, so polling goes on working when the script
        // deletes the channel in between.
        SoundChannel* c = SoundChannelOf(FindNodeByPath(g_soundRoot, path, 0));
        return c ? static_cast<int>(c->mState) : -1;
    }
    static std::vector<uint8_t> Tone() {
        std::vector<int16_t> s(16000);
        // Ten samples up and ten down make a square wave with a period of 20 values. The values
        // are interleaved stereo, so that is 10 frames, and 16000 values make 8000 frames.
        for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t((i % 20) < 10 ? 8000 : -8000);
        support::WaveSpec spec;
        spec.bits = 16;
        spec.channels = 2;
        return support::MakeWave(spec, support::Pcm16Bytes(s));
    }
};

TEST_F(SoundScript, ChannelsAreMadeStartedQueriedAndDeleted) {
    WriteFile("tone.wav", Tone());
    // The script's variables are numbered from 1000 in the order of their declaration, so channels
    // is 1000 and passes is 1005. One pass runs all commands up to the wait.
    Start(R"(
.var int channels
.var int loaded
.var int missing
.var string nopath
.var string path
.var int passes
*SYSTEM_START
sound name="nobody"
sound name="bgm", file="tone", volume=200, fade=1000, play=1, passes=3, pan=100
soundquery name="bgm", length=1, channels=1, target=channels
soundquery name="bgm", loaded=1, volume=1, target=loaded
soundquery name="ghost", volume=1, target=missing
soundquery name="ghost", path=1, target=nopath
soundquery name="bgm", path=1, target=path
soundquery name="bgm", plays=1, target=passes
*IDLE
wait frames=60
goto IDLE
)");
    RunPasses(1);
    EXPECT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    // A sound command without a file makes no channel for a new name.
    EXPECT_EQ(Channel("S0/nobody"), nullptr);
    SoundChannel* c = Channel("S0/bgm");
    ASSERT_NE(c, nullptr);
    {
        EngineLockGuard guard(g_globalLock);
        // The sound thread runs on its own time, so the fade of one second may or may not be over
        // by now.
        EXPECT_TRUE(c->mState == kSoundFading || c->mState == kSoundPlaying);
        EXPECT_EQ(c->mTargetVolume, 200);
        EXPECT_EQ(c->mPan, 100);
        EXPECT_EQ(c->mPlaysWanted, 3);
    }
    EXPECT_EQ(GetVarElementInt(1000, 0), 2);  // the later of length and channels
    EXPECT_EQ(GetVarElementInt(1001, 0), 1);  // only the first of 1-7 counts
    EXPECT_EQ(GetVarElementInt(1002, 0), 0);
    EXPECT_STREQ(PeekVarElementText(1003, 0), "");
    EXPECT_STREQ(PeekVarElementText(1004, 0), "tone.wav");
    EXPECT_EQ(GetVarElementInt(1005, 0), 3);
}

TEST_F(SoundScript, PlayZeroFadesOutAndDeleteRemovesTheChannel) {
    WriteFile("tone.wav", Tone());
    Start(R"(
*SYSTEM_START
sound name="fx", file="tone", play=1
wait frames=2
sound name="fx", play=0, fade=60000
wait frames=2
sounddelete name="fx"
*IDLE
wait frames=60
goto IDLE
)");
    RunPasses(1);
    ASSERT_NE(Channel("S0/fx"), nullptr);
    // Full volume first, so the fade-out has somewhere to go.
    for (int i = 0; i < 400 && StateOf("S0/fx") != kSoundPlaying; ++i) plat::SleepMs(5);
    ASSERT_EQ(StateOf("S0/fx"), kSoundPlaying);
    // The fade-out request is posted without waiting for it; it lasts a
    // minute, so the channel is fading out until the delete.
    bool fadingOut = false;
    // Each round runs one pass and then polls for up to 20 x 5 ms. The flag stays set once the
    // fading state has been seen, and the loop ends when sounddelete has removed the channel.
    for (int pass = 0; pass < 10 && Channel("S0/fx"); ++pass) {
        RunPasses(1);
        for (int i = 0; i < 20 && Channel("S0/fx") && !fadingOut; ++i) {
            fadingOut = StateOf("S0/fx") == kSoundFadingOut;
            plat::SleepMs(5);
        }
    }
    EXPECT_TRUE(fadingOut);
    EXPECT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    EXPECT_EQ(Channel("S0/fx"), nullptr);
}

TEST_F(SoundScript, GroupPathWithAFileIsAnError) {
    WriteFile("tone.wav", Tone());
    Start(R"(
*SYSTEM_START
sound name="music/", file="tone"
*IDLE
wait frames=60
goto IDLE
)");
    RunPasses(1);
    // The trailing slash makes the name a group path, and a group cannot take a file.
    EXPECT_EQ(LastErrorCode(), 101292);
}

TEST_F(SoundScript, RightLevelReadsTheSecondSampleOfAStereoFrame) {
    // Left +1000, right -3000 throughout.
    std::vector<int16_t> s(16000);
    // Even indexes are left and odd ones right. As both levels are constant, the play position at
    // the time of the query does not matter, and the query gives the magnitude, so -3000 reads as
    // 3000.
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(i % 2 ? -3000 : 1000);
    support::WaveSpec spec;
    spec.bits = 16;
    spec.channels = 2;
    WriteFile("lr.wav", support::MakeWave(spec, support::Pcm16Bytes(s)));
    Start(R"(
.var int left
.var int right
*SYSTEM_START
sound name="lr", file="lr", play=1
soundquery name="lr", level=1, target=left
soundquery name="lr", levelright=1, target=right
*IDLE
wait frames=60
goto IDLE
)");
    RunPasses(1);
    EXPECT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    EXPECT_EQ(GetVarElementInt(1000, 0), 1000);
    EXPECT_EQ(GetVarElementInt(1001, 0), 3000);
}

// SDL's "disk" driver writes the mixed output (16-bit stereo at the
// output rate) to a file, where the tone's frequency is measured.
class DiskScript : public SoundScript {
protected:
    const char* Backend() const override { return "sdl"; }
    void SetUp() override {
        mOut = support::MakeTempFolder("talvek-sound-disk-");
        ASSERT_FALSE(mOut.empty());
        // These variables must be set before SoundScript::SetUp opens the device. setenv copies
        // its value, so the temporary path string may go away afterwards.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (mOut / "out.raw").c_str(), 1);
        SoundScript::SetUp();
    }
    void TearDown() override {
        // The base class ends the sound thread and closes the device first, so the output file is
        // no longer in use when its folder is removed. TALVEK_AUDIO then goes back to null for
        // later tests.
        SoundScript::TearDown();
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_AUDIODRIVER");
        setenv("TALVEK_AUDIO", "null", 1);
        std::error_code ec;
        std::filesystem::remove_all(mOut, ec);
    }
    std::filesystem::path mOut;
};

TEST_F(DiskScript, ToneReachesTheDeviceAtItsFrequency) {
    std::vector<int16_t> s(44100 * 3);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(12000 * std::sin(2 * 3.14159265358979 * 440 * double(i) / 44100));
    support::WaveSpec spec;
    spec.bits = 16;
    spec.rate = 44100;
    WriteFile("a440.wav", support::MakeWave(spec, support::Pcm16Bytes(s)));
    Start(R"(
*SYSTEM_START
sound name="tone", file="a440", play=1
*IDLE
wait frames=60
goto IDLE
)");
    RunPasses(1);
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    const std::filesystem::path file = mOut / "out.raw";
    // A stereo frame of 16 bits takes 4 bytes, so this is one and a half seconds of output: 264600
    // bytes if the rate is 44100.
    const uintmax_t want = uintmax_t(plat::kAudioOutputRate) * 4 * 3 / 2;
    for (int i = 0; i < 600; ++i) {
        std::error_code ec;
        if (std::filesystem::file_size(file, ec) >= want) break;
        plat::SleepMs(5);
    }
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> left;
    // Takes the left sample of each 4-byte frame, low byte first, and ignores an incomplete frame
    // at the end. The cast to uint8_t keeps a negative char from filling the high byte with ones.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) left.push_back(int16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
    // The loud part only: from the first sample that carries the tone.
    size_t from = 0;
    while (from < left.size() && std::abs(left[from]) < 2000) ++from;
    // Half a second has to follow the start of the tone, or the count below would run past the
    // end.
    ASSERT_LT(from + plat::kAudioOutputRate / 2, left.size()) << "no tone in the output";
    const size_t span = plat::kAudioOutputRate / 2;
    int crossings = 0;
    // A cycle crosses zero upwards once, so half a second of 440 Hz gives about 220 crossings.
    // Doubling gives hertz, and the tolerance of 6 allows for three crossings too many or too few.
    for (size_t i = from + 1; i < from + span; ++i) {
        if (left[i - 1] < 0 && left[i] >= 0) ++crossings;
    }
    EXPECT_NEAR(crossings * 2, 440, 6);
}

}  // namespace
