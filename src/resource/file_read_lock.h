// The file-read lock: one file is located and read at a time. ReadResource
// holds it across lookup and read; code that reads by source itself (the
// layer image loader) takes it around its read. Entered only while the
// engine's locks exist.
#pragma once
#include "core/locks.h"

struct FileReadLockGuard {
    FileReadLockGuard() : mGuard(g_fileReadLock) {}
    EngineLockGuard mGuard;
};
