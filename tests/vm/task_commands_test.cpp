// Commands 94-97 in assembled scripts: tasks started, re-started, ordered,
// queried, saved into a text and deleted by name.
#include <algorithm>
#include <cstring>
#include <string>

#include "flow_fixture.h"
#include "platform/text.h"
#include "vm/task_state.h"

using scriptfiles::FlowTest;

namespace {

// Assembles small scripts, runs them for a set number of frames, and compares the task nodes,
// script variables and last error they leave with the expected values. SYSTEM_START issues the
// commands under test and then goes to an idle loop, so SYSTEM is still there when the checks run.
// Tables of cases share one test body, which rebuilds the fixture through Fresh before each case
// because tasks and errors are held in globals. Node and Task look names up under g_taskRoot and
// return live pointers, which must be read before the next Fresh.
class TaskCommandsTest : public FlowTest {
protected:
    // A fresh set for each case of a table.
    void Fresh() {
        // The test framework has already run SetUp once, so the first call takes down that unused
        // set. The last case is left standing for the framework's own TearDown, which keeps the
        // calls paired.
        TearDown();
        SetUp();
    }
    void TearDown() override {
        g_taskResumeOrder = 0;  // a run-now start may leave its resume point
        g_taskRerun = 0;
        FlowTest::TearDown();
    }
    ObjectNode* Node(const char* name) { return FindNodeByPath(g_taskRoot, name, 0); }
    // The cast is unchecked, so the name must be that of a task. A missing node gives null, and
    // the tests that read members directly rely on an earlier step having started the task.
    TaskRecord* Task(const char* name) {
        ObjectNode* n = Node(name);
        return n ? static_cast<TaskRecord*>(n->mPayload) : nullptr;
    }
};

// The literal opens with a newline, so it can be appended to a line that has none of its own. The
// wait ends the task's turn in each frame; without it the goto would spin inside one frame.
const char* kIdleLabel = R"(
*IDLE
wait frames=1
goto IDLE
)";

TEST_F(TaskCommandsTest, OrderOfNewAndExistingTasks) {
    // Each statement runs in SYSTEM's first frame; the order is read after it.
    struct Case {
        // May hold several script lines joined by \n, so that one case can start a task and then
        // change it.
        const char* statement;
        const char* task;
        // Compared with the node's mPriority, not with a value that the script reads back.
        int64_t order;
    };
    // A new task starts from base 1, so += 4 gives 5; an existing one starts from its present
    // order, so 30 /= 4 gives 7 by whole division. Results below 1 are raised to 1: 30 - 99 is -69
    // and ends as 1.
    const Case cases[] = {
        {"task name=\"t\", label=\"IDLE\"", "t", 1},
        {"task name=\"t\", label=\"IDLE\", order = 30", "t", 30},
        {"task name=\"t\", label=\"IDLE\", order += 4", "t", 5},
        {"task name=\"t\", label=\"IDLE\", order -= 5", "t", 1},  // 1 - 5 raised to 1
        {"task name=\"t\", label=\"IDLE\", order *= 0", "t", 1},
        {"task name=\"t\", label=\"IDLE\", order /= 0", "t", 1},  // a divisor 0 leaves the base
        {"task name=\"t\", label=\"IDLE\", order %= 3", "t", 1},  // other operators leave it
        {"task name=\"t\", label=\"IDLE\", order = 30\ntask name=\"t\", order -= 10", "t", 20},
        {"task name=\"t\", label=\"IDLE\", order = 30\ntask name=\"t\", order /= 4", "t", 7},
        {"task name=\"t\", label=\"IDLE\", order = 30\ntask name=\"t\", order -= 99", "t", 1},
        // With the run-now switch the order is the resume point, not the task's.
        {"task name=\"t\", label=\"IDLE\", order = 30\ntask name=\"t\", order = 3, now=1", "t", 30},
        {"task order = 42", "SYSTEM", 42},  // no name: the running task
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        Fresh();
        Start(std::string("*SYSTEM_START\n") + c.statement + "\ngoto IDLE\n" + kIdleLabel);
        Frames(1);
        ExpectClean();
        // Stops the test here if the node is missing, since the next line dereferences it.
        ASSERT_NE(Node(c.task), nullptr);
        EXPECT_EQ(Node(c.task)->mPriority, c.order);
    }
}

// Follows one worker through three starts: with a label, with another label while it stands in a
// loop, and with neither label nor parameters. The variables begin at -1 so that a 0 read from a
// replaced parameter differs from a value that was never written.
TEST_F(TaskCommandsTest, StartWithALabelSetsParametersAndKeepsDepths) {
    auto r = Start(std::string(R"(
.var int got_i1 = -1
.var int got_i2 = -1
.var real got_r1 = -1
.var int restarted = 0
.var int depth_seen = -1
*SYSTEM_START
task name="w", label="WORKER", i1=5, r1=7, i10=10
wait frames=3
task name="w", label="AGAIN", i2=9
wait frames=1
task name="w", run1=0
goto IDLE
*WORKER
got_i1 = @67[1]
got_r1 = @68[1]
loop
  wait frames=1
endloop
*AGAIN
restarted = 1
got_i1 = @67[1]
got_i2 = @67[2]
taskinfo target=depth_seen, loopdepth=1
*AGAIN_IDLE
wait frames=1
goto AGAIN_IDLE
)") + kIdleLabel);
    // Two frames let the worker copy its parameters and enter its loop, while SYSTEM is still
    // inside its wait of three. Parameter numbers start at 1 in the script and at 0 in the record,
    // so i10 is found in mIntParams[9].
    Frames(2);
    ExpectClean();
    EXPECT_EQ(Var(r, "got_i1"), 5);
    EXPECT_EQ(Real(r, "got_r1"), 7.0);
    EXPECT_EQ(Task("w")->mIntParams[9], 10);
    EXPECT_EQ(Task("w")->mLoopDepth, 1);

    // Covers the rest of the first wait, the restart at AGAIN and the last start, with frames to
    // spare. AGAIN never opens a loop, so the depth of 1 it reports was left by the loop in
    // WORKER.
    Frames(8);
    ExpectClean();
    EXPECT_EQ(Var(r, "restarted"), 1);
    EXPECT_EQ(Var(r, "got_i1"), 0);  // every parameter was replaced
    EXPECT_EQ(Var(r, "got_i2"), 9);
    EXPECT_EQ(Var(r, "depth_seen"), 1);  // the stacks stayed the task's own
    EXPECT_EQ(Task("w")->mIntParams[9], 0);
    EXPECT_EQ(Task("w")->mEnableA, 0);  // the last start changed only the switch
    EXPECT_EQ(Task("w")->mIntParams[1], 9);
}

TEST_F(TaskCommandsTest, StartErrors) {
    struct Case {
        const char* statement;
        int error;
    };
    // The last three rows name a task that does not exist yet and fail for one reason each: a
    // label not in the script, a name ending in a slash, and a state text that does not parse.
    const Case cases[] = {
        {"task name=\"nobody\"", 101400},              // no task and no label
        {"task name=\"w\", label=\"NO_SUCH\"", 108180},
        {"task name=\"group/\", label=\"IDLE\"", 101293},
        {"task name=\"w\", label=\"IDLE\", state=\"garbage\"", 900000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        Fresh();
        Start(std::string("*SYSTEM_START\n") + c.statement + "\ngoto IDLE\n" + kIdleLabel);
        Frames(1);
        // These errors are fatal to the run, so the quit request is checked along with the code.
        EXPECT_TRUE(QuitRequested());
        EXPECT_EQ(LastErrorCode(), c.error) << LastErrorMessage();
    }
}

TEST_F(TaskCommandsTest, DeleteByNameAndItself) {
    struct Case {
        const char* program;
        int error;         // 0: none
        int64_t after;     // what the next statement of SYSTEM left
        bool workerGone;
    };
    // The error rows stop at the check of the code, so their last two values are placeholders that
    // are not compared.
    const Case cases[] = {
        {"taskdelete", 101420, 0, false},  // SYSTEM cannot end itself
        {"taskdelete name=\"SYSTEM\"", 101420, 0, false},
        {"taskdelete name=\"nobody\"", 101400, 0, false},
        // Deleting another task goes on with the next instruction.
        {"task name=\"w\", label=\"WORKER\"\ntaskdelete name=\"w\"", 0, 1, true},
        // A task that deletes itself stops there.
        {"task name=\"w\", label=\"SELF\"", 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        Fresh();
        // WORKER loops without end, so its node can vanish only through the delete command. SELF
        // has a statement after its taskdelete, and worker_after would become 1 if a task ran on
        // after deleting itself.
        auto r = Start(std::string(".var int after = 0\n.var int worker_after = 0\n*SYSTEM_START\n") + c.program +
                       "\nafter = 1\ngoto IDLE\n*WORKER\nwait frames=1\ngoto WORKER\n"
                       "*SELF\ntaskdelete\nworker_after = 1\ngoto IDLE\n" + kIdleLabel);
        Frames(3);
        EXPECT_EQ(LastErrorCode(), c.error);
        if (c.error != 0) continue;
        ExpectClean();
        EXPECT_EQ(Var(r, "after"), c.after);
        EXPECT_EQ(Var(r, "worker_after"), 0);
        // Compares two booleans, so a node that is wrongly present and one that is wrongly absent
        // both fail.
        EXPECT_EQ(Node("w") == nullptr, c.workerGone);
    }
}

// Starts the same name 200 times, once per frame, with a worker that deletes itself as its first
// act. Nodes left behind would show up in the root's count.
TEST_F(TaskCommandsTest, ManyStartedAndDeletedTasksDoNotAccumulate) {
    auto r = Start(std::string(R"(
.var int rounds = 0
*SYSTEM_START
loop 200
  task name="w", label="WORKER"
  wait frames=1
  rounds += 1
endloop
goto IDLE
*WORKER
taskdelete
)") + kIdleLabel);
    // The 200 rounds take one wait each; the five further frames let SYSTEM leave the loop and the
    // last worker finish.
    Frames(205);
    ExpectClean();
    EXPECT_EQ(Var(r, "rounds"), 200);
    EXPECT_EQ(Node("w"), nullptr);
    EXPECT_EQ(g_taskRoot->mListCount, 2);  // the anonymous group and SYSTEM
}

TEST_F(TaskCommandsTest, InfoSwitchesInTheirOrder) {
    // The worker ends up one gosub and one loop deep with no open IF, which gives the depths
    // expected below. The starting values -7 and "unset" match no expected result, so a query that
    // writes nothing fails.
    const std::string program = std::string(R"(
.var int n = -7
.var real x = -7
.var string s = "unset"
*SYSTEM_START
task name="w", label="WORKER", order = 7, run2 = 3
wait frames=2
QUERY
goto IDLE
*WORKER
gosub SUB
*SUB
loop
  wait frames=1 // the worker waits here
endloop
)") + kIdleLabel;
    struct Case {
        const char* query;
        const char* var;
        std::string expected;
    };
    // Where a row gives two switches, one decides: order over ifdepth yields 7 instead of 0, and
    // loopdepth over file yields 1 instead of 0. A missing task is no error here but gives 0 or an
    // empty text.
    const Case cases[] = {
        {"taskinfo name=\"w\", target=n, exists=1, enablea=1", "n", "1"},
        {"taskinfo name=\"w\", target=n, enablea=1", "n", "1"},
        {"taskinfo name=\"w\", target=n, enableb=1", "n", "3"},
        {"taskinfo name=\"w\", target=n, order=1, ifdepth=1", "n", "7"},
        {"taskinfo name=\"w\", target=s, filename=1", "s", "main.txt"},
        {"taskinfo name=\"w\", target=s, callfilename=1", "s", "main.txt"},
        {"taskinfo name=\"w\", target=n, calldepth=1, loopdepth=1", "n", "1"},
        {"taskinfo name=\"w\", target=n, loopdepth=1, file=1", "n", "1"},
        {"taskinfo name=\"w\", target=n, ifdepth=1", "n", "0"},
        {"taskinfo name=\"w\", target=n, file=1, callfile=1", "n", "0"},
        {"taskinfo name=\"w\", target=x, calldepth=1", "x", "1.0"},
        {"taskinfo name=\"nobody\", target=n, exists=1", "n", "0"},
        {"taskinfo name=\"nobody\", target=x, exists=1", "x", "0.0"},
        {"taskinfo name=\"nobody\", target=s, filename=1", "s", ""},
        {"taskinfo target=n, calldepth=1", "n", "0"},  // no name: SYSTEM itself
        {"taskinfo target=n, order=1", "n", "100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Fresh();
        std::string text = program;
        text.replace(text.find("QUERY"), 5, c.query);
        auto r = Start(text);
        // The wait of two frames puts the query into the third, when the worker already stands in
        // its loop.
        Frames(3);
        ExpectClean();
        std::string got;
        // std::to_string prints a real with six decimals, so the text is cut to the expected
        // length: 1.000000 becomes 1.0.
        if (std::string(c.var) == "s") got = Text(r, "s");
        else if (std::string(c.var) == "x") got = std::to_string(Real(r, "x")).substr(0, c.expected.size());
        else got = std::to_string(Var(r, "n"));
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(TaskCommandsTest, InfoLinesAreThoseOfTheLastAndTheRunningInstruction) {
    const std::string text = std::string(R"(
.var int other = 0
.var int own = 0
.var int outer = 0
*SYSTEM_START
task name="w", label="WORKER"
wait frames=2
taskinfo name="w", target=other, line=1
taskinfo target=own, line=1
taskinfo name="w", target=outer, callline=1
goto IDLE
*WORKER
gosub SUB
*SUB
loop
  wait frames=1
endloop
)") + kIdleLabel;
    auto r = Start(text);
    Frames(3);
    ExpectClean();
    // Source lines count from the top of the assembled text.
    const std::string full = std::string(scriptfiles::kFrameVars) + text;
    auto lineOf = [&](const std::string& marker) {
        const size_t at = full.find(marker);
        return int64_t(std::count(full.begin(), full.begin() + at, '\n') + 1);
    };
    EXPECT_EQ(Var(r, "other"), lineOf("  wait frames=1"));
    EXPECT_EQ(Var(r, "own"), lineOf("taskinfo target=own"));
    EXPECT_EQ(Var(r, "outer"), lineOf("gosub SUB"));
}

// The copy is started at IDLE, but the restored state replaces that position and the empty stacks
// with those of the worker: one call and two loops. A loop without a number carries the count -1.
TEST_F(TaskCommandsTest, StateSavedIntoATextRestoresAnotherTask) {
    auto r = Start(std::string(R"(
.var string st = ""
.var int state_length = 0
*SYSTEM_START
task name="w", label="WORKER"
wait frames=2
taskinfo name="w", target=st, state=1
task name="copy", label="IDLE", state=st
goto IDLE
*WORKER
gosub SUB
*SUB
loop 5
  loop
    wait frames=1
  endloop
endloop
)") + kIdleLabel);
    Frames(3);
    ExpectClean();
    const TaskRecord* w = Task("w");
    const TaskRecord* copy = Task("copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->mCallDepth, 1);
    EXPECT_EQ(copy->mLoopDepth, 2);
    EXPECT_EQ(copy->mLoopFrames[0]->mCount, 5);
    EXPECT_EQ(copy->mLoopFrames[1]->mCount, -1);
    EXPECT_EQ(copy->mCallFrames[0]->mReturnInstr, w->mCallFrames[0]->mReturnInstr);
    // The state stood at the worker's last instruction, the wait, which the
    // copy then ran again: both now stand after it.
    EXPECT_EQ(copy->mPc, w->mPc);
    // Tag, three depths, one call frame, two loop frames, the fixed tail and the name: 8 + 2 + 2 +
    // 20 + 2 + 68 + 24 + 8 = 134 bytes.
    EXPECT_EQ(Text(r, "st").size(), 8 + 2 + 2 + 20 + 2 + 2 * 34 + 24 + std::strlen("main.txt"));
}

TEST_F(TaskCommandsTest, ScriptFileInfo) {
    const std::string program = R"(
.var int n = -7
.var string s = "unset"
*SYSTEM_START
QUERY
goto IDLE
.file 1 "Other.txt" 9
*IDLE
wait frames=1
goto IDLE
)";
    struct Case {
        const char* query;
        bool text;
        std::string expected;
    };
    // Of several switches, count is taken before value and value before name. The number n=2
    // reaches the entry declared as .file 1, while 0 and 3 lie outside the two files and give an
    // empty text or 0.
    const Case cases[] = {
        {"fileinfo count=1, value=1, name=1, n=2, target=n", false, "2"},
        {"fileinfo value=1, name=1, n=2, target=n", false, "9"},
        {"fileinfo value=1, n=3, target=n", false, "0"},
        {"fileinfo name=1, n=2, target=s", true, "Other.txt"},
        {"fileinfo name=1, n=0, target=s", true, ""},
        {"fileinfo emote=1, target=n", false, "0"},
        {"fileinfo target=n", false, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Fresh();
        std::string text = program;
        text.replace(text.find("QUERY"), 5, c.query);
        auto r = Start(text);
        Frames(1);
        ExpectClean();
        EXPECT_EQ(c.text ? Text(r, "s") : std::to_string(Var(r, "n")), c.expected);
    }
}

}  // namespace
