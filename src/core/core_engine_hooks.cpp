/*
 * Fills the lock, timer-base and virtual-clock entries of the caller's hook table, leaving its
 * other entries untouched.
 */
#include "core/core_engine_hooks.h"

#include "core/clock_pause.h"
#include "core/engine_hooks.h"
#include "core/locks.h"
#include "platform/host.h"

void InstallCoreHooks(EngineHooks& h) {
    h.InitLocks = InitLocks;
    h.DeleteLocks = DeleteLocks;
    h.ResetTimerBases = ResetTimerBases;
    h.StepVirtualClock = plat::AdvanceVirtualClock;
}
