#include "resource/decode_thread.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/locks.h"
#include "core/types/cg_record.h"
#include "core/types/resource_file.h"
#include "resource/image_buffer.h"
#include "resource/image_decoders.h"

DecodeRequest g_decodeRequest{};
plat::Event g_decodeRequestEvent(plat::EventReset::Manual, false);
plat::Event g_decodeConsumedEvent(plat::EventReset::Manual, false);
plat::Event g_decodeDoneEvent(plat::EventReset::Manual, true);
std::atomic<int32_t> g_decodeResult{0};
std::atomic<int32_t> g_decodeThreadIdle{0};

namespace {

// Decoders by kind.
constexpr ImageDecoderFn kDecoders[] = {
    nullptr,        // 0
    DecodeBmp,      // 1
    DecodePng,      // 2
    DecodeJpeg,     // 3
    DecodeGif,      // 4
    nullptr,        // 5 WAV: no decoder
    nullptr,        // 6 Ogg: no decoder
    RejectPsd,      // 7
    DecodeTcg,      // 8
    DecodePsbEmote, // 9
    DecodeWebp,     // 10
};

ImageDecoderFn DecoderOf(int32_t kind) {
    if (kind < 0 || kind >= static_cast<int32_t>(std::size(kDecoders))) return nullptr;
    return kDecoders[kind];
}

// Guards the running flag and the posting of a request, so that a requester
// either sees that the thread has ended or the ending thread sees its request.
std::mutex g_decodeStateMutex;
bool g_decodeServing = false;
bool g_decodeRequestPosted = false;
plat::Thread g_decodeThread;
const std::atomic<bool>* g_decodeStopFlag = nullptr;

// On the decode thread while a decoder runs.
thread_local bool t_decoding = false;
thread_local bool t_consumedMarked = false;

void FreeRequestBytes(DecodeRequest& request) {
    std::free(request.mData);
    request.mData = nullptr;
    request.mSize = 0;
}

bool ShouldEnd() {
    return QuitRequested() || (g_decodeStopFlag && g_decodeStopFlag->load());
}

// Ends the thread: a request already posted is finished with a failure, so
// its requester never waits for ever.
void EndDecodeThread() {
    std::lock_guard<std::mutex> guard(g_decodeStateMutex);
    g_decodeServing = false;
    if (g_decodeRequestPosted) {
        FreeRequestBytes(g_decodeRequest);
        g_decodeRequest = DecodeRequest{};
        g_decodeRequestPosted = false;
        g_decodeResult = -1;
    }
    g_decodeThreadIdle = 1;
    g_decodeConsumedEvent.Set();
    g_decodeDoneEvent.Set();
}

int RunDecoder(DecodeRequest& request) {
    ImageDecoderFn decoder = DecoderOf(request.mKind);
    if (!decoder || !request.mTarget) return 0;
    std::span<const uint8_t> bytes(request.mData, request.mData ? request.mSize : 0);
    int result = decoder(bytes, *request.mTarget, request.mPath);
    // A refused PSD always counts as a failure.
    if (request.mKind == kImagePsd) result = -1;
    return result;
}

}  // namespace

void MarkDecodeInputConsumed() {
    if (!t_decoding || t_consumedMarked) return;
    t_consumedMarked = true;
    g_decodeConsumedEvent.Set();
}

int DecodeThreadProc() {
    for (;;) {
        // A wake-up for the end may have come while the last decode ran.
        if (ShouldEnd()) {
            EndDecodeThread();
            return 0;
        }
        g_decodeThreadIdle = 1;
        g_decodeRequestEvent.Wait();
        g_decodeThreadIdle = 0;
        g_decodeDoneEvent.Reset();
        if (ShouldEnd()) {
            EndDecodeThread();
            return 0;
        }
        {
            std::lock_guard<std::mutex> guard(g_decodeStateMutex);
            if (!g_decodeRequestPosted) {
                g_decodeRequestEvent.Reset();
                g_decodeDoneEvent.Set();
                continue;
            }
        }
        DecodeRequest& request = g_decodeRequest;
        t_decoding = true;
        t_consumedMarked = false;
        int result = RunDecoder(request);
        // A kind without a decoder (or a decoder that did not say) still lets
        // the requester go on.
        MarkDecodeInputConsumed();
        t_decoding = false;

        if (request.mTarget) ApplyTransparentKeyColor(*request.mTarget);
        FreeRequestBytes(request);

        bool end = false;
        if (result == 101) {
            ReportErrorCode(100200, 1);
            end = true;
        } else if (result == 102) {
            ReportError(100091, 1, request.mPath);
            end = true;
        }
        if (result == 0 && request.mTarget) request.mTarget->mBusy = 0;
        g_decodeResult = result;
        {
            std::lock_guard<std::mutex> guard(g_decodeStateMutex);
            g_decodeRequest = DecodeRequest{};
            g_decodeRequestPosted = false;
            if (end) {
                g_decodeServing = false;
                g_decodeThreadIdle = 1;
            }
        }
        g_decodeRequestEvent.Reset();
        g_decodeDoneEvent.Set();
        if (end) return 0;
    }
}

namespace {

int PostDecode(const char* path, ResourceFile* record, uint8_t* data, size_t size, CGRecord* target, int32_t kind) {
    // Requesters are serialised even before the lock flag is up: there is
    // only one mailbox.
    plat::LockGuard lock(g_decodeLock);
    {
        std::lock_guard<std::mutex> guard(g_decodeStateMutex);
        if (!g_decodeServing) {
            std::free(data);
            return -1;
        }
    }
    if (target) target->mBusy = 1;
    g_decodeDoneEvent.Wait();
    {
        std::lock_guard<std::mutex> guard(g_decodeStateMutex);
        if (!g_decodeServing) {
            if (target) target->mBusy = 0;
            std::free(data);
            return -1;
        }
        DecodeRequest& request = g_decodeRequest;
        const char* p = path ? path : "";
        size_t n = std::strlen(p);
        if (n > sizeof request.mPath - 1) n = sizeof request.mPath - 1;
        std::memcpy(request.mPath, p, n);
        request.mPath[n] = '\0';
        request.mRecord = record;
        request.mTarget = target;
        request.mData = data;
        request.mSize = size;
        request.mKind = kind;
        g_decodeRequestPosted = true;
        // Cleared here, before the thread can run, so that neither event can
        // still be set from the last request when this one is waited for.
        g_decodeConsumedEvent.Reset();
        g_decodeDoneEvent.Reset();
        g_decodeRequestEvent.Set();
    }
    g_decodeConsumedEvent.Wait();
    g_decodeConsumedEvent.Reset();
    g_decodeDoneEvent.Wait();
    return g_decodeResult;
}

}  // namespace

int RequestImageDecode(const char* path, ResourceFile* record, CGRecord* target, int32_t kind) {
    uint8_t* data = nullptr;
    size_t size = 0;
    if (record) {
        // The request owns the bytes from here; the record no longer points at them.
        data = record->mData;
        size = data ? record->mSize : 0;
        record->mData = nullptr;
        record->mSize = 0;
    }
    return PostDecode(path, record, data, size, target, kind);
}

int RequestLayerImageDecode(const char* path, ResourceFile* record, CGRecord* target, int32_t kind) {
    // A layer load goes on whatever the decoder said; a failure the decoder
    // did not report itself (a JPEG the library rejects, a truncated WebP)
    // is still told to the user.
    const uint64_t notices = UserNoticeCount();
    if (RequestImageDecode(path, record, target, kind) != 0 && UserNoticeCount() == notices)
        WarnUser(std::string("image \"") + (path ? path : "") + "\" could not be decoded; the layer keeps no new image");
    return 0;
}

int RequestImageDecodeBytes(const char* path, uint8_t* data, size_t size, CGRecord* target, int32_t kind) {
    return PostDecode(path, nullptr, data, size, target, kind);
}

int StartDecodeThread() {
    std::lock_guard<std::mutex> guard(g_decodeStateMutex);
    if (g_decodeThread.Running()) return g_decodeServing ? 0 : -1;
    g_decodeRequest = DecodeRequest{};
    g_decodeRequestPosted = false;
    g_decodeRequestEvent.Reset();
    g_decodeConsumedEvent.Reset();
    g_decodeDoneEvent.Set();
    g_decodeResult = 0;
    g_decodeThreadIdle = 0;
    g_decodeServing = true;
    const bool started = g_decodeThread.Start([](const std::atomic<bool>& stop) {
        g_decodeStopFlag = &stop;
        DecodeThreadProc();
    });
    if (!started) g_decodeServing = false;
    return started ? 0 : -1;
}

void StopDecodeThread() {
    g_decodeThread.RequestStop();
    g_decodeRequestEvent.Set();
    g_decodeThread.Join();
    std::lock_guard<std::mutex> guard(g_decodeStateMutex);
    g_decodeServing = false;
    g_decodeStopFlag = nullptr;
}

bool DecodeThreadRunning() {
    std::lock_guard<std::mutex> guard(g_decodeStateMutex);
    return g_decodeServing;
}
