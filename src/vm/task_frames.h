// The frames of a task's IF, call and loop stacks (allocated zero-filled on
// first use and reused), frame texts, and moving a task between code files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/types/code_file_record.h"
#include "core/types/label_record.h"
#include "core/types/task_record.h"

// The frame at depth d, allocated when needed; null after 100010 (fatal).
IfFrame* EnsureIfFrame(TaskRecord* task, int depth);
CallFrame* EnsureCallFrame(TaskRecord* task, int depth);
LoopFrame* EnsureLoopFrame(TaskRecord* task, int depth);

// The innermost loop's counter (system variable 48); 0 outside loops.
inline int64_t InnermostLoopCounter(const TaskRecord* t) {
    if (!t || t->mLoopDepth <= 0 || t->mLoopDepth > kStackFrames) return 0;
    const LoopFrame* lf = t->mLoopFrames[t->mLoopDepth - 1];
    return lf ? lf->mCounter : 0;
}

// The lowest IF and loop depths the running code may close or leave: inside
// a subroutine, the caller's blocks belong to the caller (and maybe to
// another file).
inline const CallFrame* CallerFrame(const TaskRecord* t) {
    return t->mCallDepth > 0 && t->mCallDepth <= kStackFrames ? t->mCallFrames[t->mCallDepth - 1] : nullptr;
}
inline int IfFloor(const TaskRecord* t) {
    const CallFrame* f = CallerFrame(t);
    return f ? f->mCallerIfDepth : 0;
}
inline int LoopFloor(const TaskRecord* t) {
    const CallFrame* f = CallerFrame(t);
    return f ? f->mCallerLoopDepth : 0;
}

// The end of a loop's body with its frame f (the innermost): the next pass,
// or the loop closed.
inline void EndLoopPass(TaskRecord* t, LoopFrame* f) {
    if (f->mCount == -1 || f->mCounter < f->mCount) {
        ++f->mCounter;
        t->mPc = f->mStart;
        t->mIfDepth = static_cast<int8_t>(f->mIfDepth);
    } else {
        --t->mLoopDepth;
        f->mCounter = f->mCount = 0;
        f->mStart = 0;
    }
}

// Stores a text into a frame or parameter buffer, growing it; false after 100010.
bool StoreOwnedText(OwnedText* slot, const char* text, size_t length);
inline void ClearOwnedText(OwnedText* slot) {
    if (slot->mText) slot->mText[0] = 0;
}

// Copies a loaded file's six code tables into the task.
void CopyCodeTables(TaskRecord* task, const CodeFileRecord* file);
// Makes `file` the task's current script file (loading it when needed);
// staying in the same file changes nothing. False after a fatal report: a
// file that cannot be loaded is reported (104060) and the task keeps its file.
bool ChangeTaskFile(TaskRecord* task, uint16_t file);
// True when the task may run `file` now (loading it when needed, as
// ChangeTaskFile), without changing the task.
bool PrepareTaskFile(TaskRecord* task, uint16_t file);

// Start-up placement of a task at a label.
void PlaceTaskAtLabel(TaskRecord* task, const LabelRecord& label, const CodeFileRecord* file);

// The running script's file name and source line, for error reports.
bool CurrentScriptLocation(std::string& file, int& line);
