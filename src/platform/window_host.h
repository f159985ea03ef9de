// The window half of the video interface: host windows, presentation of
// B,G,R,A images into their client areas, window events, keyboard and mouse
// state, the cursor and the clipboard.
//
// Sizes are client sizes; a back end reports a frame of its own only through
// GetFrameExtents. Every call may come from any thread: the SDL back end runs
// window-system calls on the main thread (RunOnMainThread) and waits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/menu_model.h"

namespace plat {

using WindowId = int32_t;
constexpr WindowId kNoWindow = -1;

struct RectI {
    int x = 0, y = 0, w = 0, h = 0;
};

struct WindowCreateParams {
    int clientWidth = 640, clientHeight = 480;
    int x = 0, y = 0;            // screen position of the client area
    bool decorated = true;       // caption and frame
    bool resizable = false;      // sizing frame
    bool skipTaskbar = false;    // tool window: no taskbar button
    bool topmost = false;
    bool hidden = true;          // created hidden; Show() shows it
    int opacity = -1;            // -1: opaque window; 0-255 otherwise
    std::string title;           // CP932
};

enum class WindowEventType : uint8_t {
    Close,        // the user asked to close the window
    FocusGained,
    FocusLost,
    Minimized,
    Maximized,
    Restored,
    Resized,      // w, h: new client size
    Moved,        // x, y: new position
    Exposed,      // the client area needs a repaint
    KeyDown,      // key: virtual-key number
    KeyUp,
    MouseDown,    // button: 1 left, 2 right, 4 middle; x, y client position
    MouseUp,
    MouseWheel,   // wheel: delta in 120 units per notch
    MouseMotion,  // x, y client position
    DropFile,     // text: the file's host path (UTF-8)
    DropComplete,
    FingerDown,
    Quit,         // the host asks the program to end
    Notify,       // key: a message number posted to the window (PostEvent)
    MenuCommand,  // key: the id of the menu-bar item chosen
    TrayClick,    // button: a TrayClick
};

struct WindowEvent {
    WindowEventType type = WindowEventType::Exposed;
    WindowId window = kNoWindow;
    int x = 0, y = 0, w = 0, h = 0;
    int key = 0;
    // A key-down the host counts as a system key: F10, Alt, or any key while
    // Alt is held (they do not become the script's last key).
    bool systemKey = false;
    int button = 0;
    int wheel = 0;
    std::string text;
};

// A display mode: size and colour depth (32 for the usual 24-bit colour in
// 32-bit pixels).
struct DisplayMode {
    int width = 0, height = 0, bitsPerPixel = 32;
};

// How a fullscreen request ended.
enum class FullscreenResult : uint8_t {
    Switched,  // the display now runs the asked mode, or the window covers the
               // display at its own mode where the host refuses or emulates
               // mode changes (the client size says which)
    NoMode,    // the display has no such mode
    Refused,   // the host refused the change
};

// Stacking requests of the window command.
enum class ZOrder : uint8_t { Top, Topmost, Bottom, BelowWindow };

// The standard cursor shapes.
enum class CursorShape : uint8_t {
    Arrow, IBeam, Wait, Cross, UpArrow, SizeNwse, SizeNesw, SizeWe, SizeNs, SizeAll, No, Hand, AppStarting, Help,
};

// Mouse buttons in GetMouseState.
constexpr uint32_t kMouseLeft = 1, kMouseRight = 2, kMouseMiddle = 4, kMouseX1 = 8, kMouseX2 = 16;

struct WindowBackend {
    const char* name;
    WindowId (*Create)(const WindowCreateParams& params);
    void (*Destroy)(WindowId window);
    bool (*IsAlive)(WindowId window);
    void (*SetTitle)(WindowId window, const std::string& cp932);
    void (*Show)(WindowId window, bool shown);
    void (*SetClientSize)(WindowId window, int width, int height);
    bool (*GetClientSize)(WindowId window, int& width, int& height);
    void (*SetPosition)(WindowId window, int x, int y);
    bool (*GetPosition)(WindowId window, int& x, int& y);
    // Frame added around the client area (caption and borders); 0 when none.
    bool (*GetFrameExtents)(WindowId window, int& left, int& top, int& right, int& bottom);
    bool (*SetOpacity)(WindowId window, uint8_t alpha);  // false: unavailable
    bool (*SetTopmost)(WindowId window, bool topmost);
    void (*SetResizable)(WindowId window, bool resizable);
    void (*Minimize)(WindowId window);
    void (*Maximize)(WindowId window);
    void (*Restore)(WindowId window);
    void (*Raise)(WindowId window);
    bool (*Flash)(WindowId window);
    // Window shape from rectangles in client coordinates; false: unavailable.
    bool (*SetShape)(WindowId window, const RectI* rects, size_t count);
    // Displays.
    int (*DisplayCount)();
    int (*DisplayOf)(WindowId window);
    bool (*GetDisplayBounds)(int display, RectI& bounds);
    bool (*GetWorkArea)(int display, RectI& area);
    // Presentation: copies src (a rectangle of a B,G,R,A image, rows top-down,
    // `stride` bytes apart) to (dstX, dstY) of the client area and shows it.
    void (*Present)(WindowId window, const uint8_t* pixels, int imageWidth, int imageHeight, size_t stride,
                    RectI src, int dstX, int dstY);
    void (*FillBlack)(WindowId window, RectI area);
    // Events: PollEvent never blocks; WaitEvent blocks up to timeoutMs for one.
    bool (*PollEvent)(WindowEvent& event);
    bool (*WaitEvent)(WindowEvent& event, uint32_t timeoutMs);
    // Input state. Keyboard: 256 bytes, bit 7 set while the virtual key is down.
    void (*GetKeyboardState)(uint8_t keys[256]);
    bool (*GetMouseState)(WindowId window, int& x, int& y, uint32_t& buttons);
    // Cursor.
    void (*ShowCursor)(bool shown);
    bool (*WarpMouse)(WindowId window, int x, int y);
    // Clipboard text (CP932).
    bool (*GetClipboardText)(std::string& cp932);
    bool (*SetClipboardText)(const std::string& cp932);
    // Joysticks: X and Y in 0..65535 with the centre at 0x7FFF, buttons as
    // bits. PollJoystick is false for a joystick that is not connected.
    int (*JoystickCount)();
    bool (*PollJoystick)(int index, uint32_t& x, uint32_t& y, uint32_t& buttons);
    // The smallest and largest client size the user may drag the window to;
    // 0 for no limit.
    void (*SetClientSizeLimits)(WindowId window, int minWidth, int minHeight, int maxWidth, int maxHeight);

    // --- display modes, fullscreen and window styles --------------------------
    // Mode `index` of a display in the host's order; false past the last one.
    bool (*GetDisplayMode)(int display, int index, DisplayMode& mode);
    // Shows the window alone on its display in `mode`; the client size it got
    // comes back in width and height.
    FullscreenResult (*EnterFullscreen)(WindowId window, int display, const DisplayMode& mode, int& width,
                                        int& height);
    // Back to the desktop's own mode and a window on it.
    void (*LeaveFullscreen)(WindowId window);
    // Caption and frame on or off.
    void (*SetDecorated)(WindowId window, bool decorated);
    // false: the host cannot stack that way.
    bool (*SetZOrder)(WindowId window, ZOrder order, WindowId below);
    bool (*IsMinimized)(WindowId window);
    // Moves the window with the mouse while the left button stays down, as a
    // caption drag does.
    void (*BeginWindowDrag)(WindowId window);

    // --- cursor shapes ----------------------------------------------------------
    // The cursor over the player's windows; false when the host has no such
    // cursor (the current one stays).
    bool (*SetSystemCursor)(CursorShape shape);
    // A cursor from B,G,R,A rows (alpha is the transparency), hotspot inside.
    bool (*SetColorCursor)(const uint8_t* pixels, int width, int height, int hotX, int hotY);

    // --- a window inside another program's window -------------------------------
    // A window that fills the foreign window `hostId` (an X11 window id);
    // kNoWindow when the host has no such window or cannot embed. Its client
    // size comes back in width and height. It closes (a Close event) when
    // the foreign window goes.
    WindowId (*CreateEmbeddedWindow)(uint64_t hostId, int& width, int& height);

    // Queues an event from any thread, as the host's own would arrive, and
    // wakes a main thread that waits for events.
    void (*PostEvent)(const WindowEvent& event);

    // --- menus and the tray icon ------------------------------------------------
    // Menus (menu_model.h). A window's bar lies outside its client area: the
    // host window grows by MenuBarHeight, while client sizes, presentation and
    // mouse positions stay those of the client area. An overlay bar (the
    // fullscreen menu-bar window) lies over the top of the client area while
    // shown. A null set removes the bar; false: the host shows no bar.
    int (*MenuBarHeight)();
    bool (*SetMenuBar)(WindowId window, const MenuSet* set, bool overlay);
    void (*ShowMenuBarOverlay)(WindowId window, bool shown);
    // A modal pop-up of menu `root` of the set at a screen position; returns
    // the chosen item's id, 0 when nothing was chosen.
    uint32_t (*TrackPopupMenu)(WindowId owner, const MenuSet& set, int root, int screenX, int screenY);
    // The tray icon: added or changed; false when the desktop has no tray.
    bool (*SetTrayIcon)(WindowId owner, const TrayIcon& icon);
    void (*RemoveTrayIcon)();
};

// The window back end in use; the headless one until another is chosen
// (plat::SetVideoBackend installs a video back end's windows).
const WindowBackend& Windows();
void SetWindowBackend(const WindowBackend& backend);

// Whether the engine holds a close of `window` (or of the program, or a
// quit) that it has not handled yet
// (the engine installs the check; by default there is none). A pop-up asked
// for while one waits ends at once with nothing chosen, as one that is open
// when the close comes does: the close is no longer in the host's queue, so
// the pop-up would wait for an answer while the close waits for it.
void SetCloseQueuedCheck(bool (*check)(WindowId window));
bool CloseQueued(WindowId window);

// Runs `call` on the main thread and waits for it (directly when already
// there). The main thread serves these calls while it polls or waits for events.
void RunOnMainThread(const std::function<void()>& call);
// Marks the calling thread as the main thread (done once at start-up).
void SetMainThread();
bool IsMainThread();

// Writes B,G,R,A rows as a PNG file (alpha dropped: window images are opaque).
bool WritePngBgra(const std::string& hostPath, const uint8_t* pixels, int width, int height, size_t stride);

}  // namespace plat
