// The engine's table of calls into the subsystems (core/engine_hooks.h),
// assembled from every subsystem's Install...Hooks. Tests replace entries to
// record the call order or to make one step fail.
#pragma once
#include "core/engine_hooks.h"

extern EngineHooks g_engineHooks;
// The table as the program starts with it.
extern const EngineHooks kDefaultEngineHooks;
inline void ResetEngineHooks() { g_engineHooks = kDefaultEngineHooks; }
