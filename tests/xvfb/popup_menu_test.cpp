// Pop-up menus and the menu bar's keyboard in a real window: a script asks
// for pop-ups over and over and writes down what each one gave (system
// variable 132); xdotool clicks, types Escape and walks the menus with the
// keyboard, then works the bar with F10 and with Alt and a letter, and
// finally closes the window while a pop-up is open.
#include <gtest/gtest.h>

// Before Xlib, whose macros would clash with the window interface's names.
#include "platform/menu_tracking.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/script_assembler.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"
#include "x11_windows.h"

namespace {

constexpr const char* kScript = R"(
.title "popup menus"
.var int @132
.var string path = "chosen.txt"
.var string out = ""
*SYSTEM_START
menuitem path="pop/", caption="Pop", order=1
menuitem path="pop/a", caption="&Alpha", order=1, id=11
menuitem path="pop/b", caption="Beta", order=2, id=12
menuitem path="pop/sub/", caption="More", order=3
menuitem path="pop/sub/c", caption="Gamma", order=1, id=13
menuitem path="bar/", caption="Bar", order=1
menuitem path="bar/file/", caption="&File", order=1
menuitem path="bar/file/open", caption="&Open", order=1, id=21
menuitem path="bar/file/close", caption="&Close", order=2, id=22
menuitem path="bar/help/", caption="&Help", order=2
menuitem path="bar/help/about", caption="&About", order=1, id=31
window number=0, menu="bar/"
loop 5
  cursor x=40, y=30
  wait frames=2
  @132 = -1
  menupopup path="pop/", show=1
  loop
    wait frames=1
    if @132 != -1
      break
    endif
  endloop
  out = out + str(@132) + " "
  service code=15, texta=path, textb=out
endloop
loop 2
  @132 = -1
  loop
    wait frames=1
    if @132 != -1
      break
    endif
  endloop
  out = out + "bar" + str(@132) + " "
  service code=15, texta=path, textb=out
endloop
cursor x=40, y=30
wait frames=2
menupopup path="pop/", show=1
loop
  wait frames=1
endloop
)";

bool IsMenuBackground(uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) >= 0xE0 && ((rgb >> 8) & 0xFF) >= 0xE0 && (rgb & 0xFF) >= 0xE0;
}

// Frames on the main thread (0) or on the engine thread (1), which hands the
// pop-up to the main thread and waits.
class PopupMenusOnXvfb : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
        if (!server.Start(640, 480)) GTEST_SKIP() << "Xvfb is not available";
        root = support::MakeTempFolder("talvek-popup-xvfb-");
        ASSERT_FALSE(root.empty());
        game = root / "game";
        std::filesystem::create_directories(game);
        std::filesystem::create_directories(root / "run");
        std::ofstream(game / "Game.exe").put('\0');
        std::ofstream(game / "tkcfg.dat", std::ios::binary) << std::string(128, '\0');
        tkasm::AssembleResult set = tkasm::Assemble(".engine_thread " + std::to_string(GetParam()) + kScript);
        ASSERT_TRUE(set.ok) << set.error;
        std::string error;
        ASSERT_TRUE(tkasm::WritePack(set.files, (game / "data.tpf").string(), false, error)) << error;
        display = server.Display();
        pid = xvfbtest::StartPlayer(game.string(), display, (root / "run").string(), game.string());
        ASSERT_GE(pid, 0);
        x = xvfbtest::OpenDisplay(display);
        ASSERT_NE(x, nullptr);
        window = xvfbtest::WaitForWindow(x, "popup menus");
        ASSERT_NE(window, 0u) << "the player's window never appeared";
    }
    void TearDown() override {
        if (pid > 0) {
            int status = 0;
            xvfbtest::WaitForPlayer(pid, status, false);
        }
        if (x) XCloseDisplay(x);
        if (!root.empty()) std::filesystem::remove_all(root);
    }

    std::string Written() {
        std::ifstream in(game / "chosen.txt", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Polls up to 30 s (the sanitizer build on a loaded machine is slow).
    template <class F>
    bool WaitFor(F&& done) {
        for (int i = 0; i < 1500; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool WaitForText(const std::string& want) {
        return WaitFor([&] { return Written() == want + "\r\n"; });
    }
    // A pop-up opens with its corner at the pointer (the script puts it at
    // client (40, 30); a window mapped late may miss that warp, so the test
    // looks where the pointer is). The screen point `dx` into item `index`.
    void PopupItem(int index, int dx, int& sx, int& sy) const {
        sx = popupX + plat::kMenuFrame + dx;
        sy = popupY + plat::kMenuFrame + index * plat::kMenuItemHeight + plat::kMenuItemHeight / 2;
    }
    bool PopupShown() {
        Window rootWindow = 0, child = 0;
        int wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(x, DefaultRootWindow(x), &rootWindow, &child, &popupX, &popupY, &wx, &wy, &mask)) {
            return false;
        }
        int sx = 0, sy = 0;
        PopupItem(0, 4, sx, sy);
        testsupport::Screenshot shot;
        return testsupport::TakeScreenshot(display, shot) && sx < shot.width && sy < shot.height &&
               IsMenuBackground(shot.At(sx, sy));
    }
    bool ClickItem(int index) {
        int sx = 0, sy = 0;
        PopupItem(index, 20, sx, sy);
        return xvfbtest::XdoTool(display, {"mousemove", std::to_string(sx), std::to_string(sy), "click", "1"});
    }

    testsupport::XvfbServer server;
    std::filesystem::path root, game;
    std::string display;
    pid_t pid = -1;
    Display* x = nullptr;
    Window window = 0;
    int popupX = 0, popupY = 0;
};

TEST_P(PopupMenusOnXvfb, ChoicesReachTheScriptByMouseAndKeyboard) {
    // A click on the second item.
    ASSERT_TRUE(WaitFor([&] { return PopupShown(); })) << "no pop-up at the pointer; written: " << Written();
    ASSERT_TRUE(ClickItem(1));
    ASSERT_TRUE(WaitForText("12 ")) << Written();
    // Escape chooses nothing.
    ASSERT_TRUE(WaitFor([&] { return PopupShown(); })) << "the second pop-up did not show; written: " << Written();
    ASSERT_TRUE(xvfbtest::XdoTool(display, {"key", "Escape"}));
    ASSERT_TRUE(WaitForText("12 0 ")) << Written();
    // The keyboard: down to the submenu, Right opens it, Enter picks its item.
    ASSERT_TRUE(WaitFor([&] { return PopupShown(); })) << "the third pop-up did not show; written: " << Written();
    ASSERT_TRUE(xvfbtest::XdoTool(display, {"key", "Down", "Down", "Down", "Right", "Return"}));
    ASSERT_TRUE(WaitForText("12 0 13 ")) << Written();
    // A click outside dismisses it.
    ASSERT_TRUE(WaitFor([&] { return PopupShown(); })) << "the fourth pop-up did not show; written: " << Written();
    ASSERT_TRUE(xvfbtest::XdoTool(
        display, {"mousemove", std::to_string(popupX + 200), std::to_string(popupY + 120), "click", "1"}));
    ASSERT_TRUE(WaitForText("12 0 13 0 ")) << Written();
    // The item's "&" letter chooses it.
    ASSERT_TRUE(WaitFor([&] { return PopupShown(); })) << "the fifth pop-up did not show; written: " << Written();
    ASSERT_TRUE(xvfbtest::XdoTool(display, {"key", "a"}));
    ASSERT_TRUE(WaitForText("12 0 13 0 11 ")) << Written();

    // The bar: F10, Down opens its first menu, Down and Enter pick the second item.
    ASSERT_TRUE(xvfbtest::XdoTool(display, {"key", "F10", "Down", "Down", "Return"}));
    ASSERT_TRUE(WaitForText("12 0 13 0 11 bar22 ")) << Written();
    // Alt and the underlined letter open that menu; Enter picks its first item.
    ASSERT_TRUE(xvfbtest::XdoTool(display, {"key", "alt+h", "Return"}));
    ASSERT_TRUE(WaitForText("12 0 13 0 11 bar22 bar31 ")) << Written();

    // Closing the window while a pop-up is open ends the pop-up and the
    // player (with frames on the engine thread too: the close is dispatched
    // between frames even when every frame runs late).
    ASSERT_TRUE(WaitFor([&] { return PopupShown(); })) << "the last pop-up did not show; written: " << Written();
    xvfbtest::SendClose(x, window);
    int status = 0;
    EXPECT_TRUE(xvfbtest::WaitForPlayer(pid, status)) << "the close did not end the player";
    pid = -1;
}

INSTANTIATE_TEST_SUITE_P(FrameThreads, PopupMenusOnXvfb, ::testing::Values(0, 1));

}  // namespace
