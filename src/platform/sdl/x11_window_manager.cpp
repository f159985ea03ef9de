// Whether an X11 window manager runs: without one nobody honours a
// fullscreen request, and the window must cover the display by itself. And
// what happens when the X server goes away under the player.
#include <SDL.h>
#include <SDL_syswm.h>
#include <unistd.h>

#include <cstdio>
#if defined(TALVEK_HAVE_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif


namespace plat {

#if defined(TALVEK_HAVE_X11)
namespace {

// Xlib calls this when a connection to the server breaks, from whichever
// thread noticed, and ends the process if it returns. Its own handler calls
// exit(), which runs the static destructors while the engine's threads are
// still running (reading the buffers those free, or joined while nobody told
// them to end). Nothing can be drawn or asked any more: the process ends at
// once, with what it printed written out. Saved files are whole, as the player
// writes them to a temporary file first.
int EndOnLostDisplay(Display*) {
    std::fputs("talvek: the connection to the X server was lost\n", stderr);
    std::fflush(nullptr);
    _exit(1);
}

}  // namespace
#endif

void HandleLostDisplay() {
#if defined(TALVEK_HAVE_X11)
    XSetIOErrorHandler(EndOnLostDisplay);
#endif
}

// Declared in video_sdl.h, whose window names X11's macros would clash with.
bool SdlWindowManagerPresent(SDL_Window* window);

bool SdlWindowManagerPresent(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
#if defined(TALVEK_HAVE_X11)
    Display* display = info.info.x11.display;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data);
    const bool present = status == Success && type == XA_WINDOW && count == 1;
    if (data) XFree(data);
    return present;
#else
    return true;
#endif
}

}  // namespace plat
