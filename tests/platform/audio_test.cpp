/*
 * Plays buffers through the platform audio layer and checks the mixed samples, the cursors and the
 * result codes. The fixture tests run on the null device with a virtual clock, so sound moves only
 * when a test advances time, and the captured output can be compared frame by frame. Samples go in
 * through lock, write and unlock, and come out after play, a clock step and a take of the capture.
 * The last two tests open the device themselves to cover back-end choice and a real-time run
 * through SDL. The back end is picked from an environment variable, which must be set before the
 * device is opened.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "platform/headless/audio_null_test_controls.h"
#include "platform/host.h"
#include "platform/sdl/audio_sdl.h"
#include "support/temp_folder.h"

namespace {

using plat::AudioResult;

// Derives the block align and byte rate from the other fields, so 16-bit stereo at 48000 gives 4
// bytes a frame and 192000 bytes a second. Nothing is checked here, which lets the refusal test
// build formats with zero channels or an odd rate.
plat::PcmFormat Pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
    plat::PcmFormat f{};
    f.mFormatTag = 1;
    f.mChannels = channels;
    f.mSamplesPerSec = rate;
    f.mBitsPerSample = bits;
    f.mBlockAlign = uint16_t(channels * bits / 8);
    f.mAvgBytesPerSec = rate * f.mBlockAlign;
    return f;
}

// The null device under the virtual clock, opened fresh for each test.
class NullDevice : public ::testing::Test {
protected:
    // The variable and the clock come before the open, so the device starts on virtual time. The
    // name check stops a test early if another back end was opened, since the captures below exist
    // only for the null one.
    void SetUp() override {
        setenv("TALVEK_AUDIO", "null", 1);
        plat::UseVirtualClock(true, 1000);
        ASSERT_EQ(plat::OpenAudioDevice(), plat::AudioOpenResult::Ok);
        ASSERT_STREQ(plat::AudioBackendName(), "null");
    }
    // Also runs after the test that has closed the device itself, so a second close must do no
    // harm. The real clock comes back last, once no device depends on the virtual one.
    void TearDown() override {
        plat::StopNullAudioCapture();
        plat::CloseAudioDevice();
        plat::UseVirtualClock(false);
    }

    // A buffer filled with these 16-bit samples through a lock.
    plat::AudioBuffer* Buffer16(const plat::PcmFormat& f, const std::vector<int16_t>& samples) {
        // The checks are EXPECT because ASSERT needs a function returning void. The lock starts at
        // 0 and spans the whole buffer, so it cannot wrap and the first part takes every byte. The
        // samples must make up whole frames of the format.
        plat::AudioBuffer* b = nullptr;
        uint32_t bytes = uint32_t(samples.size() * 2);
        EXPECT_EQ(plat::CreateAudioBuffer(f, bytes, &b), AudioResult::Ok);
        plat::AudioLockRegion r;
        EXPECT_EQ(plat::LockAudioBuffer(b, 0, bytes, r), AudioResult::Ok);
        std::memcpy(r.mPart1, samples.data(), bytes);
        EXPECT_EQ(plat::UnlockAudioBuffer(b, r), AudioResult::Ok);
        return b;
    }
};

// Known stereo samples: distinct on each side, both signs, near full scale.
std::vector<int16_t> Ramp(size_t frames) {
    std::vector<int16_t> s(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        // The cast to int comes before the subtraction, which would wrap in the unsigned size_t.
        // The left side starts at -30000 and reaches 29461 at frame 97, then falls back to -29926
        // at frame 98; the right side starts at 20000 and runs downward. Both stay inside 16 bits.
        s[2 * i] = int16_t(int(i * 613 % 60000) - 30000);
        s[2 * i + 1] = int16_t(20000 - int(i * 271 % 40000));
    }
    return s;
}

// Amplitude factor for a level in hundredths of a decibel: -600 is -6 dB, 10 to the power -0.3, or
// about 0.501.
double Gain(int hundredthsDb) { return std::pow(10.0, hundredthsDb / 2000.0); }

TEST_F(NullDevice, MixesOneBufferWithGainPanAndRate) {
    struct Case {
        const char* name;
        int32_t volume;
        int32_t pan;
        uint32_t frequency;  // 0: the buffer's own
        // The expected output frame i from the source samples.
        double (*left)(const std::vector<int16_t>&, size_t);
        double (*right)(const std::vector<int16_t>&, size_t);
    };
    // Pan only weakens the far side: 600 to the right leaves the right side whole and cuts the
    // left by 6 dB. At 96000 the output steps two source frames at a time, so output frame i is
    // source frame 2i, found at samples 4i and 4i+1.
    const Case cases[] = {
        {"0 dB", 0, 0, 0, [](const auto& s, size_t i) { return double(s[2 * i]); },
         [](const auto& s, size_t i) { return double(s[2 * i + 1]); }},
        {"-6 dB", -600, 0, 0, [](const auto& s, size_t i) { return s[2 * i] * Gain(-600); },
         [](const auto& s, size_t i) { return s[2 * i + 1] * Gain(-600); }},
        {"pan hard left", 0, plat::kAudioPanLeft, 0, [](const auto& s, size_t i) { return double(s[2 * i]); },
         [](const auto&, size_t) { return 0.0; }},
        {"pan half right", 0, 600, 0, [](const auto& s, size_t i) { return s[2 * i] * Gain(-600); },
         [](const auto& s, size_t i) { return double(s[2 * i + 1]); }},
        {"doubled frequency", 0, 0, 96000, [](const auto& s, size_t i) { return double(s[4 * i]); },
         [](const auto& s, size_t i) { return double(s[4 * i + 1]); }},
        {"silence", plat::kAudioVolumeMin, 0, 0, [](const auto&, size_t) { return 0.0; },
         [](const auto&, size_t) { return 0.0; }},
    };
    // 4800 frames are 100 ms. Even at the doubled rate the 10 ms step uses only 960 of them, so
    // the loop point is not reached.
    const std::vector<int16_t> source = Ramp(4800);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::AudioBuffer* b = Buffer16(Pcm(2, 48000, 16), source);
        ASSERT_EQ(plat::SetAudioBufferVolume(b, c.volume), AudioResult::Ok);
        ASSERT_EQ(plat::SetAudioBufferPan(b, c.pan), AudioResult::Ok);
        // Zero skips the call, so the case also covers a buffer whose frequency was never set.
        if (c.frequency) {
            ASSERT_EQ(plat::SetAudioBufferFrequency(b, c.frequency), AudioResult::Ok);
        }
        // Capture starts before play, with the clock standing still, so the first captured frame
        // is source frame 0.
        plat::StartNullAudioCapture();
        ASSERT_EQ(plat::PlayAudioBuffer(b, true), AudioResult::Ok);
        // What the null device mixes reaches nobody, so nothing waits to be heard.
        EXPECT_FALSE(plat::AudioOutputHeard());
        plat::AdvanceVirtualClock(10);
        std::vector<int16_t> out = plat::TakeNullAudioCapture();
        // Ten milliseconds at the device's 48000 Hz are 480 frames of two samples.
        ASSERT_EQ(out.size(), 480u * 2);
        for (size_t i = 0; i < 480; ++i) {
            // One step of tolerance leaves room for how the mixer rounds a scaled sample.
            ASSERT_NEAR(out[2 * i], c.left(source, i), 1.0) << "frame " << i;
            ASSERT_NEAR(out[2 * i + 1], c.right(source, i), 1.0) << "frame " << i;
        }
        // The buffer loops, so without the release it would still sound in the next case's mix.
        plat::ReleaseAudioBuffer(b);
    }
}

TEST_F(NullDevice, ResamplesLinearlyAndSumsWithClipping) {
    // 8-bit mono at 24 kHz: each output frame between two source frames is
    // their mean; two loud buffers clip instead of wrapping.
    plat::AudioBuffer* low = nullptr;
    // 240 one-byte frames last 10 ms, ten times the step taken below.
    ASSERT_EQ(plat::CreateAudioBuffer(Pcm(1, 24000, 8), 240, &low), AudioResult::Ok);
    plat::AudioLockRegion r;
    ASSERT_EQ(plat::LockAudioBuffer(low, 0, 240, r), AudioResult::Ok);
    // 8-bit samples are unsigned with silence at 0x80, so 0xC0 is 64 above it, and 64 times 256 is
    // 16384.
    for (uint32_t i = 0; i < 240; ++i) r.mPart1[i] = uint8_t(i % 2 ? 0xC0 : 0x80);  // 0, +16384, 0, ...
    ASSERT_EQ(plat::UnlockAudioBuffer(low, r), AudioResult::Ok);
    plat::StartNullAudioCapture();
    ASSERT_EQ(plat::PlayAudioBuffer(low, true), AudioResult::Ok);
    plat::AdvanceVirtualClock(1);
    std::vector<int16_t> out = plat::TakeNullAudioCapture();
    ASSERT_EQ(out.size(), 96u);
    // The source has half the output rate, so even output frames hit a source frame and odd ones
    // fall midway: between 0 and 16384 lies 8192.
    const int16_t expected[] = {0, 8192, 16384, 8192, 0, 8192};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(out[2 * i], expected[i], 1) << i;
        EXPECT_EQ(out[2 * i], out[2 * i + 1]) << "mono goes to both sides";
    }
    // Stopped so that it adds nothing to the clipping mix that follows.
    ASSERT_EQ(plat::StopAudioBuffer(low), AudioResult::Ok);

    // 200 samples are 100 stereo frames, more than the 48 mixed in one millisecond.
    std::vector<int16_t> loud(200, 30000);
    plat::AudioBuffer* a = Buffer16(Pcm(2, 48000, 16), loud);
    plat::AudioBuffer* b = Buffer16(Pcm(2, 48000, 16), loud);
    ASSERT_EQ(plat::PlayAudioBuffer(a, true), AudioResult::Ok);
    ASSERT_EQ(plat::PlayAudioBuffer(b, true), AudioResult::Ok);
    plat::AdvanceVirtualClock(1);
    // Capture is still running after the first take, which emptied it, so this holds only the new
    // millisecond.
    out = plat::TakeNullAudioCapture();
    ASSERT_EQ(out.size(), 96u);
    // The sum is 60000. Kept to 16 bits without clipping it would wrap to -5536, a loud click of
    // the wrong sign.
    for (int16_t v : out) ASSERT_EQ(v, 32767);
}

TEST_F(NullDevice, CursorsFollowTheClockAndWrap) {
    plat::AudioBuffer* b = nullptr;
    // One second of 44.1 kHz stereo.
    ASSERT_EQ(plat::CreateAudioBuffer(Pcm(2, 44100, 16), 176400, &b), AudioResult::Ok);
    // Starting at 1 shows that the call really wrote the zeros. While stopped, the write cursor
    // has no lead over the play cursor.
    uint32_t play = 1, write = 1;
    plat::AdvanceVirtualClock(100);  // a stopped buffer does not move
    ASSERT_EQ(plat::GetAudioBufferPosition(b, &play, &write), AudioResult::Ok);
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(write, 0u);
    ASSERT_EQ(plat::PlayAudioBuffer(b, true), AudioResult::Ok);
    plat::AdvanceVirtualClock(250);
    ASSERT_EQ(plat::GetAudioBufferPosition(b, &play, &write), AudioResult::Ok);
    // A quarter second is 11025 frames of 4 bytes, so the cursor is a byte offset of 44100. The
    // write cursor leads by 441 frames, which is 10 ms at this rate.
    EXPECT_EQ(play, 11025u * 4);
    EXPECT_EQ(write, (11025u + 441) * 4) << "ten milliseconds ahead";
    // A full second is one whole turn of the buffer, so the cursor lands where it was. The write
    // cursor may be left out by passing null.
    plat::AdvanceVirtualClock(1000);
    ASSERT_EQ(plat::GetAudioBufferPosition(b, &play, nullptr), AudioResult::Ok);
    EXPECT_EQ(play, 11025u * 4) << "a looping buffer wraps";
    // At double rate the cursor moves twice as fast.
    ASSERT_EQ(plat::SetAudioBufferFrequency(b, 88200), AudioResult::Ok);
    // 250 ms at 88200 Hz pass 22050 frames, and 11025 + 22050 = 33075.
    plat::AdvanceVirtualClock(250);
    ASSERT_EQ(plat::GetAudioBufferPosition(b, &play, nullptr), AudioResult::Ok);
    EXPECT_EQ(play, 33075u * 4);
    ASSERT_EQ(plat::StopAudioBuffer(b), AudioResult::Ok);
    plat::AdvanceVirtualClock(250);
    ASSERT_EQ(plat::GetAudioBufferPosition(b, &play, nullptr), AudioResult::Ok);
    EXPECT_EQ(play, 33075u * 4) << "stop keeps the position";

    // Played once, a buffer stops at its end and goes back to the start.
    ASSERT_EQ(plat::SetAudioBufferFrequency(b, plat::kAudioFrequencyOriginal), AudioResult::Ok);
    ASSERT_EQ(plat::GetAudioBufferFrequency(b), 44100u);
    // The stop left the cursor at frame 33075, only 250 ms before the end, so it must be rewound
    // for the buffer to last its full second.
    ASSERT_EQ(plat::SetAudioBufferPosition(b, 0), AudioResult::Ok);
    ASSERT_EQ(plat::PlayAudioBuffer(b, false), AudioResult::Ok);
    // The end lies at 1000 ms, so 999 is just before it and two more milliseconds go just past it.
    plat::AdvanceVirtualClock(999);
    EXPECT_TRUE(plat::AudioBufferPlaying(b));
    plat::AdvanceVirtualClock(2);
    EXPECT_FALSE(plat::AudioBufferPlaying(b));
    ASSERT_EQ(plat::GetAudioBufferPosition(b, &play, nullptr), AudioResult::Ok);
    EXPECT_EQ(play, 0u);
}

TEST_F(NullDevice, LockHandsOutTwoPartsAndWritesOnUnlock) {
    std::vector<int16_t> zeros(400, 0);
    plat::AudioBuffer* b = Buffer16(Pcm(2, 48000, 16), zeros);  // 800 bytes, 200 frames
    plat::AudioLockRegion r;
    // Bytes 600 to 799 form the first part; the other 200 bytes wrap round to 0 to 199 and form
    // the second.
    ASSERT_EQ(plat::LockAudioBuffer(b, 600, 400, r), AudioResult::Ok);
    EXPECT_EQ(r.mBytes1, 200u);
    ASSERT_NE(r.mPart2, nullptr);
    EXPECT_EQ(r.mBytes2, 200u);
    plat::AudioLockRegion again;
    EXPECT_EQ(plat::LockAudioBuffer(b, 0, 4, again), AudioResult::InvalidArg) << "one lock at a time";
    // Bytes are given low one first: 0x2710 is 10000 and 0xD8F0 is -10000.
    for (uint32_t i = 0; i < r.mBytes1; i += 2) std::memcpy(r.mPart1 + i, "\x10\x27", 2);  // 10000
    for (uint32_t i = 0; i < r.mBytes2; i += 2) std::memcpy(r.mPart2 + i, "\xF0\xD8", 2);  // -10000

    // Nothing written is heard before the unlock.
    plat::StartNullAudioCapture();
    ASSERT_EQ(plat::PlayAudioBuffer(b, true), AudioResult::Ok);
    // One millisecond plays frames 0 to 47, which lie inside the wrapped part just written, so a
    // leak of locked data would show here.
    plat::AdvanceVirtualClock(1);
    for (int16_t v : plat::TakeNullAudioCapture()) ASSERT_EQ(v, 0);
    ASSERT_EQ(plat::StopAudioBuffer(b), AudioResult::Ok);
    ASSERT_EQ(plat::UnlockAudioBuffer(b, r), AudioResult::Ok);
    EXPECT_EQ(plat::UnlockAudioBuffer(b, r), AudioResult::InvalidArg) << "not locked any more";
    // The short play above moved the cursor by 48 frames. Going back to 0 makes output frame n
    // equal source frame n.
    ASSERT_EQ(plat::SetAudioBufferPosition(b, 0), AudioResult::Ok);
    ASSERT_EQ(plat::PlayAudioBuffer(b, true), AudioResult::Ok);
    // 192 frames stay below the buffer's 200, so the loop does not mix the start in again.
    plat::AdvanceVirtualClock(4);  // 192 frames
    std::vector<int16_t> out = plat::TakeNullAudioCapture();
    ASSERT_EQ(out.size(), 384u);
    EXPECT_EQ(out[0], -10000) << "the wrapped part lands at the start";
    // Frame 49 ends at byte 199, the last of the wrapped part. Frames 50 to 149 were outside the
    // lock and stay zero, and frame 150 begins at byte 600.
    EXPECT_EQ(out[2 * 49], -10000);
    EXPECT_EQ(out[2 * 50], 0);
    EXPECT_EQ(out[2 * 149], 0);
    EXPECT_EQ(out[2 * 150], 10000);

    struct Bad {
        uint32_t offset, bytes;
    };
    // An offset equal to the size is already outside, a length may not exceed the buffer even
    // though locks wrap, and an empty lock is refused.
    for (Bad bad : {Bad{800, 4}, Bad{0, 804}, Bad{0, 0}}) {
        EXPECT_EQ(plat::LockAudioBuffer(b, bad.offset, bad.bytes, again), AudioResult::InvalidArg)
            << bad.offset << "+" << bad.bytes;
    }
}

// A holder that outlives the device (the device closes first at shutdown)
// gets its buffer reported lost by every call, and nothing touches it.
TEST_F(NullDevice, BuffersFreedWithTheDeviceAreReportedLost) {
    plat::AudioBuffer* b = Buffer16(Pcm(2, 48000, 16), std::vector<int16_t>(960, 100));
    ASSERT_EQ(plat::PlayAudioBuffer(b, true), AudioResult::Ok);
    // Closed while the buffer is still playing, with the holder keeping its pointer.
    plat::CloseAudioDevice();
    plat::AudioLockRegion r;
    uint32_t play = 0, write = 0;
    EXPECT_EQ(plat::LockAudioBuffer(b, 0, 4, r), AudioResult::BufferLost);
    // A refused lock must leave no pointer that a caller could write through.
    EXPECT_EQ(r.mPart1, nullptr);
    EXPECT_EQ(plat::UnlockAudioBuffer(b, r), AudioResult::BufferLost);
    EXPECT_EQ(plat::PlayAudioBuffer(b, true), AudioResult::BufferLost);
    EXPECT_EQ(plat::StopAudioBuffer(b), AudioResult::BufferLost);
    EXPECT_EQ(plat::GetAudioBufferPosition(b, &play, &write), AudioResult::BufferLost);
    EXPECT_EQ(plat::SetAudioBufferPosition(b, 0), AudioResult::BufferLost);
    EXPECT_EQ(plat::SetAudioBufferVolume(b, -100), AudioResult::BufferLost);
    EXPECT_EQ(plat::SetAudioBufferPan(b, 0), AudioResult::BufferLost);
    EXPECT_EQ(plat::SetAudioBufferFrequency(b, 22050), AudioResult::BufferLost);
    // These two return no result code, so a lost buffer answers as not playing and with a rate of
    // 0.
    EXPECT_FALSE(plat::AudioBufferPlaying(b));
    EXPECT_EQ(plat::GetAudioBufferFrequency(b), 0u);
    plat::ReleaseAudioBuffer(b);
}

TEST_F(NullDevice, RefusesFormatsAndSettingsOutOfRange) {
    struct Case {
        const char* name;
        plat::PcmFormat format;
        uint32_t bytes;
    };
    // Each of these two formats is valid but for one field, so a refusal can come only from that
    // field; 16-bit stereo needs a block align of 4.
    plat::PcmFormat tag = Pcm(2, 44100, 16);
    tag.mFormatTag = 2;
    plat::PcmFormat align = Pcm(2, 44100, 16);
    align.mBlockAlign = 2;
    const Case cases[] = {
        {"not PCM", tag, 4096},
        {"no channels", Pcm(0, 44100, 16), 4096},
        {"six channels", Pcm(6, 44100, 16), 4096},
        {"24 bits", Pcm(2, 44100, 24), 4096},
        {"rate too low", Pcm(1, 99, 8), 4096},
        {"rate too high", Pcm(1, 200001, 8), 4096},
        {"block align", align, 4096},
        {"too small", Pcm(1, 8000, 8), 3},
        {"not whole frames", Pcm(2, 44100, 16), 4098},
    };
    for (const Case& c : cases) {
        // A non-null marker that is never dereferenced. It proves that a refused create sets the
        // pointer to null rather than leaving it alone.
        plat::AudioBuffer* b = reinterpret_cast<plat::AudioBuffer*>(1);
        EXPECT_EQ(plat::CreateAudioBuffer(c.format, c.bytes, &b), AudioResult::InvalidArg) << c.name;
        EXPECT_EQ(b, nullptr) << c.name;
    }
    plat::AudioBuffer* b = nullptr;
    ASSERT_EQ(plat::CreateAudioBuffer(Pcm(1, 100, 8), 4, &b), AudioResult::Ok) << "the smallest allowed";
    // Volume only attenuates, so 0 is the top and 1 is already too loud.
    EXPECT_EQ(plat::SetAudioBufferVolume(b, 1), AudioResult::InvalidArg);
    EXPECT_EQ(plat::SetAudioBufferVolume(b, -10001), AudioResult::InvalidArg);
    EXPECT_EQ(plat::SetAudioBufferPan(b, 10001), AudioResult::InvalidArg);
    EXPECT_EQ(plat::SetAudioBufferFrequency(b, 99), AudioResult::InvalidArg);
    EXPECT_EQ(plat::SetAudioBufferFrequency(b, 200001), AudioResult::InvalidArg);
    // The buffer holds 4 bytes, so position 4 is one past the last.
    EXPECT_EQ(plat::SetAudioBufferPosition(b, 4), AudioResult::InvalidArg);
}

// Uses no fixture, because the first check needs a state with no device open.
TEST(AudioDevice, OpenResultsAndNoBuffersWithoutADevice) {
    setenv("TALVEK_AUDIO", "null", 1);
    plat::AudioBuffer* b = nullptr;
    EXPECT_EQ(plat::CreateAudioBuffer(Pcm(2, 44100, 16), 4096, &b), AudioResult::NoDevice);
    // No host device either, so the named device's failure is the answer.
    plat::SetSdlAudioTriedUnasked(false);
    // Makes the null device's next opens fail with a chosen result, so a failure can be told apart
    // from a plain success and must not leave a device open.
    plat::SetNullAudioOpenResult(plat::AudioOpenResult::Allocated);
    EXPECT_EQ(plat::OpenAudioDevice(), plat::AudioOpenResult::Allocated);
    EXPECT_FALSE(plat::AudioDeviceOpen());
    plat::SetNullAudioOpenResult(plat::AudioOpenResult::Ok);
    ASSERT_EQ(plat::OpenAudioDevice(), plat::AudioOpenResult::Ok);
    EXPECT_EQ(plat::OpenAudioDevice(), plat::AudioOpenResult::Ok) << "already open";
    // Buffers still alive go with the device.
    ASSERT_EQ(plat::CreateAudioBuffer(Pcm(2, 44100, 16), 4096, &b), AudioResult::Ok);
    plat::CloseAudioDevice();
    EXPECT_FALSE(plat::AudioDeviceOpen());
    EXPECT_STREQ(plat::AudioBackendName(), "");

    // An unknown name falls back to the list, where the null device opens.
    setenv("TALVEK_AUDIO", "nonesuch", 1);
    EXPECT_EQ(plat::OpenAudioDevice(), plat::AudioOpenResult::Ok);
    EXPECT_STREQ(plat::AudioBackendName(), "null");
    plat::CloseAudioDevice();
    // Both settings last for the whole process, so they are put back for the tests that run later.
    plat::SetSdlAudioTriedUnasked(true);
    setenv("TALVEK_AUDIO", "null", 1);
}

// SDL's "disk" driver writes what the callback mixes into a file, in real time.
TEST(AudioDevice, SdlDiskDriverWritesTheMix) {
    std::filesystem::path folder = support::MakeTempFolder("talvek-audio-");
    ASSERT_FALSE(folder.empty());
    std::filesystem::path file = folder / "out.raw";
    setenv("TALVEK_AUDIO", "sdl", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    plat::AudioOpenResult opened = plat::OpenAudioDevice();
    // The variables matter only during the open. They are reset before the result is checked, so a
    // failed open does not pass them on to later tests.
    setenv("TALVEK_AUDIO", "null", 1);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    ASSERT_EQ(opened, plat::AudioOpenResult::Ok);
    EXPECT_STREQ(plat::AudioBackendName(), "sdl");
    plat::AudioBuffer* b = nullptr;
    // 4410 frames are 100 ms, or 17640 bytes.
    ASSERT_EQ(plat::CreateAudioBuffer(Pcm(2, 44100, 16), 4410 * 4, &b), AudioResult::Ok);
    plat::AudioLockRegion r;
    ASSERT_EQ(plat::LockAudioBuffer(b, 0, 4410 * 4, r), AudioResult::Ok);
    for (uint32_t i = 0; i < r.mBytes1; i += 2) std::memcpy(r.mPart1 + i, "\xE8\x03", 2);  // 1000
    ASSERT_EQ(plat::UnlockAudioBuffer(b, r), AudioResult::Ok);
    EXPECT_FALSE(plat::AudioOutputHeard()) << "nothing plays yet";
    ASSERT_EQ(plat::PlayAudioBuffer(b, true), AudioResult::Ok);
    EXPECT_TRUE(plat::AudioOutputHeard());
    // The driver writes a callback's worth at a time; wait for a few.
    uint32_t moved = 0;
    // Waits until the cursor reaches half the buffer, 50 ms of sound, but gives up after about two
    // seconds of sleeps. Running out is not itself a failure; the file's contents decide.
    for (int i = 0; i < 200 && moved < 4410 * 4 / 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        plat::GetAudioBufferPosition(b, &moved, nullptr);
    }
    ASSERT_EQ(plat::StopAudioBuffer(b), AudioResult::Ok);
    EXPECT_FALSE(plat::AudioOutputHeard()) << "stopped";
    // The device is closed before the file is read, so the driver has finished writing.
    plat::CloseAudioDevice();
    EXPECT_FALSE(plat::AudioOutputHeard()) << "closed";
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 4096u);
    size_t thousands = 0;
    // The bound i + 1 keeps a stray last byte from being read as half a sample.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, &bytes[i], 2);
        // The source is constant, so interpolating between equal samples still gives exactly 1000.
        // Silence from before the play is simply not counted.
        if (v == 1000) ++thousands;
    }
    EXPECT_GT(thousands, 1000u) << "the buffer's samples reached the file";
    std::filesystem::remove_all(folder);
}

}  // namespace
