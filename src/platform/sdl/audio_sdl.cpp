// SDL2 audio: the mixer runs in SDL's callback, 48 kHz 16-bit stereo. SDL
// converts to whatever the host device takes.
#include <SDL.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/audio_mixer.h"
#include "platform/backend_list.h"
#include "platform/host.h"
#include "platform/sdl/audio_sdl.h"

namespace plat {

namespace {

SDL_AudioDeviceID g_device = 0;
std::atomic<bool> g_triedUnasked{true};

// The device is opened and closed on the sound thread, which SDL did not
// create, so SDL never frees what it keeps for that thread (its error text)
// unless asked; whatever it needs later it makes again.
void ReleaseThreadState() { SDL_TLSCleanup(); }

void SDLCALL FillAudio(void*, Uint8* stream, int bytes) {
    MixAudio(reinterpret_cast<int16_t*>(stream), size_t(bytes) / 4);
}

void SdlClose();
const AudioBackend kSdlAudio = {"sdl", SdlClose, nullptr, true};

AudioOpenResult SdlOpen() {
    if (g_device) return AudioOpenResult::Ok;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        ReleaseThreadState();
        return AudioOpenResult::NoDriver;
    }
    SDL_AudioSpec want{};
    want.freq = int(kAudioOutputRate);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = FillAudio;
    SDL_AudioSpec have{};
    g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (g_device == 0) {
        const char* error = SDL_GetError();
        bool busy = error && (std::strstr(error, "busy") || std::strstr(error, "in use"));
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        ReleaseThreadState();
        return busy ? AudioOpenResult::Allocated : AudioOpenResult::NoDriver;
    }
    SDL_PauseAudioDevice(g_device, 0);
    return AudioOpenResult::Ok;
}

void SdlClose() {
    if (!g_device) return;
    // Waits for a running callback.
    SDL_CloseAudioDevice(g_device);
    g_device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    ReleaseThreadState();
}

// Tried unasked only where a sound server or a sound card is there, so a
// machine without one goes on with the null device at once and quietly.
bool SoundDeviceLikely() {
    if (!GetEnv("SDL_AUDIODRIVER").empty() || !GetEnv("PULSE_SERVER").empty()) return true;
    std::error_code ec;
    const std::string runtime = GetEnv("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        for (const char* socket : {"/pulse/native", "/pipewire-0"}) {
            if (std::filesystem::exists(runtime + socket, ec)) return true;
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", ec)) {
        if (entry.path().filename().string().rfind("pcmC", 0) == 0) return true;
    }
    return false;
}

const AudioBackend* StartSdlAudio(bool named) {
    if (!named && (!g_triedUnasked.load() || !SoundDeviceLikely())) {
        NoteAudioOpenResult(AudioOpenResult::NoDriver);
        return nullptr;
    }
    AudioOpenResult r = SdlOpen();
    NoteAudioOpenResult(r);
    return r == AudioOpenResult::Ok ? &kSdlAudio : nullptr;
}

}  // namespace

extern const Backend<AudioBackend> kSdlAudioBackend = {"sdl", StartSdlAudio};

void SetSdlAudioTriedUnasked(bool allowed) { g_triedUnasked = allowed; }

}  // namespace plat
