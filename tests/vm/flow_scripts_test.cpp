// Control flow, calls, waits and assignments in scripts assembled with the
// project's assembler and run through the scheduler headless; results are
// read back through the variable table.
#include <string>

#include "core/object_tree.h"
#include "core/types/task_record.h"
#include "platform/host.h"
#include "flow_fixture.h"
#include "vm/assign_ops.h"
#include "vm/code_file.h"
#include "vm/expression.h"
#include "vm/scheduler.h"
#include "vm/system_variables.h"
#include "vm/task_frames.h"

using scriptfiles::FlowTest;

namespace {

// Checks the script language itself: loops, IF chains, calls, jumps, waits, assignments and the
// errors they report. A test assembles a script with Start, runs it for a number of frames, and
// reads variables, the last error and the depth counters of the SYSTEM task. Most scripts end in
// the idle loop defined here, which keeps that task alive so that its record can still be
// examined. Tests with several cases call TearDown and SetUp themselves between cases, because an
// error stops the scheduler until the fixture is rebuilt. The second part replaces the sources
// behind the system variables with recorders and checks what an assignment passes on.
const char* kIdle = R"(
*IDLE
wait frames=1
goto IDLE
)";

// Error texts that show their arguments, so a test sees what a report names.
const char* kArgumentsShown = R"(
.error 101600 "[%s|%s|%d]"
.error 101300 "[%s|%s|%s]"
)";

// "loop 0" skips its body, a negative count runs it once, and no count means endless. In the
// nested loops, inner reaches 3, 6 and 9 in the first three outer passes, where "continue 2" moves
// on to the next outer pass. In the fourth pass inner is 10, which 3 does not divide, so "break 2"
// leaves both loops.
TEST_F(FlowTest, LoopCountsBreakAndContinue) {
    auto r = Start(std::string(R"(
.var int zero = 0
.var int endless = 0
.var int negative = 0
.var int outer = 0
.var int inner = 0
.var int skipped = 0
.var int counter = 0
*SYSTEM_START
loop 0
  zero += 1
endloop
loop
  endless += 1
  if endless == 7
    break
  endif
endloop
loop -5
  negative += 1
endloop
loop 4
  outer += 1
  loop 10
    inner += 1
    if inner % 3 == 0
      continue 2
    endif
    if outer == 4
      break 2
    endif
    skipped += 1
  endloop
endloop
loop 3
  counter = @48
endloop
)") + kIdle);
    Frames(1);
    ExpectClean();
    EXPECT_EQ(Var(r, "zero"), 0);
    EXPECT_EQ(Var(r, "endless"), 7);
    EXPECT_EQ(Var(r, "negative"), 1);
    EXPECT_EQ(Var(r, "outer"), 4);
    EXPECT_EQ(Var(r, "inner"), 10);    // 3 per outer pass for three passes, then one
    EXPECT_EQ(Var(r, "skipped"), 6);   // two per outer pass before each continue
    // The counter read through @48 starts at 1, so it is 3 in the last of three passes.
    EXPECT_EQ(Var(r, "counter"), 3);
    // "break 2" and "continue 2" must also close the levels they leave, or the depth would stay
    // above 0.
    EXPECT_EQ(SystemTask()->mLoopDepth, 0);
}

TEST_F(FlowTest, LoopEndWithoutALoopIsAnError) {
    Start(R"(
*SYSTEM_START
#58
)");
    Frames(1);
    // A loop end on its own has its own code, whereas a stray else or endif gives 101300.
    EXPECT_EQ(LastErrorCode(), 108120);
}

// Each branch adds its own power of ten, so 1111 means that each of the four ran exactly once.
// "ifexit 2" leaves both blocks and skips the two assignments, so exited goes from 0 to 1.
// "ifrepeat 2" goes back to the outer IF while tries is 1 and 2, and the third round runs through.
TEST_F(FlowTest, IfChainsExitAndRepeat) {
    auto r = Start(std::string(R"(
.var int v = 0
.var int path = 0
.var int exited = 0
.var int tries = 0
*SYSTEM_START
loop 4
  v += 1
  if v == 1
    path += 1
  elseif v == 2
    path += 10
  elseif v == 3
    path += 100
  else
    path += 1000
  endif
endloop
if 1
  if 1
    ifexit 2
    exited = 99
  endif
  exited = 98
endif
exited += 1
if 1
  tries += 1
  if tries < 3
    ifrepeat 2
  endif
endif
)") + kIdle);
    Frames(1);
    ExpectClean();
    EXPECT_EQ(Var(r, "path"), 1111);
    EXPECT_EQ(Var(r, "exited"), 1);
    EXPECT_EQ(Var(r, "tries"), 3);
    EXPECT_EQ(SystemTask()->mIfDepth, 0);
}

// Two blocks are open and three are to be left. The command must report this and not stop at the
// outermost block.
TEST_F(FlowTest, LeavingMoreLevelsThanAreOpenIsAnError) {
    Start(R"(
*SYSTEM_START
if 1
  if 1
    ifexit 3
  endif
endif
)");
    Frames(1);
    EXPECT_EQ(LastErrorCode(), 101300);
}

// The subroutine sits in another script file, so the call and the return also switch files.
// Arguments that were not passed read as 0, and those that were can be changed like variables:
// @53[1] goes from 7 to 12 inside SUB.
TEST_F(FlowTest, GosubArgumentsAndReturnValues) {
    auto r = Start(std::string(R"(
.var int ia = 0
.var int ib = 0
.var int given = 0
.var real ra = 0
.var string sa = ""
.var int back = 0
.var real rback = 0
.var string sback = ""
.var int flags = 0
.var int after = 0
*SYSTEM_START
gosub SUB, i1=7, i3=9, r1=2.5, s1="hi"
back = @60[1]
rback = @61[2]
sback = @62[1]
flags = @63[1] * 100 + @65[2] * 10 + @66[1] + @64[2] * 1000
after = @53[1]
)") + kIdle + R"(
.file 1 "sub.txt"
*SUB
ia = @53[1] + @53[2] * 10
ib = @53[3]
given = @57[1] * 1000 + @57[2] * 100 + @58[1] * 10 + @59[1]
ra = @54[1]
sa = @55[1] + "!"
@53[1] += 5
@54[1] *= 2
ia += @53[1] * 100
ra += @54[1]
return i1=42, r2=0.25, s1="done"
)");
    Frames(1);
    ExpectClean();
    // 7 from the first line, where the missing i2 adds nothing, and then 12 * 100 after the
    // argument was raised by 5.
    EXPECT_EQ(Var(r, "ia"), 7 + 1200);
    EXPECT_EQ(Var(r, "ib"), 9);
    // One digit for each "was it passed" question: i1 yes, i2 no, r1 yes, s1 yes.
    EXPECT_EQ(Var(r, "given"), 1011);
    EXPECT_DOUBLE_EQ(Real(r, "ra"), 2.5 + 5.0);
    EXPECT_EQ(Text(r, "sa"), "hi!");
    EXPECT_EQ(Var(r, "back"), 42);
    EXPECT_DOUBLE_EQ(Real(r, "rback"), 0.25);
    EXPECT_EQ(Text(r, "sback"), "done");
    // The return values have such marks too: i1 gives 100, r2 gives 10 and s1 gives 1, while
    // @64[2] adds nothing.
    EXPECT_EQ(Var(r, "flags"), 111);
    EXPECT_EQ(Var(r, "after"), 0);  // depth 0's frame has return values, no arguments
    EXPECT_EQ(SystemTask()->mCallDepth, 0);
    // The return must bring back the caller's file as well as its position.
    EXPECT_EQ(SystemTask()->mFile, 0);
}

// The return drops the loop and the IF that SUB left open. If they stayed, the caller's ELSE would
// be matched with the wrong block. Each of the three rounds takes the first branch, so y is 3 and
// never gets the 100.
TEST_F(FlowTest, ReturnRestoresTheCallersBlocks) {
    // The subroutine returns from inside its own loop and IF; the caller's
    // ELSE and ENDIF must still close the caller's block.
    auto r = Start(std::string(R"(
.var int x = 1
.var int y = 0
.var int rounds = 0
*SYSTEM_START
loop 3
  rounds += 1
  if x == 1
    gosub SUB
    y += 1
  else
    y += 100
  endif
endloop
)") + kIdle + R"(
*SUB
loop
  if 1
    return
  endif
endloop
)");
    Frames(1);
    ExpectClean();
    EXPECT_EQ(Var(r, "rounds"), 3);
    EXPECT_EQ(Var(r, "y"), 3);
    EXPECT_EQ(SystemTask()->mIfDepth, 0);
    EXPECT_EQ(SystemTask()->mLoopDepth, 0);
}

// The caller's IF is open when SUB reaches the stray endif, but it belongs to a lower call level,
// so the command must find no block of its own to close.
TEST_F(FlowTest, ASubroutineCannotCloseItsCallersBlock) {
    Start(R"(
*SYSTEM_START
if 1
  gosub SUB
endif
*SUB
#48
return
)");
    Frames(1);
    EXPECT_EQ(LastErrorCode(), 101300);
}

// FAR lies outside any block, so its own depth is 0. The caller's open IF has to be added, or the
// endif after the return would have nothing to close.
TEST_F(FlowTest, GotoInsideASubroutineAddsTheCallersDepthsAndCrossesFiles) {
    auto r = Start(std::string(R"(
.var int where = 0
.var int depth = 0
*SYSTEM_START
if 1
  gosub SUB
  depth += 1
endif
)") + kIdle + R"(
.file 1 "sub.txt"
*SUB
goto FAR
.file 2 "far.txt"
*FAR
where = 2
return
)");
    Frames(1);
    ExpectClean();
    EXPECT_EQ(Var(r, "where"), 2);
    EXPECT_EQ(Var(r, "depth"), 1);
    // The jump itself has to load the third file.
    EXPECT_NE(g_codeFiles[2], nullptr);
    EXPECT_EQ(SystemTask()->mIfDepth, 0);
    EXPECT_EQ(SystemTask()->mFile, 0);
}

// The jump lands inside three blocks whose opening lines never ran, so it has to set up their
// levels itself. The endloop must then not go round again, although the line says "loop 2": x
// would be more than 1.
TEST_F(FlowTest, AJumpIntoNestedBlocksClosesThemSafely) {
    auto r = Start(std::string(R"(
.var int x = 0
*SYSTEM_START
goto INSIDE
if 0
  loop 2
    if 0
*INSIDE
      x += 1
    endif
  endloop
endif
)") + kIdle);
    Frames(1);
    ExpectClean();
    EXPECT_EQ(Var(r, "x"), 1);
    EXPECT_EQ(SystemTask()->mIfDepth, 0);
    EXPECT_EQ(SystemTask()->mLoopDepth, 0);
}

// The label's name comes from a variable, so it is not known to be missing until the line runs.
TEST_F(FlowTest, GotoToAMissingLabelNamesIt) {
    Start(R"(
.var string target = "NOWHERE"
*SYSTEM_START
goto (target)
)");
    Frames(1);
    EXPECT_EQ(LastErrorCode(), 108180);
}

TEST_F(FlowTest, TheSixtyFourthNestedIfIsRefused) {
    for (int levels : {63, 64}) {
        SCOPED_TRACE(levels);
        // The fixture is rebuilt by hand for each level count. The framework's own TearDown then
        // closes the last one.
        TearDown();
        SetUp();
        std::string text = ".var int reached = 0\n*SYSTEM_START\n";
        for (int i = 0; i < levels; ++i) text += "if 1\n";
        text += "reached = 1\n";
        for (int i = 0; i < levels; ++i) text += "endif\n";
        auto r = Start(text + kIdle);
        Frames(1);
        if (levels == 63) {
            ExpectClean();
            EXPECT_EQ(Var(r, "reached"), 1);
        } else {
            EXPECT_EQ(LastErrorCode(), 101600);
            EXPECT_EQ(Var(r, "reached"), 0);
            // The refused level must not be counted: the depth stays at the 63 that were opened.
            EXPECT_EQ(SystemTask()->mIfDepth, 63);
            EXPECT_EQ(SystemTask()->mIfFrames[63], nullptr);  // refused before anything was written
        }
    }
}

TEST_F(FlowTest, TheSixtyFourthNestedLoopIsRefused) {
    for (int levels : {63, 64}) {
        SCOPED_TRACE(levels);
        TearDown();
        SetUp();
        std::string text = std::string(kArgumentsShown) + ".var int reached = 0\n*SYSTEM_START\n";
        for (int i = 0; i < levels; ++i) text += "loop 1\n";
        // @48 gives the counter of the innermost loop, which is 1 in its single pass, so reached
        // becomes 2. This shows that the deepest level that is allowed also works.
        text += "reached = @48 + 1\n";
        for (int i = 0; i < levels; ++i) text += "endloop\n";
        auto r = Start(text + kIdle);
        Frames(1);
        if (levels == 63) {
            ExpectClean();
            EXPECT_EQ(Var(r, "reached"), 2);
            EXPECT_EQ(SystemTask()->mLoopDepth, 0);
        } else {
            EXPECT_EQ(LastErrorCode(), 101600);
            // The number in the text is the depth that was asked for, not the 63 that are open.
            EXPECT_NE(LastErrorMessage().find("[loop|loop|64]"), std::string::npos) << LastErrorMessage();
            EXPECT_EQ(Var(r, "reached"), 0);
            EXPECT_EQ(SystemTask()->mLoopDepth, 63);
            EXPECT_EQ(SystemTask()->mLoopFrames[63], nullptr);
        }
    }
}

TEST_F(FlowTest, AGotoWhoseLabelDepthReachesSixtyFourIsRefused) {
    // A label's own depths stay below 64 (the label table refuses more), but
    // inside a subroutine the caller's depths are added: a caller inside two
    // blocks and a label inside 62 reach 64.
    struct Case {
        const char* name;
        const char* opener;
        const char* closer;
        // The number of blocks around the label. With fromSubroutine the two blocks of the caller
        // come on top, so 61 gives 63 and is allowed, while 62 gives 64 and is refused.
        int labelDepth;
        bool fromSubroutine;
        const char* message;  // null: the jump is made
    };
    const Case cases[] = {
        {"if 63 from the top", "if 0", "endif", 63, false, nullptr},
        {"loop 63 from the top", "loop 0", "endloop", 63, false, nullptr},
        {"if 62 + 2 of the caller", "if 0", "endif", 62, true, "[if|if|64]"},
        {"if 61 + 2 of the caller", "if 0", "endif", 61, true, nullptr},
        {"loop 62 + 2 of the caller", "loop 0", "endloop", 62, true, "[loop|loop|64]"},
        {"loop 61 + 2 of the caller", "loop 0", "endloop", 61, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string open = std::string(c.opener) + "\n", close = std::string(c.closer) + "\n";
        std::string text = std::string(kArgumentsShown) + ".var int reached = 0\n*SYSTEM_START\n";
        if (c.fromSubroutine) {
            // The caller's blocks are entered for real: "if 1" and "loop 1".
            const std::string enter = c.opener[0] == 'i' ? "if 1\n" : "loop 1\n";
            // The loop at TOP stands between the caller's code and SUB, so the main script cannot
            // run on into the subroutine.
            text += enter + enter + "gosub SUB\n" + close + close + "*TOP\nwait frames=1\ngoto TOP\n*SUB\ngoto DEEP\n";
        } else {
            text += "goto DEEP\n";
        }
        for (int i = 0; i < c.labelDepth; ++i) text += open;
        // The idle loop is placed inside the nested blocks, so a jump that succeeds stays at that
        // depth. The closing lines after it are never reached and are there to pair with the
        // opening ones.
        text += "*DEEP\nreached = 1\n" + std::string(kIdle);
        for (int i = 0; i < c.labelDepth; ++i) text += close;
        auto r = Start(text);
        Frames(1);
        if (c.message) {
            EXPECT_EQ(LastErrorCode(), 101600);
            EXPECT_NE(LastErrorMessage().find(c.message), std::string::npos) << LastErrorMessage();
            EXPECT_EQ(Var(r, "reached"), 0);
        } else {
            ExpectClean();
            EXPECT_EQ(Var(r, "reached"), 1);
        }
    }
}

TEST_F(FlowTest, LevelCountsOfZeroOrBelowDoNothing) {
    // Each command sits inside one open block and must fall through to the
    // next instruction, leaving the depths as they are.
    const char* commands[] = {"ifexit 0", "ifexit -3", "ifrepeat 0", "ifrepeat -1",
                              "break 0",  "break -2",  "continue 0", "continue -7"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        TearDown();
        SetUp();
        auto r = Start(std::string(R"(
.var int after = 0
.var int passes = 0
.var int ifs = -1
.var int loops = -1
*SYSTEM_START
loop 2
  passes += 1
  if 1
    )") + command + R"(
    after += 1
    ifs = 0
  endif
endloop
)" + kIdle);
        Frames(1);
        ExpectClean();
        // The line after the command must run in both passes. A command that left the block or
        // jumped back would skip it, and one that broke out of the loop would also leave passes at
        // 1.
        EXPECT_EQ(Var(r, "after"), 2);
        EXPECT_EQ(Var(r, "passes"), 2);
        EXPECT_EQ(SystemTask()->mIfDepth, 0);
        EXPECT_EQ(SystemTask()->mLoopDepth, 0);
    }
}

// Sets error texts that print their arguments, so each case can check which command a report names
// and, in the third place, which kind of block was not open. The command name is compared as it is
// reported, which for ifrepeat is "nop".
TEST_F(FlowTest, BlockErrorsNameTheirCommands) {
    struct Case {
        const char* name;
        const char* body;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"ifexit past the top", "if 1\nifexit 2\nendif\n", 101300,
         "[ifexit|ifexit|if]"},
        {"ifrepeat past the top", "if 1\nifrepeat 2\nendif\n", 101300,
         "[nop|nop|if]"},
        {"break past the top", "loop 2\nbreak 2\nendloop\n", 101300,
         "[break|break|loop]"},
        {"continue without a loop", "continue\n", 101300,
         "[continue|continue|loop]"},
        {"else without an if", "#45\n", 101300, "[elseif|elseif|if]"},
        {"endif without an if", "#48\n", 101300, "[endif|endif|if]"},
        {"return at depth 0", "return\n", 101300,
         "[return|return|gosub]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Start(std::string(kArgumentsShown) + "*SYSTEM_START\n" + c.body + kIdle);
        Frames(1);
        EXPECT_EQ(LastErrorCode(), c.code);
        EXPECT_NE(LastErrorMessage().find(c.message), std::string::npos) << LastErrorMessage();
    }
}

// SUB calls itself without ever returning, so nothing but the depth limit can stop it.
TEST_F(FlowTest, CallsDeeperThanSixtyThreeAreRefused) {
    auto r = Start(R"(
.var int calls = 0
*SYSTEM_START
gosub SUB
*SUB
calls += 1
gosub SUB
)");
    Frames(1);
    EXPECT_EQ(LastErrorCode(), 101600);
    EXPECT_EQ(Var(r, "calls"), 63);  // depths 1..63 entered, the call from 63 refused
    // The refused call leaves the depth where it was.
    EXPECT_EQ(SystemTask()->mCallDepth, 63);
}

// For the SYSTEM task a return at depth 0 is an error, as the last case of
// BlockErrorsNameTheirCommands shows. Another task simply ends, so a second one is built by hand
// here: a node under the root, a record, its file and the start of its label.
TEST_F(FlowTest, ReturnAtDepthZero) {
    auto r = Start(std::string(R"(
.var int ran = 0
*SYSTEM_START
wait frames=1
goto SYSTEM_START
*WORKER
ran += 1
return
)"));
    // A task other than SYSTEM ends when it returns at depth 0.
    ObjectNode* node = CreateNode(g_taskRoot, "worker", 0, 50);
    TaskRecord* worker = CreateTaskRecord(node);
    const int32_t label = FindLabel("WORKER", 6);
    ASSERT_GE(label, 0);
    ASSERT_TRUE(ChangeTaskFile(worker, g_labels[label]->mFile));
    worker->mPc = g_labels[label]->mStart;
    // Counted with the worker already in the list, so its removal shows as one less.
    const int32_t before = g_taskRoot->mListCount;
    Frames(2);
    ExpectClean();
    // Two frames were run, so a value of 1 also shows that the task did not run again after its
    // return.
    EXPECT_EQ(Var(r, "ran"), 1);
    EXPECT_EQ(g_taskRoot->mListCount, before - 1);  // the end of the pass freed the task
}

// The frame in which a wait starts does not count, so "wait frames=3" set in frame 1 ends in frame
// 4. The time wait starts in that same frame. Six frames later 96 ms have passed, which is too
// few, and the seventh makes 112. "wait frames=0, ms=0" does not wait at all, so c goes through 1
// to 2 within one pass.
TEST_F(FlowTest, FrameAndTimeWaits) {
    auto r = Start(std::string(R"(
.var int a = 0
.var int b = 0
.var int c = 0
*SYSTEM_START
a = 1
wait frames=3
b = 1
wait ms=100
c = 1
wait frames=0, ms=0
c = 2
)") + kIdle);
    Frames(1);
    EXPECT_EQ(Var(r, "a"), 1);
    Frames(2);
    EXPECT_EQ(Var(r, "b"), 0);
    Frames(1);  // the third later visit
    EXPECT_EQ(Var(r, "b"), 1);
    Frames(6);  // 96 ms
    EXPECT_EQ(Var(r, "c"), 0);
    Frames(1);
    EXPECT_EQ(Var(r, "c"), 2);
    ExpectClean();
}

// Division and remainder by zero leave the variable as it was and raise no error. The long text
// checks the size limit from both sides: 10 characters and 399 times 10 more make 4000, and then
// one addition that is too long by a single character is followed by one that just fits.
TEST_F(FlowTest, Assignments) {
    auto r = Start(std::string(R"(
.var int arr[3, 2] = 1
.var int x = 7
.var int d = 7
.var int m = 7
.var real f = 7.5
.var string s[2] = "ab"
.var string big = ""
.var int marks = 0
*SYSTEM_START
arr[] *= 5
arr[2, 1] += 10
x /= 0
m %= 0
d %= 3
f %= 0.5
f += 0.25
s[1] += "cd"
s[0] = "x" + str(x)
big = "0123456789"
loop 399
  big += "0123456789"
endloop
big += "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"
big += "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"
@50[`x] = 11
marks = @126 * 0 + 1
)") + kIdle);
    Frames(1);
    ExpectClean();
    // Empty brackets apply the operation to the whole array, so every 1 becomes 5. Element [2, 1]
    // of the 3 by 2 array is number 2 * 2 + 1 = 5, the last one, and gets 10 more.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Var(r, "arr", i), i == 5 ? 15 : 5) << i;
    // The backquote passes the variable itself as the index, so the assignment to @50 lands in x.
    // Before that x was still 7 in spite of "x /= 0", as the text "x7" below shows.
    EXPECT_EQ(Var(r, "x"), 11);
    EXPECT_EQ(Var(r, "m"), 7);
    EXPECT_EQ(Var(r, "d"), 1);
    // "f %= 0.5" leaves 7.5 unchanged, and then 0.25 is added.
    EXPECT_DOUBLE_EQ(Real(r, "f"), 7.75);
    EXPECT_EQ(Text(r, "s", 1), "abcd");
    EXPECT_EQ(Text(r, "s", 0), "x7");
    EXPECT_EQ(Text(r, "big").size(), 4095u);  // 4000 + 96 would reach 4096: refused; + 95 fits
    EXPECT_EQ(Var(r, "marks"), 1);
}

TEST_F(FlowTest, AssignmentErrors) {
    struct Case {
        const char* line;
        // The code expected after the line has run, or 0 if it must pass without an error.
        int error;
    };
    const Case cases[] = {
        {"@126 = 1", 101150},
        {"@10 = 1.5", 0},        // real system variables ignore assignments
        {"`@51[`x] = 1.5", 108230},  // x is an integer variable
        {"@51[`x] = 1.5", 0},        // without the prefix the element itself is the target
        {"t -= \"a\"", 101140},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TearDown();
        SetUp();
        Start(std::string(".var int x = 3\n.var string t = \"\"\n*SYSTEM_START\n") + c.line + "\n" + kIdle);
        Frames(1);
        EXPECT_EQ(LastErrorCode(), c.error) << LastErrorMessage();
    }
}

// A variable declared as a single value can be given new dimensions while the script runs. The
// last declaration asks for 2001 * 2000 = 4002000 elements and is refused, which must happen
// before the old array is given up. It comes last because the error ends the script.
TEST_F(FlowTest, DeclarationsRecreateVariables) {
    auto r = Start(std::string(R"(
.var int grid = 0
.var real ratio = 0
.var string names = ""
.var int ok = 0
*SYSTEM_START
intvar var=grid[3, 4], value=7
realvar var=ratio[2], value=0.5
strvar var=names[5], value="n"
grid[2, 3] = 1
ok = 1
intvar var=grid[2001, 2000], value=1
)") + kIdle);
    Frames(1);
    EXPECT_EQ(LastErrorCode(), 101100);
    EXPECT_EQ(Var(r, "ok"), 1);
    const VarRecord* grid = FindVar(r.varIds.at("grid"));
    EXPECT_EQ(grid->mDimCount, 2);  // the refused declaration left it as it was
    EXPECT_EQ(grid->mCount, 12);
    // Element [2, 3] of the 3 by 4 array is number 2 * 4 + 3 = 11. Its neighbour 10 still has the
    // 7 from the declaration.
    EXPECT_EQ(Var(r, "grid", 11), 1);
    EXPECT_EQ(Var(r, "grid", 10), 7);
    EXPECT_DOUBLE_EQ(Real(r, "ratio", 1), 0.5);
    EXPECT_EQ(Text(r, "names", 4), "n");
}

// The variables start at 5, a value the command never stores, so an answer of 0 or 1 can be told
// from no answer at all.
TEST_F(FlowTest, LabelExistsActsOnlyWithItsSwitch) {
    auto r = Start(std::string(R"(
.var int yes = 5
.var int no = 5
.var int untouched = 5
*SYSTEM_START
labelexists name="SYSTEM_START", target=`yes, switch=1
labelexists name="NOWHERE", target=`no, switch=1
labelexists name="SYSTEM_START", target=`untouched
)") + kIdle);
    Frames(1);
    ExpectClean();
    EXPECT_EQ(Var(r, "yes"), 1);
    EXPECT_EQ(Var(r, "no"), 0);
    EXPECT_EQ(Var(r, "untouched"), 5);
}

// The error happens after a call into another file and after a wait, so the report must name the
// file the task is in at that moment and not the one it started in.
TEST_F(FlowTest, ErrorsNameTheScriptFileAndLine) {
    Start(R"(
*SYSTEM_START
gosub SUB
.file 1 "sub.txt"
*SUB
wait frames=1
#40
)");
    Frames(3);
    EXPECT_EQ(LastErrorCode(), 900050);
    const std::string message = LastErrorMessage();
    EXPECT_NE(message.find("sub.txt"), std::string::npos) << message;
}

}  // namespace

namespace {

// Holds what the replaced setters were last given. A slot of -1 means that the setter was not
// called, since 0 could be taken for a slot number.
struct Recorded {
    uint8_t keyState = 0;
    int32_t holdSlot = -1;
    int64_t hold = 0;
    int32_t pressSlot = -1;
    int64_t press = 0;
    int64_t menu = 0;
    uint8_t notice[4] = {};
    int32_t dropped = 0;
    int32_t lastKey = 0;
    std::string message;
};
Recorded g_rec;

// Replaces the functions through which system variables reach the keyboard, the menu and the
// message buffers with ones that read and write g_rec. The record is cleared in each SetUp, so
// nothing from an earlier case can pass for a result. keyState stays 0 in these tests, which
// stands for a released key. The replaced functions are global and are therefore reset in
// TearDown.
class SysAssignTest : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        g_rec = Recorded{};
        SysVarSources& s = g_sysVarSources;
        s.keyState = [](int32_t) { return g_rec.keyState; };
        s.setHoldCount = [](int32_t slot, int64_t v) {
            g_rec.holdSlot = slot;
            g_rec.hold = v;
        };
        s.setPressCount = [](int32_t slot, int64_t v) {
            g_rec.pressSlot = slot;
            g_rec.press = v;
        };
        s.menuCommand = [] { return g_rec.menu; };
        s.setMenuCommand = [](int64_t v) { g_rec.menu = v; };
        s.setNotice = [](int which, uint8_t v) { g_rec.notice[which] = v; };
        s.setDroppedFileCount = [](int32_t v) { g_rec.dropped = v; };
        s.setLastKey = [](int32_t v) { g_rec.lastKey = v; };
        s.setMessageBuffer = [](int which, const char* text, size_t length) {
            // The buffer's number is put in front of the text, so one string comparison checks
            // both.
            g_rec.message = std::to_string(which) + ":" + std::string(text, length);
        };
    }
    void TearDown() override {
        ResetSysVarSources();
        FlowTest::TearDown();
    }
};

TEST_F(SysAssignTest, AssignableSystemVariables) {
    Start(std::string(R"(
.var int @15
.var int @117
.var int @120
.var string @122
.var string @128
.var int @132
.var int @144[1024]
.var int @145
.var int @147
.var int @278[4]
.var int @282
.var int @414[200]
*SYSTEM_START
@147 = -3
)") + kIdle);
    g_keyMap[0] = 40;  // the set's key map is loaded by now
    g_keyMap[1] = 41;
    Frames(1);
    ExpectClean();
    EXPECT_EQ(g_rec.holdSlot, 40);
    EXPECT_EQ(g_rec.hold, -3);  // released: a negative count is kept

    struct Case {
        const char* line;
        // -1 in this field or in pressSlot means that the assignment must not reach that setter.
        int32_t holdSlot;
        int64_t hold;
        int32_t pressSlot;
        int64_t press;
        int64_t menu;
    };
    // @147 and @282 find their slot through g_keyMap, so they use 40 and 41. @144 takes its index
    // as the slot, and the expected slots of @278[1] and @414[33] come to 422 and 425.
    const Case cases[] = {
        {"@147 = 5", 40, 0, -1, 0, 0},            // released: a positive count becomes 0
        {"@144[9] = -2", 9, -2, -1, 0, 0},
        {"@144[0] = -2", -1, 0, -1, 0, 0},        // slot 0 is not a key
        {"@278[1] = -1", 384 + 36 + 2, -1, -1, 0, 0},
        {"@282 = 77", -1, 0, 41, 77, 0},          // press count of g_keyMap[1]
        {"@414[33] = 6", -1, 0, 384 + 36 + 4 + 1, 6, 0},
        {"@132 += 7", -1, 0, -1, 0, 7},           // "+=" acts as "="
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TearDown();
        SetUp();
        // Set after SetUp, which clears the record. With 100 in place, a "+=" that really added
        // would give 107 and not the expected 7.
        g_rec.menu = 100;
        Start(std::string(".var int @132\n.var int @144[1024]\n.var int @147\n.var int @278[4]\n.var int @282\n"
                          ".var int @414[200]\n*SYSTEM_START\n") + c.line + "\n" + kIdle);
        // Has to follow Start, because loading the script data fills the key map.
        g_keyMap[0] = 40;
        g_keyMap[1] = 41;
        Frames(1);
        ExpectClean();
        EXPECT_EQ(g_rec.holdSlot, c.holdSlot);
        EXPECT_EQ(g_rec.hold, c.hold);
        EXPECT_EQ(g_rec.pressSlot, c.pressSlot);
        EXPECT_EQ(g_rec.press, c.press);
        // 0 means that the case does not concern the menu, where the value is still the 100 set
        // above.
        if (c.menu) {
            EXPECT_EQ(g_rec.menu, c.menu);
        }
    }
}

// Assigns values that are wider or longer than their destinations, to check how much of them is
// kept.
TEST_F(SysAssignTest, NoticesTextsAndBasePaths) {
    const std::string longPath(300, 'p');
    Start(std::string(R"(
.var int @15
.var int @117
.var int @120
.var int @145
.var string @122
.var string @128
*SYSTEM_START
@15 = 0x100000003
@117 = 0x1FF
@120 = 2
@145 = 65
@122 = "msg"
@128 = ")") + longPath + "\"\n" + kIdle);
    Frames(1);
    ExpectClean();
    EXPECT_EQ(g_rec.dropped, 3);  // the low 32 bits
    // 0x1FF loses its upper bits on the way into a single byte.
    EXPECT_EQ(g_rec.notice[0], 0xFF);
    EXPECT_EQ(g_rec.notice[3], 2);
    EXPECT_EQ(g_rec.lastKey, 65);
    EXPECT_EQ(g_rec.message, "0:msg");
    // 255 characters and the closing zero fill 256 bytes. The comparison reads up to that zero, so
    // it also shows that the cut text is still terminated.
    EXPECT_EQ(std::string(g_layerBasePath), longPath.substr(0, 255));  // cut to its buffer
}

}  // namespace
