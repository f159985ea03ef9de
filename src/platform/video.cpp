// Choice of the video back end.
#include "platform/video.h"

#include <atomic>

#include "platform/backend_list.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/host.h"
#include "platform/window_host.h"

namespace plat {

// Picks one video back end from a fixed list, keeps it behind an atomic pointer and passes its
// window table on to the window host. Until one is installed, callers get the headless table.
extern const Backend<VideoBackend> kSdlVideoBackend;       // sdl/video_sdl.cpp
extern const Backend<VideoBackend> kHeadlessVideoBackend;  // headless/video_headless.cpp

namespace {
constexpr const Backend<VideoBackend>* kVideoBackends[] = {&kSdlVideoBackend, &kHeadlessVideoBackend};

std::atomic<const VideoBackend*> g_backend{nullptr};
}  // namespace

const VideoBackend& Video() {
    const VideoBackend* b = g_backend.load();
    return b ? *b : HeadlessVideo();
}

void SetVideoBackend(const VideoBackend& backend) {
    g_backend = &backend;
    // Boxes and windows normally come from the same back end. A table without windows leaves the
    // window back end that was installed before.
    if (backend.windows) SetWindowBackend(*backend.windows);
}

std::vector<std::string> VideoBackendNames() {
    std::vector<std::string> names;
    for (const Backend<VideoBackend>* b : kVideoBackends) names.push_back(b->name);
    return names;
}

const char* SelectVideoBackend() {
    BackendChoice<VideoBackend> choice = ChooseBackend<VideoBackend>(kVideoBackends, GetEnv("TALVEK_VIDEO"), "TALVEK_VIDEO");
    SetVideoBackend(*choice.table);
    return choice.name;
}

}  // namespace plat
