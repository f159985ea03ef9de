// Assembled scripts run by the scheduler: the block layout, labels, calls and
// variable definitions as the handlers read them.
#include "core/object_tree.h"
#include "core/types/task_record.h"
#include "script_files_fixture.h"
#include "vm/assign_ops.h"
#include "vm/expression.h"
#include "vm/scheduler.h"

using scriptfiles::ScriptFilesTest;

namespace {

// Adds the operator tables and an object tree to the script-set fixture. The tree must exist
// before Start, because loading the set places the SYSTEM task in it.
class ScriptRunTest : public ScriptFilesTest {
protected:
    void SetUp() override {
        ScriptFilesTest::SetUp();
        FillExprOpTable(1);
        FillAssignOpTable();
        ASSERT_TRUE(CreateObjectRoots(640, 480));
    }
    void TearDown() override {
        DestroyObjectRoots();
        ScriptFilesTest::TearDown();
    }
    tkasm::AssembleResult Start(const std::string& text) {
        tkasm::AssembleResult r = Serve(text);
        EXPECT_EQ(LoadScriptData(), 0) << LastErrorMessage();
        return r;
    }
    void RunPasses(int n) {
        // Ends early when a script error asks to quit. RunScriptTasks is called directly, so the
        // pass count is raised here by hand.
        for (int i = 0; i < n && !QuitRequested(); ++i) {
            ++g_passCount;
            RunScriptTasks(g_taskRoot);
        }
    }
    // The index is the flat element number, not a list of subscripts.
    int64_t Var(const tkasm::AssembleResult& r, const std::string& name, int64_t index = 0) {
        return GetVarElementInt(r.varIds.at(name), index);
    }
    // Null when loading has not placed the task, so tests check it before reading its fields.
    TaskRecord* SystemTask() {
        ObjectNode* node = FindNodeByPath(g_taskRoot, "SYSTEM", 0);
        return node ? static_cast<TaskRecord*>(node->mPayload) : nullptr;
    }
};

}  // namespace

TEST_F(ScriptRunTest, SystemTaskStartsAtItsLabelWithTheLabelsDepths) {
    Start(R"(
.file 0 "main.txt"
*OTHER
wait frames=1
.file 1 "start.txt"
wait frames=1
loop
  if 1
*SYSTEM_START
    wait frames=1
  endif
endloop
)");
    TaskRecord* t = SystemTask();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mFile, 1);
    // wait, loop and if take positions 0 to 2 and the label takes none, so it stands at 3. The
    // task starts inside one loop and one if that it never entered, and its depths must say so for
    // endif and endloop to match.
    EXPECT_EQ(t->mPc, 3);
    EXPECT_EQ(t->mIfDepth, 1);
    EXPECT_EQ(t->mLoopDepth, 1);
    EXPECT_EQ(t->mInstrCount, g_codeFiles[1]->mInstrCount);
    // Only the file holding SYSTEM_START is loaded, although file 0 comes first in the list.
    EXPECT_EQ(g_codeFiles[0], nullptr);
}

TEST_F(ScriptRunTest, BlocksLoopsAndCallsRunAsLaidOut) {
    tkasm::AssembleResult r = Start(R"(
.var int @53[17]
.var int a = 0
.var int b = 0
.var int c = 0
.var int n = 0
.var int deep = 0
.var int done = 0
*SYSTEM_START
loop 5
  n += 1
  if n == 2
    continue
  elseif n == 4
    a += 100
  elseif n == 99
    a += 1000
  else
    a += 1
  endif
endloop
loop 0
  a += 50000
endloop
loop 3
  loop
    deep += 1
    if deep % 2 == 0
      break
    endif
  endloop
endloop
gosub SUB, i1=7, i2=8
if b == 15
  c = 1
else
  c = 2
endif
done = 1
*IDLE
wait frames=1
goto IDLE
.file 1 "sub.txt"
*SUB
b = @53[1] + @53[2]
return
)");
    RunPasses(3);
    EXPECT_FALSE(QuitRequested()) << LastErrorMessage();
    // The continue at n == 2 skips the rest of that round but still counts it, so all five rounds
    // run. It also leaves a at 0 for that round.
    EXPECT_EQ(Var(r, "n"), 5);
    EXPECT_EQ(Var(r, "a"), 103);  // 1 (n=1) + 1 (n=3) + 100 (n=4) + 1 (n=5)
    // break leaves the inner loop only. deep turns even on every second step, so each of the three
    // outer rounds adds 2. The endless inner loop would never finish without it.
    EXPECT_EQ(Var(r, "deep"), 6);
    // The gosub arguments i1 and i2 arrive in @53[1] and @53[2]: 7 + 8 = 15, which then sends the
    // if below the call into its first branch.
    EXPECT_EQ(Var(r, "b"), 15);
    EXPECT_EQ(Var(r, "c"), 1);
    EXPECT_EQ(Var(r, "done"), 1);
    TaskRecord* t = SystemTask();
    ASSERT_NE(t, nullptr);
    // continue and break both jumped out of an open if, and the sub returned from another file.
    // Any level not unwound on the way would show here.
    EXPECT_EQ(t->mIfDepth, 0);
    EXPECT_EQ(t->mLoopDepth, 0);
    EXPECT_EQ(t->mCallDepth, 0);
}

TEST_F(ScriptRunTest, InitialValuesOfEveryTypeAndLocalVariables) {
    tkasm::AssembleResult r = Start(R"(
.var int i[3] = -4
.var string s = "ab" + "cd"
.file 1 "other.txt"
.var local int own = 9
*SUB
return
.file 0 "main.txt"
*SYSTEM_START
gosub SUB
*IDLE
wait frames=1
goto IDLE
)");
    // A single initial value fills the whole array, so the last element has it as well.
    EXPECT_EQ(Var(r, "i", 2), -4);
    ASSERT_NE(PeekVarElementText(r.varIds.at("s"), 0), nullptr);
    EXPECT_STREQ(PeekVarElementText(r.varIds.at("s"), 0), "abcd");
    // Local variables appear when their file is loaded.
    EXPECT_EQ(FindVar(r.varIds.at("own"))->mType, 0);
    // The gosub enters file 1, which loads it and creates its variables. Until then own has type
    // 0, no type at all.
    RunPasses(1);
    EXPECT_EQ(Var(r, "own"), 9);
}

TEST_F(ScriptRunTest, DeclarationsReshapeVariablesAtRunTime) {
    tkasm::AssembleResult r = Start(R"(
.var int grid
.var string names
.var real ratio
*SYSTEM_START
intvar var=grid[2, 3], value=7
strvar var=names[2], value="q" + "r"
realvar var=ratio[4], value=2.5
grid[1, 2] += 1
*IDLE
wait frames=1
goto IDLE
)");
    RunPasses(1);
    EXPECT_FALSE(QuitRequested()) << LastErrorMessage();
    const VarRecord* grid = FindVar(r.varIds.at("grid"));
    EXPECT_EQ(grid->mDimCount, 2);
    // The single value declared at first becomes 2 * 3 = 6 elements, each set to 7 by the
    // declaration.
    EXPECT_EQ(grid->mCount, 6);
    EXPECT_EQ(Var(r, "grid", 0), 7);
    // grid[1, 2] is element 1 * 3 + 2 = 5, raised from 7 to 8, while element 0 above keeps its 7.
    EXPECT_EQ(Var(r, "grid", 5), 8);
    ASSERT_NE(PeekVarElementText(r.varIds.at("names"), 1), nullptr);
    EXPECT_STREQ(PeekVarElementText(r.varIds.at("names"), 1), "qr");
    // Element 3 is the last of four, so the value must have reached the whole array.
    EXPECT_DOUBLE_EQ(GetVarElementReal(r.varIds.at("ratio"), 3), 2.5);
}

TEST_F(ScriptRunTest, SystemVariablesAreDefinedForEverySet) {
    tkasm::AssembleResult r = Start(R"(
.var int version = 0
.var real pi = 0
.var int weekday = -1
.var int found = 0
*SYSTEM_START
version = @108
pi = @10
weekday = @0[3]
gosub SUB, i3=4
*IDLE
wait frames=1
goto IDLE
*SUB
found = @53[3] + @56[3] * 10
return
)");
    RunPasses(1);
    EXPECT_FALSE(QuitRequested()) << LastErrorMessage();
    EXPECT_EQ(Var(r, "version"), 555);
    EXPECT_DOUBLE_EQ(GetVarElementReal(r.varIds.at("pi"), 0), 3.141592653589793);
    // The script starts weekday at -1, so an assignment that never ran fails here.
    EXPECT_GE(Var(r, "weekday"), 0);
    EXPECT_LE(Var(r, "weekday"), 6);
    // i3=4 puts 4 in @53[3] and 1 in @56[3], which marks the argument as given: 4 + 1 * 10 = 14.
    EXPECT_EQ(Var(r, "found"), 14);
    // The script never names variables 12 and 144; they are defined all the same.
    EXPECT_EQ(FindVar(12)->mType, 3);
    EXPECT_EQ(FindVar(144)->mCount, 1024);
}
