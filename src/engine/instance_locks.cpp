// The three single-instance locks: the start lock shared by every game, the
// per-game lock and the per-folder lock.
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "engine/process_entry.h"
#include "platform/video.h"

plat::NamedLockHandle g_mutexSlots[3];

int ActivateRunningInstance(const std::string& className) {
    if (!plat::WindowClassExists(className)) return 0;
    ShowMessageBox(nullptr, Sj(u8"ソフトウェアが起動中です。"));
    return 1;
}

int CreateMutexSlot(int slot, const std::string& name) {
    if (slot < 0 || slot > 2) return -1;
    g_mutexSlots[slot].reset();
    switch (plat::AcquireNamedLock(name, g_mutexSlots[slot])) {
        case plat::LockResult::Created: return 0;
        case plat::LockResult::AlreadyExists: return 1;
        case plat::LockResult::Failed: break;
    }
    return -1;
}

void CloseStartupMutexes() {
    for (plat::NamedLockHandle& slot : g_mutexSlots) slot.reset();
}
