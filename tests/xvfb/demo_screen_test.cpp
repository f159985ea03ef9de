// The demo game in a real window: started as its own process with the SDL
// back end on a private X server, its composed scene is on the screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/xvfb.h"
#include "x11_windows.h"

namespace {

// The sky of the demo's background at row y: it depends on the row alone.
uint32_t SkyAt(int y) {
    double t = y / 479.0;
    int r = static_cast<int>(40 + 180 * t), g = static_cast<int>(30 + 70 * t), b = static_cast<int>(110 - 40 * t);
    return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
}

// Finds the game screen by its top rows of sky; false when it is not on screen.
bool FindScene(const testsupport::Screenshot& shot, int& left, int& top) {
    for (int y = 0; y + 40 < shot.height; ++y) {
        for (int x = 0; x + 640 <= shot.width; ++x) {
            if (shot.At(x, y) != SkyAt(0)) continue;
            // Both ends of the first row and a row further down must match.
            if (shot.At(x + 639, y) == SkyAt(0) && shot.At(x + 320, y + 40) == SkyAt(40) &&
                (x == 0 || shot.At(x - 1, y) != SkyAt(0))) {
                left = x;
                top = y;
                return true;
            }
        }
    }
    return false;
}

TEST(DemoOnXvfb, TheComposedSceneIsOnScreen) {
    testsupport::XvfbServer server;
    if (!server.Start(1024, 768)) GTEST_SKIP() << "Xvfb is not available";
    std::string game = std::string(TALVEK_BINARY_DIR) + "/games/demo/game";
    // A private runtime folder: other tests' players hold their own
    // single-instance locks at the same time.
    char runtime[] = "/tmp/talvek-xvfb-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    pid_t pid = xvfbtest::StartPlayer(game, server.Display(), runtime, std::string(), "600");
    ASSERT_GE(pid, 0);
    testsupport::Screenshot shot;
    int left = -1, top = -1;
    bool seen = false;
    for (int attempt = 0; attempt < 300 && !seen; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (testsupport::TakeScreenshot(server.Display(), shot)) seen = FindScene(shot, left, top);
    }
    testsupport::StopProcess(pid);
    std::filesystem::remove_all(runtime);
    ASSERT_TRUE(seen) << "the demo's scene never appeared on the screen";
    // The window is centred in the work area, which is the whole screen here;
    // the demo's menu bar (21 pixels) then grew it downwards.
    EXPECT_EQ(left, (1024 - 640) / 2);
    EXPECT_EQ(top, (768 - 480) / 2 + 21);
    // The title menu's last button is drawn over the sky: its top border row.
    uint32_t border = shot.At(left + 300, top + 342);
    EXPECT_NE(border, SkyAt(342)) << "the title menu is drawn over the background";
}

}  // namespace
