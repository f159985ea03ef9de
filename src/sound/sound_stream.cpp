// Buffer streaming by halves, the fades and levels, pausing by position, and
// the request handlers that drive them.
#include "sound/sound_stream.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/engine_globals.h"
#include "core/object_tree.h"
#include "platform/audio.h"
#include "platform/host.h"
#include "sound/sound_load.h"
#include "sound/sound_thread.h"
#include "sound/sound_tree.h"

namespace {

// The largest piece taken from the source at once. A piece starts below the half, so it passes it
// by at most 4095 bytes.
constexpr int32_t kChunkBytes = 4096;
// Must not exceed the carry buffer that CreateSoundBuffer allocates.
constexpr int32_t kCarryLimit = 4096;

uint32_t Now() { return plat::TimeMs(); }
// A clock reading that marks something as set: 0 means "not set".
uint32_t Stamp() {
    const uint32_t t = Now();
    return t ? t : 1;
}

// Finds the target of a request; the handlers test the returned channel before they touch it.
SoundChannel* ChannelOfSlot(int slot, ObjectNode** node) {
    *node = g_soundReqNode[slot];
    return SoundChannelOf(*node);
}

// A range test, so it depends on the order in which the states are declared.
bool Busy(const SoundChannel* c) { return c->mState >= kSoundFading && c->mState <= kSoundFadingOut; }

// A parent without a name takes no part in the volume scaling of its children.
bool HasNamedParent(const ObjectNode* node) {
    const ObjectNode* parent = node->mParent;
    return parent && parent->mName && parent->mNameLength > 0;
}

// Volume 0 for a leaf; a group re-applies what is below it.
void Silence(ObjectNode* node) {
    if (node->mIsGroup) {
        ApplyGroupVolume(node->mFirstChild);
    } else {
        SetBufferVolume(node, 0);
    }
}

// Barely audible, so the device keeps running while the program winds down.
void NearSilence(ObjectNode* node) {
    if (node->mIsGroup) {
        ApplyGroupVolume(node->mFirstChild);
    } else {
        // Level 2 of 256, scaled by the parent: a parent at 256 keeps 2, one at 128 gives 1.
        SetBufferVolume(node, HasNamedParent(node) ? (2 * int64_t(GetEffectiveVolume(node->mParent))) >> 8 : 2);
    }
}

// Volume change per millisecond in 1/1024 steps: 256 over 1000 ms gives 262. With no fade time the
// whole span falls into the first millisecond.
int32_t FadeRate(int64_t span, int32_t fadeTime) {
    const int64_t product = span * 1024;
    return int32_t(fadeTime ? product / fadeTime : product);
}

// 8-bit PCM is unsigned with its middle at 0x80; wider samples are signed around 0.
uint8_t SilenceByte(const SoundChannel* c) { return c->mBufferFormat.mBitsPerSample == 8 ? 0x80 : 0x00; }

// Rounds down to whole sample frames, so channels never swap places: 10 bytes with a block of 4
// give 8. A zero block size counts as 1.
int64_t WholeBlocks(const SoundChannel* c, int64_t bytes) {
    const int64_t block = std::max<int64_t>(c->mBufferFormat.mBlockAlign, 1);
    return bytes - bytes % block;
}

// The position shared by both seeks: a negative time adds leading silence.
int64_t SeekPosition(SoundChannel* c, int32_t t) {
    int64_t ms = t;
    // A time at or past the end moves to 10 ms before it, so there is still something to play.
    if (ms >= c->mLength) ms = c->mLength - 10;
    if (ms < 0) {
        // Added to silence already pending, so a fresh start must clear mSilenceBytes first.
        c->mSilenceBytes = WholeBlocks(c, c->mSilenceBytes + (-ms) * c->mBytesPerSecond / 1000);
    }
    // Stays negative for a negative time. At 8000 bytes per second, -500 ms gives 4000 silent
    // bytes and position -4000, which is back at 0 once the silence has been produced.
    c->mDecoderBytePos = int32_t(ms * c->mBytesPerSecond / 1000);
    return std::max<int64_t>(ms, 0);
}

int SeekOggStream(SoundChannel* c, int32_t t, OggVorbis_File* vf) {
    const int64_t ms = SeekPosition(c, t);
    if (ov_time_seek(vf, double(ms) / 1000.0) != 0) return -2020;
    // Takes the position the decoder really reached, in sample frames. For WAV the same field
    // counts bytes.
    c->mDecoderSourcePos = int32_t(ov_pcm_tell(vf));
    return 0;
}

// Gives two vorbisfile errors codes of their own; other values pass through unchanged.
int OggReadError(long r) {
    if (r == OV_HOLE) return -90001;
    if (r == OV_EBADLINK) return -90002;
    return int(r);
}

// One half of the buffer into the staging buffer: the carry first, then
// leading silence, then the section up to the end, wrapping to the loop
// start while passes are left. vf is null for WAV.
int FillHalf(SoundChannel* c, OggVorbis_File* vf) {
    const int32_t half = c->mBufferBytes / 2;
    uint8_t* staging = c->mStaging;
    std::memcpy(staging, c->mCarry, size_t(std::clamp(c->mCarryBytes, 0, kCarryLimit)));
    int64_t n = std::clamp(c->mCarryBytes, 0, kCarryLimit);
    // Counts bytes taken since mDecoderBytePos. The carry is left out because the previous half
    // already counted it.
    int64_t produced = 0;
    const uint8_t silence = SilenceByte(c);
    // A wrap whose section again gives nothing would loop for ever.
    bool wrappedEmpty = false;
    while (n < half) {
        if (c->mSilenceBytes > 0) {
            // Silence stops exactly at the half and never spills into the carry.
            const int64_t k = std::min<int64_t>(c->mSilenceBytes, half - n);
            std::memset(staging + n, silence, size_t(k));
            c->mSilenceBytes -= k;
            n += k;
            produced += k;
            continue;
        }
        const int64_t endBytes = c->mBytesPerSecond * c->mEnd / 1000;
        const int64_t p = c->mDecoderBytePos + produced;
        // A full chunk while the end is further off than that, otherwise the whole frames that
        // remain. With the end at 500 ms and 8000 bytes per second, position 0 gives 4000 bytes,
        // not 4096.
        int64_t chunk = p + kChunkBytes < endBytes ? kChunkBytes : WholeBlocks(c, endBytes - p);
        // An end moved to before the current position gives a negative rest, which counts as the
        // end of the section.
        chunk = std::max<int64_t>(chunk, 0);
        int64_t got = 0;
        if (!vf) {
            const int64_t left = std::max<int64_t>(int64_t(c->mPcmSize) - c->mDecoderSourcePos, 0);
            got = std::min(chunk, left);
            if (got > 0) std::memcpy(staging + n, c->mPcmData + c->mDecoderSourcePos, size_t(got));
            c->mDecoderSourcePos += int32_t(got);
        } else if (chunk >= 32) {
            int bitstream = 0;
            // Asks for little-endian, 16-bit, signed samples. It may return less than a chunk, so
            // the loop goes on; 0 means the end of the stream.
            const long r = ov_read(vf, reinterpret_cast<char*>(staging + n), int(chunk), 0, 2, 1, &bitstream);
            if (r < 0) return OggReadError(r);
            got = r;
        }
        n += got;
        produced += got;
        if (got > 0) {
            wrappedEmpty = false;
            continue;
        }
        // One pass left means this was the last, so the rest of the half is silence. A count of 0
        // falls through and repeats without end, while 3 goes to 2, then 1, then silence: three
        // passes.
        if (c->mDecoderPassesLeft == 1 || c->mDecoderPassesLeft < 0 || wrappedEmpty) {
            std::memset(staging + n, silence, size_t(half - n));
            n = half;
            break;
        }
        if (c->mDecoderPassesLeft > 0) --c->mDecoderPassesLeft;
        // Decoding runs ahead of what is heard. These keep the end and loop start in force at the
        // wrap, so that TrackSoundPositions can finish the audible pass by them even if a request
        // changes the fields meanwhile.
        c->mEndSnapshot = c->mEnd;
        c->mLoopStartSnapshot = c->mLoopStart;
        if (c->mLoopStart >= c->mEnd) c->mLoopStart = 0;
        if (vf) {
            if (SeekOggStream(c, c->mLoopStart, vf) < 0) return -2020;
        } else {
            SeekWaveStream(c, c->mLoopStart);
        }
        // The seek has set a new mDecoderBytePos, so bytes from before the wrap must not be added
        // to it.
        produced = 0;
        wrappedEmpty = true;
    }
    c->mDecoderBytePos += int32_t(produced);
    if (vf) c->mDecoderSourcePos = int32_t(ov_pcm_tell(vf));
    // What ran past the half opens the next one. With a half of 88200 bytes, 22 full chunks make
    // 90112, so 1912 are carried.
    c->mCarryBytes = int32_t(n - half);
    std::memcpy(c->mCarry, staging + half, size_t(std::clamp(c->mCarryBytes, 0, kCarryLimit)));
    return 0;
}

// Copies staged bytes into the device buffer, and fails with -3040 when there is no buffer or it
// cannot be locked.
int WriteSoundBuffer(plat::AudioBuffer* buffer, uint32_t offset, uint32_t bytes, const uint8_t* source) {
    plat::AudioLockRegion region;
    if (!buffer || plat::LockAudioBuffer(buffer, offset, bytes, region) != plat::AudioResult::Ok) return -3040;
    std::memcpy(region.mPart1, source, region.mBytes1);
    // A lock that crosses the buffer's end comes in two parts; the second continues the source
    // where the first stopped.
    if (region.mPart2) std::memcpy(region.mPart2, source + region.mBytes1, region.mBytes2);
    plat::UnlockAudioBuffer(buffer, region);
    return 0;
}

// Cursor movement since the last reading, across a wrap; the last cursor
// follows.
bool AdvanceCursor(SoundChannel* c, int64_t* moved) {
    uint32_t play = 0, write = 0;
    if (plat::GetAudioBufferPosition(c->mBuffer, &play, &write) != plat::AudioResult::Ok) return false;
    int64_t delta = int64_t(play) - int64_t(c->mLastPlayCursor);
    // The cursor went round: from 176000 to 400 in a buffer of 176400 is 800 bytes. Just one wrap
    // can be told, so readings must come less than a buffer's length, one second, apart.
    if (play < c->mLastPlayCursor) delta += c->mBufferBytes;
    // Each reading uses up the movement, so a caller has to add it to mPlayedBytes or it is lost.
    c->mLastPlayCursor = play;
    *moved = delta;
    return true;
}

// Clears what an earlier run left behind. An old carry would otherwise be heard in front of the
// new sound, and old silence would delay it.
void ResetStreamState(SoundChannel* c) {
    c->mLastPlayCursor = 0;
    c->mCarryBytes = 0;
    c->mFadeStartTime = Now();
    c->mFadeDoneTime = 0;
    c->mSilenceBytes = 0;
}

// Brings a parsed channel to sound: seek, fill the first half, silence, then play and fade up from
// 0. The device starts only after data and volume are set, so no stale samples or full-volume
// burst is heard. Returns 1, or a negative code.
int StartPlayback(ObjectNode* node, SoundChannel* c, int32_t start, int code) {
    const int r = StartSoundStream(c, start);
    if (r < 0) return r;
    // Taken before the fill, which moves mDecoderBytePos on to the end of the decoded data.
    c->mPlayedBytes = c->mDecoderBytePos;
    c->mPlaysDone = 0;
    // Phase 1 says the first half is filled, so RefillSoundBuffers will next supply the second.
    c->mHalfPhase = 1;
    c->mFillOffset = 0;
    FillSoundHalf(c);
    Silence(node);
    SetSoundPan(c, c->mPan);
    // A reloaded buffer plays at the stored factor too.
    SetSoundFrequency(c, c->mFrequencyFactor);
    if (!c->mBuffer) return -1;
    if (plat::PlayAudioBuffer(c->mBuffer, true) != plat::AudioResult::Ok) return -code;
    c->mFadeStartVolume = 0;
    c->mFadeRate = FadeRate(c->mTargetVolume, c->mFadeTime);
    c->mState = kSoundFading;
    return 1;
}

// Frees the image and buffers but keeps mPath, from which DoSoundPlay can load an idle channel
// again.
void StopChannel(ObjectNode* node, SoundChannel* c) {
    Silence(node);
    ReleaseSoundChannel(c);
    c->mState = kSoundIdle;
}

// A channel the walks serve: busy, not paused, with a buffer. A channel
// paused with its buffers released is skipped rather than ending the pass.
bool Walked(ObjectNode* node, SoundChannel* c) {
    if (!c || !Busy(c)) return false;
    if (IsSoundChainPaused(node) || g_soundPaused) return false;
    return c->mPauseTime == 0;
}

// Visits a node, then what is below it, then its next sibling. A negative result ends the whole
// walk. The links are read after fn returns, so fn must not unlink or free the node, and it has to
// cope with a null channel.
template <typename Fn>
int WalkTree(ObjectNode* first, Fn fn) {
    for (ObjectNode* n = first; n; n = n->mNext) {
        const int r = fn(n, SoundChannelOf(n));
        if (r < 0) return r;
        if (n->mIsGroup) {
            const int below = WalkTree(n->mFirstChild, fn);
            if (below < 0) return below;
        }
    }
    return 0;
}

// A new decoder over the channel's image, kept in the channel; null when
// the image does not open.
OggVorbis_File* OpenKeptDecoder(SoundChannel* c) {
    CloseOggDecoder(c);
    auto* vf = new OggVorbis_File;
    // Stored before the open, so that OpenOggDecoder sees the kept decoder and does not close it.
    c->mOggDecoder = vf;
    if (OpenOggDecoder(c, vf) < 0) {
        // A failed open has cleared the decoder itself.
        delete vf;
        c->mOggDecoder = nullptr;
        return nullptr;
    }
    return vf;
}

// The walks start below the root; the root node itself is not visited.
ObjectNode* TreeTop() { return g_soundRoot ? g_soundRoot->mFirstChild : nullptr; }

}  // namespace

// --- levels --------------------------------------------------------------------

int32_t VolumeToAttenuation(int64_t v, DbRounding rounding) {
    // Level 256 gives 0, 128 gives -1204 and 64 gives -2408. Zero and below go straight to the
    // minimum, as they have no logarithm.
    if (v <= 0) return plat::kAudioVolumeMin;
    const double db = 4000.0 * std::log10(double(std::min<int64_t>(v, 256)) / 256.0);
    const int32_t a = int32_t(rounding == DbRounding::Nearest ? std::lround(db) : db);
    return std::clamp(a, plat::kAudioVolumeMin, plat::kAudioVolumeMax);
}

// 256 is the centre: 128 gives -1204, 384 gives +1204, and values outside 0 to 512 fall back to
// the centre.
int32_t PanToBalance(int32_t p) {
    if (p < 0 || p > 512) return 0;
    const int32_t a = VolumeToAttenuation(p <= 256 ? p : 512 - p);
    return p > 256 ? -a : a;
}

void SetBufferVolume(ObjectNode* node, int64_t v) {
    SoundChannel* c = SoundChannelOf(node);
    if (!g_directSound || !c || !c->mBuffer) return;
    plat::SetAudioBufferVolume(c->mBuffer, VolumeToAttenuation(v));
}

void ApplySoundVolume(ObjectNode* node, int64_t v) {
    SoundChannel* c = SoundChannelOf(node);
    if (!c) return;
    // A group has no level of its own to set, so v is ignored and its children are worked out from
    // the tree.
    if (node->mIsGroup) {
        ApplyGroupVolume(node->mFirstChild);
        return;
    }
    int64_t level = c->mOnSwitch == 1 ? v : 0;
    // Both levels run to 256, hence the shift: 128 under a parent at 128 gives 64.
    if (HasNamedParent(node)) level = (level * GetEffectiveVolume(node->mParent)) >> 8;
    SetBufferVolume(node, level);
}

void ApplyGroupVolume(ObjectNode* first) {
    for (ObjectNode* n = first; n; n = n->mNext) {
        SetBufferVolume(n, GetEffectiveVolume(n));
        if (n->mIsGroup) ApplyGroupVolume(n->mFirstChild);
    }
}

void SetSoundPan(SoundChannel* c, int32_t p) {
    if (!g_directSound || !c || !c->mBuffer) return;
    plat::SetAudioBufferPan(c->mBuffer, PanToBalance(p));
}

void SetSoundFrequency(SoundChannel* c, int32_t f) {
    if (!g_directSound || !c || !c->mBuffer) return;
    // A factor out of range plays at the normal rate.
    if (f < 0 || f > 512) f = 256;
    const int64_t rate = c->mBufferFormat.mSamplesPerSec;
    // Factors 0 to 512 span half to one and a half times the rate: at 44100 Hz, 0 gives 22050, 384
    // gives 55125 and 512 gives 66150.
    const int64_t hertz = rate + (int64_t(f) - 256) * (rate / 2) / 256;
    plat::SetAudioBufferFrequency(c->mBuffer, uint32_t(std::clamp<int64_t>(hertz, plat::kAudioFrequencyMin,
                                                                             plat::kAudioFrequencyMax)));
}

// --- streams -------------------------------------------------------------------

int StartSoundStream(SoundChannel* c, int32_t t) {
    // Ogg gets a fresh decoder that stays in the channel for the fills to come; WAV needs nothing
    // but a position in its PCM.
    if (c->mFormat == kSoundFormatOgg) {
        OggVorbis_File* vf = OpenKeptDecoder(c);
        if (!vf) return -2010;
        const int r = SeekOggStream(c, t, vf);
        if (r < 0) CloseOggDecoder(c);
        return r;
    }
    return SeekWaveStream(c, t);
}

int SeekWaveStream(SoundChannel* c, int32_t t) {
    const int64_t ms = SeekPosition(c, t);
    int64_t at = WholeBlocks(c, ms * c->mBytesPerSecond / 1000);
    // Past the data, the last whole block is used, or the start if there is less than one.
    if (at >= c->mPcmSize) at = std::max<int64_t>(int64_t(c->mPcmSize) - c->mBufferFormat.mBlockAlign, 0);
    c->mDecoderSourcePos = int32_t(at);
    return 0;
}

// Decodes the next half into staging and copies it to the device at mFillOffset. The caller sets
// that offset and the phase first.
int FillSoundHalf(SoundChannel* c) {
    if (!c->mStaging || !c->mCarry) return -3030;
    if (c->mFormat == kSoundFormatOgg) {
        // A decoder that stopped where this half begins decodes the same
        // samples as a fresh one seeked there.
        OggVorbis_File* vf = c->mOggDecoder;
        if (!vf || ov_pcm_tell(vf) != c->mDecoderSourcePos) {
            vf = OpenKeptDecoder(c);
            if (!vf) return -3010;
            // Seeks by sample frame, not by time, so that this half joins the previous one without
            // a gap or repeat.
            if (ov_pcm_seek(vf, c->mDecoderSourcePos) != 0) {
                CloseOggDecoder(c);
                return -3020;
            }
        }
        const int r = FillHalf(c, vf);
        if (r < 0) {
            // A damaged stream stops the channel: nothing writes through
            // buffers that are gone.
            ReleaseSoundChannel(c);
            c->mState = kSoundIdle;
            return r;
        }
    } else {
        FillHalf(c, nullptr);
    }
    if (WriteSoundBuffer(c->mBuffer, uint32_t(c->mFillOffset), uint32_t(c->mBufferBytes / 2), c->mStaging) < 0) {
        return -3030;
    }
    return 0;
}

// --- pausing -------------------------------------------------------------------

int PauseSoundChannel(ObjectNode* node) {
    SoundChannel* c = SoundChannelOf(node);
    // Nothing is playing, or the channel is paused already; a second pause would overwrite the
    // time of the first.
    if (!c || c->mState <= kSoundLoaded || c->mPauseTime != 0) return 0;
    if (QuitRequested()) {
        NearSilence(node);
        c->mState = kSoundIdle;
        return 0;
    }
    if (!c->mBuffer) return -410;
    int64_t moved = 0;
    // The cursor has to be read while the buffer exists, since the resume position is worked out
    // from it.
    if (!AdvanceCursor(c, &moved)) return -420;
    c->mPlayedBytes += moved;
    // The file image stays, so a resume needs no file access.
    ReleaseSoundBuffers(c);
    c->mPauseTime = Stamp();
    return 0;
}

int ResumeSoundChannel(ObjectNode* node) {
    SoundChannel* c = SoundChannelOf(node);
    if (!c || c->mState <= kSoundLoaded || c->mPauseTime == 0) return 0;
    c->mHalfPhase = 1;
    // Turns played bytes into milliseconds: 12000 at 8000 bytes per second restart at 1500 ms.
    c->mStart = c->mBytesPerSecond ? int32_t(c->mPlayedBytes * 1000 / c->mBytesPerSecond) : 0;
    c->mPlayedBytes = 0;
    // The new buffer starts at cursor 0, and carry or silence of the old one would be heard at the
    // wrong place.
    c->mLastPlayCursor = 0;
    c->mCarryBytes = 0;
    c->mSilenceBytes = 0;
    // Parsing sets mEnd to the full length, so an end chosen by request is kept across it.
    const int32_t end = c->mEnd;
    int r = ParseSoundData(c);
    if (r < 0) return r;
    c->mEnd = end;
    if (c->mStart >= c->mEnd) c->mStart = 0;
    if ((r = StartSoundStream(c, c->mStart)) < 0) return r;
    c->mPlayedBytes = c->mDecoderBytePos;
    c->mHalfPhase = 1;
    c->mFillOffset = 0;
    FillSoundHalf(c);
    ApplySoundVolume(node, c->mTargetVolume);
    SetSoundPan(c, c->mPan);
    SetSoundFrequency(c, c->mFrequencyFactor);
    if (!c->mBuffer) return -430;
    if (plat::PlayAudioBuffer(c->mBuffer, true) != plat::AudioResult::Ok) return -440;
    // Cleared only once the device plays, so after a failure the channel still counts as paused.
    c->mPauseTime = 0;
    return 0;
}

// 1 pauses; 0 resumes, but only if the whole chain is on and unpaused; other flags do nothing.
int PauseSoundNode(ObjectNode* node, int flag) {
    if (flag == 1) return PauseSoundChannel(node);
    if (flag == 0 && IsSoundChainOn(node) == 1 && IsSoundChainPaused(node) == 0) return ResumeSoundChannel(node);
    return 0;
}

// The children are walked even when the node itself fails, and only the node's own result is
// returned.
int PauseSoundSubtree(ObjectNode* node, int flag) {
    const int r = PauseSoundNode(node, flag);
    if (node->mIsGroup) PauseSoundTree(node->mFirstChild, flag);
    return r;
}

int PauseSoundTree(ObjectNode* first, int flag) {
    return WalkTree(first, [flag](ObjectNode* n, SoundChannel*) { return PauseSoundNode(n, flag); });
}

// --- the walks -----------------------------------------------------------------

int RefillSoundBuffers() {
    // Keeps the half that is not being played filled. For a 176400-byte buffer, a cursor at 1000
    // in phase 1 fills from 88200, and one at 90000 in phase 2 fills from 0. A half lasts half a
    // second, so this must run more often than that.
    return WalkTree(TreeTop(), [](ObjectNode* n, SoundChannel* c) {
        if (!c || !Busy(c)) return 0;
        // Tested before the pause check, so paused channels become idle too when the program
        // quits.
        if (QuitRequested()) {
            NearSilence(n);
            c->mState = kSoundIdle;
            return 0;
        }
        if (!Walked(n, c) || !c->mBuffer) return 0;
        uint32_t play = 0, write = 0;
        if (plat::GetAudioBufferPosition(c->mBuffer, &play, &write) != plat::AudioResult::Ok) return -340;
        const uint32_t half = uint32_t(c->mBufferBytes / 2);
        if (c->mHalfPhase == 1 && play < half) {
            // The phase changes before the fill, so each half is filled once and a failed fill is
            // not tried again.
            c->mHalfPhase = 2;
            c->mFillOffset = int32_t(half);
            return FillSoundHalf(c);
        }
        if (c->mHalfPhase == 2 && play >= half) {
            c->mHalfPhase = 1;
            c->mFillOffset = 0;
            return FillSoundHalf(c);
        }
        return 0;
    });
}

int TrackSoundPositions() {
    return WalkTree(TreeTop(), [](ObjectNode* n, SoundChannel* c) {
        // Also guards the division by mBytesPerSecond below.
        if (!Walked(n, c) || !c->mBuffer || c->mBytesPerSecond <= 0) return 0;
        int64_t moved = 0;
        if (!AdvanceCursor(c, &moved)) return -320;
        const int64_t played = c->mPlayedBytes + moved;
        // Set when the decoder has already wrapped; the pass still being heard then ends by the
        // values saved there.
        const bool snapshot = c->mEndSnapshot != 0;
        const int64_t passEnd = snapshot ? c->mEndSnapshot : c->mEnd;
        const int64_t loopStart = snapshot ? c->mLoopStartSnapshot : c->mLoopStart;
        if (played * 1000 / c->mBytesPerSecond < passEnd) {
            c->mPlayedBytes = played;
            return 0;
        }
        c->mEndSnapshot = 0;
        c->mLoopStartSnapshot = 0;
        // Counts this pass as done. A wanted count of 0 never matches, so such a channel goes on
        // repeating.
        if (c->mPlaysDone + 1 == c->mPlaysWanted) {
            ReleaseSoundChannel(c);
            c->mState = kSoundIdle;
            c->mPlaysWanted = 0;
            c->mPlaysDone = 0;
            c->mPlayedBytes = 0;
        } else {
            ++c->mPlaysDone;
            // The next pass is counted from its loop start: 250 ms at 8000 bytes per second is
            // byte 2000.
            c->mPlayedBytes = loopStart * c->mBytesPerSecond / 1000;
        }
        return 0;
    });
}

int UpdateSoundFades() {
    return WalkTree(TreeTop(), [](ObjectNode* n, SoundChannel* c) {
        if (!c || (c->mState != kSoundFading && c->mState != kSoundFadingOut)) return 0;
        const uint32_t now = Now();
        if (IsSoundChainPaused(n) || g_soundPaused) {
            // The fade resumes where it stopped.
            if (c->mPauseTime != 0) {
                // Moves the start on by the time paused since the last visit. The new stamp makes
                // each visit add its own part alone: with a pause at 1000, visits at 1010 and 1020
                // add 10 ms each.
                c->mFadeStartTime += now - c->mPauseTime;
                c->mPauseTime = now ? now : 1;
            }
            return 0;
        }
        // The signed difference survives a wrap of the clock, and is negative while the start lies
        // in the future.
        const int64_t elapsed = int32_t(now - c->mFadeStartTime);
        bool reached = false;
        if (c->mState == kSoundFadingOut || elapsed >= 0) {
            // With rate 262 from volume 0, 500 ms give 127.
            int64_t v = elapsed * c->mFadeRate / 1024 + c->mFadeStartVolume;
            // The sign of the rate tells which side of the target counts as reached. A zero rate
            // is reached at once when the volume is already there.
            if ((c->mFadeRate < 0 && v <= c->mTargetVolume) || (c->mFadeRate >= 0 && v >= c->mTargetVolume)) {
                v = c->mTargetVolume;
                c->mFadeDoneTime = Stamp();
                reached = true;
            }
            v = std::clamp<int64_t>(v, 0, 256);
            ApplySoundVolume(n, v);
            c->mVolume = int32_t(v);
        } else {
            // A fade-in whose start is still ahead keeps the device running at almost no volume.
            NearSilence(n);
        }
        if (reached || c->mFadeDoneTime != 0) {
            c->mFadeDoneTime = 0;
            if (c->mState == kSoundFading) {
                c->mState = kSoundPlaying;
            } else {
                // Back to full levels, so that the next play does not fade up to the 0 the
                // fade-out aimed at.
                c->mVolume = 256;
                c->mTargetVolume = 256;
                c->mPreviousTarget = 256;
                c->mFadeStartVolume = 0;
                ReleaseSoundChannel(c);
                c->mState = kSoundIdle;
            }
        }
        return 0;
    });
}

// --- request handlers ----------------------------------------------------------

int DoSoundLoad(int slot) {
    ObjectNode* node;
    SoundChannel* c = ChannelOfSlot(slot, &node);
    if (!c) return 0;
    // A channel in use is only stopped; the path and settings of this request are not taken over.
    if (c->mState != kSoundIdle) {
        StopChannel(node, c);
        return 0;
    }
    std::memcpy(c->mPath, g_soundReqText[slot], std::min<size_t>(strnlen(g_soundReqText[slot], kSoundRequestTextBytes) + 1, sizeof c->mPath));
    c->mPath[sizeof c->mPath - 1] = '\0';
    // A count of 0 repeats without end until DoSoundSetPasses gives another.
    c->mDecoderPassesLeft = 0;
    c->mHalfPhase = 1;
    c->mPan = 256;
    c->mFrequencyFactor = 256;
    c->mStart = 0;
    c->mLoopStart = 0;
    c->mEnd = 0;
    c->mPlayedBytes = 0;
    c->mEndSnapshot = 0;
    c->mLoopStartSnapshot = 0;
    // Comes after the resets, since parsing fills in the end. On failure the channel stays idle.
    const int r = ReadSoundFile(c, node->mPriority);
    if (r < 0) return r;
    c->mState = kSoundLoaded;
    return 0;
}

int DoSoundPlay(int slot) {
    ObjectNode* node;
    SoundChannel* c = ChannelOfSlot(slot, &node);
    if (!c) return 0;
    c->mFadeTime = g_soundReqValue[slot];
    switch (c->mState) {
        case kSoundIdle: {
            // An idle channel is loaded again from its stored path; without one there is nothing
            // to play.
            if (c->mPath[0] == '\0') return 0;
            c->mHalfPhase = 1;
            c->mStart = 0;
            c->mPlayedBytes = 0;
            ResetStreamState(c);
            const int r = ReadSoundFile(c, node->mPriority);
            if (r < 0) return r;
            return StartPlayback(node, c, c->mStart, 110);
        }
        case kSoundLoaded:
            ResetStreamState(c);
            if (c->mStart >= c->mEnd) c->mStart = 0;
            return StartPlayback(node, c, c->mStart, 120);
        case kSoundFading:
        case kSoundPlaying:
            // Sets the speed from the distance still to go: volume 64 to target 256 over 1000 ms
            // is a span of 192 and a rate of 196. During a fade the previous target stands in for
            // the current volume.
            c->mFadeRate = FadeRate(int64_t(c->mTargetVolume) -
                                        (c->mState == kSoundFading ? c->mPreviousTarget : c->mVolume),
                                    c->mFadeTime);
            c->mFadeStartTime = Now();
            c->mFadeDoneTime = 0;
            c->mFadeStartVolume = c->mVolume;
            c->mState = kSoundFading;
            return 0;
        case kSoundFadingOut:
            // A play during a fade-out stops the channel at once. The fade-out had set the target
            // to 0 and kept the old volume as its start; the swap makes that volume the target of
            // the next play.
            std::swap(c->mFadeStartVolume, c->mTargetVolume);
            StopChannel(node, c);
            return 0;
        default: return 0;
    }
}

int DoSoundPause(int slot) {
    ObjectNode* node;
    SoundChannel* c = ChannelOfSlot(slot, &node);
    if (!c) return 0;
    c->mPauseByte = uint8_t(g_soundReqValue[slot]);
    return PauseSoundSubtree(node, g_soundReqValue[slot]);
}

// Only starts the fade; UpdateSoundFades lowers the volume and releases the channel when it
// reaches 0.
int DoSoundFadeOut(int slot) {
    ObjectNode* node;
    SoundChannel* c = ChannelOfSlot(slot, &node);
    if (!c || !Busy(c)) return 0;
    c->mFadeTime = g_soundReqValue[slot];
    c->mFadeStartTime = Now();
    c->mFadeDoneTime = 0;
    c->mFadeStartVolume = c->mVolume;
    const int64_t from = c->mState == kSoundFading ? c->mPreviousTarget : c->mVolume;
    c->mTargetVolume = 0;
    // The negative span makes the rate negative, which UpdateSoundFades needs to see a downward
    // fade: 256 over 1000 ms gives -262.
    c->mFadeRate = FadeRate(-from, c->mFadeTime);
    c->mState = kSoundFadingOut;
    return 0;
}

int DoSoundSetVolume(int slot) {
    ObjectNode* node;
    SoundChannel* c = ChannelOfSlot(slot, &node);
    if (!c) return 0;
    const int32_t v = g_soundReqValue[slot];
    // All three levels move together, so a later fade does not start from an outdated one.
    c->mVolume = v;
    c->mTargetVolume = v;
    c->mPreviousTarget = v;
    ApplySoundVolume(node, v);
    // A channel paused while its chain was off plays again once it is on.
    if (!g_soundPaused) PauseSoundSubtree(node, 0);
    return 0;
}

int DoSoundSetTarget(int slot) {
    ObjectNode* node;
    SoundChannel* c = ChannelOfSlot(slot, &node);
    if (!c) return 0;
    // Kept for the rate that the next play or fade-out request computes. A fade already running
    // keeps its old rate but stops at the new target.
    c->mPreviousTarget = c->mTargetVolume;
    c->mTargetVolume = g_soundReqValue[slot];
    return 0;
}

int DoSoundSetPasses(int slot) {
    ObjectNode* node;
    SoundChannel* c = ChannelOfSlot(slot, &node);
    // Takes effect only after a load, which resets the count to 0.
    if (c && c->mState != kSoundIdle) c->mDecoderPassesLeft = g_soundReqValue[slot];
    return 0;
}

int DoSoundSetEnd(int slot) {
    ObjectNode* node;
    SoundChannel* c = ChannelOfSlot(slot, &node);
    // Inside the sound, so a section can always be played out.
    if (c && c->mState != kSoundIdle) c->mEnd = int32_t(std::clamp<int64_t>(g_soundReqValue[slot], 0, c->mLength));
    return 0;
}

int DoSoundSetStart(int slot) {
    ObjectNode* node;
    SoundChannel* c = ChannelOfSlot(slot, &node);
    const int32_t v = g_soundReqValue[slot];
    // A start at or past the length becomes 0. A negative one is kept, and SeekPosition turns it
    // into leading silence.
    if (c && c->mState != kSoundIdle) c->mStart = v < c->mLength ? v : 0;
    return 0;
}

int DoSoundSetLoopStart(int slot) {
    ObjectNode* node;
    SoundChannel* c = ChannelOfSlot(slot, &node);
    const int32_t v = g_soundReqValue[slot];
    // As with the start, a negative value is kept, and here its silence comes back on every loop.
    if (c && c->mState != kSoundIdle) c->mLoopStart = v < c->mLength ? v : 0;
    return 0;
}

int DoSoundSetPan(int slot) {
    ObjectNode* node;
    SoundChannel* c = ChannelOfSlot(slot, &node);
    if (!c || c->mState == kSoundIdle) return 0;
    // Stored as given, because a resume applies it again to its new buffer.
    c->mPan = g_soundReqValue[slot];
    SetSoundPan(c, c->mPan);
    return 0;
}

int DoSoundSetFrequency(int slot) {
    ObjectNode* node;
    SoundChannel* c = ChannelOfSlot(slot, &node);
    if (!c || c->mState == kSoundIdle) return 0;
    // Stored unclamped; SetSoundFrequency deals with values out of range whenever it is applied.
    c->mFrequencyFactor = g_soundReqValue[slot];
    SetSoundFrequency(c, c->mFrequencyFactor);
    return 0;
}

int DoSoundStop(int slot) {
    ObjectNode* node;
    SoundChannel* c = ChannelOfSlot(slot, &node);
    if (!c || c->mState == kSoundIdle) return 0;
    // Without a path a later play request does nothing, unlike after a sound that ended by itself,
    // which can be played again.
    c->mPath[0] = '\0';
    StopChannel(node, c);
    return 0;
}
