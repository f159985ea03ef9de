// Loading and streaming on the null device under the virtual clock: the
// request handlers are called by slot and the walks run as the sound
// thread would, so every byte written to a buffer can be checked.
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/locks.h"
#include "core/object_tree.h"
#include "layer/cg_record.h"
#include "platform/audio.h"
#include "platform/host.h"
#include "platform/sdl/audio_sdl.h"
#include "resource/resource_file.h"
#include "sound/sound_load.h"
#include "sound/sound_stream.h"
#include "sound/sound_thread.h"
#include "sound/sound_tree.h"
#include "platform/headless/video_headless_test_controls.h"
#include "support/report_state.h"
#include "support/sound_makers.h"

namespace {

// A 16-bit mono ramp: sample i holds i, so a buffer shows where it came from.
std::vector<uint8_t> RampWave(uint32_t rate, uint32_t samples) {
    // Values above 32767 wrap to negative ones: sample 40000 is stored as -25536. Tests that reach
    // so far compare through uint16_t, and the ramp repeats only after 65536 samples.
    std::vector<int16_t> s(samples);
    for (uint32_t i = 0; i < samples; ++i) s[i] = int16_t(uint16_t(i));
    support::WaveSpec spec;
    spec.rate = rate;
    spec.bits = 16;
    return support::MakeWave(spec, support::Pcm16Bytes(s));
}

// Plays channels without a sound thread: a test calls a request handler, moves the virtual clock
// and runs the update walks itself. The order of events is therefore fixed, and buffer contents
// can be compared byte by byte.
class SoundStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitLocks();
        support::ResetReports();
        setenv("TALVEK_AUDIO", "null", 1);
        plat::SetSdlAudioTriedUnasked(false);
        InstallLayerRecordHooks();
        plat::UseVirtualClock(true, 1000);
        g_soundMode = 1;
        ASSERT_TRUE(CreateObjectRoots(64, 48));
        InitSoundRequests();
        ASSERT_EQ(plat::OpenAudioDevice(), plat::AudioOpenResult::Ok);
        g_directSound = 1;
        // Test channels hang under this node, which PauseSoundTree later takes as the root of its
        // walk.
        mS0 = FindNodeByPath(g_soundRoot, "S0", 1);
        ASSERT_NE(mS0, nullptr);
    }
    void TearDown() override {
        // The global table points into this fixture's members, so it is withdrawn before they are
        // destroyed. The object tree goes before the device, since its channels hold buffers of
        // that device.
        g_registeredFiles = nullptr;
        g_registeredFileCount = 0;
        DestroyObjectRoots();
        plat::CloseAudioDevice();
        g_directSound = 0;
        InitSoundRequests();
        plat::UseVirtualClock(false);
        g_soundPaused = 0;
        g_quitFlag.store(0);
        support::ResetReports();
    }

    void Register(const char* name, std::vector<uint8_t> bytes) {
        mFiles.push_back(std::move(bytes));
        mNames.emplace_back(name);
        // Growing the vector can move its storage, so the table is rebuilt and its address
        // published on each call. The deques keep names and file bytes in place while they grow.
        mTable.clear();
        for (size_t i = 0; i < mFiles.size(); ++i) {
            mTable.push_back(RegisteredFile{mNames[i].c_str(), uint32_t(mFiles[i].size()), mFiles[i].data()});
        }
        g_registeredFiles = mTable.data();
        g_registeredFileCount = int32_t(mTable.size());
    }

    ObjectNode* Channel(const char* name) {
        ObjectNode* n = CreateNode(mS0, name, 0, 1);
        EXPECT_NE(CreateSoundChannel(n), nullptr);
        return n;
    }

    // Runs a handler as the ring would.
    int Request(ObjectNode* node, int (*handler)(int), int32_t value, const char* text = "") {
        // Slot 0 serves each request. The handler runs at once in the caller, so nothing is
        // waiting in the slot when the next request overwrites it.
        g_soundReqNode[0] = node;
        g_soundReqValue[0] = value;
        // Longer text is cut to the slot size and still ends in a zero.
        std::snprintf(g_soundReqText[0], kSoundRequestTextBytes, "%s", text);
        return handler(0);
    }

    int Load(ObjectNode* node, const char* path, uint8_t format) {
        // The loader goes by this field and not by the file name: a WAVE file loaded as Ogg fails
        // with -1030. It therefore has to be set before the request.
        SoundChannelOf(node)->mFormat = format;
        return Request(node, DoSoundLoad, 0, path);
    }

    // The walks of one pass after `ms` of playing; the halves written are
    // appended to `stream` in the order they were filled.
    void Pass(ObjectNode* node, uint32_t ms, std::vector<uint8_t>* stream) {
        plat::AdvanceVirtualClock(ms);
        SoundChannel* c = SoundChannelOf(node);
        // A changed phase after the walks means that a half was refilled. One call appends at most
        // one half, so a collecting caller uses steps well below the half second that a half
        // lasts.
        const uint8_t phase = c->mHalfPhase;
        UpdateSoundFades();
        // Positions are tracked before the refill, because the refill depends on how far playback
        // has come. A negative result skips it.
        if (TrackSoundPositions() >= 0) RefillSoundBuffers();
        if (stream && c->mBuffer && c->mHalfPhase != phase) AppendHalf(c, stream);
    }

    static void AppendHalf(SoundChannel* c, std::vector<uint8_t>* stream) {
        plat::AudioLockRegion r;
        const uint32_t half = uint32_t(c->mBufferBytes / 2);
        // Copies the first part of the locked region, which is the whole half as long as the half
        // does not cross the buffer's end. ASSERT needs a void function, hence the result through
        // a pointer.
        ASSERT_EQ(plat::LockAudioBuffer(c->mBuffer, uint32_t(c->mFillOffset), half, r), plat::AudioResult::Ok);
        stream->insert(stream->end(), r.mPart1, r.mPart1 + r.mBytes1);
        plat::UnlockAudioBuffer(c->mBuffer, r);
    }

    // Plays from the request on for `ms`, collecting every half written.
    std::vector<uint8_t> PlayFor(ObjectNode* node, uint32_t ms, int32_t fade = 0) {
        std::vector<uint8_t> stream;
        // The play request fills the first half at once, so that half is collected before the
        // clock moves. The loop then runs in steps of 20 ms and rounds up: 630 ms takes 32 passes,
        // or 640 ms.
        EXPECT_EQ(Request(node, DoSoundPlay, fade), 1);
        AppendHalf(SoundChannelOf(node), &stream);
        for (uint32_t t = 0; t < ms; t += 20) Pass(node, 20, &stream);
        return stream;
    }

    static int32_t Sample16(const std::vector<uint8_t>& s, size_t i) {
        // Joins the low and the high byte and lets the 16-bit cast restore the sign.
        return int16_t(uint16_t(s[i * 2] | (s[i * 2 + 1] << 8)));
    }

    ObjectNode* mS0 = nullptr;
    std::deque<std::vector<uint8_t>> mFiles;
    std::deque<std::string> mNames;
    std::vector<RegisteredFile> mTable;
};

TEST_F(SoundStreamTest, BuiltInSilenceIsAHalfSecondOf8BitSilence) {
    uint8_t image[kBuiltInSilenceBytes];
    BuildSilenceImage(image);
    const auto expected = support::MakeWave(support::WaveSpec{}, std::vector<uint8_t>(4000, 0x80));
    // Equal sizes are required first, so that memcmp stays inside both images.
    ASSERT_EQ(expected.size(), kBuiltInSilenceBytes);
    EXPECT_EQ(std::memcmp(image, expected.data(), kBuiltInSilenceBytes), 0);
    ObjectNode* root = CreateNode(mS0, "ROOT", 0, ROOT_SOUND_PRIORITY);
    SoundChannel* c = CreateSoundChannel(root);
    c->mFormat = kSoundFormatWave;
    ASSERT_EQ(ReadSoundFile(c, ROOT_SOUND_PRIORITY), 0);
    // At 8000 bytes a second 4000 bytes last 500 ms, while the buffer holds a full second. Reading
    // again into a channel that is already loaded is refused.
    EXPECT_EQ(c->mLength, 500);
    EXPECT_EQ(c->mBufferBytes, 8000);
    EXPECT_EQ(ReadSoundFile(c, ROOT_SOUND_PRIORITY), -1010);
}

// Each broken file gives its code, leaves nothing loaded, and the channel
// loads a good file afterwards.
TEST_F(SoundStreamTest, BrokenFilesGiveTheirCodesAndTheChannelLoadsAgain) {
    const std::vector<uint8_t> pcm(800, 0x80);
    // Builds a good file of 800 bytes, or 100 ms, after the caller has changed one property of its
    // description. The two headers below are patched afterwards instead: the RIFF tag starts at
    // byte 0 and the WAVE tag at byte 8.
    auto wave = [&](auto edit) {
        support::WaveSpec s;
        edit(s);
        return support::MakeWave(s, pcm);
    };
    auto notRiff = wave([](auto&) {});
    std::memcpy(notRiff.data(), "RIFX", 4);
    auto notWave = wave([](auto&) {});
    std::memcpy(notWave.data() + 8, "AVI ", 4);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint8_t format;
        int code;
    };
    std::vector<Case> cases = {
        {"missing.wav", {}, kSoundFormatWave, -1020},
        {"notriff.wav", notRiff, kSoundFormatWave, -10040},
        {"notwave.wav", notWave, kSoundFormatWave, -10050},
        {"nofmt.wav", wave([](auto& s) { s.withFmt = false; }), kSoundFormatWave, -10060},
        {"nodata.wav", wave([](auto& s) { s.withData = false; }), kSoundFormatWave, -10080},
        {"shortfmt.wav", wave([](auto& s) { s.fmtBytes = 12; }), kSoundFormatWave, -10090},
        {"mp3.wav", wave([](auto& s) { s.tag = 0x55; }), kSoundFormatWave, -10200},
        {"six.wav", wave([](auto& s) { s.channels = 6; }), kSoundFormatWave, -1120},
        {"wavasogg.ogg", wave([](auto&) {}), kSoundFormatOgg, -1030},
        {"chained.ogg", support::MakeOggTone(0.2, 440, 8000, 1, 2), kSoundFormatOgg, -1045},
    };
    for (const Case& k : cases) {
        // An empty entry is not registered, which is what makes missing.wav a missing file.
        if (!k.bytes.empty()) Register(k.name, k.bytes);
    }
    Register("good.wav", wave([](auto&) {}));
    ObjectNode* n = Channel("a");
    SoundChannel* c = SoundChannelOf(n);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(Load(n, k.name, k.format), k.code);
        EXPECT_EQ(c->mState, kSoundIdle);
        EXPECT_EQ(c->mFileImage, nullptr);
        EXPECT_EQ(c->mBuffer, nullptr);
        EXPECT_EQ(c->mStaging, nullptr);
        EXPECT_EQ(c->mCarry, nullptr);
        // Loading a good file straight after the failure shows that no half-finished state blocks
        // the channel. The stop request then frees it for the next case.
        EXPECT_EQ(Load(n, "good.wav", kSoundFormatWave), 0);
        EXPECT_EQ(c->mState, kSoundLoaded);
        EXPECT_EQ(c->mLength, 100);
        Request(n, DoSoundStop, 0);
    }
    // The handlers hand back their codes without raising an engine error or a message box.
    EXPECT_EQ(LastErrorCode(), 0);
    EXPECT_TRUE(plat::RecordedBoxes().empty());
}

TEST_F(SoundStreamTest, WaveLayoutsLoadAsPcm) {
    const std::vector<uint8_t> pcm(4000, 0x80);
    struct Case {
        const char* name;
        support::WaveSpec spec;
    };
    support::WaveSpec plain;
    support::WaveSpec extended;
    extended.withExtraSize = true;
    support::WaveSpec late;
    // A RIFF chunk of odd length is followed by a pad byte, so stepping by 33 instead of 34 would
    // miss the next header. With the data chunk ahead of the format chunk, the parser must find
    // both before it works out the length.
    late.chunksBefore = {std::vector<uint8_t>(33, 7)};
    late.dataFirst = true;
    for (const Case& k : {Case{"fmt16", plain}, Case{"fmt18", extended}, Case{"odd chunk, data first", late}}) {
        SCOPED_TRACE(k.name);
        SoundChannel c{};
        std::vector<uint8_t> file = support::MakeWave(k.spec, pcm);
        // The channel owns its file image and gives it up in ReleaseSoundChannel, so it gets a
        // block of its own and not the vector's memory.
        c.mFileImage = static_cast<uint8_t*>(std::malloc(file.size()));
        std::memcpy(c.mFileImage, file.data(), file.size());
        c.mImageSize = int32_t(file.size());
        c.mFormat = kSoundFormatWave;
        ASSERT_EQ(ParseSoundData(&c), 0);
        EXPECT_EQ(c.mSource, kSoundSourceFilePcm);
        EXPECT_EQ(c.mLength, 500);
        EXPECT_EQ(c.mBufferBytes, 8000);
        EXPECT_EQ(c.mPcmSize, 4000);
        EXPECT_EQ(c.mPcmData[0], 0x80);
        ReleaseSoundChannel(&c);
    }
}

TEST_F(SoundStreamTest, ChunkWalkStaysInsideTheImage) {
    auto file = support::MakeWave(support::WaveSpec{}, std::vector<uint8_t>(100, 0x80));
    // A data chunk claiming far more than the file holds, and a RIFF size past the end.
    const size_t dataSizeAt = file.size() - 100 - 4;
    file[dataSizeAt + 3] = 0x7F;
    file[7] = 0x7F;
    WaveChunks chunks;
    ASSERT_EQ(FindWaveChunks(file, chunks), 1);
    ASSERT_TRUE(chunks.mHasData);
    EXPECT_EQ(chunks.mData.size(), 100u);
    // Cut inside a chunk header: the walk ends at the image.
    WaveChunks cut;
    // The RIFF header takes 12 bytes and the format chunk 24, so the data header begins at byte
    // 36. A cut at 40 keeps its tag and loses its size; the walk still succeeds, but without data.
    EXPECT_EQ(FindWaveChunks(std::span<const uint8_t>(file.data(), 40), cut), 1);
    EXPECT_FALSE(cut.mHasData);
}

TEST_F(SoundStreamTest, OggLoadsWithItsLengthAndFormat) {
    Register("tone.ogg", support::MakeOggTone(1.5, 440, 22050, 2));
    ObjectNode* n = Channel("a");
    ASSERT_EQ(Load(n, "tone.ogg", kSoundFormatOgg), 0);
    SoundChannel* c = SoundChannelOf(n);
    EXPECT_EQ(c->mSource, kSoundSourceOgg);
    EXPECT_EQ(c->mLength, 1500);
    // Without a set end the section runs to the end of the file. One second of 16-bit stereo at
    // 22050 Hz is 88200 bytes, the size of the buffer.
    EXPECT_EQ(c->mEnd, 1500);
    EXPECT_EQ(c->mBufferFormat.mChannels, 2);
    EXPECT_EQ(c->mBufferFormat.mBitsPerSample, 16);
    EXPECT_EQ(c->mBufferBytes, 22050 * 4);
}

// The library's own decode of the whole file, read straight through.
std::vector<uint8_t> LibraryDecode(std::vector<uint8_t> file) {
    SoundChannel c{};
    // The channel only borrows the vector's memory here, so it is not released at the end. The
    // vector outlives the decoder, which ov_clear closes before the return.
    c.mFileImage = file.data();
    c.mImageSize = int32_t(file.size());
    OggVorbis_File vf;
    std::vector<uint8_t> pcm;
    // A file that cannot be opened gives an empty result, which the caller's size check turns into
    // a failure.
    if (OpenOggDecoder(&c, &vf) < 0) return pcm;
    char out[4096];
    int bitstream = 0;
    long r;
    while ((r = ov_read(&vf, out, sizeof out, 0, 2, 1, &bitstream)) > 0) pcm.insert(pcm.end(), out, out + r);
    ov_clear(&vf);
    return pcm;
}

// Halves decoded one after another, across a wrap to the loop start and
// across a pause, hold exactly the library's samples for those places.
TEST_F(SoundStreamTest, OggHalvesHoldTheLibrarysDecode) {
    const std::vector<uint8_t> file = support::MakeOggTone(1.5, 440, 22050, 2);
    const std::vector<uint8_t> pcm = LibraryDecode(file);
    // One and a half seconds at 88200 bytes a second are 132300 bytes; the comparisons below index
    // up to there.
    ASSERT_GE(pcm.size(), size_t(88200) * 3 / 2);
    Register("tone.ogg", file);
    ObjectNode* n = Channel("a");
    SoundChannel* c = SoundChannelOf(n);
    ASSERT_EQ(Load(n, "tone.ogg", kSoundFormatOgg), 0);
    Request(n, DoSoundSetStart, 300);
    Request(n, DoSoundSetLoopStart, 200);
    Request(n, DoSoundSetEnd, 1200);
    Request(n, DoSoundSetPasses, 2);
    const std::vector<uint8_t> s = PlayFor(n, 2400);
    // 0.3 s to 1.2 s, then 0.2 s to 1.2 s, then silence.
    const size_t first = 105840 - 26460, second = 105840 - 17640;
    ASSERT_GE(s.size(), first + second + 4000);
    auto same = [&](size_t at, size_t from, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) {
            // Stops at the first difference and names its place in the stream, instead of printing
            // two long buffers.
            if (s[at + i] != pcm[from + i]) return ::testing::AssertionFailure() << "byte " << at + i;
        }
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(same(0, 26460, first));
    EXPECT_TRUE(same(first, 17640, second));
    for (size_t i = first + second; i < s.size(); ++i) ASSERT_EQ(s[i], 0) << i;
    Request(n, DoSoundStop, 0);

    // Paused and resumed: the next half starts at the played position, and
    // the endless loop wraps to the start of the file.
    ASSERT_EQ(Load(n, "tone.ogg", kSoundFormatOgg), 0);
    PlayFor(n, 630);
    ASSERT_EQ(PauseSoundTree(mS0, 1), 0);
    // A resume starts at a whole millisecond, so the played bytes are converted to milliseconds
    // and back with the remainder dropped. If 56448 bytes were played, this is 640 ms and again
    // 56448.
    const size_t resumeAt = size_t(c->mPlayedBytes * 1000 / 88200 * 88200 / 1000);
    ASSERT_EQ(PauseSoundTree(mS0, 0), 0);
    std::vector<uint8_t> resumed;
    AppendHalf(c, &resumed);
    for (int i = 0; i < 60; ++i) Pass(n, 20, &resumed);
    const size_t end = size_t(88200) * size_t(c->mEnd) / 1000;
    // The expected bytes run from the resume point to the section's end and then start over. The
    // comparison goes half a second, or 44100 bytes, beyond the wrap.
    std::vector<uint8_t> want(pcm.begin() + std::ptrdiff_t(resumeAt), pcm.begin() + std::ptrdiff_t(end));
    want.insert(want.end(), pcm.begin(), pcm.end());
    ASSERT_GE(resumed.size(), end - resumeAt + 44100);
    for (size_t i = 0; i < end - resumeAt + 44100; ++i) ASSERT_EQ(resumed[i], want[i]) << i;
}

TEST_F(SoundStreamTest, OggMemorySeekStaysInsideTheImage) {
    SoundChannel c{};
    uint8_t bytes[10] = {};
    c.mFileImage = bytes;
    c.mImageSize = 10;
    struct Case {
        int64_t offset;
        int origin;
        int result;
        int32_t pos;
    };
    c.mReadPos = 4;
    // The rows build on each other: from 4 the position goes to 3, then 5, then 9. The last three
    // fail for a target before the start, a target beyond the end and an unknown origin, and a
    // failed seek leaves the position at 9.
    for (const Case& k : {Case{3, SEEK_SET, 0, 3}, Case{2, SEEK_CUR, 0, 5}, Case{-1, SEEK_END, 0, 9},
                          Case{-20, SEEK_CUR, -1, 9}, Case{1, SEEK_END, -1, 9}, Case{0, 7, -1, 9}}) {
        EXPECT_EQ(OggMemSeek(&c, k.offset, k.origin), k.result);
        EXPECT_EQ(c.mReadPos, k.pos);
    }
    uint8_t out[8];
    // One byte remains at position 9 of 10, so a request for eight gives one, and the next gives
    // zero as the end of the data.
    EXPECT_EQ(OggMemRead(out, 1, 8, &c), 1u);
    EXPECT_EQ(OggMemRead(out, 1, 8, &c), 0u);
}

TEST_F(SoundStreamTest, ConvertersGiveKnownSamples) {
    struct Case {
        const char* name;
        support::WaveSpec spec;
        std::vector<uint8_t> data;
        std::vector<int16_t> expected;
    };
    // The block alignment matters for the two ADPCM formats, where a block is the unit that starts
    // with its own predictor state.
    auto spec = [](uint16_t tag, uint16_t bits, uint16_t align, std::vector<uint8_t> extra = {}) {
        support::WaveSpec s;
        s.tag = tag;
        s.bits = bits;
        s.blockAlign = align;
        s.withExtraSize = true;
        s.extra = std::move(extra);
        return s;
    };
    // 0.5 scales to 16384 and -1.0 to -32767, while 2.0 lies outside the range and is held at
    // 32767.
    float f[3] = {0.5f, -1.0f, 2.0f};
    std::vector<uint8_t> floats(12);
    std::memcpy(floats.data(), f, 12);
    // An IMA block of 8 bytes has a 4-byte header with one sample and 8 nibbles, which gives the 9
    // samples named in its extra bytes. An MS ADPCM block stores the newer start sample, 20, ahead
    // of the older one, 10, so 10 comes out first; nibble 1 then gives 36 and nibble 0 keeps it.
    const std::vector<Case> cases = {
        {"mu-law", spec(7, 8, 1), {0xFF, 0x00, 0x80, 0x7F}, {0, -32124, 32124, 0}},
        {"A-law", spec(6, 8, 1), {0xD5, 0x55, 0xAA, 0x2A}, {8, -8, 32256, -32256}},
        {"float", spec(3, 32, 4), floats, {16384, -32767, 32767}},
        // Predictor 100, index 0, then nibble 7 (+11, the step goes to 16) and zeros (+step / 8).
        {"IMA ADPCM", spec(0x11, 4, 8, {9, 0}), {100, 0, 0, 0, 0x07, 0x00, 0x00, 0x00},
         {100, 111, 113, 114, 115, 116, 117, 118, 119}},
        // Predictor 0 (256, 0), delta 16, samples 10 then 20: nibble 1 adds 16.
        {"MS ADPCM", spec(2, 4, 8), {0, 16, 0, 20, 0, 10, 0, 0x10},
         {10, 20, 20 + 16, 20 + 16}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SoundChannel c{};
        std::vector<uint8_t> file = support::MakeWave(k.spec, k.data);
        c.mFileImage = static_cast<uint8_t*>(std::malloc(file.size()));
        std::memcpy(c.mFileImage, file.data(), file.size());
        c.mImageSize = int32_t(file.size());
        c.mFormat = kSoundFormatWave;
        ASSERT_EQ(ParseSoundData(&c), 0);
        EXPECT_EQ(c.mSource, kSoundSourceConverted);
        EXPECT_EQ(c.mBufferFormat.mBitsPerSample, 16);
        // The size counts bytes, so half of it is the number of 16-bit samples.
        std::vector<int16_t> got(size_t(c.mPcmSize) / 2);
        std::memcpy(got.data(), c.mPcmData, got.size() * 2);
        EXPECT_EQ(got, k.expected);
        // The file image stays for a later parse (a resume).
        EXPECT_EQ(std::memcmp(c.mFileImage, "RIFF", 4), 0);
        // Drops the converted samples and keeps the file image. The second parse must give the
        // same samples, which it could not if the first had converted in place.
        ReleaseSoundBuffers(&c);
        ASSERT_EQ(ParseSoundData(&c), 0);
        std::memcpy(got.data(), c.mPcmData, got.size() * 2);
        EXPECT_EQ(got, k.expected);
        ReleaseSoundChannel(&c);
    }
}

TEST_F(SoundStreamTest, LevelsFollowTheDecibelRules) {
    struct Case {
        int64_t volume;
        int32_t attenuation;
    };
    // The values follow 4000 x log10(volume / 256), cut towards zero: 128 gives -1204 and 1 gives
    // -9632. Zero and negative volumes give the floor of -10000, and values above 256 count as
    // full volume.
    for (const Case& k : {Case{256, 0}, Case{128, -1204}, Case{0, -10000}, Case{-5, -10000}, Case{999, 0}, Case{1, -9632}}) {
        EXPECT_EQ(VolumeToAttenuation(k.volume), k.attenuation) << k.volume;
    }
    // The same curve runs to both sides of the centre at 256, so 128 and 384 differ only in sign.
    // The two ends give the full 10000, and a value beyond 512 counts as centred.
    for (const Case& k : {Case{0, -10000}, Case{512, 10000}, Case{256, 0}, Case{128, -1204}, Case{384, 1204}, Case{600, 0}}) {
        EXPECT_EQ(PanToBalance(int32_t(k.volume)), k.attenuation) << k.volume;
    }
    Register("r.wav", RampWave(44100, 44100));
    ObjectNode* n = Channel("a");
    ASSERT_EQ(Load(n, "r.wav", kSoundFormatWave), 0);
    SoundChannel* c = SoundChannelOf(n);
    struct Freq {
        int32_t factor;
        uint32_t hertz;
    };
    // The factor spans half to one and a half times the file's rate: 300 gives 44100 x (0.5 + 300
    // / 512), cut to 47889. A factor out of range leaves the rate at 44100.
    for (const Freq& k : {Freq{512, 66150}, Freq{0, 22050}, Freq{9999, 44100}, Freq{300, 47889}}) {
        Request(n, DoSoundSetFrequency, k.factor);
        EXPECT_EQ(plat::GetAudioBufferFrequency(c->mBuffer), k.hertz) << k.factor;
    }
    // The factor holds when a stopped channel is played again by its path.
    Request(n, DoSoundSetFrequency, 512);
    Request(n, DoSoundPlay, 0);
    // Puts the channel by hand into the state of one that has stopped: idle and with its memory
    // released. The play request after it has to load the file again.
    SoundChannelOf(n)->mState = kSoundIdle;
    ReleaseSoundChannel(c);
    ASSERT_EQ(Request(n, DoSoundPlay, 0), 1);
    EXPECT_EQ(plat::GetAudioBufferFrequency(c->mBuffer), 66150u);
}

TEST_F(SoundStreamTest, SectionPlaysFromStartThenFromLoopStartToEnd) {
    Register("r.wav", RampWave(8000, 48000));
    ObjectNode* n = Channel("a");
    ASSERT_EQ(Load(n, "r.wav", kSoundFormatWave), 0);
    Request(n, DoSoundSetStart, 2000);
    Request(n, DoSoundSetLoopStart, 1000);
    Request(n, DoSoundSetEnd, 5000);
    // At 8 samples a millisecond the start is sample 16000, the loop start 8000 and the end 40000.
    // The first pass is 24000 samples long, later ones 32000, so the second wrap comes at 24000 +
    // 32000 = 56000.
    const std::vector<uint8_t> s = PlayFor(n, 8000);
    ASSERT_GE(s.size(), size_t(64000) * 2);
    size_t k = 0;
    for (; k < 24000; ++k) ASSERT_EQ(uint16_t(Sample16(s, k)), 16000 + k) << k;
    for (; k < 56000; ++k) ASSERT_EQ(uint16_t(Sample16(s, k)), 8000 + (k - 24000)) << k;
    for (; k < 64000; ++k) ASSERT_EQ(uint16_t(Sample16(s, k)), 8000 + (k - 56000)) << k;
    EXPECT_GE(SoundChannelOf(n)->mPlaysDone, 1);
}

TEST_F(SoundStreamTest, PassesAndPlaysWantedEndTheChannel) {
    Register("r.wav", RampWave(8000, 8000));
    struct Case {
        int32_t passes;
        uint32_t playMs;
        uint8_t state;
    };
    // The file lasts one second, so two passes still play at 1800 ms and have ended at 2200 ms.
    // Zero passes means an endless loop.
    for (const Case& k : {Case{2, 1800, kSoundPlaying}, Case{2, 2200, kSoundIdle}, Case{0, 6000, kSoundPlaying}}) {
        SCOPED_TRACE(k.playMs);
        // Gives each case a node of its own, for example p1800_2, so that no channel state carries
        // over.
        const std::string name = "p" + std::to_string(k.playMs) + "_" + std::to_string(k.passes);
        ObjectNode* n = Channel(name.c_str());
        ASSERT_EQ(Load(n, "r.wav", kSoundFormatWave), 0);
        Request(n, DoSoundSetPasses, k.passes);
        // The pass count limits what is written to the buffer, while this count of wanted plays
        // decides when the channel ends; the test sets both alike.
        SoundChannelOf(n)->mPlaysWanted = k.passes;
        const std::vector<uint8_t> s = PlayFor(n, k.playMs);
        EXPECT_EQ(SoundChannelOf(n)->mState, k.state);
        if (k.passes == 2 && k.state == kSoundIdle) {
            // The second pass again from the start, then silence.
            for (size_t i = 0; i < 8000; ++i) ASSERT_EQ(Sample16(s, 8000 + i), int32_t(i));
            for (size_t i = 16000; i < 20000; ++i) ASSERT_EQ(Sample16(s, i), 0);
        }
        Request(n, DoSoundStop, 0);
    }
}

// Half a second of 8-bit silence (0x80) first, then the data without a gap
// across halves smaller than one 4096-byte step.
TEST_F(SoundStreamTest, NegativeStartPlaysSilenceFirstAndTheCarryKeepsTheData) {
    std::vector<uint8_t> ramp(24000);
    // Steps of 7 run through all 256 byte values before repeating, so neighbouring bytes differ
    // and a small shift in the stream shows.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i * 7);
    Register("r8.wav", support::MakeWave(support::WaveSpec{}, ramp));
    ObjectNode* n = Channel("a");
    ASSERT_EQ(Load(n, "r8.wav", kSoundFormatWave), 0);
    Request(n, DoSoundSetStart, -500);
    Request(n, DoSoundSetPasses, 1);
    const std::vector<uint8_t> s = PlayFor(n, 2600);
    // The start of -500 ms adds 4000 silent bytes before the data, which fill the first half
    // exactly. The single pass then begins at byte 0 of the file.
    ASSERT_GE(s.size(), 4000u + 20000u);
    for (size_t i = 0; i < 4000; ++i) ASSERT_EQ(s[i], 0x80) << i;
    for (size_t i = 0; i < 20000; ++i) ASSERT_EQ(s[4000 + i], uint8_t(i * 7)) << i;
}

TEST_F(SoundStreamTest, EmptySectionEndsInSilenceInsteadOfLoopingForEver) {
    Register("r.wav", RampWave(8000, 8000));
    ObjectNode* n = Channel("a");
    ASSERT_EQ(Load(n, "r.wav", kSoundFormatWave), 0);
    Request(n, DoSoundSetEnd, -40);
    // A negative end is held at 0, which leaves nothing between start and end. A refill that kept
    // wrapping to find data would never finish.
    EXPECT_EQ(SoundChannelOf(n)->mEnd, 0);
    const std::vector<uint8_t> s = PlayFor(n, 1000);
    for (uint8_t b : s) ASSERT_EQ(b, 0);
}

TEST_F(SoundStreamTest, FadeInReachesTheTargetAndPlayDuringFadeOutStops) {
    Register("r.wav", RampWave(8000, 48000));
    ObjectNode* n = Channel("a");
    SoundChannel* c = SoundChannelOf(n);
    ASSERT_EQ(Load(n, "r.wav", kSoundFormatWave), 0);
    // Halfway through a fade of 1000 ms the volume is about half of 256. The margin of 8 covers
    // the steps of 20 ms.
    PlayFor(n, 500, 1000);
    EXPECT_EQ(c->mState, kSoundFading);
    EXPECT_NEAR(c->mVolume, 128, 8);
    // Another 600 ms brings the total past the 1000 ms of the fade, so the volume rests at the
    // target and the state changes.
    for (int i = 0; i < 30; ++i) Pass(n, 20, nullptr);
    EXPECT_EQ(c->mState, kSoundPlaying);
    EXPECT_EQ(c->mVolume, 256);
    Request(n, DoSoundFadeOut, 1000);
    Pass(n, 500, nullptr);
    EXPECT_EQ(c->mState, kSoundFadingOut);
    EXPECT_NEAR(c->mVolume, 128, 8);
    // A play request during a fade-out ends the channel at once; it neither turns the fade around
    // nor starts the sound again.
    Request(n, DoSoundPlay, 0);
    EXPECT_EQ(c->mState, kSoundIdle);
    EXPECT_EQ(c->mBuffer, nullptr);
}

TEST_F(SoundStreamTest, FadeOutEndsIdleWithFullLevels) {
    Register("r.wav", RampWave(8000, 48000));
    ObjectNode* n = Channel("a");
    SoundChannel* c = SoundChannelOf(n);
    ASSERT_EQ(Load(n, "r.wav", kSoundFormatWave), 0);
    PlayFor(n, 100, 0);
    EXPECT_EQ(c->mState, kSoundPlaying);
    Request(n, DoSoundFadeOut, 300);
    // 400 ms of passes outlast the fade of 300 ms. The volume then returns to 256, so that a later
    // play does not start silent.
    for (int i = 0; i < 20; ++i) Pass(n, 20, nullptr);
    EXPECT_EQ(c->mState, kSoundIdle);
    EXPECT_EQ(c->mVolume, 256);
    EXPECT_EQ(c->mTargetVolume, 256);
    EXPECT_EQ(c->mFileImage, nullptr);
}

TEST_F(SoundStreamTest, PauseAndResumeGoOnWhereTheyStopped) {
    Register("r.wav", RampWave(8000, 48000));
    ObjectNode* n = Channel("a");
    SoundChannel* c = SoundChannelOf(n);
    ASSERT_EQ(Load(n, "r.wav", kSoundFormatWave), 0);
    PlayFor(n, 1230);
    ASSERT_EQ(PauseSoundTree(mS0, 1), 0);
    // A pause gives up the device buffer; the played byte count is what the resume starts from.
    EXPECT_EQ(c->mBuffer, nullptr);
    // 8000 samples a second of 2 bytes each make 16 bytes a millisecond.
    const int64_t playedMs = c->mPlayedBytes * 1000 / 16000;
    EXPECT_NEAR(playedMs, 1250, 30);
    // Paused: the walks pass it by, and the fade clock stands still.
    plat::AdvanceVirtualClock(5000);
    g_soundPaused = 1;
    EXPECT_EQ(TrackSoundPositions(), 0);
    EXPECT_EQ(RefillSoundBuffers(), 0);
    g_soundPaused = 0;
    ASSERT_EQ(PauseSoundTree(mS0, 0), 0);
    ASSERT_NE(c->mBuffer, nullptr);
    std::vector<uint8_t> s;
    AppendHalf(c, &s);
    // The ramp holds the sample's own index and a millisecond has 8 samples, so a resume at 1250
    // ms would begin with 10000. The 5000 ms spent paused must not show up in it.
    EXPECT_EQ(Sample16(s, 0), int32_t(playedMs * 8));
    EXPECT_EQ(c->mPauseTime, 0u);
}

// A channel paused while its chain was off is passed by, and plays again
// once its switch turns on.
TEST_F(SoundStreamTest, ChannelPausedWhileOffResumesWhenTurnedOn) {
    Register("r.wav", RampWave(8000, 48000));
    ObjectNode* off = Channel("off");
    ObjectNode* on = Channel("on");
    ASSERT_EQ(Load(off, "r.wav", kSoundFormatWave), 0);
    ASSERT_EQ(Load(on, "r.wav", kSoundFormatWave), 0);
    PlayFor(off, 100);
    PlayFor(on, 100);
    // The switch goes off before the pause, so the channel is off during both the pause and the
    // resume of the tree.
    SoundChannelOf(off)->mOnSwitch = 0;
    ASSERT_EQ(PauseSoundTree(mS0, 1), 0);
    ASSERT_EQ(PauseSoundTree(mS0, 0), 0);
    EXPECT_EQ(SoundChannelOf(off)->mBuffer, nullptr);
    ASSERT_NE(SoundChannelOf(on)->mBuffer, nullptr);
    const int64_t before = SoundChannelOf(on)->mPlayedBytes;
    for (int i = 0; i < 10; ++i) Pass(on, 20, nullptr);
    // Ten passes of 20 ms at 16 bytes a millisecond advance the other channel by 3200 bytes, so
    // the channel passed by does not hold it up.
    EXPECT_EQ(SoundChannelOf(on)->mPlayedBytes, before + 200 * 16);
    SoundChannelOf(off)->mOnSwitch = 1;
    // The buffer is looked for after this volume request, which has a handler run on the channel
    // once its switch is on again.
    Request(off, DoSoundSetVolume, 256);
    EXPECT_NE(SoundChannelOf(off)->mBuffer, nullptr);
}

}  // namespace
