// The scheduler: walks the task tree once per pass and lets every runnable
// task execute instructions until a handler stops it.
#pragma once
#include "core/clock_pause.h"
#include <cstdint>
#include <string>

#include "core/clock_pause.h"
#include "core/engine_state.h"
#include "core/types/object_node.h"
#include "core/types/task_record.h"

extern TaskRecord* g_curTask;     // the running task, or the last one visited
extern ObjectNode* g_curTaskNode;
extern int32_t g_curInstr;        // the instruction whose handler runs
// g_passCount and g_taskRerun are kept with the frame-step state.
extern int64_t g_taskResumeOrder; // that pass skips children ordered above this
// g_runInBackground and g_inactivePaused belong to the clock pauses.
extern int64_t g_debugInstrCount;
extern uint8_t g_cornerBits;

// Services of the layers above, set at start-up; the defaults do nothing.
struct SchedulerHooks {
    void (*clearTextBuffers)();          // a pending clear of the message buffers
    void (*updateInactivePause)();       // follows the main window's active state
    // Handles one pending window message; false when there was none. The
    // engine's pump also clears its message-loop flag on a quit message.
    bool (*pumpOneMessage)();
    bool (*cursorPos)(int32_t* x, int32_t* y);  // screen coordinates
    // The debug corner question; true when the user answered yes.
    bool (*confirmCornerQuit)(const char* text, const char* caption);
    // Called every few thousand instructions of one task: a script that never
    // waits still lets the player answer its window and end.
    void (*busyTurn)();
};
extern SchedulerHooks g_schedulerHooks;

// One pass over a group's children; returns 0.
int RunScriptTasks(ObjectNode* group);
// One pass over the whole task tree (the frame step's entry).
void RunAllScriptTasks();
// The pass loop of a frame: passes while a command asks for another.
// Returns 1 when the quit flag is set.
int RunSchedulerPasses(ObjectNode* root);

// Ends a task: its node leaves the task tree at once, and the node and its
// record are freed at the end of the running scheduler pass, when no handler
// or walk can still hold them.
void DeleteTaskNode(ObjectNode* node);
// Frees the tasks deleted since the last call (the end of every pass).
void FreeDeletedTasks();

// The entry used instead of the handler while the inactive hold is on.
uint8_t StepInstructionHook();
// The handler of ids without their own: 900050, fatal.
uint8_t CmdUnknown();
// The debug-mode corner check (every 1024 instructions).
void CheckDebugCorners();

// Where the running instruction stands, for error reports (the error
// location hook).
bool CurrentScriptLocation(std::string& file, int& line);
