// The SDL back end on SDL's dummy video driver: no display needed.
#include <gtest/gtest.h>

#include <cstdlib>

#include <SDL.h>

#include "platform/sdl/video_sdl.h"
#include "platform/video.h"
#include "platform/window_host.h"

// Takes one window through its whole life, from creation to the point where its id is no longer
// alive.
TEST(SdlWindows, CreatePresentAndPollOnTheDummyDriver) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (!plat::StartSdlVideo()) GTEST_SKIP() << "SDL video cannot start here";
    const plat::WindowBackend* sdl = plat::SdlWindows();
    ASSERT_NE(sdl, nullptr);
    plat::WindowCreateParams params;
    params.clientWidth = 32;
    params.clientHeight = 16;
    params.title = "test";
    plat::WindowId id = sdl->Create(params);
    ASSERT_NE(id, plat::kNoWindow);
    EXPECT_TRUE(sdl->IsAlive(id));
    // Four bytes per pixel: 32 * 16 * 4 is 2048 bytes, in rows of 32 * 4 = 128 bytes, the stride
    // passed to Present.
    std::vector<uint8_t> pixels(32 * 16 * 4, 0x80);
    sdl->Show(id, true);
    sdl->Present(id, pixels.data(), 32, 16, 32 * 4, plat::RectI{0, 0, 32, 16}, 0, 0);
    sdl->FillBlack(id, plat::RectI{0, 0, 8, 8});
    int w = 0, h = 0;
    EXPECT_TRUE(sdl->GetClientSize(id, w, h));
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);
    plat::WindowEvent e;
    // Ten polls are a fixed bound, so the test ends whatever the queue holds; an empty queue is
    // fine, as the result is not used.
    for (int i = 0; i < 10; ++i) sdl->PollEvent(e);
    sdl->Destroy(id);
    EXPECT_FALSE(sdl->IsAlive(id));
    plat::StopSdlVideo();
}

// The desktop's screen saver stays off unless the player allows it.
TEST(SdlWindows, DesktopScreenSaverFollowsThePlayer) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // The choice is made before video starts, so the start itself has to apply it. The later calls
    // must take effect at once on the running session.
    plat::AllowDesktopScreenSaver(false);
    if (!plat::StartSdlVideo()) GTEST_SKIP() << "SDL video cannot start here";
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());
    plat::AllowDesktopScreenSaver(true);
    EXPECT_TRUE(SDL_IsScreenSaverEnabled());
    plat::AllowDesktopScreenSaver(false);
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());
    plat::StopSdlVideo();
}

// Display modes and fullscreen on the dummy driver: its one mode switches,
// another size has no mode, and the window comes back at its own size.
TEST(SdlWindows, FullscreenOnTheDummyDriver) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (!plat::StartSdlVideo()) GTEST_SKIP() << "SDL video cannot start here";
    const plat::WindowBackend* sdl = plat::SdlWindows();
    ASSERT_NE(sdl, nullptr);
    plat::DisplayMode mode;
    ASSERT_TRUE(sdl->GetDisplayMode(0, 0, mode));
    EXPECT_GT(mode.width, 0);
    // The depth must fill whole bytes, as 32 bits do with four.
    EXPECT_EQ(mode.bitsPerPixel % 8, 0);
    plat::DisplayMode past;
    // An index past the last mode returns false, which lets a caller list modes by counting up
    // until the call fails.
    EXPECT_FALSE(sdl->GetDisplayMode(0, 100000, past));
    plat::WindowCreateParams params;
    params.clientWidth = 64;
    params.clientHeight = 48;
    plat::WindowId id = sdl->Create(params);
    ASSERT_NE(id, plat::kNoWindow);
    sdl->Show(id, true);
    int w = 0, h = 0;
    // A size without a mode is refused with NoMode, and the window must still be able to enter
    // fullscreen on the next call. The bit depth is the real one, so only the size can be the
    // reason.
    EXPECT_EQ(sdl->EnterFullscreen(id, 0, plat::DisplayMode{333, 222, mode.bitsPerPixel}, w, h),
              plat::FullscreenResult::NoMode);
    ASSERT_EQ(sdl->EnterFullscreen(id, 0, mode, w, h), plat::FullscreenResult::Switched);
    EXPECT_EQ(w, mode.width);
    EXPECT_EQ(h, mode.height);
    sdl->LeaveFullscreen(id);
    // The window's own size is asked for after fullscreen has been left. Some events are then
    // polled before the size is read back, and w and h still hold the fullscreen size until that
    // read.
    sdl->SetClientSize(id, 64, 48);
    plat::WindowEvent e;
    for (int i = 0; i < 10; ++i) sdl->PollEvent(e);
    EXPECT_TRUE(sdl->GetClientSize(id, w, h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_FALSE(sdl->IsMinimized(id));
    int ew = 0, eh = 0;
    EXPECT_EQ(sdl->CreateEmbeddedWindow(12345, ew, eh), plat::kNoWindow) << "only an X11 host embeds";
    sdl->Destroy(id);
    plat::StopSdlVideo();
}
