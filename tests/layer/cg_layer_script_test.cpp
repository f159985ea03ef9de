// Layer deletion, queries and image operations through assembled scripts:
// the command table's parameters reach the handlers as the scripts name them.
#include "cg_script_fixture.h"

using cgscript::Cg;
using cgscript::CgScript;
using cgscript::Children;

// Script variables are read back by number, counted from 1000 in the order of their .var lines, so
// width is 1000 and pixel is 1005. The queries on g/ run before cgdelete and the one on g/a after
// it.
TEST_F(CgScript, QueriesAndDeletion) {
    WriteBmp("bg.bmp", 8, 6);
    Start(R"(
.var int width
.var int count
.var string top
.var int gone
.var real missing = 2.5
.var int pixel
*SYSTEM_START
cg name="bg", priority=1, image="bg.bmp"
cg name="g/", priority=2, width=16, height=16
cg name="g/a", priority=1, image="bg.bmp"
cg name="g/b", priority=2, share="bg"
cgquery name="bg", width=1, opacity=1, target=width
cgquery name="g/", children=1, target=count
cgquery name="g/", childname=1, n=1, target=top
cgquery name="nothing", width=1, target=missing
cgquery name="bg", pixel=1, px=3, py=2, target=pixel
cgdelete name="g/"
cgquery name="g/a", exists=1, target=gone
*IDLE
wait frames=60
goto IDLE
)");
    RunPasses(1);
    EXPECT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    EXPECT_EQ(GetVarElementInt(1000, 0), 256);  // the opacity row comes first
    EXPECT_EQ(GetVarElementInt(1001, 0), 2);
    // Children are counted from 0 in priority order, so n=1 is b (priority 2), after a (priority
    // 1).
    EXPECT_STREQ(PeekVarElementText(1002, 0), "b");
    EXPECT_EQ(GetVarElementInt(1003, 0), 0);
    // The variable starts at 2.5, so 0.0 shows that a query on a layer that does not exist still
    // writes its target.
    EXPECT_EQ(GetVarElementReal(1004, 0), 0.0);
    EXPECT_EQ(GetVarElementInt(1005, 0), 0x32);
    EXPECT_EQ(Children("W0"), (std::vector<std::string>{"bg"}));
    // g/b shared this record and made it two references; deleting the group gives one back and
    // leaves bg its record.
    EXPECT_EQ(Cg("W0/bg")->mRefCount, 1);
}

TEST_F(CgScript, OperationsFindAndMakeTheirLayers) {
    WriteBmp("bg.bmp", 8, 6);
    Start(R"(
*SYSTEM_START
cg name="a", priority=1, image="bg.bmp"
cg name="b", priority=2, image="bg.bmp", x=5
cgop src="a", target1="b", swap=1
cgop src="a", target1="made", t1number=4, nothing=1
cgop src="nobody", target1="never", nothing=1
cgop src="a", textslot=3
*IDLE
wait frames=60
goto IDLE
)");
    RunPasses(1);
    // The operation on "nobody" must be skipped without an error, and its target must not be made,
    // which the lookup of "never" checks at the end.
    EXPECT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    ObjectNode* a = FindNodeByPath(g_layerRoot, "W0/a", 0);
    ObjectNode* b = FindNodeByPath(g_layerRoot, "W0/b", 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The swap exchanged names and positions: the layer now called "a" is
    // the one made second, and it took the first one's place.
    EXPECT_EQ(a->mPriority, 1);
    EXPECT_EQ(Cg("W0/a")->mX, 0);
    EXPECT_EQ(Cg("W0/b")->mX, 5);
    // t1number=4 becomes part of the name made.4, yet the new layer stands between a and b.
    EXPECT_EQ(Children("W0"), (std::vector<std::string>{"a", "made.4", "b"}));
    EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/never", 0), nullptr);
}

TEST_F(CgScript, OperationErrorsEndTheRun) {
    // The saturation cases leave the range at either end, with 300 and with 100 - 101 = -1. A
    // rectangle given by x0 alone ends with 101283, one given by y1 alone with 101284.
    struct Case {
        const char* line;
        int code;
    } cases[] = {
        {R"(cgop src="a", saturation=1, a=300)", 101000},
        {R"(cgop src="a", saturation=1, a=100 - 101)", 101000},
        {R"(cgop src="a", target1="g/", negative=1)", 101291},
        {R"(cgop src="a", resize=1, width=8193, height=2)", 101000},
        {R"(cgop src="a", mosaic=1, x0=1)", 101283},
        {R"(cgop src="a", composite=1)", 101298},
        {R"(cgop src="a", scatter=1, y1=2)", 101284},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        WriteBmp("bg.bmp", 8, 6);
        // Layer a is made first because an operation whose source is not found raises no error, so
        // the case would never reach its code.
        Start(std::string("*SYSTEM_START\ncg name=\"a\", priority=1, image=\"bg.bmp\"\n") + c.line +
              "\n*IDLE\nwait frames=1\ngoto IDLE\n");
        RunPasses(2);
        EXPECT_EQ(LastErrorCode(), c.code) << c.line;
        EXPECT_TRUE(QuitRequested()) << c.line;
    }
}
