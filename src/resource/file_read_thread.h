// The file-read thread: reads one loose file or pack entry at a time for
// whichever thread asks, through one mailbox and three auto-reset events.
// The requester holds the file-read lock and blocks until its read is done.
#pragma once
#include <atomic>
#include <cstdint>
#include <string_view>

#include "core/types/resource_file.h"

constexpr size_t kFileReadPathBytes = 1024;

struct FileReadMailbox {
    char mPath[kFileReadPathBytes];
    ResourceFile* mRecord;
    int32_t mMode;    // 1 loose file, 2 pack entry
    int32_t mResult;
};
extern FileReadMailbox g_fileReadMailbox;

// 1 while the thread waits for a request (read by the main loop).
extern std::atomic<uint32_t> g_fileThreadIdle;

// Starts the thread; -1 when the host could not start it (then requests are
// served on the requesting thread). Ending: set the quit flag, then
// EndFileReadThread wakes and joins it.
int StartFileReadThread();
void EndFileReadThread();
bool FileReadThreadRunning();
// Test support: ends the thread and serves requests on the caller again.
void ResetFileReadThreadForTests();

// The reader's result (0 or negative). Called with the file-read lock held.
int RequestLooseFileRead(ResourceFile& record, std::string_view path);
int RequestPackEntryRead(ResourceFile& record, std::string_view path);

void FileReadThreadProc();
// Reads the mailbox's path whole into its record: 0 or -3.
int ReadLooseFile(std::string_view path);
