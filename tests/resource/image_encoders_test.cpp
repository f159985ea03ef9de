/*
 * Saves images as BMP, PNG, WebP and JPEG into a temporary folder and checks the files, mostly by
 * decoding them again. BMP is also compared with a file spelled out byte by byte; PNG and lossless
 * WebP must return the stored pixels, JPEG may differ a little, and lossy WebP is checked for its
 * size. The failure test gives each saver a path that cannot be created and a record without
 * pixels, and looks for leftover files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/errors.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"
#include "resource/image_decoders.h"
#include "resource/image_encoders.h"
#include "support/image_makers.h"
#include "support/report_state.h"
#include "support/temp_folder.h"

using support::Bytes;
namespace fs = std::filesystem;

namespace {

class ImageEncodersTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::ResetReports();
        LoadWebpDll();
        mFolder = support::MakeTempFolder("talvek-encoders-");
        ASSERT_FALSE(mFolder.empty());
    }
    void TearDown() override {
        // The failure test ends with g_webpAvailable at 0, so the library is loaded again for the
        // next test.
        LoadWebpDll();
        std::error_code ec;
        fs::remove_all(mFolder, ec);
    }
    std::string PathOf(const char* name) const { return (mFolder / name).string(); }
    fs::path mFolder;
};

// A record holding the pixels as a decoder would leave them.
struct Image {
    support::TestRecord rec;
    // The buffer size comes from CgBufferBytes, and calloc keeps whatever px does not fill at
    // zero; px must not be larger than that. mImage and mPixels point to the same block, so there
    // is one allocation to free.
    Image(const Bytes& px, int32_t width, int32_t height, uint8_t alpha) {
        size_t bytes = 0;
        CgBufferBytes(width, height, bytes);
        rec.cg.mImage = static_cast<uint8_t*>(std::calloc(1, bytes));
        std::memcpy(rec.cg.mImage, px.data(), px.size());
        rec.cg.mPixels = rec.cg.mImage;
        rec.cg.mWidth = width;
        rec.cg.mHeight = height;
        rec.cg.mAlpha = alpha;
    }
};

Bytes ReadFile(const std::string& path) {
    // Text mode would turn CR LF pairs into LF on Windows and spoil the byte comparison.
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A smooth picture, which JPEG keeps close.
Bytes Gradient(int32_t width, int32_t height) {
    Bytes px(static_cast<size_t>(width) * height * 4);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * width + x) * 4];
            // At 32 by 24 the values stay in range, at most 31 * 4 = 124, 23 * 4 = 92 and 128 + 31
            // = 159, and neighbours differ by 4 at most. From a width of 65 on, x * 4 reaches 256
            // and wraps to 0, a hard edge that JPEG would blur.
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 4);
            p[2] = static_cast<uint8_t>(128 + x - y);
            p[3] = 255;
        }
    }
    return px;
}

std::string LastBox() {
    const auto boxes = plat::RecordedBoxes();
    return boxes.empty() ? std::string() : boxes.back().text;
}

}  // namespace

TEST_F(ImageEncodersTest, BmpIsByteExact) {
    // Three pixels, one of them fully transparent grey: the colour bytes are
    // kept and alpha goes.
    const Bytes px = {0x01, 0x02, 0x03, 0xFF, 0x80, 0x80, 0x80, 0x00, 0x0A, 0x0B, 0x0C, 0x7F};
    Image image(px, 3, 1, 1);
    const std::string path = PathOf("a.bmp");
    ASSERT_EQ(SaveBMP(&image.rec.cg, path.c_str()), 0);
    // The row takes 3 * 3 = 9 bytes and is padded to a multiple of 4, so 12. With 14 + 40 header
    // bytes the file is 54 + 12 = 66 long, the size stored after BM.
    const Bytes expected = {
        'B', 'M', 66, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
        40, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // information header
        0x01, 0x02, 0x03, 0x80, 0x80, 0x80, 0x0A, 0x0B, 0x0C, 0, 0, 0,  // the row and its padding
    };
    EXPECT_EQ(ReadFile(path), expected);

    // Rows go bottom-up and read back through the BMP decoder.
    const Bytes pattern = support::PatternPixels(5, 4, 255);
    // This pattern is opaque because the 24-bit file drops alpha, and pixels read back have 255
    // there. A row of 5 * 3 = 15 bytes also gets one byte of padding.
    Image tall(pattern, 5, 4, 0);
    ASSERT_EQ(SaveBMP(&tall.rec.cg, path.c_str()), 0);
    support::TestRecord back;
    ASSERT_EQ(DecodeBmp(ReadFile(path), back.cg, "a.bmp"), 0);
    EXPECT_EQ(back.Pixels(), pattern);
}

TEST_F(ImageEncodersTest, PngRoundTrips) {
    struct Case {
        const char* name;
        uint8_t alpha;
    } cases[] = {{"with alpha", 1}, {"without alpha", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes px = support::PatternPixels(13, 7, -1);
        Image image(px, 13, 7, c.alpha);
        const std::string path = PathOf("a.png");
        ASSERT_EQ(SavePNG(&image.rec.cg, path.c_str(), 9), 0);
        const Bytes file = ReadFile(path);
        ASSERT_GT(file.size(), 26u);
        // The colour type follows the signature, the chunk length and type, the width, the height
        // and the bit depth: 8 + 4 + 4 + 4 + 4 + 1 = 25. Type 6 is colour with alpha, type 2
        // colour alone.
        EXPECT_EQ(file[25], c.alpha ? 6 : 2) << "colour type";
        support::TestRecord back;
        ASSERT_EQ(DecodePng(file, back.cg, "a.png"), 0);
        EXPECT_EQ(back.cg.mAlpha, c.alpha);
        Bytes expected = px;
        // A record without alpha is saved as plain colour, so the varying alpha of the source is
        // lost and reads back as 255.
        if (!c.alpha) {
            for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
        }
        EXPECT_EQ(back.Pixels(), expected);
    }
}

TEST_F(ImageEncodersTest, WebpLosslessAndLossy) {
    const Bytes px = support::PatternPixels(21, 11, -1);
    Image image(px, 21, 11, 1);
    const std::string path = PathOf("a.webp");
    // A quality of 101 gives a lossless file, the 80 further down a lossy one. The tag of the
    // first chunk follows the 12-byte RIFF header, and VP8L marks a lossless stream.
    ASSERT_EQ(SaveWEBP(&image.rec.cg, path.c_str(), 101), 0);
    Bytes file = ReadFile(path);
    ASSERT_GT(file.size(), 16u);
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8L");
    support::TestRecord back;
    ASSERT_EQ(DecodeWebp(file, back.cg, "a.webp"), 0);
    // The comparison includes pixels with alpha 0, so the saver has to keep the colour beneath
    // them too.
    EXPECT_EQ(back.Pixels(), px);

    ASSERT_EQ(SaveWEBP(&image.rec.cg, path.c_str(), 80), 0);
    file = ReadFile(path);
    ASSERT_GT(file.size(), 16u);
    // Checks what the tag must not be, since a lossy file may begin with a plain VP8 chunk or,
    // when it carries alpha, with VP8X.
    EXPECT_NE(std::string(file.begin() + 12, file.begin() + 16), "VP8L");
    support::TestRecord lossy;
    ASSERT_EQ(DecodeWebp(file, lossy.cg, "a.webp"), 0);
    EXPECT_EQ(lossy.cg.mWidth, 21);
    EXPECT_EQ(lossy.cg.mHeight, 11);
}

TEST_F(ImageEncodersTest, JpegWithinTolerance) {
    const Bytes px = Gradient(32, 24);
    Image image(px, 32, 24, 0);
    const std::string path = PathOf("a.jpg");
    ASSERT_EQ(SaveJPEG(&image.rec.cg, path.c_str(), 95), 0);
    support::TestRecord back;
    ASSERT_EQ(DecodeJpeg(ReadFile(path), back.cg, "a.jpg"), 0);
    const Bytes got = back.Pixels();
    ASSERT_EQ(got.size(), px.size());
    int worst = 0;
    // Takes the largest difference of a single byte, alpha included, so one bad pixel cannot hide
    // in an average.
    for (size_t i = 0; i < px.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(px[i])));
    EXPECT_LE(worst, 12);
}

TEST_F(ImageEncodersTest, FailuresLeaveNoFile) {
    const Bytes px = support::PatternPixels(4, 4);
    Image image(px, 4, 4, 1);
    // A path below a file cannot be created.
    std::ofstream(PathOf("plain")) << "x";
    // An ordinary file cannot have entries below it, so creating this path fails whatever rights
    // the user has.
    const std::string unwritable = PathOf("plain") + "/x.img";
    // The lambdas fix the quality and capture nothing, so the four savers fit one function pointer
    // type. PNG signals failure with 1, the others with -1.
    struct Case {
        const char* name;
        int (*save)(const CGRecord*, const char*);
        int failed;
        std::string box;
    } cases[] = {
        {"BMP", [](const CGRecord* r, const char* p) { return SaveBMP(r, p); }, -1, "File Create Error."},
        {"PNG", [](const CGRecord* r, const char* p) { return SavePNG(r, p, 5); }, 1,
         "[SavePNG] File Create Error.\r\n\r\n"},
        {"JPEG", [](const CGRecord* r, const char* p) { return SaveJPEG(r, p, 90); }, -1, "File Create Error."},
        {"WebP", [](const CGRecord* r, const char* p) { return SaveWEBP(r, p, 90); }, -1,
         "[SaveWEBP] File Create Error.\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::ResetReports();
        EXPECT_EQ(c.save(&image.rec.cg, unwritable.c_str()), c.failed);
        // The two texts that end in a blank line are followed by the path; the plain text stands
        // alone.
        const std::string expected = c.box == "File Create Error." ? c.box : c.box + unwritable;
        EXPECT_EQ(LastBox(), expected);

        // A record without pixels is refused and the file left as it was.
        const std::string kept = PathOf("kept");
        std::ofstream(kept) << "old";
        // The missing pixels must be noticed before the file is opened for writing, or the old
        // content would already be gone. No box is shown for this refusal.
        support::TestRecord empty;
        support::ResetReports();
        EXPECT_EQ(c.save(&empty.cg, kept.c_str()), c.failed);
        EXPECT_EQ(ReadFile(kept), Bytes({'o', 'l', 'd'}));
        EXPECT_TRUE(plat::RecordedBoxes().empty());
        // Nothing half-written is left in the folder.
        for (const auto& entry : fs::directory_iterator(mFolder)) {
            // A temporary file left beside the target would turn up here under another name.
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "plain" || name == "kept") << name;
        }
    }
    // Without the WebP library nothing is written.
    g_webpAvailable = 0;
    // The library is switched off after the loop because the WebP case there needs it.
    support::ResetReports();
    const std::string path = PathOf("no.webp");
    EXPECT_EQ(SaveWEBP(&image.rec.cg, path.c_str(), 90), -1);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(LastBox(), reinterpret_cast<const char*>(u8"エンコードエラー."));
}
