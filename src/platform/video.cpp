// Choice of the video back end.
#include "platform/video.h"

#include <atomic>

#include "platform/host.h"

namespace plat {

namespace {
std::atomic<const VideoBackend*> g_backend{nullptr};
}  // namespace

const VideoBackend& Video() {
    const VideoBackend* b = g_backend.load();
    return b ? *b : HeadlessVideo();
}

void SetVideoBackend(const VideoBackend& backend) { g_backend = &backend; }

const char* SelectVideoBackend() {
    // Only the headless back end exists so far; TALVEK_VIDEO=sdl falls back to it.
    SetVideoBackend(HeadlessVideo());
    return Video().name;
}

}  // namespace plat
