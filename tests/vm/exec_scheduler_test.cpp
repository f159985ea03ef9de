// The scheduler: walk order over the task tree, handler results, frame and
// time waits on the virtual clock, run switches, rerun and resume passes, the
// inactive hold and the debug corner check.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "engine/command_table.h"
#include "exec_fixture.h"
#include "platform/host.h"
#include "vm/scheduler.h"
#include "vm/script_data.h"
#include "vm/system_variables.h"
#include "vm/task_frames.h"

using vmtest::Code;
using vmtest::TestArg;
using vmtest::TestInstr;

namespace {

// Test commands in ids without handlers of their own.
constexpr uint8_t kLog = 16, kLogStop = 17, kIdle = 18, kRerun = 19;

std::vector<std::string> g_log;

void Log() { g_log.push_back(std::string(g_curTaskNode->mName) + ":" + std::to_string(g_curInstr)); }
uint8_t LogAndGo() {
    Log();
    return 0;
}
// The nonzero result ends the task's turn for this pass, but the program counter has already moved
// on, so the next pass continues after this instruction.
uint8_t LogAndStop() {
    Log();
    return 255;
}
// Stays on itself for ever.
uint8_t Idle() {
    Log();
    // Pointing the program counter back at this instruction makes the next pass run it again;
    // otherwise the task would run off the end of its program, which is a fatal error.
    g_curTask->mPc = g_curInstr;
    return 255;
}
int64_t g_resumeAt = 0;
uint8_t AskRerun() {
    Log();
    g_taskRerun = 1;
    g_taskResumeOrder = g_resumeAt;
    return 0;
}

struct Scheduler : vmtest::VmTest {
    ObjectNode* root = nullptr;
    std::vector<vmtest::TestCodeFile*> files;
    // Holds the nodes made by Task and Group so that TearDown can find those no longer linked
    // under root. A node that a pass has freed must be erased from here, or TearDown would read
    // freed memory.
    std::vector<ObjectNode*> nodes;
    const char* waitNames[2] = {"frames", "ms"};
    uint8_t waitKinds[2] = {0, 0};
    uint8_t waitRules[2] = {1, 0};

    void SetUp() override {
        VmTest::SetUp();
        // The table has to be ready before a test calls Task, because Build takes the handlers out
        // of g_cmdHandlers at that moment.
        InstallCommandHandlers();
        g_cmdHandlers[kLog] = LogAndGo;
        g_cmdHandlers[kLogStop] = LogAndStop;
        g_cmdHandlers[kIdle] = Idle;
        g_cmdHandlers[kRerun] = AskRerun;
        // Command 104 gets a two-argument description that points at members of this fixture, so
        // TearDown must clear the pointers before the fixture is destroyed.
        g_cmdArgCount[104] = 2;
        g_cmdArgNames[104] = waitNames;
        g_cmdArgKinds[104] = waitKinds;
        g_cmdArgRules[104] = waitRules;
        g_log.clear();
        g_taskRerun = 0;
        g_taskResumeOrder = 0;
        g_passCount = 0;
        g_inactivePaused = 0;
        g_runInBackground = 0;
        root = static_cast<ObjectNode*>(std::calloc(1, sizeof(ObjectNode)));
        plat::UseVirtualClock(true, 1000);
    }
    void TearDown() override {
        plat::UseVirtualClock(false);
        g_cmdArgCount[104] = 0;
        g_cmdArgNames[104] = nullptr;
        g_cmdArgKinds[104] = nullptr;
        g_cmdArgRules[104] = nullptr;
        g_schedulerHooks = SchedulerHooks{};
        RestoreHooks();
        for (auto* f : files) delete f;
        // The loose roots are collected before anything is freed: freeing one also frees its
        // descendants, which are in nodes too, so testing mParent while freeing could read a
        // released node.
        std::vector<ObjectNode*> unlinked;  // ended tasks and set-aside trees
        for (ObjectNode* n : nodes) {
            if (!n->mParent) unlinked.push_back(n);
        }
        for (ObjectNode* n : unlinked) vmtest::FreeTaskTree(n);
        vmtest::FreeTaskTree(root);
        g_devMode = 0;
        g_inactivePaused = 0;
        g_runInBackground = 0;
        VmTest::TearDown();
    }
    SchedulerHooks saved = g_schedulerHooks;
    void RestoreHooks() { g_schedulerHooks = saved; }

    // A task node under parent running the program.
    TaskRecord* Task(ObjectNode* parent, const char* name, int64_t order, const std::vector<TestInstr>& program) {
        ObjectNode* node = CreateNode(parent, name, 0, order);
        nodes.push_back(node);
        TaskRecord* t = CreateTaskRecord(node);
        auto* file = new vmtest::TestCodeFile;
        file->Build(program);
        files.push_back(file);
        vmtest::AttachTask(t, *file);
        return t;
    }
    ObjectNode* Group(ObjectNode* parent, const char* name, int64_t order) {
        ObjectNode* node = CreateNode(parent, name, 1, order);
        nodes.push_back(node);
        CreateTaskRecord(node);
        return node;
    }
    // A zero argument is left out altogether: Wait(2, 0) has only argument 0, Wait(0, 100) only
    // argument 1 and Wait(0, 0) none.
    static TestInstr Wait(int64_t frames, int64_t ms) {
        TestInstr in{104, {}};
        if (frames) in.mArgs.push_back(TestArg{0, 1, 0, Code().L(frames), -1});
        if (ms) in.mArgs.push_back(TestArg{1, 1, 0, Code().L(ms), -1});
        return in;
    }
    // Counting comes first because tasks are stamped with g_passCount. Ended tasks are freed after
    // the walk, so a pointer to one dangles once this returns. A requested rerun is not acted on
    // here; tests of that call RunSchedulerPasses.
    void Pass() {
        ++g_passCount;
        RunScriptTasks(root);
        FreeDeletedTasks();
    }
    std::string Log() const {
        std::string s;
        for (const std::string& e : g_log) s += (s.empty() ? "" : " ") + e;
        return s;
    }
};

TEST_F(Scheduler, WalkGoesFromTheHighestOrderAndLatestCreated) {
    const std::vector<TestInstr> idle = {{kIdle, {}}};
    Task(root, "A", 5, idle);
    ObjectNode* g = Group(root, "G", 7);
    Task(g, "G1", 1, idle);
    Task(g, "G2", 2, idle);
    Task(root, "B", 10, idle);
    Task(root, "C", 10, idle);
    Pass();
    // C and B share order 10 and C was created later, so it goes first. The walk then enters G (7)
    // and finishes its children, order 2 before 1, before it gets to A (5).
    EXPECT_EQ(Log(), "C:0 B:0 G2:0 G1:0 A:0");
    // Switching a group off stops its subtree without touching the tasks.
    static_cast<TaskRecord*>(g->mPayload)->mEnableB = 0;
    g_log.clear();
    Pass();
    EXPECT_EQ(Log(), "C:0 B:0 A:0");
    EXPECT_EQ(static_cast<TaskRecord*>(g->mFirstChild->mPayload)->mEnableA, 1);
}

TEST_F(Scheduler, NonzeroResultStopsTheTaskForThePass) {
    TaskRecord* t = Task(root, "T", 1, {{kLog, {}}, {kLogStop, {}}, {kLog, {}}, {kIdle, {}}});
    Pass();
    EXPECT_EQ(Log(), "T:0 T:1");
    EXPECT_EQ(t->mPc, 2);
    EXPECT_EQ(t->mPassStamp, g_passCount);
    g_log.clear();
    Pass();
    EXPECT_EQ(Log(), "T:2 T:3");
}

TEST_F(Scheduler, FrameWaitsCountVisits) {
    waitRules[0] = 0;  // the command table's rule would refuse -5 before the command sees it
    Task(root, "F", 1, {Wait(2, 0), {kLog, {}}, {kIdle, {}}});
    Task(root, "G", 2, {Wait(1, 0), {kLog, {}}, {kIdle, {}}});
    Task(root, "Z", 0, {Wait(0, 0), {kLog, {}}, {kIdle, {}}});  // both 0: no stop
    Task(root, "N", -1, {Wait(-5, 0), {kLog, {}}, {kIdle, {}}});  // negative: no wait
    Pass();
    // The wait itself writes no log entry, so the first index seen is 1. The pass that runs the
    // wait counts as the first: G with 1 frame goes on in pass 2 and F with 2 frames in pass 3.
    EXPECT_EQ(Log(), "Z:1 Z:2 N:1 N:2");
    g_log.clear();
    Pass();
    EXPECT_EQ(Log(), "G:1 G:2 Z:2 N:2");
    g_log.clear();
    Pass();
    EXPECT_EQ(Log(), "G:2 F:1 F:2 Z:2 N:2");
}

TEST_F(Scheduler, TimedWaitsUseTheWrappingDifference) {
    // Each case runs the wait at start, expects silence at the waitingAt times and the next
    // instruction at runsAt. In the second, 0xFFFFFFF0 + 0x20 wraps to 0x10, so 0xFFFFFFF8 must
    // still count as earlier although it is the larger number.
    struct Case {
        uint32_t start, ms;
        std::vector<uint32_t> waitingAt;
        uint32_t runsAt;
    };
    const Case cases[] = {
        {1000, 100, {1000, 1099}, 1100},                 // ends exactly at its time
        {0xFFFFFFF0u, 0x20, {0xFFFFFFF8u, 0xFFFFFFFFu}, 0x10},  // across the wrap
        {0xFFFFFF00u, 0x100, {0xFFFFFFFFu, 0}, 1},       // a sum of 0 is not "no wait"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        plat::SetVirtualClock(c.start);
        ObjectNode* holder = Group(root, "H", 0);
        TaskRecord* t = Task(holder, "W", 0, {Wait(0, c.ms), {kLog, {}}, {kIdle, {}}});
        Pass();
        // Zero in mWakeTime means no time wait. In the third case 0xFFFFFF00 + 0x100 wraps to
        // exactly 0, so another value has to be stored, and the task runs at 1 instead of 0.
        EXPECT_NE(t->mWakeTime, 0u);
        for (uint32_t now : c.waitingAt) {
            plat::SetVirtualClock(now);
            g_log.clear();
            Pass();
            EXPECT_EQ(Log(), "") << now;
        }
        plat::SetVirtualClock(c.runsAt);
        g_log.clear();
        Pass();
        EXPECT_EQ(Log(), "W:1 W:2");
        // The finished case's task idles for ever and would log during the next case, so its group
        // is taken out of both the hash and the list of root.
        RemoveChildHashed(root, holder);
        RemoveChildFromList(root, holder);
        holder->mParent = nullptr;  // freed with the other unlinked nodes
    }
}

TEST_F(Scheduler, FramesAndTimeBothHold) {
    TaskRecord* t = Task(root, "B", 0, {{kLog, {}}, {kIdle, {}}});
    t->mWaitFrames = 2;
    t->mWakeTime = 0xFFFFFFFEu;  // frames + time would cancel to 0 as a sum
    plat::SetVirtualClock(0xFFFFFF00u);
    Pass();
    Pass();
    EXPECT_EQ(Log(), "");  // the frames have passed, the time has not
    plat::SetVirtualClock(0xFFFFFFFEu);
    Pass();
    EXPECT_EQ(Log(), "B:0 B:1");
}

TEST_F(Scheduler, ATaskThatEndsItselfLeavesTheWalkIntact) {
    const std::vector<TestInstr> idle = {{kIdle, {}}};
    Task(root, "A", 1, idle);
    Task(root, "B", 2, {{kLog, {}}, {79, {}}});  // return at depth 0 ends the task
    ObjectNode* ended = nodes.back();
    Task(root, "C", 3, idle);
    Pass();
    std::erase(nodes, ended);  // the end of the pass freed it
    EXPECT_EQ(Log(), "C:0 B:0 A:0");
    EXPECT_EQ(root->mListCount, 2);
    g_log.clear();
    Pass();
    EXPECT_EQ(Log(), "C:0 A:0");
}

TEST_F(Scheduler, ReturnAtDepthZeroInTheSystemTaskIsAnError) {
    TaskRecord* t = Task(root, "SYSTEM", 1, {{79, {}}});
    t->mSystemTask = 1;
    Pass();
    EXPECT_EQ(LastErrorCode(), 101300);
    // The refused return leaves the task linked, whereas the same command 79 removes an ordinary
    // task from the list.
    EXPECT_EQ(root->mListCount, 1);
}

TEST_F(Scheduler, RerunSkipsHigherOrdersUpToTheResumePoint) {
    const std::vector<TestInstr> idle = {{kIdle, {}}};
    g_resumeAt = 5;
    Task(root, "X", 10, {{kRerun, {}}, {kIdle, {}}});
    Task(root, "Y", 7, idle);
    Task(root, "Z", 5, idle);
    Task(root, "W", 3, idle);
    EXPECT_EQ(RunSchedulerPasses(root), 0);
    // In the first pass X asks for a rerun from order 5, and that pass still finishes. The second
    // skips X (10) and Y (7) and starts with Z, whose order equals the resume point.
    EXPECT_EQ(Log(), "X:0 X:1 Y:0 Z:0 W:0 Z:0 W:0");
    EXPECT_EQ(g_passCount, 2);
    EXPECT_EQ(g_taskResumeOrder, 0);
}

TEST_F(Scheduler, AResumeOrderNeverReachedCarriesIntoTheNextFrame) {
    const std::vector<TestInstr> idle = {{kIdle, {}}};
    g_resumeAt = 1;
    Task(root, "X", 10, {{kRerun, {}}, {kIdle, {}}});
    Task(root, "Y", 7, idle);
    RunSchedulerPasses(root);
    EXPECT_EQ(Log(), "X:0 X:1 Y:0");
    // Both orders lie above 1, so the rerun pass skips both tasks, and the resume order stays set
    // because no task at or below it was met.
    EXPECT_EQ(g_taskResumeOrder, 1);
    g_log.clear();
    RunSchedulerPasses(root);  // the next frame's pass still skips them
    EXPECT_EQ(Log(), "");
    // A disabled task at the resume point ends the skipping too.
    TaskRecord* low = Task(root, "L", 0, idle);
    // L (0) is the first task not above 1. Meeting it clears the resume order although L itself
    // does not run, so M (-1) runs in the same pass.
    low->mEnableA = 0;
    Task(root, "M", -1, idle);
    RunSchedulerPasses(root);
    EXPECT_EQ(Log(), "M:0");
    EXPECT_EQ(g_taskResumeOrder, 0);
}

int g_updates = 0;
int g_pumps = 0;

TEST_F(Scheduler, InactiveHoldWaitsInTheHook) {
    g_updates = g_pumps = 0;
    g_schedulerHooks.updateInactivePause = [] {
        if (++g_updates == 3) g_inactivePaused = 0;
    };
    g_schedulerHooks.pumpOneMessage = [] { return (++g_pumps % 3) != 0; };
    Task(root, "T", 0, {{kLog, {}}, {kIdle, {}}});
    g_inactivePaused = 1;
    Pass();
    EXPECT_EQ(g_updates, 3);
    // The pump hook returns false on each third call, which ends one round of pumping. The pause
    // is cleared by the third update, hence three rounds of three calls.
    EXPECT_EQ(g_pumps, 9);
    EXPECT_EQ(Log(), "T:0 T:1");
    // In the background the handlers run directly.
    g_inactivePaused = 1;
    g_runInBackground = 1;
    g_updates = 0;
    g_log.clear();
    Pass();
    EXPECT_EQ(g_updates, 0);
    EXPECT_EQ(Log(), "T:1");
    // A message loop that ended stops the task.
    g_runInBackground = 0;
    g_messageLoopRunning = 0;
    g_log.clear();
    Pass();
    EXPECT_EQ(Log(), "");
    g_messageLoopRunning = 1;
}

int g_corner = 0;
int g_asked = 0;
bool g_answer = false;

TEST_F(Scheduler, DebugCornersAskAfterAllFourWereSeen) {
    g_corner = g_asked = 0;
    g_schedulerHooks.cursorPos = [](int32_t* x, int32_t* y) {
        const int32_t xs[] = {0, 8, 1591, 1599, 500};
        const int32_t ys[] = {8, 891, 0, 899, 500};
        // The first four samples each lie within 8 pixels of a different corner of the 1600 x 900
        // screen: 1591 is 1599 - 8 and 891 is 899 - 8. The fifth is in the middle and adds no
        // corner.
        const int k = g_corner++ % 5;
        *x = xs[k];
        *y = ys[k];
        return true;
    };
    g_sysVarSources.monitorWidth = [] { return 1600; };
    g_sysVarSources.monitorHeight = [] { return 900; };
    g_schedulerHooks.confirmCornerQuit = [](const char*, const char*) {
        ++g_asked;
        return g_answer;
    };
    static int count = 0;
    // The instruction jumps to itself and returns 0, so it repeats within one pass until count
    // reaches 5120, the first multiple of 1024 that is not below 5 * 1024. The counter is static
    // because the lambda captures nothing.
    g_cmdHandlers[kLog] = [] {
        g_curTask->mPc = g_curInstr;
        return static_cast<uint8_t>(++count % 1024 == 0 && count >= 5 * 1024 ? 255 : 0);
    };
    Task(root, "T", 0, {{kLog, {}}});
    g_devMode = 1;
    g_debugInstrCount = 0;
    g_cornerBits = 0;
    g_answer = false;
    count = 0;
    Pass();
    EXPECT_EQ(g_asked, 1);  // four corner checks, one every 1024 instructions
    EXPECT_FALSE(QuitRequested());
    EXPECT_EQ(g_debugInstrCount, 5 * 1024);
    g_answer = true;
    count = 0;
    g_corner = 0;
    Pass();
    EXPECT_EQ(g_asked, 2);
    EXPECT_TRUE(QuitRequested());
    // Without the debug switch nothing is counted.
    g_quitFlag.store(0);
    g_devMode = 0;
    const int64_t counted = g_debugInstrCount;
    count = 0;
    Pass();
    EXPECT_EQ(g_debugInstrCount, counted);
}

TEST_F(Scheduler, UnknownCommandsAndTheEndOfAFileAreFatal) {
    Task(root, "U", 0, {{kLog, {}}, {40, {}}, {kLog, {}}});
    Pass();
    EXPECT_EQ(Log(), "U:0");
    EXPECT_EQ(LastErrorCode(), 900050);
    EXPECT_TRUE(QuitRequested());
    g_quitFlag.store(0);
    ResetErrorStateForTests();
    g_log.clear();
    ObjectNode* other = static_cast<ObjectNode*>(std::calloc(1, sizeof(ObjectNode)));
    // A new root keeps U out of the next pass. The old one has no parent and goes into nodes, so
    // TearDown frees it together with U.
    std::swap(root, other);
    nodes.push_back(other);
    // The handler returns 0, so execution carries on past the only instruction and meets the end
    // of the file.
    Task(root, "E", 0, {{kLog, {}}});
    Pass();
    EXPECT_EQ(Log(), "E:0");
    EXPECT_EQ(LastErrorCode(), 900050);
}

}  // namespace
