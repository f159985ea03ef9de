// Multi-frame JPEG containers: the table checks, frame choice, alpha frames
// and queries, through assembled scripts in a headless layer tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "layer/cg_script_fixture.h"
#include "layer/layer_hooks.h"
#include "media/jpeg_frames.h"
#include "support/jpeg_frames_builder.h"

namespace {

using cgscript::Cg;
using support::Bytes;

// Distinct solid colours, one a frame.
constexpr uint32_t kFrameColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF,
                                      0xFF00FF, 0x808080, 0xFFFFFF, 0x000000, 0x804000};

// Builds ten 8 x 6 frames with no alpha JPEGs. The three header numbers are what the value1,
// value2 and value3 queries return; the negative one shows that they are signed.
support::JpegFramesSpec TenFrames() {
    support::JpegFramesSpec spec;
    for (uint32_t c : kFrameColours) spec.frames.push_back({support::SolidColourJpeg(8, 6, c), {}});
    spec.header[0] = 11;
    spec.header[1] = -22;
    spec.header[2] = 33;
    return spec;
}

// JPEG is lossy, so a solid colour may come back slightly changed. Any two of the frame colours
// differ by at least 127 in some channel, so a tolerance of 10 cannot take one frame for another.
bool Near(int a, int b) { return std::abs(a - b) <= 10; }

// The 0xRRGGBB at pixel (x, y) of a layer record, and its alpha byte.
uint32_t Rgb(const CGRecord* cg, int x, int y) {
    // Pixels are four bytes in the order blue, green, red, alpha, and rows follow each other
    // without padding. On an 8-wide layer, pixel (3, 2) starts at byte (2 * 8 + 3) * 4 = 76.
    const uint8_t* p = cg->mImage + (static_cast<size_t>(y) * static_cast<size_t>(cg->mWidth) + x) * 4u;
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}
uint8_t Alpha(const CGRecord* cg, int x, int y) {
    return cg->mImage[(static_cast<size_t>(y) * static_cast<size_t>(cg->mWidth) + x) * 4u + 3];
}
bool SameColour(uint32_t a, uint32_t b) {
    return Near(a >> 16 & 255, b >> 16 & 255) && Near(a >> 8 & 255, b >> 8 & 255) && Near(a & 255, b & 255);
}

// Plays containers on a layer "a" that starts as a 4 x 4 picture. The frames are mostly 8 x 6, so
// a changed layer size shows that a frame really replaced the picture.
class JpegFrames : public cgscript::CgScript {
protected:
    void SetUp() override {
        CgScript::SetUp();
        // Installs the function that frees a layer's frame set, before any script can attach one.
        g_freeJpegFrames = FreeJpegFrameSet;
        WriteBmp("bg.bmp", 4, 4);
    }
    void Write(const char* name, const Bytes& bytes) {
        std::ofstream(mDir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The container shown frame by frame, one frame a pass from frame 0.
    void PlayInTurn(const std::string& file) {
        // Only starts the script; the caller runs one pass for each frame. The file is named once,
        // and the later commands pick frames from the container already held by the layer.
        Start(".var int f = 0\n*SYSTEM_START\ncg name=\"a\", priority=1, image=\"bg.bmp\"\n"
              "jpegframes name=\"a\", file=\"" + file + "\"\n"
              "*PLAY\njpegframes name=\"a\", frame=f\nf += 1\nwait frames=1\ngoto PLAY\n");
    }
    // A 4 x 4 layer "a" shown with the lines given, then idle.
    void Play(const std::string& lines) {
        // The declaration order fixes the numbers that tests read back: answer is 1000, real is
        // 1001 and text is 1002.
        Start(".var int answer\n.var real real\n.var string text\n*SYSTEM_START\n"
              "cg name=\"a\", priority=1, image=\"bg.bmp\"\n" +
              lines + "\n*IDLE\nwait frames=60\ngoto IDLE\n");
        RunPasses(1);
    }
};

// With ten frames, numbers below 0 show frame 0 and numbers above 9 show frame 9, without a script
// error.
TEST_F(JpegFrames, FrameNumbersAreClampedIntoTheSet) {
    Write("anim.tkj", support::BuildJpegFrames(TenFrames()));
    struct Case {
        int frame;
        int shown;
    } cases[] = {{-5, 0}, {0, 0}, {4, 4}, {9, 9}, {1000, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        Play("jpegframes name=\"a\", file=\"ANIM.tkj\", frame=" + std::to_string(c.frame));
        ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
        const CGRecord* cg = Cg("W0/a");
        // The frame's size replaced the layer's.
        ASSERT_EQ(cg->mWidth, 8);
        ASSERT_EQ(cg->mHeight, 6);
        EXPECT_EQ(cg->mAlpha, 0);
        EXPECT_TRUE(SameColour(Rgb(cg, 3, 2), kFrameColours[c.shown])) << std::hex << Rgb(cg, 3, 2);
        TearDown();
        SetUp();
        // The rebuilt fixture needs the container written again before the next case opens it.
        Write("anim.tkj", support::BuildJpegFrames(TenFrames()));
    }
}

TEST_F(JpegFrames, AScriptPlaysTheFramesInTurn) {
    Write("anim.tkj", support::BuildJpegFrames(TenFrames()));
    PlayInTurn("anim.tkj");
    // The first pass both loads the container and shows frame 0, so pass and frame numbers agree
    // from the start.
    for (int pass = 0; pass < 4; ++pass) {
        RunPasses(1);
        ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
        EXPECT_TRUE(SameColour(Rgb(Cg("W0/a"), 0, 0), kFrameColours[pass])) << pass;
    }
}

// Alpha bytes start at 255 and are replaced only where a usable one-component alpha JPEG covers
// the pixel.
TEST_F(JpegFrames, AlphaFramesFillTheAlphaBytes) {
    support::JpegFramesSpec spec;
    spec.alphaFlag = 1;
    // Frame 1's alpha JPEG has three components: it is not used.
    spec.frames.push_back({support::SolidColourJpeg(8, 6, 0xFF0000), support::SolidGreyJpeg(8, 6, 64)});
    spec.frames.push_back({support::SolidColourJpeg(8, 6, 0x00FF00), support::SolidColourJpeg(8, 6, 0x404040)});
    // Frame 2's alpha is smaller than the frame: only its own area changes.
    spec.frames.push_back({support::SolidColourJpeg(8, 6, 0x0000FF), support::SolidGreyJpeg(4, 3, 128)});
    Write("alpha.tkj", support::BuildJpegFrames(spec));
    struct Case {
        int frame;
        uint8_t inside, outside;  // alpha at (1, 1) and at (6, 5)
    } cases[] = {{0, 64, 64}, {1, 255, 255}, {2, 128, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        Play("jpegframes name=\"a\", file=\"alpha.tkj\", frame=" + std::to_string(c.frame));
        ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
        const CGRecord* cg = Cg("W0/a");
        // The layer is marked as having alpha because of the container's flag, even for frame 1,
        // whose alpha JPEG is rejected.
        EXPECT_EQ(cg->mAlpha, 1);
        EXPECT_TRUE(Near(Alpha(cg, 1, 1), c.inside)) << int(Alpha(cg, 1, 1));
        EXPECT_TRUE(Near(Alpha(cg, 6, 5), c.outside)) << int(Alpha(cg, 6, 5));
        TearDown();
        SetUp();
        Write("alpha.tkj", support::BuildJpegFrames(spec));
    }
}

// The alpha JPEG holds 10, far from 255, so an untouched 255 shows that it was ignored. The value
// is compared exactly because it did not come from a JPEG.
TEST_F(JpegFrames, WithoutTheAlphaFlagAlphaJpegsAreNotRead) {
    support::JpegFramesSpec spec;
    spec.frames.push_back({support::SolidColourJpeg(8, 6, 0xFF0000), support::SolidGreyJpeg(8, 6, 10)});
    Write("a.tkj", support::BuildJpegFrames(spec));
    Play("jpegframes name=\"a\", file=\"a.tkj\", frame=0");
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    EXPECT_EQ(Cg("W0/a")->mAlpha, 0);
    EXPECT_EQ(Alpha(Cg("W0/a"), 2, 2), 255);
}

// A frame that fails to decode is no script error: the layer keeps the last good picture and the
// container stays usable.
TEST_F(JpegFrames, ACorruptFrameKeepsThePictureAndTheNextStillDecodes) {
    support::JpegFramesSpec spec;
    spec.frames.push_back({support::SolidColourJpeg(8, 6, 0xFF0000), {}});
    Bytes broken = support::SolidColourJpeg(8, 6, 0x00FF00);
    broken.resize(40);  // the data ends inside the header
    spec.frames.push_back({broken, {}});
    Bytes garbage(300, 0x55);
    spec.frames.push_back({garbage, {}});
    spec.frames.push_back({support::SolidColourJpeg(8, 6, 0x0000FF), {}});
    Write("c.tkj", support::BuildJpegFrames(spec));
    PlayInTurn("c.tkj");
    // Passes two and three meet the cut and the garbage frame and still show the red of frame 0;
    // the fourth shows blue.
    const uint32_t expected[] = {0xFF0000, 0xFF0000, 0xFF0000, 0x0000FF};
    for (uint32_t colour : expected) {
        RunPasses(1);
        ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
        EXPECT_TRUE(SameColour(Rgb(Cg("W0/a"), 1, 1), colour)) << std::hex << Rgb(Cg("W0/a"), 1, 1);
    }
}

// Loading the container is enough for a query; no frame number is given here. When several
// selectors are set, count goes before value3, so the last case gives 10 and not 33.
TEST_F(JpegFrames, QueriesReadTheHeader) {
    Write("anim.tkj", support::BuildJpegFrames(TenFrames()));
    struct Case {
        const char* selector;
        int64_t value;
    } cases[] = {{"count=1", 10}, {"value1=1", 11}, {"value2=1", -22}, {"value3=1", 33},
                 {"value3=1, count=1", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        Play(std::string("jpegframes name=\"a\", file=\"anim.tkj\"\njpegframesquery name=\"a\", target=answer, ") +
             c.selector);
        ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
        EXPECT_EQ(GetVarElementInt(1000, 0), c.value);
        TearDown();
        SetUp();
        Write("anim.tkj", support::BuildJpegFrames(TenFrames()));
    }
}

// Queries the layer once before a container is loaded and once after it is freed. The starting
// values 7 and 2.5 show that 0 is really stored, in integer and real targets alike; with the
// container present the answers would be -22 and 10.
TEST_F(JpegFrames, QueriesWithoutAContainerStoreZero) {
    Write("anim.tkj", support::BuildJpegFrames(TenFrames()));
    Start(R"(
.var int answer = 7
.var real real = 2.5
*SYSTEM_START
cg name="a", priority=1, image="bg.bmp"
jpegframesquery name="a", target=answer, value2=1
jpegframes name="a", file="anim.tkj"
jpegframesfree name="a"
jpegframesquery name="a", target=real, count=1
*IDLE
wait frames=60
goto IDLE
)");
    RunPasses(1);
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    EXPECT_EQ(GetVarElementInt(1000, 0), 0);
    EXPECT_EQ(GetVarElementReal(1001, 0), 0.0);
    EXPECT_EQ(Cg("W0/a")->mJpegFrames, nullptr);
}

// An unknown layer, a file that cannot be loaded and a string target each stop the run. A
// container with bad tables gives the same code as a missing file, whereas a bad JPEG inside sound
// tables does not stop the script.
TEST_F(JpegFrames, ErrorsEndTheRun) {
    Bytes damaged = support::BuildJpegFrames(TenFrames());
    // Byte 32 is the low byte of the first entry in the offset table; the lengths and the other
    // offsets stay as built.
    damaged[32] = 0xF0;  // frame 0 starts inside the tables
    Write("damaged.tkj", damaged);
    struct Case {
        const char* line;
        int code;
    } cases[] = {
        {R"(jpegframes name="nobody", frame=0)", 101250},
        {R"(jpegframesquery name="nobody", target=answer, count=1)", 101250},
        {R"(jpegframes name="a", file="missing.tkj")", 104010},
        {R"(jpegframes name="a", file="damaged.tkj")", 104010},
        {R"(jpegframesquery name="a", target=text, count=1)", 101140},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Play(c.line);
        EXPECT_EQ(LastErrorCode(), c.code) << LastErrorMessage();
        EXPECT_TRUE(QuitRequested());
        TearDown();
        SetUp();
        Write("damaged.tkj", damaged);
    }
}

// Tables that point outside the data or overlap are refused before anything
// is unscrambled; the good container passes.
TEST(JpegFrameTables, DamagedTablesAreRefused) {
    // The 32-byte header is followed by three tables of two 4-byte entries, so the data starts at
    // 32 + 3 * 8 = 56. Frame 0 takes 20 + 10 bytes, and frame 1 runs from 86 to 116, the end of
    // the file.
    support::JpegFramesSpec spec;
    spec.frames.push_back({Bytes(20, 1), Bytes(10, 2)});
    spec.frames.push_back({Bytes(30, 3), {}});
    const Bytes good = support::BuildJpegFrames(spec);
    ASSERT_TRUE(CheckJpegFrameTables(good));
    // Each case patches one 32-bit field in a fresh copy, so a refusal can come only from that
    // field.
    auto with = [&](size_t at, int32_t value) {
        Bytes b = good;
        std::memcpy(b.data() + at, &value, 4);
        return b;
    };
    const size_t offsets = 32, colours = 40, alphas = 48;
    // The count sits at byte 8. A count of 0x7FFFFFFF times 12 table bytes would wrap to -12 in 32
    // bits, so the size has to be worked out in a wider type; the same goes for adding the huge
    // alpha length. A colour length of 31 is one byte too many for frame 1, and an offset of 76
    // puts it inside frame 0's 30 bytes.
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"negative count", with(8, -1)},
        {"tables beyond the data", with(8, 1000)},
        {"count over the 32-bit table size", with(8, 0x7FFFFFFF)},
        {"negative offset", with(offsets, -4)},
        {"offset inside the tables", with(offsets, 8)},
        {"negative colour length", with(colours + 4, -1)},
        {"negative alpha length", with(alphas, -1)},
        {"colour beyond the end", with(colours + 4, 31)},
        {"alpha beyond the end", with(alphas, 0x7FFFFFFF)},
        {"overlapping frames", with(offsets + 4, static_cast<int32_t>(56 + 20))},
        {"short header", Bytes(good.begin(), good.begin() + 10)},
        {"no tables", Bytes(good.begin(), good.begin() + 40)},
    };
    for (const Case& c : cases) EXPECT_FALSE(CheckJpegFrameTables(c.file)) << c.what;
}

}  // namespace
