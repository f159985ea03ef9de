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

inline bool RecordsUnchanged(const TaskRecord* t, int32_t pc, const InstrForm& form) {
    if (form.mArgCount == 0) return true;
    // Assignments only: they have two records at least, and the handler reads two.
    return t->mArgCounts[pc] == form.mArgCount &&
           std::memcmp(t->mArgRecords[pc], form.mRecords, sizeof form.mRecords) == 0;
}

// The let handler's run of a decoded assignment; false (nothing changed)
// where the handler would take another path.
inline bool RunLet(const InstrForm& form) {
    const uint32_t id = form.mTarget;
    if (id >= static_cast<uint32_t>(g_varCount)) return false;
    VarRecord& target = g_varTable[id];
    if (target.mType != kVarInt || target.mCount <= 0 || target.mIntCount <= 0) return false;
    int64_t stack[kCompactMaxDepth];
    int top = 0;
    int64_t y, z;
    switch (form.mShape) {
        case InstrShape::kLetConst: stack[0] = form.mValue; break;
        case InstrShape::kLetVarOpConst:
            if (!vm::CompactVar(form.mVar, &y)) return false;
            stack[0] = vm::IntBinary(form.mBinary, y, form.mValue);
            break;
        case InstrShape::kLetVarOpVar:
            if (!vm::CompactVar(form.mVar, &y) || !vm::CompactVar(form.mVar2, &z)) return false;
            stack[0] = vm::IntBinary(form.mBinary, y, z);
            break;
        default:
            if (!vm::RunCompactSteps(*form.mExpr, stack, top)) return false;
            break;
    }
    // The target's reference, then the value's, as the handler records them.
    g_lastVarRef.mId = id;
    g_lastVarRef.mElement = 0;
    vm::LeaveCompactState(*form.mExpr, stack, top);
    vm::IntAssign(form.mAssignOp, target.mInts[0], stack[0]);
    return true;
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
    const InstrForm* forms = f->mInstrForms;
    const InstructionEntries* entries = f->mEntries;
    const int32_t count = f->mInstrCount;
    while (!QuitRequested()) {
        const int32_t pc = t->mPc;
        if (pc < 0 || pc >= count) return;
        const InstrForm& form = forms[pc];
        // The inactive hold runs its hook instead of any handler.
        if (form.mShape == InstrShape::kHandler || !(g_runInBackground || g_inactivePaused == 0) ||
            entries[pc].mEntry[1] != form.mHandler || !RecordsUnchanged(t, pc, form)) {
            return;
        }
        t->mPc = pc + 1;
        g_curInstr = pc;
        const bool ran = form.mShape == InstrShape::kLoopEnd ? RunLoopEnd(t) : RunLet(form);
        if (!ran) {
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
