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
#include "x11_windows.h"

namespace {

// A packed game of one script in root/game, and root/run for its runtime folder.
void MakeGame(const std::filesystem::path& root, const char* script) {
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
    tkasm::AssembleResult set = tkasm::Assemble(script);
    ASSERT_TRUE(set.ok) << set.error;
    std::string error;
    ASSERT_TRUE(tkasm::WritePack(set.files, (game / "data.tpf").string(), false, error)) << error;
}

}  // namespace

TEST(BusyScriptOnXvfb, TheWindowMapsAndItsCloseEndsThePlayer) {
    testsupport::XvfbServer server;
    if (!server.Start(800, 600)) GTEST_SKIP() << "Xvfb is not available";
    std::filesystem::path root = support::MakeTempFolder("talvek-busy-xvfb-");
    ASSERT_FALSE(root.empty());
    std::filesystem::path game = root / "game";
    ASSERT_NO_FATAL_FAILURE(MakeGame(root, ".title \"busy close\"\n*SYSTEM_START\n*SPIN\ngoto SPIN\n"));

    std::string display = server.Display();
    // The frame limit ends a player the close failed to end.
    pid_t pid = xvfbtest::StartPlayer(game.string(), display, (root / "run").string(), "", "1200");
    ASSERT_GE(pid, 0);
    Display* x = xvfbtest::OpenDisplay(display);
    Window window = xvfbtest::WaitForWindow(x, "busy close");
    bool mapped = false;
    for (int i = 0; window && i < 1200 && !mapped; ++i) {  // up to 60 s
        XWindowAttributes attributes{};
        mapped = XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable;
        if (!mapped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (window) xvfbtest::SendClose(x, window);
    int status = -1;
    bool ended = xvfbtest::WaitForPlayer(pid, status);
    if (x) XCloseDisplay(x);
    std::filesystem::remove_all(root);
    ASSERT_NE(window, 0u) << "the player's window never appeared";
    EXPECT_TRUE(mapped) << "the window never mapped";
    ASSERT_TRUE(ended) << "the close did not end the busy player";
    EXPECT_TRUE(WIFEXITED(status)) << status;
}

// The display going away under a running player (the X server ends) ends the
// player promptly: the threads it leaves running must neither touch what the
// exit frees nor hold the exit up.
TEST(BusyScriptOnXvfb, TheDisplayGoingAwayEndsThePlayer) {
    testsupport::XvfbServer server;
    if (!server.Start(800, 600)) GTEST_SKIP() << "Xvfb is not available";
    std::filesystem::path root = support::MakeTempFolder("talvek-xgone-xvfb-");
    ASSERT_FALSE(root.empty());
    std::filesystem::path game = root / "game";
    ASSERT_NO_FATAL_FAILURE(MakeGame(root, ".title \"display gone\"\n*SYSTEM_START\n*SPIN\nwait frames=1\ngoto SPIN\n"));

    std::string display = server.Display();
    pid_t pid = xvfbtest::StartPlayer(game.string(), display, (root / "run").string(), "", "100000");
    ASSERT_GE(pid, 0);
    Display* x = xvfbtest::OpenDisplay(display);
    Window window = xvfbtest::WaitForWindow(x, "display gone");
    if (x) XCloseDisplay(x);
    ASSERT_NE(window, 0u) << "the player's window never appeared";
    server.Stop();
    int status = -1;
    bool ended = xvfbtest::WaitForPlayer(pid, status);
    std::filesystem::remove_all(root);
    ASSERT_TRUE(ended) << "the player hung when its display went away";
    ASSERT_TRUE(WIFEXITED(status)) << "the player died of a signal: " << status;
    EXPECT_NE(WEXITSTATUS(status), 0);
}
