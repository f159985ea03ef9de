#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/headless/video_headless_test_controls.h"
#include "platform/main_thread.h"
#include "platform/window_host.h"
#include "support/watchdog.h"
#include "support/temp_folder.h"

namespace {

std::vector<uint8_t> Solid(int w, int h, uint32_t bgra) {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = bgra & 0xFF;
        pixels[i + 1] = (bgra >> 8) & 0xFF;
        pixels[i + 2] = (bgra >> 16) & 0xFF;
        pixels[i + 3] = bgra >> 24;
    }
    return pixels;
}

uint32_t PixelAt(const std::vector<uint8_t>& image, int width, int x, int y) {
    const uint8_t* p = image.data() + (static_cast<size_t>(y) * width + x) * 4;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

class HeadlessWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { plat::ResetHeadlessWindows(); }
    const plat::WindowBackend& b = plat::HeadlessWindows();
};

TEST_F(HeadlessWindowsTest, PresentCopiesOnlyTheSourceRectangleClipped) {
    plat::WindowCreateParams params;
    params.clientWidth = 8;
    params.clientHeight = 4;
    plat::WindowId id = b.Create(params);
    std::vector<uint8_t> red = Solid(8, 4, 0xFFFF0000);
    // A rectangle reaching past the client area is clipped, not written outside it.
    b.Present(id, red.data(), 8, 4, 8 * 4, plat::RectI{2, 1, 10, 2}, 6, 3);
    int w = 0, h = 0;
    std::vector<uint8_t> image = plat::HeadlessWindowImage(id, w, h);
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 4);
    EXPECT_EQ(PixelAt(image, w, 6, 3), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(image, w, 7, 3), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(image, w, 5, 3), 0u);
    EXPECT_EQ(PixelAt(image, w, 6, 2), 0u);
    std::vector<std::string> log = plat::HeadlessWindowLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "present 0 2,1 10x2 at 6,3");
}

TEST_F(HeadlessWindowsTest, CaptureWritesOnePngPerPresent) {
    const std::filesystem::path dir = support::MakeTempFolder("talvek-capture-");
    ASSERT_FALSE(dir.empty());
    plat::SetCaptureFolder(dir.string());
    plat::WindowCreateParams params;
    params.clientWidth = 4;
    params.clientHeight = 4;
    plat::WindowId id = b.Create(params);
    std::vector<uint8_t> blue = Solid(4, 4, 0xFF0000FF);
    b.Present(id, blue.data(), 4, 4, 16, plat::RectI{0, 0, 4, 4}, 0, 0);
    b.Present(id, blue.data(), 4, 4, 16, plat::RectI{0, 0, 2, 2}, 0, 0);
    plat::SetCaptureFolder("");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().extension(), ".png");
        EXPECT_GT(std::filesystem::file_size(entry.path()), 8u);
        ++files;
    }
    EXPECT_EQ(files, 2);
    std::filesystem::remove_all(dir);
}

TEST_F(HeadlessWindowsTest, InjectedEventsComeBackInOrder) {
    plat::WindowEvent key;
    key.type = plat::WindowEventType::KeyDown;
    key.key = 0x20;
    plat::InjectWindowEvent(key);
    plat::WindowEvent close;
    close.type = plat::WindowEventType::Close;
    plat::InjectWindowEvent(close);
    plat::WindowEvent e;
    ASSERT_TRUE(b.PollEvent(e));
    EXPECT_EQ(e.type, plat::WindowEventType::KeyDown);
    EXPECT_EQ(e.key, 0x20);
    ASSERT_TRUE(b.WaitEvent(e, 10));
    EXPECT_EQ(e.type, plat::WindowEventType::Close);
    EXPECT_FALSE(b.WaitEvent(e, 5));
}

TEST(MainThreadCalls, RunOnTheMainThreadWhileItServes) {
    support::Watchdog dog(60, "main-thread call test");
    plat::SetMainThread();
    std::thread::id ranOn;
    std::atomic<bool> done{false};
    std::thread other([&] {
        std::function<void()> call = [&] { ranOn = std::this_thread::get_id(); };
        plat::RunOnMainThread(call);
        done = true;
    });
    // The headless back end does not serve calls; serve them as a pump would.
    for (int i = 0; i < 2000 && !done; ++i) {
        plat::ServeMainThreadCalls();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    other.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
