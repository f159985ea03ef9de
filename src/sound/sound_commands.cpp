// Commands 89, 90 and 91.
#include "sound/sound_commands.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "core/engine_config.h"
#include "core/errors.h"
#include "core/locks.h"
#include "core/object_tree.h"
#include "core/types/var_record.h"
#include "platform/audio.h"
#include "platform/host.h"
#include "resource/resource_file.h"
#include "sound/sound_thread.h"
#include "sound/sound_tree.h"
#include "vm/command_args.h"
#include "vm/command_ids.h"
#include "vm/script_data.h"
#include "vm/variables.h"

namespace {

// Command 89's parameters.
constexpr uint8_t kName = 0, kOnSwitch = 1, kFile = 2, kPlay = 3, kPause = 4, kFade = 5, kStart = 6,
                  kLoopStart = 7, kEnd = 8, kPasses = 9, kVolume = 10, kPan = 11, kFrequency = 12, kNothing = 13;
// Command 91's output element.
constexpr uint8_t kQueryTarget = 23;

// The node the name parameter names: false after the resolver's report.
bool FindSoundNode(ObjectNode** node, bool* group) {
    std::string path;
    // A result of 1 marks a group; the same distinction is handed to FindNodeByPath.
    const int kind = ResolveNodePath(path, ArgText(kName), g_soundBasePath, false);
    if (kind < 0) return false;
    *group = kind == 1;
    EngineLockGuard guard(g_globalLock);
    *node = FindNodeByPath(g_soundRoot, path.c_str(), kind == 1 ? 1 : 0);
    // True only says that the name resolved. The node may still be null, and the callers decide
    // what a missing one means.
    return true;
}

ObjectNode* CreateSoundNode(const char* name, bool group) {
    std::string path;
    if (ResolveNodePath(path, name, g_soundBasePath, false) < 0) return nullptr;
    EngineLockGuard guard(g_globalLock);
    ObjectNode* node = CreateNode(g_soundRoot, path.c_str(), group ? 1 : 0, 1);
    // A node that already has a payload keeps it; one without gets a channel, groups included.
    // Null therefore means that the path, the node or the channel failed.
    if (node && !node->mPayload && !CreateSoundChannel(node)) return nullptr;
    return node;
}

// A node without a channel counts as idle, so waiting for idle ends on it.
uint8_t StateOf(ObjectNode* node) {
    EngineLockGuard guard(g_globalLock);
    const SoundChannel* c = SoundChannelOf(node);
    return c ? c->mState : kSoundIdle;
}

// Queues without waiting and narrows the value to 32 bits; callers that need the request finished
// use WaitSoundRequest instead.
void Post(ObjectNode* node, uint8_t code, int64_t value) { PostSoundRequest(node, code, int32_t(value)); }

// The sample of the frame at the play cursor; `second` picks the right one.
int32_t LevelAtCursor(SoundChannel* c, bool second) {
    // -1 means that no level could be read, which keeps it apart from silence, 0. The other
    // results reach 128 for 8-bit and 32768 for 16-bit samples.
    if (!c || !c->mBuffer) return -1;
    const uint16_t channels = c->mBufferFormat.mChannels;
    const uint16_t bits = c->mBufferFormat.mBitsPerSample;
    if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16)) return -1;
    uint32_t play = 0, write = 0;
    if (plat::GetAudioBufferPosition(c->mBuffer, &play, &write) != plat::AudioResult::Ok) return -1;
    // One sample for each channel: 16-bit stereo gives 2 x 2 = 4 bytes.
    const uint32_t frame = bits / 8u * channels;
    plat::AudioLockRegion region;
    if (plat::LockAudioBuffer(c->mBuffer, play, frame, region) != plat::AudioResult::Ok) return -1;
    int32_t level = -1;
    // The locked range can come back in two parts. Only the first is read, so a frame that does
    // not fit in it leaves the level at -1.
    if (region.mBytes1 >= frame) {
        // Mono has one sample per frame, so left and right give the same level.
        const uint32_t index = second && channels == 2 ? 1 : 0;
        const uint8_t* p = region.mPart1;
        if (bits == 8) {
            // 8-bit samples are unsigned around 128: 128 gives 0, 0 gives 128 and 255 gives 127.
            level = std::abs(int32_t(p[index]) - 128);
        } else {
            // The low byte comes first. The cast to int16_t restores the sign, and widening before
            // abs lets 00 80, which is -32768, become 32768. The right sample sits in bytes 2 and
            // 3.
            level = std::abs(int32_t(int16_t(uint16_t(p[index * 2] | (p[index * 2 + 1] << 8)))));
        }
    }
    // Reached after every successful lock, also when the frame was too short to read.
    plat::UnlockAudioBuffer(c->mBuffer, region);
    return level;
}

}  // namespace

int32_t GetSoundLevel(SoundChannel* c) { return LevelAtCursor(c, false); }
int32_t GetSoundLevelRight(SoundChannel* c) { return LevelAtCursor(c, true); }

// Applies the given parameters in a fixed order, whatever order the script wrote them in: file
// first, then settings, then play or fade-out, and pause last. Loading, playing and pausing are
// waited for; the settings and the fade-out are only queued.
uint8_t CmdSoundChannel() {
    if (!FetchCommandArgs(kCmdSoundChannel)) return kHandlerStop;
    // Without sound the arguments are still fetched, but no node is created or changed.
    if (!g_soundMode) return kHandlerContinue;
    ObjectNode* node = nullptr;
    bool group = false;
    if (!FindSoundNode(&node, &group)) return kHandlerStop;
    const bool hasFile = ArgGiven(kFile);
    if (!node) {
        // A group cannot take a file. A missing single channel is created only when a file comes
        // with it, a missing group only when none does; settings for a channel that does not exist
        // are silently ignored.
        if (group && hasFile) {
            ReportErrorAt(101292, 1, CommandName(kCmdSoundChannel), ArgText(kName));
            return kHandlerStop;
        }
        if (!group && !hasFile) return kHandlerContinue;
        node = CreateSoundNode(ArgText(kName), group);
        if (!node) return kHandlerStop;
    }
    if (hasFile) {
        if (StateOf(node) != kSoundIdle) {
            // The old sound has to be idle before another is loaded. The finished stop request
            // alone is not relied on: the loop waits pass by pass for the state, and gives up once
            // the sound thread has ended, as nothing would change the state then.
            WaitSoundRequest(PostSoundRequest(node, kSoundReqStop, 0));
            while (StateOf(node) != kSoundIdle && SoundThreadRunning()) AwaitSoundPass();
        }
        ResourceFile record;
        std::string resolved;
        const int found = LocateResourceByBaseName(record, resolved, ArgText(kFile), LOOKUP_SOUND);
        if (found < 0) return kHandlerStop;
        // A missing file does not stop the script, but the command's remaining parameters are
        // dropped, and a sound that was playing has already been stopped.
        if (found == 1) return kHandlerContinue;
        // The type decides, not the name: a pack entry carries a stored type byte that need not
        // agree with its extension.
        uint8_t format = kSoundFormatNone;
        if (record.mType == kFileWav) format = kSoundFormatWave;
        if (record.mType == kFileOgg) format = kSoundFormatOgg;
        if (format == kSoundFormatNone) {
            ReportErrorAt(100030, 1, CommandName(kCmdSoundChannel), ArgText(kFile));
            return kHandlerStop;
        }
        {
            // The load request carries only the path, so the format is put in the channel before
            // it is posted. The lock is released again before the wait below.
            EngineLockGuard guard(g_globalLock);
            SoundChannelOf(node)->mFormat = format;
        }
        WaitSoundRequest(PostSoundRequestText(node, kSoundReqLoad, resolved.c_str()));
    }
    if (ArgGiven(kOnSwitch)) {
        int32_t volume;
        {
            EngineLockGuard guard(g_globalLock);
            SoundChannel* c = SoundChannelOf(node);
            // Kept as one byte, so 256 would become 0.
            c->mOnSwitch = uint8_t(ArgInt(kOnSwitch));
            volume = c->mVolume;
        }
        // Posts the current volume again, unchanged, so that the sound thread handles it with the
        // new switch value.
        Post(node, kSoundReqSetVolume, volume);
    }
    if (ArgGiven(kStart)) Post(node, kSoundReqSetStart, ArgInt(kStart));
    if (ArgGiven(kLoopStart)) Post(node, kSoundReqSetLoopStart, ArgInt(kLoopStart));
    if (ArgGiven(kEnd)) Post(node, kSoundReqSetEnd, ArgInt(kEnd));
    if (ArgGiven(kPasses)) {
        {
            EngineLockGuard guard(g_globalLock);
            // The wish is stored at once, so a query sees it without waiting for the request
            // posted below.
            SoundChannelOf(node)->mPlaysWanted = int32_t(ArgInt(kPasses));
        }
        Post(node, kSoundReqSetPasses, ArgInt(kPasses));
    }
    if (ArgGiven(kPan)) Post(node, kSoundReqSetPan, ArgInt(kPan));
    if (ArgGiven(kFrequency)) Post(node, kSoundReqSetFrequency, ArgInt(kFrequency));
    if (ArgGiven(kNothing)) Post(node, kSoundReqNothing, ArgInt(kNothing));
    // Together with play the volume is the target; alone it is set directly. It is queued ahead of
    // the play request.
    if (ArgGiven(kVolume)) Post(node, ArgGiven(kPlay) ? kSoundReqSetTarget : kSoundReqSetVolume, ArgInt(kVolume));
    if (ArgGiven(kPlay)) {
        const int64_t fade = ArgInt(kFade, 0);
        // Only 1 plays; any other value fades out. Without a fade parameter the time is 0.
        if (ArgInt(kPlay) == 1) {
            WaitSoundRequest(PostSoundRequest(node, kSoundReqPlay, int32_t(fade)));
        } else {
            Post(node, kSoundReqFadeOut, fade);
        }
    }
    // Comes after play, so play and pause both given as 1 start the sound and then pause it.
    if (ArgGiven(kPause)) WaitSoundRequest(PostSoundRequest(node, kSoundReqPause, ArgInt(kPause) == 1 ? 1 : 0));
    return kHandlerContinue;
}

uint8_t CmdSoundDelete() {
    if (!FetchCommandArgs(kCmdSoundDelete)) return kHandlerStop;
    ObjectNode* node = nullptr;
    bool group = false;
    if (!FindSoundNode(&node, &group)) return kHandlerStop;
    // Deleting something that does not exist is no error.
    if (!node) return kHandlerContinue;
    if (group) {
        DestroySoundGroup(node);
    } else {
        DestroySoundNode(node);
    }
    return kHandlerContinue;
}

namespace {

// A copy of one value, so it can be stored after the lock is gone. mText chooses between mPath and
// mNumber.
struct QueryValue {
    bool mText;
    int64_t mNumber;
    std::string mPath;
    bool mUnloaded = false;  // 15 with nothing loaded
};

// The value of one selector, read under the lock; false for 15 with
// nothing loaded.
bool ReadSelector(uint8_t param, SoundChannel* c, QueryValue& out) {
    out = QueryValue{false, 0, {}, false};
    switch (param) {
        case 1: out.mNumber = c->mFormat != kSoundFormatNone; break;
        case 2: out.mNumber = c->mOnSwitch; break;
        // Depends on the order of the state codes: everything from kSoundFading to kSoundFadingOut
        // counts as playing.
        case 3: out.mNumber = c->mState >= kSoundFading && c->mState <= kSoundFadingOut; break;
        case 4: out.mNumber = c->mPauseByte; break;
        case 5: out.mNumber = c->mVolume; break;
        case 6: out.mNumber = c->mPan; break;
        case 7: out.mNumber = c->mFrequencyFactor; break;
        case 8: out.mText = true; out.mPath = c->mPath; break;
        case 9: out.mNumber = c->mFormat; break;
        case 10: out.mNumber = c->mStart; break;
        case 11: out.mNumber = c->mLoopStart; break;
        case 12: out.mNumber = c->mEnd; break;
        case 13: out.mNumber = c->mPlaysWanted; break;
        case 14: out.mNumber = c->mPlaysDone; break;
        case 15:
            // Also keeps the division below from dividing by zero.
            if (c->mBytesPerSecond == 0) return false;
            // Milliseconds: 88200 bytes at 176400 per second give 500. Dividing first would give
            // 0.
            out.mNumber = c->mPlayedBytes * 1000 / c->mBytesPerSecond;
            break;
        case 16: out.mNumber = c->mLength; break;
        case 17: out.mNumber = c->mBufferFormat.mChannels; break;
        case 18: out.mNumber = c->mBufferFormat.mBitsPerSample; break;
        case 19: out.mNumber = c->mBufferFormat.mSamplesPerSec; break;
        // Runs with g_globalLock held by CmdSoundQuery, so the buffer is read under the same lock
        // as the fields.
        case 20: out.mNumber = GetSoundLevel(c); break;
        case 21: out.mNumber = GetSoundLevelRight(c); break;
        case 22: out.mNumber = c->mSource; break;
        default: break;
    }
    return true;
}

// Clears the element: 0, or an empty text for a text variable.
bool ClearElement(const ArgTarget& t) {
    const VarRecord* v = FindVar(t.mId);
    // A variable that is not found takes the number path, whose result then decides.
    if (v && v->mType == kVarText) return SetVarElementString(t.mId, t.mElement, "") == 0;
    return SetVarElementNumber(t.mId, t.mElement, 0) == 0;
}

}  // namespace

uint8_t CmdSoundQuery() {
    if (!FetchCommandArgs(kCmdSoundQuery)) return kHandlerStop;
    ObjectNode* node = nullptr;
    bool group = false;
    if (!FindSoundNode(&node, &group)) return kHandlerStop;
    ArgTarget target{};
    // Without a variable to write to there is nothing to do, and the script goes on.
    if (!ArgVarTarget(kQueryTarget, &target)) return kHandlerContinue;
    // Read under the lock, written after it: a store may report.
    std::vector<QueryValue> values;
    bool found;
    {
        EngineLockGuard guard(g_globalLock);
        SoundChannel* c = SoundChannelOf(node);
        found = c != nullptr;
        if (found) {
            uint8_t first = 0;
            // Of parameters 1 to 7 only the lowest one given is answered, and it shuts out all
            // those from 8 up.
            for (uint8_t p = 1; p <= 7 && !first; ++p) {
                if (ArgGiven(p)) first = p;
            }
            // 9 comes before 8; the rest ascend.
            static constexpr uint8_t kInOrder[] = {9, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
            auto take = [&](uint8_t p) {
                QueryValue v;
                if (!ReadSelector(p, c, v)) v.mUnloaded = true;
                values.push_back(v);
            };
            if (first) {
                take(first);
            } else {
                for (uint8_t p : kInOrder) {
                    if (ArgGiven(p)) take(p);
                }
            }
        }
    }
    if (!found) return ClearElement(target) ? kHandlerContinue : kHandlerStop;
    // Every value goes to the same element, so the last one stays: with 9 and 16 given, the format
    // is overwritten by the length. With no selector given the element is left as it was.
    for (const QueryValue& v : values) {
        bool ok;
        if (v.mText) {
            ok = SetVarElementString(target.mId, target.mElement, v.mPath.c_str()) == 0;
        } else if (v.mUnloaded) {
            // No play position without a loaded sound: cleared, and refused
            // into a text variable.
            ok = SetVarElementNumber(target.mId, target.mElement, 0) == 0;
        } else {
            ok = SetVarElementNumber(target.mId, target.mElement, v.mNumber) == 0;
        }
        // A refused store stops the script at once; values stored before it remain.
        if (!ok) return kHandlerStop;
    }
    return kHandlerContinue;
}
