#include "resource/file_read_lock.h"

#include "platform/sync.h"

namespace {
// Recursive, as a reader may locate a second file while it holds the lock.
plat::RecursiveLock g_fileReadLock;
}  // namespace

void LockFileRead() { g_fileReadLock.lock(); }
void UnlockFileRead() { g_fileReadLock.unlock(); }
