/*
 * Gives a task the stack frames, text buffers and code tables it runs on. A file switch is split
 * in two: PrepareTaskFile does what can fail without touching the task, and ChangeTaskFile then
 * sets the file and its tables together. CopyCodeTables also serves start-up placement and hooks
 * script locations into error reports, which CurrentScriptLocation answers from g_curTask and
 * g_curInstr.
 */
#include "vm/task_frames.h"

#include <cstdlib>
#include <cstring>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "vm/code_file.h"
#include "vm/scheduler.h"
#include "vm/script_data.h"

namespace {

template <class Frame>
Frame* EnsureFrame(Frame** frames, int depth) {
    // A depth outside the stack gives null without a report; only a failed allocation reports
    // 100010.
    if (depth < 0 || depth >= kStackFrames) return nullptr;
    if (!frames[depth]) {
        frames[depth] = static_cast<Frame*>(std::calloc(1, sizeof(Frame)));
        if (!frames[depth]) ReportErrorCode(100010, 1);
    }
    return frames[depth];
}

// Reports carry the script location as soon as any task has code to run.
void EnsureErrorLocationHook() {
    if (!g_errorLocationHook) g_errorLocationHook = CurrentScriptLocation;
}

const CodeFileRecord* LoadedFile(uint16_t file) {
    if (static_cast<int32_t>(file) >= g_scriptFileCount || !g_codeFiles) return nullptr;
    if (!LoadCodeFile(file)) return nullptr;
    const CodeFileRecord* rec = g_codeFiles[file];
    return rec && rec->mLoaded ? rec : nullptr;
}

}  // namespace

IfFrame* EnsureIfFrame(TaskRecord* task, int depth) { return EnsureFrame(task->mIfFrames, depth); }
CallFrame* EnsureCallFrame(TaskRecord* task, int depth) { return EnsureFrame(task->mCallFrames, depth); }
LoopFrame* EnsureLoopFrame(TaskRecord* task, int depth) { return EnsureFrame(task->mLoopFrames, depth); }

bool StoreOwnedText(OwnedText* slot, const char* text, size_t length) {
    // The extra byte is for the terminator: a capacity of 8 holds 7 characters, and a length of 8
    // grows the buffer to 9. If growing fails, the old text stays in place.
    if (!slot->mText || slot->mCapacity < length + 1) {
        char* grown = static_cast<char*>(std::realloc(slot->mText, length + 1));
        if (!grown) {
            ReportErrorCode(100010, 1);
            return false;
        }
        slot->mText = grown;
        slot->mCapacity = static_cast<uint32_t>(length + 1);
    }
    if (length) std::memmove(slot->mText, text, length);
    slot->mText[length] = 0;
    return true;
}

void CopyCodeTables(TaskRecord* task, const CodeFileRecord* file) {
    task->mEntries = file->mEntries;
    task->mPackedCounts = file->mPackedCounts;
    task->mArgCounts = file->mArgCounts;
    task->mArgRecords = file->mArgRecords;
    task->mExprArea = file->mExprArea;
    task->mLines = file->mLines;
    task->mInstrCount = file->mInstrCount;
    task->mCodeFile = file;
    EnsureErrorLocationHook();
}

bool PrepareTaskFile(TaskRecord* task, uint16_t file) {
    if (task->mEntries && file == task->mFile) return true;
    if (LoadedFile(file)) return true;
    // While quitting, the failure is returned without another report.
    if (!QuitRequested()) {
        char path[20];
        CodeFilePath(file, path);
        ReportErrorAt(104060, 1, path);
    }
    return false;
}

bool ChangeTaskFile(TaskRecord* task, uint16_t file) {
    if (task->mEntries && file == task->mFile) return true;
    if (!PrepareTaskFile(task, file)) return false;
    // Nothing is written before the file is known to be loaded. mPc is left alone, so the caller
    // must set a position that belongs to the new file.
    task->mFile = file;
    CopyCodeTables(task, g_codeFiles[file]);
    return true;
}

void PlaceTaskAtLabel(TaskRecord* task, const LabelRecord& label, const CodeFileRecord* file) {
    if (!task || !file) return;
    task->mFile = label.mFile;
    CopyCodeTables(task, file);
    task->mPc = label.mStart;
    // A depth of kStackFrames or more becomes 0. Only the depths are set; no frames are opened
    // here.
    task->mIfDepth = static_cast<int8_t>(label.mIfDepth < kStackFrames ? label.mIfDepth : 0);
    task->mLoopDepth = static_cast<int8_t>(label.mLoopDepth < kStackFrames ? label.mLoopDepth : 0);
}

bool CurrentScriptLocation(std::string& file, int& line) {
    const TaskRecord* t = g_curTask;
    if (!t || !t->mEntries) return false;
    file = (g_scriptFileNames && static_cast<int32_t>(t->mFile) < g_scriptFileCount && g_scriptFileNames[t->mFile])
               ? g_scriptFileNames[t->mFile]
               : "";
    line = (t->mLines && g_curInstr >= 0 && g_curInstr < t->mInstrCount) ? static_cast<int>(t->mLines[g_curInstr]) : 0;
    return true;
}
