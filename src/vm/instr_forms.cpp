#include "vm/instr_forms.h"

#include <cstdlib>
#include <cstring>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "vm/assign_commands.h"
#include "vm/assign_ops.h"
#include "vm/compact_eval.h"
#include "vm/control_flow_commands.h"
#include "vm/scheduler.h"
#include "vm/task_frames.h"
#include "vm/variables.h"

namespace {

// The compact form of a record, where the loader filed one and the plain
// reading of the record would take its path (an integer type code).
const CompactExpr* ValueOf(const CodeFileRecord& f, const ArgumentRecord& a) {
    if (!f.mCompactIndex || !f.mCompactForms || a.mType == 2 || a.mType == 4) return nullptr;
    const int32_t k = f.mCompactIndex[&a - f.mArgArea];
    if (k <= 0) return nullptr;
    const CompactExpr* value = &f.mCompactForms[k - 1];
    return value->mCount > 0 && value->mLength == a.mLength ? value : nullptr;
}

inline bool IsPush(CompactOp op) {
    return op == CompactOp::kConst || op == CompactOp::kUserVar || op == CompactOp::kLoopCounter;
}
inline bool IsFusedBinary(CompactOp op) {
    return op == CompactOp::kBinaryConst || op == CompactOp::kBinaryVar || op == CompactOp::kBinaryLoop;
}

// The value's shape, and the record count and records the handler reads.
void TakeValue(InstrForm& form, const CompactExpr* value, const CodeFileRecord& f, int32_t i, int records) {
    form.mExpr = value;
    form.mValueShape = ValueShape::kSteps;
    const CompactStep* s = value->mSteps;
    if (value->mCount == 1 && s[0].mOp == CompactOp::kConst) {
        form.mValueShape = ValueShape::kConst;
        form.mValue = s[0].mValue;
    } else if (value->mCount == 2 && s[0].mOp == CompactOp::kUserVar && s[1].mOp == CompactOp::kBinaryConst) {
        form.mValueShape = ValueShape::kVarOpConst;
        form.mBinary = s[1].mBinary;
        form.mValue = s[1].mValue;
    } else if (value->mCount == 2 && s[0].mOp == CompactOp::kUserVar && s[1].mOp == CompactOp::kBinaryVar) {
        form.mValueShape = ValueShape::kVarOpVar;
        form.mBinary = s[1].mBinary;
    } else if (IsPush(s[0].mOp)) {
        bool chain = true;
        for (int k = 1; k < value->mCount; ++k) chain = chain && IsFusedBinary(s[k].mOp);
        if (chain) {
            form.mValueShape = ValueShape::kChain;
        } else if (value->mCount == 4 && IsPush(s[1].mOp) && IsFusedBinary(s[2].mOp) &&
                   s[3].mOp == CompactOp::kBinary) {
            form.mValueShape = ValueShape::kOpTerm;
        }
    }
    form.mCheckArgs = 1;
    form.mArgCount = f.mArgCounts[i];
    form.mRecordCount = static_cast<uint8_t>(records);
    std::memcpy(form.mRecords, f.mArgRecords[i], sizeof(ArgumentRecord) * records);
}

// An assignment whose target is one plain user variable (the record the let
// handler takes without evaluating it) and whose value has a compact form.
InstrForm LetForm(const CodeFileRecord& f, int32_t i) {
    InstrForm form{};
    const ArgumentRecord* r = f.mArgRecords[i];
    if (f.mArgCounts[i] < 2) return form;
    const uint8_t* c = f.mExprArea + r[0].mOffset;
    if (r[0].mLength != 6 || c[0] != 'H' || c[1] != 3 || c[2] != 0) return form;
    const uint32_t target = static_cast<uint32_t>(c[4] | (c[5] << 8));
    const CompactExpr* value = ValueOf(f, r[1]);
    if (target < kFirstUserVarId || r[0].mAssignOp >= kAssignOpCount || !value) return form;
    form.mShape = InstrShape::kLet;
    form.mAssignOp = r[0].mAssignOp;
    form.mTarget = target;
    TakeValue(form, value, f, i, 2);
    return form;
}

// IF: condition, branch target, block end. ELSEIF: condition and branch
// target, or no records at all.
InstrForm IfForm(const CodeFileRecord& f, int32_t i, bool elseIf) {
    InstrForm form{};
    const ArgumentRecord* r = f.mArgRecords[i];
    const uint8_t count = f.mArgCounts[i];
    if (elseIf && count == 0) {
        form.mShape = InstrShape::kElsePlain;
        form.mCheckArgs = 1;
        return form;
    }
    if (count < (elseIf ? 2 : 3)) return form;
    const CompactExpr* value = ValueOf(f, r[0]);
    if (!value) return form;
    form.mShape = elseIf ? InstrShape::kElseIf : InstrShape::kIf;
    form.mBranch = static_cast<int32_t>(r[1].mLength);
    if (!elseIf) form.mBlockEnd = static_cast<int32_t>(r[2].mLength);
    TakeValue(form, value, f, i, elseIf ? 2 : 3);
    return form;
}

uint64_t g_formRun = 0;

// Element 0 of an integer variable as the plain reading takes it; null where
// it takes another path.
inline int64_t* IntSlot(uint32_t id) {
    if (id >= static_cast<uint32_t>(g_varCount)) return nullptr;
    VarRecord& v = g_varTable[id];
    return v.mType == kVarInt && v.mIntCount > 0 ? v.mInts : nullptr;
}

// The value's operands; false where the plain reading takes another path.
bool FindOperands(InstrForm& form) {
    static constexpr int64_t kNoOperand = 0;
    const CompactExpr& value = *form.mExpr;
    for (int k = 0; k < value.mCount; ++k) {
        const CompactStep& step = value.mSteps[k];
        switch (step.mOp) {
            case CompactOp::kConst:
            case CompactOp::kBinaryConst: form.mOperands[k] = &step.mValue; break;
            case CompactOp::kUserVar:
            case CompactOp::kBinaryVar:
                form.mOperands[k] = IntSlot(step.mVar);
                if (!form.mOperands[k]) return false;
                break;
            case CompactOp::kLoopCounter:
            case CompactOp::kBinaryLoop: {
                int64_t counter;
                if (!vm::CompactLoopCounter(&counter)) return false;
                form.mOperands[k] = nullptr;
                break;
            }
            default: form.mOperands[k] = &kNoOperand; break;
        }
    }
    return true;
}

// True when the form may stand for the instruction in this run of forms:
// the task would call the handler it was built for, with the records it was
// built from, and the handler would take the form's path.
bool CheckForm(const TaskRecord* t, int32_t pc, InstrForm& form) {
    if (form.mShape == InstrShape::kHandler || t->mEntries[pc].mEntry[1] != form.mHandler) return false;
    if (form.mCheckArgs &&
        (t->mArgCounts[pc] != form.mArgCount ||
         (form.mRecordCount &&
          std::memcmp(t->mArgRecords[pc], form.mRecords, sizeof(ArgumentRecord) * form.mRecordCount) != 0))) {
        return false;
    }
    if (!form.mExpr) return true;
    if (form.mShape == InstrShape::kLet) {
        // The handler stores into an integer element 0 that exists.
        const uint32_t id = form.mTarget;
        if (id >= static_cast<uint32_t>(g_varCount)) return false;
        VarRecord& target = g_varTable[id];
        if (target.mType != kVarInt || target.mCount <= 0 || target.mIntCount <= 0) return false;
        form.mTargetSlot = target.mInts;
    }
    return FindOperands(form);
}

// Step k's operand as the check found it.
[[gnu::always_inline]] inline int64_t Operand(const InstrForm& form, int k) {
    const int64_t* at = form.mOperands[k];
    return at ? *at : InnermostLoopCounter(g_curTask);
}

// The value's steps with their operands found by the check.
[[gnu::always_inline]] inline void RunCheckedSteps(const InstrForm& form, int64_t* stack, int& top) {
    const CompactExpr& value = *form.mExpr;
    top = -1;
    for (int k = 0; k < value.mCount; ++k) {
        const CompactStep& s = value.mSteps[k];
        const int64_t* at = form.mOperands[k];
        const int64_t v = at ? *at : InnermostLoopCounter(g_curTask);
        switch (s.mOp) {
            case CompactOp::kConst:
            case CompactOp::kUserVar:
            case CompactOp::kLoopCounter: stack[++top] = v; break;
            case CompactOp::kBinary:
                --top;
                stack[top] = vm::IntBinary(s.mBinary, stack[top], stack[top + 1]);
                break;
            case CompactOp::kNegate: stack[top] = vm::WrapNeg(stack[top]); break;
            default: stack[top] = vm::IntBinary(s.mBinary, stack[top], v); break;
        }
    }
}

// The value of a checked form, leaving the evaluator's state as the handler
// leaves it (after an assignment's target, whose reference comes first).
// The state every form leaves alike is written by the first of a run.
[[gnu::always_inline]] inline int64_t RunValue(const InstrForm& form, bool assignment, bool& stateSet) {
    int64_t stack[kCompactMaxDepth];
    int top = 0;
    switch (form.mValueShape) {
        case ValueShape::kConst: stack[0] = form.mValue; break;
        case ValueShape::kVarOpConst: stack[0] = vm::IntBinary(form.mBinary, *form.mOperands[0], form.mValue); break;
        case ValueShape::kVarOpVar:
            stack[0] = vm::IntBinary(form.mBinary, *form.mOperands[0], *form.mOperands[1]);
            break;
        case ValueShape::kChain: {
            const CompactExpr& e = *form.mExpr;
            int64_t v = Operand(form, 0);
            for (int k = 1; k < e.mCount; ++k) v = vm::IntBinary(e.mSteps[k].mBinary, v, Operand(form, k));
            stack[0] = v;
            break;
        }
        case ValueShape::kOpTerm: {
            const CompactStep* e = form.mExpr->mSteps;
            const int64_t x = Operand(form, 0);
            stack[0] = vm::IntBinary(e[3].mBinary, x, vm::IntBinary(e[2].mBinary, Operand(form, 1), Operand(form, 2)));
            break;
        }
        default: RunCheckedSteps(form, stack, top); break;
    }
    const CompactExpr& value = *form.mExpr;
    if (!stateSet || top > 0) [[unlikely]] {
        if (assignment) {
            g_lastVarRef.mId = form.mTarget;
            g_lastVarRef.mElement = 0;
        }
        vm::LeaveCompactState(value, stack, top);
        stateSet = top == 0;
    } else if (value.mHasRef || assignment) {
        g_lastVarRef.mId = value.mHasRef ? value.mLastRef : form.mTarget;
        g_lastVarRef.mElement = 0;
        g_lastVarRef.mSet = value.mHasRef;
        g_exprValueStack[0].mInt = stack[0];
    } else {
        g_lastVarRef.mSet = 0;
        g_exprValueStack[0].mInt = stack[0];
    }
    return stack[0];
}

// The innermost open IF's frame, as the block handlers find it; null where
// they would report or allocate.
inline IfFrame* OpenIfFrame(const TaskRecord* t) {
    const int depth = t->mIfDepth;
    if (depth <= IfFloor(t) || depth > kStackFrames) return nullptr;
    return t->mIfFrames[depth - 1];
}

// One checked form; false (nothing changed) where its handler must run.
[[gnu::always_inline]] inline bool RunForm(TaskRecord* t, int32_t pc, const InstrForm& form, bool& stateSet) {
    // The two of every loop body first.
    if (form.mShape == InstrShape::kLet) [[likely]] {
        const int64_t v = RunValue(form, true, stateSet);
        vm::IntAssign(form.mAssignOp, *form.mTargetSlot, v);
        return true;
    }
    if (form.mShape == InstrShape::kLoopEnd) {
        const int depth = t->mLoopDepth;
        if (depth <= LoopFloor(t) || depth > kStackFrames) return false;
        LoopFrame* f = t->mLoopFrames[depth - 1];
        if (!f) return false;
        EndLoopPass(t, f);
        return true;
    }
    switch (form.mShape) {
        case InstrShape::kIf: {
            const int depth = t->mIfDepth;
            if (depth < 0 || depth + 1 >= kStackFrames || !t->mIfFrames[depth]) return false;
            IfFrame* f = t->mIfFrames[depth];
            f->mIfInstr = pc;
            f->mLoopDepth = static_cast<uint8_t>(t->mLoopDepth);
            f->mBlockEnd = form.mBlockEnd;
            ++t->mIfDepth;
            if (RunValue(form, false, stateSet) == 0) t->mPc = form.mBranch ? form.mBranch : f->mBlockEnd;
            return true;
        }
        case InstrShape::kElseIf: {
            const IfFrame* f = OpenIfFrame(t);
            if (!f) return false;
            if (RunValue(form, false, stateSet) == 0) t->mPc = form.mBranch ? form.mBranch : f->mBlockEnd;
            return true;
        }
        case InstrShape::kElsePlain: return t->mIfDepth > IfFloor(t);
        case InstrShape::kElse: {
            const IfFrame* f = OpenIfFrame(t);
            if (!f) return false;
            t->mPc = f->mBlockEnd;
            return true;
        }
        case InstrShape::kIfEnd: {
            IfFrame* f = OpenIfFrame(t);
            if (!f) return false;
            --t->mIfDepth;
            f->mBlockEnd = 0;
            return true;
        }
        default: return false;
    }
}

}  // namespace

bool BuildInstrForms(CodeFileRecord& f) {
    f.mInstrForms = nullptr;
    if (f.mInstrCount <= 0) return true;
    auto* forms = static_cast<InstrForm*>(std::calloc(static_cast<size_t>(f.mInstrCount), sizeof(InstrForm)));
    if (!forms) return false;
    for (int32_t i = 0; i < f.mInstrCount; ++i) {
        InstrForm form{};
        const CommandHandler handler = f.mEntries[i].mEntry[1];
        if (handler == CmdLet) form = LetForm(f, i);
        else if (handler == CmdIf) form = IfForm(f, i, false);
        else if (handler == CmdElseIf) form = IfForm(f, i, true);
        else if (handler == CmdElse) form.mShape = InstrShape::kElse;
        else if (handler == CmdIfEnd) form.mShape = InstrShape::kIfEnd;
        else if (handler == CmdLoopEnd) form.mShape = InstrShape::kLoopEnd;
        form.mHandler = handler;
        forms[i] = form;
    }
    f.mInstrForms = forms;
    return true;
}

void RunInstrForms(TaskRecord* t, uint32_t& steps) {
    const CodeFileRecord* f = t->mCodeFile;
    // The forms hold while the task runs the tables of the file they came from.
    if (!f || !f->mInstrForms || t->mEntries != f->mEntries || t->mArgRecords != f->mArgRecords ||
        t->mArgCounts != f->mArgCounts || t->mExprArea != f->mExprArea || t->mInstrCount != f->mInstrCount ||
        !vm::CompactPathLive() || !g_assignOps[0]) {
        return;
    }
    InstrForm* forms = f->mInstrForms;
    const int32_t count = f->mInstrCount;
    const uint64_t run = ++g_formRun;
    bool stateSet = false;
    while (!QuitRequested()) {
        const int32_t pc = t->mPc;
        if (pc < 0 || pc >= count) return;
        InstrForm& form = forms[pc];
        // The inactive hold runs its hook instead of any handler.
        if (!(g_runInBackground || g_inactivePaused == 0)) return;
        if (form.mCheckedRun != run) {
            if (!CheckForm(t, pc, form)) return;
            form.mCheckedRun = run;
        }
        t->mPc = pc + 1;
        g_curInstr = pc;
        if (!RunForm(t, pc, form, stateSet)) {
            t->mPc = pc;
            return;
        }
        bool turned = false;
        if ((++steps & 4095) == 0) {
            g_schedulerHooks.busyTurn();
            turned = true;
        }
        if (g_devMode && (++g_debugInstrCount & 1023) == 0) {
            CheckDebugCorners();
            turned = true;
        }
        if (turned) return;
    }
}
