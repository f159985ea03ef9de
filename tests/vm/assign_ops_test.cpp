// The assignment operators on stored numbers and on variable elements.
#include <cmath>

#include "exec_fixture.h"
#include "vm/assign_ops.h"
#include "vm/variables.h"

namespace {

// Tables of an operator code, a starting value and an operand check the arithmetic on bare numbers
// and on variable elements, which are set, modified in place and read back. Codes 0 to 4 are =,
// +=, -=, *= and /=; on elements, 5 is %= and 6, 7 and 8 are and, or and exclusive or. The clamped
// and floor functions start from the plain result, and the operator decides which bounds then
// apply.
struct OpCase {
    uint8_t op;
    int64_t current, operand, plain, clamped, floor;  // clamped to 0..100, floor 0
};

TEST(AssignOps, StoredNumbers) {
    // Assignment ignores the limits, so 200 stays 200, while 30 * 4 = 120 is cut to 100 by the
    // clamped form and kept by the floor form.
    const OpCase cases[] = {
        {0, 5, 200, 200, 200, 200},
        {1, 90, 20, 110, 100, 110},
        {1, -50, 10, -40, -40, -40},  // "+=" never raises to the minimum
        {2, 5, 20, -15, 0, 0},
        {2, 150, 10, 140, 140, 140},  // "-=" never lowers to the maximum
        {3, 30, 4, 120, 100, 120},
        {3, 30, -1, -30, 0, 0},
        {4, 7, 2, 3, 3, 3},
        {4, 250, 0, 250, 250, 250},   // "/=" by 0: unchanged and unlimited
        {4, -7, 2, -3, 0, 0},
        {5, 7, 2, 7, 7, 7},           // "%=" and the bit operators leave the value
        {6, 7, 2, 7, 7, 7},
        {8, 7, 2, 7, 7, 7},
        {9, 7, 2, 7, 7, 7},
    };
    for (const OpCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.op) << " " << c.current << " " << c.operand);
        EXPECT_EQ(ApplyAssignOp(c.op, c.current, c.operand), c.plain);
        EXPECT_EQ(ApplyAssignOpClamped(c.op, c.current, c.operand, 0, 100), c.clamped);
        EXPECT_EQ(ApplyAssignOpFloor(c.op, c.current, c.operand, 0), c.floor);
    }
    // The quotient 2^63 does not fit in int64_t and the raw division is undefined in C++, so the
    // result is pinned to INT64_MIN; the addition below wraps around.
    EXPECT_EQ(ApplyAssignOp(4, INT64_MIN, -1), INT64_MIN);
    EXPECT_EQ(ApplyAssignOp(1, INT64_MAX, 1), INT64_MIN);
}

struct ElementOps : vmtest::VmTest {};

TEST_F(ElementOps, IntegerAndRealElements) {
    vmtest::DefineTestVar(1000, kVarInt, {2});
    vmtest::DefineTestVar(1001, kVarReal, {2});
    struct Case {
        uint8_t op;
        int64_t start, value, want;
    };
    const Case ints[] = {
        {0, 7, 3, 3}, {1, 7, 3, 10}, {2, 7, 3, 4}, {3, 7, 3, 21}, {4, 7, 2, 3}, {4, 7, 0, 7},
        {5, -7, 2, -1}, {5, 7, 0, 7}, {6, 6, 3, 2}, {7, 6, 3, 7}, {8, 6, 3, 5}, {4, INT64_MIN, -1, INT64_MIN},
        {5, INT64_MIN, -1, 0},
    };
    for (const Case& c : ints) {
        SetVarElementNumber(1000, 1, c.start);
        AssignIntElement(c.op, 1000, 1, c.value);
        EXPECT_EQ(GetVarElementInt(1000, 1), c.want) << int(c.op);
    }
    struct RealCase {
        uint8_t op;
        double start, value, want;
    };
    // Remainder and the bit operators cut both reals to whole numbers first: 7.9 and 2.5 give 7 %
    // 2 = 1, and 0.5 becomes 0, which leaves 7.5 unchanged.
    const RealCase reals[] = {
        {0, 1.5, 2.25, 2.25}, {1, 1.5, 2.25, 3.75}, {2, 1.5, 2.25, -0.75}, {3, 1.5, 2.0, 3.0},
        {4, 3.0, 2.0, 1.5},   {4, 3.0, 0.0, 3.0},   {5, 7.9, 2.5, 1.0},    {5, 7.5, 0.5, 7.5},
        {6, 6.7, 3.2, 2.0},   {7, 6.7, 3.2, 7.0},   {8, 6.7, 3.2, 5.0},
    };
    for (const RealCase& c : reals) {
        SetVarElementReal(1001, 0, c.start);
        AssignRealElement(c.op, 1001, 0, c.value);
        EXPECT_DOUBLE_EQ(GetVarElementReal(1001, 0), c.want) << int(c.op);
    }
    // Invalid indices and elements of another type are left alone.
    SetVarElementNumber(1000, 0, 4);
    AssignIntElement(0, 1000, 2, 9);
    AssignRealElement(0, 1000, 0, 9.0);
    // Element 0 still holds 5.0 from the last real case; an addition that went through would read
    // back as 14.
    AssignIntElement(1, 1001, 0, 9);
    EXPECT_EQ(GetVarElementInt(1000, 0), 4);
    EXPECT_DOUBLE_EQ(GetVarElementReal(1001, 0), 5.0);
}

}  // namespace
