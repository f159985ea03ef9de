// The run of a compact integer expression, shared by the expression
// evaluator and the decoded instruction forms: inline, so a decoded
// instruction evaluates its value without a call.
#pragma once
#include <cstdint>

#include "core/types/task_record.h"
#include "vm/expression.h"
#include "vm/expression_numeric.h"
#include "vm/scheduler.h"
#include "vm/task_frames.h"
#include "vm/variables.h"

// Evaluator state beyond expression.h, written back by a compact run.
extern int g_exprListDepth;
extern uint16_t g_exprNextItem;
// The variable-element op of the running state (not the load state's).
extern const ExprOp g_exprVarElementOp;

namespace vm {

// True when the plain reading takes the compact form's path: variable ops
// live and references read, not only recorded.
inline bool CompactPathLive() {
    return !g_exprRefOnly && g_exprOps[static_cast<uint8_t>('H')] == g_exprVarElementOp;
}

// One binary operator in integer arithmetic, as the evaluator's ops compute it on numbers.
inline int64_t IntBinary(uint8_t op, int64_t a, int64_t b) {
    switch (op) {
        case '+': return WrapAdd(a, b);
        case '-': return WrapSub(a, b);
        case '*': return WrapMul(a, b);
        case '/': return b == 0 ? 0 : WrapDiv(a, b);
        case '%': return b == 0 ? 0 : WrapRem(a, b);
        case '=': return a == b;
        case '!': return a != b;
        case '<': return a < b;
        case '>': return a > b;
        case 'Z': return a >= b;
        case 'S': return a <= b;
        case 'A': return a & b;
        case 'O': return a | b;
        case '^': return a ^ b;
        case '&': return a != 0 && b != 0;
        default: return a != 0 || b != 0;  // '|'
    }
}

// The value the plain reading pushes for a variable step; false where it
// would take another path (another type, no storage, an unknown id).
inline bool CompactVar(uint32_t id, int64_t* out) {
    if (id >= static_cast<uint32_t>(g_varCount)) return false;
    const VarRecord& v = g_varTable[id];
    if (v.mType != kVarInt || v.mIntCount <= 0) return false;
    *out = v.mInts[0];
    return true;
}

inline bool CompactLoopCounter(int64_t* out) {
    constexpr uint32_t kLoopCounterVar = 48;
    if (kLoopCounterVar >= static_cast<uint32_t>(g_varCount) || g_varTable[kLoopCounterVar].mType != kVarInt) {
        return false;
    }
    *out = InnermostLoopCounter(g_curTask);
    return true;
}

// Runs the form's steps onto stack (kCompactMaxDepth entries); false where
// the plain reading must run instead (nothing was changed then).
[[gnu::always_inline]] inline bool RunCompactSteps(const CompactExpr& form, int64_t* stack, int& top) {
    top = -1;
    for (int k = 0; k < form.mCount; ++k) {
        const CompactStep& s = form.mSteps[k];
        int64_t v;
        switch (s.mOp) {
            case CompactOp::kConst: stack[++top] = s.mValue; continue;
            case CompactOp::kUserVar:
                if (!CompactVar(s.mVar, &v)) return false;
                stack[++top] = v;
                continue;
            case CompactOp::kLoopCounter:
                if (!CompactLoopCounter(&v)) return false;
                stack[++top] = v;
                continue;
            case CompactOp::kBinary:
                --top;
                stack[top] = IntBinary(s.mBinary, stack[top], stack[top + 1]);
                continue;
            case CompactOp::kBinaryConst: stack[top] = IntBinary(s.mBinary, stack[top], s.mValue); continue;
            case CompactOp::kBinaryVar:
                if (!CompactVar(s.mVar, &v)) return false;
                stack[top] = IntBinary(s.mBinary, stack[top], v);
                continue;
            case CompactOp::kBinaryLoop:
                if (!CompactLoopCounter(&v)) return false;
                stack[top] = IntBinary(s.mBinary, stack[top], v);
                continue;
            case CompactOp::kNegate: stack[top] = WrapNeg(stack[top]); continue;
        }
    }
    return true;
}

// The evaluator's state as the plain reading of the form leaves it.
[[gnu::always_inline]] inline void LeaveCompactState(const CompactExpr& form, const int64_t* stack, int top) {
    g_exprMode = kModeInt;
    g_exprNextItem = 1;
    g_exprListDepth = 0;
    g_exprSubscriptCount = 0;
    g_exprSubscripts[0] = 0;
    g_lastVarRef.mPrefix = 0;
    g_lastVarRef.mWhole = 0;
    g_lastVarRef.mSet = form.mHasRef;
    if (form.mHasRef) {
        g_lastVarRef.mId = form.mLastRef;
        g_lastVarRef.mElement = 0;
    }
    for (int k = 0; k <= top; ++k) {
        g_exprValueStack[k].mInt = stack[k];
        g_exprValueStack[k].mReal = 0.0;
        g_exprValueStack[k].mItem = 0;
    }
    g_exprStackPos = static_cast<uint16_t>(top + 1);
    g_exprFailed = 0;
}

}  // namespace vm
