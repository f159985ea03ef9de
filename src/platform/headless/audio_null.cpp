// The null audio device: no output, but the mixer runs as if a device
// consumed 48 frames per millisecond of the host clock, so the play cursors
// advance with it (exactly, under the virtual clock). Mixing is done lazily,
// whenever a buffer call looks at a cursor.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/audio_mixer.h"
#include "platform/backend_list.h"
#include "platform/headless/audio_null_test_controls.h"
#include "platform/host.h"

namespace plat {

namespace {

constexpr uint32_t kFramesPerMs = kAudioOutputRate / 1000;
constexpr size_t kChunkFrames = 4096;
constexpr int32_t kMaxCatchUpMs = 10000;

// Under the mixer lock.
uint32_t g_lastMs = 0;
std::vector<int16_t> g_scratch;
bool g_capturing = false;
std::vector<int16_t> g_captured;

// The test controls have a lock of their own: an open may block on them.
std::mutex g_controlLock;
std::condition_variable g_controlChanged;
AudioOpenResult g_openResult = AudioOpenResult::Ok;
bool g_holdOpen = false;
int g_heldOpens = 0;  // opens waiting on the hold

void NullClose() {}

void NullCatchUp() {
    const uint32_t now = TimeMs();
    // A clock that jumps (the virtual clock switched on, or set back) is not
    // time the device played: backwards counts as nothing, a leap as at most
    // ten seconds.
    const int32_t elapsed = int32_t(now - g_lastMs);
    g_lastMs = now;
    uint64_t due = elapsed <= 0 ? 0 : uint64_t(elapsed < kMaxCatchUpMs ? elapsed : kMaxCatchUpMs) * kFramesPerMs;
    while (due > 0) {
        const size_t frames = due < kChunkFrames ? size_t(due) : kChunkFrames;
        g_scratch.resize(frames * 2);
        MixAudioLocked(g_scratch.data(), frames);
        if (g_capturing) g_captured.insert(g_captured.end(), g_scratch.begin(), g_scratch.end());
        due -= frames;
    }
}

const AudioBackend kNullAudio = {"null", NullClose, NullCatchUp, false};

const AudioBackend* StartNullAudio(bool) {
    {
        std::unique_lock<std::mutex> lock(g_controlLock);
        ++g_heldOpens;
        g_controlChanged.wait(lock, [] { return !g_holdOpen; });
        --g_heldOpens;
        if (g_openResult != AudioOpenResult::Ok) {
            NoteAudioOpenResult(g_openResult);
            return nullptr;
        }
    }
    std::lock_guard<std::mutex> guard(AudioMixerLock());
    g_lastMs = TimeMs();
    return &kNullAudio;
}

}  // namespace

extern const Backend<AudioBackend> kNullAudioBackend = {"null", StartNullAudio};

void SetNullAudioOpenResult(AudioOpenResult result) {
    std::lock_guard<std::mutex> guard(g_controlLock);
    g_openResult = result;
}

void HoldNullAudioOpen(bool hold) {
    {
        std::lock_guard<std::mutex> guard(g_controlLock);
        g_holdOpen = hold;
    }
    g_controlChanged.notify_all();
}

bool NullAudioOpenHeld() {
    std::lock_guard<std::mutex> guard(g_controlLock);
    return g_holdOpen && g_heldOpens > 0;
}

void StartNullAudioCapture() {
    std::lock_guard<std::mutex> guard(AudioMixerLock());
    NullCatchUp();
    g_capturing = true;
    g_captured.clear();
}

std::vector<int16_t> TakeNullAudioCapture() {
    std::lock_guard<std::mutex> guard(AudioMixerLock());
    NullCatchUp();
    std::vector<int16_t> out;
    out.swap(g_captured);
    return out;
}

void StopNullAudioCapture() {
    std::lock_guard<std::mutex> guard(AudioMixerLock());
    g_capturing = false;
    g_captured.clear();
    g_captured.shrink_to_fit();
}

}  // namespace plat
