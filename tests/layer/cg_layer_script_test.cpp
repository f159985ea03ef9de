// Layer deletion, queries and image operations through assembled scripts:
// the command table's parameters reach the handlers as the scripts name them.
#include "cg_script_fixture.h"

using cgscript::Cg;
using cgscript::CgScript;
using cgscript::Children;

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
    EXPECT_STREQ(PeekVarElementText(1002, 0), "b");
    EXPECT_EQ(GetVarElementInt(1003, 0), 0);
    EXPECT_EQ(GetVarElementReal(1004, 0), 0.0);
    EXPECT_EQ(GetVarElementInt(1005, 0), 0x32);
    EXPECT_EQ(Children("W0"), (std::vector<std::string>{"bg"}));
    EXPECT_EQ(Cg("W0/bg")->mRefCount, 1);
}
