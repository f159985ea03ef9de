// Choice of the audio back end: {sdl, null}, by TALVEK_AUDIO. The device is
// opened where the sound engine asks for it (its own thread), not at
// start-up, so OpenAudioDevice is where the choice is made.
#include "platform/audio.h"

#include <atomic>

#include "platform/audio_mixer.h"
#include "platform/backend_list.h"
#include "platform/host.h"

namespace plat {

extern const Backend<AudioBackend> kSdlAudioBackend;   // sdl/audio_sdl.cpp
extern const Backend<AudioBackend> kNullAudioBackend;  // headless/audio_null.cpp

namespace {
constexpr const Backend<AudioBackend>* kAudioBackends[] = {&kSdlAudioBackend, &kNullAudioBackend};

// The first failure since the choice began: the named back end's when one
// is named, since it is tried first.
std::atomic<AudioOpenResult> g_firstFailure{AudioOpenResult::Ok};
}  // namespace

void NoteAudioOpenResult(AudioOpenResult result) {
    if (result == AudioOpenResult::Ok) return;
    AudioOpenResult none = AudioOpenResult::Ok;
    g_firstFailure.compare_exchange_strong(none, result);
}

std::vector<std::string> AudioBackendNames() {
    std::vector<std::string> names;
    for (const Backend<AudioBackend>* b : kAudioBackends) names.push_back(b->name);
    return names;
}

AudioOpenResult OpenAudioDevice() {
    if (InstalledAudioBackend()) return AudioOpenResult::Ok;
    g_firstFailure = AudioOpenResult::Ok;
    BackendChoice<AudioBackend> choice =
        ChooseBackend<AudioBackend>(kAudioBackends, GetEnv("TALVEK_AUDIO"), "TALVEK_AUDIO");
    if (!choice.table) {
        AudioOpenResult failure = g_firstFailure.load();
        return failure == AudioOpenResult::Ok ? AudioOpenResult::NoDriver : failure;
    }
    InstallAudioBackend(choice.table);
    return AudioOpenResult::Ok;
}

}  // namespace plat
