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

// The form of a record's compact expression, as the code-file loader filed it.
const CompactExpr* FormOfRecord(const CodeFileRecord& f, const ArgumentRecord& a) {
    if (!f.mCompactIndex || !f.mCompactForms) return nullptr;
    const int32_t k = f.mCompactIndex[&a - f.mArgArea];
    return k > 0 ? &f.mCompactForms[k - 1] : nullptr;
}

// An assignment whose target is one plain user variable (the record the let
// handler takes without evaluating it) and whose value has a compact form.
InstrForm LetForm(const CodeFileRecord& f, int32_t i) {
    InstrForm form{};
    const uint8_t count = f.mArgCounts[i];
    const ArgumentRecord* r = f.mArgRecords[i];
    if (count < 2) return form;
    const uint8_t* c = f.mExprArea + r[0].mOffset;
    if (r[0].mLength != 6 || c[0] != 'H' || c[1] != 3 || c[2] != 0) return form;
    const uint32_t target = static_cast<uint32_t>(c[4] | (c[5] << 8));
    if (target < kFirstUserVarId || r[0].mAssignOp >= kAssignOpCount) return form;
    const CompactExpr* value = FormOfRecord(f, r[1]);
    if (!value || value->mCount == 0 || value->mLength != r[1].mLength || r[1].mType == 2 || r[1].mType == 4) {
        return form;
    }
    form.mShape = InstrShape::kLetExpr;
    form.mAssignOp = r[0].mAssignOp;
    form.mTarget = target;
    form.mExpr = value;
    const CompactStep* s = value->mSteps;
    if (value->mCount == 1 && s[0].mOp == CompactOp::kConst) {
        form.mShape = InstrShape::kLetConst;
        form.mValue = s[0].mValue;
    } else if (value->mCount == 2 && s[0].mOp == CompactOp::kUserVar && s[1].mOp == CompactOp::kBinaryConst) {
        form.mShape = InstrShape::kLetVarOpConst;
        form.mVar = s[0].mVar;
        form.mBinary = s[1].mBinary;
        form.mValue = s[1].mValue;
    } else if (value->mCount == 2 && s[0].mOp == CompactOp::kUserVar && s[1].mOp == CompactOp::kBinaryVar) {
        form.mShape = InstrShape::kLetVarOpVar;
        form.mVar = s[0].mVar;
        form.mBinary = s[1].mBinary;
        form.mVar2 = s[1].mVar;
    }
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

// True when the form may stand for the instruction in this run of forms:
// the task would call the handler it was built for, with the records it was
// built from, and the handler would take the form's path.
bool CheckForm(const TaskRecord* t, int32_t pc, InstrForm& form) {
    if (form.mShape == InstrShape::kHandler || t->mEntries[pc].mEntry[1] != form.mHandler) return false;
    if (form.mShape == InstrShape::kLoopEnd) return true;
    // Assignments have two records at least, and the handler reads two.
    if (t->mArgCounts[pc] != form.mArgCount ||
        std::memcmp(t->mArgRecords[pc], form.mRecords, sizeof form.mRecords) != 0) {
        return false;
    }
    // The handler stores into an integer element 0 that exists.
    const uint32_t id = form.mTarget;
    if (id >= static_cast<uint32_t>(g_varCount)) return false;
    VarRecord& target = g_varTable[id];
    if (target.mType != kVarInt || target.mCount <= 0 || target.mIntCount <= 0) return false;
    form.mTargetSlot = target.mInts;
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

// The let handler's run of a checked assignment. The evaluator's state that
// every form leaves alike is written by the first of a run.
inline void RunLet(const InstrForm& form, bool& stateSet) {
    int64_t stack[kCompactMaxDepth];
    int top = 0;
    switch (form.mShape) {
        case InstrShape::kLetConst: stack[0] = form.mValue; break;
        case InstrShape::kLetVarOpConst:
            stack[0] = vm::IntBinary(form.mBinary, *form.mOperands[0], form.mValue);
            break;
        case InstrShape::kLetVarOpVar:
            stack[0] = vm::IntBinary(form.mBinary, *form.mOperands[0], *form.mOperands[1]);
            break;
        default: RunCheckedSteps(form, stack, top); break;
    }
    const CompactExpr& value = *form.mExpr;
    if (!stateSet || top > 0) {
        // The target's reference, then the value's, as the handler records them.
        g_lastVarRef.mId = form.mTarget;
        g_lastVarRef.mElement = 0;
        vm::LeaveCompactState(value, stack, top);
        stateSet = top == 0;
    } else {
        g_lastVarRef.mId = value.mHasRef ? value.mLastRef : form.mTarget;
        g_lastVarRef.mSet = value.mHasRef;
        g_exprValueStack[0].mInt = stack[0];
    }
    vm::IntAssign(form.mAssignOp, *form.mTargetSlot, stack[0]);
}

// The loop-end handler's run; false where it would report or allocate.
inline bool RunLoopEnd(TaskRecord* t) {
    const int depth = t->mLoopDepth;
    if (depth <= LoopFloor(t) || depth > kStackFrames) return false;
    LoopFrame* f = t->mLoopFrames[depth - 1];
    if (!f) return false;
    EndLoopPass(t, f);
    return true;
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
        if (handler == CmdLet) {
            form = LetForm(f, i);
            if (form.mShape != InstrShape::kHandler) {
                form.mArgCount = f.mArgCounts[i];
                std::memcpy(form.mRecords, f.mArgRecords[i], sizeof form.mRecords);
            }
        } else if (handler == CmdLoopEnd) {
            form.mShape = InstrShape::kLoopEnd;
        }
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
        if (form.mShape != InstrShape::kLoopEnd) {
            RunLet(form, stateSet);
        } else if (!RunLoopEnd(t)) {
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
