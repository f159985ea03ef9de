// Command 1 through assembled scripts run by the scheduler, headless: layers
// are created, moved and re-ordered, and the records are read back.
#include "cg_script_fixture.h"

using cgscript::Cg;
using cgscript::CgScript;
using cgscript::Children;

// The first pass stops at "wait frames=1", so the checks before the second RunPasses see the
// layers as they are before x=-3 is applied; the later passes then change the same record.
TEST_F(CgScript, CreateMoveAndReorder) {
    WriteBmp("bg.bmp", 8, 6);
    Start(R"(
*SYSTEM_START
cg name="bg", priority=1, image="bg.bmp"
cg name="chara", number=2, image="bg.bmp", x=10, y=4, opacity=300
cg name="ui/", priority=5, width=32, height=16
cg name="ui/button", priority=1, share="bg", visible=1
cg name="chara", number=2, x+=5, y100=250, opacity+=300
cg name="bg", priority=9
wait frames=1
cg name="chara", number=2, x=-3
*IDLE
wait frames=60
goto IDLE
)");
    RunPasses(1);
    EXPECT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    CGRecord* bg = Cg("W0/bg");
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->mWidth, 8);
    EXPECT_EQ(bg->mHeight, 6);
    ASSERT_NE(bg->mPixels, nullptr);
    // The decoded pixel (3, 2): 0x000032, opaque.
    uint32_t px;
    std::memcpy(&px, bg->mPixels + (2 * 8 + 3) * 4, 4);
    EXPECT_EQ(px, 0xFF000032u);
    CGRecord* chara = Cg("W0/chara.2");
    ASSERT_NE(chara, nullptr);
    // "x=10" followed by "x+=5" gives 15, and the hundredths follow as 1500.
    EXPECT_EQ(chara->mX, 15);
    EXPECT_EQ(chara->mX100, 1500);
    // "y100=250" replaces the earlier y=4: the pixel value is 250 / 100 cut to 2, while the
    // hundredths keep the full 250.
    EXPECT_EQ(chara->mY, 2);
    EXPECT_EQ(chara->mY100, 250);
    EXPECT_EQ(chara->mOpacity, 256);  // "=" stored 300, "+=" clamped
    CGRecord* ui = Cg("W0/ui", 1);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->mWidth, 32);
    // The sharing layer holds the very record of bg, not a copy, hence the two references.
    EXPECT_EQ(Cg("W0/ui/button"), bg);
    EXPECT_EQ(bg->mRefCount, 2);
    // bg moved to the top of the set.
    EXPECT_EQ(Children("W0"), (std::vector<std::string>{"chara.2", "ui", "bg"}));
    RunPasses(2);
    EXPECT_EQ(chara->mX, -3);
}

TEST_F(CgScript, ErrorsEndTheRun) {
    struct Case {
        const char* line;
        int code;
    } cases[] = {
        {R"(cg name="new", priority=1)", 101230},
        {R"(cg name="new", image="x.bmp")", 100240},
        {R"(cg name="new", priority=1, share="nothing")", 101250},
        {R"(cg name="g/", priority=1, width=4, height=4, image="x.bmp")", 101280},
        {R"(cg name="g/", priority=1, width=8193, height=4)", 100010},
    };
    for (const Case& c : cases) {
        // The fixture is already set up when the body starts, so each case tears that state down
        // first; the last case is left to the framework's own TearDown.
        TearDown();
        SetUp();
        // The IDLE loop keeps the script from ending by itself, so the quit request comes from the
        // refused command.
        Start(std::string("*SYSTEM_START\n") + c.line + "\n*IDLE\nwait frames=1\ngoto IDLE\n");
        RunPasses(2);
        EXPECT_EQ(LastErrorCode(), c.code) << c.line;
        EXPECT_TRUE(QuitRequested()) << c.line;
        EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/new", 0), nullptr) << c.line;
    }
}
