/*
 * Keeps the records of the game's windows and carries out window operations through the platform
 * back end. AllocWindowRecords comes first, as it installs the hooks and fills g_windows;
 * CreateGameWindow then gives a record its hidden host window and its screen image, and
 * PaintWindowStep presents or blackens it. A record can exist without a host window: mHwnd is then
 * kNoWindow, which WindowAlive tests before the operations touch the host. FreeWindowRecords
 * releases windows, images and records together.
 */
#include "window/window.h"
#include "window/window_layer_refs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/clock_pause.h"
#include "core/engine_state.h"
#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "core/utilities.h"
#include "render/present.h"
#include "vm/dialog_commands.h"
#include "window/cursor.h"
#include "window/display_state.h"

WindowRecord* g_windows[kWindowCount] = {};
// Each slot is written out, because a shorter initialiser list would fill the rest with 0 instead
// of -1.
int32_t g_windowCreated[kWindowCount] = {-1, -1, -1, -1};
char g_instanceName[261] = "talvek";

void ConstructWindowRecord(WindowRecord* r, int index) {
    // Must come first: it leaves the layer set and screen image null, and the lines below then set
    // the defaults that are not zero. mHwnd is set by name, so nothing depends on the value of
    // kNoWindow.
    std::memset(r, 0, sizeof *r);
    r->mIndex = index;
    r->mAlpha = 0;
    r->mCloseMode = 1;
    r->mAllowMaximize = index == 0 ? 1 : 0;
    r->mAllowMinimize = 1;
    r->mHwnd = plat::kNoWindow;
    r->mShowCursorOnMove = r->mShowCursorOnButton = r->mShowCursorOnWheel = 1;
}

namespace {
// Until the first frame has shown it, the hidden main window starts no pause:
// the frame that shows it could never end.
int MainWindowActive() {
    // -1 is a third answer beside 0 for inactive and 1 for active: there is no main window to
    // judge yet.
    if (!g_windows[0] || !g_firstFrameShown) return -1;
    return WindowActive(g_windows[0]) ? 1 : 0;
}
}  // namespace

// A configuration without a game size takes the size of the first display.
void FirstDisplaySize(int32_t& width, int32_t& height) {
    plat::RectI bounds;
    if (plat::Windows().GetDisplayBounds(0, bounds) && bounds.w > 0 && bounds.h > 0) {
        width = bounds.w;
        height = bounds.h;
    } else {
        width = 640;
        height = 480;
    }
}

// The dialogs belong to the main window while it exists.
plat::WindowId MainWindowHost() {
    const WindowRecord* main = g_windows[0];
    return main ? main->mHwnd : plat::kNoWindow;
}

void ShowCursorForDialog() {
    RequestShowCursor();
    ApplyCursorRequest();
}

// Stops with -1 at the first record that cannot be allocated. Those made before it stay in
// g_windows, where FreeWindowRecords finds them and skips the empty slots.
int AllocWindowRecords() {
    // The clock pauses follow the main window's activation.
    g_mainWindowActiveHook = MainWindowActive;
    // The error dialog shows the cursor before it opens.
    g_showCursorHook = ShowCursorForDialog;
    g_dialogOwnerHook = MainWindowHost;
    g_monitorSizeHook = FirstDisplaySize;
    for (int i = 0; i < kWindowCount; ++i) {
        g_windowCreated[i] = -1;
        auto* r = static_cast<WindowRecord*>(std::calloc(1, sizeof(WindowRecord)));
        g_windows[i] = r;
        if (!r) return -1;
        ConstructWindowRecord(r, i);
    }
    InstallWindowLayerHooks();
    return 0;
}

namespace {

// mPixels is not freed here, because AllocWindowImage points it at the same block as mImage.
void FreeScreenImage(CGRecord* cg) {
    if (!cg) return;
    std::free(cg->mImage);
    std::free(cg->mToneCache);
    FreeBlock(cg);
}

}  // namespace

// Each slot is emptied once its record is freed, so a second call finds no window or image to
// release.
void FreeWindowRecords() {
    for (int i = 0; i < kWindowCount; ++i) {
        WindowRecord* r = g_windows[i];
        if (!r) continue;
        if (r->mHwnd != plat::kNoWindow) plat::Windows().Destroy(r->mHwnd);
        FreeScreenImage(r->mScreenImage);
        std::free(r);
        g_windows[i] = nullptr;
        g_windowCreated[i] = -1;
    }
    g_mainWindowActiveHook = nullptr;
}

// Puts the bitmap size back to the game's; PaintWindowStep and BlackenWindow shrink it to 1 by 1
// when they black out a window.
void InitWindowBitmapInfo(WindowRecord* r) {
    r->mBitmapInfo.mWidth = r->mGameWidth;
    r->mBitmapInfo.mHeight = r->mGameHeight;
}

int InitWindowRecord(WindowRecord* r, const char* title) {
    InitWindowBitmapInfo(r);
    size_t n = title ? std::strlen(title) : 0;
    // The title is cut to at most 262 bytes, moved back to a character boundary so that no
    // multi-byte character is split. A null title counts as an empty one.
    n = core::CharBoundaryBefore(title ? title : "", n < 262 ? n : 262);
    if (n) std::memcpy(r->mTitle, title, n);
    r->mTitle[n] = 0;
    r->mAlpha = 256;
    // The main window's flag is left as it is; only the others count as visible from here on.
    if (r->mIndex != 0) r->mVisible = 1;
    return 0;
}

WindowRecord* RecordOfHostWindow(plat::WindowId id) {
    // Records without a host window hold kNoWindow themselves, so without this test the first of
    // them would match.
    if (id == plat::kNoWindow) return nullptr;
    for (WindowRecord* r : g_windows) {
        if (r && r->mHwnd == id) return r;
    }
    return nullptr;
}

bool WindowAlive(const WindowRecord* r) { return r && r->mHwnd != plat::kNoWindow; }

void TrackMainWindowMonitor(WindowRecord* r) {
    if (!WindowAlive(r)) return;
    int display = plat::Windows().DisplayOf(r->mHwnd);
    plat::RectI bounds;
    // A display that cannot be read keeps the previous sizes.
    if (!plat::Windows().GetDisplayBounds(display, bounds) || bounds.w <= 0 || bounds.h <= 0) return;
    g_monitorRect = MonitorRect{bounds.x, bounds.y, bounds.w, bounds.h};
    g_monitorWidth = bounds.w;
    g_monitorHeight = bounds.h;
    g_displayIndex = display;
    // Comes after the assignments above, since the limits are computed from g_monitorWidth and
    // g_monitorHeight.
    ApplyMainWindowTrackSizes(r);
}

void ApplyMainWindowTrackSizes(WindowRecord* r) {
    if (!WindowAlive(r) || r->mIndex != 0 || !plat::Windows().SetClientSizeLimits) return;
    // Fullscreen and maximised windows are sized by the player, not dragged.
    if (g_fullscreen || g_maximised || g_presentWidth <= 0 || g_presentHeight <= 0) {
        plat::Windows().SetClientSizeLimits(r->mHwnd, 0, 0, 0, 0);
        return;
    }
    // Example: a 640x512 game on a 1920x1080 monitor has a = 1.25. The full width would need 1920
    // / 1.25 = 1536 rows, more than 1080, so the largest client is 1350x1080. With q = 512 / 4 =
    // 128 and m = 1080, the limits run from 160x128 to 1350x1080.
    double a = r->mGameHeight > 0 ? static_cast<double>(r->mGameWidth) / r->mGameHeight : 1.0;
    // A game width of 0 gives an aspect of 0, by which the lines below would divide.
    if (a == 0.0) a = 1.0;
    // The largest client of the game's aspect on the monitor.
    int32_t bigW = g_monitorWidth, bigH = static_cast<int32_t>(g_monitorWidth / a);
    if (g_monitorWidth / a > g_monitorHeight) {
        bigW = static_cast<int32_t>(g_monitorHeight * a);
        bigH = g_monitorHeight;
    }
    const int32_t q = std::min(r->mGameWidth, r->mGameHeight) / 4;
    const int32_t m = std::min(bigW, bigH);
    // The host's limits are client sizes, so the frame is not added.
    plat::Windows().SetClientSizeLimits(r->mHwnd, static_cast<int>(q * a), q, static_cast<int>(a * m), m);
}

// Drops the link to the host window without destroying it; the record keeps its title and screen
// image.
void ForgetHostWindow(WindowRecord* r) {
    if (!r) return;
    r->mHwnd = plat::kNoWindow;
    SetWindowActive(r, 0);
}

// Gives 1 for success and 0 for failure, the reverse of AllocWindowImage. If only the image fails,
// mHwnd is already set and the host window stays with the record until FreeWindowRecords destroys
// it.
int CreateGameWindow(WindowRecord* r, const char*, const char* windowName) {
    if (!r->mClassRegistered) r->mClassRegistered = 1;
    const bool main = r->mIndex == 0;
    plat::WindowCreateParams p;
    if (main && !g_windowCaption) {
        p.decorated = false;   // a pop-up window
        p.skipTaskbar = true;  // a tool window: no taskbar button
    } else {
        p.decorated = true;
        p.resizable = main && g_resizableWindow;
        p.topmost = g_windowCaption && g_screenSaverMode;
    }
    int cw = r->mGameWidth, ch = r->mGameHeight;
    int x = 0, y = 0;
    plat::RectI work;
    // The main window is centred, and so are the others when captions are off; a captioned
    // secondary window keeps the full game size at 0,0.
    if ((!g_windowCaption || main) && plat::Windows().GetWorkArea(0, work)) {
        cw = std::min(cw, work.w);
        ch = std::min(ch, work.h);
        // A 1280x720 client in a 1920x1040 work area at 0,0 lands at x = 960 - 640 = 320 and y =
        // 520 - 360 = 160.
        x = work.x + work.w / 2 - cw / 2;
        y = work.y + work.h / 2 - ch / 2;
        if (x < 0) x = 0;
        if (y < 0) y = 0;
    }
    p.clientWidth = cw;
    p.clientHeight = ch;
    p.x = x;
    p.y = y;
    p.hidden = true;
    if (g_layeredWindows) p.opacity = 160;
    p.title = windowName ? windowName : "";
    plat::WindowId id = plat::Windows().Create(p);
    if (id == plat::kNoWindow) return 0;
    r->mHwnd = id;
    // Needs mHwnd, because the display is looked up from the host window.
    if (main) TrackMainWindowMonitor(r);
    // The host owns the window menu, so the "Restore to Default Size" item has
    // no place here.
    if (AllocWindowImage(r->mIndex, r->mGameWidth, r->mGameHeight) != 0) return 0;
    return 1;
}

int AllocWindowImage(int index, int w, int h) {
    if (index < 0 || index >= kWindowCount || !g_windows[index]) return 1;
    WindowRecord* r = g_windows[index];
    // Only excessive width shows a message with the sizes; the other bad sizes below just report
    // the error code.
    if (w > CG_MAX_WIDTH) {
        ShowMessageBox("", Sj(u8"ＣＧサイズが大きすぎます。X=%d, Y=%d"), w, h);
        ReportErrorCode(100010, 1);
        return 1;
    }
    size_t bytes = 0;
    if (w < 1 || h < 1 || h > CG_MAX_WIDTH || !CgBufferBytes(w, h, bytes)) {
        ReportErrorCode(100010, 1);
        return 1;
    }
    // The new image is made first, so a failure keeps the old one.
    auto* cg = static_cast<CGRecord*>(AllocZeroed(sizeof(CGRecord)));
    auto* pixels = static_cast<uint8_t*>(std::calloc(1, bytes));
    if (!cg || !pixels) {
        FreeBlock(cg);
        std::free(pixels);
        ReportError(104030, 1, "");
        return 1;
    }
    cg->mWidth = cg->mBufWidth = w;
    cg->mHeight = cg->mBufHeight = h;
    cg->mVisible = 1;
    cg->mOpacity = 256;
    cg->mProgress = 256;
    cg->mSaturation = 128;
    cg->mTone = 0x808080;
    cg->mVague = 256;
    cg->mImage = cg->mPixels = pixels;
    // Pointers taken earlier from the old screen image or its pixels are invalid from here on.
    FreeScreenImage(r->mScreenImage);
    r->mScreenImage = cg;
    return 0;
}

uint8_t PaintWindowStep(WindowRecord* r) {
    if (!r || !WindowAlive(r)) return g_quitFlag.load();
    const CGRecord* set = r->mLayerSet ? static_cast<const CGRecord*>(r->mLayerSet->mPayload) : nullptr;
    // The null test on `set` must stay ahead of set->mVisible. A layer set without a payload
    // therefore counts as blank.
    bool blank = !r->mVisible || !r->mLayerSet || !r->mScreenImage || !set || !set->mVisible;
    if (blank) {
        r->mPainted = 0;
        r->mBitmapInfo.mWidth = 1;
        r->mBitmapInfo.mHeight = 1;
        // Rounds to a multiple of four above the width, so the whole width is covered: 640 and 641
        // both give 644.
        int w = (r->mGameWidth & ~3) + 4;
        plat::Windows().FillBlack(r->mHwnd, plat::RectI{0, 0, w, r->mGameHeight});
    } else if (set->mChanged) {
        // Reached only when the layer set has changed; an unchanged one is not presented again,
        // and mPainted keeps its value.
        r->mPainted = 1;
        PresentWindow(r);
    }
    return g_quitFlag.load();
}

void BlackenWindow(WindowRecord* r) {
    if (!WindowAlive(r)) return;
    r->mBitmapInfo.mWidth = 1;
    r->mBitmapInfo.mHeight = 1;
    // Uses the output size rather than the game size, so that must be current before the call;
    // CmdSystemSettings computes it first.
    plat::Windows().FillBlack(r->mHwnd, plat::RectI{0, 0, g_outputWidth, g_outputHeight});
}

void MoveWindowTo(WindowRecord* r, int x, int y) {
    if (WindowAlive(r)) plat::Windows().SetPosition(r->mHwnd, x, y);
}

int FlashGameWindow(WindowRecord* r, uint32_t, uint32_t) {
    // The host flashes once; count and interval are its own.
    return WindowAlive(r) && plat::Windows().Flash(r->mHwnd) ? 0 : -1;
}

// Collects the non-black pixels as runs one row high, from the top down. In a row of 6 pixels with
// black at 0 and 3, the runs start at 1 and 4, each 2 wide. An all-black picture gives true with
// an empty list.
bool BuildRegionFromPixels(const uint8_t* pixels, int width, int height, std::vector<plat::RectI>& rects) {
    rects.clear();
    if (!pixels || width <= 0 || height <= 0) return false;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * width * 4;
        int x = 0;
        while (x < width) {
            auto key = [&](int i) {
                const uint8_t* p = row + static_cast<size_t>(i) * 4;
                // B, G, R from the layer, A forced to 255: opaque black is the key.
                return p[0] == 0 && p[1] == 0 && p[2] == 0;
            };
            while (x < width && key(x)) ++x;
            if (x >= width) break;
            int start = x;
            while (x < width && !key(x)) ++x;
            // Tested before the push, so exactly kMaxRegionRects runs still succeed; one more
            // fails and leaves `rects` partly filled.
            if (static_cast<int>(rects.size()) >= kMaxRegionRects) return false;
            rects.push_back(plat::RectI{start, y, x - start, 1});
        }
    }
    return true;
}

int SetWindowRegionFromLayer(WindowRecord* r, const CGRecord* cg) {
    if (!WindowAlive(r) || !CgHasPixels(cg)) return -1;
    std::vector<plat::RectI> rects;
    // A picture needing too many rectangles is refused before SetShape is called, so the window
    // keeps its former shape.
    if (!BuildRegionFromPixels(cg->mPixels, cg->mWidth, cg->mHeight, rects)) return -1;
    return plat::Windows().SetShape(r->mHwnd, rects.data(), rects.size()) ? 0 : -1;
}
