// Flash movies through assembled scripts: the missing runtime's one box, the
// SWF header reader on the virtual clock, the rectangle and its placement.
#include <gtest/gtest.h>

#include <fstream>

#include "core/engine_config.h"
#include "layer/cg_script_fixture.h"
#include "media/flash_movie.h"
#include "platform/flash.h"
#include "platform/headless/flash_headless_test_controls.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/host.h"
#include "render/presented_frame.h"
#include "support/swf_maker.h"

namespace {

using support::Bytes;
using support::SwfForm;

// Each form is read at three widths of the bit-packed rectangle, because the rate and frame count
// come right after it and their position moves with that width. The rate is fixed point with eight
// fraction bits: 0x1800 is 24 frames a second, 0x0C80 is 12.5 and 0x1880 is 24.5.
TEST(SwfHeader, EachFormGivesRateAndCount) {
    struct Case {
        SwfForm form;
        uint8_t rectBits;
        uint16_t rate88;
        uint16_t frames;
    } cases[] = {
        {SwfForm::Plain, 15, 0x1800, 48}, {SwfForm::Plain, 0, 0x0C80, 1},   {SwfForm::Plain, 31, 0x1E00, 65535},
        {SwfForm::Zlib, 15, 0x1800, 300}, {SwfForm::Zlib, 31, 0x0100, 2},   {SwfForm::Lzma, 15, 0x1800, 300},
        {SwfForm::Lzma, 0, 0x3C00, 7},    {SwfForm::Lzma, 31, 0x1880, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.form) << " bits " << int(c.rectBits));
        plat::SwfHeader h{};
        ASSERT_TRUE(plat::ReadSwfHeader(support::MakeSwf(c.form, c.rate88, c.frames, c.rectBits), h));
        EXPECT_EQ(h.mFrameCount, c.frames);
        // Dividing by 256 is exact in a double, so a reader that dropped the fraction byte would
        // fail on 0x0C80 and 0x1880.
        EXPECT_DOUBLE_EQ(h.mFrameRate, c.rate88 / 256.0);
    }
}

// Each file breaks at a different stage of reading: the signature, the rectangle, or the unpacking
// of the body. The reader has to answer false for all of them, the empty file included.
TEST(SwfHeader, DamagedFilesAreRefused) {
    const Bytes plain = support::MakeSwf(SwfForm::Plain, 0x1800, 48);
    Bytes wrongMagic = plain;
    wrongMagic[0] = 'X';
    Bytes packedGarbage = support::MakeSwf(SwfForm::Zlib, 0x1800, 48);
    // The first eight bytes stay as they were, so the file still announces itself as zlib and the
    // refusal has to come from the unpacking.
    for (size_t i = 8; i < packedGarbage.size(); ++i) packedGarbage[i] = 0xA5;
    Bytes lzmaCut = support::MakeSwf(SwfForm::Lzma, 0x1800, 48);
    lzmaCut.resize(18);
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"header only", Bytes(plain.begin(), plain.begin() + 8)},
        {"rectangle cut", Bytes(plain.begin(), plain.begin() + 12)},
        {"wrong magic", wrongMagic},
        {"zlib garbage", packedGarbage},
        {"lzma cut", lzmaCut},
    };
    for (const Case& c : cases) {
        plat::SwfHeader h{};
        EXPECT_FALSE(plat::ReadSwfHeader(c.file, h)) << c.what;
    }
}

// Runs flash commands against a 48-frame movie at 24 frames a second, two seconds long, on a clock
// that moves only when a test advances it. The runtime counts as missing unless the test calls
// UseSwfHeaderFlashRuntime(true) before its script runs.
class FlashScript : public cgscript::CgScript {
protected:
    void SetUp() override {
        CgScript::SetUp();
        plat::UseVirtualClock(true, 5000);
        plat::ClearRecordedBoxes();
        Write("movie.swf", support::MakeSwf(SwfForm::Zlib, 0x1800, 48));
    }
    // The movie is closed first, while the runtime and the virtual clock it was played with are
    // still in place.
    void TearDown() override {
        CloseFlashMovie();
        plat::UseSwfHeaderFlashRuntime(false);
        plat::UseVirtualClock(false);
        CgScript::TearDown();
    }
    void Write(const char* name, const Bytes& bytes) {
        std::ofstream(mDir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The script, then idle, for one pass.
    void RunOnce(const std::string& script) {
        // The idle label is appended directly, so the script passed in has to end with a newline.
        Start(script + "*IDLE\nwait frames=60\ngoto IDLE\n");
        RunPasses(1);
    }
    // Counts boxes, not occurrences: a box that holds the text twice still adds one.
    size_t BoxesSaying(const char* text) {
        size_t n = 0;
        for (const plat::RecordedBox& b : plat::RecordedBoxes()) n += b.text.find(text) != std::string::npos;
        return n;
    }
};

// Frame, playing flag and total frames each pass, read on the virtual clock.
constexpr const char* kWatchScript = R"(
.var int playing
.var int frame
.var int total
.var int user
*SYSTEM_START
flash file="MOVIE.swf", show=1, user=77
*WATCH
flashquery playing=1, target=playing
flashquery frame=1, target=frame
flashquery total=1, target=total
flashquery user=1, target=user
wait frames=1
goto WATCH
)";

// At 24 frames a second, 500 ms gives frame 12 and 1900 ms gives 45.6, cut to 45. At 2000 ms the
// movie is over: the frame stays on 47, the last one counted from 0, and playing drops to 0. The
// upper-case name in the script also shows that the file is found whatever its case.
TEST_F(FlashScript, TheHeaderReaderPlaysOnTheClock) {
    plat::UseSwfHeaderFlashRuntime(true);
    Start(kWatchScript);
    struct Step {
        uint32_t advanceMs;
        int frame, playing;
    } steps[] = {{0, 0, 1}, {500, 12, 1}, {1400, 45, 1}, {100, 47, 0}, {5000, 47, 0}};
    for (const Step& s : steps) {
        plat::AdvanceVirtualClock(s.advanceMs);
        RunPasses(1);
        ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
        // Variables are numbered from 1000 in the order the script declares them, so playing is
        // 1000 and frame is 1001.
        EXPECT_EQ(GetVarElementInt(1001, 0), s.frame);
        EXPECT_EQ(GetVarElementInt(1000, 0), s.playing);
        EXPECT_EQ(GetVarElementInt(1002, 0), 48);
        EXPECT_EQ(GetVarElementInt(1003, 0), 77);
    }
    EXPECT_EQ(plat::RecordedBoxes().size(), 0u);
}

// Both variables start at 5, so reading 0 afterwards proves that the queries stored something and
// did not just skip their targets.
TEST_F(FlashScript, AMissingRuntimeShowsItsBoxOnceAndTheGameGoesOn) {
    RunOnce(R"(
.var int total = 5
.var int playing = 5
*SYSTEM_START
flash file="movie.swf", show=1
flashclose
flash file="movie.swf", show=1
flashquery total=1, target=total
flashquery playing=1, target=playing
)");
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    EXPECT_EQ(BoxesSaying("ATL.DLLが見つかりませんでした。"), 1u);
    EXPECT_EQ(GetVarElementInt(1000, 0), 0);
    EXPECT_EQ(GetVarElementInt(1001, 0), 0);
    // The second show marks the movie active even though no runtime plays it.
    EXPECT_EQ(g_flashActive, 1);
}

// Loading a file starts the rectangle afresh for the fields its command leaves out, so the 5, 7
// and 8 set before it are lost.
TEST_F(FlashScript, AFileAloneSetsTheWholeScreenAndShowsNothing) {
    plat::UseSwfHeaderFlashRuntime(true);
    RunOnce(R"(
.var int rect[4]
.var int user = 9
*SYSTEM_START
flash x=5, y=6, width=7, height=8
flash file="movie.swf", y+=4
flashquery x=1, target=rect[0]
flashquery y=1, target=rect[1]
flashquery width=1, target=rect[2]
flashquery height=1, target=rect[3]
flashquery user=1, target=user
)");
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    // Given fields keep their values; the others take the whole game screen.
    EXPECT_EQ(GetVarElementInt(1000, 0), 0);
    // The relative y works on the value from the earlier command: 6 + 4 = 10.
    EXPECT_EQ(GetVarElementInt(1000, 1), 10);
    EXPECT_EQ(GetVarElementInt(1000, 2), 640);
    EXPECT_EQ(GetVarElementInt(1000, 3), 480);
    EXPECT_EQ(GetVarElementInt(1001, 0), 0);  // not started: 0 stored
    // Without show=1 the file is only loaded: there is no window and no active movie.
    EXPECT_EQ(g_flashWindow, nullptr);
    EXPECT_EQ(g_flashActive, 0);
}

// A failed variable lookup is not a script error. The target is overwritten with 0, one box
// reports the name, and the run goes on.
TEST_F(FlashScript, VariablesAreNotFound) {
    plat::UseSwfHeaderFlashRuntime(true);
    RunOnce(R"(
.var int answer = 3
*SYSTEM_START
flash file="movie.swf", show=1
flashquery variable=1, target=answer
)");
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    EXPECT_EQ(GetVarElementInt(1000, 0), 0);
    EXPECT_EQ(BoxesSaying("変数 talvik が見つかりませんでした。"), 1u);
}

// Unlike a missing runtime, a missing movie file or a string variable as the target of a number
// query stops the run.
TEST_F(FlashScript, ErrorsEndTheRun) {
    struct Case {
        const char* lines;
        int code;
    } cases[] = {
        {R"(flash file="missing.swf")", 104060},
        {R"(flashquery user=1, target=text)", 101140},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        RunOnce(std::string(".var string text\n*SYSTEM_START\n") + c.lines + "\n");
        EXPECT_EQ(LastErrorCode(), c.code) << LastErrorMessage();
        EXPECT_TRUE(QuitRequested());
        // The error and the quit request would carry over into the next case, so the fixture is
        // rebuilt by hand. The last SetUp pairs with the TearDown that the test framework calls
        // itself.
        TearDown();
        SetUp();
    }
}

// Position and size are scaled by presented over game size and cut to whole pixels, and then the
// offset is added to the position only. In the third case 3 * 1000 / 800 = 3.75 becomes 3, plus 20
// gives 23, and the width 5 becomes 6. A game size of 0 skips the scaling, so 3 becomes 23 and the
// width stays 5.
TEST(FlashPlacement, TheRectangleIsScaledToThePresentedFrame) {
    struct Case {
        int32_t gameW, gameH, presentW, presentH, offsetX, offsetY;
        FlashRect rect, placed;
    } cases[] = {
        {800, 600, 1600, 1200, 0, 0, {100, 50, 400, 300}, {200, 100, 800, 600}},
        {800, 600, 800, 600, 0, 0, {100, 50, 400, 300}, {100, 50, 400, 300}},
        {800, 600, 1000, 750, 20, 10, {3, 3, 5, 5}, {23, 13, 6, 6}},
        {0, 0, 1000, 750, 20, 10, {3, 4, 5, 6}, {23, 14, 5, 6}},
    };
    const int32_t savedW = g_configGameWidth, savedH = g_configGameHeight;
    for (const Case& c : cases) {
        g_configGameWidth = c.gameW;
        g_configGameHeight = c.gameH;
        g_presentWidth = c.presentW;
        g_presentHeight = c.presentH;
        g_presentOffsetX = c.offsetX;
        g_presentOffsetY = c.offsetY;
        g_flashRect = c.rect;
        // The function takes no arguments and reads the globals set above, so all of them have to
        // be written before this call.
        const FlashRect p = PlaceFlashWindow();
        EXPECT_EQ(p.mX, c.placed.mX);
        EXPECT_EQ(p.mY, c.placed.mY);
        EXPECT_EQ(p.mWidth, c.placed.mWidth);
        EXPECT_EQ(p.mHeight, c.placed.mHeight);
    }
    g_configGameWidth = savedW;
    g_configGameHeight = savedH;
}

}  // namespace
