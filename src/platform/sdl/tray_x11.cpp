// The tray icon on X11 desktops with a system tray: a small window of our
// own that the tray embeds (the XEmbed system-tray protocol), painted from
// the 16 x 16 icon image; presses on it become the engine's tray clicks.
// Main thread only; a desktop without a tray (or without X) has no icon.
#include "platform/sdl/tray_x11.h"

#include <cstdio>
#include <vector>

#include "platform/sdl/menus_sdl.h"
#include "platform/text.h"

#if TALVEK_HAVE_X11
// Last: Xlib's macros (CursorShape, None, Bool) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace plat {

namespace {

Display* g_display = nullptr;
Window g_icon = 0;
WindowId g_owner = kNoWindow;
TrayIcon g_image;
Time g_lastLeftPress = 0;
// A second left press this soon after the first is a double click.
constexpr Time kDoubleClickMs = 500;
// The tray's background behind the icon's transparent pixels.
constexpr uint32_t kBackground = 0xC0C0C0;
// The dock request of the system-tray protocol.
constexpr long kRequestDock = 0;
constexpr long kXembedMapped = 1;

Window TrayOwner() {
    char name[40];
    std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(g_display));
    return XGetSelectionOwner(g_display, XInternAtom(g_display, name, False));
}

// The image scaled to the window (the tray picks the size), over the
// background, for a true-colour visual; other visuals get the background.
void Paint() {
    if (!g_icon) return;
    XWindowAttributes a;
    if (!XGetWindowAttributes(g_display, g_icon, &a) || a.width <= 0 || a.height <= 0) return;
    const int w = a.width, h = a.height;
    if (a.visual->c_class != TrueColor || (a.depth != 24 && a.depth != 32)) return;
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, kBackground);
    if (g_image.hasImage) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &g_image.bgra[(static_cast<size_t>(y * kTrayIconSize / h) * kTrayIconSize +
                                                  static_cast<size_t>(x * kTrayIconSize / w)) * 4];
                const uint32_t alpha = p[3];
                auto mix = [&](uint32_t fg, uint32_t bg) { return (fg * alpha + bg * (255 - alpha)) / 255; };
                pixels[static_cast<size_t>(y) * w + x] = (mix(p[2], (kBackground >> 16) & 0xFF) << 16) |
                                                         (mix(p[1], (kBackground >> 8) & 0xFF) << 8) |
                                                         mix(p[0], kBackground & 0xFF);
            }
        }
    }
    XImage* image = XCreateImage(g_display, a.visual, static_cast<unsigned>(a.depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(w),
                                 static_cast<unsigned>(h), 32, w * 4);
    if (!image) return;
    XPutImage(g_display, g_icon, DefaultGC(g_display, DefaultScreen(g_display)), image, 0, 0, 0, 0,
              static_cast<unsigned>(w), static_cast<unsigned>(h));
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    XFlush(g_display);
}

void SetTooltip() {
    const std::string utf8 = Cp932ToUtf8(g_image.tooltip);
    XChangeProperty(g_display, g_icon, XInternAtom(g_display, "_NET_WM_NAME", False),
                    XInternAtom(g_display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
}

void Click(TrayClick click) {
    WindowEvent e;
    e.type = WindowEventType::TrayClick;
    e.window = g_owner;
    e.button = static_cast<int>(click);
    SdlQueueEvent(e);
}

}  // namespace

bool X11SetTrayIcon(WindowId owner, const TrayIcon& icon) {
    if (!g_display) g_display = XOpenDisplay(nullptr);
    if (!g_display) return false;
    g_owner = owner;
    g_image = icon;
    if (g_icon) {
        SetTooltip();
        Paint();
        return true;
    }
    const Window tray = TrayOwner();
    if (!tray) return false;
    const int screen = DefaultScreen(g_display);
    g_icon = XCreateSimpleWindow(g_display, RootWindow(g_display, screen), 0, 0, kTrayIconSize, kTrayIconSize, 0, 0,
                                 kBackground);
    if (!g_icon) return false;
    XSelectInput(g_display, g_icon, ExposureMask | ButtonPressMask | StructureNotifyMask);
    const long info[2] = {0, kXembedMapped};
    const Atom xembedInfo = XInternAtom(g_display, "_XEMBED_INFO", False);
    XChangeProperty(g_display, g_icon, xembedInfo, xembedInfo, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
    SetTooltip();
    XEvent dock{};
    dock.xclient.type = ClientMessage;
    dock.xclient.window = tray;
    dock.xclient.message_type = XInternAtom(g_display, "_NET_SYSTEM_TRAY_OPCODE", False);
    dock.xclient.format = 32;
    dock.xclient.data.l[0] = CurrentTime;
    dock.xclient.data.l[1] = kRequestDock;
    dock.xclient.data.l[2] = static_cast<long>(g_icon);
    XSendEvent(g_display, tray, False, NoEventMask, &dock);
    XFlush(g_display);
    return true;
}

void X11RemoveTrayIcon() {
    if (!g_display || !g_icon) return;
    XDestroyWindow(g_display, g_icon);
    g_icon = 0;
    XFlush(g_display);
}

void X11PollTray() {
    if (!g_display) return;
    while (XPending(g_display) > 0) {
        XEvent e;
        XNextEvent(g_display, &e);
        if (!g_icon || e.xany.window != g_icon) continue;
        switch (e.type) {
            case Expose:
                if (e.xexpose.count == 0) Paint();
                break;
            case ConfigureNotify: Paint(); break;
            case ButtonPress:
                if (e.xbutton.button == Button1) {
                    // The second press of a double click is the double click alone.
                    const bool twice = g_lastLeftPress != 0 && e.xbutton.time - g_lastLeftPress <= kDoubleClickMs;
                    Click(twice ? TrayClick::LeftDouble : TrayClick::LeftDown);
                    g_lastLeftPress = twice ? 0 : e.xbutton.time;
                } else {
                    Click(e.xbutton.button == Button3 ? TrayClick::RightDown : TrayClick::Other);
                }
                break;
            case DestroyNotify: g_icon = 0; break;  // the tray went away with it
            default: break;
        }
    }
}

}  // namespace plat

#else

namespace plat {

// Built without X: no tray.
bool X11SetTrayIcon(WindowId, const TrayIcon&) { return false; }
void X11RemoveTrayIcon() {}
void X11PollTray() {}

}  // namespace plat

#endif
