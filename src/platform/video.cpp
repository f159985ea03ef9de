// Choice of the video back end.
#include "platform/video.h"

#include <atomic>
#include <cstdio>

#include "platform/host.h"
#include "platform/window_host.h"

namespace plat {

bool StartSdlVideo();
const VideoBackend& SdlVideo();

namespace {
std::atomic<const VideoBackend*> g_backend{nullptr};

bool DisplayPresent() { return !GetEnv("DISPLAY").empty() || !GetEnv("WAYLAND_DISPLAY").empty(); }
}  // namespace

const VideoBackend& Video() {
    const VideoBackend* b = g_backend.load();
    return b ? *b : HeadlessVideo();
}

void SetVideoBackend(const VideoBackend& backend) { g_backend = &backend; }

const char* SelectVideoBackend() {
    std::string wanted = GetEnv("TALVEK_VIDEO");
    bool trySdl = wanted == "sdl" || (wanted.empty() && DisplayPresent());
    if (trySdl && StartSdlVideo()) {
        if (const WindowBackend* sdl = SdlWindows()) {
            SetVideoBackend(SdlVideo());
            SetWindowBackend(*sdl);
            return Video().name;
        }
    }
    if (wanted == "sdl") std::fprintf(stderr, "talvek: SDL video is not available here; running headless\n");
    SetVideoBackend(HeadlessVideo());
    SetWindowBackend(HeadlessWindows());
    std::string capture = GetEnv("TALVEK_CAPTURE");
    if (!capture.empty()) SetCaptureFolder(capture);
    return Video().name;
}

}  // namespace plat
