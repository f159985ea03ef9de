// The SDL back end on a real (virtual) X display: what it presents is on screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/sdl/video_sdl.h"
#include "platform/window_host.h"
#include "support/xvfb.h"

// Presents a two-colour image in an undecorated window over and over until a screenshot shows both
// colours where the window lies. One sample from each half catches swapped colour channels as well
// as a shifted or missing picture.
TEST(SdlOnXvfb, PresentedPixelsReachTheScreen) {
    testsupport::XvfbServer server;
    if (!server.Start(640, 480)) GTEST_SKIP() << "Xvfb is not available";
    // Both variables must be settled before SDL starts, as it picks its driver and display then.
    setenv("DISPLAY", server.Display().c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_TRUE(plat::StartSdlVideo());
    const plat::WindowBackend* sdl = plat::SdlWindows();
    ASSERT_NE(sdl, nullptr);
    plat::WindowCreateParams params;
    params.clientWidth = 200;
    params.clientHeight = 100;
    params.x = 50;
    params.y = 60;
    params.decorated = false;
    plat::WindowId id = sdl->Create(params);
    ASSERT_NE(id, plat::kNoWindow);
    sdl->Show(id, true);
    // Left half orange, right half teal.
    std::vector<uint8_t> image(200 * 100 * 4);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            uint8_t* p = &image[(static_cast<size_t>(y) * 200 + x) * 4];
            uint32_t rgb = x < 100 ? 0xFF8000 : 0x008080;
            // Bytes run blue, green, red, alpha: orange 0xFF8000 is stored as 00 80 FF FF.
            p[0] = rgb & 0xFF;
            p[1] = (rgb >> 8) & 0xFF;
            p[2] = (rgb >> 16) & 0xFF;
            p[3] = 255;
        }
    }
    testsupport::Screenshot shot;
    bool seen = false;
    // Gives up after 40 rounds, at least two seconds of sleeping.
    for (int attempt = 0; attempt < 40 && !seen; ++attempt) {
        sdl->Present(id, image.data(), 200, 100, 200 * 4, plat::RectI{0, 0, 200, 100}, 0, 0);
        plat::WindowEvent e;
        while (sdl->PollEvent(e)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int wx = 0, wy = 0;
        sdl->GetPosition(id, wx, wy);
        if (!testsupport::TakeScreenshot(server.Display(), shot)) continue;
        // Screenshot coordinates are the screen's, so the window's position is added: at (50, 60)
        // the samples are (60, 70) and (240, 150).
        seen = shot.At(wx + 10, wy + 10) == 0xFF8000u && shot.At(wx + 190, wy + 90) == 0x008080u;
    }
    // EXPECT, not ASSERT, so a failure still reaches the teardown below.
    EXPECT_TRUE(seen) << "the window image did not appear on the screen";
    sdl->Destroy(id);
    testsupport::PinLoadedLibraries();
    plat::StopSdlVideo();
}
