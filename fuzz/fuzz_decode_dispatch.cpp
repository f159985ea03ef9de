// Any file through the decode thread as the layer loader sends it: the first
// byte is the file type code the lookup would have given, the rest the
// file. Whatever decoder the type picks must refuse or decode on its thread
// without reading or writing outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "platform/headless/video_headless_test_controls.h"
#include "resource/decode_thread.h"
#include "resource/image_buffer.h"
#include "resource/image_decoders.h"
#include "support/image_makers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const bool started = [] {
        LoadWebpDll();
        return StartDecodeThread() == 0;
    }();
    if (!started) std::abort();
    const int32_t kind = data[0] % 11;
    auto* bytes = static_cast<uint8_t*>(std::malloc(size > 1 ? size - 1 : 1));
    if (!bytes) return 0;
    if (size > 1) std::memcpy(bytes, data + 1, size - 1);
    support::TestRecord rec;
    // The request owns the bytes from here.
    RequestImageDecodeBytes("fuzz.img", bytes, size - 1, &rec.cg, kind);
    g_quitFlag.store(0);
    ResetErrorStateForTests();
    plat::ClearRecordedBoxes();
    return 0;
}
