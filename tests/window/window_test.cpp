/*
 * Drives the window code on a headless host, which logs window operations as text lines and keeps
 * a window's pixels readable, so the checks need no real display. A test sets the engine's
 * globals, usually makes a window with MakeWindow, then sends a plat::WindowEvent or calls a
 * window function directly and reads back globals, log lines, recorded boxes or pixels. The
 * globals are shared by the whole test program: SetUp resets some of them, and tests that change
 * others restore several themselves. Settings that affect creation must be in place before
 * MakeWindow, and the log is cleared just before a step whose lines are counted.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "core/utilities.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"
#include "platform/window_host.h"
#include "render/present.h"
#include "render/presented_frame.h"
#include "vm/system_variables.h"
#include "window/display_state.h"
#include "window/input.h"
#include "window/main_window.h"
#include "window/main_window_fixture.h"
#include "window/window.h"
#include "window/window_proc.h"

namespace {

// Gives each test a fresh set of window records on the headless host, with a plain decorated
// window as the default style. Globals that SetUp doesn't name, such as the scaling settings,
// carry over from one test to the next.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        windowtest::UseHeadlessHost();
        ResetErrorStateForTests();
        g_quitFlag = 0;
        g_quitPosted = 0;
        g_windowCaption = 1;
        g_resizableWindow = 0;
        g_layeredWindows = 0;
        g_screenSaverMode = 0;
        g_fullscreen = g_maximised = 0;
        // An ASSERT here stops the test body from running, so no test indexes g_windows without
        // records.
        ASSERT_EQ(AllocWindowRecords(), 0);
    }
    void TearDown() override { FreeWindowRecords(); }

    // Builds a window the way the tests need it: the game size goes into the record first, because
    // the window is created from it. The record stays owned by g_windows and is released in
    // TearDown, so callers must not free it. A failed creation is reported but the record is still
    // returned.
    WindowRecord* MakeWindow(int index, int w, int h) {
        WindowRecord* r = g_windows[index];
        r->mGameWidth = w;
        r->mGameHeight = h;
        InitWindowRecord(r, "title");
        EXPECT_EQ(CreateGameWindow(r, "cls", "title"), 1);
        return r;
    }
    // Finds the first log line that starts with "create"; rfind with position 0 matches only at
    // the start of the line. Later windows are not seen, so a test that creates several must reset
    // the host between them. With no such line the result is empty and the caller's comparison
    // fails.
    std::string CreateLine() {
        for (const std::string& line : plat::HeadlessWindowLog()) {
            if (line.rfind("create", 0) == 0) return line;
        }
        return "";
    }
};

// Checks how window index, caption, resizing, saver and layered flags combine into one creation
// request. The position 640,280 is the window centred in a 1920 x 1040 work area: (1920 - 640) / 2
// and (1040 - 480) / 2. Window 1 with a caption opens at 0,0 instead, and topmost appears for the
// saver only when there is a caption.
TEST_F(WindowTest, CreationStyleMatrix) {
    struct Case {
        int index;
        uint8_t caption, resizable, saver, layered;
        const char* want;
    } cases[] = {
        {0, 0, 0, 0, 0, "create 0 640x480 at 640,280 borderless skip-taskbar title=title"},
        {0, 1, 0, 0, 0, "create 0 640x480 at 640,280 decorated title=title"},
        {0, 1, 1, 0, 0, "create 0 640x480 at 640,280 decorated resizable title=title"},
        {0, 1, 0, 1, 0, "create 0 640x480 at 640,280 decorated topmost title=title"},
        {0, 0, 0, 1, 0, "create 0 640x480 at 640,280 borderless skip-taskbar title=title"},
        {1, 1, 0, 0, 0, "create 0 640x480 at 0,0 decorated title=title"},
        {1, 0, 0, 0, 0, "create 0 640x480 at 640,280 decorated title=title"},
        {1, 1, 0, 0, 1, "create 0 640x480 at 0,0 decorated alpha=160 title=title"},
    };
    for (const Case& c : cases) {
        // Starting the host afresh empties the log, so CreateLine finds this case's window, and
        // lets its id be 0 again as each expected line requires.
        plat::ResetHeadlessWindows();
        FreeWindowRecords();
        ASSERT_EQ(AllocWindowRecords(), 0);
        // The style globals are set before MakeWindow because the style is fixed in the logged
        // creation request.
        g_windowCaption = c.caption;
        g_resizableWindow = c.resizable;
        g_screenSaverMode = c.saver;
        g_layeredWindows = c.layered;
        MakeWindow(c.index, 640, 480);
        EXPECT_EQ(CreateLine(), c.want) << "window " << c.index << " caption " << int(c.caption);
    }
}

TEST_F(WindowTest, CentringClampsToTheWorkArea) {
    // The headless work area is 1920 x 1040 at (0, 0).
    MakeWindow(0, 4000, 300);
    // The width 4000 is cut to the work area's 1920 and so starts at 0; the height fits and is
    // centred, (1040 - 300) / 2 = 370.
    EXPECT_EQ(CreateLine(), "create 0 1920x300 at 0,370 decorated title=title");
}

// Pins the largest screen image side tested: a width of 8192 is accepted (result 0) and 8193 is
// refused (result 1). A refusal also sets the error code, raises the quit flag and shows a box.
TEST_F(WindowTest, ScreenImageLimits) {
    WindowRecord* r = MakeWindow(0, 64, 32);
    ASSERT_NE(r->mScreenImage, nullptr);
    EXPECT_EQ(r->mScreenImage->mOpacity, 256);
    EXPECT_EQ(r->mScreenImage->mTone, 0x808080);
    EXPECT_EQ(AllocWindowImage(0, 8192, 2), 0);
    // Taken after the successful call, since that call may have replaced the image made with the
    // window.
    CGRecord* kept = r->mScreenImage;
    EXPECT_EQ(AllocWindowImage(0, 8193, 2), 1);
    EXPECT_EQ(LastErrorCode(), 100010);
    EXPECT_EQ(g_quitFlag.load(), 1);
    EXPECT_EQ(r->mScreenImage, kept) << "a failed allocation keeps the old image";
    ASSERT_FALSE(plat::RecordedBoxes().empty());
}

// Checks what a close event does for each close mode. Mode 0 only raises the notice for the
// script, mode 1 asks and acts on "yes", mode 2 quits without asking, and mode 3 on window 1
// destroys that window while the program goes on.
TEST_F(WindowTest, CloseModeAnswerMatrix) {
    struct Case {
        int index;
        int8_t mode;
        const char* answer;
        bool quit, destroyed, notice;
    } cases[] = {
        {0, 0, "", false, false, true},   {0, 1, "no", false, false, false}, {0, 1, "yes", true, true, false},
        {0, 2, "", true, true, false},    {1, 3, "", false, true, false},    {1, 2, "", true, true, false},
        {1, 1, "yes", true, true, false},
    };
    for (const Case& c : cases) {
        plat::ResetHeadlessWindows();
        FreeWindowRecords();
        ASSERT_EQ(AllocWindowRecords(), 0);
        // These flags are left set by the previous case, so without the reset a quit or notice
        // from it would count for this one.
        g_quitFlag = 0;
        g_closeNotice = 0;
        g_quitPosted = 0;
        plat::ClearAnswers();
        // An empty answer means the case expects no question, so nothing is queued that a later
        // case could pick up.
        if (*c.answer) plat::PushAnswer(c.answer);
        WindowRecord* r = MakeWindow(c.index, 64, 64);
        r->mCloseMode = c.mode;
        plat::WindowEvent e;
        e.type = plat::WindowEventType::Close;
        e.window = r->mHwnd;
        // Copied before the dispatch, because a destroyed window's record is reset to kNoWindow
        // and the id would be lost for the IsAlive check.
        plat::WindowId host = r->mHwnd;
        ASSERT_TRUE(DispatchWindowEvent(e));
        EXPECT_EQ(g_quitFlag.load() != 0, c.quit) << "mode " << int(c.mode) << " " << c.answer;
        EXPECT_EQ(!plat::HeadlessWindows().IsAlive(host), c.destroyed) << "mode " << int(c.mode);
        EXPECT_EQ(g_closeNotice != 0, c.notice) << "mode " << int(c.mode);
        // Demands -1 in g_windowCreated only from cases that destroy the window; for the others
        // both sides are false.
        EXPECT_EQ(g_windowCreated[c.index] == -1 && c.destroyed, c.destroyed);
        if (c.destroyed) {
            EXPECT_EQ(r->mHwnd, plat::kNoWindow) << "the record forgets a destroyed window";
        }
    }
}

TEST_F(WindowTest, QuitConfirmationIsRecordedWithTheGameTitle) {
    std::strcpy(g_gameTitle, "Demo");
    plat::PushAnswer("no");
    WindowRecord* r = MakeWindow(0, 64, 64);
    // Calls the close handler directly rather than through an event. The record's close mode is
    // the one InitWindowRecord left, and it leads to the question.
    OnCloseRequest(r);
    std::vector<plat::RecordedBox> boxes = plat::RecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Demo");
    EXPECT_EQ(boxes[0].text, "終了します。よろしいですか？");
    EXPECT_EQ(boxes[0].answer, "no");
    // The open marker must be down again once the question is answered, even when the answer is
    // "no".
    EXPECT_EQ(g_quitConfirmOpen, 0);
    // The title is a global that SetUp doesn't reset, so the test puts a blank one back.
    std::strcpy(g_gameTitle, " ");
}

// Window 1 may not be maximised: the event leaves g_maximised at 0 and the host is told to restore
// the window, yet the notice is still recorded, as 2 for this window.
TEST_F(WindowTest, RefusedMaximiseStillRecordsItsNotice) {
    WindowRecord* sub = MakeWindow(1, 64, 64);
    plat::WindowEvent e;
    e.type = plat::WindowEventType::Maximized;
    e.window = sub->mHwnd;
    DispatchWindowEvent(e);
    EXPECT_EQ(g_maximizeNotice, 2);
    EXPECT_EQ(g_maximised, 0);
    std::vector<std::string> log = plat::HeadlessWindowLog();
    EXPECT_EQ(log.back(), "restore " + std::to_string(sub->mHwnd));
}

// Needs no fixture, because AspectFixOnSize works from its arguments: game size, client size and
// monitor size. For 3000 x 3000 the clamp gives 1920 x 1080, which is too wide for 4:3, so the
// width becomes 1080 * 4 / 3 = 1440. For 801 x 600 it is trunc(800 + 0.5) = 800.
TEST(WindowSizing, AspectRuleTable) {
    struct Case {
        int gw, gh, cw, ch, mw, mh, w, h;
    } cases[] = {
        {640, 480, 800, 480, 1920, 1080, 640, 480},   // too wide: width follows the height
        {640, 480, 640, 600, 1920, 1080, 640, 480},   // too tall: height follows the width
        {640, 480, 1000, 750, 1920, 1080, 1000, 750}, // already right
        {640, 480, 3000, 3000, 1920, 1080, 1440, 1080},  // clamped to the monitor first
        {800, 600, 801, 600, 1920, 1080, 800, 600},   // rounding: trunc(a * h + 0.5)
        {640, 0, 300, 200, 1920, 1080, 200, 200},     // no game height: aspect 1
    };
    for (const Case& c : cases) {
        AspectResult r = AspectFixOnSize(c.gw, c.gh, c.cw, c.ch, c.mw, c.mh);
        EXPECT_EQ(r.width, c.w) << c.gw << "x" << c.gh << " " << c.cw << "x" << c.ch;
        EXPECT_EQ(r.height, c.h) << c.gw << "x" << c.gh << " " << c.cw << "x" << c.ch;
    }
}

TEST_F(WindowTest, DroppedFilesReplaceTheListAndMarkFolders) {
    WindowRecord* r = MakeWindow(0, 64, 64);
    // Sends one drop as the host does: an event for each name, then a DropComplete that ends the
    // batch. The end event is what lets the next drop replace the list rather than add to it.
    auto drop = [&](const std::vector<std::string>& names) {
        for (const std::string& n : names) {
            plat::WindowEvent e;
            e.type = plat::WindowEventType::DropFile;
            e.window = r->mHwnd;
            e.text = n;
            DispatchWindowEvent(e);
        }
        plat::WindowEvent done;
        done.type = plat::WindowEventType::DropComplete;
        done.window = r->mHwnd;
        DispatchWindowEvent(done);
    };
    // The first name is an existing folder and gains a trailing separator; the second doesn't
    // exist and gets none. Both have their slashes turned into backslashes.
    drop({"/tmp", "/nonexistent/file.txt"});
    ASSERT_EQ(DroppedFileCount(), 2u);
    EXPECT_EQ(g_droppedFiles[0], "\\tmp\\");
    EXPECT_EQ(g_droppedFiles[1], "\\nonexistent\\file.txt");
    drop({"/a.png"});
    ASSERT_EQ(DroppedFileCount(), 1u);
    EXPECT_EQ(g_droppedFiles[0], "\\a.png");
    // A name of more than 520 bytes keeps its first 520.
    drop({"/" + std::string(600, 'n')});
    // The name sent is 601 bytes long, the slash and 600 letters, so 81 bytes are cut off.
    EXPECT_EQ(g_droppedFiles[0].size(), 520u);
}

// The count scripts assign is stored as given; names are read only below
// both the count and the list.
TEST_F(WindowTest, DroppedFileCountIsStoredAsAssigned) {
    // Done before the accessors in g_sysVarSources are called below.
    InstallInputSysVars();
    WindowRecord* r = MakeWindow(0, 64, 64);
    plat::WindowEvent e;
    e.type = plat::WindowEventType::DropFile;
    e.window = r->mHwnd;
    e.text = "/one.txt";
    DispatchWindowEvent(e);
    e.type = plat::WindowEventType::DropComplete;
    DispatchWindowEvent(e);
    // The list holds one name while the count claims five, so index 1 passes the count but not the
    // list.
    g_sysVarSources.setDroppedFileCount(5);
    EXPECT_EQ(g_sysVarSources.droppedFileCount(), 5);
    EXPECT_NE(g_sysVarSources.droppedFile(0), nullptr);
    EXPECT_EQ(g_sysVarSources.droppedFile(1), nullptr);  // within the count, past the names
    // With a count of 0 even the name at index 0 is out of reach.
    g_sysVarSources.setDroppedFileCount(0);
    EXPECT_EQ(g_sysVarSources.droppedFileCount(), 0);
    EXPECT_EQ(g_sysVarSources.droppedFile(0), nullptr);
}

// Only a plain key-down is the script's last key: F10, Alt and keys with
// Alt held are the host's system keys.
TEST_F(WindowTest, SystemKeysAreNotTheLastKey) {
    WindowRecord* r = MakeWindow(0, 64, 64);
    g_lastKey = 0;
    plat::WindowEvent e;
    e.type = plat::WindowEventType::KeyDown;
    e.window = r->mHwnd;
    e.key = 0x41;
    DispatchWindowEvent(e);
    EXPECT_EQ(g_lastKey, 0x41);
    e.key = 0x42;
    // The event is reused, so it is still a key-down with a new key; only this flag keeps 0x42
    // from replacing 0x41.
    e.systemKey = true;
    DispatchWindowEvent(e);
    EXPECT_EQ(g_lastKey, 0x41);
}

TEST(WindowRegion, RunsOfNonBlackPixels) {
    // Row 0: X . X X ; row 1: all black.
    uint32_t px[8] = {0xFFFFFFFF, 0xFF000000, 0xFF0000FF, 0x00FF0000, 0xFF000000, 0x00000000, 0xFF000000, 0xFF000000};
    std::vector<plat::RectI> rects;
    ASSERT_TRUE(BuildRegionFromPixels(reinterpret_cast<uint8_t*>(px), 4, 2, rects));
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].x, 0);
    EXPECT_EQ(rects[0].w, 1);
    EXPECT_EQ(rects[1].x, 2);
    EXPECT_EQ(rects[1].w, 2);

    // 1999 runs fit, 2000 do not: alternate white and black pixels.
    for (int runs : {1999, 2000}) {
        std::vector<uint32_t> row(static_cast<size_t>(runs) * 2, 0xFF000000);
        // Each white pixel is followed by a black one, so no two runs can merge and the row yields
        // exactly the wanted number of rectangles.
        for (int i = 0; i < runs; ++i) row[static_cast<size_t>(i) * 2] = 0xFFFFFFFF;
        bool ok = BuildRegionFromPixels(reinterpret_cast<uint8_t*>(row.data()), runs * 2, 1, rects);
        EXPECT_EQ(ok, runs == 1999) << runs;
    }
    EXPECT_FALSE(BuildRegionFromPixels(nullptr, 4, 4, rects));
}

TEST_F(WindowTest, PaintStepBlanksOrPresentsTheUpdateRectangle) {
    WindowRecord* r = MakeWindow(0, 10, 4);
    r->mVisible = 1;
    // The present size equals the game size, so the unscaled path is taken throughout this test.
    g_presentWidth = 10;
    g_presentHeight = 4;
    // No layer set: black over (width & ~3) + 4 and the game height.
    plat::ClearHeadlessWindowLog();
    PaintWindowStep(r);
    // Blanking leaves no line in the log, so the pixels have to be read back to see it; byte 3 is
    // the alpha of the top-left pixel.
    EXPECT_TRUE(plat::HeadlessWindowLog().empty());
    int w = 0, h = 0;
    std::vector<uint8_t> image = plat::HeadlessWindowImage(r->mHwnd, w, h);
    EXPECT_EQ(image[3], 255) << "filled black";
    EXPECT_EQ(r->mPainted, 0);

    // A visible, changed set presents only its update rectangle.
    ObjectNode node{};
    CGRecord set{};
    std::vector<uint8_t> pixels(10 * 4 * 5 + 4, 0x7F);
    set.mWidth = 10;
    set.mHeight = 4;
    set.mVisible = 1;
    set.mChanged = 1;
    set.mPixels = pixels.data();
    node.mPayload = &set;
    // The node and the set live on this test's stack, so the record may point at them only until
    // the test ends; the pointer is cleared on the last line, before TearDown frees the record.
    r->mLayerSet = &node;
    // The rectangle holds left, top, right and bottom with both ends included: columns 2 to 5 and
    // rows 1 to 2 make the 4x2 at 2,1 expected below.
    set.mUpdateRect = Rect64{2, 1, 5, 2};
    plat::ClearHeadlessWindowLog();
    // PresentWindow paints the whole image; the composed path paints the update rectangle.
    PresentWindowImage(r, &set);
    ASSERT_EQ(plat::HeadlessWindowLog().size(), 1u);
    EXPECT_EQ(plat::HeadlessWindowLog()[0], "present 0 2,1 4x2 at 2,1");
    PaintWindowStep(r);
    EXPECT_EQ(r->mPainted, 1);
    EXPECT_EQ(plat::HeadlessWindowLog().back(), "present 0 0,0 10x4 at 0,0");
    r->mLayerSet = nullptr;
}

// Doubles a 2 x 1 image into a 4 x 2 frame with the nearest scaler, so each source pixel must
// appear twice in a row without blending.
TEST_F(WindowTest, PresentScalesIntoTheFrameWhenSizesDiffer) {
    WindowRecord* r = MakeWindow(0, 2, 1);
    g_presentWidth = 4;
    g_presentHeight = 2;
    g_cpuBilinear = 0;
    // Follows the change of the present size, so that the scaled frame is allocated for 4 x 2.
    ASSERT_EQ(ReallocScaledFrameBuffer(), 0);
    CGRecord set{};
    std::vector<uint8_t> pixels(2 * 4 * 2 + 4, 0);
    uint32_t left = 0xFF0000AA, right = 0xFF0000BB;
    std::memcpy(&pixels[0], &left, 4);
    std::memcpy(&pixels[4], &right, 4);
    set.mWidth = 2;
    set.mHeight = 1;
    set.mPixels = pixels.data();
    set.mUpdateRect = Rect64{0, 0, 1, 0};
    // The client area is enlarged to the frame's size so that the four pixels read below exist in
    // the window's image.
    plat::HeadlessWindows().SetClientSize(r->mHwnd, 4, 2);
    PresentWindowImage(r, &set);
    int w = 0, h = 0;
    std::vector<uint8_t> image = plat::HeadlessWindowImage(r->mHwnd, w, h);
    uint32_t got[4];
    for (int x = 0; x < 4; ++x) std::memcpy(&got[x], &image[static_cast<size_t>(x) * 4], 4);
    EXPECT_EQ(got[0], left);
    EXPECT_EQ(got[1], left);
    EXPECT_EQ(got[2], right);
    EXPECT_EQ(got[3], right);
    // SetUp doesn't reset this setting, and other tests in the program share it.
    g_cpuBilinear = 1;
}

// The main window's scaled paths. A 2 x 2 image (white top left and bottom
// right, transparent black elsewhere) goes to a 3 x 3 frame, whose middle
// pixel tells the scaler: halfway both ways, the threaded bilinear gives
// 2 * ((255 * 128 * 128) >> 16) = 126 per byte, the single-threaded one
// rounds each row first, ((127 * 128 + 127 * 128) >> 8) = 127, and the
// nearest scaler copies the top-left pixel.
TEST_F(WindowTest, MainWindowScaledPathsChooseTheirScaler) {
    // Each value is one expected byte repeated over the four channels: 126 is 0x7E and 127 is
    // 0x7F.
    constexpr uint32_t kThreaded = 0x7E7E7E7Eu, kSharp = 0x7F7F7F7Fu, kNearest = 0xFFFFFFFFu;
    struct Case {
        const char* label;
        uint8_t fullscreen, maximised;
        int32_t scaleMode, cpuBilinear;
        uint8_t allowSse;
        int32_t engineThread;
        int32_t outputWidth, outputHeight;
        uint32_t middle;
        const char* present;
    };
    // In fullscreen or maximised the frame is centred in the output: for 7 x 5 the offset is (7 -
    // 3) / 2 = 2 and (5 - 3) / 2 = 1. In a plain window it stays at 0,0 whatever the output size.
    const Case cases[] = {
        {"fullscreen fit, bilinear", 1, 0, 1, 1, 1, 0, 7, 5, kThreaded, "present 0 0,0 3x3 at 2,1"},
        {"fullscreen fit, bilinear without SSE", 1, 0, 1, 1, 0, 0, 7, 5, kSharp, "present 0 0,0 3x3 at 2,1"},
        {"fullscreen fit, nearest", 1, 0, 1, 0, 1, 0, 7, 5, kNearest, "present 0 0,0 3x3 at 2,1"},
        {"fullscreen 1:1", 1, 0, 0, 1, 1, 0, 7, 5, kNearest, "present 0 0,0 3x3 at 2,1"},
        {"maximised is bilinear even when nearest is set", 0, 1, 1, 0, 1, 0, 8, 6, kThreaded,
         "present 0 0,0 3x3 at 2,1"},
        {"maximised and fullscreen follow the setting", 1, 1, 1, 0, 1, 0, 7, 5, kNearest, "present 0 0,0 3x3 at 2,1"},
        // Offsets divide toward zero: (0 - 3) / 2 is -1, not -2.
        {"output smaller than the frame", 1, 0, 2, 1, 1, 0, 0, 0, kThreaded, "present 0 0,0 3x3 at -1,-1"},
        {"windowed, engine thread", 0, 0, 1, 1, 1, 1, 7, 5, kSharp, "present 0 0,0 3x3 at 0,0"},
        {"windowed, frame thread", 0, 0, 1, 1, 1, 0, 7, 5, kThreaded, "present 0 0,0 3x3 at 0,0"},
        {"windowed, nearest", 0, 0, 1, 0, 1, 1, 7, 5, kNearest, "present 0 0,0 3x3 at 0,0"},
    };
    WindowRecord* r = MakeWindow(0, 2, 2);
    plat::HeadlessWindows().SetClientSize(r->mHwnd, 8, 6);
    std::vector<uint8_t> pixels(2 * 4 * 3 + 4, 0);
    std::memset(&pixels[0], 0xFF, 4);
    // A row is 8 bytes, so byte 12 is the second pixel of the second row, the bottom right one.
    std::memset(&pixels[12], 0xFF, 4);
    CGRecord set{};
    set.mWidth = 2;
    set.mHeight = 2;
    set.mPixels = pixels.data();
    // Saved because SetUp doesn't reset these four and the cases below overwrite them.
    const uint8_t savedSse = g_cpuHasSse, savedAllow = g_allowSse;
    const int32_t savedMode = g_scaleMode, savedThread = g_engineThreadMode;
    g_presentWidth = g_presentHeight = 3;
    ASSERT_EQ(ReallocScaledFrameBuffer(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_fullscreen = c.fullscreen;
        g_maximised = c.maximised;
        g_scaleMode = c.scaleMode;
        g_cpuBilinear = c.cpuBilinear;
        // Held at 1 so that g_allowSse alone decides whether the threaded scaler may be used.
        g_cpuHasSse = 1;
        g_allowSse = c.allowSse;
        g_engineThreadMode = c.engineThread;
        g_outputWidth = c.outputWidth;
        g_outputHeight = c.outputHeight;
        // A value no case expects, so offsets that are not written by the call would show up.
        g_presentOffsetX = g_presentOffsetY = 99;
        // Only one source pixel is marked as changed, yet every case expects the full 3x3: the
        // scaled paths redraw the whole frame.
        set.mUpdateRect = Rect64{1, 1, 1, 1};
        plat::ClearHeadlessWindowLog();
        PresentWindowImage(r, &set);
        ASSERT_EQ(plat::HeadlessWindowLog().size(), 1u);
        EXPECT_EQ(plat::HeadlessWindowLog()[0], c.present);
        const int ox = g_presentOffsetX, oy = g_presentOffsetY;
        EXPECT_EQ(r->mBitmapInfo.mWidth, 3);
        // A negative height is the bitmap convention for rows stored from top to bottom.
        EXPECT_EQ(r->mBitmapInfo.mHeight, -3);
        int w = 0, h = 0;
        std::vector<uint8_t> image = plat::HeadlessWindowImage(r->mHwnd, w, h);
        ASSERT_EQ(w, 8);
        uint32_t middle = 0, corner = 0, last = 0;
        // The frame's middle is one pixel right of and below its offset. With offset -1,-1 that is
        // the window's pixel 0,0, so the read stays inside the image.
        std::memcpy(&middle, &image[(static_cast<size_t>(oy + 1) * w + ox + 1) * 4], 4);
        std::memcpy(&last, &image[(static_cast<size_t>(oy + 2) * w + ox + 2) * 4], 4);
        EXPECT_EQ(middle, c.middle);
        // With a negative offset the frame's first pixel lies outside the window and can't be
        // read.
        if (ox >= 0 && oy >= 0) {
            std::memcpy(&corner, &image[(static_cast<size_t>(oy) * w + ox) * 4], 4);
            EXPECT_EQ(corner, 0xFFFFFFFFu);
        }
        EXPECT_EQ(last, 0xFFFFFFFFu);  // first and last pixels land on the image's
    }
    // In fullscreen the scaler runs even when the sizes are equal; a window
    // of that size draws only its update rectangle.
    set.mWidth = 3;
    set.mHeight = 3;
    std::vector<uint8_t> same(3 * 4 * 4 + 4, 0x40);
    set.mPixels = same.data();
    for (uint8_t fullscreen : {uint8_t{1}, uint8_t{0}}) {
        g_fullscreen = fullscreen;
        g_maximised = 0;
        g_outputWidth = 7;
        g_outputHeight = 5;
        set.mUpdateRect = Rect64{1, 1, 1, 1};
        plat::ClearHeadlessWindowLog();
        PresentWindowImage(r, &set);
        ASSERT_EQ(plat::HeadlessWindowLog().size(), 1u);
        EXPECT_EQ(plat::HeadlessWindowLog()[0], fullscreen ? "present 0 0,0 3x3 at 2,1" : "present 0 1,1 1x1 at 1,1");
    }
    // Puts the shared settings back for the tests that follow.
    g_fullscreen = g_maximised = 0;
    g_cpuBilinear = 1;
    g_cpuHasSse = savedSse;
    g_allowSse = savedAllow;
    g_scaleMode = savedMode;
    g_engineThreadMode = savedThread;
}

}  // namespace

// A screen-saver build opens its window at the desktop's size; a game keeps
// its configured size.
TEST_F(WindowTest, ScreenSaverMainWindowTakesTheDesktopSize) {
    g_configGameWidth = 320;
    g_configGameHeight = 240;
    g_monitorWidth = 1920;
    g_monitorHeight = 1080;
    for (uint8_t saver : {uint8_t{0}, uint8_t{1}}) {
        g_screenSaverMode = saver;
        // Writes the size into record 0, which SetUp allocated; no host window is needed for this
        // check.
        ConfigureMainWindow();
        EXPECT_EQ(g_windows[0]->mGameWidth, saver ? 1920 : 320);
        EXPECT_EQ(g_windows[0]->mGameHeight, saver ? 1080 : 240);
    }
    g_screenSaverMode = 0;
}

// The main window can be dragged down to a quarter of the game's shorter side
// and up to the largest client of its aspect on the monitor; maximised or
// fullscreen it has no limits.
TEST_F(WindowTest, MainWindowTrackSizes) {
    WindowRecord* r = MakeWindow(0, 640, 480);
    g_monitorWidth = 1920;
    g_monitorHeight = 1080;
    g_presentWidth = 640;
    g_presentHeight = 480;
    // Returns the latest limits line, because each call below adds one and creating the window may
    // have logged its own.
    auto lastLimits = [] {
        std::string found;
        for (const std::string& line : plat::HeadlessWindowLog()) {
            if (line.rfind("limits", 0) == 0) found = line;
        }
        return found;
    };
    ApplyMainWindowTrackSizes(r);
    // The smallest height is 480 / 4 = 120, which at 4:3 gives a width of 160. The largest is
    // bound by the monitor's height: 1080 * 4 / 3 = 1440, within its 1920.
    EXPECT_EQ(lastLimits(), "limits " + std::to_string(r->mHwnd) + " 160x120 1440x1080");
    r->mGameWidth = 480;  // a portrait game on the same monitor
    r->mGameHeight = 640;
    ApplyMainWindowTrackSizes(r);
    EXPECT_EQ(lastLimits(), "limits " + std::to_string(r->mHwnd) + " 90x120 607x810");
    g_maximised = 1;
    ApplyMainWindowTrackSizes(r);
    // Zero by zero tells the host that there is no limit, so sizes set earlier don't hold back a
    // maximised window.
    EXPECT_EQ(lastLimits(), "limits " + std::to_string(r->mHwnd) + " 0x0 0x0");
    g_maximised = 0;
}
