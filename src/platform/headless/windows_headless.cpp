// The headless window back end: windows live in memory, every call is logged,
// events and input are injected, presented images can be captured as PNG.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/headless/video_headless_test_controls.h"
#include "platform/text.h"
#include "platform/window_host.h"

namespace plat {

namespace {

// Simulates a windowing system in memory: each window is a record in g_windows with its attributes
// and a client image that Present and FillBlack draw into. The functions listed in kHeadless serve
// the engine, while those after the unnamed namespace let tests feed in events, input, modes and
// hosts and read back images, states and the log. Both sides meet in the globals here, with g_lock
// guarding the windows and the event queue. Create, PostEvent and the test controls add to one
// queue, which PollEvent empties in order of arrival. Window calls look their id up with Find,
// which gives null once a window is destroyed.
struct HeadlessWindow {
    WindowCreateParams params;
    bool shown = false;
    bool minimized = false, maximized = false;
    bool fullscreen = false;
    uint8_t alpha = 255;
    std::vector<uint8_t> image;  // client area, B,G,R,A
    int width = 0, height = 0;
    // The menu bar: drawn nowhere, kept for the tests.
    bool hasMenuBar = false, menuBarOverlay = false, overlayShown = false;
    MenuSet menuBar;
};

// Recursive, so a function that holds it may call another one that locks it again.
std::recursive_mutex g_lock;
std::map<WindowId, HeadlessWindow> g_windows;
// Shared by Create and CreateEmbeddedWindow and never stepped back except by ResetHeadlessWindows,
// so a destroyed window's id is not reused before then. The first id is 0, so compare ids with
// kNoWindow, not with zero.
WindowId g_nextId = 0;
// Off unless a test turns it on; it keeps only the latest lines.
bool g_logOn = false;
std::deque<std::string> g_log;
std::deque<WindowEvent> g_events;
uint8_t g_keys[256];
struct MouseState {
    // kNoWindow means the mouse belongs to no particular window, and GetMouseState then answers
    // true for any live one.
    WindowId window = kNoWindow;
    int x = 0, y = 0;
    uint32_t buttons = 0;
} g_mouse;
std::string g_captureFolder;
// Atomic because CapturedFrameCount reads it without g_lock. ResetHeadlessWindows leaves it alone,
// so file names keep counting up and do not collide after a reset, when window ids start at 0
// again.
std::atomic<int> g_captured{0};
std::string g_clipboard;
bool g_cursorShown = true;
bool g_trayShown = false;
TrayIcon g_trayIcon;

void Log(const std::string& line) {
    if (!g_logOn) return;
    if (g_log.size() >= kHeadlessWindowLogLines) g_log.pop_front();
    g_log.push_back(line);
}

// The pointer stays good while other windows come and go, since std::map does not move its
// entries, but it dies with its own window. Hold g_lock for as long as it is used.
HeadlessWindow* Find(WindowId id) {
    auto it = g_windows.find(id);
    return it == g_windows.end() ? nullptr : &it->second;
}

// Keeps the overlap at the top left and fills the rest with zero bytes, which makes new pixels
// transparent black, not the opaque black of FillBlack. Growing from 640x480 to 800x600 copies 480
// rows of 2560 bytes. Negative sizes become 0 and give an empty image.
void Resize(HeadlessWindow& w, int width, int height) {
    width = width < 0 ? 0 : width;
    height = height < 0 ? 0 : height;
    std::vector<uint8_t> image(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    for (int y = 0; y < std::min(height, w.height); ++y) {
        std::memcpy(image.data() + static_cast<size_t>(y) * width * 4, w.image.data() + static_cast<size_t>(y) * w.width * 4,
                    static_cast<size_t>(std::min(width, w.width)) * 4);
    }
    w.image.swap(image);
    // The size changes only after the copy, which needs the old width as the row length of the old
    // image.
    w.width = width;
    w.height = height;
}

WindowId Create(const WindowCreateParams& params) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    WindowId id = g_nextId++;
    HeadlessWindow& w = g_windows[id];
    w.params = params;
    w.shown = !params.hidden;
    // A negative opacity means none was asked for and keeps the default of 255.
    if (params.opacity >= 0) w.alpha = static_cast<uint8_t>(params.opacity);
    Resize(w, params.clientWidth, params.clientHeight);
    // Nothing else competes for the focus of a screen that does not exist:
    // a new window is the active one, so scripts never wait for activation.
    WindowEvent focus;
    focus.type = WindowEventType::FocusGained;
    focus.window = id;
    g_events.push_back(focus);
    Log("create " + std::to_string(id) + " " + std::to_string(params.clientWidth) + "x" +
        std::to_string(params.clientHeight) + " at " + std::to_string(params.x) + "," + std::to_string(params.y) +
        (params.decorated ? " decorated" : " borderless") + (params.resizable ? " resizable" : "") +
        (params.skipTaskbar ? " skip-taskbar" : "") + (params.topmost ? " topmost" : "") +
        (params.opacity >= 0 ? " alpha=" + std::to_string(params.opacity) : "") + " title=" + Cp932ToUtf8(params.title));
    return id;
}

// Events already queued for the window stay in g_events, so a reader can still receive one for an
// id that is no longer alive. The display mode is not changed either; LeaveFullscreen does that.
void Destroy(WindowId id) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (g_windows.erase(id)) Log("destroy " + std::to_string(id));
}

bool IsAlive(WindowId id) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return Find(id) != nullptr;
}

void SetTitle(WindowId id, const std::string& cp932) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (HeadlessWindow* w = Find(id)) {
        w->params.title = cp932;
        // Titles are kept in CP932 as they came, but log lines are UTF-8.
        Log("title " + std::to_string(id) + " " + Cp932ToUtf8(cp932));
    }
}

void Show(WindowId id, bool shown) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (HeadlessWindow* w = Find(id)) {
        // Only a change is logged, so repeated calls with the same value leave no trace.
        if (w->shown != shown) Log(std::string(shown ? "show " : "hide ") + std::to_string(id));
        w->shown = shown;
    }
}

void SetClientSize(WindowId id, int width, int height) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (HeadlessWindow* w = Find(id)) {
        // An unchanged size must return before the log line. A changed one queues no event: the
        // engine hears of a new size through PollEvent only if such an event is injected or
        // posted.
        if (w->width == width && w->height == height) return;
        Resize(*w, width, height);
        Log("size " + std::to_string(id) + " " + std::to_string(width) + "x" + std::to_string(height));
    }
}

bool GetClientSize(WindowId id, int& width, int& height) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HeadlessWindow* w = Find(id);
    if (!w) return false;
    width = w->width;
    height = w->height;
    return true;
}

void SetPosition(WindowId id, int x, int y) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (HeadlessWindow* w = Find(id)) {
        w->params.x = x;
        w->params.y = y;
        Log("move " + std::to_string(id) + " " + std::to_string(x) + "," + std::to_string(y));
    }
}

bool GetPosition(WindowId id, int& x, int& y) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HeadlessWindow* w = Find(id);
    if (!w) return false;
    x = w->params.x;
    y = w->params.y;
    return true;
}

// These windows have no frame, decorated or not, so the extents are zero and only the result tells
// whether the window exists.
bool GetFrameExtents(WindowId id, int& left, int& top, int& right, int& bottom) {
    left = top = right = bottom = 0;
    return IsAlive(id);
}

bool SetOpacity(WindowId id, uint8_t alpha) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HeadlessWindow* w = Find(id);
    if (!w) return false;
    // Recorded and logged only: Present copies pixels without blending, so opacity does not show
    // in captured images.
    w->alpha = alpha;
    Log("alpha " + std::to_string(id) + " " + std::to_string(alpha));
    return true;
}

bool SetTopmost(WindowId id, bool topmost) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HeadlessWindow* w = Find(id);
    if (!w) return false;
    w->params.topmost = topmost;
    Log("topmost " + std::to_string(id) + " " + (topmost ? "on" : "off"));
    return true;
}

void SetResizable(WindowId id, bool resizable) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (HeadlessWindow* w = Find(id)) {
        w->params.resizable = resizable;
        Log("resizable " + std::to_string(id) + " " + (resizable ? "on" : "off"));
    }
}

// The two flags are set together, so a window is never both minimized and maximized. Its client
// size and position stay as they are, even when maximized.
void SetState(WindowId id, const char* what, bool minimized, bool maximized) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (HeadlessWindow* w = Find(id)) {
        w->minimized = minimized;
        w->maximized = maximized;
        Log(std::string(what) + " " + std::to_string(id));
    }
}
void Minimize(WindowId id) { SetState(id, "minimize", true, false); }
void Maximize(WindowId id) { SetState(id, "maximize", false, true); }
void Restore(WindowId id) { SetState(id, "restore", false, false); }
void Raise(WindowId id) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (Find(id)) Log("raise " + std::to_string(id));
}
bool Flash(WindowId id) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!Find(id)) return false;
    Log("flash " + std::to_string(id));
    return true;
}

bool SetShape(WindowId id, const RectI*, size_t count) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!Find(id)) return false;
    // The rectangles are not looked at; just their number reaches the log, and the client image
    // stays a full rectangle.
    Log("shape " + std::to_string(id) + " " + std::to_string(count));
    return true;
}

int DisplayCount() { return 1; }
int DisplayOf(WindowId) { return 0; }
bool GetDisplayBounds(int display, RectI& bounds) {
    if (display != 0) return false;
    bounds = RectI{0, 0, 1920, 1080};
    return true;
}
bool GetWorkArea(int display, RectI& area) {
    if (display != 0) return false;
    // The work area is 40 rows shorter than the display, so code that mixes the two up gets
    // different heights.
    area = RectI{0, 0, 1920, 1040};
    return true;
}

void Capture(WindowId id, const HeadlessWindow& w) {
    if (g_captureFolder.empty() || w.width <= 0 || w.height <= 0) return;
    // The number is taken before writing, so it counts attempts, not files known to exist. The
    // first capture of window 0 is named "/w0_000000.png" under the folder.
    int n = g_captured.fetch_add(1);
    char name[64];
    std::snprintf(name, sizeof name, "/w%d_%06d.png", id, n);
    WritePngBgra(g_captureFolder + name, w.image.data(), w.width, w.height, static_cast<size_t>(w.width) * 4);
}

void Present(WindowId id, const uint8_t* pixels, int imageWidth, int imageHeight, size_t stride, RectI src, int dstX,
             int dstY) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HeadlessWindow* w = Find(id);
    // A null image ends the call before the log line and the capture, so such a call leaves no
    // trace.
    if (!w || !pixels) return;
    // Log checks the switch too, but testing it here spares building the string for every frame
    // while the log is off.
    if (g_logOn) {
        Log("present " + std::to_string(id) + " " + std::to_string(src.x) + "," + std::to_string(src.y) + " " +
            std::to_string(src.w) + "x" + std::to_string(src.h) + " at " + std::to_string(dstX) + "," +
            std::to_string(dstY));
    }
    // Clip the source to the image and the destination to the client area
    // once, then copy whole rows (64-bit sums: no offset can overflow).
    const int64_t c0 = std::max<int64_t>({0, -static_cast<int64_t>(src.x), -static_cast<int64_t>(dstX)});
    // c0 and c1 bound the columns to copy, counted from the left edge of src; r0 and r1 do the
    // same for rows. With src.x = -10, src.w = 100, dstX = 20 and both image and window 640 wide,
    // c0 is 10 and c1 is 100, so 90 columns land at x = 30 to 119.
    const int64_t c1 = std::min<int64_t>({src.w, static_cast<int64_t>(imageWidth) - src.x, static_cast<int64_t>(w->width) - dstX});
    const int64_t r0 = std::max<int64_t>({0, -static_cast<int64_t>(src.y), -static_cast<int64_t>(dstY)});
    const int64_t r1 = std::min<int64_t>({src.h, static_cast<int64_t>(imageHeight) - src.y, static_cast<int64_t>(w->height) - dstY});
    // Without this test an empty range would turn a negative difference into a huge size_t; an
    // empty row range simply skips the loop.
    if (c1 > c0) {
        const size_t bytes = static_cast<size_t>(c1 - c0) * 4;
        for (int64_t row = r0; row < r1; ++row) {
            // Source rows are stride bytes apart, which may be more than imageWidth * 4, while
            // rows of the client image are packed.
            const uint8_t* s = pixels + static_cast<size_t>(src.y + row) * stride + static_cast<size_t>(src.x + c0) * 4;
            uint8_t* d = w->image.data() + (static_cast<size_t>(dstY + row) * w->width + static_cast<size_t>(dstX + c0)) * 4;
            std::memcpy(d, s, bytes);
        }
    }
    // Captured even when clipping left nothing to copy, so every present with pixels to a window
    // of nonzero size gives one numbered image.
    Capture(id, *w);
}

// Neither logged nor captured: the black area appears in a file only with the next Present.
void FillBlack(WindowId id, RectI area) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HeadlessWindow* w = Find(id);
    if (!w) return;
    // The area is cut to the client image: x = -5 with a width of 20 fills columns 0 to 14.
    int x0 = std::max(0, area.x), x1 = std::min(w->width, area.x + area.w);
    int y0 = std::max(0, area.y), y1 = std::min(w->height, area.y + area.h);
    if (x1 <= x0 || y1 <= y0) return;
    // In little-endian memory this is the bytes 00 00 00 FF, that is B, G and R zero and A fully
    // opaque.
    const uint32_t black = 0xFF000000u;
    uint8_t* first = w->image.data() + (static_cast<size_t>(y0) * w->width + x0) * 4;
    // The first row is filled pixel by pixel and then serves as the source for copying the others.
    for (int x = x0; x < x1; ++x) std::memcpy(first + static_cast<size_t>(x - x0) * 4, &black, 4);
    for (int y = y0 + 1; y < y1; ++y) {
        std::memcpy(w->image.data() + (static_cast<size_t>(y) * w->width + x0) * 4, first, static_cast<size_t>(x1 - x0) * 4);
    }
}

bool PollEvent(WindowEvent& event) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (g_events.empty()) return false;
    event = g_events.front();
    g_events.pop_front();
    return true;
}

bool WaitEvent(WindowEvent& event, uint32_t timeoutMs) {
    // Injected events arrive from the same process; poll briefly.
    for (uint32_t waited = 0;; ++waited) {
        if (PollEvent(event)) return true;
        // Time is counted in sleeps, not read from a clock: a timeout of 3 polls four times with
        // three sleeps between, and 0 polls once. PollEvent has released the lock by the time of
        // each sleep, so another thread can add an event meanwhile.
        if (waited >= timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void GetKeyboardState(uint8_t keys[256]) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    std::memcpy(keys, g_keys, 256);
}

// For a live window the outputs are filled even when the mouse belongs to another one; the result
// tells them apart. Coordinates are passed on as set, without conversion between windows.
bool GetMouseState(WindowId id, int& x, int& y, uint32_t& buttons) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!Find(id)) return false;
    x = g_mouse.x;
    y = g_mouse.y;
    buttons = g_mouse.buttons;
    return g_mouse.window == id || g_mouse.window == kNoWindow;
}

void ShowCursor(bool shown) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (g_cursorShown != shown) Log(std::string("cursor ") + (shown ? "show" : "hide"));
    g_cursorShown = shown;
}

// Moves the mouse into the window and keeps the pressed buttons. No event is queued, so only
// GetMouseState shows the new position.
bool WarpMouse(WindowId id, int x, int y) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!Find(id)) return false;
    g_mouse.window = id;
    g_mouse.x = x;
    g_mouse.y = y;
    Log("warp " + std::to_string(id) + " " + std::to_string(x) + "," + std::to_string(y));
    return true;
}

bool GetClipboardText(std::string& cp932) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // An empty clipboard is a success with an empty string, not a failure.
    cp932 = g_clipboard;
    return true;
}

bool SetClipboardText(const std::string& cp932) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_clipboard = cp932;
    return true;
}

struct JoystickState {
    // Connected from the start, but out of reach of PollJoystick until g_joystickCount covers the
    // index.
    bool connected = true;
    uint32_t x = 0x7FFF, y = 0x7FFF, buttons = 0;
};
int g_joystickCount = 0;
JoystickState g_joysticks[16];

int JoystickCount() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return g_joystickCount;
}

bool PollJoystick(int index, uint32_t& x, uint32_t& y, uint32_t& buttons) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // The count and the array size both bound the index. State can be set ahead of the count:
    // joystick 3 fails its poll while the count is 1 and answers once it is 4.
    if (index < 0 || index >= g_joystickCount || index >= 16 || !g_joysticks[index].connected) return false;
    x = g_joysticks[index].x;
    y = g_joysticks[index].y;
    buttons = g_joysticks[index].buttons;
    return true;
}

void SetClientSizeLimits(WindowId id, int minWidth, int minHeight, int maxWidth, int maxHeight) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!Find(id)) return;
    // The limits are only logged; SetClientSize does not enforce them.
    Log("limits " + std::to_string(id) + " " + std::to_string(minWidth) + "x" + std::to_string(minHeight) + " " +
        std::to_string(maxWidth) + "x" + std::to_string(maxHeight));
}

// The display's modes, largest first as hosts tend to list them.
std::vector<DisplayMode> g_modes = {
    {1920, 1080, 32}, {1680, 1050, 32}, {1600, 900, 32}, {1280, 1024, 32}, {1280, 720, 32},
    {1024, 768, 32},  {800, 600, 32},   {640, 480, 32},  {640, 480, 16},
};
bool g_fullscreenRefused = false;
bool g_modeChangesEmulated = false;
// Belongs to the display, not to a window, so it holds the mode of the latest switch.
DisplayMode g_currentMode{1920, 1080, 32};
struct EmbedHost {
    int width = 0, height = 0;
    // The window created last in this host, which CloseHeadlessEmbedHost notifies.
    WindowId embedded = kNoWindow;
};
std::map<uint64_t, EmbedHost> g_embedHosts;

// Modes are listed by raising the index from 0 until the call returns false.
bool GetDisplayMode(int display, int index, DisplayMode& mode) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (display != 0 || index < 0 || static_cast<size_t>(index) >= g_modes.size()) return false;
    mode = g_modes[static_cast<size_t>(index)];
    return true;
}

FullscreenResult EnterFullscreen(WindowId id, int display, const DisplayMode& mode, int& width, int& height) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HeadlessWindow* w = Find(id);
    if (!w || display != 0) return FullscreenResult::Refused;
    bool listed = false;
    for (const DisplayMode& m : g_modes) {
        // Size and depth must all match: with the default list 640x480 at 16 bits is found, but
        // 800x600 at 16 bits is not.
        listed = listed || (m.width == mode.width && m.height == mode.height && m.bitsPerPixel == mode.bitsPerPixel);
    }
    // Checked before the refusal switch, so an unlisted mode gives NoMode even on a host that
    // refuses every change.
    if (!listed) return FullscreenResult::NoMode;
    if (g_fullscreenRefused) {
        Log("fullscreen " + std::to_string(id) + " refused");
        return FullscreenResult::Refused;
    }
    // An emulating host covers the display at the desktop's own mode.
    DisplayMode shown = g_modeChangesEmulated ? DisplayMode{1920, 1080, 32} : mode;
    // The caller must use the returned width and height, not the requested ones: asking an
    // emulating host for 800x600 gives 1920x1080. The client image is resized to match.
    g_currentMode = shown;
    w->fullscreen = true;
    // The old position and size are not remembered here, so a caller that wants them back has to
    // save them first.
    w->params.x = w->params.y = 0;
    Resize(*w, shown.width, shown.height);
    width = shown.width;
    height = shown.height;
    Log("fullscreen " + std::to_string(id) + " " + std::to_string(shown.width) + "x" + std::to_string(shown.height) +
        "x" + std::to_string(shown.bitsPerPixel));
    return FullscreenResult::Switched;
}

// Leaves size and position as fullscreen set them; the windowed values come back through
// SetClientSize and SetPosition.
void LeaveFullscreen(WindowId id) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Done before the window is looked up, so the desktop mode returns even when the window is
    // already destroyed.
    g_currentMode = DisplayMode{1920, 1080, 32};
    if (HeadlessWindow* w = Find(id)) {
        w->fullscreen = false;
        Log("windowed " + std::to_string(id));
    }
}

void SetDecorated(WindowId id, bool decorated) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (HeadlessWindow* w = Find(id)) {
        w->params.decorated = decorated;
        Log("decorated " + std::to_string(id) + " " + (decorated ? "on" : "off"));
    }
}

bool SetZOrder(WindowId id, ZOrder order, WindowId below) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!Find(id)) return false;
    // Indexed by the value of the enum, so the names must stay in the order of ZOrder's
    // enumerators. No stacking order is kept: the call only leaves its log line, and
    // params.topmost stays as it was.
    static const char* const kNames[] = {"top", "topmost", "bottom", "below"};
    std::string line = "zorder " + std::to_string(id) + " " + kNames[static_cast<int>(order)];
    if (order == ZOrder::BelowWindow) line += " " + std::to_string(below);
    Log(line);
    return true;
}

bool IsMinimized(WindowId id) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HeadlessWindow* w = Find(id);
    return w && w->minimized;
}

void BeginWindowDrag(WindowId id) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (Find(id)) Log("drag " + std::to_string(id));
}

bool SetSystemCursor(CursorShape shape) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Log("cursor shape " + std::to_string(static_cast<int>(shape)));
    return true;
}

bool SetColorCursor(const uint8_t* pixels, int width, int height, int hotX, int hotY) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!pixels || width <= 0 || height <= 0) return false;
    // The first pixel tells a test which image it got.
    char first[16];
    // Printed from the last byte to the first, so B,G,R,A reads as ARGB: an opaque red pixel gives
    // "ffff0000".
    std::snprintf(first, sizeof first, "%02x%02x%02x%02x", pixels[3], pixels[2], pixels[1], pixels[0]);
    Log("cursor image " + std::to_string(width) + "x" + std::to_string(height) + " hot " + std::to_string(hotX) + "," +
        std::to_string(hotY) + " first " + first);
    return true;
}

// The size comes from the host, not from the caller. Unlike Create, this queues no FocusGained
// event, so the window does not announce itself as active.
WindowId CreateEmbeddedWindow(uint64_t hostId, int& width, int& height) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    auto it = g_embedHosts.find(hostId);
    if (it == g_embedHosts.end()) return kNoWindow;
    WindowId id = g_nextId++;
    HeadlessWindow& w = g_windows[id];
    w.shown = true;
    w.params.decorated = false;
    Resize(w, it->second.width, it->second.height);
    // A second window in the same host takes over this link, and closing the host then notifies
    // only the newer one.
    it->second.embedded = id;
    width = it->second.width;
    height = it->second.height;
    Log("embed " + std::to_string(id) + " in " + std::to_string(hostId) + " " + std::to_string(width) + "x" +
        std::to_string(height));
    return id;
}

// Can be called from any thread; the test video player posts its completion from its watcher
// thread through Windows().
void PostEvent(const WindowEvent& event) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_events.push_back(event);
}

// Menu bars take no room: the captured images stay those of the client area.
int MenuBarHeight() { return kHeadlessMenuBarHeight; }

bool SetMenuBar(WindowId id, const MenuSet* set, bool overlay) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HeadlessWindow* w = Find(id);
    if (!w) return false;
    // A null set removes the bar. A new bar starts with its overlay hidden, even when it replaces
    // one that was shown, until ShowMenuBarOverlay is called.
    w->hasMenuBar = set != nullptr;
    w->menuBarOverlay = set && overlay;
    w->overlayShown = false;
    w->menuBar = set ? *set : MenuSet{};
    Log("menubar " + std::to_string(id) + (set ? (overlay ? " overlay" : " attached") : " removed"));
    return true;
}

void ShowMenuBarOverlay(WindowId id, bool shown) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HeadlessWindow* w = Find(id);
    if (!w) return;
    w->overlayShown = shown;
    Log("menubar " + std::to_string(id) + (shown ? " shown" : " hidden"));
}

uint32_t TrackPopupMenu(WindowId owner, const MenuSet& set, int root, int x, int y) {
    Log("popup " + std::to_string(owner) + " menu " + std::to_string(root) + " at " + std::to_string(x) + "," +
        std::to_string(y));
    // Does not wait for a user: the choice comes from the scripted answers, and the position
    // matters only for the log.
    return HeadlessPopupChoice(set, root);
}

// There is no tray: the icon is kept for the tests and nothing is shown.
bool SetTrayIcon(WindowId, const TrayIcon& icon) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_trayShown = true;
    g_trayIcon = icon;
    Log(std::string("tray ") + (icon.hasImage ? "image" : "program icon") + " tip=" + Cp932ToUtf8(icon.tooltip));
    // False tells the caller that no icon is visible, although HeadlessTrayIcon reports it as set.
    return false;
}

void RemoveTrayIcon() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_trayShown = false;
    Log("tray removed");
}

// The entries are matched by position, so their order must follow the members of WindowBackend.
// Swapping neighbours of the same signature, such as Minimize and Maximize, would still compile
// and call the wrong one.
const WindowBackend kHeadless = {
    "headless",     Create,        Destroy,       IsAlive,      SetTitle,         Show,
    SetClientSize,  GetClientSize, SetPosition,   GetPosition,  GetFrameExtents,  SetOpacity,
    SetTopmost,     SetResizable,  Minimize,      Maximize,     Restore,          Raise,
    Flash,          SetShape,      DisplayCount,  DisplayOf,    GetDisplayBounds, GetWorkArea,
    Present,        FillBlack,     PollEvent,     WaitEvent,    GetKeyboardState, GetMouseState,
    ShowCursor,     WarpMouse,     GetClipboardText, SetClipboardText, JoystickCount, PollJoystick,
    SetClientSizeLimits,
    GetDisplayMode, EnterFullscreen, LeaveFullscreen, SetDecorated, SetZOrder, IsMinimized, BeginWindowDrag,
    SetSystemCursor, SetColorCursor, CreateEmbeddedWindow,
    PostEvent,
    MenuBarHeight, SetMenuBar, ShowMenuBarOverlay, TrackPopupMenu, SetTrayIcon, RemoveTrayIcon,
};

}  // namespace

void SetHeadlessJoystickCount(int count) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Kept within the size of g_joysticks: 20 becomes 16 and -1 becomes 0.
    g_joystickCount = count < 0 ? 0 : (count > 16 ? 16 : count);
}

void SetHeadlessJoystick(int index, bool connected, uint32_t x, uint32_t y, uint32_t buttons) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (index < 0 || index >= 16) return;
    g_joysticks[index] = JoystickState{connected, x, y, buttons};
}

const WindowBackend& HeadlessWindows() { return kHeadless; }

std::vector<std::string> HeadlessWindowLog() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // A copy, so the caller can read it while further calls go on logging.
    return std::vector<std::string>(g_log.begin(), g_log.end());
}

void AppendHeadlessWindowLog(const std::string& line) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Goes through Log, so the switch and the line limit apply to these lines as well.
    Log(line);
}

void SetHeadlessWindowLog(bool on) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Switching off keeps the lines logged so far; ClearHeadlessWindowLog drops them.
    g_logOn = on;
}

void ClearHeadlessWindowLog() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_log.clear();
}

void InjectWindowEvent(const WindowEvent& event) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Only the queue changes: an injected Close, for example, does not destroy the window by
    // itself.
    g_events.push_back(event);
}

void SetHeadlessKey(int virtualKey, bool down) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // A held key is 0x80, so test the high bit; the low bit is never set. Key codes outside 0 to
    // 255 are ignored.
    if (virtualKey >= 0 && virtualKey < 256) g_keys[virtualKey] = down ? 0x80 : 0;
}

void SetHeadlessMouse(WindowId window, int x, int y, uint32_t buttons) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_mouse.window = window;
    g_mouse.x = x;
    g_mouse.y = y;
    g_mouse.buttons = buttons;
}

std::vector<uint8_t> HeadlessWindowImage(WindowId window, int& width, int& height) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HeadlessWindow* w = Find(window);
    // Cleared before the lookup result is used, so an unknown window gives an empty image of size
    // 0x0.
    width = height = 0;
    if (!w) return {};
    width = w->width;
    height = w->height;
    return w->image;
}

void SetCaptureFolder(const std::string& hostFolder) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // An empty string turns capturing off, since Capture returns at once without a folder.
    g_captureFolder = hostFolder;
}

std::string CaptureFolder() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return g_captureFolder;
}

int CapturedFrameCount() { return g_captured.load(); }

void SetHeadlessDisplayModes(const std::vector<DisplayMode>& modes) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Affects later lookups only, not the current mode. With an empty list, EnterFullscreen
    // answers NoMode for each live window on display 0.
    g_modes = modes;
}

void SetHeadlessFullscreenRefused(bool refused) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_fullscreenRefused = refused;
}

void SetHeadlessModeChangesEmulated(bool emulated) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_modeChangesEmulated = emulated;
}

DisplayMode HeadlessCurrentMode() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return g_currentMode;
}

bool HeadlessWindowFullscreen(WindowId window) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HeadlessWindow* w = Find(window);
    return w && w->fullscreen;
}

bool HeadlessWindowDecorated(WindowId window) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HeadlessWindow* w = Find(window);
    return w && w->params.decorated;
}

bool HeadlessWindowShown(WindowId window) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HeadlessWindow* w = Find(window);
    return w && w->shown;
}

void AddHeadlessEmbedHost(uint64_t hostId, int width, int height) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Adding an id again replaces the host and forgets the window inside, which stays alive but
    // gets no Close event from it any more.
    g_embedHosts[hostId] = EmbedHost{width, height, kNoWindow};
}

void CloseHeadlessEmbedHost(uint64_t hostId) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    auto it = g_embedHosts.find(hostId);
    if (it == g_embedHosts.end()) return;
    if (it->second.embedded != kNoWindow) {
        WindowEvent e;
        e.type = WindowEventType::Close;
        e.window = it->second.embedded;
        g_events.push_back(e);
    }
    // Only the host goes away here. The window stays in g_windows until someone answers the Close
    // event by destroying it, while a new CreateEmbeddedWindow for this host already gives
    // kNoWindow.
    g_embedHosts.erase(it);
}

bool HeadlessMenuBar(WindowId window, MenuSet* set, bool* overlay, bool* overlayShown) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    HeadlessWindow* w = Find(window);
    if (!w || !w->hasMenuBar) return false;
    // Each output is optional, so a test may pass null for what it does not need. Without a bar
    // they are left untouched.
    if (set) *set = w->menuBar;
    if (overlay) *overlay = w->menuBarOverlay;
    if (overlayShown) *overlayShown = w->overlayShown;
    return true;
}

bool HeadlessTrayIcon(TrayIcon* icon) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (g_trayShown && icon) *icon = g_trayIcon;
    return g_trayShown;
}

// The log switch, the capture folder and the capture counter keep their values, so a capture begun
// before a reset goes on after it.
void ResetHeadlessWindows() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_modes = {
        {1920, 1080, 32}, {1680, 1050, 32}, {1600, 900, 32}, {1280, 1024, 32}, {1280, 720, 32},
        {1024, 768, 32},  {800, 600, 32},   {640, 480, 32},  {640, 480, 16},
    };
    g_fullscreenRefused = false;
    g_modeChangesEmulated = false;
    g_currentMode = DisplayMode{1920, 1080, 32};
    g_embedHosts.clear();
    g_windows.clear();
    // Ids start over, so one kept from before the reset may name a different, newer window; drop
    // old ids when resetting.
    g_nextId = 0;
    g_log.clear();
    g_events.clear();
    std::memset(g_keys, 0, sizeof g_keys);
    g_mouse = MouseState{};
    g_clipboard.clear();
    g_cursorShown = true;
    g_trayShown = false;
    g_trayIcon = TrayIcon{};
    g_joystickCount = 0;
    for (JoystickState& j : g_joysticks) j = JoystickState{};
}

}  // namespace plat
