// The task-state text: format and parse round trips over stack depths, and
// every malformed text refused before the task changes.
#include <cstring>
#include <string>

#include "flow_fixture.h"
#include "vm/task_frames.h"
#include "vm/task_state.h"

using scriptfiles::FlowTest;

namespace {

// Writes task states as text, reads them back into a second task, and compares stacks, position
// and file, then feeds in damaged texts that must be refused. The fixture starts this two-file
// script first, because a state names its script file and the parser has to find that name among
// the loaded ones. FillStacks gives a task recognisable frames, and OwnedTask keeps each record
// alive for one scope. A refused text sets the global error state, so the refusal cases reset it
// between runs.
const char* kTwoFiles = R"(
*SYSTEM_START
wait frames=1
goto SYSTEM_START
.file 1 "Other.txt" 9
*OTHER
wait frames=1
goto OTHER
)";

struct OwnedTask {
    // Must stay declared before mTask, whose initialiser passes this node's address. The
    // destructor releases through the same node, so an OwnedTask must not be copied.
    ObjectNode mNode{};
    TaskRecord* mTask = CreateTaskRecord(&mNode);
    ~OwnedTask() { ReleaseTaskRecord(&mNode); }
};

// Fills the task's stacks with values that tell every field apart.
void FillStacks(TaskRecord* t, int ifs, int calls, int loops) {
    // Each field has its own number range and grows with i, so swapped fields and swapped frames
    // both show. IF frame 2, for example, is {3, 102, 202}.
    for (int i = 0; i < ifs; ++i) *EnsureIfFrame(t, i) = IfFrame{uint8_t(i + 1), 100 + i, 200 + i};
    for (int i = 0; i < calls; ++i) {
        CallFrame* f = EnsureCallFrame(t, i);
        f->mCallerIfDepth = uint8_t(i + 2);
        f->mCallerLoopDepth = uint8_t(i + 3);
        f->mReturnInstr = 300 + i;
        f->mReturnFile = uint16_t(i % 2);
    }
    for (int i = 0; i < loops; ++i) {
        *EnsureLoopFrame(t, i) = LoopFrame{uint8_t(i + 4), 400 + i, 500 + i, 7 + i, -1};
    }
    // The depths are set after the frames exist, since readers index the frame arrays by them. The
    // greatest depth used here, 63, fits into int8_t.
    t->mIfDepth = int8_t(ifs);
    t->mCallDepth = int8_t(calls);
    t->mLoopDepth = int8_t(loops);
}

class TaskStateTest : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        Start(kTwoFiles);
    }
    // Clears both the stored error and the quit flag that a refused text may have raised.
    void ResetErrors() {
        ResetErrorStateForTests();
        g_quitFlag.store(0);
    }
};

TEST_F(TaskStateTest, FormatThenParseGivesTheSameStacksPositionAndFile) {
    struct Depths {
        int ifs, calls, loops;
    };
    // Covers empty stacks, single frames, uneven mixes and 63, the greatest depth below the 64
    // that is refused further down.
    const Depths cases[] = {{0, 0, 0}, {1, 1, 1}, {3, 0, 2}, {0, 3, 0}, {63, 63, 63}};
    for (const Depths& d : cases) {
        SCOPED_TRACE(std::to_string(d.ifs) + "/" + std::to_string(d.calls) + "/" + std::to_string(d.loops));
        OwnedTask from, to;
        FillStacks(from.mTask, d.ifs, d.calls, d.loops);
        ASSERT_TRUE(ChangeTaskFile(from.mTask, 1));
        from.mTask->mPc = 2;
        // Has its top bit set, so a word cut short or sign-extended on the way would not compare
        // equal.
        from.mTask->mMessageWords[0] = 0xDEADBEEF;
        std::string text;
        const int n = FormatTaskState(&text, from.mTask);
        const size_t name = std::strlen("Other.txt");
        // An IF frame takes 18 bytes, a call frame 20 and a loop frame 34. Depths 1/1/1 with
        // "Other.txt" give 8 + 2 + 18 + 2 + 20 + 2 + 34 + 24 + 9 = 119.
        EXPECT_EQ(size_t(n), 8 + 2 + 18u * d.ifs + 2 + 20u * d.calls + 2 + 34u * d.loops + 24 + name);
        EXPECT_EQ(text.size(), size_t(n));

        text += "trailing";  // the state has no terminator of its own
        ASSERT_EQ(ParseTaskState(text, to.mTask), size_t(n)) << LastErrorMessage();
        const TaskRecord& a = *from.mTask;
        const TaskRecord& b = *to.mTask;
        EXPECT_EQ(b.mIfDepth, d.ifs);
        EXPECT_EQ(b.mCallDepth, d.calls);
        EXPECT_EQ(b.mLoopDepth, d.loops);
        for (int i = 0; i < d.ifs; ++i) {
            EXPECT_EQ(b.mIfFrames[i]->mLoopDepth, a.mIfFrames[i]->mLoopDepth);
            EXPECT_EQ(b.mIfFrames[i]->mIfInstr, a.mIfFrames[i]->mIfInstr);
            EXPECT_EQ(b.mIfFrames[i]->mBlockEnd, a.mIfFrames[i]->mBlockEnd);
        }
        for (int i = 0; i < d.calls; ++i) {
            EXPECT_EQ(b.mCallFrames[i]->mCallerIfDepth, a.mCallFrames[i]->mCallerIfDepth);
            EXPECT_EQ(b.mCallFrames[i]->mCallerLoopDepth, a.mCallFrames[i]->mCallerLoopDepth);
            EXPECT_EQ(b.mCallFrames[i]->mReturnInstr, a.mCallFrames[i]->mReturnInstr);
            EXPECT_EQ(b.mCallFrames[i]->mReturnFile, a.mCallFrames[i]->mReturnFile);
        }
        for (int i = 0; i < d.loops; ++i) {
            EXPECT_EQ(b.mLoopFrames[i]->mIfDepth, a.mLoopFrames[i]->mIfDepth);
            EXPECT_EQ(b.mLoopFrames[i]->mStart, a.mLoopFrames[i]->mStart);
            EXPECT_EQ(b.mLoopFrames[i]->mExit, a.mLoopFrames[i]->mExit);
            EXPECT_EQ(b.mLoopFrames[i]->mCounter, a.mLoopFrames[i]->mCounter);
            EXPECT_EQ(b.mLoopFrames[i]->mCount, -1);
        }
        EXPECT_EQ(b.mMessageWords[0], 0xDEADBEEFu);
        EXPECT_EQ(b.mPc, 2);
        EXPECT_EQ(b.mFile, 1);
        EXPECT_EQ(b.mEntries, g_codeFiles[1]->mEntries);  // the file's tables came with it
    }
}

TEST_F(TaskStateTest, LoopValuesKeepOnlyTheirLow32Bits) {
    OwnedTask from, to;
    FillStacks(from.mTask, 0, 0, 1);
    // With bit 31 set, the low half reads back as a negative number, -2147483648. The count
    // 0x100000005 loses its upper half and becomes 5.
    from.mTask->mLoopFrames[0]->mCounter = 0x80000000LL;
    from.mTask->mLoopFrames[0]->mCount = 0x100000005LL;
    std::string text;
    FormatTaskState(&text, from.mTask);
    ASSERT_NE(ParseTaskState(text, to.mTask), 0u);
    EXPECT_EQ(to.mTask->mLoopFrames[0]->mCounter, -2147483648LL);
    EXPECT_EQ(to.mTask->mLoopFrames[0]->mCount, 5);
}

TEST_F(TaskStateTest, TheFileIsFoundWithoutRegardToCase) {
    OwnedTask from, to;
    std::string text;
    FormatTaskState(&text, from.mTask);  // file 0, "main.txt"
    // The name is the last part of the text. Its replacement has the same length, so the stored
    // length in front of it still fits.
    const size_t at = text.size() - std::strlen("main.txt");
    text.replace(at, std::string::npos, "MAIN.TXT");
    ASSERT_NE(ParseTaskState(text, to.mTask), 0u) << LastErrorMessage();
    EXPECT_EQ(to.mTask->mFile, 0);
}

TEST_F(TaskStateTest, MalformedTextsAreRefusedWithTheTaskUnchanged) {
    OwnedTask from;
    FillStacks(from.mTask, 2, 1, 1);
    std::string valid;
    FormatTaskState(&valid, from.mTask);
    // Offsets: tag 0-7, IF depth 8-9, IF frames 10-45, call depth 46-47.
    struct Case {
        const char* what;
        std::string text;
        int error;
    };
    // Numbers are written in letters with a = 0 to p = 15, high digit first: "ea" is 4 * 16 + 0 =
    // 64 and "pp" is 255. The length field is the eight letters before the name, so "aaaaaaap"
    // claims 15 bytes where 8 follow, and "aaaaaaal" claims the 11 of "main.txtXYZ".
    std::vector<Case> cases = {
        {"wrong tag", "\x09" + valid.substr(1), 900000},
        {"letter above p", valid.substr(0, 12) + "q" + valid.substr(13), 900000},
        {"capital letter", valid.substr(0, 8) + "A" + valid.substr(9), 900000},
        {"IF depth 64", valid.substr(0, 8) + "ea" + valid.substr(10), 900000},
        {"call depth 255", valid.substr(0, 46) + "pp" + valid.substr(48), 900000},
        {"name longer than the text", valid.substr(0, valid.size() - 8 - 8) + "aaaaaaap" + "main.txt", 900000},
        {"unknown file", valid.substr(0, valid.size() - 8 - 8) + "aaaaaaai" + "nope.txt", 102130},
        {"file name with a tail", valid.substr(0, valid.size() - 8 - 8) + "aaaaaaal" + "main.txtXYZ", 102130},
        {"empty", "", 900000},
    };
    // Every cut-short text too: each field and the name must lie inside it.
    for (size_t n = 1; n < valid.size(); ++n) cases.push_back({"cut short", valid.substr(0, n), 900000});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " (" + std::to_string(c.text.size()) + " bytes)");
        ResetErrors();
        OwnedTask to;
        // The target gets contents of its own, one IF frame and position 77, so that a parser that
        // cleared or partly filled it before refusing would be noticed.
        FillStacks(to.mTask, 1, 0, 0);
        to.mTask->mPc = 77;
        TaskRecord before;
        // A byte copy, not an assignment, because memcmp below also compares padding, which an
        // assignment need not preserve.
        std::memcpy(&before, to.mTask, sizeof before);
        EXPECT_EQ(ParseTaskState(c.text, to.mTask), 0u);
        EXPECT_EQ(LastErrorCode(), c.error);
        EXPECT_EQ(std::memcmp(&before, to.mTask, sizeof before), 0);
    }
    ResetErrors();
}

}  // namespace
