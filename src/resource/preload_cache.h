// Images decoded ahead of use. Scripts queue names (the file command's
// preload request) into a ring of 1024 slots; the preload thread locates,
// reads and decodes each one and keeps the pixels in one of four caches of
// at most 128 images, oldest first. A layer that later loads a cached image
// gets its own copy of the pixels instead of reading the file.
//
// g_preloadLock guards the ring and the caches; the preload thread holds it
// only for short updates, never while it reads or decodes.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct CGRecord;
struct ResourceFile;

constexpr int kPreloadRingSlots = 1024;
constexpr int kPreloadCategories = 4;
constexpr int kPreloadCategoryEntries = 128;
constexpr size_t kPreloadPathBytes = 261;  // terminator included

struct PreloadRequest {
    char mPath[kPreloadPathBytes];
    int32_t mCategory;  // 0..3
    uint8_t mMode;      // LocateResourceByBaseName mode
};

struct PreloadEntry {
    char* mPath;       // resolved path (malloc'ed); compared ignoring ASCII case
    uint8_t* mPixels;  // owned by the cache
    size_t mSize;      // width x 4 x (height + 1) + 4
    uint8_t mType;     // file type code
    int32_t mWidth, mHeight;
    uint8_t mAlpha;
};

// 0 while the preload thread runs, 9 once it has ended, 255 before it started.
extern std::atomic<uint8_t> g_preloadThreadState;

// The producer side: queues a name for category 0..3 with mode 0 (images).
// 0 when queued; 1 when dropped without a message: the ring is full, the
// category is outside 0..3 or the name does not fit a slot (a cut name would
// preload another image).
int QueuePreloadRequest(std::string_view name, int32_t category);

int PreloadThreadProc();
void RunPreloadQueue();
// 0, -1 when the name cannot be located or read (or its decode failed; a
// failed decode is not cached), 1 when the temporary record cannot be made.
int PreloadImage(int32_t category, const char* name, uint8_t mode);
// Frees the entry's path and closes the gap; its pixels are the caller's.
void RemovePreloadEntry(int32_t category, int32_t slot);
// 4 on a hit (mSource 4, mCacheCategory, mCacheSlot, mType set), else 0.
int FindInPreloadCache(ResourceFile& record, std::string_view path);
// Gives target a private copy of the cached pixels: 0, or -3. The entry is
// found again by path under the same hold of the lock as the copy, since the
// preload thread may have moved or dropped it since the lookup; an image no
// longer cached is read and decoded from its file instead.
int CopyPreloadedImage(ResourceFile& file, CGRecord* target, const char* path);

// Starts the preload thread (and makes the cache answer lookups); 0 or -1.
int StartPreloadThread();
uint8_t PreloadThreadState();
// Ends the thread's idle wait now (shutdown, once the quit flag is set).
void WakePreloadThread();
// Waits for the thread to end after the quit flag was set (shutdown, tests).
void JoinPreloadThread();

// --- tests ---------------------------------------------------------------------
// Empties the ring and the caches (nothing may be running).
void ResetPreloadCacheForTests();
int32_t PreloadQueuedCount();
int32_t PreloadEntryCount(int32_t category);
const PreloadEntry* PreloadEntryAt(int32_t category, int32_t slot);
