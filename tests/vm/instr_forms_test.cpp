// Decoded instruction forms against the handlers' plain path: random
// programs run both ways with equal variables, errors and evaluator state,
// and forms that stand aside once their records or handlers change.
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "flow_fixture.h"
#include "vm/code_file.h"
#include "vm/command_ids.h"
#include "vm/expression.h"
#include "vm/instr_forms.h"

namespace {

using scriptfiles::FlowTest;

// What one run leaves behind that a script or a later command can see.
struct Outcome {
    int64_t mInts[6];
    double mReal;
    std::string mText;
    int mError;
    int mErrorLine;
    bool mQuit;
    int32_t mPc;
    int8_t mLoopDepth, mIfDepth;
    VarRef mRef;
    uint16_t mStackPos;
    int64_t mTop;
};

void ExpectSame(const Outcome& a, const Outcome& b) {
    for (int k = 0; k < 6; ++k) EXPECT_EQ(a.mInts[k], b.mInts[k]) << "integer " << k;
    EXPECT_TRUE(a.mReal == b.mReal || (a.mReal != a.mReal && b.mReal != b.mReal)) << a.mReal << " " << b.mReal;
    EXPECT_EQ(a.mText, b.mText);
    EXPECT_EQ(a.mError, b.mError);
    EXPECT_EQ(a.mErrorLine, b.mErrorLine);
    EXPECT_EQ(a.mQuit, b.mQuit);
    EXPECT_EQ(a.mPc, b.mPc);
    EXPECT_EQ(a.mLoopDepth, b.mLoopDepth);
    EXPECT_EQ(a.mIfDepth, b.mIfDepth);
    EXPECT_EQ(a.mRef.mSet, b.mRef.mSet);
    EXPECT_EQ(a.mRef.mId, b.mRef.mId);
    EXPECT_EQ(a.mRef.mElement, b.mRef.mElement);
    EXPECT_EQ(a.mRef.mPrefix, b.mRef.mPrefix);
    EXPECT_EQ(a.mRef.mWhole, b.mRef.mWhole);
    EXPECT_EQ(a.mStackPos, b.mStackPos);
    EXPECT_EQ(a.mTop, b.mTop);
}

// Random script text: assignments of every operator to integer, array,
// real and text targets, values the forms take and values they do not,
// counted loops with breaks and IF blocks inside.
class ProgramMaker {
public:
    explicit ProgramMaker(uint32_t seed) : mRng(seed) {}

    std::string Program() {
        std::string text = R"(
.var int a = 3
.var int b = -2
.var int c = 0
.var int arr[3]
.var real r = 1.5
.var string s = "7"
*SYSTEM_START
)";
        const int statements = 2 + Pick(10);
        for (int k = 0; k < statements; ++k) text += Statement(0);
        text += "*IDLE\nwait frames=1\ngoto IDLE\n";
        return text;
    }

private:
    std::mt19937 mRng;
    int Pick(int n) { return static_cast<int>(mRng() % static_cast<uint32_t>(n)); }

    std::string Operand() {
        static const char* kOperands[] = {
            "0",  "1",  "-1", "2", "3",   "7",   "-7",  "100", "9223372036854775807", "-9223372036854775807",
            "a",  "b",  "c",  "a", "b",   "@48", "@48", "arr[1]", "arr[c]", "r", "s", "1.25"};
        return kOperands[Pick(sizeof kOperands / sizeof kOperands[0])];
    }

    std::string Expr(int depth) {
        if (depth >= 3 || Pick(3) == 0) return Operand();
        static const char* kBinaries[] = {"+", "-", "*", "/", "%", "==", "!=", "<", ">",
                                          "<=", ">=", "&", "|", "^", "&&", "||"};
        const int pick = Pick(10);
        if (pick == 0) return "-" + Operand();
        if (pick == 1) return "(" + Expr(depth + 1) + ")";
        return Expr(depth + 1) + " " + kBinaries[Pick(16)] + " " + Expr(depth + 1);
    }

    std::string Assignment() {
        static const char* kTargets[] = {"a", "b", "c", "a", "b", "c", "arr[0]", "arr[2]", "arr[b]", "r", "s"};
        static const char* kOps[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
        const char* target = kTargets[Pick(sizeof kTargets / sizeof kTargets[0])];
        const char* op = kOps[Pick(9)];
        if (std::strcmp(target, "s") == 0 && Pick(2)) return std::string("s ") + op + " \"x\"\n";
        return std::string(target) + " " + op + " " + Expr(0) + "\n";
    }

    std::string Statement(int nesting) {
        const int pick = Pick(10);
        if (nesting < 2 && pick == 0) {
            std::string body = "loop " + std::to_string(Pick(5)) + "\n";
            const int n = 1 + Pick(4);
            for (int k = 0; k < n; ++k) body += Statement(nesting + 1);
            if (Pick(4) == 0) body += "if a > b\nbreak\nendif\n";
            return body + "endloop\n";
        }
        if (nesting < 2 && pick == 1) {
            std::string body = "if " + Expr(1) + "\n" + Statement(nesting + 1);
            if (Pick(3) == 0) body += "elseif " + Expr(1) + "\n" + Statement(nesting + 1);
            if (Pick(2)) body += "else\n" + Statement(nesting + 1);
            return body + "endif\n";
        }
        return Assignment();
    }
};

class InstrFormsTest : public FlowTest {
protected:
    // Loads the set afresh; without forms, every instruction and expression
    // of the loaded file takes the plain path.
    void Load(bool forms) {
        DestroyObjectRoots();
        ResetScriptDataForTests();
        FreeVarTable();
        ResetErrorStateForTests();
        g_quitFlag.store(0);
        g_curTask = nullptr;
        ASSERT_TRUE(CreateObjectRoots(640, 480));
        ASSERT_EQ(LoadScriptData(), 0) << LastErrorMessage();
        CodeFileRecord* f = g_codeFiles[0];
        ASSERT_NE(f, nullptr);
        if (!forms) {
            std::free(f->mInstrForms);
            f->mInstrForms = nullptr;
            if (f->mCompactIndex) std::memset(f->mCompactIndex, 0, f->mArgRecordCount * sizeof(int32_t));
        }
    }

    int DecodedCount() const {
        const CodeFileRecord* f = g_codeFiles[0];
        int n = 0;
        for (int32_t i = 0; f->mInstrForms && i < f->mInstrCount; ++i) {
            n += f->mInstrForms[i].mShape != InstrShape::kHandler;
        }
        return n;
    }

    Outcome Run(const tkasm::AssembleResult& set) {
        ++g_passCount;
        RunScriptTasks(g_taskRoot);
        Outcome o{};
        const char* ints[] = {"a", "b", "c"};
        for (int k = 0; k < 3; ++k) o.mInts[k] = Var(set, ints[k]);
        for (int k = 0; k < 3; ++k) o.mInts[3 + k] = Var(set, "arr", k);
        o.mReal = Real(set, "r");
        o.mText = Text(set, "s");
        o.mError = LastErrorCode();
        o.mErrorLine = LastErrorLine();
        o.mQuit = QuitRequested();
        const TaskRecord* t = SystemTask();
        o.mPc = t ? t->mPc : -1;
        o.mLoopDepth = t ? t->mLoopDepth : -1;
        o.mIfDepth = t ? t->mIfDepth : -1;
        o.mRef = g_lastVarRef;
        o.mStackPos = g_exprStackPos;
        o.mTop = g_exprValueStack[0].mInt;
        return o;
    }
};

TEST_F(InstrFormsTest, RandomProgramsRunAsThePlainPath) {
    ProgramMaker maker(34);
    int decoded = 0, failed = 0;
    for (int round = 0; round < 300; ++round) {
        const std::string program = maker.Program();
        scriptfiles::Served().clear();
        const tkasm::AssembleResult set = Serve(std::string(scriptfiles::kFrameVars) + program);
        ASSERT_TRUE(set.ok) << program;
        Load(true);
        decoded += DecodedCount();
        const Outcome fast = Run(set);
        Load(false);
        ASSERT_EQ(DecodedCount(), 0);
        const Outcome plain = Run(set);
        failed += plain.mError != 0;
        SCOPED_TRACE(testing::Message() << "round " << round << ":\n" << program);
        ExpectSame(fast, plain);
        if (HasFailure()) return;
    }
    // The programs reach the forms, and the errors besides.
    EXPECT_GT(decoded, 300);
    EXPECT_GT(failed, 0);
}

const char* kStepScript = R"(
.var int a = 1
*SYSTEM_START
a += 2
wait frames=1
goto SYSTEM_START
)";

int g_loggedCalls = 0;
uint8_t LogCall() {
    ++g_loggedCalls;
    return kHandlerContinue;
}

// The form runs while its records and handler are the ones it was built
// from; a changed record or handler sends the instruction to the handler,
// and a reloaded set brings forms of its own code.
TEST_F(InstrFormsTest, FormsStandAsideOnceTheirInstructionChanges) {
    const tkasm::AssembleResult set = Start(kStepScript);
    const uint32_t a = set.varIds.at("a");
    CodeFileRecord* f = g_codeFiles[0];
    ASSERT_NE(f->mInstrForms, nullptr);
    InstrForm& form = f->mInstrForms[0];
    ASSERT_EQ(form.mShape, InstrShape::kLet);
    ASSERT_EQ(form.mValueShape, ValueShape::kConst);
    Frames(1);
    EXPECT_EQ(GetVarElementInt(a, 0), 3);

    // A form changed behind the loader's back shows which path ran.
    form.mValue = 10;
    Frames(1);
    EXPECT_EQ(GetVarElementInt(a, 0), 13);

    // "+=" rewritten to "*=": the handler reads the record, whose value is 2.
    ArgumentRecord& target = f->mArgRecords[0][0];
    target.mAssignOp = 3;
    Frames(1);
    EXPECT_EQ(GetVarElementInt(a, 0), 26);
    target.mAssignOp = 1;
    Frames(1);
    EXPECT_EQ(GetVarElementInt(a, 0), 36);

    // Another handler in the instruction's entry runs instead of the form.
    const CommandHandler let = f->mEntries[0].mEntry[1];
    f->mEntries[0].mEntry[1] = LogCall;
    g_loggedCalls = 0;
    Frames(1);
    EXPECT_EQ(g_loggedCalls, 1);
    EXPECT_EQ(GetVarElementInt(a, 0), 36);
    f->mEntries[0].mEntry[1] = let;

    // A target that is no longer an integer: the handler's own result.
    ASSERT_EQ(DefineVarReal(a, 0.5), 0);
    Frames(1);
    EXPECT_EQ(GetVarElementReal(a, 0), 2.5);
    ExpectClean();

    // The set reloaded with other code.
    DestroyObjectRoots();
    ResetScriptDataForTests();
    FreeVarTable();
    ASSERT_TRUE(CreateObjectRoots(640, 480));
    scriptfiles::Served().clear();
    std::string other = kStepScript;
    other.replace(other.find("a += 2"), 6, "a -= 5");
    const tkasm::AssembleResult again = Start(other);
    Frames(2);
    EXPECT_EQ(GetVarElementInt(again.varIds.at("a"), 0), -9);
    ExpectClean();
}

// The loop end's form keeps the handler's bookkeeping: the counter, the IF
// depth restored at each pass, the closed loop's frame, and the busy turn of
// a long loop.
int g_turns = 0;
void CountTurn() { ++g_turns; }

TEST_F(InstrFormsTest, LoopEndsKeepTheSchedulersBookkeeping) {
    const tkasm::AssembleResult set = Start(R"(
.var int a = 0
.var int n = 0
*SYSTEM_START
loop 10000
  a += @48
endloop
loop 3
  if a > 0
    n += 1
    continue
  endif
endloop
*IDLE
wait frames=1
goto IDLE
)");
    ASSERT_GT(DecodedCount(), 0);
    void (*saved)() = g_schedulerHooks.busyTurn;
    g_schedulerHooks.busyTurn = CountTurn;
    g_turns = 0;
    Frames(1);
    g_schedulerHooks.busyTurn = saved;
    EXPECT_EQ(Var(set, "a"), 10000LL * 10001 / 2);
    EXPECT_EQ(Var(set, "n"), 3);
    // Two instructions a pass of the first loop: one turn each 4096 steps.
    EXPECT_EQ(g_turns, 20000 / 4096);
    const TaskRecord* t = SystemTask();
    EXPECT_EQ(t->mLoopDepth, 0);
    EXPECT_EQ(t->mIfDepth, 0);
    ExpectClean();
}

}  // namespace
