#include "vm/vm_engine_hooks.h"

#include "core/engine_hooks.h"
#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "vm/assign_ops.h"
#include "vm/expression.h"
#include "vm/save_data.h"
#include "vm/scheduler.h"
#include "vm/script_data.h"
#include "vm/variables.h"

namespace {

// Silent: every start-up links the compiler; without one the game's loose
// files are its data.
int LinkScriptCompilerNotBuilt() {
    g_dataFolder = g_exeFolder;
    return 0;
}
// Silent: the evaluator runs from its own tables.
void InitExprEvalTableNotBuilt() {}

}  // namespace

void InstallVmHooks(EngineHooks& h) {
    h.LinkScriptCompiler = LinkScriptCompilerNotBuilt;
    h.InitExprEvalTable = InitExprEvalTableNotBuilt;
    h.FillAssignOpTable = FillAssignOpTable;
    h.FillExprOpTable = FillExprOpTable;
    h.SetAllOptionFlags = SetAllOptionFlags;
    h.LoadScriptData = LoadScriptData;
    h.ClearMemorySaveRows = ClearMemorySaveRows;
    h.FreeSaveSlots = FreeSaveSlots;
    h.RunScriptTasks = RunAllScriptTasks;
}
