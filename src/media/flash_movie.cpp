/*
 * Keeps the state of the single Flash movie and hands the playing to the platform's runtime. The
 * window here is a rectangle in static storage that g_flashWindow points at. CreateFlashControl
 * sets g_flashControlCount, and release, frame, playing and variable requests reach the runtime
 * just while that count is above 0.
 */
#include "media/flash_movie.h"

#include "core/errors.h"
#include "core/sjis_literal.h"
#include "media/window_movie.h"
#include "platform/flash.h"
#include "render/presented_frame.h"
#include "window/main_window.h"

FlashRect g_flashRect{};
FlashRect* g_flashWindow = nullptr;
uint8_t g_flashActive = 0;
int32_t g_flashTotalFrames = 0;
int32_t g_flashUserValue = 0;
std::string g_flashFileName;

namespace {

FlashRect g_flashWindowPlace{};
int g_flashControlCount = 0;  // at most 1
bool g_flashRuntimeLookedFor = false;
bool g_flashRuntimeFound = false;

}  // namespace

FlashRect PlaceFlashWindow() {
    const MovieRect place = PlaceGameRect(MovieRect{g_flashRect.mX, g_flashRect.mY, g_flashRect.mWidth, g_flashRect.mHeight});
    return FlashRect{place.mX, place.mY, place.mWidth, place.mHeight};
}

int32_t CreateFlashControl(FlashRect* window, const std::string& path) {
    const plat::FlashRuntime& runtime = plat::CurrentFlashRuntime();
    if (!g_flashRuntimeLookedFor) {
        // Set before the load, so a failed load is neither tried nor reported a second time.
        g_flashRuntimeLookedFor = true;
        g_flashRuntimeFound = runtime.load();
        if (!g_flashRuntimeFound) ShowMessageBox(nullptr, Sj(u8"ATL.DLLが見つかりませんでした。"));
    }
    if (!g_flashRuntimeFound || !window) return 0;
    const int32_t total = runtime.start(path);
    // Counted even when the start gave 0 frames, so a later release still stops the runtime.
    g_flashControlCount = 1;
    return total;
}

void ReleaseFlashControl() {
    // A repeated release does nothing. The window pointer, file name and values stay;
    // CloseFlashMovie clears those.
    if (g_flashControlCount <= 0) return;
    --g_flashControlCount;
    plat::CurrentFlashRuntime().stop();
}

int32_t GetFlashCurrentFrame() { return g_flashControlCount > 0 ? plat::CurrentFlashRuntime().currentFrame() : 0; }

int32_t IsFlashPlaying() { return g_flashControlCount > 0 && plat::CurrentFlashRuntime().playing() ? 1 : 0; }

int64_t GetFlashVariable(const char* name) {
    int64_t value = 0;
    // Without a control the request ends as a missing variable does, with the box and 0.
    if (g_flashControlCount > 0 && plat::CurrentFlashRuntime().getVariable(name, &value)) return value;
    ShowMessageBox(nullptr,
                   Sj(u8"変数 %s が見つかりませんでした。\r\nルートの変数になっているか、また整数が格納されているか、\r\n確認してください。"),
                   name);
    return 0;
}

void CloseFlashMovie() {
    ReleaseFlashControl();
    g_flashWindow = nullptr;
    g_flashFileName.clear();
    g_flashActive = 0;
    g_flashUserValue = 0;
    g_flashTotalFrames = 0;
}

// The window the next movie plays in, at the place of g_flashRect.
FlashRect* CreateFlashWindow() {
    g_flashWindowPlace = PlaceFlashWindow();
    // Points at static storage: it must not be freed, and the next call overwrites the place.
    g_flashWindow = &g_flashWindowPlace;
    return g_flashWindow;
}
