// Task-state texts into the decoder: any bytes are refused or decoded within
// the text and the stacks, and what decodes writes back to a text that
// decodes to the same state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "vm/task_state.h"

namespace {

// Only entries below each depth are compared, since slots above it are not part of the state.
// mLength is left out here; the caller checks it against the rewritten size.
bool SameImage(const TaskStateImage& a, const TaskStateImage& b) {
    if (a.mIfDepth != b.mIfDepth || a.mCallDepth != b.mCallDepth || a.mLoopDepth != b.mLoopDepth) return false;
    for (int i = 0; i < a.mIfDepth; ++i) {
        if (a.mIfs[i].mLoopDepth != b.mIfs[i].mLoopDepth || a.mIfs[i].mIfInstr != b.mIfs[i].mIfInstr ||
            a.mIfs[i].mBlockEnd != b.mIfs[i].mBlockEnd) {
            return false;
        }
    }
    for (int i = 0; i < a.mCallDepth; ++i) {
        if (std::memcmp(&a.mCalls[i], &b.mCalls[i], sizeof a.mCalls[i]) != 0) return false;
    }
    for (int i = 0; i < a.mLoopDepth; ++i) {
        const LoopFrame &x = a.mLoops[i], &y = b.mLoops[i];
        if (x.mIfDepth != y.mIfDepth || x.mStart != y.mStart || x.mExit != y.mExit || x.mCounter != y.mCounter ||
            x.mCount != y.mCount) {
            return false;
        }
    }
    return a.mWord == b.mWord && a.mPc == b.mPc && a.mFileName == b.mFileName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static TaskStateImage first, second;
    // The images are static and so outlive a run; resetting them keeps one input's state from
    // leaking into the next.
    first = TaskStateImage{};
    if (DecodeTaskState(text, &first) != TaskStateFault::kNone) return 0;
    // These bounds must hold before SameImage uses the depths as loop limits into the stacks. A
    // depth equal to kStackFrames already aborts.
    if (first.mLength > size || first.mIfDepth >= kStackFrames || first.mCallDepth >= kStackFrames ||
        first.mLoopDepth >= kStackFrames) {
        std::abort();
    }
    std::string written;
    const size_t n = EncodeTaskState(&written, first, first.mFileName);
    second = TaskStateImage{};
    // The rewritten text must be as long as the part the decoder consumed, which may be shorter
    // than the input. second is compared only after its own decode succeeded.
    if (n != first.mLength || DecodeTaskState(written, &second) != TaskStateFault::kNone) std::abort();
    if (!SameImage(first, second)) std::abort();
    return 0;
}
