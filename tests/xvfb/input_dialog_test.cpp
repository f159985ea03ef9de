// The input dialog in a real window: a script asks for a name, the dialog
// is drawn over the game window, text typed with xdotool reaches the
// script, which writes it to a file and quits.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

bool IsDialogBackground(uint32_t rgb) {
    // The light dialog style: a grey near 0xF0F0F0; the game screen is black.
    return ((rgb >> 16) & 0xFF) >= 0xE0 && ((rgb >> 8) & 0xFF) >= 0xE0 && (rgb & 0xFF) >= 0xE0;
}

}  // namespace

TEST(InputDialogOnXvfb, TypedTextReachesTheScript) {
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
    testsupport::XvfbServer server;
    if (!server.Start(800, 600)) GTEST_SKIP() << "Xvfb is not available";
    std::filesystem::path root = support::MakeTempFolder("talvek-input-xvfb-");
    ASSERT_FALSE(root.empty());
    std::filesystem::path game = root / "game";
    std::filesystem::create_directories(game);
    std::filesystem::create_directories(root / "run");
    std::ofstream(game / "Game.exe").put('\0');
    std::ofstream(game / "tkcfg.dat", std::ios::binary) << std::string(128, '\0');
    tkasm::AssembleResult set = tkasm::Assemble(
        ".title \"input dialog\"\n.var string s = \"\"\n.var string path = \"typed.txt\"\n"
        "*SYSTEM_START\nwait frames=3\n"
        "msgbox input=1, caption=\"Name\", message=\"Who are you?\", initial=\"\", text=s\n"
        "service code=15, texta=path, textb=s\nquit\n");
    ASSERT_TRUE(set.ok) << set.error;
    std::string error;
    ASSERT_TRUE(tkasm::WritePack(set.files, (game / "data.tpf").string(), false, error)) << error;

    std::string display = server.Display();
    // In the game folder, so the script's file lands there.
    pid_t pid = xvfbtest::StartPlayer(game.string(), display, (root / "run").string(), game.string());
    ASSERT_GE(pid, 0);
    Display* x = xvfbtest::OpenDisplay(display);
    Window window = xvfbtest::WaitForWindow(x, "input dialog");
    // The dialog is drawn over the middle of the game window.
    bool dialogSeen = false;
    for (int i = 0; window && i < 600 && !dialogSeen; ++i) {
        XWindowAttributes a{};
        int cx = 0, cy = 0;
        Window child = 0;
        testsupport::Screenshot shot;
        if (XGetWindowAttributes(x, window, &a) && a.map_state == IsViewable &&
            XTranslateCoordinates(x, window, DefaultRootWindow(x), a.width / 2, a.height / 2, &cx, &cy, &child) &&
            testsupport::TakeScreenshot(display, shot) && cx >= 0 && cy >= 0 && cx < shot.width && cy < shot.height) {
            dialogSeen = IsDialogBackground(shot.At(cx, cy));
        }
        if (!dialogSeen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    bool typed = dialogSeen && xvfbtest::XdoTool(display, {"type", "--delay", "30", "Taro 42"}) &&
                 xvfbtest::XdoTool(display, {"key", "Return"});
    int status = -1;
    bool ended = xvfbtest::WaitForPlayer(pid, status, typed);
    if (x) XCloseDisplay(x);
    std::ifstream in(game / "typed.txt", std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(root);
    ASSERT_NE(window, 0u) << "the player's window never appeared";
    ASSERT_TRUE(dialogSeen) << "no dialog over the game window";
    ASSERT_TRUE(typed) << "xdotool failed";
    ASSERT_TRUE(ended) << "the script did not go on after the dialog";
    EXPECT_EQ(written, "Taro 42\r\n");
}
