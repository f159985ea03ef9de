// The task-state text: a task's IF, call and loop stacks, its message word,
// position and script file written as letters 'a'..'p' (one per 4-bit digit,
// most significant first), so a script can keep a task's state in a text
// variable and restore it later.
//
// The texts come back from script variables, which save files carry, so the
// reader trusts nothing: it checks every length, letter and depth and decodes
// into a separate image before anything in a task changes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/types/task_record.h"

// The eight raw bytes that open every task-state text.
inline constexpr char kTaskStateTag[8] = {1, 2, 3, 4, 5, 6, 7, 8};
// At most this many bytes of the file name are compared with the script files.
constexpr size_t kTaskStateNameCompare = 262;

struct TaskStateCall {
    uint8_t mCallerIfDepth;
    uint8_t mCallerLoopDepth;
    int32_t mReturnInstr;
    uint16_t mReturnFile;
};

// A decoded text, not yet applied to any task.
struct TaskStateImage {
    int mIfDepth;
    IfFrame mIfs[kStackFrames - 1];
    int mCallDepth;
    TaskStateCall mCalls[kStackFrames - 1];
    int mLoopDepth;
    LoopFrame mLoops[kStackFrames - 1];
    uint32_t mWord;  // the first message word
    int32_t mPc;
    std::string_view mFileName;  // points into the decoded text
    size_t mLength;              // characters the state takes in the text
};

enum class TaskStateFault : uint8_t {
    kNone,
    kBadTag,      // the text does not open with the tag
    kShort,       // a field runs past the end of the text
    kBadLetter,   // a digit outside 'a'..'p'
    kTooDeep,     // a stack depth of 64 or more
};

// Decodes without touching any task. The text may run on after the state.
TaskStateFault DecodeTaskState(std::string_view text, TaskStateImage* out);

// Appends the task's state to *out; returns the length written, or -1 when
// either pointer is null.
int FormatTaskState(std::string* out, const TaskRecord* task);
// The same with another position in place of the task's mPc.
int FormatTaskStateAt(std::string* out, const TaskRecord* task, int32_t position);
// The same from a decoded image and a file name (the codec's inverse).
size_t EncodeTaskState(std::string* out, const TaskStateImage& image, std::string_view fileName);

// Restores a task from a text: decodes it, finds the script file (the first
// file whose name matches without regard to case), loads it and only then
// changes the task. Returns the characters consumed, or 0 after a fatal
// report (900000 for a malformed text, 102130 for an unknown file, 100010,
// 104060) with the task unchanged.
size_t ParseTaskState(std::string_view text, TaskRecord* task);
