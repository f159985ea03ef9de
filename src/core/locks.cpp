#include "core/locks.h"

plat::RecursiveLock g_globalLock;
plat::RecursiveLock g_fileReadLock;
plat::RecursiveLock g_preloadLock;
plat::RecursiveLock g_spareLock;
plat::RecursiveLock g_decodeLock;

std::atomic<uint32_t> g_locksReady{0};

// The lock objects live for the whole process (a thread that is still
// leaving one must not find it destroyed); the flag alone says whether they
// are in use.
void InitLocks() {
    uint32_t expected = 0;
    g_locksReady.compare_exchange_strong(expected, 1);
}

void DeleteLocks() {
    uint32_t expected = 1;
    g_locksReady.compare_exchange_strong(expected, 0);
}
