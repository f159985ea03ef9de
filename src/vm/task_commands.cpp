/*
 * Handlers that let a script work on tasks and query the script file list. Arguments are fetched
 * first; the task handlers then resolve a name to a node under g_taskRoot, whose payload is the
 * TaskRecord to read or change, and an empty name means the current task. CmdTaskStart creates or
 * moves a task through the helpers of task_frames and can restore a state through ParseTaskState,
 * which reads the text that CmdTaskInfo produces with FormatTaskStateAt. The return value tells
 * the caller whether to go on (kHandlerContinue) or stop (kHandlerStop).
 */
#include "vm/task_commands.h"

#include <cstring>
#include <string>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "vm/code_file.h"
#include "vm/command_ids.h"
#include "vm/command_args.h"
#include "vm/expression_numeric.h"
#include "vm/scheduler.h"
#include "vm/save_data.h"
#include "vm/script_data.h"
#include "vm/task_frames.h"
#include "vm/task_state.h"
#include "vm/variables.h"

namespace {


uint8_t NoEmote() { return 0; }

// Takes a zero-based index and never returns null: an index outside the list, a missing list or a
// null entry gives the empty text, so callers can store the result directly.
const char* ScriptFileName(int64_t file) {
    return (g_scriptFileNames && file >= 0 && file < g_scriptFileCount && g_scriptFileNames[file])
               ? g_scriptFileNames[file]
               : "";
}

// The variable type of a target, 0 when there is none.
uint8_t TargetType(const ArgTarget& t) {
    const VarRecord* v = FindVar(t.mId);
    return v ? v->mType : 0;
}

// A task name resolved against the task base path: 1 with the node (null
// when it does not exist), 0 after a report.
int FindTask(CommandId cmd, const char* name, std::string& path, ObjectNode** node) {
    const int resolved = ResolveNodePath(path, name, g_taskBasePath, false);
    if (resolved < 0) return 0;
    if (resolved == 1) {
        ReportErrorAt(101293, 1, CommandName(cmd), path.c_str());
        return 0;
    }
    *node = FindNodeByPath(g_taskRoot, path.c_str(), 0);
    // A null node still counts as success, because the callers treat a missing task differently:
    // CmdTaskStart may create it, CmdTaskInfo answers with 0 or an empty text.
    return 1;
}

// The new order of a task: "=", "+=" and, raised to 1 when below 1, "-=",
// "*=" and "/=" (a divisor 0 leaves the base); other operators leave it.
int64_t TaskOrder(int64_t base, uint8_t op, int64_t value) {
    int64_t r = base;
    switch (op) {
        case 0: return value;
        // Like "=", this skips the lower limit: base 3 with "+=" -5 gives -2, while base 3 with
        // "-=" 5 gives 1.
        case 1: return vm::WrapAdd(base, value);
        case 2: r = vm::WrapSub(base, value); break;
        case 3: r = vm::WrapMul(base, value); break;
        case 4: r = value == 0 ? base : vm::WrapDiv(base, value); break;
        default: return base;
    }
    return r < 1 ? 1 : r;
}

}  // namespace

EmoteAvailableHook g_emoteAvailableHook = NoEmote;

uint8_t CmdScriptFileInfo() {
    if (!FetchCommandArgs(kCmdScriptFileInfo)) return kHandlerStop;
    ArgTarget target;
    if (!ArgVarTarget(5, &target)) return kHandlerContinue;
    // n counts from 1 while the arrays count from 0: with three files, n = 3 reads index 2, and n
    // = 0 or 4 is outside the list and answers 0 or an empty text.
    const int64_t n = ArgInt(4);
    const bool inList = n >= 1 && n <= g_scriptFileCount;
    if (ArgGiven(1)) {
        SetVarElementNumber(target.mId, target.mElement, g_scriptFileCount);
    } else if (ArgGiven(2)) {
        SetVarElementNumber(target.mId, target.mElement, inList && g_scriptFileValues ? g_scriptFileValues[n - 1] : 0);
    } else if (ArgGiven(0)) {
        SetVarElementString(target.mId, target.mElement, inList ? ScriptFileName(n - 1) : "");
    } else if (ArgGiven(3)) {
        SetVarElementNumber(target.mId, target.mElement, g_emoteAvailableHook());
    } else {
        SetVarElementNumber(target.mId, target.mElement, 0);
    }
    return QuitRequested() ? kHandlerStop : kHandlerContinue;
}

uint8_t CmdTaskStart() {
    if (!FetchCommandArgs(kCmdTaskStart)) return kHandlerStop;
    const char* name = ArgText(0);
    std::string path;
    ObjectNode* node = nullptr;
    if (name[0] == 0) {
        node = g_curTaskNode;
        if (node && node->mName) path = node->mName;
    } else if (!FindTask(kCmdTaskStart, name, path, &node)) {
        return kHandlerStop;
    }

    int64_t order = 1;
    // With slot 37 given, slot 3 is the resume order handled at the end, not this task's order. A
    // task that does not exist yet counts from base 1, so "+=" 4 creates it with order 5.
    if (ArgGiven(3) && !ArgGiven(37)) {
        const int64_t base = node ? static_cast<int32_t>(node->mPriority) : 1;
        order = TaskOrder(base, ArgAssignOp(3), ArgInt(3));
        if (node && node->mParent) {
            RemoveChildFromList(node->mParent, node);
            InsertChildByPriority(node->mParent, node, order);
        }
    }

    if (!node && !ArgGiven(34)) {
        ReportErrorAt(101400, 1, CommandName(kCmdTaskStart), path.c_str());
        return kHandlerStop;
    }
    TaskRecord* t = node ? static_cast<TaskRecord*>(node->mPayload) : nullptr;
    if (ArgGiven(34)) {
        const char* labelName = ArgText(34);
        const int32_t n = FindLabel(labelName, std::strlen(labelName));
        if (n < 0) {
            ReportErrorAt(108180, 1, labelName);
            return kHandlerStop;
        }
        const LabelRecord& label = *g_labels[n];
        // The file comes first, so a task is never created or moved without one.
        static TaskRecord noTask;  // a record without a file: the file is loaded
        if (!PrepareTaskFile(t ? t : &noTask, label.mFile)) return kHandlerStop;
        if (!node) {
            node = CreateNode(g_taskRoot, path.c_str(), 0, order);
            if (!node) return kHandlerStop;
            t = CreateTaskRecord(node);
            // A node without a record must not stay in the tree, where later lookups would find
            // it, so it is unlinked and freed again.
            if (!t) {
                UnlinkNodeFromParent(node);
                DestroyNodeStorage(node);
                return kHandlerStop;
            }
        }
        if (!t || !ChangeTaskFile(t, label.mFile)) return kHandlerStop;
        t->mPc = label.mStart;
        // Old parameters are wiped before the new ones are read, so an argument left out does not
        // keep the value of an earlier start.
        for (int k = 0; k < kTaskParams; ++k) {
            t->mIntParams[k] = 0;
            t->mRealParams[k] = 0.0;
            ClearOwnedText(&t->mStrParams[k]);
        }
        for (int k = 0; k < 10; ++k) {
            if (ArgGiven(static_cast<uint8_t>(4 + k))) t->mIntParams[k] = ArgInt(static_cast<uint8_t>(4 + k));
            if (ArgGiven(static_cast<uint8_t>(14 + k))) {
                t->mRealParams[k] = static_cast<double>(ArgInt(static_cast<uint8_t>(14 + k)));
            }
        }
    }
    if (!t) return kHandlerStop;

    if (ArgGiven(1)) t->mEnableA = static_cast<uint8_t>(ArgInt(1));
    if (ArgGiven(2)) t->mEnableB = static_cast<uint8_t>(ArgInt(2));
    // This comes after the label, so a restored state replaces the file and position the label
    // set.
    if (ArgGiven(35)) {
        const int s = ArgSlotOf(35);
        if (ParseTaskState(std::string_view(g_argStr[s] ? g_argStr[s] : "", g_argStrLen[s]), t) == 0) return kHandlerStop;
    }
    // Reached only when the steps above succeeded, so a failed command does not request the rerun.
    // Without slot 3, g_taskResumeOrder keeps its value.
    if (ArgGiven(37)) {
        g_taskRerun = 1;
        if (ArgGiven(3)) g_taskResumeOrder = ArgInt(3);
    }
    return kHandlerContinue;
}

uint8_t CmdTaskDelete() {
    if (!FetchCommandArgs(kCmdTaskDelete)) return kHandlerStop;
    const char* name = ArgText(0);
    if (name[0] == 0) {
        if (!g_curTask || g_curTask->mSystemTask) {
            ReportErrorAt(101420, 1, CommandName(kCmdTaskDelete));
            return kHandlerStop;
        }
        // The running task is gone after this call, so the handler must stop and not let the
        // caller run its next instruction.
        DeleteTaskNode(g_curTaskNode);
        return kHandlerStop;
    }
    std::string path;
    ObjectNode* node = nullptr;
    if (ResolveNodePath(path, name, g_taskBasePath, false) < 0) return kHandlerStop;
    if (path == "SYSTEM") {
        ReportErrorAt(101420, 1, CommandName(kCmdTaskDelete));
        return kHandlerStop;
    }
    node = FindNodeByPath(g_taskRoot, path.c_str(), 0);
    if (!node) {
        ReportErrorAt(101400, 1, CommandName(kCmdTaskDelete), path.c_str());
        return kHandlerStop;
    }
    // Names decide, as they always have: a task of the same name in another
    // group also ends the pass.
    const bool running = g_curTaskNode && g_curTaskNode->mName && node->mName &&
                         std::strcmp(g_curTaskNode->mName, node->mName) == 0;
    DeleteTaskNode(node);
    return running ? kHandlerStop : kHandlerContinue;
}

uint8_t CmdTaskInfo() {
    if (!FetchCommandArgs(kCmdTaskInfo)) return kHandlerStop;
    ArgTarget target;
    if (!ArgVarTarget(1, &target)) return kHandlerContinue;
    const uint32_t id = target.mId;
    const int64_t e = target.mElement;
    const char* name = ArgText(0);
    ObjectNode* node = nullptr;
    if (name[0] == 0) {
        node = g_curTaskNode;
    } else {
        std::string path;
        if (!FindTask(kCmdTaskInfo, name, path, &node)) return kHandlerStop;
    }
    const TaskRecord* t = node ? static_cast<const TaskRecord*>(node->mPayload) : nullptr;
    const uint8_t type = TargetType(target);
    // A missing task is no error here: the target gets the empty value of its own type, so a
    // script can probe for a task with slot 2, which answers 1 when it exists.
    if (!t) {
        if (type == kVarText) SetVarElementString(id, e, "");
        else if (type == kVarReal) SetVarElementReal(id, e, 0.0);
        else SetVarElementNumber(id, e, 0);
        return kHandlerContinue;
    }
    // Another task stands after the instruction it ran last; the current one
    // at the instruction that runs now.
    const int32_t position = (t == g_curTask) ? g_curInstr : t->mPc - 1;
    const int64_t line =
        (t->mLines && position >= 0 && position < t->mInstrCount) ? static_cast<int64_t>(t->mLines[position]) : 0;
    // Frame 0 belongs to the first call made, so its return file and line describe where the task
    // stands outside all subroutines. Without calls, that is the current place itself.
    const CallFrame* outer = t->mCallDepth > 0 ? t->mCallFrames[0] : nullptr;
    const int64_t outerFile = t->mCallDepth > 0 ? (outer ? outer->mReturnFile : 0) : t->mFile;
    const int64_t outerLine = t->mCallDepth > 0 ? (outer ? outer->mLine : 0) : line;
    auto number = [&](int64_t v) { SetVarElementNumber(id, e, v); };
    auto text = [&](const char* s) {
        if (type == kVarText) SetVarElementString(id, e, s);
    };

    // The first given slot in this order is answered; only slots 10 and 19, in the last branch,
    // are both looked at.
    if (ArgGiven(2)) number(1);
    else if (ArgGiven(3)) number(t->mEnableA);
    else if (ArgGiven(4)) number(t->mEnableB);
    else if (ArgGiven(5)) number(node->mPriority);
    else if (ArgGiven(6)) text(ScriptFileName(t->mFile));
    else if (ArgGiven(9)) text(ScriptFileName(outerFile));
    else if (ArgGiven(8)) number(line);
    else if (ArgGiven(11)) number(outerLine);
    else if (ArgGiven(12)) number(t->mMessageWords[0]);
    else if (ArgGiven(13)) number(t->mMessageWords[1]);
    else if (ArgGiven(16)) number(t->mIfDepth);
    else if (ArgGiven(17)) number(t->mCallDepth);
    else if (ArgGiven(18)) number(t->mLoopDepth);
    else if (ArgGiven(7)) number(t->mFile);
    else {
        if (ArgGiven(10)) number(outerFile);
        if (ArgGiven(19) && type == kVarText) {
            std::string state;
            if (FormatTaskStateAt(&state, t, position) < 0) return kHandlerStop;
            StoreLoadedText(id, e, state.data(), state.size());
        }
    }
    return QuitRequested() ? kHandlerStop : kHandlerContinue;
}
