// A script task: where it runs, its waits and its IF, call and loop stacks.
#pragma once
#include <cstdint>

struct IfFrame {
    int32_t mState;
};
struct CallFrame {
    int32_t mReturnFile;
};
struct LoopFrame {
    int32_t mStart;
};

struct TaskRecord {
    uint8_t mIsSystemTask;
    uint8_t mRunEnabled;
    uint8_t mRunEnabled2;
    IfFrame* mIfFrames;
    CallFrame* mCallFrames;
    LoopFrame* mLoopFrames;
};
