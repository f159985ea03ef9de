/*
 * Moves a script task between instructions and keeps its nested blocks and calls in order. Opening
 * commands fill a frame at the current depth and raise the depth; later commands of the block find
 * that frame at depth minus one. Jumps across several levels take the other stack's depth back
 * from the frame, which keeps the IF and loop stacks in step. Depth checks come before the task is
 * moved, so an instruction that fails them leaves mPc and the depths unchanged.
 */
#include "vm/control_flow_commands.h"

#include <cstring>

#include "core/errors.h"
#include "core/object_tree.h"
#include "platform/host.h"
#include "vm/command_args.h"
#include "vm/code_file.h"
#include "vm/expression.h"
#include "vm/scheduler.h"
#include "vm/script_data.h"
#include "vm/task_frames.h"
#include "vm/variables.h"

namespace {

uint8_t TooDeep(uint8_t cmd) {
    ReportErrorAt(101600, 1, CommandName(cmd), CommandName(cmd), static_cast<int32_t>(kStackFrames));
    return kHandlerStop;
}

uint8_t NoBlock(uint8_t named, uint8_t opener) {
    ReportErrorAt(101300, 1, CommandName(named), CommandName(named), CommandName(opener));
    return kHandlerStop;
}

uint8_t NoLabel(const char* name) {
    ReportErrorAt(108180, 1, name);
    return kHandlerStop;
}

// A control instruction without the records its compiled form always has.
uint8_t Malformed(uint8_t cmd) {
    ReportErrorAt(900050, 1, static_cast<int64_t>(cmd));
    return kHandlerStop;
}

// Frames are read through Ensure*: a jump to a label inside nested blocks
// sets depths whose frames were never opened.

int64_t EvalRecordInt(const ArgumentRecord& r) { return EvalIntOfType(r.mType, ArgCode(r), r.mLength); }

// The label number a name resolves to, or -1 after 108180.
int32_t LookUpLabel(const char* name, size_t length) {
    const int32_t n = FindLabel(name, length);
    if (n < 0 || n >= g_labelCount) {
        NoLabel(name);
        return -1;
    }
    return n;
}

// Moves the task to a label's start in the label's file.
bool JumpTo(TaskRecord* t, const LabelRecord& label) {
    // mPc is written only after the file change has succeeded, because mStart counts within the
    // label's file.
    if (!ChangeTaskFile(t, label.mFile)) return false;
    t->mPc = label.mStart;
    return true;
}

// Fills one group of frame values from the fetched arguments: value i comes
// from parameter first + i - 1. Values not given are cleared, so nothing of a
// reused frame shows through.
void FillInts(int64_t* values, uint8_t* given, int count, int first) {
    for (int i = 0; i < kFrameValues; ++i) {
        const bool g = i < count && ArgGiven(static_cast<uint8_t>(first + i));
        values[i] = g ? ArgInt(static_cast<uint8_t>(first + i)) : 0;
        given[i] = g ? 1 : 0;
    }
}
void FillReals(double* values, uint8_t* given, int count, int first) {
    for (int i = 0; i < kFrameValues; ++i) {
        const bool g = i < count && ArgGiven(static_cast<uint8_t>(first + i));
        values[i] = g ? ArgRealArithmetic(static_cast<uint8_t>(first + i)) : 0.0;
        given[i] = g ? 1 : 0;
    }
}
// Returns at the first text that cannot be stored and leaves the later slots untouched. Both
// callers fill before they change mCallDepth, so the call or return then does not take place.
bool FillTexts(OwnedText* values, uint8_t* given, int count, int first) {
    for (int i = 0; i < kFrameValues; ++i) {
        const bool g = i < count && ArgGiven(static_cast<uint8_t>(first + i));
        given[i] = g ? 1 : 0;
        if (!g) {
            ClearOwnedText(&values[i]);
            continue;
        }
        const char* text = ArgText(static_cast<uint8_t>(first + i));
        if (!StoreOwnedText(&values[i], text, std::strlen(text))) return false;
    }
    return true;
}

}  // namespace

// Sets the depths the label was recorded with, whatever blocks the jump leaves or enters. No frame
// is opened or closed here.
uint8_t CmdGoto() {
    TaskRecord* t = g_curTask;
    ArgumentRecord* r = CurrentArgRecords();
    if (CurrentArgCount() < 1 || !r) return NoLabel("");
    int32_t n;
    if (GotoIsResolved(r[0])) {
        n = GotoLabelNumber(r[0]);
        if (n >= g_labelCount) return NoLabel("");
    } else {
        char name[kTextBufferSize];
        name[0] = 0;
        const size_t len = EvalExprString(name, sizeof name, ArgCode(r[0]), r[0].mLength);
        n = LookUpLabel(name, len);
        if (n < 0) return kHandlerStop;
    }
    const LabelRecord& label = *g_labels[n];
    int ifDepth = label.mIfDepth, loopDepth = label.mLoopDepth;
    // Label depths count from the start of the subroutine, so the floors are added inside a call:
    // with a floor of 2 and a label depth of 1 the task ends at IF depth 3.
    if (t->mCallDepth > 0) {
        ifDepth += IfFloor(t);
        loopDepth += LoopFloor(t);
    }
    if (ifDepth >= kStackFrames) return TooDeep(kCmdIf);
    if (loopDepth >= kStackFrames) return TooDeep(kCmdLoop);
    if (!JumpTo(t, label)) return kHandlerStop;
    t->mIfDepth = static_cast<int8_t>(ifDepth);
    t->mLoopDepth = static_cast<int8_t>(loopDepth);
    return kHandlerContinue;
}

// Frame d keeps the place to come back to and frame d + 1 receives the arguments; a call from
// depth 0 uses frames 0 and 1. CmdReturn reads frame d again and puts its results there.
uint8_t CmdGosub() {
    if (!FetchGosubArgs(kCmdGosub)) return kHandlerStop;
    TaskRecord* t = g_curTask;
    const int d = t->mCallDepth;
    if (d + 1 >= kStackFrames) return TooDeep(kCmdGosub);
    CallFrame* caller = EnsureCallFrame(t, d);
    CallFrame* callee = EnsureCallFrame(t, d + 1);
    if (!caller || !callee) return kHandlerStop;

    int32_t n = 0;
    const int labelSlot = ArgSlotOf(0);
    if (labelSlot) n = GosubLabelNumber(CurrentArgRecords()[labelSlot - 1]);
    // A number of 0 does not count as resolved here: it and a number beyond the table fall back to
    // the name in parameter 0.
    if (n == 0 || n >= g_labelCount) {
        const char* name = ArgText(0);
        n = LookUpLabel(name, std::strlen(name));
        if (n < 0) return kHandlerStop;
    }
    const LabelRecord& label = *g_labels[n];
    // A file that cannot be prepared stops the call while mCallDepth and both frames are still as
    // they were.
    if (!PrepareTaskFile(t, label.mFile)) return kHandlerStop;

    const uint16_t packed = t->mPackedCounts ? t->mPackedCounts[g_curInstr] : 0;
    callee->mIntArgCount = static_cast<uint8_t>(PackedIntCount(packed));
    callee->mRealArgCount = static_cast<uint8_t>(PackedRealCount(packed));
    callee->mTextArgCount = static_cast<uint8_t>(PackedStringCount(packed));
    FillInts(callee->mIntArgs, callee->mIntArgGiven, callee->mIntArgCount, 1);
    FillReals(callee->mRealArgs, callee->mRealArgGiven, callee->mRealArgCount, 17);
    if (!FillTexts(callee->mTextArgs, callee->mTextArgGiven, callee->mTextArgCount, 33)) return kHandlerStop;

    caller->mReturnInstr = g_curInstr + 1;
    caller->mReturnFile = t->mFile;
    caller->mLine = t->mLines ? static_cast<int32_t>(t->mLines[g_curInstr]) : 0;
    // The block depths are saved because the subroutine may return from inside IFs or loops of its
    // own.
    caller->mCallerIfDepth = static_cast<uint8_t>(t->mIfDepth);
    caller->mCallerLoopDepth = static_cast<uint8_t>(t->mLoopDepth);
    t->mCallDepth = static_cast<int8_t>(d + 1);
    JumpTo(t, label);  // the file was prepared above
    return kHandlerContinue;
}

uint8_t CmdReturn() {
    if (!FetchCommandArgs(kCmdReturn)) return kHandlerStop;
    TaskRecord* t = g_curTask;
    const int d = t->mCallDepth;
    if (d <= 0) {
        // With no call open, a return ends an ordinary task by deleting its node, so `t` must not
        // be used afterwards. A system task is kept and gets the error.
        if (t->mSystemTask) return NoBlock(kCmdReturn, kCmdGosub);
        DeleteTaskNode(g_curTaskNode);
        return kHandlerStop;
    }
    CallFrame* f = EnsureCallFrame(t, d - 1);
    if (!f || !PrepareTaskFile(t, f->mReturnFile)) return kHandlerStop;
    const uint16_t packed = t->mPackedCounts ? t->mPackedCounts[g_curInstr] : 0;
    f->mIntReturnCount = static_cast<uint8_t>(PackedIntCount(packed));
    f->mRealReturnCount = static_cast<uint8_t>(PackedRealCount(packed));
    f->mTextReturnCount = static_cast<uint8_t>(PackedStringCount(packed));
    // A return has no label parameter, so its groups start at 0, 16 and 32, one lower than the 1,
    // 17 and 33 of a gosub.
    FillInts(f->mIntReturns, f->mIntReturnGiven, f->mIntReturnCount, 0);
    FillReals(f->mRealReturns, f->mRealReturnGiven, f->mRealReturnCount, 16);
    if (!FillTexts(f->mTextReturns, f->mTextReturnGiven, f->mTextReturnCount, 32)) return kHandlerStop;
    t->mCallDepth = static_cast<int8_t>(d - 1);
    // The caller's blocks are where it left them: the depths come back with it.
    t->mIfDepth = static_cast<int8_t>(f->mCallerIfDepth);
    t->mLoopDepth = static_cast<int8_t>(f->mCallerLoopDepth);
    ChangeTaskFile(t, f->mReturnFile);
    t->mPc = f->mReturnInstr;
    return kHandlerContinue;
}

uint8_t CmdIf() {
    TaskRecord* t = g_curTask;
    ArgumentRecord* r = CurrentArgRecords();
    if (CurrentArgCount() < 3 || !r) return Malformed(kCmdIf);
    if (t->mIfDepth + 1 >= kStackFrames) return TooDeep(kCmdIf);
    IfFrame* f = EnsureIfFrame(t, t->mIfDepth);
    if (!f) return kHandlerStop;
    f->mIfInstr = g_curInstr;
    f->mLoopDepth = static_cast<uint8_t>(t->mLoopDepth);
    // The lengths of records 1 and 2 serve as instruction numbers: where a false condition goes
    // next and where the block ends.
    f->mBlockEnd = static_cast<int32_t>(r[2].mLength);
    ++t->mIfDepth;
    // A true condition leaves mPc alone and runs into the block. The frame is filled and counted
    // either way, so CmdIfEnd has one to close even when no branch ran.
    if (EvalRecordInt(r[0]) == 0) {
        const int32_t target = static_cast<int32_t>(r[1].mLength);
        // A target of 0 means no further branch: with 0 and a block end of 57 the task goes to 57.
        t->mPc = target ? target : f->mBlockEnd;
    }
    return kHandlerContinue;
}

uint8_t CmdElseIf() {
    TaskRecord* t = g_curTask;
    if (t->mIfDepth <= IfFloor(t)) return NoBlock(kCmdElseIf, kCmdIf);
    const uint8_t argc = CurrentArgCount();
    if (argc == 0) return kHandlerContinue;  // a plain else branch
    ArgumentRecord* r = CurrentArgRecords();
    if (argc < 2 || !r) return Malformed(kCmdElseIf);
    if (EvalRecordInt(r[0]) == 0) {
        const int32_t target = static_cast<int32_t>(r[1].mLength);
        const IfFrame* f = EnsureIfFrame(t, t->mIfDepth - 1);
        if (!f) return kHandlerStop;
        t->mPc = target ? target : f->mBlockEnd;
    }
    return kHandlerContinue;
}

uint8_t CmdElse() {
    TaskRecord* t = g_curTask;
    if (t->mIfDepth <= IfFloor(t)) return NoBlock(kCmdElseIf, kCmdIf);
    const IfFrame* f = EnsureIfFrame(t, t->mIfDepth - 1);
    if (!f) return kHandlerStop;
    // The jump is unconditional and the depth is kept, so the block still counts as open for
    // CmdIfEnd.
    t->mPc = f->mBlockEnd;
    return kHandlerContinue;
}

uint8_t CmdIfEnd() {
    TaskRecord* t = g_curTask;
    if (t->mIfDepth <= IfFloor(t)) return NoBlock(kCmdIfEnd, kCmdIf);
    IfFrame* f = EnsureIfFrame(t, t->mIfDepth - 1);
    if (!f) return kHandlerStop;
    --t->mIfDepth;
    f->mBlockEnd = 0;
    return kHandlerContinue;
}

namespace {

// The depth an exit or repeat of n levels leads to, or 0 when there is no
// such level (reported). *skip is set for a given n of 0 or below.
int LevelsTarget(CommandId cmd, uint8_t named, uint8_t opener, int depth, int floor, bool* skip) {
    *skip = false;
    if (!FetchCommandArgs(cmd)) return -1;
    const int64_t n = ArgGiven(0) ? ArgInt(0) : 1;
    if (n <= 0) {
        *skip = true;
        return 0;
    }
    // k is the depth at which the wanted block is the innermost, so its frame is k - 1. From depth
    // 3, one level gives 3 and two give 2; with a floor of 1, three levels give 1 and are refused.
    const int64_t k = depth - n + 1;
    if (k <= floor) {
        NoBlock(named, opener);
        return -1;
    }
    return static_cast<int>(k);
}

}  // namespace

uint8_t CmdIfExit() {
    TaskRecord* t = g_curTask;
    bool skip;
    const int k = LevelsTarget(kCmdIfExit, kCmdIfExit, kCmdIf, t->mIfDepth, IfFloor(t), &skip);
    if (skip) return kHandlerContinue;
    if (k < 0) return kHandlerStop;
    const IfFrame* f = EnsureIfFrame(t, k - 1);
    if (!f) return kHandlerStop;
    // The depth becomes k, not k - 1, because the block's end has still to close it. The loop
    // depth goes back too, which drops loops opened inside the block.
    t->mIfDepth = static_cast<int8_t>(k);
    t->mPc = f->mBlockEnd;
    t->mLoopDepth = static_cast<int8_t>(f->mLoopDepth);
    return kHandlerContinue;
}

uint8_t CmdIfRepeat() {
    TaskRecord* t = g_curTask;
    bool skip;
    const int k = LevelsTarget(kCmdIfRepeat, 0, kCmdIf, t->mIfDepth, IfFloor(t), &skip);
    if (skip) return kHandlerContinue;
    if (k < 0) return kHandlerStop;
    const IfFrame* f = EnsureIfFrame(t, k - 1);
    if (!f) return kHandlerStop;
    // The IF instruction itself runs again and evaluates its condition anew. The depth is lowered
    // to k - 1 because CmdIf raises it: for k = 2 it goes to 1 and comes back to 2.
    t->mPc = f->mIfInstr;
    t->mLoopDepth = static_cast<int8_t>(f->mLoopDepth);
    t->mIfDepth = static_cast<int8_t>(k - 1);
    return kHandlerContinue;
}

uint8_t CmdLoop() {
    if (!FetchCommandArgs(kCmdLoop)) return kHandlerStop;
    TaskRecord* t = g_curTask;
    ArgumentRecord* r = CurrentArgRecords();
    if (CurrentArgCount() < 2 || !r) return Malformed(kCmdLoop);
    if (t->mLoopDepth + 1 >= kStackFrames) return TooDeep(kCmdLoop);
    LoopFrame* f = EnsureLoopFrame(t, t->mLoopDepth);
    if (!f) return kHandlerStop;
    f->mStart = g_curInstr + 1;
    f->mIfDepth = static_cast<uint8_t>(t->mIfDepth);
    f->mExit = static_cast<int32_t>(r[1].mLength);
    f->mCounter = 1;
    // The fetch has evaluated a number parameter already.
    f->mCount = CommandParamKind(kCmdLoop, r[0].mParamId) == kParamKindNumber && ArgGiven(r[0].mParamId)
                    ? ArgInt(r[0].mParamId)
                    : EvalRecordInt(r[0]);
    ++t->mLoopDepth;
    // Only 0 skips the body here; a negative count enters it. The jump goes to the exit with the
    // loop still counted as open.
    if (f->mCount == 0) {
        f->mCounter = 0;
        t->mPc = f->mExit;
    }
    return kHandlerContinue;
}

uint8_t CmdLoopEnd() {
    TaskRecord* t = g_curTask;
    if (t->mLoopDepth <= LoopFloor(t)) {
        ReportErrorCodeAt(108120, 1);
        return kHandlerStop;
    }
    LoopFrame* f = EnsureLoopFrame(t, t->mLoopDepth - 1);
    if (!f) return kHandlerStop;
    EndLoopPass(t, f);
    return kHandlerContinue;
}

namespace {

// Break and continue both jump to the exit with the loop at depth k still open. Two levels from
// depth 3 drop the innermost loop and act on frame 1.
uint8_t LeaveLoops(CommandId cmd, bool breakOut) {
    TaskRecord* t = g_curTask;
    bool skip;
    const int k = LevelsTarget(cmd, cmd, kCmdLoop, t->mLoopDepth, LoopFloor(t), &skip);
    if (skip) return kHandlerContinue;
    if (k < 0) return kHandlerStop;
    LoopFrame* f = EnsureLoopFrame(t, k - 1);
    if (!f) return kHandlerStop;
    t->mLoopDepth = static_cast<int8_t>(k);
    t->mPc = f->mExit;
    t->mIfDepth = static_cast<int8_t>(f->mIfDepth);
    // Zero in both fields is the state CmdLoop sets for a loop that must not run; a continue keeps
    // the values.
    if (breakOut) f->mCounter = f->mCount = 0;
    return kHandlerContinue;
}

}  // namespace

uint8_t CmdLoopBreak() { return LeaveLoops(kCmdLoopBreak, true); }
uint8_t CmdLoopContinue() { return LeaveLoops(kCmdLoopContinue, false); }

uint8_t CmdWait() {
    if (!FetchCommandArgs(kCmdWait)) return kHandlerStop;
    TaskRecord* t = g_curTask;
    // A negative frame count would hold the task for ever: it counts as none.
    const int32_t frames = static_cast<int32_t>(ArgInt(0));
    if (ArgGiven(0) && frames > 0) {
        t->mWaitFrames = frames;
        return kHandlerStop;
    }
    const uint32_t ms = static_cast<uint32_t>(ArgInt(1));
    if (ArgGiven(1) && ms != 0) {
        // The 32-bit sum may wrap: at 4294967290 a wait of 6 gives 0, which is stored as 1.
        const uint32_t wake = plat::TimeMs() + ms;
        t->mWakeTime = wake ? wake : 1;  // 0 means "no timed wait"
        return kHandlerStop;
    }
    return kHandlerContinue;
}

uint8_t CmdLabelExists() {
    if (!FetchCommandArgs(kCmdLabelExists)) return kHandlerStop;
    if (!ArgGiven(2)) return kHandlerContinue;
    const char* name = ArgText(0);
    // FindLabel is asked directly because LookUpLabel would report a missing label, which is a
    // normal answer here.
    const int32_t n = FindLabel(name, std::strlen(name));
    ArgTarget target;
    if (!ArgVarTarget(1, &target)) return kHandlerContinue;
    const VarRecord* v = FindVar(target.mId);
    if (!v) return kHandlerContinue;
    if (v->mType == kVarText) {
        ReportErrorCodeAt(101140, 1);
        return kHandlerStop;
    }
    SetVarElementNumber(target.mId, target.mElement, n >= 0 ? 1 : 0);
    return kHandlerContinue;
}

uint8_t CmdNoOperation() { return kHandlerContinue; }
uint8_t CmdNoOperation51() { return kHandlerContinue; }

