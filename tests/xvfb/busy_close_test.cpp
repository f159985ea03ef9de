// A script that never waits, in a real window: the window still maps, and
// the desktop's close (WM_DELETE_WINDOW, as a title bar's close button sends
// it) ends the player.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/script_assembler.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"

namespace {

// Windows come and go while the test looks at them (SDL makes helper
// windows); Xlib's default handler would end the whole test process on the
// first BadWindow, leaving the player running.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// The top-level window whose name is `title`, or 0.
Window FindWindowNamed(Display* display, const std::string& title) {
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

void SendClose(Display* display, Window window) {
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

}  // namespace

TEST(BusyScriptOnXvfb, TheWindowMapsAndItsCloseEndsThePlayer) {
    testsupport::XvfbServer server;
    if (!server.Start(800, 600)) GTEST_SKIP() << "Xvfb is not available";
    std::filesystem::path root = support::MakeTempFolder("talvek-busy-xvfb-");
    ASSERT_FALSE(root.empty());
    std::filesystem::path game = root / "game";
    std::filesystem::create_directories(game);
    std::filesystem::create_directories(root / "run");
    { std::FILE* f = std::fopen((game / "Game.exe").c_str(), "wb"); if (f) std::fclose(f); }
    {
        std::FILE* f = std::fopen((game / "tkcfg.dat").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        char zeros[128] = {};
        std::fwrite(zeros, 1, sizeof zeros, f);
        std::fclose(f);
    }
    tkasm::AssembleResult set = tkasm::Assemble(".title \"busy close\"\n*SYSTEM_START\n*SPIN\ngoto SPIN\n");
    ASSERT_TRUE(set.ok) << set.error;
    std::string error;
    ASSERT_TRUE(tkasm::WriteFiles(set.files, game.string(), error)) << error;

    std::string talvek = std::string(TALVEK_BINARY_DIR) + "/talvek";
    std::string display = server.Display();
    std::string runtime = (root / "run").string();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that was killed
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("TALVEK_VIDEO", "sdl", 1);
        setenv("TALVEK_AUDIO", "null", 1);
        setenv("TALVEK_FRAMES", "1200", 1);  // ends a player the close failed to end
        unsetenv("SDL_VIDEODRIVER");
        execl(talvek.c_str(), "talvek", game.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    XSetErrorHandler(IgnoreXErrors);
    Display* x = nullptr;
    for (int i = 0; i < 100 && !x; ++i) {
        x = XOpenDisplay(display.c_str());
        if (!x) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Window window = 0;
    for (int i = 0; x && i < 300 && !window; ++i) {
        window = FindWindowNamed(x, "busy close");
        if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    bool mapped = false;
    for (int i = 0; window && i < 200 && !mapped; ++i) {
        XWindowAttributes attributes{};
        mapped = XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable;
        if (!mapped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (window) SendClose(x, window);
    int status = -1;
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (x) XCloseDisplay(x);
    std::filesystem::remove_all(root);
    ASSERT_NE(window, 0u) << "the player's window never appeared";
    EXPECT_TRUE(mapped) << "the window never mapped";
    ASSERT_TRUE(ended) << "the close did not end the busy player";
    EXPECT_TRUE(WIFEXITED(status)) << status;
}
