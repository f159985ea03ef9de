/*
 * Checks the headless windows pixel by pixel, the PNG files written from presents, the order of
 * injected events, and calls handed to the main thread. The window tests share one process-wide
 * back end, which the fixture resets before each test: they create a window, present an image to
 * it and read back the window's image or its call log. Expected pixels come from a plain reference
 * copy or from libpng, not from the code under test.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/headless/video_headless_test_controls.h"
#include "platform/main_thread.h"
#include "platform/window_host.h"
#include "support/watchdog.h"
#include "support/temp_folder.h"

namespace {

// Splits 0xAARRGGBB into the bytes B, G, R, A, so 0xFFFF0000 is stored as 00 00 FF FF. Rows have
// no padding: the stride is w * 4.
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
    // The top byte is widened to unsigned first, as 0xFF shifted by 24 does not fit a signed int;
    // the lower bytes fit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

class HeadlessWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Windows, log and queued events would otherwise carry over from the test before. The
        // tests also count on the first window being number 0 in the log.
        plat::ResetHeadlessWindows();
        plat::SetHeadlessWindowLog(true);
    }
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
    // The 10x2 rectangle placed at 6,3 in an 8x4 window leaves room for just these two pixels:
    // columns 6 and 7 of row 3. Their neighbours must keep the zero of a new window.
    EXPECT_EQ(PixelAt(image, w, 6, 3), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(image, w, 7, 3), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(image, w, 5, 3), 0u);
    EXPECT_EQ(PixelAt(image, w, 6, 2), 0u);
    std::vector<std::string> log = plat::HeadlessWindowLog();
    // The first line is the window's creation. The second gives the rectangle as it was asked for,
    // before clipping.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "present 0 2,1 10x2 at 6,3");
}

// Rectangles reaching past either edge of the image or of the client area,
// on every side: the window holds exactly the pixels a one-pixel-at-a-time
// clipped copy would give, and nothing else changes.
TEST_F(HeadlessWindowsTest, PresentClipsOnEverySide) {
    struct Case {
        plat::RectI src;
        int dstX, dstY;
    };
    // Cutting the source on the left or top must also move the target: source -2,-1 placed at 0,0
    // puts image pixel 0,0 at window pixel 2,1. Several cases must draw nothing, such as a target
    // at x 7 in a window 7 wide, a source wholly left of the image, or a width of 0.
    const Case cases[] = {
        {{0, 0, 6, 5}, 0, 0},    {{-2, -1, 6, 5}, 0, 0}, {{1, 1, 3, 2}, -2, -1}, {{3, 2, 9, 9}, 4, 2},
        {{0, 0, 6, 5}, 7, 0},    {{0, 0, 6, 5}, -6, 0},  {{-3, 0, 2, 5}, 0, 0},  {{0, 0, 0, 5}, 0, 0},
        {{2, 0, 6, 5}, -1, -4},  {{0, 0, 6, 5}, 1, 3},
    };
    constexpr int kImageW = 6, kImageH = 5, kClientW = 7, kClientH = 4;
    std::vector<uint8_t> image(static_cast<size_t>(kImageW) * kImageH * 4);
    // As 7 is odd, the values repeat only after 256 bytes. The image has 120, so all its bytes
    // differ and a pixel from the wrong place cannot pass.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src.x << "," << c.src.y << " " << c.src.w << "x" << c.src.h << " at "
                                        << c.dstX << "," << c.dstY);
        // A new window for every case, so it starts from zeros just as the expected image does.
        plat::ResetHeadlessWindows();
        plat::WindowCreateParams params;
        params.clientWidth = kClientW;
        params.clientHeight = kClientH;
        plat::WindowId id = b.Create(params);
        b.Present(id, image.data(), kImageW, kImageH, kImageW * 4, c.src, c.dstX, c.dstY);
        std::vector<uint8_t> expected(static_cast<size_t>(kClientW) * kClientH * 4, 0);
        for (int row = 0; row < c.src.h; ++row) {
            for (int col = 0; col < c.src.w; ++col) {
                int sx = c.src.x + col, sy = c.src.y + row, dx = c.dstX + col, dy = c.dstY + row;
                // A pixel counts only if it lies inside both the image and the client area.
                if (sx < 0 || sy < 0 || sx >= kImageW || sy >= kImageH || dx < 0 || dy < 0 || dx >= kClientW || dy >= kClientH) continue;
                std::memcpy(&expected[(static_cast<size_t>(dy) * kClientW + dx) * 4], &image[(static_cast<size_t>(sy) * kImageW + sx) * 4], 4);
            }
        }
        int w = 0, h = 0;
        EXPECT_EQ(plat::HeadlessWindowImage(id, w, h), expected);
    }
}

// The call log is off until a test turns it on, and then keeps only the
// latest lines however many frames a run presents.
TEST_F(HeadlessWindowsTest, WindowLogIsOffUntilAskedAndBounded) {
    plat::WindowCreateParams params;
    params.clientWidth = 2;
    params.clientHeight = 2;
    std::vector<uint8_t> pixels = Solid(2, 2, 0xFF00FF00);
    // SetUp has turned the log on, so it is turned off here; neither the creation nor the present
    // below may leave a line.
    plat::SetHeadlessWindowLog(false);
    plat::WindowId id = b.Create(params);
    b.Present(id, pixels.data(), 2, 2, 8, plat::RectI{0, 0, 2, 2}, 0, 0);
    EXPECT_TRUE(plat::HeadlessWindowLog().empty());
    plat::SetHeadlessWindowLog(true);
    const size_t presents = plat::kHeadlessWindowLogLines + 10;
    // The x position runs 0, 1, 2, 0 and so on, which marks each line so that the checks can tell
    // which presents were kept.
    for (size_t i = 0; i < presents; ++i) b.Present(id, pixels.data(), 2, 2, 8, plat::RectI{0, 0, 2, 2}, static_cast<int>(i % 3), 0);
    std::vector<std::string> log = plat::HeadlessWindowLog();
    ASSERT_EQ(log.size(), plat::kHeadlessWindowLogLines);
    EXPECT_EQ(log.back(), "present 0 0,0 2x2 at " + std::to_string((presents - 1) % 3) + ",0");
    // Ten lines more than the limit were written, so the oldest one kept is present 10, at x 10 %
    // 3 = 1.
    EXPECT_EQ(log.front(), "present 0 0,0 2x2 at " + std::to_string((presents - plat::kHeadlessWindowLogLines) % 3) + ",0");
}

// Captures decode, through the reference PNG library, to exactly the
// window's pixels: smooth ramps, noise, repeated rows and a flat run.
TEST(CapturePng, DecodesToTheExactImage) {
    const std::filesystem::path dir = support::MakeTempFolder("talvek-capture-exact-");
    ASSERT_FALSE(dir.empty());
    struct Size {
        int w, h;
    };
    for (Size size : {Size{1, 1}, Size{3, 7}, Size{640, 480}}) {
        SCOPED_TRACE(testing::Message() << size.w << "x" << size.h);
        // Filled with 0xEE below, the 12 spare bytes per row reveal a writer that takes rows as
        // packed: the colours would then be shifted.
        const size_t stride = static_cast<size_t>(size.w) * 4 + 12;  // a padded source row
        std::vector<uint8_t> pixels(stride * size.h, 0xEE);
        uint32_t seed = 12345;
        for (int y = 0; y < size.h; ++y) {
            for (int x = 0; x < size.w; ++x) {
                uint8_t* p = &pixels[y * stride + static_cast<size_t>(x) * 4];
                // A fixed seed and wrapping unsigned arithmetic give the same noise on every run.
                seed = seed * 1103515245u + 12345u;
                const bool repeat = y % 5 == 4 && y > 0;
                if (repeat) {
                    // Rows 4, 9, 14 and so on copy the row above, whatever band they fall in.
                    std::memcpy(p, p - stride, 4);
                } else if (y < size.h / 3) {
                    // Three bands by height: at 480 rows, ramps to row 159, noise to 319, then
                    // flat. At height 1 both limits are 0, so the single pixel is flat.
                    p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = static_cast<uint8_t>(x + y);
                } else if (y < 2 * size.h / 3) {
                    p[0] = static_cast<uint8_t>(seed >> 24), p[1] = static_cast<uint8_t>(seed >> 16), p[2] = static_cast<uint8_t>(seed >> 8);
                } else {
                    p[0] = 10, p[1] = 20, p[2] = 30;
                }
                p[3] = static_cast<uint8_t>(seed >> 4);  // not written: captures are opaque
            }
        }
        const std::string path = (dir / "frame.png").string();
        ASSERT_TRUE(plat::WritePngBgra(path, pixels.data(), size.w, size.h, stride));
        png_image read{};
        // libpng wants the version before the read begins. The format is set after the header is
        // read but before the buffer is sized, since PNG_IMAGE_SIZE depends on it.
        read.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&read, path.c_str())) << read.message;
        ASSERT_EQ(static_cast<int>(read.width), size.w);
        ASSERT_EQ(static_cast<int>(read.height), size.h);
        read.format = PNG_FORMAT_BGRA;
        std::vector<uint8_t> back(PNG_IMAGE_SIZE(read));
        // A row stride of 0 asks libpng for packed rows, which is why the comparison below indexes
        // by width and not by stride.
        ASSERT_TRUE(png_image_finish_read(&read, nullptr, back.data(), 0, nullptr)) << read.message;
        // Mismatches are summed, as a check per pixel could print 307200 failures for the largest
        // size.
        int wrong = 0;
        for (int y = 0; y < size.h; ++y) {
            for (int x = 0; x < size.w; ++x) {
                const uint8_t* want = &pixels[y * stride + static_cast<size_t>(x) * 4];
                const uint8_t* got = &back[(static_cast<size_t>(y) * size.w + x) * 4];
                wrong += want[0] != got[0] || want[1] != got[1] || want[2] != got[2] || got[3] != 255;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    std::filesystem::remove_all(dir);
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
    // Only a quarter of the window changes, yet this present must write a file of its own.
    b.Present(id, blue.data(), 4, 4, 16, plat::RectI{0, 0, 2, 2}, 0, 0);
    // Capturing is a process-wide setting, so it is reset before the files are counted and the
    // folder removed.
    plat::SetCaptureFolder("");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().extension(), ".png");
        // Eight bytes is the PNG signature alone, so a file must hold more than that.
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
    // PollEvent and WaitEvent take from the same queue. Once it is empty, the wait below gives up
    // after its time and returns false.
    ASSERT_TRUE(b.WaitEvent(e, 10));
    EXPECT_EQ(e.type, plat::WindowEventType::Close);
    EXPECT_FALSE(b.WaitEvent(e, 5));
}

TEST(MainThreadCalls, RunOnTheMainThreadWhileItServes) {
    // If the call were never served, the join below would block for good.
    support::Watchdog dog(60, "main-thread call test");
    plat::SetMainThread();
    std::thread::id ranOn;
    std::atomic<bool> done{false};
    std::thread other([&] {
        std::function<void()> call = [&] { ranOn = std::this_thread::get_id(); };
        // Returns only when the call has run, so done also means that ranOn is written. Had the
        // call not run, ranOn would equal no thread's id and the last check would fail.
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
