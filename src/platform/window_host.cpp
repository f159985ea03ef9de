// Choice of the window back end.
#include "platform/window_host.h"

#include <atomic>

#include "platform/headless/video_headless_test_controls.h"

namespace plat {

namespace {
// Holds the window back end and the engine's close check in two atomic pointers; headless windows
// stand in until a back end is set.
std::atomic<const WindowBackend*> g_windowBackend{nullptr};
std::atomic<bool (*)(WindowId)> g_closeQueuedCheck{nullptr};
}  // namespace

void SetCloseQueuedCheck(bool (*check)(WindowId window)) { g_closeQueuedCheck = check; }

bool CloseQueued(WindowId window) {
    // Loaded once, so the pointer tested is also the one called.
    bool (*check)(WindowId) = g_closeQueuedCheck.load();
    return check && check(window);
}

const WindowBackend& Windows() {
    const WindowBackend* b = g_windowBackend.load();
    return b ? *b : HeadlessWindows();
}

void SetWindowBackend(const WindowBackend& backend) { g_windowBackend = &backend; }

}  // namespace plat
