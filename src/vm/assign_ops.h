// The nine assignment operators ("=", "+=", "-=", "*=", "/=", "%=", "&=",
// "|=", "^=", codes 0-8): applied to a stored number, and as g_assignOps
// applied to a variable element.
#pragma once
#include <cstdint>

#include "vm/expression_numeric.h"

constexpr int kAssignOpCount = 9;

namespace vm {
// One integer operator on a stored value; operators that leave it return false.
inline bool IntAssign(int op, int64_t& x, int64_t v) {
    switch (op) {
        case 0: x = v; return true;
        case 1: x = WrapAdd(x, v); return true;
        case 2: x = WrapSub(x, v); return true;
        case 3: x = WrapMul(x, v); return true;
        case 4: if (v == 0) return false; x = WrapDiv(x, v); return true;
        case 5: if (v == 0) return false; x = WrapRem(x, v); return true;
        case 6: x &= v; return true;
        case 7: x |= v; return true;
        case 8: x ^= v; return true;
        default: return false;
    }
}
}  // namespace vm

// op applied to current with operand: 0 operand, 1-4 + - * /, "/" by 0 and
// every other code leave current.
int64_t ApplyAssignOp(uint8_t op, int64_t current, int64_t operand);
// As ApplyAssignOp with the results of 1-4 limited: "+=" to at most max, "-="
// to at least min, "*=" and "/=" to min..max; "=" and "/=" by 0 unlimited.
int64_t ApplyAssignOpClamped(uint8_t op, int64_t current, int64_t operand, int64_t min, int64_t max);
// As ApplyAssignOp with "-=", "*=" and "/=" limited to at least min.
int64_t ApplyAssignOpFloor(uint8_t op, int64_t current, int64_t operand, int64_t min);

// All nine operators on an integer: "/=" and "%=" by 0 leave current.
int64_t ApplyElementOp(uint8_t op, int64_t current, int64_t operand);

// Entries 0-8 apply an integer value to an integer element, 9-17 a real value
// to a real element; an invalid index or an element of another type is left.
using AssignOpFn = void (*)(uint32_t id, int64_t index, int64_t intValue, double realValue);
extern AssignOpFn g_assignOps[2 * kAssignOpCount];
void FillAssignOpTable();

inline void AssignIntElement(uint8_t op, uint32_t id, int64_t index, int64_t value) {
    if (op < kAssignOpCount) g_assignOps[op](id, index, value, 0.0);
}
inline void AssignRealElement(uint8_t op, uint32_t id, int64_t index, double value) {
    if (op < kAssignOpCount) g_assignOps[kAssignOpCount + op](id, index, 0, value);
}
