// The file-read thread and its mailbox.
#include "resource/file_read_thread.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/sjis_literal.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "resource/pack_index.h"

// Requesters write it while holding g_mailboxLock, then set the request event. The thread reads it
// and writes mResult only between taking that event and setting the done event, so the fields
// themselves need no atomics.
FileReadMailbox g_fileReadMailbox{};
std::atomic<uint32_t> g_fileThreadIdle{0};

namespace {

plat::Event g_fileReadRequestEvent(plat::EventReset::Auto, false);
plat::Event g_fileReadTakenEvent(plat::EventReset::Auto, false);
plat::Event g_fileReadDoneEvent(plat::EventReset::Auto, true);
plat::Thread g_fileReadThread;

// 255 never started, 0 running, 9 ended. A request to an ended thread fails
// at once; without a thread the request is served on the requester.
constexpr uint8_t kStateNeverStarted = 255;
constexpr uint8_t kStateRunning = 0;
constexpr uint8_t kStateEnded = 9;
std::atomic<uint8_t> g_fileThreadState{kStateNeverStarted};
std::atomic<bool> g_fileThreadStop{false};

// How often a waiting requester looks whether the thread has ended.
constexpr uint32_t kEndedCheckMs = 100;

int RunRequest() {
    switch (g_fileReadMailbox.mMode) {
        case 1: return ReadLooseFile(g_fileReadMailbox.mPath);
        case 2: return ReadPackEntry(*g_fileReadMailbox.mRecord, g_fileReadMailbox.mPath);
        default: return -3;
    }
}

// Waits in slices of 100 ms instead of for ever, so a requester whose thread ended before serving
// it gets false and not a hang. The thread stores the ended state before it sets the done event,
// but that order cannot change the outcome: both ways lead to -3.
bool WaitUnlessEnded(plat::Event& event) {
    while (!event.Wait(kEndedCheckMs)) {
        if (g_fileThreadState.load() == kStateEnded) return false;
    }
    return true;
}

// Requesters hold the file-read lock; this one keeps the mailbox whole even
// for a requester that does not (before the engine's locks exist).
std::mutex g_mailboxLock;

int Request(ResourceFile& record, std::string_view path, int32_t mode) {
    std::lock_guard<std::mutex> guard(g_mailboxLock);
    uint8_t state = g_fileThreadState.load();
    if (state == kStateEnded) return -3;
    // At most 1023 bytes are kept, which leaves room for the terminator written below.
    size_t n = core::CharBoundaryBefore(path.data(), std::min(path.size(), kFileReadPathBytes - 1));
    std::memcpy(g_fileReadMailbox.mPath, path.data(), n);
    g_fileReadMailbox.mPath[n] = 0;
    g_fileReadMailbox.mRecord = &record;
    g_fileReadMailbox.mMode = mode;
    g_fileReadMailbox.mResult = -3;
    // Without a thread the read runs right here under g_mailboxLock, and the events are left
    // untouched.
    if (state == kStateNeverStarted) return RunRequest();
    g_fileReadRequestEvent.Set();
    // The order of the two waits matters. The done event may still be set from the start-up, and
    // only once the thread has taken the request is it known to have been cleared for this one.
    if (!WaitUnlessEnded(g_fileReadTakenEvent) || !WaitUnlessEnded(g_fileReadDoneEvent)) return -3;
    return g_fileReadMailbox.mResult;
}

}  // namespace

int RequestLooseFileRead(ResourceFile& record, std::string_view path) { return Request(record, path, 1); }
int RequestPackEntryRead(ResourceFile& record, std::string_view path) { return Request(record, path, 2); }

void FileReadThreadProc() {
    for (;;) {
        g_fileThreadIdle.store(1);
        g_fileReadRequestEvent.Wait();
        g_fileThreadIdle.store(0);
        // Done is cleared before taken is set. The other way round, a requester could pass both
        // waits on an old done signal and return before its file was read.
        g_fileReadDoneEvent.Reset();
        g_fileReadTakenEvent.Set();
        // The stop conditions are looked at only after a wake-up, so setting a flag alone does not
        // end the thread; the request event has to follow it.
        if (QuitRequested() || g_fileThreadStop.load()) {
            // Complete the waiting request with a failure so that nobody waits for ever.
            g_fileReadMailbox.mResult = -3;
            g_fileThreadState.store(kStateEnded);
            g_fileReadDoneEvent.Set();
            return;
        }
        g_fileReadMailbox.mResult = RunRequest();
        g_fileReadDoneEvent.Set();
    }
}

int StartFileReadThread() {
    if (g_fileThreadState.load() == kStateRunning) return 0;
    // A thread that ended by itself on the quit flag has not been joined by EndFileReadThread, so
    // it is joined here before the object is used again.
    g_fileReadThread.Join();
    g_fileReadRequestEvent.Reset();
    g_fileReadTakenEvent.Reset();
    g_fileReadDoneEvent.Set();
    g_fileThreadStop.store(false);
    // Stored before the thread starts. Stored afterwards, it could overwrite the ended state of a
    // thread that had already quit, and later requests would wait on nobody.
    g_fileThreadState.store(kStateRunning);
    if (!g_fileReadThread.Start([](const std::atomic<bool>&) { FileReadThreadProc(); })) {
        g_fileThreadState.store(kStateNeverStarted);
        return -1;
    }
    return 0;
}

void EndFileReadThread() {
    if (!g_fileReadThread.Running()) return;
    // The flag goes first, then the event. A read in progress finishes normally; the event stays
    // set meanwhile and wakes the loop on its next round, where the flag is seen.
    g_fileThreadStop.store(true);
    g_fileReadRequestEvent.Set();
    g_fileReadThread.Join();
    g_fileThreadIdle.store(0);
}

void ResetFileReadThreadForTests() {
    EndFileReadThread();
    g_fileThreadState.store(kStateNeverStarted);
}

bool FileReadThreadRunning() { return g_fileThreadState.load() == kStateRunning; }

int ReadLooseFile(std::string_view path) {
    // The destination comes from the mailbox and not from a parameter, so this works only while a
    // request is posted there.
    ResourceFile& record = *g_fileReadMailbox.mRecord;
    std::string name(path);
    plat::File file;
    if (!file.Open(name, plat::OpenMode::Read)) {
        ShowMessageBox("", Sj(u8"%s ファイルを読み込めませんでした。"), name);
        return -3;
    }
    int64_t length = file.Size();
    uint8_t* buffer = nullptr;
    if (length >= 0 && static_cast<uint64_t>(length) <= UINT32_MAX) {
        // An empty file still gets one byte, so a null buffer means failure only. A negative size
        // or one above 32 bits skips the allocation and ends in the same message as a failed one.
        buffer = static_cast<uint8_t*>(std::malloc(length ? static_cast<size_t>(length) : 1));
    }
    if (!buffer) {
        ShowMessageBox("", Sj(u8"メモリ不足のためファイルを読み込めませんでした。"));
        return -3;
    }
    // The record holds the buffer before the bytes are read, so after a short read it keeps a
    // partly filled buffer although the result is -3.
    record.mData = buffer;
    record.mSize = static_cast<uint32_t>(length);
    size_t done = 0;
    // One read may deliver fewer bytes than asked for, so the loop goes on until the file is
    // complete or a read returns nothing.
    while (done < static_cast<size_t>(length)) {
        int64_t got = file.Read(buffer + done, static_cast<size_t>(length) - done);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    if (done != static_cast<size_t>(length)) {
        ShowMessageBox("", "%s read Error.", name);
        return -3;
    }
    return 0;
}
