// Commands 60 and 61 in assembled scripts, the arithmetic-text reader, the
// random range and the projection against hand-computed values.
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>

#include "core/utilities.h"
#include "flow_fixture.h"
#include "vm/math_commands.h"

using scriptfiles::FlowTest;

namespace {

// Most of the code runs assembled scripts: Run puts math or project3d commands into a small
// script, lets one frame pass, and the tests then read script variables or the last error and
// compare them with values worked out in C++. The remaining tests call the random, arithmetic-text
// and projection functions directly, without a script. The generator state is global, so a test
// that predicts random results calls SeedRandom first and draws from an equally seeded
// std::mt19937 in the same order. Table tests on the fixture call Fresh before each row, because a
// row starts a script of its own.
class MathCommandsTest : public FlowTest {
protected:
    // Tearing down before setting up keeps the calls paired, since the test framework has already
    // called SetUp once and will call TearDown once more at the end.
    void Fresh() {
        TearDown();
        SetUp();
    }
    // Runs one frame of a script whose first statements are `body`.
    tkasm::AssembleResult Run(const std::string& vars, const std::string& body) {
        // The variable declarations must come before the first label. After the body, control
        // falls into the IDLE loop, which keeps the task alive without running the body a second
        // time. The result is returned because the tests look up variables in it by name.
        auto r = Start(vars + "*SYSTEM_START\n" + body + "\n*IDLE\nwait frames=1\ngoto IDLE\n");
        Frames(1);
        return r;
    }
};

TEST_F(MathCommandsTest, FunctionChosenByTheFirstSwitchInOrder) {
    struct Case {
        const char* args;
        double expected;
    };
    // Rows with two switches pair neighbours in the test order, so together they pin that order.
    // The first nine write the losing switch first, which shows that the position in the command
    // text does not decide.
    const Case cases[] = {
        {"sin=1, a=0.5", std::sin(0.5)},
        {"cos=1, sin=1, a=0.5", std::sin(0.5)},  // sine is tested first
        {"tan=1, cos=1, a=0.5", std::cos(0.5)},
        {"asin=1, tan=1, a=0.5", std::tan(0.5)},
        {"acos=1, asin=1, a=0.5", std::asin(0.5)},
        {"sinh=1, acos=1, a=0.5", std::acos(0.5)},
        {"cosh=1, sinh=1, a=0.5", std::sinh(0.5)},
        {"tanh=1, cosh=1, a=0.5", std::cosh(0.5)},
        {"atan=1, tanh=1, a=0.5", std::tanh(0.5)},
        {"atan2=1, atan=1, a=0.5", std::atan(0.5)},
        {"atan2=1, sqrt=1, a=1.0, b=0.0", std::numbers::pi / 2},  // the angle of the point (B, A)
        {"atan2=1, a=-1.0, b=-1.0", -3 * std::numbers::pi / 4},
        {"sqrt=1, abs=1, a=2.0", std::sqrt(2.0)},
        {"exp=1, log=1, a=1.5", std::exp(1.5)},
        {"log=1, log10=1, a=10.0", std::log(10.0)},
        {"log10=1, pow=1, a=1000.0", 3.0},
        {"pow=1, random=1, a=2.0, b=10.0", 1024.0},
        {"pow=1, a=2.0, b=0.5", std::sqrt(2.0)},
        // An integer operand computes in integer arithmetic; sine and cosine
        // always compute in real arithmetic.
        {"tan=1, a=7/2", std::tan(3.0)},
        {"sin=1, a=7/2", std::sin(3.5)},
        {"cos=1, a=7/2", std::cos(3.5)},
        {"sqrt=1, a=-1.0", std::nan("")},
        {"abs=1, a=0.0-2.5", 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Fresh();
        // No row expects -99, so a command that stores nothing cannot pass by accident.
        auto r = Run(".var real out = -99\n", std::string("math target=out, ") + c.args);
        ExpectClean();
        const double got = Real(r, "out");
        // A NaN is unequal even to itself, so the square root of -1 needs its own check.
        if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(got));
        else EXPECT_DOUBLE_EQ(got, c.expected);
    }
}

TEST_F(MathCommandsTest, IntegerResultsAndTargets) {
    struct Case {
        const char* args;
        int64_t expected;
    };
    // The checksum 0xCBF43926 is above the signed 32-bit range and must arrive as a positive
    // 64-bit value, not sign-extended. With both eval and crc set, the checksum of the text wins
    // over its value. Random with both bounds 4 has a span of 1, so it gives 4 whatever the
    // generator returns.
    const Case cases[] = {
        {"abs=1, a=-5", 5},
        {"abs=1, a=5", 5},
        {"abs=1, a=-9223372036854775807-1", INT64_MIN},  // negation wraps
        {"sqrt=1, a=10.0", 3},                          // a real result keeps its integer part
        {"pow=1, a=-2.0, b=3.0", -8},
        {"crc=1, text=\"\"", 0},
        {"crc=1, text=\"123456789\"", 0xCBF43926},
        {"eval=1, text=\"1+2*3\"", 7},
        {"eval=1, crc=1, text=\"1+2*3\"", static_cast<int64_t>(crc32(0, reinterpret_cast<const Bytef*>("1+2*3"), 5))},
        {"random=1, a=4, b=4", 4},
        {"", -99},  // no switch: nothing stored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Fresh();
        // The comma is added only when arguments follow, so the row without a switch does not end
        // in a dangling separator.
        auto r = Run(".var int out = -99\n", std::string("math target=out") + (c.args[0] ? ", " : "") + c.args);
        ExpectClean();
        EXPECT_EQ(Var(r, "out"), c.expected);
    }
}

TEST_F(MathCommandsTest, CrcOfShiftJisTextMatchesZlib) {
    // "あいう" in CP932, given through the assembler's UTF-8 input.
    auto r = Run(".var int out = 0\n", "math target=out, crc=1, text=\"あいう\"");
    ExpectClean();
    // The array has no terminating NUL, so sizeof gives the six bytes of the converted text, not
    // the nine that the three characters take in UTF-8.
    const unsigned char bytes[] = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};
    EXPECT_EQ(Var(r, "out"), static_cast<int64_t>(crc32(0, bytes, sizeof bytes)));
}

TEST_F(MathCommandsTest, ResultIntoTextVariableIsFatal) {
    // The three rows reach the store with a real result, a random integer and an evaluated text,
    // so each of these is shown to refuse a string target.
    for (const char* args : {"sqrt=1, a=4.0", "random=1, a=1, b=2", "eval=1, text=\"2\""}) {
        SCOPED_TRACE(args);
        Fresh();
        Run(".var string s = \"x\"\n", std::string("math target=s, ") + args);
        EXPECT_TRUE(QuitRequested());
        EXPECT_EQ(LastErrorCode(), 101140) << LastErrorMessage();
    }
}

TEST_F(MathCommandsTest, RandomFollowsTheGeneratorAndSwapsItsBounds) {
    SeedRandom(20261226);
    auto r = Run(".var int v[6]\n",
                 "math target=v[0], random=1, a=10, b=1\n"
                 "math target=v[1], random=1, a=1, b=10\n"
                 "math target=v[2], random=1, a=-3, b=3\n"
                 "math target=v[3], random=1, a=10.9, b=1\n"  // real operands are truncated
                 "math target=v[4], random=1, a=-9223372036854775807-1, b=9223372036854775807\n"
                 "math target=v[5], random=1, a=0, b=4294967296*8\n");
    ExpectClean();
    // Each random command takes exactly one draw, so the checks below must call the reference in
    // command order; an extra or missing draw would shift all later values.
    std::mt19937 reference(20261226);
    EXPECT_EQ(Var(r, "v", 0), 1 + static_cast<int64_t>(reference() % 10));
    EXPECT_EQ(Var(r, "v", 1), 1 + static_cast<int64_t>(reference() % 10));
    EXPECT_EQ(Var(r, "v", 2), -3 + static_cast<int64_t>(reference() % 7));
    EXPECT_EQ(Var(r, "v", 3), 1 + static_cast<int64_t>(reference() % 10));
    // The span of the full range wraps to 0, so the draw is added to the lower bound without a
    // remainder.
    EXPECT_EQ(Var(r, "v", 4), INT64_MIN + static_cast<int64_t>(reference()));
    // The span is 2^35 + 1, larger than any 32-bit draw, so the remainder leaves the draw
    // unchanged.
    EXPECT_EQ(Var(r, "v", 5), static_cast<int64_t>(reference()));
}

TEST(RandomInRange, EdgeRanges) {
    struct Case {
        int64_t a, b;
        uint32_t r;
        int64_t expected;
    };
    // Both bounds are included and may come in either order: the result is the lower bound plus r
    // modulo the span. For 10 and 1 the span is 10, so r = 9 gives 10 and r = 10 wraps back to 1.
    // For the last row the span is 2, and 3 % 2 = 1 gives the upper bound.
    const Case cases[] = {
        {10, 1, 0, 1},
        {10, 1, 9, 10},
        {10, 1, 10, 1},
        {1, 10, 4294967295u, 1 + 4294967295 % 10},
        {7, 7, 123456, 7},
        {-5, -5, 99, -5},
        // The full range has a span of 2^64, which is 0 in 64 bits.
        {INT64_MIN, INT64_MAX, 77, INT64_MIN + 77},
        {INT64_MAX, INT64_MIN, 4294967295u, INT64_MIN + 4294967295},
        // Spans above 2^63 overflow a signed subtraction.
        {INT64_MIN, 0, 5, INT64_MIN + 5},
        {-1, INT64_MAX, 3, 2},
        {INT64_MAX - 1, INT64_MAX, 3, INT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.r);
        EXPECT_EQ(RandomInRange(c.a, c.b, c.r), c.expected);
    }
}

TEST(RandomNext32, MatchesTheReferenceGenerator) {
    // The published check value: the 10000th output for seed 5489.
    SeedRandom(5489);
    uint32_t last = 0;
    for (int i = 0; i < 10000; ++i) last = RandomNext32();
    EXPECT_EQ(last, 4123659995u);
    // The seeds include both ends of the 32-bit range, and 2000 draws pass through several refills
    // of the generator's 624-word state.
    for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu, 20261226u}) {
        SeedRandom(seed);
        std::mt19937 reference(seed);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(RandomNext32(), reference()) << seed << " " << i;
    }
}

TEST(EvalIntegerText, Table) {
    struct Case {
        const char* text;
        int64_t expected;
    };
    // Division or remainder by zero keeps the left operand, so 7/0 is 7. A leading minus applies
    // to the parenthesised value before the division: -(4-10) is 6, and 6/2 is 3. Arithmetic wraps
    // at 64 bits, so 2^64 + 1 reads as 1. The lowest value divided by -1 has no 64-bit result and
    // must wrap instead of trapping. The last product is computed unsigned here because a signed
    // overflow would be undefined.
    const Case cases[] = {
        {"1+2*3", 7},
        {"-(4-10)/2", 3},
        {"7/0", 7},
        {"7%0", 7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {" \t 4 \t* 5", 20},
        {"+8", 8},
        {"-8*2", -16},
        {"17%5-1", 1},
        {"-17/5", -3},  // truncating
        {"-17%5", -2},
        {"((2+3)*(4-1))", 15},
        {"(2+3", 5},        // a missing ")" is not needed
        {"2+3)*4", 5},       // text after the stop is ignored
        {"5+", 5},          // an operator with nothing after it
        {"5*", 5},
        {"2 3", 2},
        {"1+2\n+4", 3},     // a line feed ends the input
        {"10-3-2", 5},      // left to right
        {"100/10/5", 2},
        {"9223372036854775807+1", INT64_MIN},
        {"9223372036854775808", INT64_MIN},
        {"18446744073709551617", 1},  // digits wrap
        {"-9223372036854775807-1", INT64_MIN},
        {"(0-9223372036854775807-1)/(0-1)", INT64_MIN},
        {"(0-9223372036854775807-1)%(0-1)", 0},
        {"3037000500*3037000500", static_cast<int64_t>(3037000500ull * 3037000500ull)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EvalIntegerText(c.text), c.expected);
    }
}

TEST(EvalIntegerText, LongInputsAreReadToTheBufferOnly) {
    // Only the first 1023 bytes count: "+1" repeated, the last one cut.
    std::string text = "1";
    while (text.size() < 1023) text += "+1";  // 1023 bytes: 512 ones
    EXPECT_EQ(EvalIntegerText(text), 512);
    // The added "+1000" starts at byte 1024, so the sum stays 512.
    EXPECT_EQ(EvalIntegerText(text + "+1000"), 512);
    // A digit run far longer than any number is one token.
    EXPECT_EQ(EvalIntegerText(std::string(5000, '0') + "7"), 0);
    // Here the 7 is byte 701 and still counts, while after 5000 zeros it lies beyond the limit.
    EXPECT_EQ(EvalIntegerText(std::string(700, '0') + "7"), 7);
    // Deep parentheses.
    EXPECT_EQ(EvalIntegerText(std::string(500, '(') + "9" + std::string(500, ')')), 9);
}

TEST(ProjectLayerPoint, HandComputedCases) {
    struct Case {
        const char* name;
        int64_t a[8];
        std::initializer_list<std::pair<int, double>> b;
        ProjectedRect expected;
    };
    // S = 2 and T = 4 unless A[4] picks T = 2 from B[24]; p = 2, q = 1.
    const std::initializer_list<std::pair<int, double>> scene = {
        {27, 100}, {15, -100}, {20, 200}, {21, 100}, {6, 10}, {9, 3}, {3, 1}, {28, 1}, {11, 5},
        {7, 8}, {10, 2}, {4, 1}, {12, 6}, {18, 10}, {16, 50}, {19, 5}, {17, 150}, {13, 7}, {14, 9},
        {22, 1}, {23, 1}, {25, 2}, {26, 1}, {24, 0}};
    // In the flat case the position is reduced by a percentage of the size: 50 - 20*150/100 = 20
    // and 30 - 10*200/100 = 10, and B[27] has no effect. In the scene the sizes are multiplied by
    // T: 50*4 = 200 and 150*4 = 600, or 100 and 300 once A[4] selects T = 2. The plane cases
    // differ in whether A[1] equals A[2].
    const Case cases[] = {
        {"flat", {0, 0, 0, 0, 0, 0, 0, 1}, {{13, 50}, {18, 20}, {16, 150}, {14, 30}, {19, 10}, {17, 200}, {27, 900}},
         {20, 10, 150, 200}},
        {"same planes", {0, 3, 3, 0, 0, 4, 2, 0}, scene, {38, 7, 200, 600}},
        {"other plane", {0, 3, 4, 0, 0, 4, 2, 0}, scene, {60, 27, 200, 600}},
        {"other plane, own depth", {0, 3, 4, 0, 1, 4, 2, 0}, scene, {42, 24, 100, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The array is cleared for each case, so entries a case does not list are 0 and nothing
        // carries over from the case before.
        double b[31] = {};
        for (auto [k, v] : c.b) b[k] = v;
        const ProjectedRect r = ProjectLayerPoint(c.a, b);
        EXPECT_DOUBLE_EQ(r.mX, c.expected.mX);
        EXPECT_DOUBLE_EQ(r.mY, c.expected.mY);
        EXPECT_DOUBLE_EQ(r.mW, c.expected.mW);
        EXPECT_DOUBLE_EQ(r.mH, c.expected.mH);
    }
}

TEST_F(MathCommandsTest, ProjectionReadsAndWritesTheArrays) {
    const std::string fill =
        "pa[7] = 1\npb[13] = 50\npb[18] = 20\npb[16] = 150\npb[14] = 30\npb[19] = 10\npb[17] = 200\n";
    // These are the numbers of the flat case above. The four results go to elements 31 to 34,
    // directly behind the inputs, so a full array needs 35 elements.
    auto r = Run(".var int pa[8]\n.var real pb[35]\n", fill + "project3d ints=pa, reals=pb");
    ExpectClean();
    EXPECT_DOUBLE_EQ(Real(r, "pb", 31), 20);
    EXPECT_DOUBLE_EQ(Real(r, "pb", 32), 10);
    EXPECT_DOUBLE_EQ(Real(r, "pb", 33), 150);
    EXPECT_DOUBLE_EQ(Real(r, "pb", 34), 200);

    // An integer array takes the results truncated; one too short for them
    // stores what fits; a missing array does nothing.
    Fresh();
    // With 33 elements, pc has room for X and Y only. The 9 in pd[31] is a marker: the command
    // without an integer array must leave it alone.
    r = Run(".var int pa[8]\n.var int pb[35]\n.var real pc[33]\n.var real pd[35]\n",
            "pa[7] = 1\npb[13] = 5\npb[18] = 3\npb[16] = 50\n"
            "pc[13] = 5\npc[18] = 3\npc[16] = 50\npd[31] = 9\n"
            "project3d ints=pa, reals=pb\nproject3d ints=pa, reals=pc\nproject3d reals=pd");
    ExpectClean();
    EXPECT_EQ(Var(r, "pb", 31), 3);  // 5 - 1.5 truncated
    EXPECT_EQ(Var(r, "pb", 33), 50);
    EXPECT_DOUBLE_EQ(Real(r, "pc", 31), 3.5);
    EXPECT_DOUBLE_EQ(Real(r, "pc", 32), 0);
    EXPECT_DOUBLE_EQ(Real(r, "pd", 31), 9);

    Fresh();
    Run(".var int pa[8]\n.var string pb[35]\n", "project3d ints=pa, reals=pb");
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(LastErrorCode(), 101140) << LastErrorMessage();
}

}  // namespace
