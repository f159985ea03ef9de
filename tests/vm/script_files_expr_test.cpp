// The assembler's infix expressions, compiled to byte-code and run by the
// evaluator: precedence, literals, conversions and variable references.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "support/script_assembler.h"
#include "vm/assign_ops.h"
#include "vm/expression.h"
#include "vm/variables.h"

namespace {

// Runs expressions without any script set: the compiler takes names from mVars and the evaluator
// takes values from the variable table, so the ids in both must agree.
class AssembledExprTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_quitFlag.store(0);
        ResetErrorStateForTests();
        FillExprOpTable(1);
        FillAssignOpTable();
        ASSERT_TRUE(AllocVarTable(1100));
        mVars = {{"x", 1000}, {"arr", 1001}, {"s", 1002}};
        VarRecord* x = FindVar(1000);
        x->mClass = 1;
        ASSERT_EQ(DefineVarInt(1000, 7), 0);
        VarRecord* arr = FindVar(1001);
        arr->mClass = 1;
        arr->mDimCount = 2;
        // The 3 by 4 shape is set before the variable is defined, so that the definition covers
        // all 12 elements.
        arr->mSizes[0] = 3;
        arr->mSizes[1] = 4;
        ASSERT_EQ(DefineVarInt(1001, 0), 0);
        // Elements lie row by row, so arr[1, 2] is element 1 * 4 + 2 = 6. The other elements stay
        // 0.
        ASSERT_EQ(SetVarElementNumber(1001, 1 * 4 + 2, 55), 0);
        FindVar(1002)->mClass = 1;
        ASSERT_EQ(DefineVarString(1002, "abc", 3), 0);
    }
    void TearDown() override {
        FreeVarTable();
        g_quitFlag.store(0);
    }
    // A refused text is recorded as a failure but does not stop the test, and the caller goes on
    // with whatever code was produced.
    std::vector<uint8_t> Compile(const std::string& text) {
        std::vector<uint8_t> code;
        std::string error;
        EXPECT_TRUE(tkasm::CompileExpression(text, mVars, code, error)) << text << ": " << error;
        return code;
    }
    std::map<std::string, uint16_t> mVars;
};

}  // namespace

TEST_F(AssembledExprTest, IntegerExpressionsFollowPrecedence) {
    struct Case {
        const char* text;
        int64_t value;
    };
    // Comparisons and logic give 1 or 0, and a remainder keeps the sign of its left side. Division
    // by zero gives 0. & binds tighter than |, so 6 & 3 | 8 is 2 | 8 = 10. INT64_MIN is reached by
    // a subtraction because its magnitude does not fit a signed 64-bit literal.
    const Case cases[] = {
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"10 - 4 - 3", 3},
        {"-7 % 2", -1},
        {"7 / 0", 0},
        {"-(2 + 3)", -5},
        {"1 + 2 == 3", 1},
        {"2 < 1 || 3 >= 3", 1},
        {"1 && 0", 0},
        {"6 & 3 | 8", 10},
        {"6 ^ 3", 5},
        {"x * 2", 14},
        {"arr[1, 2] + 1", 56},
        {"0x1F", 31},
        {"100000 * 100000", 10000000000},
        {"-9223372036854775807 - 1", INT64_MIN},
        {"num(\"12\") + 1", 13},
        {"2.9 * 1", 2},  // integer arithmetic truncates the real literal
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> code = Compile(c.text);
        EXPECT_EQ(EvalExprInt(code.data(), code.size()), c.value) << c.text;
        // Makes sure that cases such as 7 / 0 yield their value without asking the engine to quit.
        EXPECT_FALSE(QuitRequested()) << c.text << ": " << LastErrorMessage();
    }
}

TEST_F(AssembledExprTest, RealsTextsAndReferences) {
    std::vector<uint8_t> code = Compile("1.5 * 3");
    // The real evaluator keeps the fraction that the integer one drops.
    EXPECT_DOUBLE_EQ(EvalExprReal(code.data(), code.size()), 4.5);

    char out[4096];
    struct TextCase {
        std::string text;
        std::string value;
    };
    const TextCase texts[] = {
        {"\"ab\" + \"cd\"", "abcd"},
        {"s + str(1 + 2)", "abc3"},
        {"\"a\\\\b\"", "a\\b"},             // a backslash survives the literal
        {"\"say \\\"hi\\\"\"", "say \"hi\""},  // a quote inside: another delimiter
        {"\"tab\\there\"", "tab\there"},
        {"\"" + std::string(Sj(u8"ソ表")) + "\"", Sj(u8"ソ表")},  // trail bytes 0x5C stay whole
    };
    for (const TextCase& c : texts) {
        std::vector<uint8_t> bytes = Compile(c.text);
        std::memset(out, 0, sizeof out);
        size_t n = EvalExprString(out, sizeof out, bytes.data(), bytes.size());
        // The text is built from the returned length, so a wrong length fails even when the bytes
        // are right.
        EXPECT_EQ(std::string(out, n), c.value) << c.text;
    }

    // A reference prefix pushes id x 2^32 + element; the whole variable records it.
    code = Compile("`arr[2, 3]");
    // With rows of 4, arr[2, 3] is element 2 * 4 + 3 = 11, the last one.
    EXPECT_EQ(EvalExprInt(code.data(), code.size()), (int64_t(1001) << 32) + 11);
    code = Compile("arr[]");
    // The result is dropped; the evaluation is run for the reference it leaves in g_lastVarRef.
    EvalExprInt(code.data(), code.size());
    EXPECT_EQ(g_lastVarRef.mId, 1001u);
    EXPECT_EQ(g_lastVarRef.mWhole, 1);
    code = Compile("@1000 + 1");
    // @1000 reaches x by its id instead of its name: 7 + 1 = 8.
    EXPECT_EQ(EvalExprInt(code.data(), code.size()), 8);
}

TEST_F(AssembledExprTest, BadExpressionsAreRefusedWithAMessage) {
    // In turn: a missing operand, an open bracket, an unknown name, an open index, two values with
    // no operator, an open text, @ without an id, and a stray character.
    for (const char* text : {"1 +", "(1", "unknown + 1", "arr[1", "1 2", "\"open", "@", "$"}) {
        std::vector<uint8_t> code;
        std::string error;
        EXPECT_FALSE(tkasm::CompileExpression(text, mVars, code, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}
