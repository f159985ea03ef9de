// The compact form of integer expressions against the plain reading of the
// same byte-code: random expressions through both, and a loaded script whose
// records change after load.
#include <cstdio>
#include <random>
#include <string>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "core/types/task_record.h"
#include "exec_fixture.h"
#include "script_files_fixture.h"
#include "vm/assign_ops.h"
#include "vm/command_args.h"
#include "vm/expression.h"
#include "vm/scheduler.h"
#include "vm/task_frames.h"
#include "vm/variables.h"

using vmtest::Code;

namespace {

constexpr uint16_t kIntA = 1500, kIntB = 1501;  // integer scalars
constexpr uint16_t kTextVar = 1503, kRealVar = 1504;
constexpr uint16_t kMissing = 2099 + 1;         // beyond the table

struct Outcome {
    int64_t mValue;
    int mError;
    uint8_t mFailed;
    VarRef mRef;
    uint16_t mStackPos;
};

struct CompactDifferential : vmtest::VmTest {
    TaskRecord mTask{};
    LoopFrame mLoop{};
    void SetUp() override {
        VmTest::SetUp();
        vmtest::DefineTestVar(kIntA, kVarInt);
        vmtest::DefineTestVar(kIntB, kVarInt);
        vmtest::DefineTestVar(kTextVar, kVarText);
        SetVarElementString(kTextVar, 0, "12");
        vmtest::DefineTestVar(kRealVar, kVarReal);
        SetVarElementReal(kRealVar, 0, 2.5);
        vmtest::DefineTestVar(48, kVarInt);
        mLoop.mCounter = 41;
        mTask.mLoopDepth = 1;
        mTask.mLoopFrames[0] = &mLoop;
        g_curTask = &mTask;
    }
    void TearDown() override {
        g_curTask = nullptr;
        VmTest::TearDown();
    }

    // One run, with the evaluator's visible state; g_lastVarRef is cleared
    // first so both paths start from the same state.
    template <class Eval>
    Outcome Run(Eval eval) {
        g_quitFlag.store(0);
        ResetErrorStateForTests();
        g_lastVarRef = VarRef{7, 7, 1, 1, 1};
        const int64_t v = eval();
        Outcome o{v, LastErrorCode(), g_exprFailed, g_lastVarRef, g_exprStackPos};
        return o;
    }
};

// A random expression of records the compact form takes and some it does
// not: every literal width, variables of every kind, all operators, and now
// and then a stack underflow or a cut record.
Code RandomExpression(std::mt19937& rng) {
    Code c;
    const int records = 1 + static_cast<int>(rng() % 7);
    int depth = 0;
    const uint16_t vars[] = {kIntA, kIntB, kTextVar, kRealVar, kMissing, 48, 49};
    const char binaries[] = "+-*/%=!<>ZSAO^&|";
    for (int k = 0; k < records; ++k) {
        const uint32_t pick = rng() % 100;
        if (depth >= 2 && pick < 45) {
            c.Op(binaries[rng() % 16]);
            --depth;
        } else if (pick < 50) {
            c.Op(rng() % 2 ? 'R' : ',');
        } else if (pick < 52) {
            c.Op('+');  // may lack operands
            depth = depth > 0 ? depth - 1 : 0;
        } else if (pick < 75) {
            const int64_t values[] = {0, 1, -1, 2, 7, -7, INT64_MIN, INT64_MAX, 300, -70000};
            const int64_t v = values[rng() % 10];
            switch (rng() % 4) {
                case 0: c.B(static_cast<int8_t>(v)); break;
                case 1: c.W(static_cast<int16_t>(v)); break;
                case 2: c.I(static_cast<int32_t>(v)); break;
                default: c.L(v); break;
            }
            ++depth;
        } else if (pick < 95) {
            const uint16_t id = vars[rng() % 7];
            c.H(id, rng() % 10 == 0 ? '`' : 0);
            ++depth;
        } else if (pick < 97) {
            c.F(1.75);
            ++depth;
        } else {
            c.Raw({'L', 8, 0, 1, 2});  // cut short
        }
    }
    return c;
}

TEST_F(CompactDifferential, RandomExpressionsGiveThePlainResultsAndErrors) {
    std::mt19937 rng(34);
    int compiled = 0;
    for (int round = 0; round < 20000; ++round) {
        const Code code = RandomExpression(rng);
        CompactExpr form;
        if (!CompileCompactExpr(code.data(), code.size(), form)) continue;
        ++compiled;
        SetVarElementNumber(kIntA, 0, static_cast<int64_t>(rng() % 2001) - 1000);
        SetVarElementNumber(kIntB, 0, static_cast<int64_t>(rng() % 5) - 2);
        mLoop.mCounter = static_cast<int64_t>(rng() % 100);
        const Outcome plain = Run([&] { return EvalExprInt(code.data(), code.size()); });
        const Outcome compact = Run([&] { return EvalCompactInt(form, code.data(), code.size()); });
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << code.size() << " bytes");
        EXPECT_EQ(compact.mValue, plain.mValue);
        EXPECT_EQ(compact.mError, plain.mError);
        EXPECT_EQ(compact.mFailed, plain.mFailed);
        EXPECT_EQ(compact.mStackPos, plain.mStackPos);
        EXPECT_EQ(compact.mRef.mSet, plain.mRef.mSet);
        EXPECT_EQ(compact.mRef.mId, plain.mRef.mId);
        EXPECT_EQ(compact.mRef.mElement, plain.mRef.mElement);
        EXPECT_EQ(compact.mRef.mPrefix, plain.mRef.mPrefix);
        EXPECT_EQ(compact.mRef.mWhole, plain.mRef.mWhole);
        if (HasFailure()) return;
    }
    EXPECT_GT(compiled, 0);
}

// The compact form stands aside where the plain reading takes another path:
// a variable of another type, the load state, other byte-code.
TEST_F(CompactDifferential, StandsAsideWhereThePlainReadingDiffers) {
    Code code;
    code.H(kIntA).B(3).Op('*').H(kIntB).Op('+');
    CompactExpr form;
    ASSERT_TRUE(CompileCompactExpr(code.data(), code.size(), form));
    SetVarElementNumber(kIntA, 0, 5);
    SetVarElementNumber(kIntB, 0, 1);
    EXPECT_EQ(EvalCompactInt(form, code.data(), code.size()), 16);

    // A text where the form expects an integer: the plain reading's mixed-type error.
    Code mixed;
    mixed.H(kTextVar).B(3).Op('+');
    ASSERT_TRUE(CompileCompactExpr(mixed.data(), mixed.size(), form));
    const Outcome plain = Run([&] { return EvalExprInt(mixed.data(), mixed.size()); });
    const Outcome compact = Run([&] { return EvalCompactInt(form, mixed.data(), mixed.size()); });
    EXPECT_NE(plain.mError, 0);
    EXPECT_EQ(compact.mError, plain.mError);

    // The load state's variable ops fail silently.
    ASSERT_TRUE(CompileCompactExpr(code.data(), code.size(), form));
    FillExprOpTable(0);
    g_exprNotConstant = 0;
    EvalCompactInt(form, code.data(), code.size());
    EXPECT_EQ(g_exprNotConstant, 1);
    EXPECT_EQ(g_exprFailed, 1);
    FillExprOpTable(1);

    // A form handed other byte-code than it was built from.
    Code other;
    other.B(9);
    EXPECT_EQ(EvalCompactInt(form, other.data(), other.size()), 9);
}

class CompactScriptTest : public scriptfiles::ScriptFilesTest {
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
    void Pass() {
        ++g_passCount;
        RunScriptTasks(g_taskRoot);
    }
    TaskRecord* SystemTask() {
        ObjectNode* node = FindNodeByPath(g_taskRoot, "SYSTEM", 0);
        return node ? static_cast<TaskRecord*>(node->mPayload) : nullptr;
    }
};

const char* kCounterScript = R"(
.var int a = 0
*SYSTEM_START
loop 4
  a = a + @48 * %d
endloop
*IDLE
wait frames=1
goto IDLE
)";

std::string CounterScript(int factor) {
    char text[512];
    std::snprintf(text, sizeof text, kCounterScript, factor);
    return text;
}

// A loaded script runs its compact forms; a record rewritten after load no
// longer uses its form, and a reloaded set runs the forms of its new code.
TEST_F(CompactScriptTest, FormsFollowTheByteCodeTheyCameFrom) {
    tkasm::AssembleResult set = Serve(CounterScript(2));
    ASSERT_EQ(LoadScriptData(), 0) << LastErrorMessage();
    Pass();
    EXPECT_EQ(GetVarElementInt(set.varIds.at("a"), 0), 2 * (1 + 2 + 3 + 4));

    TaskRecord* task = SystemTask();
    ASSERT_NE(task, nullptr);
    // The assignment's value record: the loop is instruction 0, the assignment 1.
    ArgumentRecord* value = &task->mArgRecords[1][1];
    g_curTask = task;
    EXPECT_NE(CompactFormOf(*value), nullptr);
    // The same bytes under a record that now names fewer of them.
    ArgumentRecord cut = *value;
    const uint32_t length = value->mLength;
    value->mLength = 6;  // the first record alone
    EXPECT_EQ(CompactFormOf(*value), nullptr);
    value->mLength = length;
    value->mType = 2;  // real arithmetic: the plain reading's path
    EXPECT_EQ(CompactFormOf(*value), nullptr);
    *value = cut;
    EXPECT_NE(CompactFormOf(*value), nullptr);
    g_curTask = nullptr;

    // The set reloaded with other code.
    DestroyObjectRoots();
    ResetScriptDataForTests();
    FreeVarTable();
    ASSERT_TRUE(CreateObjectRoots(640, 480));
    scriptfiles::Served().clear();
    tkasm::AssembleResult again = Serve(CounterScript(5));
    ASSERT_EQ(LoadScriptData(), 0) << LastErrorMessage();
    Pass();
    EXPECT_EQ(GetVarElementInt(again.varIds.at("a"), 0), 5 * (1 + 2 + 3 + 4));
}

}  // namespace
