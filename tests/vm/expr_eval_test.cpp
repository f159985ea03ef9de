// The evaluator's behaviour as one table of byte-code and results, plus the
// cases that need more than one evaluation.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/errors.h"
#include "core/engine_globals.h"
#include "exec_fixture.h"
#include "vm/expression.h"
#include "vm/variables.h"

using vmtest::Code;

namespace {

enum class Want { Int, Real, Text, Error, Silent };

// The want field decides which of i, d, text and error is compared; the builders below leave the
// others at zero or empty. Int, Real and Text cases also demand that no error was reported.
struct ExprCase {
    const char* name;
    Code code;
    uint8_t mode;
    Want want;
    int64_t i = 0;
    double d = 0.0;
    std::string text;
    int error = 0;
};

ExprCase Int(const char* name, Code c, int64_t v, uint8_t mode = kModeInt) {
    return ExprCase{name, std::move(c), mode, Want::Int, v, 0.0, "", 0};
}
ExprCase Real(const char* name, Code c, double v) { return ExprCase{name, std::move(c), kModeReal, Want::Real, 0, v, "", 0}; }
ExprCase Text(const char* name, Code c, std::string v, uint8_t mode = kModeStringInt) {
    return ExprCase{name, std::move(c), mode, Want::Text, 0, 0.0, std::move(v), 0};
}
// The mode matters for failures too: joining a text and a number is tested in string mode, the
// wrong dimension count in real mode.
ExprCase Error(const char* name, Code c, int code, uint8_t mode = kModeInt) {
    return ExprCase{name, std::move(c), mode, Want::Error, 0, 0.0, "", code};
}

constexpr uint16_t kIntVar = 1500;    // [3][4] integers
constexpr uint16_t kRealVar = 1501;   // real scalar
constexpr uint16_t kTextVar = 1502;   // [2] texts
constexpr uint16_t kBigId = 1234;     // [10] integers

struct ExprTable : vmtest::VmTest {
    void SetUp() override {
        VmTest::SetUp();
        vmtest::DefineTestVar(kIntVar, kVarInt, {3, 4});
        // Each element holds 100 plus its flat index, so a result shows directly which element was
        // read.
        for (int i = 0; i < 12; ++i) SetVarElementNumber(kIntVar, i, 100 + i);
        vmtest::DefineTestVar(kRealVar, kVarReal);
        // The fraction tells truncation from rounding: toward zero gives -2, while rounding or
        // flooring would give -3.
        SetVarElementReal(kRealVar, 0, -2.75);
        vmtest::DefineTestVar(kTextVar, kVarText, {2});
        SetVarElementString(kTextVar, 1, "hello");
        vmtest::DefineTestVar(kBigId, kVarInt, {10});
        // No values are stored for ids 10 and 49, yet the cases read pi and 999 from them, so
        // these come from the system variables and not from the elements.
        vmtest::DefineTestVar(10, kVarReal);      // pi
        vmtest::DefineTestVar(49, kVarInt);       // 999
        vmtest::DefineTestVar(51, kVarReal, {1});  // indirect real
    }
};

TEST_F(ExprTable, Cases) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string longText(5000, 'x');
    std::vector<ExprCase> cases;
    cases.push_back(Text("join texts", Code().M("abc").M("def").Op('+'), "abcdef"));
    cases.push_back(Error("text plus number", Code().M("abc").B(1).Op('+'), 160010, kModeStringInt));
    // Division by zero is an ordinary result here: it gives 0 in both arithmetics, and the loop
    // below checks that no error is reported.
    cases.push_back(Int("int divide by zero", Code().B(7).B(0).Op('/'), 0));
    cases.push_back(Real("real divide by zero", Code().F(7.0).F(0.0).Op('/'), 0.0));
    cases.push_back(Int("remainder keeps the sign of L", Code().B(-7).B(2).Op('%'), -1));
    cases.push_back(Int("remainder by zero", Code().B(7).B(0).Op('%'), 0));
    // The true quotient, 2^63, does not fit in 64 signed bits, and the plain C++ division is
    // undefined for it. The evaluator has to treat a divisor of -1 with care, for the remainder as
    // well.
    cases.push_back(Int("INT64_MIN / -1 wraps", Code().L(INT64_MIN).B(-1).Op('/'), INT64_MIN));
    cases.push_back(Int("INT64_MIN % -1", Code().L(INT64_MIN).B(-1).Op('%'), 0));
    cases.push_back(Int("add wraps", Code().L(INT64_MAX).B(1).Op('+'), INT64_MIN));
    // Twice 2^63 - 1 is 2^64 - 2, which is -2 in 64-bit two's complement. Plain signed overflow is
    // undefined in C++, so wrapping has to be done deliberately.
    cases.push_back(Int("multiply wraps", Code().L(INT64_MAX).B(2).Op('*'), -2));
    cases.push_back(Int("negate INT64_MIN", Code().L(INT64_MIN).Op('R'), INT64_MIN));
    // The literals have 1, 2 and 4 bytes: -1 - 300 - 70000 = -70301. Zero extension of the first
    // would already turn -1 into 255.
    cases.push_back(Int("sign-extended literals", Code().B(-1).W(-300).Op('+').I(-70000).Op('+'), -70301));
    // A plain C++ cast of NaN or of a value beyond the 64-bit range is undefined, so these two
    // cases pin the result down to one value.
    cases.push_back(Int("NaN truncates to INT64_MIN", Code().F(nan), INT64_MIN));
    cases.push_back(Int("out of range truncates to INT64_MIN", Code().F(1e300), INT64_MIN));
    cases.push_back(Int("real literal truncates toward zero", Code().F(-2.9), -2));
    cases.push_back(Int("i: 1.5 in integer mode", Code().M("1.5").Op('i'), 1));
    cases.push_back(Real("i: 1.5 in real mode", Code().M("1.5").Op('i'), 1.5));
    cases.push_back(Error("i: 12a", Code().M("12a").Op('i'), 108210));
    cases.push_back(Int("i: 0x1F", Code().M("0x1F").Op('i'), 31));
    // EvalExprInt turns the failure into 0 with no error set, so this looks like a valid zero.
    // ZeroXAloneFailsWithoutAReport checks the -1 from RunExpression that tells them apart.
    cases.push_back(Int("i: 0x alone fails silently", Code().M("0x").Op('i'), 0));
    cases.push_back(Int("i: 1-2 stops at the second minus", Code().M("1-2").Op('i'), 1));
    cases.push_back(Int("i: empty text", Code().M("").Op('i'), 0));
    cases.push_back(Text("s in mode 3", Code().B(1).B(2).Op('+').Op('s'), "3"));
    cases.push_back(Text("s in mode 4", Code().B(1).B(2).Op('+').Op('s'), "3.000000", kModeStringReal));
    // A reference number carries the variable id in the upper 32 bits and the element in the
    // lower: 1234 * 2^32 + 5 names element 5.
    cases.push_back(Int("prefixed user element is a reference number", Code().V(kBigId, '`').B(5).Close(),
                        (int64_t{kBigId} << 32) + 5));
    cases.push_back(Int("prefixed system variable is 0", Code().H(49, '#'), 0));
    cases.push_back(Int("system variable 49", Code().H(49), 999));
    cases.push_back(Real("system variable 10 is pi", Code().H(10), 3.141592653589793));
    // After C++ unescaping the payload holds \q, \\, \n and \t. The unknown escape \q just loses
    // its backslash, the others become a backslash, a newline and a tab.
    cases.push_back(Text("escapes", Code().M("a\\qb\\\\\\n\\t"), "aqb\\\n\t"));
    cases.push_back(Text("backslash before the delimiter ends the text", Code().M("ab\\\"cd"), "ab"));
    // The second byte of the pair equals a backslash and would start an escape if bytes were read
    // singly. The C++ literal is split because the letter a is a hex digit and would otherwise be
    // taken into \x5C.
    cases.push_back(Text("a double-byte pair with 0x5C is copied whole", Code().M("\x95\x5C" "a"), "\x95\x5C" "a"));
    // The length of 4 covers the opening quote and abc. Reading must stop there even without a
    // closing quote, or it would run into the next record.
    cases.push_back(Text("missing closing delimiter stays inside the payload",
                         Code().Record('M', "\"abc", 4).M("d").Op('+'), "abcd"));
    cases.push_back(Text("literal cut at 4095 bytes", Code().M(longText), std::string(4095, 'x')));
    // The sizes are [3][4], so [2][3] is element 2 * 4 + 3 = 11, which holds 111. In the next case
    // [1] alone becomes 1 * 4 + 0 = 4, which holds 104.
    cases.push_back(Int("row-major subscripts", Code().V(kIntVar).B(2).B(3).Close(), 111));
    cases.push_back(Int("missing subscripts count as 0", Code().V(kIntVar).B(1).Close(), 104));
    cases.push_back(Error("subscript out of range", Code().V(kIntVar).B(3).B(0).Close(), 107010));
    cases.push_back(Error("negative subscript", Code().V(kIntVar).B(-1).B(0).Close(), 107010));
    cases.push_back(Error("surplus subscript", Code().V(kIntVar).B(0).B(0).B(0).Close(), 107010));
    cases.push_back(Error("string subscript", Code().V(kIntVar).M("1").Close(), 160010));
    cases.push_back(Error("indirect form with the wrong dimension count",
                          Code().V(51).L((int64_t{kIntVar} << 32)).B(1).B(1).B(1).Close(), 107020, kModeReal));
    // The first subscript is a reference to the variable, the further ones index its [3][4]
    // elements: 1 * 4 + 2 = 6 holds 106. The case above gives three further subscripts for two
    // dimensions and is refused.
    cases.push_back(Real("indirect real of an integer element",
                         Code().V(51).L((int64_t{kIntVar} << 32)).B(1).B(2).Close(), 106.0));
    cases.push_back(Real("real variable in real arithmetic", Code().H(kRealVar), -2.75));
    cases.push_back(Int("real variable truncated in integer arithmetic", Code().H(kRealVar), -2));
    cases.push_back(Text("text element copied", Code().V(kTextVar).B(1).Close().M("!").Op('+'), "hello!"));
    cases.push_back(Int("string equality", Code().M("ab").M("ab").Op('='), 1));
    cases.push_back(Int("string inequality", Code().M("ab").M("ac").Op('!'), 1));
    cases.push_back(Real("a string comparison is a number in real arithmetic too",
                         Code().M("a").M("a").Op('=').F(0.5).Op('+'), 1.5));
    cases.push_back(Error("string compared with a number", Code().M("1").B(1).Op('='), 160010));
    cases.push_back(Int("ordering", Code().B(3).B(4).Op('<').B(4).B(4).Op('Z').Op('+').B(5).B(4).Op('S').Op('+'), 2));
    // Step by step: 6 and 3 give 2, or with 8 gives 10, exclusive or with 1 gives 11.
    cases.push_back(Int("bit operations", Code().B(6).B(3).Op('A').B(8).Op('O').B(1).Op('^'), 11));
    cases.push_back(Real("bit operations leave L in real arithmetic", Code().F(6.5).F(3.0).Op('A'), 6.5));
    cases.push_back(Real("remainder leaves L in real arithmetic", Code().F(6.5).F(3.0).Op('%'), 6.5));
    // Logical results are 0 or 1, not an operand: 2 and 0 give 0, 0 or 3 gives 1, and the sum is 1
    // rather than 3.
    cases.push_back(Int("logical and, or", Code().B(2).B(0).Op('&').B(0).B(3).Op('|').Op('+'), 1));
    cases.push_back(Int("comma does nothing", Code().B(4).Op(','), 4));
    cases.push_back(Error("undefined op", Code().B(1).Op('Q'), 900030));
    cases.push_back(Error("undefined variable", Code().H(2099 + 1), 108010));
    // A record starts with its op and a 16-bit length, low byte first. This one announces 8
    // payload bytes but only 2 follow.
    cases.push_back(Error("record runs past the end", Code().Raw({'L', 8, 0, 1, 2}), 900030));
    cases.push_back(Error("operator without operands", Code().Op('+'), 900030));

    for (const ExprCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Failing cases leave an error code and a quit request behind, which would spoil the
        // checks of the case after them.
        g_quitFlag.store(0);
        ResetErrorStateForTests();
        char out[kTextBufferSize] = "untouched";
        switch (c.want) {
            case Want::Int:
                EXPECT_EQ(c.mode == kModeInt ? EvalExprInt(c.code.data(), c.code.size())
                                             : EvalExprRealToInt(c.code.data(), c.code.size()),
                          c.i);
                EXPECT_EQ(LastErrorCode(), 0);
                break;
            case Want::Real:
                EXPECT_DOUBLE_EQ(EvalExprReal(c.code.data(), c.code.size()), c.d);
                EXPECT_EQ(LastErrorCode(), 0);
                break;
            case Want::Text: {
                size_t len = c.mode == kModeStringInt ? EvalExprString(out, sizeof out, c.code.data(), c.code.size())
                                                      : EvalExprStringReal(out, sizeof out, c.code.data(), c.code.size());
                EXPECT_EQ(std::string(out), c.text);
                EXPECT_EQ(len, c.text.size());
                EXPECT_EQ(LastErrorCode(), 0);
                break;
            }
            case Want::Error:
            case Want::Silent:
                // RunExpression has no mode parameter and takes the mode from this global, so it
                // must be set before the call.
                g_exprMode = c.mode;
                EXPECT_EQ(RunExpression(c.code.data(), c.code.size()), -1);
                EXPECT_EQ(LastErrorCode(), c.error);
                // A reported error also asks the program to quit; a failure with code 0 must not.
                EXPECT_EQ(QuitRequested(), c.error != 0);
                break;
        }
    }
}

TEST_F(ExprTable, NumberResultLeavesTheTextBufferUntouched) {
    char out[16] = "keep";
    Code c;
    c.B(5);
    // A length of 0 does not tell a number from a failed evaluation. The buffer does: a number
    // leaves it as it was, a failure makes it empty.
    EXPECT_EQ(EvalExprString(out, sizeof out, c.data(), c.size()), 0u);
    EXPECT_STREQ(out, "keep");
}

TEST_F(ExprTable, StringResultIsCutToTheDestination) {
    char out[4];
    Code c;
    c.M("abcdef");
    // Three bytes and the terminator fill the buffer, and the returned length is that of the cut
    // text, not the original 6.
    EXPECT_EQ(EvalExprString(out, sizeof out, c.data(), c.size()), 3u);
    EXPECT_STREQ(out, "abc");
}

TEST_F(ExprTable, ZeroXAloneFailsWithoutAReport) {
    Code c;
    c.M("0x").Op('i');
    EXPECT_EQ(RunExpression(c.data(), c.size()), -1);
    EXPECT_EQ(LastErrorCode(), 0);
    EXPECT_FALSE(QuitRequested());
}

TEST_F(ExprTable, LastVarRefIsRecordedAndResetPerEvaluation) {
    Code target;
    target.V(kIntVar).B(1).B(2).Close();
    EvalExprInt(target.data(), target.size());
    EXPECT_TRUE(g_lastVarRef.mSet);
    EXPECT_EQ(g_lastVarRef.mId, kIntVar);
    // Subscripts [1][2] of the [3][4] variable give 1 * 4 + 2 = 6.
    EXPECT_EQ(g_lastVarRef.mElement, 6);
    Code whole;
    whole.Whole(kIntVar, '`');
    EvalExprInt(whole.data(), whole.size());
    EXPECT_EQ(g_lastVarRef.mWhole, 1);
    EXPECT_EQ(g_lastVarRef.mPrefix, 1);
    Code plain;
    plain.B(3);
    EvalExprInt(plain.data(), plain.size());
    EXPECT_FALSE(g_lastVarRef.mSet);  // a stale reference never targets anything
}

TEST_F(ExprTable, ReferenceOnlyModeLeavesTheSizes) {
    Code decl;
    decl.V(2000).B(7).B(9).Close();  // id 2000 has no definition: not read
    // This switch is global and stays set after the evaluation, so it is cleared by hand before
    // anything else is evaluated.
    g_exprRefOnly = 1;
    EvalExprInt(decl.data(), decl.size());
    g_exprRefOnly = 0;
    EXPECT_EQ(LastErrorCode(), 0);
    EXPECT_EQ(g_lastVarRef.mId, 2000u);
    // The declared sizes stay apart as 7 and 9 instead of being folded into one element index. The
    // count is asserted because the next lines read the array.
    ASSERT_EQ(g_exprSubscriptCount, 2);
    EXPECT_EQ(g_exprSubscripts[0], 7);
    EXPECT_EQ(g_exprSubscripts[1], 9);
}

TEST_F(ExprTable, LoadStateFailsVariablesWithoutAReport) {
    // In this table state a variable record makes the evaluation fail quietly and sets
    // g_exprNotConstant, so a caller can tell an expression that is not constant from a faulty
    // one.
    FillExprOpTable(0);
    g_exprNotConstant = 0;
    Code c;
    c.M("x").H(kIntVar).Op('+');
    EXPECT_EQ(RunExpression(c.data(), c.size()), -1);
    EXPECT_EQ(g_exprNotConstant, 1);
    EXPECT_EQ(LastErrorCode(), 0);
    // With the other table the same bytes do read the variable. Its element 0 is the number 100,
    // so the join fails with a reported type error instead.
    FillExprOpTable(1);
    EXPECT_EQ(RunExpression(c.data(), c.size()), -1);  // now a text plus a number
    EXPECT_EQ(LastErrorCode(), 160010);
}

TEST_F(ExprTable, LimitsAreRefusedWithoutCorruption) {
    Code deep;
    for (int i = 0; i < kExprStackSize + 1; ++i) deep.B(1);
    EXPECT_EQ(RunExpression(deep.data(), deep.size()), -1);
    EXPECT_EQ(LastErrorCode(), 900030);
    g_quitFlag.store(0);
    ResetErrorStateForTests();
    Code items;
    for (int i = 0; i < kExprItemCount; ++i) items.M("a").Op(',');
    for (int i = 0; i < kExprItemCount - 1; ++i) items.Op('+');
    EXPECT_EQ(RunExpression(items.data(), items.size()), 0) << LastErrorCode();  // exactly the item limit
    // The joins have left a single text on the stack, far less than was accepted before, so stack
    // depth is not what refuses this literal.
    items.M("b");
    EXPECT_EQ(RunExpression(items.data(), items.size()), -1);
    g_quitFlag.store(0);
    ResetErrorStateForTests();
    Code lists;
    // No list is closed, so each record opens one more nested list until the limit is passed.
    for (int i = 0; i < kExprMaxLists + 1; ++i) lists.V(kBigId);
    EXPECT_EQ(RunExpression(lists.data(), lists.size()), -1);
    EXPECT_EQ(LastErrorCode(), 900030);
}

TEST_F(ExprTable, JoinStopsBelow4096Bytes) {
    Code c;
    c.M(std::string(4000, 'a')).M(std::string(95, 'b')).Op('+');
    char out[kTextBufferSize];
    EXPECT_EQ(EvalExprString(out, sizeof out, c.data(), c.size()), 4095u);
    Code over;
    // 4000 + 95 = 4095 bytes still fit with a terminator, but 4096 do not. The right text is then
    // dropped as a whole and the left one kept, unlike an overlong literal, which is cut at 4095.
    over.M(std::string(4000, 'a')).M(std::string(96, 'b')).Op('+');
    EXPECT_EQ(EvalExprString(out, sizeof out, over.data(), over.size()), 4000u);
}

}  // namespace

// The indirect system variables take a reference number and further
// subscripts. A named element of an existing variable is read (its value is
// checked); one that names no variable is checked in g_lastVarRef.
TEST_F(ExprTable, IndirectFormsNameTheirElement) {
    for (int i = 0; i < 10; ++i) SetVarElementNumber(kBigId, i, 1000 + i);
    const int64_t big = int64_t{kBigId} << 32;   // [10]
    const int64_t grid = int64_t{kIntVar} << 32;  // [3][4]
    const int64_t none = int64_t{7777} << 32;     // no such variable
    // Further subscripts are added to the id part of the reference, and its own element is
    // dropped: with element 50 and subscript 99 the result is big + 99, not big + 149. With a
    // single subscript the reference stays whole, so element 7 is read as 1007.
    struct Case {
        const char* name;
        Code code;
        int error;        // 0: none; -1: anything but the subscript errors
        int64_t element;  // checked when no value is expected
        double value;     // NaN: not checked
    } cases[] = {
        {"one subscript is the reference itself", Code().V(51).L(big | 7).Close(), 0, 0, 1007.0},
        {"the second subscript is added signed", Code().V(51).L(grid).B(-1).Close(), -1, grid - 1, NAN},
        {"one-dimensional target: the second subscript is checked", Code().V(51).L(big).B(10).Close(), 107010, 0, NAN},
        {"one-dimensional target: in range", Code().V(51).L(big).B(9).Close(), 0, 0, 1009.0},
        {"reference past the target's size: no check", Code().V(51).L(big | 50).B(99).Close(), -1, big + 99, NAN},
        {"no record and two subscripts: no check", Code().V(51).L(none).B(3).Close(), -1, none + 3, NAN},
        {"no record and three subscripts", Code().V(51).L(none).B(1).B(2).Close(), 107020, 0, NAN},
    };
    for (Case& c : cases) {
        ResetErrorStateForTests();
        g_quitFlag = 0;
        const double got = EvalExprReal(c.code.data(), c.code.size());
        if (c.error > 0) {
            EXPECT_EQ(LastErrorCode(), c.error) << c.name;
            continue;
        }
        if (c.error == 0) {
            EXPECT_EQ(LastErrorCode(), 0) << c.name;
        }
        // Rows marked -1 may end in some other error, since their reference names no readable
        // element; only the two subscript errors are ruled out.
        EXPECT_NE(LastErrorCode(), 107010) << c.name;
        EXPECT_NE(LastErrorCode(), 107020) << c.name;
        // NaN never compares equal, even to itself, so it can mark a missing expectation but has
        // to be detected with isnan.
        if (std::isnan(c.value)) {
            EXPECT_EQ(g_lastVarRef.mElement, c.element) << c.name;
        } else {
            EXPECT_EQ(got, c.value) << c.name;
        }
    }
}

TEST_F(ExprTable, ReferenceOnlyElementAtDepthZeroIsNotRead) {
    Code c;
    c.H(2000);  // no such variable: only recorded
    g_exprRefOnly = 1;
    EXPECT_EQ(RunExpression(c.data(), c.size()), 0);
    g_exprRefOnly = 0;
    EXPECT_EQ(LastErrorCode(), 0);
    EXPECT_EQ(g_lastVarRef.mId, 2000u);
    // The variable is recorded but pushes nothing, so the run succeeds with an empty stack.
    EXPECT_EQ(g_exprStackPos, 0);
}

TEST_F(ExprTable, HexTextsOfMoreThanSixteenDigitsFailWithoutAReport) {
    Code ok, tooLong;
    ok.M("0xFFFFFFFFFFFFFFFF").Op('i');
    tooLong.M("0x11112222333344445").Op('i');
    // Sixteen F digits fill all 64 bits, which read as signed is -1. That is a value, whereas the
    // -1 from RunExpression below is its failure status.
    EXPECT_EQ(EvalExprInt(ok.data(), ok.size()), -1);
    EXPECT_EQ(RunExpression(tooLong.data(), tooLong.size()), -1);
    EXPECT_EQ(LastErrorCode(), 0);
}

// The text is handed back only after the last record: an evaluation that
// stopped at a failing record gives no text, not the text of entry 0.
TEST_F(ExprTable, FailedStringEvaluationGivesNoText) {
    Code c;
    // The record has length 0, so it is well formed and only its op is at fault. By then abc is
    // already on the stack, and it must not be returned.
    c.M("abc").Raw({0x01, 0x00, 0x00});  // an operator byte that does not exist
    char out[16] = "stale";
    EXPECT_EQ(EvalExprString(out, sizeof out, c.data(), c.size()), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(LastErrorCode(), 900030);
}
