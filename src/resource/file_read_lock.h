// The file-read lock: one file is located and read at a time. ReadResource
// holds it across lookup and read; code that reads by source itself (the
// layer image loader) takes it around its read.
#pragma once

void LockFileRead();
void UnlockFileRead();

struct FileReadLockGuard {
    FileReadLockGuard() { LockFileRead(); }
    ~FileReadLockGuard() { UnlockFileRead(); }
    FileReadLockGuard(const FileReadLockGuard&) = delete;
    FileReadLockGuard& operator=(const FileReadLockGuard&) = delete;
};
