// Command 2 on argument tables filled by hand, with recording stand-ins for
// the operation routines: which routine each operation parameter reaches with
// what, the rectangle rules, the checks, the targets, and the safety rules
// for a target that is the source and for toned layers.
#include <cstring>
#include <string>
#include <vector>

#include "layer/image_operations.h"
#include "layer/layer_buffer.h"
#include "layer/layer_commands.h"
#include "layer/tone.h"
#include "layer_fixture.h"
#include "support/hand_args.h"
#include "vm/command_ids.h"

namespace {

using Operate = support::HandArgs<RunCgOperate>;

// One record serves for every fake, so the fields change meaning with the routine. `rect` holds a
// rectangle, the x and y of a combination, or four margins; `a` holds an angle, a mix weight, a
// filter value or a text edge; `b` holds a second filter value or a crop threshold. A field the
// routine has no argument for keeps its default, so a test should compare only fields that the
// matching fake fills.
struct Call {
    std::string routine;
    int32_t code = -1;  // filter code, method, swap mode, or -1
    ObjectNode* source = nullptr;
    ObjectNode* target = nullptr;
    ObjectNode* target2 = nullptr;
    int32_t rect[4] = {0, 0, 0, 0};
    int32_t size[2] = {0, 0};
    int64_t a = 0;
    int32_t b = 0;
    uint8_t n = 0;
    uint8_t mode = 0;
    uint8_t targetAlpha = 0;   // target 1's mAlpha when the routine ran
    bool pixelsAreImage = false;  // the written record's mPixels was its mImage
    std::string text;
};
// Calls stand here in the order they were made, which is how the text test proves that drawing
// precedes the operation. A test that runs several commands has to clear the list between them,
// because `Only` accepts exactly one entry.
std::vector<Call> g_calls;

// Fills in what the fakes have in common and leaves the numbers at their defaults for the caller
// to set before it stores the record.
Call Make(const char* routine, int32_t code, ObjectNode* source, ObjectNode* target = nullptr,
          ObjectNode* target2 = nullptr) {
    Call c;
    c.routine = routine;
    c.code = code;
    c.source = source;
    c.target = target;
    c.target2 = target2;
    return c;
}
// Slot selections are kept apart from `g_calls`, so a command that only selects a slot still
// counts as having run no operation.
std::vector<int32_t> g_slots;

// Gives null both for a null node and for a node without a record, so callers test one pointer.
CGRecord* RecordOf(ObjectNode* node) { return node ? static_cast<CGRecord*>(node->mPayload) : nullptr; }

// The rectangle and the size arrive in hundredths of a pixel and are stored unconverted; the
// method goes into `code`, where the tests tell the five resize parameters apart.
int FakeResize(ObjectNode* s, ObjectNode* t, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t w, int32_t h,
               uint8_t n, uint8_t method) {
    Call c = Make("ResizeCG", method, s, t);
    c.rect[0] = x0, c.rect[1] = y0, c.rect[2] = x1, c.rect[3] = y1;
    c.size[0] = w, c.size[1] = h;
    c.n = n;
    g_calls.push_back(c);
    return 0;
}
int FakeRotate(ObjectNode* s, ObjectNode* t, int32_t angle, uint8_t n, uint8_t method) {
    Call c = Make("RotateCG", method, s, t);
    c.a = angle;
    c.n = n;
    g_calls.push_back(c);
    return 0;
}
int FakeRotateBilinear(ObjectNode* s, ObjectNode* t, int32_t angle, uint8_t n) {
    Call c = Make("RotateBilinearCG", -1, s, t);
    c.a = angle;
    c.n = n;
    g_calls.push_back(c);
    return 0;
}
// Besides the arguments, this fake samples the state of the layers at the moment of the call,
// which a test could not reconstruct once the command has returned.
int FakeFilter(int32_t code, ObjectNode* s, ObjectNode* t, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int64_t a,
               int32_t b, uint8_t n, uint8_t mode) {
    Call c = Make("ApplyFilter", code, s, t);
    c.rect[0] = x0, c.rect[1] = y0, c.rect[2] = x1, c.rect[3] = y1;
    c.a = a;
    c.b = b;
    c.n = n;
    c.mode = mode;
    // Without a target `targetAlpha` stays 0, so a case that expects 0 proves something only when
    // it names a target.
    if (CGRecord* tc = RecordOf(t)) c.targetAlpha = tc->mAlpha;
    // `n` is the number of targets. With none the filter works in place and the source is the
    // record written; otherwise it is target 1.
    CGRecord* written = RecordOf(n ? t : s);
    c.pixelsAreImage = written && written->mPixels == written->mImage;
    g_calls.push_back(c);
    return 0;
}
// One body makes four functions with the same signature, told apart only by `Which`. As the
// compiler cannot notice two of them exchanged in the table of operations, the recorded name is
// what reveals it. `Which` must be 0 to 3, the range of `kNames`.
template <int Which>
int FakeCombine(ObjectNode* s, ObjectNode* d, int32_t x, int32_t y) {
    static const char* const kNames[] = {"CompositeAlphaCG", "CompositeScaledAlphaCG", "DiffMaskCG", "EqualMaskCG"};
    Call c = Make(kNames[Which], -1, s, d);
    c.rect[0] = x, c.rect[1] = y;
    g_calls.push_back(c);
    return 0;
}
// Mixing has two sources: the second one is recorded in `target` and the destination in `target2`.
// Tests of the mix have to read the fields that way.
int FakeMix(ObjectNode* first, ObjectNode* second, ObjectNode* d, int32_t x, int32_t y, int32_t weight) {
    Call c = Make("MixCG", -1, first, second, d);
    c.rect[0] = x, c.rect[1] = y;
    c.a = weight;
    g_calls.push_back(c);
    return 0;
}
// The side bits are recorded as `code` and the threshold as `b`. Both parameters are single bytes,
// so a wider value has already lost its upper bits here.
int FakeAutoCrop(ObjectNode* s, ObjectNode* t, uint8_t n, uint8_t sides, uint8_t threshold) {
    Call c = Make("AutoCropCG", sides, s, t);
    c.b = threshold;
    c.n = n;
    g_calls.push_back(c);
    return 0;
}
// The margins come as left, right, top, bottom, so `rect` does not have the x0, y0, x1, y1 order
// it has for resizes and filters.
int FakeCanvas(ObjectNode* s, ObjectNode* t, uint8_t n, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    Call c = Make("ResizeCanvasCG", -1, s, t);
    c.rect[0] = left, c.rect[1] = right, c.rect[2] = top, c.rect[3] = bottom;
    c.n = n;
    g_calls.push_back(c);
    return 0;
}
int FakeSwap(ObjectNode* a, ObjectNode* b, int mode) {
    g_calls.push_back(Make("SwapLayers", mode, a, b));
    return 0;
}
int FakePaste(ObjectNode* s, ObjectNode* t) {
    g_calls.push_back(Make("PasteSprite", -1, s, t));
    return -1;  // a failed paste still lets the command go on
}
int FakeCapture(ObjectNode* s, ObjectNode* t) {
    g_calls.push_back(Make("CaptureLayerToCg", -1, s, t));
    return 0;
}
// Recording every selection, not just the latest, lets a test see a return to slot 0 as a second
// entry.
int FakeSlot(int32_t slot) {
    g_slots.push_back(slot);
    return 0;
}
// The text is copied into a string, so the record does not depend on the argument buffer after the
// command ends.
int64_t FakeText(ObjectNode* layer, const char* text, int64_t x, int64_t y, int64_t edge) {
    Call c = Make("DrawText", -1, layer);
    c.rect[0] = static_cast<int32_t>(x), c.rect[1] = static_cast<int32_t>(y);
    c.a = edge;
    c.text = text;
    g_calls.push_back(c);
    return x;
}

// The indices of `FakeCombine` must agree with the order of `kNames`, not with the order of the
// members: the mix stands between 1 and 2 here. Designated initializers also have to follow the
// declaration order of the members.
const ImageOperations kFakes = {
    .mResizeCG = FakeResize,
    .mRotateCG = FakeRotate,
    .mRotateBilinearCG = FakeRotateBilinear,
    .mApplyFilter = FakeFilter,
    .mCompositeAlphaCG = FakeCombine<0>,
    .mCompositeScaledAlphaCG = FakeCombine<1>,
    .mMixCG = FakeMix,
    .mDiffMaskCG = FakeCombine<2>,
    .mEqualMaskCG = FakeCombine<3>,
    .mAutoCropCG = FakeAutoCrop,
    .mResizeCanvasCG = FakeCanvas,
    .mSwapLayers = FakeSwap,
    .mPasteSprite = FakePaste,
    .mCaptureLayerToCg = FakeCapture,
    .mSetTextSlot = FakeSlot,
    .mDrawText = FakeText,
};

// Counts how often the command asks for a group image to be composed; the replacement hook
// composes nothing, so only the request is tested.
int g_composedGroups = 0;
int CountComposedGroup(ObjectNode*) {
    ++g_composedGroups;
    return 0;
}

}  // namespace

class CgOperate : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        // The table is filled anew for each test because some tests replace single members of
        // `g_imageOps` with routines of their own.
        g_imageOps = kFakes;
        g_calls.clear();
        g_slots.clear();
        g_gpuRedraw = 0;
        // The hook has to be saved before it is replaced, since `TearDown` puts back exactly this
        // value.
        mSavedCompose = g_composeGroupImage;
        g_composeGroupImage = CountComposedGroup;
        g_composedGroups = 0;
        // The size matters to the expected numbers below: 640 x 480 gives 639 and 479 as the last
        // column and row.
        src = Image("W0/src", 1, 0, 0, 640, 480);
    }
    void TearDown() override {
        // Puts the built routines back, so that tests outside this fixture do not record into
        // `g_calls`.
        g_imageOps = kImageOperations;
        g_composeGroupImage = mSavedCompose;
        LayerTest::TearDown();
    }
    // The one call the command made.
    const Call& Only() {
        // A function that returns a value cannot use the fatal ASSERT form, so a wrong count is
        // reported and the test goes on. For an empty list it returns a static blank record, which
        // keeps the reference valid. A reference into `g_calls` must not be used after the list is
        // cleared or grows.
        EXPECT_EQ(g_calls.size(), 1u);
        static const Call none;
        return g_calls.empty() ? none : g_calls.back();
    }
    // Mode 0 looks for an image layer; a group of the same path is not found. A numbered layer is
    // asked for with its number in the path, as in "W0/new.3".
    ObjectNode* Find(const char* path) { return FindNodeByPath(g_layerRoot, path, 0); }

    ComposeGroupImageHook mSavedCompose = nullptr;
    ObjectNode* src = nullptr;
};

// Each row sets one operation parameter and names the routine, code and mode it must lead to. Some
// codes depend on the value as well: parameter 29 gives method 11 for value 1 and 12 for value 2.
// For parameter 61 the value 0x102 arrives as mode 2, its low byte.
TEST_F(CgOperate, EachOperationReachesItsRoutine) {
    struct Case {
        uint8_t param;
        int64_t value;
        int targets;
        const char* routine;
        int32_t code;
        uint8_t mode;
    } cases[] = {
        {24, 1, 0, "ResizeCG", 10, 0},       {25, 1, 0, "ResizeCG", 21, 0},
        {26, 1, 0, "ResizeCG", 31, 0},       {27, 1, 0, "ResizeCG", 41, 0},
        {28, 1, 0, "ResizeCG", 51, 0},       {29, 1, 0, "RotateCG", 11, 0},
        {29, 2, 1, "RotateCG", 12, 0},       {30, 1, 0, "RotateBilinearCG", -1, 0},
        {31, 1, 0, "ApplyFilter", 30, 0},    {32, 1, 0, "ApplyFilter", 12, 0},
        {33, 1, 0, "ApplyFilter", 39, 0},    {42, 1, 0, "ApplyFilter", 1, 0},
        {43, 1, 0, "ApplyFilter", 19, 0},    {44, 1, 0, "ApplyFilter", 38, 0},
        {45, 1, 0, "ApplyFilter", 11, 0},    {46, 1, 0, "ApplyFilter", 20, 0},
        {47, 1, 0, "ApplyFilter", 2, 0},     {48, 1, 0, "ApplyFilter", 3, 0},
        {49, 1, 0, "ApplyFilter", 4, 0},     {50, 1, 0, "ApplyFilter", 5, 0},
        {51, 1, 0, "ApplyFilter", 6, 0},     {52, 1, 0, "ApplyFilter", 7, 0},
        {53, 1, 0, "ApplyFilter", 10, 0},    {54, 1, 0, "ApplyFilter", 21, 0},
        {55, 1, 0, "ApplyFilter", 22, 0},    {56, 1, 0, "ApplyFilter", 23, 0},
        {62, 1, 0, "ApplyFilter", 40, 0},    {57, 1, 0, "ApplyFilter", 28, 0},
        {58, 1, 0, "ApplyFilter", 24, 1},    {59, 1, 0, "ApplyFilter", 24, 2},
        {60, 1, 0, "ApplyFilter", 24, 3},    {61, 0x102, 1, "ApplyFilter", 27, 2},
        {34, 1, 1, "CompositeAlphaCG", -1, 0}, {35, 1, 1, "CompositeScaledAlphaCG", -1, 0},
        {36, 1, 2, "MixCG", -1, 0},          {38, 1, 1, "DiffMaskCG", -1, 0},
        {39, 1, 1, "EqualMaskCG", -1, 0},    {40, 1, 0, "AutoCropCG", 0, 0},
        {41, 1, 0, "ResizeCanvasCG", -1, 0}, {65, 1, 1, "ApplyFilter", 8, 0},
        {66, 1, 1, "ApplyFilter", 9, 0},     {67, 1, 1, "SwapLayers", 1, 0},
        {68, 1, 1, "SwapLayers", 2, 0},      {69, 1, 1, "PasteSprite", -1, 0},
        {70, 1, 1, "CaptureLayerToCg", -1, 0},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        Operate op;
        // Every case gets the size 20 x 10, although only the resizes with pixel sizes need it:
        // without it they would be refused for a zero width or height.
        op.Text(0, "src").Int(c.param, c.value).Int(16, 20).Int(17, 10);
        // `targets` is the least the operation needs: one for copies, swaps and combinations, two
        // for the mix, whose destination is target 2.
        if (c.targets >= 1) op.Text(1, "t1");
        if (c.targets >= 2) op.Text(2, "t2");
        EXPECT_EQ(op.Run(), kHandlerContinue) << int(c.param) << ": " << LastErrorMessage();
        // This check is fatal because the next line indexes the list.
        ASSERT_EQ(g_calls.size(), 1u) << int(c.param);
        const Call& call = g_calls[0];
        EXPECT_EQ(call.routine, c.routine) << int(c.param);
        EXPECT_EQ(call.code, c.code) << int(c.param);
        EXPECT_EQ(call.mode, c.mode) << int(c.param);
    }
    // Parameter 37 runs nothing, and the paste asks for a GPU redraw.
    EXPECT_EQ(g_gpuRedraw, 1);
    g_calls.clear();
    EXPECT_EQ(Operate().Text(0, "src").Text(1, "t1").Int(37, 1).Run(), kHandlerContinue);
    EXPECT_TRUE(g_calls.empty());
}

// The first two rows hold the same pair in both argument orders and expect the same routine, which
// shows that the choice follows the command's own table.
TEST_F(CgOperate, TheFirstOperationOfTheTableRuns) {
    struct Case {
        uint8_t first, second;
        const char* routine;
        int32_t code;
    } cases[] = {
        {31, 42, "ApplyFilter", 30},   // saturation before brightness
        {42, 31, "ApplyFilter", 30},   // whatever order the arguments come in
        {62, 57, "ApplyFilter", 40},   // swirl before negative
        {34, 24, "ResizeCG", 10},      // resize before everything
        {65, 40, "AutoCropCG", 0},
        {70, 67, "SwapLayers", 1},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        // The target and the 5 x 5 size satisfy either operation of a pair, so the outcome depends
        // on precedence and not on a failed check.
        EXPECT_EQ(Operate().Text(0, "src").Text(1, "t").Int(c.first, 1).Int(c.second, 1).Int(16, 5).Int(17, 5).Run(),
                  kHandlerContinue);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].routine, c.routine) << int(c.first) << "+" << int(c.second);
        EXPECT_EQ(g_calls[0].code, c.code) << int(c.first) << "+" << int(c.second);
    }
}

TEST_F(CgOperate, RectanglesAreClampedToTheImageForFilters) {
    // The buffer is larger than the image (kept after a shrink): the image's
    // size is what counts.
    RecordOf(src)->mBufWidth = 800;
    RecordOf(src)->mBufHeight = 600;
    struct Case {
        bool given;
        int64_t x0, y0, x1, y1;
        int32_t expected[4];
    } cases[] = {
        {false, 0, 0, 0, 0, {0, 0, 639, 479}},
        {true, -5, -5, 9999, 9999, {0, 0, 639, 479}},
        {true, 600, 400, 10, 20, {600, 400, 10, 20}},        // the order is kept
        {true, int64_t{1} << 32, 5, -1, 700, {0, 5, 0, 479}},  // low 32 bits first
    };
    // The last row shows why the order of the steps matters. Its x0 of 2^32 has low 32 bits of 0
    // and so becomes 0; clamping the 64-bit value first would give 639. In the same row x1 = -1
    // becomes 0 and y1 = 700 becomes 479.
    for (const Case& c : cases) {
        g_calls.clear();
        Operate op;
        op.Text(0, "src").Int(42, 1);
        // Leaving out all four coordinates selects the whole image, which is different from giving
        // four zeros.
        if (c.given) op.Int(12, c.x0).Int(13, c.y0).Int(14, c.x1).Int(15, c.y1);
        EXPECT_EQ(op.Run(), kHandlerContinue);
        const Call& call = Only();
        for (int i = 0; i < 4; ++i) EXPECT_EQ(call.rect[i], c.expected[i]) << c.x0 << " [" << i << "]";
    }
}

// Offsets and margins may lie outside the image, so these operations must receive negative and
// oversized numbers unchanged, unlike the filters.
TEST_F(CgOperate, GeometricOperationsTakeTheRectangleAsGiven) {
    EXPECT_EQ(Operate().Text(0, "src").Text(1, "t").Int(34, 1).Int(12, -5).Int(13, -5).Int(14, 9999).Int(15, 9999).Run(),
              kHandlerContinue);
    EXPECT_EQ(Only().rect[0], -5);
    EXPECT_EQ(Only().rect[1], -5);

    // Resize: hundredths default to 100 times the pixels; given ones pass as given.
    g_calls.clear();
    EXPECT_EQ(Operate().Text(0, "src").Int(24, 1).Int(12, -5).Int(15, 9999).Int(20, 123456).Int(16, 8192).Int(17, 1).Run(),
              kHandlerContinue);
    // Parameter 12 = -5 becomes -500 and 15 = 9999 becomes 999900, both scaled by 100. Parameter
    // 13 is absent and gives 0. Parameter 20 is already in hundredths, so 123456 passes through as
    // x1.
    const int32_t rect100[4] = {-500, 0, 123456, 999900};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Only().rect[i], rect100[i]) << i;
    EXPECT_EQ(Only().size[0], 819200);
    EXPECT_EQ(Only().size[1], 100);
    g_calls.clear();
    // Sizes of 150 and 250 hundredths mean 1.5 x 2.5 pixels. They are enough on their own; the
    // pixel sizes 16 and 17 need not be given.
    EXPECT_EQ(Operate().Text(0, "src").Int(25, 1).Int(22, 150).Int(23, 250).Run(), kHandlerContinue);
    EXPECT_EQ(Only().size[0], 150);
    EXPECT_EQ(Only().size[1], 250);

    // Canvas margins: left x0, right x1, top y0, bottom y1; without 14 and 15
    // the right and bottom margins are W - 1 and H - 1.
    g_calls.clear();
    EXPECT_EQ(Operate().Text(0, "src").Int(41, 1).Int(12, -3).Int(13, 4).Run(), kHandlerContinue);
    // In the recorded order these are left -3 from parameter 12, right 639 by default, top 4 from
    // parameter 13 and bottom 479 by default.
    const int32_t margins[4] = {-3, 639, 4, 479};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Only().rect[i], margins[i]) << i;
}

// The rows sit on both sides of each limit: a width of 8192 passes and 8193 does not, saturation
// 256 passes and 257 does not. A rectangle counts as given even when its value is 0, as the rows
// with {12, 0} or {13, 0} show.
TEST_F(CgOperate, ChecksBeforeTheOperationRuns) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint8_t, int64_t>> ints;
        bool target;
        int64_t valueA;  // INT64_MIN: not given
        int error;       // 0: the operation runs
    } cases[] = {
        {"resize 8192 x 1", {{24, 1}, {16, 8192}, {17, 1}}, false, INT64_MIN, 0},
        {"resize 8193 wide", {{24, 1}, {16, 8193}, {17, 1}}, false, INT64_MIN, 101000},
        {"resize 0 wide", {{24, 1}, {17, 1}}, false, INT64_MIN, 101000},
        {"resize 0 high", {{26, 1}, {16, 5}}, false, INT64_MIN, 101000},
        {"resize 0.99 wide", {{27, 1}, {22, 99}, {17, 1}}, false, INT64_MIN, 101000},
        {"saturation 256", {{31, 1}}, false, 256, 0},
        {"saturation 257", {{31, 1}}, false, 257, 101000},
        {"saturation -1", {{31, 1}}, false, -1, 101000},
        {"saturation 2^32 + 5", {{31, 1}}, false, (int64_t{1} << 32) + 5, 0},  // the low 32 bits
        {"tone 0xFFFFFF", {{32, 1}}, false, 0xFFFFFF, 0},
        {"tone 0x1000000", {{32, 1}}, false, 0x1000000, 101000},
        {"flip 2", {{44, 1}}, false, 2, 101000},
        {"wave any", {{54, 1}}, false, -123456, 0},
        {"crop sides 16", {{40, 1}}, false, 16, 101000},
        {"rotation with a rectangle", {{29, 1}, {14, 3}}, false, INT64_MIN, 101282},
        {"bilinear rotation with a rectangle", {{30, 1}, {12, 0}}, false, INT64_MIN, 101282},
        {"mosaic with a rectangle", {{46, 1}, {13, 0}}, false, INT64_MIN, 101283},
        {"mosaic 257", {{46, 1}}, false, 257, 101000},
        {"scatter with a rectangle", {{53, 1}, {15, 0}}, false, INT64_MIN, 101284},
        {"swap with a rectangle", {{67, 1}, {12, 0}}, true, INT64_MIN, 101281},
        {"swap without target", {{68, 1}}, false, INT64_MIN, 101297},
        {"copy without target", {{65, 1}}, false, INT64_MIN, 101296},
        {"composite without target", {{34, 1}}, false, INT64_MIN, 101298},
        {"mix without target", {{36, 1}}, false, INT64_MIN, 101298},
        {"nothing without target", {{37, 1}}, false, INT64_MIN, 101298},
    };
    for (const Case& c : cases) {
        ClearState();
        g_calls.clear();
        Operate op;
        op.Text(0, "src");
        for (const auto& [param, value] : c.ints) op.Int(param, value);
        if (c.target) op.Text(1, "made");
        // INT64_MIN marks an absent value because 0 and -1 are meaningful inputs here. Saturation
        // 2^32 + 5 passes since its low 32 bits are 5, within the limit of 256.
        if (c.valueA != INT64_MIN) op.Raw(9, c.valueA);
        const uint8_t result = op.Run();
        if (c.error == 0) {
            EXPECT_EQ(result, kHandlerContinue) << c.what;
            EXPECT_EQ(g_calls.size(), 1u) << c.what;
            continue;
        }
        // A refusal has four visible parts: the command stops, it reports its own error code, it
        // raises the quit flag, and it reaches no operation routine.
        EXPECT_EQ(result, kHandlerStop) << c.what;
        EXPECT_EQ(LastErrorCode(), c.error) << c.what;
        EXPECT_NE(g_quitFlag.load(), 0) << c.what;
        EXPECT_TRUE(g_calls.empty()) << c.what;
        // A target made before the check stays.
        if (c.target) {
            EXPECT_NE(Find("W0/made"), nullptr) << c.what;
        }
    }
}

// Covers the three outcomes for a target name: an existing layer is used, a missing one is
// created, and a name that cannot serve stops the command.
TEST_F(CgOperate, TargetsAreFoundOrMade) {
    // A missing source: nothing happens, and no target is made.
    EXPECT_EQ(Operate().Text(0, "nobody").Text(1, "t").Int(42, 1).Run(), kHandlerContinue);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(Find("W0/t"), nullptr);

    ObjectNode* existing = Image("W0/old", 7, 0, 0, 4, 4);
    // Creating layers dirties the window, so the marks are cleared here; otherwise the dirty check
    // below could pass without the command doing anything.
    ResetDirtyRects(g_layerRoot->mFirstChild);
    // Parameter 6 supplies the number for target 2, so "new" with 3 becomes "new.3". All three
    // targets count towards `n`, while the routine is handed only the first.
    EXPECT_EQ(Operate().Text(0, "src").Text(1, "old").Text(2, "new").Int(6, 3).Text(3, "third").Int(42, 1).Run(),
              kHandlerContinue);
    const Call& call = Only();
    EXPECT_EQ(call.target, existing);
    EXPECT_EQ(call.n, 3);
    ObjectNode* made = Find("W0/new.3");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->mPriority, 1);
    ASSERT_NE(RecordOf(made), nullptr);
    // A created target has a record but no pixels yet, so an operation routine must be ready to
    // give it a buffer itself.
    EXPECT_EQ(RecordOf(made)->mPixels, nullptr);
    EXPECT_NE(Find("W0/third"), nullptr);
    // Each target is dirtied.
    EXPECT_EQ(RecordOf(w0)->mDirty, 1);

    struct Refused {
        const char* what;
        uint8_t param;
        const char* name;
    } refused[] = {
        {"a group target", 1, "box/"},
        {"a gap in the names", 2, "t2"},  // target 2 without target 1
    };
    for (const Refused& r : refused) {
        ClearState();
        g_calls.clear();
        EXPECT_EQ(Operate().Text(0, "src").Text(r.param, r.name).Int(42, 1).Run(), kHandlerStop) << r.what;
        EXPECT_EQ(LastErrorCode(), 101291) << r.what;
        EXPECT_TRUE(g_calls.empty()) << r.what;
    }
    // The gap is refused before target 2 is created, so a refused command leaves no stray layer
    // from that name.
    EXPECT_EQ(Find("W0/t2"), nullptr);
}

TEST_F(CgOperate, ValuesAAndBAreEvaluatedAfterTheLayers) {
    // Value a reaches this filter with all its 64 bits: 2^40 would turn into 0 if it were cut to
    // 32. Value b keeps its sign.
    EXPECT_EQ(Operate().Text(0, "src").Int(54, 1).Raw(9, int64_t{1} << 40).Raw(10, -7).Run(), kHandlerContinue);
    EXPECT_EQ(Only().a, int64_t{1} << 40);
    EXPECT_EQ(Only().b, -7);
    g_calls.clear();
    EXPECT_EQ(Operate().Text(0, "src").Int(40, 1).Raw(9, 0x0B).Raw(10, 0x1FF).Run(), kHandlerContinue);
    EXPECT_EQ(Only().code, 0x0B);  // side bits
    EXPECT_EQ(Only().b, 0xFF);     // the threshold's low byte
    g_calls.clear();
    EXPECT_EQ(Operate().Text(0, "src").Int(29, 1).Raw(9, -90).Run(), kHandlerContinue);
    EXPECT_EQ(Only().a, -90);
}

// The alpha flag depends on the parameter and, for 58, on the value too: 1 leaves the target
// without alpha and 2 gives it one. The routine must find the flag already set, hence the sample
// taken inside the fake.
TEST_F(CgOperate, FillAndAlphaRampGiveTheTargetAnAlphaChannelFirst) {
    struct Case {
        uint8_t param;
        int64_t value;
        uint8_t alpha;
    } cases[] = {{58, 1, 0}, {58, 2, 1}, {59, 5, 1}, {60, 1, 0}, {61, 1, 1}};
    for (const Case& c : cases) {
        g_calls.clear();
        // The target is removed before each case so that its flag starts from a new record; a 1
        // left by the previous case would otherwise hide a wrong result.
        FreeLayerNode(Find("W0/t"));
        EXPECT_EQ(Operate().Text(0, "src").Text(1, "t").Int(c.param, c.value).Run(), kHandlerContinue);
        EXPECT_EQ(Only().targetAlpha, c.alpha) << int(c.param) << " = " << c.value;
    }
}

TEST_F(CgOperate, TextSlotsAndTheTextOperand) {
    // A slot selected without anything after it: back to slot 0.
    EXPECT_EQ(Operate().Text(0, "src").Int(63, 3).Run(), kHandlerContinue);
    // The two entries are the selection of 3 and the return to 0 at the end of the command.
    EXPECT_EQ(g_slots, (std::vector<int32_t>{3, 0}));
    EXPECT_TRUE(g_calls.empty());

    // Text is drawn into the source at the clamped origin with value a as its
    // edge; an operation after it still runs, and the slot stays.
    g_slots.clear();
    EXPECT_EQ(Operate().Text(0, "src").Int(63, 2).Int(64, 1).Text(11, "abc").Int(12, -4).Int(13, 30).Raw(9, 12).Int(41, 1).Run(),
              kHandlerContinue);
    EXPECT_EQ(g_slots, (std::vector<int32_t>{2}));
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].routine, "DrawText");
    EXPECT_EQ(g_calls[0].source, src);
    EXPECT_EQ(g_calls[0].text, "abc");
    EXPECT_EQ(g_calls[0].rect[0], 0);
    EXPECT_EQ(g_calls[0].rect[1], 30);
    EXPECT_EQ(g_calls[0].a, 12);
    EXPECT_EQ(g_calls[1].routine, "ResizeCanvasCG");

    // Without the text operand the command stops without a report.
    g_calls.clear();
    // Here the stop comes with error code 0, so a caller cannot rely on an error being set
    // whenever a command returns `kHandlerStop`.
    EXPECT_EQ(Operate().Text(0, "src").Int(64, 1).Run(), kHandlerStop);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(LastErrorCode(), 0);
}

TEST_F(CgOperate, AGroupSourceIsRecomposedFirst) {
    ObjectNode* g = Group("W0/g", 1, 16, 8);
    // The trailing slash makes the name refer to the group and not to an image layer.
    EXPECT_EQ(Operate().Text(0, "g/").Int(42, 1).Run(), kHandlerContinue);
    EXPECT_EQ(g_composedGroups, 1);
    EXPECT_EQ(Only().source, g);
    EXPECT_EQ(RecordOf(g)->mFullRedraw, 1);
    // Rectangles include their last pixel, so a 16 x 8 group is covered by 0, 0, 15, 7.
    EXPECT_EQ(RecordOf(g)->mDirtyRect, (Rect64{0, 0, 15, 7}));
    // The mix with a single target has nowhere to write.
    g_calls.clear();
    EXPECT_EQ(Operate().Text(0, "src").Text(1, "t").Int(36, 1).Run(), kHandlerContinue);
    EXPECT_TRUE(g_calls.empty());
}

namespace {

// A combining routine that reads the source while it writes the destination,
// as a row kernel does: destination (x + dx, y) takes source (x, y).
int ShiftCopy(ObjectNode* s, ObjectNode* d, int32_t dx, int32_t) {
    CGRecord* from = RecordOf(s);
    CGRecord* to = RecordOf(d);
    // Rows are copied from left to right and cut off at the right edge only, so `dx` must not be
    // negative. On one shared buffer with dx = 2, pixels 0 and 1 would be written over 2 and 3
    // before those are read, and a row 0 1 2 3 4 5 would end as 0 1 0 1 0 1.
    for (int32_t y = 0; y < from->mHeight; ++y)
        for (int32_t x = 0; x < from->mWidth && x + dx < to->mWidth; ++x)
            std::memcpy(to->mPixels + (y * to->mWidth + x + dx) * 4, from->mPixels + (y * from->mWidth + x) * 4, 4);
    return 0;
}

// Gives the record an opaque image in which pixel i has the value i in each colour byte, so moved
// pixels can be traced. A failed ASSERT leaves only this helper, not the calling test.
void Fill(CGRecord* cg, int32_t w, int32_t h) {
    ASSERT_TRUE(ReallocCGBuffer(cg->mImage, w, h));
    // This has to follow the reallocation, because the buffer may have moved. It also makes the
    // layer's own image the displayed one, dropping any toned pixels from view.
    cg->mPixels = cg->mImage;
    cg->mWidth = cg->mBufWidth = w;
    cg->mHeight = cg->mBufHeight = h;
    for (int i = 0; i < w * h; ++i) {
        const uint32_t v = 0xFF000000u | static_cast<uint32_t>(i * 0x10101);
        std::memcpy(cg->mImage + i * 4, &v, 4);
    }
}

// Reads `mImage` and not `mPixels`, so on a toned layer it shows the layer's own image. Copying
// the bytes avoids any demand on alignment.
uint32_t PixelAt(const CGRecord* cg, int i) {
    uint32_t v;
    std::memcpy(&v, cg->mImage + i * 4, 4);
    return v;
}

}  // namespace

// The overlap is made visible by a routine that really moves pixels; the recording fakes would not
// show whether the source was overwritten while being read.
TEST_F(CgOperate, ASourceThatIsAlsoTheTargetIsReadFromACopy) {
    ObjectNode* a = Image("W0/a", 1);
    Fill(RecordOf(a), 6, 1);
    // Another layer sharing a's record is the same image too.
    ObjectNode* twin = CreateNode(g_layerRoot, "W0/twin", 0, 1);
    ASSERT_TRUE(ShareCGRecord(twin, RecordOf(a)));
    g_imageOps.mCompositeAlphaCG = ShiftCopy;
    for (const char* target : {"a", "twin"}) {
        // The previous round has shifted the pixels, so they are reset before the same layer is
        // used again.
        Fill(RecordOf(a), 6, 1);
        EXPECT_EQ(Operate().Text(0, "a").Text(1, target).Int(34, 1).Int(12, 2).Run(), kHandlerContinue);
        // Pixels 0..3 moved to 2..5; read from what was there before.
        const uint32_t expected[6] = {0xFF000000u, 0xFF010101u, 0xFF000000u,
                                      0xFF010101u, 0xFF020202u, 0xFF030303u};
        // Pixels 4 and 5 decide the test: they are 2 and 3 when read from a copy, but 0 and 1 when
        // read in place. Checking the record of `a` serves for "twin" too, as both nodes hold it.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(PixelAt(RecordOf(a), i), expected[i]) << target << " " << i;
    }
    // The copy is taken only when the record is shared: a different target
    // sees the source node itself.
    g_imageOps = kFakes;
    EXPECT_EQ(Operate().Text(0, "a").Text(1, "other").Int(34, 1).Run(), kHandlerContinue);
    EXPECT_EQ(Only().source, a);
    // Mix: the second source written as destination is read from a copy too.
    g_calls.clear();
    EXPECT_EQ(Operate().Text(0, "src").Text(1, "a").Text(2, "twin").Int(36, 1).Run(), kHandlerContinue);
    EXPECT_EQ(Only().source, src);
    // The second source and the destination are different nodes with one record, so comparing
    // nodes would miss the overlap. The routine must therefore get some other node than `a`, while
    // the destination stays the real one.
    EXPECT_NE(Only().target, a);
    EXPECT_EQ(Only().target2, twin);
}

// Results written to a toned layer are kept: the operation writes the
// layer's own image and the next composition tones it again.
TEST_F(CgOperate, WritesToATonedLayerSurviveTheNextComposition) {
    CGRecord* cg = RecordOf(src);
    Fill(cg, 4, 2);
    cg->mTone = 0x404040;
    ASSERT_EQ(UpdateToneCache(cg), 0);
    // The test depends on this: toning has given the layer separate display pixels, so a write
    // through `mPixels` would now land in the toned cache and not in the image.
    ASSERT_NE(cg->mPixels, cg->mImage);
    // A lambda without captures converts to the plain function pointer the table holds. It
    // deliberately writes through `mPixels`, as that is the pointer the command must have set back
    // to the own image.
    auto writesGreen = [](int32_t, ObjectNode* s, ObjectNode* t, int32_t, int32_t, int32_t, int32_t, int64_t,
                          int32_t, uint8_t n, uint8_t) {
        CGRecord* out = RecordOf(n ? t : s);
        const uint32_t green = 0xFF00FF00u;
        for (int i = 0; i < out->mWidth * out->mHeight; ++i) std::memcpy(out->mPixels + i * 4, &green, 4);
        return 0;
    };
    g_imageOps.mApplyFilter = writesGreen;
    EXPECT_EQ(Operate().Text(0, "src").Int(59, 1).Run(), kHandlerContinue);
    // The green must be in the layer's own image before the cache is rebuilt, because the rebuild
    // takes its pixels from there.
    EXPECT_EQ(PixelAt(cg, 0), 0xFF00FF00u);
    ASSERT_EQ(UpdateToneCache(cg), 0);  // as composition does
    uint8_t green[8] = {0, 0xFF, 0, 0xFF}, toned[8] = {};
    // The expected colour is computed by toning a single green pixel directly. Comparing it with
    // the rebuilt cache shows both that the write survived and that the tone was applied to it
    // again.
    ApplyTone(toned, green, 0, 0, 0, 0, 1, 1, 1, 1, 0x404040);
    EXPECT_EQ(std::memcmp(cg->mPixels, toned, 4), 0);

    // The same for a toned target.
    ObjectNode* t = Image("W0/toned", 1);
    Fill(RecordOf(t), 4, 2);
    RecordOf(t)->mTone = 0xC0C0C0;
    ASSERT_EQ(UpdateToneCache(RecordOf(t)), 0);
    g_imageOps = kFakes;
    EXPECT_EQ(Operate().Text(0, "src").Text(1, "toned").Int(65, 1).Run(), kHandlerContinue);
    // One target was given, so the fake looked at the target's record: its display pointer was
    // back on its own image when the routine ran.
    EXPECT_TRUE(Only().pixelsAreImage);
}

TEST_F(CgOperate, TheBuiltRoutinesRun) {
    // From here the commands reach the built routines, so this test checks effects on the layers
    // and the error state; `g_calls` stays empty.
    g_imageOps = kImageOperations;
    // What exists already works: the swap exchanges the two names.
    ClearState();
    EXPECT_EQ(Operate().Text(0, "src").Text(1, "t1").Int(67, 1).Run(), kHandlerContinue);
    // After the swap the original node answers to "t1", so the later commands that name "src" work
    // on the other node.
    EXPECT_EQ(Find("W0/t1"), src);
    // The filters run.
    EXPECT_EQ(Operate().Text(0, "src").Int(31, 1).Run(), kHandlerContinue);
    EXPECT_EQ(Operate().Text(0, "src").Text(1, "t1").Int(65, 1).Run(), kHandlerContinue);
    // The GPU path is off: paste and capture change nothing and go on.
    EXPECT_EQ(Operate().Text(0, "src").Text(1, "t1").Int(69, 1).Run(), kHandlerContinue);
    EXPECT_EQ(Operate().Text(0, "src").Text(1, "t1").Int(70, 1).Run(), kHandlerContinue);
    EXPECT_EQ(LastErrorCode(), 0);
}
