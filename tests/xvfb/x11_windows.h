// What the real-window tests ask of the X server and of the player they
// start: a top-level window by its name, and the player as a child process.
#pragma once
#include <X11/Xlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace xvfbtest {

// Windows come and go while a test looks at them (SDL makes helper
// windows); Xlib's default handler would end the whole test process on the
// first BadWindow, leaving the player running.
inline int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// The top-level window whose name is `title`, or 0.
inline Window FindWindowNamed(Display* display, const std::string& title) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (title == name) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// Opens the display, trying for up to 30 s (a loaded server may refuse a
// connection for a while).
inline Display* OpenDisplay(const std::string& display) {
    XSetErrorHandler(IgnoreXErrors);
    Display* x = nullptr;
    for (int i = 0; i < 600 && !x; ++i) {
        x = XOpenDisplay(display.c_str());
        if (!x) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return x;
}

// Waits up to 120 s for the window named `title` (the sanitizer build
// starting on a loaded machine); 0 when it never came.
inline Window WaitForWindow(Display* x, const std::string& title) {
    Window window = 0;
    for (int i = 0; x && i < 2400 && !window; ++i) {
        window = FindWindowNamed(x, title);
        if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return window;
}

// What a title bar's close button sends: WM_DELETE_WINDOW.
inline void SendClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// Starts the player on `game` with the SDL back end on `display`, in the
// folder `workFolder` (empty: the test's own), with its own runtime folder.
// The player dies with the test.
inline pid_t StartPlayer(const std::string& game, const std::string& display, const std::string& runtime,
                         const std::string& workFolder = std::string(), const char* frames = nullptr) {
    const std::string talvek = std::string(TALVEK_BINARY_DIR) + "/talvek";
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!workFolder.empty() && chdir(workFolder.c_str()) != 0) _exit(126);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("TALVEK_VIDEO", "sdl", 1);
    setenv("TALVEK_AUDIO", "null", 1);
    if (frames) setenv("TALVEK_FRAMES", frames, 1);
    unsetenv("SDL_VIDEODRIVER");
    execl(talvek.c_str(), "talvek", game.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// Waits up to 120 s (a loaded machine runs the sanitizer build slowly) for
// the player to end, then kills it; true when it ended by itself, with its
// status.
inline bool WaitForPlayer(pid_t pid, int& status, bool waitAtAll = true) {
    bool ended = false;
    for (int i = 0; waitAtAll && i < 2400 && !ended; ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return ended;
}

// Runs xdotool with its arguments (no shell); true when it exited with 0.
inline bool XdoTool(const std::string& display, const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("xdotool"));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv("/usr/bin/xdotool", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace xvfbtest
