// A script task: where it runs, its waits, its parameters and its IF, call
// and loop stacks. Group nodes of the task tree carry one too, for the two
// run switches only.
#pragma once
#include <cstdint>

#include "core/types/code_file_record.h"

constexpr int kStackFrames = 64;   // per stack; opening level 64 is refused
constexpr int kFrameValues = 16;   // arguments / return values per kind
constexpr int kTaskParams = 16;

struct IfFrame {
    uint8_t mLoopDepth;  // loop depth at the IF
    int32_t mIfInstr;    // the IF instruction
    int32_t mBlockEnd;   // 0 after the block closed
};

struct LoopFrame {
    uint8_t mIfDepth;  // IF depth at the loop
    int32_t mStart;    // the instruction after the loop instruction
    int32_t mExit;     // the loop's end instruction
    int64_t mCounter;  // 1 on the first pass
    int64_t mCount;    // -1 = endless
};

// A growable text owned by a frame or a task.
struct OwnedText {
    char* mText;         // NUL-terminated, null until first stored
    uint32_t mCapacity;  // bytes of mText
};

// One group of up to 16 values of one kind with its count and given-flags.
struct CallFrame {
    uint8_t mCallerIfDepth;
    uint8_t mCallerLoopDepth;
    int32_t mReturnInstr;
    uint16_t mReturnFile;
    int32_t mLine;  // source line of the call
    int64_t mIntArgs[kFrameValues];
    double mRealArgs[kFrameValues];
    OwnedText mTextArgs[kFrameValues];
    int64_t mIntReturns[kFrameValues];
    double mRealReturns[kFrameValues];
    OwnedText mTextReturns[kFrameValues];
    // Counts as packed in the instruction (0-31); at most 16 are ever stored.
    uint8_t mIntArgCount, mRealArgCount, mTextArgCount;
    uint8_t mIntReturnCount, mRealReturnCount, mTextReturnCount;
    uint8_t mIntArgGiven[kFrameValues], mRealArgGiven[kFrameValues], mTextArgGiven[kFrameValues];
    uint8_t mIntReturnGiven[kFrameValues], mRealReturnGiven[kFrameValues], mTextReturnGiven[kFrameValues];
};

struct TaskRecord {
    int64_t mPassStamp;  // g_passCount of the last pass that visited the task
    uint8_t mSystemTask;
    uint8_t mClearTextPending;
    uint32_t mMessageWords[2];  // copied by the message-end command
    uint8_t mEnableA;           // the task runs only while mEnableA & mEnableB
    uint8_t mEnableB;
    int32_t mWaitFrames;
    uint32_t mWakeTime;  // 0 = no timed wait
    int32_t mPc;

    // The current code file's tables, copied whenever mFile changes.
    InstructionEntries* mEntries;  // [pc].mEntry[0] the hook, [1] the handler
    uint16_t* mPackedCounts;
    uint8_t* mArgCounts;
    ArgumentRecord** mArgRecords;  // per instruction its first argument record
    const uint8_t* mExprArea;
    uint32_t* mLines;
    int32_t mInstrCount;  // bounds mPc; 0 while no file is loaded
    uint16_t mFile;
    const CodeFileRecord* mCodeFile;  // the file the tables above came from

    int8_t mIfDepth;
    IfFrame* mIfFrames[kStackFrames];
    int8_t mCallDepth;
    CallFrame* mCallFrames[kStackFrames];
    int8_t mLoopDepth;
    LoopFrame* mLoopFrames[kStackFrames];

    int64_t mIntParams[kTaskParams];  // numbered 1-16
    double mRealParams[kTaskParams];
    OwnedText mStrParams[kTaskParams];
};
