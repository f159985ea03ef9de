// Menus drawn on a real (virtual) X display: the bar above the client area
// and a click on one of its items.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "platform/menu_model.h"
#include "platform/menu_tracking.h"
#include "platform/sdl/video_sdl.h"
#include "platform/window_host.h"
#include "support/xvfb.h"

namespace {

constexpr int kWidth = 240, kHeight = 120;
constexpr uint32_t kTeal = 0x008080;

// A set whose top menu holds a plain item first and a menu of two items.
plat::MenuSet TwoLevelSet() {
    plat::MenuSet set;
    set.menus[0].created = true;
    plat::MenuItem quit;
    quit.id = 7;
    quit.caption = "&Quit";
    plat::MenuItem more;
    more.id = 8;
    more.caption = "More";
    more.submenu = 1;
    set.menus[0].items = {quit, more};
    set.menus[1].created = true;
    plat::MenuItem first, second;
    first.id = 21;
    first.caption = "First";
    second.id = 22;
    second.caption = "Second";
    set.menus[1].items = {first, second};
    return set;
}

class SdlMenuOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.Start(640, 480)) GTEST_SKIP() << "Xvfb is not available";
        setenv("DISPLAY", server.Display().c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        ASSERT_TRUE(plat::StartSdlVideo());
        sdl = plat::SdlWindows();
        ASSERT_NE(sdl, nullptr);
        plat::WindowCreateParams params;
        params.clientWidth = kWidth;
        params.clientHeight = kHeight;
        params.x = 50;
        params.y = 60;
        params.decorated = false;
        window = sdl->Create(params);
        ASSERT_NE(window, plat::kNoWindow);
        sdl->Show(window, true);
        image.assign(static_cast<size_t>(kWidth) * kHeight * 4, 0);
        for (size_t i = 0; i < image.size(); i += 4) {
            image[i] = kTeal & 0xFF;
            image[i + 1] = (kTeal >> 8) & 0xFF;
            image[i + 2] = (kTeal >> 16) & 0xFF;
            image[i + 3] = 255;
        }
    }
    void TearDown() override {
        if (!sdl) return;
        sdl->Destroy(window);
        testsupport::PinLoadedLibraries();
        plat::StopSdlVideo();
    }
    // One game frame: present the image and take the events.
    void Frame(std::vector<plat::WindowEvent>* events = nullptr) {
        sdl->Present(window, image.data(), kWidth, kHeight, kWidth * 4, plat::RectI{0, 0, kWidth, kHeight}, 0, 0);
        plat::WindowEvent e;
        while (sdl->PollEvent(e)) {
            if (events) events->push_back(e);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    void Xdotool(const std::string& args) {
        const std::string line = "DISPLAY=" + server.Display() + " xdotool " + args + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
    }
    // A warped pointer reaches the toolkit only with the next device event
    // (here a wheel step), as a real mouse sends them all the time.
    void MoveTo(int x, int y) {
        Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 5");
        for (int i = 0; i < 20; ++i) Frame();
    }
    testsupport::XvfbServer server;
    const plat::WindowBackend* sdl = nullptr;
    plat::WindowId window = plat::kNoWindow;
    std::vector<uint8_t> image;
};

TEST_F(SdlMenuOnXvfb, TheBarSitsAboveTheClientAndTakesClicks) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    const plat::MenuSet set = TwoLevelSet();
    ASSERT_TRUE(sdl->SetMenuBar(window, &set, false));
    const int bar = sdl->MenuBarHeight();
    ASSERT_GT(bar, 0);
    // The client keeps its size and place in the engine's eyes; the host
    // window grew by the bar.
    int w = 0, h = 0, cx = 0, cy = 0;
    ASSERT_TRUE(sdl->GetClientSize(window, w, h));
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    ASSERT_TRUE(sdl->GetPosition(window, cx, cy));
    int top = 0, left = 0, right = 0, bottom = 0;
    ASSERT_TRUE(sdl->GetFrameExtents(window, left, top, right, bottom));
    EXPECT_EQ(top, bar);

    testsupport::Screenshot shot;
    bool drawn = false;
    for (int attempt = 0; attempt < 60 && !drawn; ++attempt) {
        Frame();
        if (!testsupport::TakeScreenshot(server.Display(), shot)) continue;
        // The picture starts below the bar; the bar is not the picture.
        drawn = shot.At(cx + 5, cy + 2) == kTeal && shot.At(cx + kWidth - 5, cy + kHeight - 2) == kTeal &&
                shot.At(cx + kWidth - 5, cy - bar / 2) != kTeal;
    }
    ASSERT_TRUE(drawn) << "the bar and the picture below it did not appear";

    // A click on the plain item of the bar becomes its menu command; a
    // click in the picture is the game's, at client coordinates. Frames go
    // on between the move and the click, as while a hand moves the mouse.
    MoveTo(cx + 12, cy - bar / 2);
    Xdotool("click 1");
    std::vector<plat::WindowEvent> events;
    bool chosen = false;
    for (int i = 0; i < 60 && !chosen; ++i) {
        Frame(&events);
        for (const plat::WindowEvent& e : events) {
            if (e.type == plat::WindowEventType::MenuCommand && e.key == 7) chosen = true;
            EXPECT_NE(e.type, plat::WindowEventType::MouseDown) << "a click on the bar is not the game's";
        }
        events.clear();
    }
    EXPECT_TRUE(chosen) << "the bar's item did not report its command";
    MoveTo(cx + 30, cy + 40);
    Xdotool("click 1");
    bool clicked = false;
    for (int i = 0; i < 40 && !clicked; ++i) {
        Frame(&events);
        for (const plat::WindowEvent& e : events) {
            if (e.type == plat::WindowEventType::MouseDown) {
                clicked = true;
                EXPECT_EQ(e.x, 30);
                EXPECT_EQ(e.y, 40);
            }
        }
        events.clear();
    }
    EXPECT_TRUE(clicked);

    // Taking the bar away gives the room back.
    ASSERT_TRUE(sdl->SetMenuBar(window, nullptr, false));
    ASSERT_TRUE(sdl->GetFrameExtents(window, left, top, right, bottom));
    EXPECT_EQ(top, 0);
    ASSERT_TRUE(sdl->GetClientSize(window, w, h));
    EXPECT_EQ(h, kHeight);
}

// While a pop-up is tracked the caller waits; `act` runs beside it once the
// pop-up's first item shows at screen (x, y), and gives up after 30 s.
template <class F>
uint32_t TrackWhile(const plat::WindowBackend* sdl, plat::WindowId window, const std::string& display, int x, int y,
                    int popupX, int popupY, F act, bool& seen) {
    std::atomic<bool> shown{false};
    std::thread helper([&] {
        for (int i = 0; i < 1500 && !shown; ++i) {
            testsupport::Screenshot shot;
            if (testsupport::TakeScreenshot(display, shot) && x < shot.width && y < shot.height) {
                const uint32_t rgb = shot.At(x, y);
                shown = ((rgb >> 16) & 0xFF) >= 0xE0 && ((rgb >> 8) & 0xFF) >= 0xE0 && (rgb & 0xFF) >= 0xE0;
            }
            if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        act(shown.load());
    });
    const plat::MenuSet set = TwoLevelSet();
    const uint32_t chosen = sdl->TrackPopupMenu(window, set, 1, popupX, popupY);
    helper.join();
    seen = shown;
    return chosen;
}

TEST_F(SdlMenuOnXvfb, APopupStaysInsideTheWindowAndReleasesHeldKeys) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    int cx = 0, cy = 0;
    ASSERT_TRUE(sdl->GetPosition(window, cx, cy));
    for (int i = 0; i < 10; ++i) Frame();
    // Asked for past the right edge, the pop-up ends at the window's edge;
    // a click on its first item chooses it.
    const int itemY = cy + 10 + plat::kMenuFrame + plat::kMenuItemHeight / 2;
    bool seen = false;
    uint32_t chosen = TrackWhile(
        sdl, window, server.Display(), cx + kWidth - 10, itemY, cx + kWidth + 40, cy + 10,
        [&](bool shown) {
            if (shown) Xdotool("mousemove " + std::to_string(cx + kWidth - 12) + " " + std::to_string(itemY) + " click 1");
        },
        seen);
    ASSERT_TRUE(seen) << "no pop-up at the window's right edge";
    EXPECT_EQ(chosen, 21u);

    // A key held when the pop-up opens and released while it is open is
    // released for the game too; Escape chooses nothing.
    Xdotool("keydown z");
    constexpr int kZ = 'Z';
    uint8_t keys[256] = {};
    for (int i = 0; i < 100 && !(keys[kZ] & 0x80); ++i) {
        Frame();
        sdl->GetKeyboardState(keys);
    }
    ASSERT_TRUE(keys[kZ] & 0x80) << "the held key did not arrive";
    chosen = TrackWhile(
        sdl, window, server.Display(), cx + 20, cy + 40 + plat::kMenuFrame + plat::kMenuItemHeight / 2, cx + 15,
        cy + 40,
        [&](bool shown) {
            Xdotool("keyup z");
            if (shown) Xdotool("key Escape");
        },
        seen);
    ASSERT_TRUE(seen) << "no pop-up at the cursor";
    EXPECT_EQ(chosen, 0u);
    Frame();
    sdl->GetKeyboardState(keys);
    EXPECT_FALSE(keys[kZ] & 0x80) << "the key stayed held after the pop-up";
}

}  // namespace
