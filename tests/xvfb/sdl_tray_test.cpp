// The tray icon on a real (virtual) X display, docked into a small system
// tray that the test keeps: the icon is painted from its image, and presses
// on it become tray clicks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/menu_model.h"
#include "platform/sdl/video_sdl.h"
#include "platform/window_host.h"
#include "support/xvfb.h"

// Last: Xlib's macros (CursorShape, None, Bool) would clash with the names above.
#include <X11/Xlib.h>

namespace {

constexpr int kTrayX = 300, kTrayY = 200, kIconAt = 8;
constexpr uint32_t kRed = 0xE01020;

// The tray side of the protocol: owns the tray selection and docks what asks.
class FakeTray {
public:
    explicit FakeTray(const std::string& display) : mDisplay(XOpenDisplay(display.c_str())) {}
    ~FakeTray() {
        if (mDisplay) XCloseDisplay(mDisplay);
    }
    bool Open() {
        if (!mDisplay) return false;
        mTray = XCreateSimpleWindow(mDisplay, DefaultRootWindow(mDisplay), kTrayX, kTrayY, 64, 32, 0, 0, 0);
        XMapWindow(mDisplay, mTray);
        XSetSelectionOwner(mDisplay, XInternAtom(mDisplay, "_NET_SYSTEM_TRAY_S0", False), mTray, CurrentTime);
        XSync(mDisplay, False);
        return XGetSelectionOwner(mDisplay, XInternAtom(mDisplay, "_NET_SYSTEM_TRAY_S0", False)) == mTray;
    }
    // Takes the dock request and embeds the icon; 0 when none came.
    Window Dock() {
        const Atom opcode = XInternAtom(mDisplay, "_NET_SYSTEM_TRAY_OPCODE", False);
        for (int i = 0; i < 100; ++i) {
            while (XPending(mDisplay) > 0) {
                XEvent e;
                XNextEvent(mDisplay, &e);
                if (e.type == ClientMessage && e.xclient.message_type == opcode && e.xclient.data.l[1] == 0) {
                    mIcon = static_cast<Window>(e.xclient.data.l[2]);
                    XReparentWindow(mDisplay, mIcon, mTray, kIconAt, kIconAt);
                    XMapWindow(mDisplay, mIcon);
                    XSync(mDisplay, False);
                    return mIcon;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }
    void Press(unsigned button, Time time) {
        XEvent e{};
        e.xbutton.type = ButtonPress;
        e.xbutton.window = mIcon;
        e.xbutton.button = button;
        e.xbutton.time = time;
        e.xbutton.same_screen = True;
        XSendEvent(mDisplay, mIcon, False, ButtonPressMask, &e);
        XSync(mDisplay, False);
    }
    int Docked() {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(mDisplay, mTray, &root, &parent, &children, &count);
        if (children) XFree(children);
        return static_cast<int>(count);
    }

private:
    Display* mDisplay;
    Window mTray = 0, mIcon = 0;
};

TEST(SdlTrayOnXvfb, TheIconDocksShowsItsImageAndReportsClicks) {
    testsupport::XvfbServer server;
    if (!server.Start(640, 480)) GTEST_SKIP() << "Xvfb is not available";
    setenv("DISPLAY", server.Display().c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_TRUE(plat::StartSdlVideo());
    const plat::WindowBackend* sdl = plat::SdlWindows();
    ASSERT_NE(sdl, nullptr);
    plat::WindowCreateParams params;
    params.decorated = false;
    const plat::WindowId window = sdl->Create(params);
    ASSERT_NE(window, plat::kNoWindow);

    plat::TrayIcon icon;
    icon.hasImage = true;
    for (size_t i = 0; i < icon.bgra.size(); i += 4) {
        icon.bgra[i] = kRed & 0xFF;
        icon.bgra[i + 1] = (kRed >> 8) & 0xFF;
        icon.bgra[i + 2] = (kRed >> 16) & 0xFF;
        icon.bgra[i + 3] = 255;
    }
    icon.tooltip = "demo";
    EXPECT_FALSE(sdl->SetTrayIcon(window, icon)) << "no tray on this desktop yet";

    FakeTray tray(server.Display());
    ASSERT_TRUE(tray.Open());
    ASSERT_TRUE(sdl->SetTrayIcon(window, icon));
    ASSERT_NE(tray.Dock(), 0u) << "the icon never asked to be docked";

    std::vector<plat::WindowEvent> clicks;
    auto pump = [&] {
        plat::WindowEvent e;
        while (sdl->PollEvent(e)) {
            if (e.type == plat::WindowEventType::TrayClick) {
                EXPECT_EQ(e.window, window);
                clicks.push_back(e);
            }
        }
    };
    testsupport::Screenshot shot;
    bool painted = false;
    for (int attempt = 0; attempt < 50 && !painted; ++attempt) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        painted = testsupport::TakeScreenshot(server.Display(), shot) &&
                  shot.At(kTrayX + kIconAt + 8, kTrayY + kIconAt + 8) == kRed;
    }
    EXPECT_TRUE(painted) << "the icon's image is not in the tray";

    // Right press; left press; a second left press soon after is the double
    // click; a later one is a press again.
    tray.Press(Button3, 1000);
    tray.Press(Button1, 2000);
    tray.Press(Button1, 2200);
    tray.Press(Button1, 5000);
    tray.Press(Button2, 6000);
    for (int i = 0; i < 50 && clicks.size() < 5; ++i) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<int> got;
    for (const plat::WindowEvent& e : clicks) got.push_back(e.button);
    using plat::TrayClick;
    EXPECT_EQ(got, (std::vector<int>{int(TrayClick::RightDown), int(TrayClick::LeftDown), int(TrayClick::LeftDouble),
                                     int(TrayClick::LeftDown), int(TrayClick::Other)}));

    // A change keeps the docked icon; removing it takes it out of the tray.
    icon.tooltip = "changed";
    EXPECT_TRUE(sdl->SetTrayIcon(window, icon));
    EXPECT_EQ(tray.Docked(), 1);
    sdl->RemoveTrayIcon();
    pump();
    EXPECT_EQ(tray.Docked(), 0);

    sdl->Destroy(window);
    testsupport::PinLoadedLibraries();
    plat::StopSdlVideo();
}

}  // namespace
