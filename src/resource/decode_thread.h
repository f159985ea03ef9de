// The decode thread: turns the bytes of an image file into a record's pixels,
// one request at a time, for whichever thread asks (the frame thread, the
// preload thread, the main thread during start-up). The requester posts into
// the one mailbox and blocks until the decode is done.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/sync.h"

struct CGRecord;
struct ResourceFile;

struct DecodeRequest {
    char mPath[1024];      // resolved path, for messages
    ResourceFile* mRecord; // the requester's file record (may be null); its bytes are in mData
    CGRecord* mTarget;     // receives the image
    uint8_t* mData;        // the file bytes, freed by the thread after decoding
    size_t mSize;
    int32_t mKind;         // decoder selector (file type code)
};

extern DecodeRequest g_decodeRequest;
// All manual-reset: request (initially clear), consumed (initially clear),
// done (initially set).
extern plat::Event g_decodeRequestEvent;
extern plat::Event g_decodeConsumedEvent;
extern plat::Event g_decodeDoneEvent;
// The last decoder's result.
extern std::atomic<int32_t> g_decodeResult;
// 1 while the thread waits for a request (and once it has ended).
extern std::atomic<int32_t> g_decodeThreadIdle;

// Decodes the record's bytes (mData, mSize, from malloc) into target with the
// decoder of `kind` and returns the decoder's result: 0 on success; a kind
// without a decoder decodes nothing and succeeds. The request takes the bytes
// over (the record's mData and mSize are cleared at once) and they are freed
// on every path. When no decode thread serves requests (never started or
// ended), returns -1 at once with the target untouched.
int RequestImageDecode(const char* path, ResourceFile* record, CGRecord* target, int32_t kind);
// The decode as the layer image loader sees it: RequestImageDecode, with
// every result taken as done. A failed decode has been reported by its
// decoder (fatal ones set the quit flag) and leaves the layer as the decoder
// left it; it does not fail the load, so a script goes on to its next image.
int RequestLayerImageDecode(const char* path, ResourceFile* record, CGRecord* target, int32_t kind);
// The same for bytes not held by a record (data from malloc, freed here).
int RequestImageDecodeBytes(const char* path, uint8_t* data, size_t size, CGRecord* target, int32_t kind);

// The thread body; returns 0 when it ends.
int DecodeThreadProc();
// Starts the thread with a fresh mailbox; 0, or -1 when it could not start.
int StartDecodeThread();
// Ends the thread (a request in flight is finished first) and joins it.
// Shutdown sets the quit flag first; this also works without it.
void StopDecodeThread();
// True while a decode thread serves requests.
bool DecodeThreadRunning();
