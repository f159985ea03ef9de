/*
 * Runs script tasks held in a tree: a pass walks a group's children from the highest position
 * down, ages their waits and lets each ready task execute instructions until a handler returns
 * nonzero. The walk publishes the task in g_curTask and the instruction loop its index in
 * g_curInstr, where StepInstructionHook finds them. Deleted tasks leave the tree at once but stay
 * in g_deletedTasks until FreeDeletedTasks, which must run after the outermost walk has returned.
 * RunSchedulerPasses repeats passes while g_taskRerun is set, and the quit flag ends the work
 * early.
 */
#include "vm/scheduler.h"

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "core/sjis_literal.h"
#include "platform/host.h"
#include "platform/video.h"
#include "vm/command_ids.h"
#include "vm/instr_forms.h"
#include "vm/system_variables.h"
#include "vm/task_frames.h"

#include <vector>

TaskRecord* g_curTask = nullptr;
ObjectNode* g_curTaskNode = nullptr;
int32_t g_curInstr = 0;
int64_t g_taskResumeOrder = 0;
int64_t g_debugInstrCount = 0;
uint8_t g_cornerBits = 0;

namespace {

std::vector<ObjectNode*> g_deletedTasks;

// These defaults let the hooks be called without a null test: NoMessage ends the drain loop in
// StepInstructionHook, and NoCursor ends the corner check.
void NoClear() {}
void NoBusyTurn() {}
bool NoMessage() { return false; }
bool NoCursor(int32_t*, int32_t*) { return false; }
bool AskCornerQuit(const char* text, const char* caption) {
    plat::MessageBoxRequest request;
    request.caption = caption;
    request.text = text;
    request.buttons = plat::MessageButtons::YesNo;
    request.icon = plat::MessageIcon::Info;
    request.systemModal = false;
    return plat::Video().MessageBox(request) == plat::kResultYes;
}

// The entry table the dispatch takes: the handlers, or the hook while the
// inactive hold is in force.
inline int EntryTable() { return (g_runInBackground || g_inactivePaused == 0) ? 1 : 0; }

void RunTask(TaskRecord* t) {
    // A task that was never placed in a code file has nothing to run.
    if (!t->mEntries) return;
    uint8_t result = 0;
    uint32_t steps = 0;
    while (result == 0) {
        // The decoded forms run first; they stop before anything they do not take.
        if (t->mCodeFile && t->mCodeFile->mInstrForms) RunInstrForms(t, steps);
        if (QuitRequested()) break;
        const int32_t pc = t->mPc;
        if (pc < 0 || pc >= t->mInstrCount) {
            // Running off the end of the file.
            ReportErrorAt(900050, 1, static_cast<int64_t>(pc));
            return;
        }
        // The counter moves on before the handler runs, so a jump written to mPc by the handler is
        // not overwritten; g_curInstr keeps the index being executed.
        t->mPc = pc + 1;
        g_curInstr = pc;
        result = t->mEntries[pc].mEntry[EntryTable()]();
        if ((++steps & 4095) == 0) g_schedulerHooks.busyTurn();
        if (g_devMode && (++g_debugInstrCount & 1023) == 0) CheckDebugCorners();
    }
}

}  // namespace

SchedulerHooks g_schedulerHooks = {
    .clearTextBuffers = NoClear,
    .updateInactivePause = UpdateInactivePause,
    .pumpOneMessage = NoMessage,
    .cursorPos = NoCursor,
    .confirmCornerQuit = AskCornerQuit,
    .busyTurn = NoBusyTurn,
};

int RunScriptTasks(ObjectNode* group) {
    if (!group) return 0;
    // Children are looked up by position at every step: a task created or
    // unlinked during the walk shifts the positions, and the walk follows them.
    const int64_t n = group->mListCount;
    for (int64_t k = n; k >= 1; --k) {
        ObjectNode* child = GetNthChild(group, k);
        if (!child) continue;
        // With 50 to resume at, a child of priority 70 is passed over, and the first one at 50 or
        // below clears the value, so the rest of the walk, nested groups included, skips nothing
        // more.
        if (g_taskRerun == 0 && g_taskResumeOrder != 0) {
            if (child->mPriority > g_taskResumeOrder) continue;
            g_taskResumeOrder = 0;
        }
        auto* t = static_cast<TaskRecord*>(child->mPayload);
        if (!t || (t->mEnableA & t->mEnableB) == 0) continue;
        if (child->mIsGroup) {
            RunScriptTasks(child);
            continue;
        }
        g_curTask = t;
        g_curTaskNode = child;
        t->mPassStamp = g_passCount;
        if (t->mClearTextPending) {
            t->mClearTextPending = 0;
            g_schedulerHooks.clearTextBuffers();
        }
        // Counted down before the test below, so a wait of 1 lets the task run on this visit and a
        // wait of 2 holds it back once.
        if (t->mWaitFrames > 0) --t->mWaitFrames;
        else if (t->mWaitFrames < 0) t->mWaitFrames = 0;
        // Wrapping difference: a wait set just before the 32-bit wrap ends on time.
        if (t->mWakeTime != 0 && static_cast<int32_t>(plat::TimeMs() - t->mWakeTime) >= 0) t->mWakeTime = 0;
        if (t->mWaitFrames != 0 || t->mWakeTime != 0) continue;
        RunTask(t);
        if (QuitRequested()) return 0;
    }
    return 0;
}

void RunAllScriptTasks() {
    RunScriptTasks(g_taskRoot);
    FreeDeletedTasks();
}

void DeleteTaskNode(ObjectNode* node) {
    if (!node || !node->mParent) return;
    UnlinkNodeFromParent(node);
    g_deletedTasks.push_back(node);
}

void FreeDeletedTasks() {
    for (ObjectNode* node : g_deletedTasks) {
        if (node == g_curTaskNode) {
            g_curTaskNode = nullptr;
            g_curTask = nullptr;
        }
        ReleaseTaskRecord(node);
        DestroyNodeStorage(node);
    }
    g_deletedTasks.clear();
}

int RunSchedulerPasses(ObjectNode* root) {
    do {
        // Cleared before the walk, so that only a request made during this pass causes another.
        g_taskRerun = 0;
        ++g_passCount;
        RunScriptTasks(root);
        FreeDeletedTasks();
        if (QuitRequested()) return 1;
    } while (g_taskRerun != 0);
    return 0;
}

uint8_t StepInstructionHook() {
    while (g_inactivePaused == 1) {
        g_schedulerHooks.updateInactivePause();
        while (g_schedulerHooks.pumpOneMessage()) {
        }
        // A nonzero result ends the loop in RunTask without the held instruction's handler having
        // run.
        if (!g_messageLoopRunning.load() || QuitRequested()) return 1;
        if (g_inactivePaused != 1) break;
        plat::SleepMs(10);
    }
    return g_curTask->mEntries[g_curInstr].mEntry[EntryTable()]();
}

uint8_t CmdUnknown() {
    ReportErrorAt(900050, 1, static_cast<int64_t>(g_curInstr));
    return kHandlerStop;
}

void CheckDebugCorners() {
    int32_t x = 0, y = 0;
    if (!g_schedulerHooks.cursorPos(&x, &y)) return;
    const int32_t w = g_sysVarSources.monitorWidth(), h = g_sysVarSources.monitorHeight();
    // Each zone is 9 pixels square: at a width of 1920 the right one starts at x = 1911. The bits
    // outlive the call, so the corners may be reached in whatever order.
    if (x <= 8 && y <= 8) g_cornerBits |= 1;
    else if (x <= 8 && y >= h - 9) g_cornerBits |= 2;
    else if (x >= w - 9 && y <= 8) g_cornerBits |= 4;
    else if (x >= w - 9 && y >= h - 9) g_cornerBits |= 8;
    if (g_cornerBits != 15) return;
    // Reset before the question, so after a refusal all four corners must be visited again.
    g_cornerBits = 0;
    if (g_schedulerHooks.confirmCornerQuit(
            Sj(u8"マウスによる画面四隅への移動を検出しました。\n\n強制的に終了します。よろしいですか？"),
            Sj(u8"[デバッグ機能]"))) {
        SetQuitFlag();
    }
}
