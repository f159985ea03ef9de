// Whether an X11 window manager runs: without one nobody honours a
// fullscreen request, and the window must cover the display by itself.
#include <SDL.h>
#include <SDL_syswm.h>
#if defined(TALVEK_HAVE_X11)
#include <X11/Xatom.h>
#endif


namespace plat {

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
