/*
 * Points nine entries of the hook table at VM functions, through which their callers reach the
 * compiler link, operator tables, option flags, script data, saves and tasks.
 */
#include "vm/vm_engine_hooks.h"

#include "core/engine_hooks.h"
#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "vm/assign_ops.h"
#include "vm/compiler_link.h"
#include "vm/expression.h"
#include "vm/save_data.h"
#include "vm/scheduler.h"
#include "vm/script_data.h"
#include "vm/variables.h"

namespace {

// Silent: the evaluator runs from its own tables.
void InitExprEvalTableNotBuilt() {}

}  // namespace

void InstallVmHooks(EngineHooks& h) {
    h.LinkScriptCompiler = LinkScriptCompiler;
    // Bound to the empty local function, so a call through this entry does nothing.
    h.InitExprEvalTable = InitExprEvalTableNotBuilt;
    h.FillAssignOpTable = FillAssignOpTable;
    h.FillExprOpTable = FillExprOpTable;
    h.SetAllOptionFlags = SetAllOptionFlags;
    h.LoadScriptData = LoadScriptData;
    h.ClearMemorySaveRows = ClearMemorySaveRows;
    h.FreeSaveSlots = FreeSaveSlots;
    h.RunScriptTasks = RunAllScriptTasks;
}
