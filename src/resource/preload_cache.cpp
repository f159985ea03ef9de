/*
 * Loads images ahead of use on a background thread and hands out copies of them later.
 * QueuePreloadRequest puts names into a ring, RunPreloadQueue takes them out, and PreloadImage
 * locates, reads and decodes each one into a per-category cache that drops its oldest entry when
 * full. FindInPreloadCache, installed as the lookup hook, reports a hit by category and slot, and
 * CopyPreloadedImage turns that position into pixels or reads the file if the entry has gone.
 * g_preloadLock guards ring and cache but is released during reading and decoding, so a slot
 * number must be checked again before use.
 */
#include "resource/preload_cache.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/locks.h"
#include "core/sjis_literal.h"
#include "core/thread_start.h"
#include "core/types/cg_record.h"
#include "pixel/row_kernels.h"
#include "platform/host.h"
#include "platform/sync.h"
#include "resource/decode_thread.h"
#include "resource/file_read_lock.h"
#include "resource/image_gif.h"
#include "resource/resource_file.h"

std::atomic<uint8_t> g_preloadThreadState{kThreadNeverStarted};

namespace {

// The read index is the oldest request, the write index the next free slot. Equal indexes mean
// either empty or full, so g_preloadQueued tells the two apart.
PreloadRequest g_preloadRing[kPreloadRingSlots];
int32_t g_preloadReadIndex = 0;
int32_t g_preloadWriteIndex = 0;
int32_t g_preloadQueued = 0;

// In each category the slots from 0 to count - 1 are filled without gaps, oldest first. An entry
// owns its mPath and mPixels, both released with free.
PreloadEntry g_preloadCache[kPreloadCategories][kPreloadCategoryEntries];
int32_t g_preloadCounts[kPreloadCategories];

plat::Thread g_preloadThread;
// The running thread's stop flag, set when the thread starts and cleared after the join; null
// means only the engine's quit state counts.
const std::atomic<bool>* g_preloadStop = nullptr;
// Ends the thread's wait between requests early, so shutdown need not wait
// out an idle pass.
plat::Event g_preloadWake;

// A thread still running when the program ends (a run that never reached
// shutdown) is stopped before its record goes.
struct PreloadThreadEnder {
    // The stop request comes before the wake, so the woken thread already sees it. Being declared
    // after the thread and the event, this object is destroyed before them.
    ~PreloadThreadEnder() {
        g_preloadThread.RequestStop();
        g_preloadWake.Set();
        g_preloadThread.Join();
    }
} g_preloadThreadEnder;

bool ValidCategory(int32_t category) { return category >= 0 && category < kPreloadCategories; }

// Uses malloc because cache entries release their path with free.
char* CopyText(std::string_view text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// Ignores case for ASCII letters only; an entry without a path matches nothing.
bool SamePath(const char* entry, std::string_view path) {
    if (!entry) return false;
    const size_t n = std::strlen(entry);
    if (n != path.size()) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = entry[i], b = path[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
        if (a != b) return false;
    }
    return true;
}

// Under g_preloadLock: the first entry of the path, categories 0 to 3, oldest first.
bool FindEntry(std::string_view path, int32_t& category, int32_t& slot) {
    for (int32_t c = 0; c < kPreloadCategories; ++c) {
        for (int32_t s = 0; s < g_preloadCounts[c]; ++s) {
            if (SamePath(g_preloadCache[c][s].mPath, path)) {
                category = c;
                slot = s;
                return true;
            }
        }
    }
    return false;
}

// Leaves mImage alone: its buffer has either passed to a cache entry or been freed by the caller
// just before.
void FreeTemporaryRecord(CGRecord* record) {
    FreeGifFrames(record->mGifFrames);
    std::free(record->mToneCache);
    std::free(record);
}

bool QuitSeen() {
    if (g_preloadStop && g_preloadStop->load()) return true;
    EngineLockGuard hold(g_globalLock);
    return QuitRequested();
}

// An image no longer in the cache: read and decoded from its file.
int LoadUncached(ResourceFile& file, CGRecord* target, const char* path) {
    FileReadLockGuard lock;
    // The record still names a cache slot that no longer holds the image, so the search starts
    // from an empty one. A new hit in the cache is refused below, because this path needs the
    // file's own bytes.
    file = ResourceFile{};
    if (LocateResource(file, path, 1) <= 0 || file.mSource == kSourcePreload) return -3;
    if (ReadResource(file, path, 1, 0) != 0) {
        ReleaseResourceData(file);
        return -3;
    }
    const int decoded = RequestImageDecode(path, &file, target, file.mType);
    ReleaseResourceData(file);
    return decoded == 0 ? 0 : -3;
}

}  // namespace

// Returns 1 without queueing when the category is invalid, the ring is full or the name leaves no
// room for its terminator.
int QueuePreloadRequest(std::string_view name, int32_t category) {
    if (!ValidCategory(category) || name.size() >= kPreloadPathBytes) return 1;
    EngineLockGuard hold(g_preloadLock);
    if (g_preloadQueued >= kPreloadRingSlots) return 1;
    PreloadRequest& slot = g_preloadRing[g_preloadWriteIndex];
    std::memcpy(slot.mPath, name.data(), name.size());
    slot.mPath[name.size()] = '\0';
    slot.mCategory = category;
    slot.mMode = LOOKUP_IMAGE;
    g_preloadWriteIndex = (g_preloadWriteIndex + 1) % kPreloadRingSlots;
    ++g_preloadQueued;
    return 0;
}

int PreloadThreadProc() {
    {
        // The lock is held only for the change of state; holding it through the queue run would
        // block everyone else who needs g_globalLock.
        EngineLockGuard hold(g_globalLock);
        g_preloadThreadState = kThreadRunning;
    }
    RunPreloadQueue();
    {
        EngineLockGuard hold(g_globalLock);
        g_preloadThreadState = kThreadEnded;
    }
    return 0;
}

void RunPreloadQueue() {
    while (!QuitSeen()) {
        int32_t count = 0, category = 0;
        uint8_t mode = 0;
        char path[kPreloadPathBytes];
        {
            // The request is copied out so that decoding runs without the lock and other threads
            // can go on queueing. With an empty ring the copy holds stale data, which the count
            // test discards.
            EngineLockGuard hold(g_preloadLock);
            count = g_preloadQueued;
            const PreloadRequest& slot = g_preloadRing[g_preloadReadIndex];
            category = slot.mCategory;
            mode = slot.mMode;
            std::memcpy(path, slot.mPath, sizeof path);
        }
        if (count == 0) {
            // A request queued without a wake is noticed when this wait of 20 ms runs out.
            g_preloadWake.Wait(20);
            continue;
        }
        PreloadImage(category, path, mode);
        {
            EngineLockGuard hold(g_preloadLock);
            // The slot is given up only after the work, so PreloadQueuedCount includes the image
            // being decoded and its slot cannot be overwritten meanwhile.
            g_preloadReadIndex = (g_preloadReadIndex + 1) % kPreloadRingSlots;
            --g_preloadQueued;
        }
        plat::SleepMs(3);
    }
}

// Frees the path but not the pixels: PreloadImage copies the entry beforehand and puts it back
// with the same buffer. PreloadImage already holds g_preloadLock when it calls this, so the lock
// must let its owner enter again.
void RemovePreloadEntry(int32_t category, int32_t slot) {
    if (!ValidCategory(category)) return;
    EngineLockGuard hold(g_preloadLock);
    int32_t& count = g_preloadCounts[category];
    if (slot < 0 || slot >= count) return;
    PreloadEntry* entries = g_preloadCache[category];
    std::free(entries[slot].mPath);
    for (int32_t s = slot; s + 1 < count; ++s) entries[s] = entries[s + 1];
    entries[count - 1] = PreloadEntry{};
    --count;
}

// Returns 0 when the image is cached or there is nothing to load, 1 when no record can be
// allocated, and -1 for other failures.
int PreloadImage(int32_t category, const char* name, uint8_t mode) {
    if (!ValidCategory(category) || !name) return -1;
    ResourceFile file;
    std::string path;
    const int located = LocateResourceByBaseName(file, path, name, mode);
    if (located < 0) return -1;
    if (located > 0) return 0;
    if (file.mSource == kSourcePreload && file.mCacheCategory == category) {
        // Already cached here: it becomes the newest entry, without a decode.
        EngineLockGuard hold(g_preloadLock);
        // The lock was free since the lookup, so the slot may now hold another image; the path
        // decides.
        int32_t slot = file.mCacheSlot;
        if (slot < 0 || slot >= g_preloadCounts[category] || !SamePath(g_preloadCache[category][slot].mPath, path)) {
            return 0;
        }
        PreloadEntry entry = g_preloadCache[category][slot];
        // Copied before the removal, which frees the old path. If the copy fails, the cache is
        // still unchanged.
        char* copy = CopyText(path);
        if (!copy) return 0;
        RemovePreloadEntry(category, slot);
        entry.mPath = copy;
        // The removal has just lowered the count, so there is room even in a category that was
        // full.
        g_preloadCache[category][g_preloadCounts[category]++] = entry;
        return 0;
    }
    // A name cached in another category is refused by the read.
    if (ReadResource(file, path, 1, 0) != 0) {
        ReleaseResourceData(file);
        return -1;
    }
    CGRecord* record = static_cast<CGRecord*>(std::calloc(1, sizeof(CGRecord)));
    if (!record) {
        ReleaseResourceData(file);
        ReportErrorCode(100010, 1);
        return 1;
    }
    record->mWidth = record->mHeight = 1;
    const int decoded = RequestImageDecode(path.c_str(), &file, record, file.mType);
    ReleaseResourceData(file);
    // Only an image that decoded is cached: a later layer load of a failed
    // one reads the file as if nothing had been preloaded.
    size_t bytes = 0;
    if (decoded != 0 || !record->mPixels || !CgBufferBytes(record->mWidth, record->mHeight, bytes)) {
        std::free(record->mImage);
        FreeTemporaryRecord(record);
        return -1;
    }
    char* copy = CopyText(path);
    if (!copy) {
        std::free(record->mImage);
        FreeTemporaryRecord(record);
        return -1;
    }
    // The entry takes over the pixel buffer and the path copy; the rest of the record is thrown
    // away below.
    PreloadEntry entry{copy, record->mImage, bytes, file.mType, record->mWidth, record->mHeight, record->mAlpha};
    {
        EngineLockGuard hold(g_preloadLock);
        int32_t& count = g_preloadCounts[category];
        PreloadEntry* entries = g_preloadCache[category];
        if (count < kPreloadCategoryEntries) {
            entries[count++] = entry;
        } else {
            // The oldest entry's buffers are freed before the shift overwrites the only pointers
            // to them. With A, B, C filling a category, adding D would leave B, C, D.
            std::free(entries[0].mPath);
            std::free(entries[0].mPixels);
            for (int32_t s = 0; s + 1 < kPreloadCategoryEntries; ++s) entries[s] = entries[s + 1];
            entries[kPreloadCategoryEntries - 1] = entry;
        }
    }
    FreeTemporaryRecord(record);
    return 0;
}

// Only the position and type are recorded, not the pixels, and the position may be out of date
// once the lock is released. On a miss the record is not touched.
int FindInPreloadCache(ResourceFile& record, std::string_view path) {
    EngineLockGuard hold(g_preloadLock);
    int32_t category = 0, slot = 0;
    if (!FindEntry(path, category, slot)) return 0;
    record.mSource = kSourcePreload;
    record.mCacheCategory = category;
    record.mCacheSlot = slot;
    record.mType = g_preloadCache[category][slot].mType;
    return kSourcePreload;
}

// Returns 0 with the target owning its own copy, or -3. The copy is made under the lock, so the
// entry cannot be dropped halfway through.
int CopyPreloadedImage(ResourceFile& file, CGRecord* target, const char* path) {
    if (!target || !path) return -3;
    {
        EngineLockGuard hold(g_preloadLock);
        int32_t category = file.mCacheCategory, slot = file.mCacheSlot;
        // An earlier entry's removal may have moved the image, say from slot 2 to slot 1; then the
        // recorded slot fails the path test and the whole cache is searched.
        const bool stillThere = ValidCategory(category) && slot >= 0 && slot < g_preloadCounts[category] &&
                                SamePath(g_preloadCache[category][slot].mPath, path);
        if (stillThere || FindEntry(path, category, slot)) {
            const PreloadEntry& entry = g_preloadCache[category][slot];
            if (!entry.mPixels) {
                ShowMessageBox("", Sj(u8"あれ？"));
                return -3;
            }
            uint8_t* copy = static_cast<uint8_t*>(std::malloc(entry.mSize));
            if (!copy) {
                ReportError(104030, 1, path);
                return -3;
            }
            if (g_rowKernels.RowKernelCopy) {
                g_rowKernels.RowKernelCopy(copy, entry.mPixels, entry.mSize);
            } else {
                std::memcpy(copy, entry.mPixels, entry.mSize);
            }
            // The old image goes only after the copy has succeeded, so a failure above leaves the
            // target as it was.
            std::free(target->mImage);
            target->mImage = copy;
            target->mPixels = copy;
            target->mWidth = entry.mWidth;
            target->mHeight = entry.mHeight;
            target->mAlpha = entry.mAlpha;
            return 0;
        }
    }
    // Reached after the lock's scope has closed, so a slow read and decode does not hold up the
    // preload thread's access to the cache.
    return LoadUncached(file, target, path);
}

// Does nothing more than set the hook while a thread is at work. One that has ended must be joined
// before the same object can start again.
int StartPreloadThread() {
    g_preloadLookupHook = FindInPreloadCache;
    if (g_preloadThread.Running()) {
        if (PreloadThreadState() != kThreadEnded) return 0;
        g_preloadThread.Join();
    }
    // Running from here on, so a shutdown right after the start waits for it.
    g_preloadThreadState = kThreadRunning;
    const int started = StartThreadOrReport(g_preloadThread, [](const std::atomic<bool>& stop) {
        g_preloadStop = &stop;
        PreloadThreadProc();
    });
    // Takes back the early running state, or a shutdown would wait for a thread that does not
    // exist.
    if (started != 0) g_preloadThreadState = kThreadNeverStarted;
    return started;
}

void WakePreloadThread() { g_preloadWake.Set(); }

uint8_t PreloadThreadState() {
    EngineLockGuard hold(g_globalLock);
    return g_preloadThreadState.load();
}

// Only waits; the thread must already have been told to quit, or this blocks until it is. The flag
// pointer is cleared afterwards, when the thread can no longer read it.
void JoinPreloadThread() {
    g_preloadThread.Join();
    g_preloadStop = nullptr;
}

// Does not stop the thread, so none may be running: a request in progress would still lower the
// count that is set to 0 here.
void ResetPreloadCacheForTests() {
    EngineLockGuard hold(g_preloadLock);
    for (int32_t c = 0; c < kPreloadCategories; ++c) {
        for (int32_t s = 0; s < g_preloadCounts[c]; ++s) {
            std::free(g_preloadCache[c][s].mPath);
            std::free(g_preloadCache[c][s].mPixels);
            g_preloadCache[c][s] = PreloadEntry{};
        }
        g_preloadCounts[c] = 0;
    }
    g_preloadReadIndex = g_preloadWriteIndex = g_preloadQueued = 0;
    g_preloadThreadState = kThreadNeverStarted;
}

int32_t PreloadQueuedCount() {
    EngineLockGuard hold(g_preloadLock);
    return g_preloadQueued;
}

int32_t PreloadEntryCount(int32_t category) {
    EngineLockGuard hold(g_preloadLock);
    return ValidCategory(category) ? g_preloadCounts[category] : 0;
}

// The lock ends with the return, so the pointer is only good while no other thread changes the
// cache; a removal shifts another entry into the same place.
const PreloadEntry* PreloadEntryAt(int32_t category, int32_t slot) {
    EngineLockGuard hold(g_preloadLock);
    if (!ValidCategory(category) || slot < 0 || slot >= g_preloadCounts[category]) return nullptr;
    return &g_preloadCache[category][slot];
}
