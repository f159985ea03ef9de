// The engine's five recursive locks and the flag that says they exist.
//
// Code that runs before InitLocks or after DeleteLocks (early start-up, late
// shutdown, tests) runs unlocked: EngineLockGuard enters a lock only while
// g_locksReady is 1, and leaves only what it entered.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/sync.h"

// The thread state bytes of the preload, sound and engine threads, both clock
// pauses, the debug-log append and deletion, the sound request ring and its
// waits, the dropped-file list.
extern plat::RecursiveLock g_globalLock;
// Resource reads and image loading around the file-read thread.
extern plat::RecursiveLock g_fileReadLock;
// The preload request ring and the preload caches.
extern plat::RecursiveLock g_preloadLock;
// Created and deleted with the others; nothing enters it.
extern plat::RecursiveLock g_spareLock;
// Image decode requests.
extern plat::RecursiveLock g_decodeLock;

extern std::atomic<uint32_t> g_locksReady;

// Does nothing when the locks are ready already.
void InitLocks();
// Does nothing when they are not ready.
void DeleteLocks();

class EngineLockGuard {
public:
    explicit EngineLockGuard(plat::RecursiveLock& lock) : mLock(lock) {
        if (g_locksReady.load() == 1) {
            mLock.lock();
            mEntered = true;
        }
    }
    ~EngineLockGuard() {
        if (mEntered) mLock.unlock();
    }
    EngineLockGuard(const EngineLockGuard&) = delete;
    EngineLockGuard& operator=(const EngineLockGuard&) = delete;

private:
    plat::RecursiveLock& mLock;
    bool mEntered = false;
};
