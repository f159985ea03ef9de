/*
 * Applies the assignment operators to variable elements and to plain numbers. Elements are changed
 * in place through g_assignOps, so FillAssignOpTable must run before the first element assignment;
 * until then the table holds null pointers. The Apply functions touch no variable and return the
 * new number instead. Integer results wrap on overflow, and where limits are given they are
 * applied to the wrapped result.
 */
#include "vm/assign_ops.h"

#include "vm/expression_numeric.h"
#include "vm/variables.h"

namespace {

inline int64_t AtMost(int64_t v, int64_t max) { return v > max ? max : v; }
inline int64_t AtLeast(int64_t v, int64_t min) { return v < min ? min : v; }

// v->mType is read only after IsValidVarIndex has accepted the record, so the order of the tests
// matters. The index is also held against mIntCount, the count that belongs to the array read
// here.
int64_t* IntElement(uint32_t id, int64_t index) {
    VarRecord* v = FindVar(id);
    if (!IsValidVarIndex(v, index) || v->mType != kVarInt || index >= v->mIntCount) return nullptr;
    return &v->mInts[index];
}

double* RealElement(uint32_t id, int64_t index) {
    VarRecord* v = FindVar(id);
    if (!IsValidVarIndex(v, index) || v->mType != kVarReal || index >= v->mRealCount) return nullptr;
    return &v->mReals[index];
}

template <int Op>
void AssignInt(uint32_t id, int64_t index, int64_t value, double) {
    if (int64_t* x = IntElement(id, index)) vm::IntAssign(Op, *x, value);
}

template <int Op>
void AssignReal(uint32_t id, int64_t index, int64_t, double value) {
    double* x = RealElement(id, index);
    if (!x) return;
    switch (Op) {
        case 0: *x = value; break;
        case 1: *x += value; break;
        case 2: *x -= value; break;
        case 3: *x *= value; break;
        case 4: if (value != 0.0) *x /= value; break;
        default: {
            // No real remainder or bit operation: both sides go through 64-bit integers.
            int64_t a = vm::TruncToInt64(*x);
            // 7.9 %= 4.2 becomes 7 % 4 = 3.0. A divisor such as 0.5 truncates to 0, the operator
            // reports no change, and the element keeps 7.9 with its fraction.
            if (vm::IntAssign(Op, a, vm::TruncToInt64(value))) *x = static_cast<double>(a);
            break;
        }
    }
}

}  // namespace

// Integer operators come first, real ones after them, so "+=" is entry 1 for an integer and entry
// 10 for a real element.
AssignOpFn g_assignOps[2 * kAssignOpCount];

void FillAssignOpTable() {
    const AssignOpFn table[2 * kAssignOpCount] = {
        AssignInt<0>,  AssignInt<1>,  AssignInt<2>,  AssignInt<3>,  AssignInt<4>,  AssignInt<5>,
        AssignInt<6>,  AssignInt<7>,  AssignInt<8>,  AssignReal<0>, AssignReal<1>, AssignReal<2>,
        AssignReal<3>, AssignReal<4>, AssignReal<5>, AssignReal<6>, AssignReal<7>, AssignReal<8>,
    };
    for (int i = 0; i < 2 * kAssignOpCount; ++i) g_assignOps[i] = table[i];
}

int64_t ApplyElementOp(uint8_t op, int64_t current, int64_t operand) {
    vm::IntAssign(op, current, operand);
    return current;
}

int64_t ApplyAssignOp(uint8_t op, int64_t current, int64_t operand) {
    // Codes 5 to 8 are kept out here, although IntAssign would carry them out; ApplyElementOp lets
    // them through.
    if (op > 4) return current;
    vm::IntAssign(op, current, operand);
    return current;
}

int64_t ApplyAssignOpClamped(uint8_t op, int64_t current, int64_t operand, int64_t min, int64_t max) {
    switch (op) {
        case 0: return operand;
        // Only the upper limit is tested: 90 + 20 with a maximum of 100 gives 100, but 10 + -30
        // with a minimum of 0 gives -20. Subtraction mirrors this with the lower limit.
        case 1: return AtMost(vm::WrapAdd(current, operand), max);
        case 2: return AtLeast(vm::WrapSub(current, operand), min);
        // The minimum is applied last, so it wins should it be larger than the maximum.
        case 3: return AtLeast(AtMost(vm::WrapMul(current, operand), max), min);
        case 4: return operand == 0 ? current : AtLeast(AtMost(vm::WrapDiv(current, operand), max), min);
        default: return current;
    }
}

int64_t ApplyAssignOpFloor(uint8_t op, int64_t current, int64_t operand, int64_t min) {
    switch (op) {
        case 0: return operand;
        case 1: return vm::WrapAdd(current, operand);
        // 5 - 8 with a minimum of 0 gives 0. Addition above has no limit, so a negative operand
        // can take it below min.
        case 2: return AtLeast(vm::WrapSub(current, operand), min);
        case 3: return AtLeast(vm::WrapMul(current, operand), min);
        case 4: return operand == 0 ? current : AtLeast(vm::WrapDiv(current, operand), min);
        default: return current;
    }
}
