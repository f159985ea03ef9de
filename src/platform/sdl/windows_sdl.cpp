// The SDL2 window back end. Window-system calls run on the main thread: a call
// from another thread is handed over with RunOnMainThread and waited for.
#include <SDL.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/main_thread.h"
#include "platform/sdl/imgui_toolkit.h"
#include "platform/sdl/menus_sdl.h"
#include "platform/sdl/tray_x11.h"
#include "platform/sdl/sdl_keys.h"
#include "platform/sdl/video_sdl.h"
#include "platform/text.h"
#include "platform/window_host.h"

namespace plat {

namespace {

// Serves a table of window functions, kSdl, from a map of SDL windows that lives on the main
// thread. Most entries hand a lambda to OnMain, look the window up by id and do nothing when it is
// gone. Pixels collect in each window's own client image, and Flip uploads, composes and shows it.
// Events run the other way: PumpOnMain polls SDL, Offer lets the menus and the dialog toolkit take
// theirs, and Translate puts the rest in g_events, which other threads may read under g_eventLock.
// SDL measures from the top of the window and callers from below the menu bar, so menuTop is added
// or taken off in between.
struct SdlWindow {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    // Made by Flip on first use and made again when its size no longer matches the client image.
    SDL_Texture* texture = nullptr;
    int textureWidth = 0, textureHeight = 0;
    std::vector<uint8_t> frame;  // the client image, B,G,R,A
    // Size of frame in pixels. Rows are packed, so frame holds width * height * 4 bytes; only
    // ResizeFrame may change the three, and it does so together.
    int width = 0, height = 0;
    bool wantsFocus = false;  // shown, and not yet given the focus
    int menuTop = 0;          // the bar's room above the client area
    bool fullscreen = false;  // asked for by the engine
    // Fullscreen without a window manager: the window covers the display
    // itself, and these bring it back.
    bool covering = false;
    SDL_Rect windowed{};
};

// A caption drag the engine started: the window follows the mouse from
// where the drag began until the left button is up.
struct Drag {
    // kNoWindow means that no drag is running.
    WindowId window = kNoWindow;
    int mouseX = 0, mouseY = 0, windowX = 0, windowY = 0;
} g_drag;

// A std::map keeps its elements in place, so a pointer from Find survives the creation of other
// windows and dies only when its own entry is erased.
std::map<WindowId, SdlWindow> g_windows;  // main thread only
// Leads from the window id in an SDL event to ours. Creation adds an entry and Destroy takes it
// out.
std::map<Uint32, WindowId> g_bySdlId;
// Counts up and is not set back by Destroy, so an id kept after its window died finds nothing
// instead of a newer window.
WindowId g_nextId = 0;
// The SDL event type that SdlWindows registers; it carries no data and only ends a wait.
uint32_t g_wakeEvent = 0;

// Guards the event queue and the key table, the two things here that other threads read directly.
// It is not recursive, so no caller of Queue may hold it.
std::mutex g_eventLock;
std::deque<WindowEvent> g_events;
uint8_t g_keys[256];  // guarded by g_eventLock

// Pushes an empty event so that a main thread sleeping in SDL_WaitEventTimeout returns and serves
// handed-over calls. Offer then drops the event.
void Wake() {
    SDL_Event e{};
    e.type = g_wakeEvent;
    SDL_PushEvent(&e);
}

// Returns null for an id that is unknown or already destroyed. The map has no lock, so call this
// on the main thread only.
SdlWindow* Find(WindowId id) {
    auto it = g_windows.find(id);
    return it == g_windows.end() ? nullptr : &it->second;
}

WindowId IdOf(Uint32 sdlId) {
    auto it = g_bySdlId.find(sdlId);
    return it == g_bySdlId.end() ? kNoWindow : it->second;
}

// Runs f on the main thread and returns when it is done. That wait is what lets the callers
// capture locals by reference and bring results back through them. A return inside such a lambda
// leaves the lambda only, so the result keeps the value it was given beforehand.
template <class F>
void OnMain(F&& f) {
    std::function<void()> call(std::forward<F>(f));
    RunOnMainThread(call);
}

// Gives the window a new client image and keeps the top left part that both sizes share. Going
// from 2x2 to 3x1 copies 8 bytes of the first row and leaves the third pixel black. Negative sizes
// count as 0 and give an empty image.
void ResizeFrame(SdlWindow& w, int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::vector<uint8_t> frame(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    for (int y = 0; y < std::min(height, w.height); ++y) {
        // Old and new rows differ in length, so each is copied on its own. w.width must still be
        // the old width here, which is why the fields are set after the loop.
        std::memcpy(frame.data() + static_cast<size_t>(y) * width * 4, w.frame.data() + static_cast<size_t>(y) * w.width * 4,
                    static_cast<size_t>(std::min(width, w.width)) * 4);
    }
    // Every fourth byte is alpha. The new pixels were zeroed and would be transparent, and copied
    // ones are made opaque as well.
    for (size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;
    w.frame.swap(frame);
    w.width = width;
    w.height = height;
}

// Uploads the client image, draws the dialog toolkit over it and shows it.
void Flip(WindowId id, SdlWindow& w) {
    if (!w.renderer || w.width <= 0 || w.height <= 0) return;
    if (!w.texture || w.textureWidth != w.width || w.textureHeight != w.height) {
        if (w.texture) SDL_DestroyTexture(w.texture);
        // ARGB8888 is B,G,R,A in memory on little-endian hosts.
        w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w.width, w.height);
        w.textureWidth = w.width;
        w.textureHeight = w.height;
        // The texture is null after a failed creation, so the next Flip tries again.
        if (!w.texture) return;
    }
    SDL_UpdateTexture(w.texture, nullptr, w.frame.data(), w.width * 4);
    // Clears what the client image does not cover, such as the strip for the menu bar. The order
    // matters: the overlay is painted over the image, and nothing shows before the present.
    SDL_RenderClear(w.renderer);
    const SDL_Rect client{0, w.menuTop, w.width, w.height};
    SDL_RenderCopy(w.renderer, w.texture, nullptr, &client);
    SdlKeepMenuBarClient(id);
    PaintOverlay(id, w.renderer);
    SDL_RenderPresent(w.renderer);
}

// Returns kNoWindow when SDL gives no window or no renderer. The window starts hidden, so its
// renderer, record and opacity are in place before it can be seen.
WindowId Create(const WindowCreateParams& p) {
    WindowId id = kNoWindow;
    OnMain([&] {
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if (!p.decorated) flags |= SDL_WINDOW_BORDERLESS;
        if (p.resizable) flags |= SDL_WINDOW_RESIZABLE;
        if (p.skipTaskbar) flags |= SDL_WINDOW_SKIP_TASKBAR;
        if (p.topmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
        std::string title = Cp932ToUtf8(p.title);
        // The SDL window is at least 1x1 while the client image takes the size as asked: 0x0 gives
        // a 1x1 window with an empty image, which Flip skips.
        SDL_Window* window = SDL_CreateWindow(title.c_str(), p.x, p.y, std::max(p.clientWidth, 1),
                                              std::max(p.clientHeight, 1), flags);
        if (!window) return;
        SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
        // Without a usable accelerated driver, drawing falls back to SDL's software renderer.
        if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer) {
            SDL_DestroyWindow(window);
            return;
        }
        id = g_nextId++;
        SdlWindow& w = g_windows[id];
        w.window = window;
        w.renderer = renderer;
        ResizeFrame(w, p.clientWidth, p.clientHeight);
        g_bySdlId[SDL_GetWindowID(window)] = id;
        // A negative opacity leaves the window as SDL made it. Otherwise 0 to 255 becomes 0.0 to
        // 1.0, so 51 gives 0.2.
        if (p.opacity >= 0) SDL_SetWindowOpacity(window, static_cast<float>(p.opacity) / 255.0f);
        if (!p.hidden) SDL_ShowWindow(window);
    });
    return id;
}

// The toolkit and the menus are told first, while the window and renderer still exist. The SDL id
// has to be read before the window is destroyed, and the map entry goes last because w points into
// it.
void Destroy(WindowId id) {
    OnMain([&] {
        SdlWindow* w = Find(id);
        if (!w) return;
        OverlayWindowDestroyed(id);
        SdlMenuWindowDestroyed(id);
        g_bySdlId.erase(SDL_GetWindowID(w->window));
        if (w->texture) SDL_DestroyTexture(w->texture);
        SDL_DestroyRenderer(w->renderer);
        SDL_DestroyWindow(w->window);
        g_windows.erase(id);
    });
}

bool IsAlive(WindowId id) {
    bool alive = false;
    OnMain([&] { alive = Find(id) != nullptr; });
    return alive;
}

void SetTitle(WindowId id, const std::string& cp932) {
    std::string title = Cp932ToUtf8(cp932);
    OnMain([&] {
        if (SdlWindow* w = Find(id)) SDL_SetWindowTitle(w->window, title.c_str());
    });
}

void Show(WindowId id, bool shown) {
    OnMain([&] {
        SdlWindow* w = Find(id);
        if (!w) return;
        if (shown) {
            SDL_ShowWindow(w->window);
            // Showing a window activates it, as the host's show does; without
            // a window manager nobody else would give it the focus.
            SDL_RaiseWindow(w->window);
            SDL_SetWindowInputFocus(w->window);
            // The focus request above can come too early, before the window is mapped. This flag
            // makes Translate repeat it on the shown and exposed events until the focus arrives.
            w->wantsFocus = true;
            // Shows the kept client image at once instead of waiting for an exposed event.
            Flip(id, *w);
        } else {
            SDL_HideWindow(w->window);
        }
    });
}

// The SDL window is taller than the client area by the bar: a height of 480 with a bar of 20 asks
// for 500. The client image changes right away, so a Present that follows is clipped to the new
// size and not the old one.
void SetClientSize(WindowId id, int width, int height) {
    OnMain([&] {
        SdlWindow* w = Find(id);
        if (!w) return;
        SDL_SetWindowSize(w->window, std::max(width, 1), std::max(height, 1) + w->menuTop);
        ResizeFrame(*w, width, height);
    });
}

bool GetClientSize(WindowId id, int& width, int& height) {
    bool ok = false;
    OnMain([&] {
        if (SdlWindow* w = Find(id)) {
            SDL_GetWindowSize(w->window, &width, &height);
            // Takes the bar off again, so a window 500 high with a bar of 20 reports 480. A window
            // lower than its bar reports 0.
            height = std::max(height - w->menuTop, 0);
            ok = true;
        }
    });
    return ok;
}

// The position is that of the area below the menu bar. With a bar of 20, y = 100 puts the window
// at 80, and GetPosition adds the 20 back.
void SetPosition(WindowId id, int x, int y) {
    OnMain([&] {
        if (SdlWindow* w = Find(id)) SDL_SetWindowPosition(w->window, x, y - w->menuTop);
    });
}

bool GetPosition(WindowId id, int& x, int& y) {
    bool ok = false;
    OnMain([&] {
        if (SdlWindow* w = Find(id)) {
            SDL_GetWindowPosition(w->window, &x, &y);
            y += w->menuTop;
            ok = true;
        }
    });
    return ok;
}

bool GetFrameExtents(WindowId id, int& left, int& top, int& right, int& bottom) {
    bool ok = false;
    left = top = right = bottom = 0;
    OnMain([&] {
        if (SdlWindow* w = Find(id)) {
            // SDL's order is top, left, bottom, right, unlike the parameters here. Where it cannot
            // tell the borders they count as 0, and the call still succeeds.
            if (SDL_GetWindowBordersSize(w->window, &top, &left, &bottom, &right) != 0) left = top = right = bottom = 0;
            // To the caller the bar is part of the frame: a border of 30 and a bar of 20 give a
            // top of 50.
            top += w->menuTop;
            ok = true;
        }
    });
    return ok;
}

bool SetOpacity(WindowId id, uint8_t alpha) {
    bool ok = false;
    OnMain([&] {
        if (SdlWindow* w = Find(id)) ok = SDL_SetWindowOpacity(w->window, alpha / 255.0f) == 0;
    });
    return ok;
}

bool SetTopmost(WindowId id, bool topmost) {
    bool ok = false;
    OnMain([&] {
        if (SdlWindow* w = Find(id)) {
            // SDL reports no result for this, so true means only that the window exists.
            SDL_SetWindowAlwaysOnTop(w->window, topmost ? SDL_TRUE : SDL_FALSE);
            ok = true;
        }
    });
    return ok;
}

void SetResizable(WindowId id, bool resizable) {
    OnMain([&] {
        if (SdlWindow* w = Find(id)) SDL_SetWindowResizable(w->window, resizable ? SDL_TRUE : SDL_FALSE);
    });
}

void SetClientSizeLimits(WindowId id, int minWidth, int minHeight, int maxWidth, int maxHeight) {
    OnMain([&] {
        SdlWindow* w = Find(id);
        if (!w) return;
        SDL_SetWindowMinimumSize(w->window, std::max(minWidth, 0), std::max(minHeight, 0));
        // SDL takes 0 as "no largest size".
        SDL_SetWindowMaximumSize(w->window, std::max(maxWidth, 0), std::max(maxHeight, 0));
    });
}

void Minimize(WindowId id) {
    OnMain([&] {
        if (SdlWindow* w = Find(id)) SDL_MinimizeWindow(w->window);
    });
}
void Maximize(WindowId id) {
    OnMain([&] {
        if (SdlWindow* w = Find(id)) SDL_MaximizeWindow(w->window);
    });
}
void Restore(WindowId id) {
    OnMain([&] {
        if (SdlWindow* w = Find(id)) SDL_RestoreWindow(w->window);
    });
}
void Raise(WindowId id) {
    OnMain([&] {
        if (SdlWindow* w = Find(id)) SDL_RaiseWindow(w->window);
    });
}
bool Flash(WindowId id) {
    bool ok = false;
    OnMain([&] {
        if (SdlWindow* w = Find(id)) ok = SDL_FlashWindow(w->window, SDL_FLASH_BRIEFLY) == 0;
    });
    return ok;
}

// SDL2 shapes only windows created as shaped windows; ours are not.
bool SetShape(WindowId, const RectI*, size_t) { return false; }

int DisplayCount() {
    int n = 0;
    OnMain([&] { n = SDL_GetNumVideoDisplays(); });
    return n;
}

int DisplayOf(WindowId id) {
    int index = 0;
    OnMain([&] {
        // SDL answers with a negative number on failure; that and an unknown window both end as
        // display 0.
        if (SdlWindow* w = Find(id)) index = std::max(SDL_GetWindowDisplayIndex(w->window), 0);
    });
    return index;
}

bool GetDisplayBounds(int display, RectI& bounds) {
    bool ok = false;
    OnMain([&] {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(display, &r) == 0) {
            bounds = RectI{r.x, r.y, r.w, r.h};
            ok = true;
        }
    });
    return ok;
}

bool GetWorkArea(int display, RectI& area) {
    bool ok = false;
    OnMain([&] {
        SDL_Rect r;
        // The usable bounds leave out what the desktop keeps for panels and docks, where the
        // system reports it.
        if (SDL_GetDisplayUsableBounds(display, &r) == 0) {
            area = RectI{r.x, r.y, r.w, r.h};
            ok = true;
        }
    });
    return ok;
}

// Copies a part of the caller's image into the client image without drawing it. Source and
// destination are clipped together, so a cut on one side moves the other. Take src.x = 10, src.w =
// 100 and dstX = -20 with a wide enough image and window: x0 becomes 30, x1 stays 110, and 80
// pixels land at column 0.
void CopyInto(SdlWindow& w, const uint8_t* pixels, int imageWidth, int imageHeight, size_t stride, RectI src, int dstX,
              int dstY) {
    // Clip the source rectangle to the image and the destination to the client area.
    int x0 = std::max({src.x, 0, src.x - dstX});
    int y0 = std::max({src.y, 0, src.y - dstY});
    int x1 = std::min({src.x + src.w, imageWidth, src.x + (w.width - dstX)});
    int y1 = std::min({src.y + src.h, imageHeight, src.y + (w.height - dstY)});
    // Nothing is left after clipping, which also covers an empty or negative source size.
    if (x1 <= x0 || y1 <= y0) return;
    for (int sy = y0; sy < y1; ++sy) {
        int dy = dstY + (sy - src.y);
        int dx = dstX + (x0 - src.x);
        // The clipping keeps dx and dy inside the client area. Source rows advance by stride,
        // which may be longer than the image's pixels, and client rows by w.width.
        std::memcpy(w.frame.data() + (static_cast<size_t>(dy) * w.width + dx) * 4,
                    pixels + static_cast<size_t>(sy) * stride + static_cast<size_t>(x0) * 4,
                    static_cast<size_t>(x1 - x0) * 4);
    }
}

// The caller's pixels are read before this returns, so they need not outlive the call. The window
// is redrawn even if the clipped rectangle is empty.
void Present(WindowId id, const uint8_t* pixels, int imageWidth, int imageHeight, size_t stride, RectI src, int dstX,
             int dstY) {
    if (!pixels) return;
    OnMain([&] {
        SdlWindow* w = Find(id);
        if (!w) return;
        CopyInto(*w, pixels, imageWidth, imageHeight, stride, src, dstX, dstY);
        Flip(id, *w);
    });
}

void FillBlack(WindowId id, RectI area) {
    OnMain([&] {
        SdlWindow* w = Find(id);
        if (!w) return;
        // The loop bounds clip the area to the client image, so an area partly or wholly outside
        // is allowed.
        for (int y = std::max(0, area.y); y < std::min(w->height, area.y + area.h); ++y) {
            for (int x = std::max(0, area.x); x < std::min(w->width, area.x + area.w); ++x) {
                uint8_t* d = w->frame.data() + (static_cast<size_t>(y) * w->width + x) * 4;
                d[0] = d[1] = d[2] = 0;
                d[3] = 255;
            }
        }
        Flip(id, *w);
    });
}

// Uses Find without OnMain, so it is for code already on the main thread. An unknown window has no
// bar, which gives 0.
int MenuTopOf(WindowId id) {
    const SdlWindow* w = Find(id);
    return w ? w->menuTop : 0;
}

// Only appends; it does not wake a sleeping main thread. Translate needs no wake because it
// already runs there.
void Queue(WindowEvent e) {
    std::lock_guard<std::mutex> guard(g_eventLock);
    g_events.push_back(std::move(e));
}

// Moves the dragged window after the mouse, and ends the drag when the window is gone or the left
// button is up. It reads the mouse in screen coordinates, since those relative to the window shift
// as the window itself moves.
void FollowDrag() {
    if (g_drag.window == kNoWindow) return;
    SdlWindow* w = Find(g_drag.window);
    int gx = 0, gy = 0;
    Uint32 buttons = SDL_GetGlobalMouseState(&gx, &gy);
    if (!w || !(buttons & SDL_BUTTON_LMASK)) {
        g_drag.window = kNoWindow;
        return;
    }
    // Adds the mouse's whole way since the start to the starting position, so rounding or missed
    // events do not add up. A window at 300 grabbed with the mouse at 500 goes to 320 when the
    // mouse is at 520.
    SDL_SetWindowPosition(w->window, g_drag.windowX + gx - g_drag.mouseX, g_drag.windowY + gy - g_drag.mouseY);
}

// Queues first and wakes second, so the event is already there when the main thread looks.
void PostEvent(const WindowEvent& e) {
    Queue(e);
    Wake();
}

// Turns one SDL event into window events (main thread).
void Translate(const SDL_Event& e) {
    // Filled in by the cases below. A case that returns early drops the event, and one that
    // reaches Queue passes it on.
    WindowEvent out;
    switch (e.type) {
        case SDL_QUIT:
            out.type = WindowEventType::Quit;
            Queue(out);
            break;
        case SDL_WINDOWEVENT: {
            // An event for a window not in the table gets kNoWindow here, so each lookup below has
            // to allow for null.
            out.window = IdOf(e.window.windowID);
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE: out.type = WindowEventType::Close; break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    out.type = WindowEventType::FocusGained;
                    // The focus has arrived, so the shown and exposed events stop asking for it.
                    if (SdlWindow* w = Find(out.window)) w->wantsFocus = false;
                    break;
                case SDL_WINDOWEVENT_SHOWN:
                    // A focus asked for before the window was mapped is asked for again.
                    if (SdlWindow* w = Find(out.window); w && w->wantsFocus) SDL_SetWindowInputFocus(w->window);
                    return;
                case SDL_WINDOWEVENT_FOCUS_LOST: out.type = WindowEventType::FocusLost; break;
                case SDL_WINDOWEVENT_MINIMIZED: out.type = WindowEventType::Minimized; break;
                case SDL_WINDOWEVENT_MAXIMIZED: out.type = WindowEventType::Maximized; break;
                case SDL_WINDOWEVENT_RESTORED: out.type = WindowEventType::Restored; break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    out.type = WindowEventType::Resized;
                    out.w = e.window.data1;
                    out.h = e.window.data2;
                    if (SdlWindow* w = Find(out.window)) {
                        // A size left over from a fullscreen switch the engine
                        // has already undone is not the window's size.
                        const bool isFullscreen = w->covering ||
                                                  (SDL_GetWindowFlags(w->window) & SDL_WINDOW_FULLSCREEN) != 0;
                        // SDL's desktop fullscreen value contains the plain fullscreen bit, so the
                        // flag test sees both kinds. A mismatch with what the engine asked for
                        // drops the event before it can resize the client image.
                        if (isFullscreen != w->fullscreen) return;
                        // SDL reports the height of the whole window. With a bar of 20, an event
                        // saying 500 becomes a client height of 480.
                        out.h = std::max(out.h - w->menuTop, 0);
                        // Resized before the event is queued, so the engine meets a client image
                        // of the new size when it reads the event.
                        ResizeFrame(*w, out.w, out.h);
                    }
                    break;
                case SDL_WINDOWEVENT_MOVED:
                    out.type = WindowEventType::Moved;
                    out.x = e.window.data1;
                    out.y = e.window.data2;
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                    out.type = WindowEventType::Exposed;
                    if (SdlWindow* w = Find(out.window)) {
                        if (w->wantsFocus) SDL_SetWindowInputFocus(w->window);
                        // Redraws from the kept client image, so an uncovered window is whole
                        // again before the engine gets to the event.
                        Flip(out.window, *w);
                    }
                    break;
                default: return;
            }
            Queue(out);
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            int vk = VirtualKeyOfScancode(e.key.keysym.scancode);
            // A key without a virtual key code changes neither the key table nor the queue.
            if (vk == 0) return;
            {
                // The lock ends with this block because Queue below takes the same mutex and would
                // deadlock if it were still held.
                std::lock_guard<std::mutex> guard(g_eventLock);
                uint8_t down = e.type == SDL_KEYDOWN ? 0x80 : 0;
                int side = SideVirtualKeyOfScancode(e.key.keysym.scancode);
                if (side) {
                    // Shift, Ctrl and Alt are down while either side is.
                    g_keys[side] = down;
                    // Clearing the lowest bit gives the even code of a left and right pair: 160
                    // and 161 both give 160. The common key is then down if either half is, so
                    // letting go of one side while the other is held leaves it at 0x80.
                    int pair = side & ~1;
                    g_keys[vk] = (g_keys[pair] | g_keys[pair + 1]) & 0x80;
                } else {
                    g_keys[vk] = down;
                }
            }
            // Auto-repeat reports further key-downs, as the host keyboard does.
            out.type = e.type == SDL_KEYDOWN ? WindowEventType::KeyDown : WindowEventType::KeyUp;
            out.window = IdOf(e.key.windowID);
            out.key = vk;
            // The flag is set for the two key codes named here and for other keys while Alt is
            // held.
            out.systemKey = vk == 0x79 || vk == 0x12 || (e.key.keysym.mod & KMOD_ALT) != 0;
            Queue(out);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // Comes before the checks that return early, so a release over the menu bar ends the
            // drag too.
            if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT) g_drag.window = kNoWindow;
            int button = e.button.button == SDL_BUTTON_LEFT ? 1 : e.button.button == SDL_BUTTON_RIGHT ? 2
                         : e.button.button == SDL_BUTTON_MIDDLE ? 4 : 0;
            // Drops the buttons without a number here, and the mouse events SDL makes up from
            // touches; a touch is reported as FingerDown.
            if (button == 0 || e.button.which == SDL_TOUCH_MOUSEID) return;
            out.type = e.type == SDL_MOUSEBUTTONDOWN ? WindowEventType::MouseDown : WindowEventType::MouseUp;
            out.window = IdOf(e.button.windowID);
            out.button = button;
            out.x = e.button.x;
            out.y = e.button.y - MenuTopOf(out.window);
            // With a bar of 20, a click at y = 12 becomes -8 and is dropped.
            if (out.y < 0) return;  // on the bar, outside the client area
            Queue(out);
            break;
        }
        case SDL_MOUSEWHEEL:
            // Only the vertical wheel is the wheel: a sideways step would
            // otherwise replace the frame's vertical delta with 0.
            if (e.wheel.y == 0) return;
            out.type = WindowEventType::MouseWheel;
            out.window = IdOf(e.wheel.windowID);
            // One notch counts as 120. A flipped wheel reports the opposite sign, so y = -1 gives
            // 120 there.
            out.wheel = (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y) * 120;
            Queue(out);
            break;
        case SDL_MOUSEMOTION:
            if (e.motion.which == SDL_TOUCH_MOUSEID) return;
            // Runs before the check for the bar below, so a drag goes on while the mouse is over
            // the menu bar.
            FollowDrag();
            out.type = WindowEventType::MouseMotion;
            out.window = IdOf(e.motion.windowID);
            out.x = e.motion.x;
            out.y = e.motion.y - MenuTopOf(out.window);
            if (out.y < 0) return;
            Queue(out);
            break;
        case SDL_DROPFILE:
            out.type = WindowEventType::DropFile;
            out.window = IdOf(e.drop.windowID);
            if (e.drop.file) {
                out.text = e.drop.file;
                // SDL leaves the file name to the receiver of the event, so it is freed once its
                // text is copied.
                SDL_free(e.drop.file);
            }
            Queue(out);
            break;
        case SDL_DROPCOMPLETE:
            out.type = WindowEventType::DropComplete;
            out.window = IdOf(e.drop.windowID);
            Queue(out);
            break;
        case SDL_FINGERDOWN:
            out.type = WindowEventType::FingerDown;
            out.window = IdOf(e.tfinger.windowID);
            Queue(out);
            break;
        default: break;
    }
}

// Takes the oldest event. An empty queue gives false at once and leaves event as it was.
bool TakeEvent(WindowEvent& event) {
    std::lock_guard<std::mutex> guard(g_eventLock);
    if (g_events.empty()) return false;
    event = std::move(g_events.front());
    g_events.pop_front();
    return true;
}

// The menus and then the dialog toolkit see each event first; what they
// take is not the game's.
void Offer(const SDL_Event& e) {
    // The order decides who gets the event: a taker on the left keeps it from those to its right.
    // The wake event has done its work by arriving and goes to nobody.
    if (e.type == g_wakeEvent || SdlMenusTakeEvent(e) || OverlayTakesEvent(e)) return;
    Translate(e);
}

void RepaintOverlayIfDue() {
    WindowId id = kNoWindow;
    if (!OverlayRepaintDue(id)) return;
    if (SdlWindow* w = Find(id)) Flip(id, *w);
}

// Calls from other threads are served before the first event and after each one, so a long run of
// events does not keep their callers waiting. The overlay is repainted after the events are
// handled.
void PumpOnMain() {
    ServeMainThreadCalls();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        Offer(e);
        ServeMainThreadCalls();
    }
    X11PollTray();
    RepaintOverlayIfDue();
}

bool PollEvent(WindowEvent& event) {
    // On other threads this only looks in the queue, so events reach them only while the main
    // thread keeps pumping.
    if (IsMainThread()) PumpOnMain();
    return TakeEvent(event);
}

bool WaitEvent(WindowEvent& event, uint32_t timeoutMs) {
    if (!IsMainThread()) {
        // Only the main thread may wait on SDL; others poll their queue.
        for (uint32_t waited = 0;; ++waited) {
            if (TakeEvent(event)) return true;
            if (waited >= timeoutMs) return false;
            SDL_Delay(1);
        }
    }
    Uint32 start = SDL_GetTicks();
    for (;;) {
        PumpOnMain();
        if (TakeEvent(event)) return true;
        // Unsigned subtraction gives the right time even if the tick counter wraps in between.
        Uint32 waited = SDL_GetTicks() - start;
        if (waited >= timeoutMs) return false;
        SDL_Event e;
        // Waits at most 10 ms at a time, so that the tray and overlay repaints in PumpOnMain get
        // their turn during a long wait. The event returned here has already left SDL's queue and
        // must be offered, or it would be lost.
        if (SDL_WaitEventTimeout(&e, static_cast<int>(std::min<Uint32>(timeoutMs - waited, 10)))) Offer(e);
    }
}

// Copies the whole table under the lock, so the keys belong to one moment. It needs no hand-over
// to the main thread.
void GetKeyboardState(uint8_t keys[256]) {
    std::lock_guard<std::mutex> guard(g_eventLock);
    std::memcpy(keys, g_keys, 256);
}

bool GetMouseState(WindowId id, int& x, int& y, uint32_t& buttons) {
    bool ok = false;
    OnMain([&] {
        SdlWindow* w = Find(id);
        if (!w) return;
        int gx = 0, gy = 0, wx = 0, wy = 0;
        Uint32 state = SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(w->window, &wx, &wy);
        // Worked out from screen coordinates, so it also holds outside the window: a mouse left of
        // it gives a negative x.
        x = gx - wx;
        y = gy - wy - w->menuTop;
        buttons = 0;
        if (state & SDL_BUTTON_LMASK) buttons |= kMouseLeft;
        if (state & SDL_BUTTON_RMASK) buttons |= kMouseRight;
        if (state & SDL_BUTTON_MMASK) buttons |= kMouseMiddle;
        if (state & SDL_BUTTON_X1MASK) buttons |= kMouseX1;
        if (state & SDL_BUTTON_X2MASK) buttons |= kMouseX2;
        ok = true;
    });
    return ok;
}

void ShowCursor(bool shown) {
    OnMain([&] { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); });
}

bool WarpMouse(WindowId id, int x, int y) {
    bool ok = false;
    OnMain([&] {
        if (SdlWindow* w = Find(id)) {
            // The counterpart of GetMouseState: y = 0 is the first row below the bar.
            SDL_WarpMouseInWindow(w->window, x, y + w->menuTop);
            ok = true;
        }
    });
    return ok;
}

bool GetClipboardText(std::string& cp932) {
    bool ok = false;
    OnMain([&] {
        char* text = SDL_GetClipboardText();
        if (text) {
            cp932 = Utf8ToCp932(text);
            SDL_free(text);
            ok = true;
        }
    });
    return ok;
}

bool SetClipboardText(const std::string& cp932) {
    std::string text = Cp932ToUtf8(cp932);
    bool ok = false;
    OnMain([&] { ok = SDL_SetClipboardText(text.c_str()) == 0; });
    return ok;
}

// Joysticks open lazily on the first count; SDL reports axes as -32768..32767.
std::vector<SDL_Joystick*> g_sticks;
bool g_sticksOpened = false;

void OpenJoysticks() {
    if (g_sticksOpened) return;
    // Set before the attempt, so a failed start is not repeated and the count stays 0. Sticks
    // plugged in later are not added.
    g_sticksOpened = true;
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return;
    int n = std::min(SDL_NumJoysticks(), 16);
    // A stick that fails to open leaves a null entry. It keeps its place and is counted, and
    // PollJoystick returns false for it.
    for (int i = 0; i < n; ++i) g_sticks.push_back(SDL_JoystickOpen(i));
}

int JoystickCount() {
    int n = 0;
    OnMain([&] {
        OpenJoysticks();
        n = static_cast<int>(g_sticks.size());
    });
    return n;
}

uint32_t AxisToHost(Sint16 v) {
    // The centre 0 must read 0x7FFF exactly, as the engine has no dead zone.
    int32_t u = static_cast<int32_t>(v) + 32767;
    // -32768 gives -1, which is raised to 0, and 32767 gives 65534.
    return static_cast<uint32_t>(u < 0 ? 0 : (u > 65535 ? 65535 : u));
}

bool PollJoystick(int index, uint32_t& x, uint32_t& y, uint32_t& buttons) {
    bool ok = false;
    OnMain([&] {
        // The list is empty until JoystickCount has run once, so polling before that returns
        // false.
        if (index < 0 || index >= static_cast<int>(g_sticks.size())) return;
        SDL_Joystick* j = g_sticks[static_cast<size_t>(index)];
        if (!j || !SDL_JoystickGetAttached(j)) return;
        SDL_JoystickUpdate();
        x = AxisToHost(SDL_JoystickGetAxis(j, 0));
        y = AxisToHost(SDL_JoystickGetAxis(j, 1));
        buttons = 0;
        // The result has 32 bits, and button b sets bit b; further buttons are left out.
        int n = std::min(SDL_JoystickNumButtons(j), 32);
        for (int b = 0; b < n; ++b) {
            if (SDL_JoystickGetButton(j, b)) buttons |= 1u << b;
        }
        ok = true;
    });
    return ok;
}

bool GetDisplayMode(int display, int index, DisplayMode& mode) {
    bool ok = false;
    OnMain([&] {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(display, index, &m) != 0) return;
        mode.width = m.w;
        mode.height = m.h;
        // Depth as the host's own modes count it: 24-bit colour in 32-bit pixels is 32.
        mode.bitsPerPixel = static_cast<int>(SDL_BYTESPERPIXEL(m.format)) * 8;
        ok = true;
    });
    return ok;
}

// Looks for the asked mode among the display's own and then switches in the best way the system
// allows. NoMode means the display lacks the mode, Refused that the window is gone or no way
// worked. width and height are set only with Switched, and may differ from the mode.
FullscreenResult EnterFullscreen(WindowId id, int display, const DisplayMode& mode, int& width, int& height) {
    FullscreenResult result = FullscreenResult::Refused;
    OnMain([&] {
        SdlWindow* w = Find(id);
        if (!w) return;
        SDL_DisplayMode chosen{};
        bool found = false;
        for (int i = 0, n = SDL_GetNumDisplayModes(display); i < n && !found; ++i) {
            SDL_DisplayMode m;
            if (SDL_GetDisplayMode(display, i, &m) != 0) continue;
            // Size and depth must match exactly. The refresh rate is not compared, so the first
            // match in SDL's list is taken.
            if (m.w == mode.width && m.h == mode.height && static_cast<int>(SDL_BYTESPERPIXEL(m.format)) * 8 == mode.bitsPerPixel) {
                chosen = m;
                found = true;
            }
        }
        if (!found) {
            result = FullscreenResult::NoMode;
            return;
        }
        // Set ahead of the switch, and taken back on each failure below, because Translate checks
        // incoming sizes against it.
        w->fullscreen = true;
        if (!SdlWindowManagerPresent(w->window)) {
            // Nobody honours a fullscreen request: the window covers the
            // display at the display's own mode.
            SDL_Rect bounds;
            if (SDL_GetDisplayBounds(display, &bounds) != 0) {
                w->fullscreen = false;
                return;
            }
            // Position and size are saved before the border goes and the window moves, as
            // LeaveFullscreen puts exactly these back.
            SDL_GetWindowPosition(w->window, &w->windowed.x, &w->windowed.y);
            SDL_GetWindowSize(w->window, &w->windowed.w, &w->windowed.h);
            w->covering = true;
            SDL_SetWindowBordered(w->window, SDL_FALSE);
            SDL_SetWindowPosition(w->window, bounds.x, bounds.y);
            SDL_SetWindowSize(w->window, bounds.w, bounds.h);
            SDL_RaiseWindow(w->window);
            width = bounds.w;
            height = bounds.h;
            ResizeFrame(*w, width, height);
            result = FullscreenResult::Switched;
            return;
        }
        // The mode is set first because SDL applies it when the window enters real fullscreen. If
        // that step fails, the second is not tried.
        bool switched = SDL_SetWindowDisplayMode(w->window, &chosen) == 0 &&
                        SDL_SetWindowFullscreen(w->window, SDL_WINDOW_FULLSCREEN) == 0;
        // Where the host refuses a mode change (or only emulates one), the
        // window covers the display at the desktop's mode and the engine
        // scales into whatever size it got.
        if (!switched) switched = SDL_SetWindowFullscreen(w->window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
        if (!switched) {
            w->fullscreen = false;
            return;
        }
        // Reads the size really reached: 640x480 asked on a 1920x1080 desktop can end as
        // 1920x1080.
        SDL_GetWindowSize(w->window, &width, &height);
        ResizeFrame(*w, width, height);
        result = FullscreenResult::Switched;
    });
    return result;
}

void LeaveFullscreen(WindowId id) {
    OnMain([&] {
        SdlWindow* w = Find(id);
        if (!w) return;
        // Cleared first, so a late size event from the fullscreen time no longer matches and
        // Translate drops it. The client image is not resized here; that follows with the size
        // event.
        w->fullscreen = false;
        if (w->covering) {
            w->covering = false;
            SDL_SetWindowPosition(w->window, w->windowed.x, w->windowed.y);
            SDL_SetWindowSize(w->window, w->windowed.w, w->windowed.h);
            return;
        }
        SDL_SetWindowFullscreen(w->window, 0);
    });
}

void SetDecorated(WindowId id, bool decorated) {
    OnMain([&] {
        if (SdlWindow* w = Find(id)) SDL_SetWindowBordered(w->window, decorated ? SDL_TRUE : SDL_FALSE);
    });
}

// SDL raises and keeps on top; it has no way to lower or to stack below a
// given window.
bool SetZOrder(WindowId id, ZOrder order, WindowId) {
    bool ok = false;
    OnMain([&] {
        SdlWindow* w = Find(id);
        if (!w) return;
        // Any other order leaves ok false, which tells the caller that nothing was done.
        if (order == ZOrder::Top) {
            SDL_RaiseWindow(w->window);
            ok = true;
        } else if (order == ZOrder::Topmost) {
            SDL_SetWindowAlwaysOnTop(w->window, SDL_TRUE);
            ok = true;
        }
    });
    return ok;
}

bool IsMinimized(WindowId id) {
    bool minimized = false;
    OnMain([&] {
        if (SdlWindow* w = Find(id)) minimized = (SDL_GetWindowFlags(w->window) & SDL_WINDOW_MINIMIZED) != 0;
    });
    return minimized;
}

// Notes where the mouse and the window are; FollowDrag does the moving on later mouse motion. Both
// positions are SDL's own, without the bar's offset, and are given back to SDL in the same form.
void BeginWindowDrag(WindowId id) {
    OnMain([&] {
        SdlWindow* w = Find(id);
        if (!w) return;
        g_drag.window = id;
        SDL_GetGlobalMouseState(&g_drag.mouseX, &g_drag.mouseY);
        SDL_GetWindowPosition(w->window, &g_drag.windowX, &g_drag.windowY);
    });
}

// Cursors live until the program ends; a colour cursor until it is replaced.
SDL_Cursor* g_systemCursors[SDL_NUM_SYSTEM_CURSORS] = {};
SDL_Cursor* g_colorCursor = nullptr;

bool SetSystemCursor(CursorShape shape) {
    bool ok = false;
    OnMain([&] {
        // SDL has no up-arrow and no help cursor: those show the arrow.
        static constexpr SDL_SystemCursor kMap[] = {
            SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_WAIT,
            SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_ARROW,   SDL_SYSTEM_CURSOR_SIZENWSE,
            SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENS,
            SDL_SYSTEM_CURSOR_SIZEALL,  SDL_SYSTEM_CURSOR_NO,       SDL_SYSTEM_CURSOR_HAND,
            SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW,
        };
        size_t index = static_cast<size_t>(shape);
        // The value of the shape is the index into kMap, so the table's order must follow
        // CursorShape. A value past its end is refused.
        if (index >= sizeof kMap / sizeof kMap[0]) return;
        SDL_SystemCursor id = kMap[index];
        // Each cursor is made on first use and kept. A failed creation leaves null, so the next
        // call tries again.
        if (!g_systemCursors[id]) g_systemCursors[id] = SDL_CreateSystemCursor(id);
        if (!g_systemCursors[id]) return;
        SDL_SetCursor(g_systemCursors[id]);
        ok = true;
    });
    return ok;
}

bool SetColorCursor(const uint8_t* pixels, int width, int height, int hotX, int hotY) {
    if (!pixels || width <= 0 || height <= 0) return false;
    bool ok = false;
    OnMain([&] {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!surface) return;
        // The surface may pad its rows, so each is copied to its own pitch while the source rows
        // stay packed at width * 4 bytes.
        for (int y = 0; y < height; ++y) {
            std::memcpy(static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch,
                        pixels + static_cast<size_t>(y) * width * 4, static_cast<size_t>(width) * 4);
        }
        SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
        // The cursor has its own copy of the picture by now, so the surface can go even if the
        // cursor was not made.
        SDL_FreeSurface(surface);
        if (!cursor) return;
        SDL_SetCursor(cursor);
        // The old cursor is freed only after the new one is set, so the cursor in use is not
        // pulled away. If creation failed above, the old one stays.
        if (g_colorCursor) SDL_FreeCursor(g_colorCursor);
        g_colorCursor = cursor;
        ok = true;
    });
    return ok;
}

WindowId CreateEmbeddedWindow(uint64_t hostId, int& width, int& height) {
    WindowId id = kNoWindow;
    OnMain([&] {
        // Only an X11 host has window ids a command line can pass.
        if (std::strcmp(SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "", "x11") != 0) return;
        if (hostId == 0) return;
        // An X11 window id is a number, and SDL takes it in the place of a pointer; nothing here
        // reads through it.
        SDL_Window* window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<uintptr_t>(hostId)));
        if (!window) return;
        SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer) {
            SDL_DestroyWindow(window);
            return;
        }
        id = g_nextId++;
        SdlWindow& w = g_windows[id];
        w.window = window;
        w.renderer = renderer;
        // width and height report the size the host window already has, and are left alone on
        // failure.
        SDL_GetWindowSize(window, &width, &height);
        ResizeFrame(w, width, height);
        g_bySdlId[SDL_GetWindowID(window)] = id;
    });
    return id;
}

bool SetTrayIcon(WindowId owner, const TrayIcon& icon) {
    bool ok = false;
    OnMain([&] { ok = X11SetTrayIcon(owner, icon); });
    return ok;
}

void RemoveTrayIcon() {
    OnMain([] { X11RemoveTrayIcon(); });
}

// Filled in by position, so the order must follow the fields of WindowBackend. PollEvent,
// WaitEvent, GetKeyboardState and PostEvent do not go through OnMain.
const WindowBackend kSdl = {
    "sdl",          Create,        Destroy,       IsAlive,      SetTitle,         Show,
    SetClientSize,  GetClientSize, SetPosition,   GetPosition,  GetFrameExtents,  SetOpacity,
    SetTopmost,     SetResizable,  Minimize,      Maximize,     Restore,          Raise,
    Flash,          SetShape,      DisplayCount,  DisplayOf,    GetDisplayBounds, GetWorkArea,
    Present,        FillBlack,     PollEvent,     WaitEvent,    GetKeyboardState, GetMouseState,
    ShowCursor,     WarpMouse,     GetClipboardText, SetClipboardText, JoystickCount, PollJoystick,
    SetClientSizeLimits,
    GetDisplayMode, EnterFullscreen, LeaveFullscreen, SetDecorated, SetZOrder, IsMinimized, BeginWindowDrag,
    SetSystemCursor, SetColorCursor, CreateEmbeddedWindow,
    PostEvent,
    SdlMenuBarHeight, SdlSetMenuBar, SdlShowMenuBarOverlay, SdlTrackPopupMenu, SetTrayIcon, RemoveTrayIcon,
};

}  // namespace

// For code on the main thread. The table still owns both pointers, and they are good until the
// window is destroyed.
bool SdlWindowParts(WindowId window, SDL_Window*& sdlWindow, SDL_Renderer*& renderer) {
    SdlWindow* w = Find(window);
    if (!w) return false;
    sdlWindow = w->window;
    renderer = w->renderer;
    return true;
}

// Looks through the queue without taking anything, so the engine still gets the event. A Quit
// counts for whichever window is asked about.
bool SdlCloseQueued(WindowId window) {
    std::lock_guard<std::mutex> guard(g_eventLock);
    for (const WindowEvent& e : g_events) {
        if (e.type == WindowEventType::Quit || (e.type == WindowEventType::Close && e.window == window)) return true;
    }
    return false;
}

void SdlRepaint(WindowId window) {
    if (SdlWindow* w = Find(window)) Flip(window, *w);
}

// Goes straight to Translate, so the menus and the toolkit are not offered the event.
void SdlTranslateEvent(const SDL_Event& event) { Translate(event); }

// Changes the bar's room and keeps the client area's size, so the window grows or shrinks. A
// window 480 high whose inset goes from 0 to 20 becomes 500. An unchanged inset does nothing, not
// even a redraw.
void SdlSetMenuInset(WindowId window, int top) {
    SdlWindow* w = Find(window);
    if (!w || w->menuTop == top) return;
    int width = 0, height = 0;
    SDL_GetWindowSize(w->window, &width, &height);
    // Must be worked out before menuTop changes, since the present height still includes the old
    // bar.
    const int client = std::max(height - w->menuTop, 1);
    w->menuTop = top;
    // Fullscreen keeps its size: the bar then covers the top of the picture.
    if ((SDL_GetWindowFlags(w->window) & SDL_WINDOW_FULLSCREEN) == 0) SDL_SetWindowSize(w->window, width, client + top);
    Flip(window, *w);
}

// Does not wake a waiting main thread; PostEvent does that.
void SdlQueueEvent(const WindowEvent& event) { Queue(event); }

bool SdlIsWakeEvent(const SDL_Event& event) { return event.type == g_wakeEvent; }

const WindowBackend* SdlWindows() {
    // Checked before the static below, so a call that comes too early does not use up the one-time
    // setup.
    if (!SdlVideoStarted()) return nullptr;
    static bool ready = [] {
        g_wakeEvent = SDL_RegisterEvents(1);
        SetMainThreadWake(Wake);
        // SDL_RegisterEvents returns this value when no event numbers are left; this function then
        // gives null from here on.
        return g_wakeEvent != static_cast<uint32_t>(-1);
    }();
    return ready ? &kSdl : nullptr;
}

}  // namespace plat
