// Choice of the window back end.
#include "platform/window_host.h"

#include <atomic>

#include "platform/headless/video_headless_test_controls.h"

namespace plat {

namespace {
std::atomic<const WindowBackend*> g_windowBackend{nullptr};
}  // namespace

const WindowBackend& Windows() {
    const WindowBackend* b = g_windowBackend.load();
    return b ? *b : HeadlessWindows();
}

void SetWindowBackend(const WindowBackend& backend) { g_windowBackend = &backend; }

}  // namespace plat
