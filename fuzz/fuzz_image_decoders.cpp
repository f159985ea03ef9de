// The PNG, JPEG and WebP decoders over arbitrary bytes: the first byte picks
// the decoder, the rest is the file. Each must refuse or decode, never read
// or write outside its buffers, and never hang.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/engine_globals.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"
#include "resource/image_buffer.h"
#include "resource/image_decoders.h"
#include "support/image_makers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const bool webp = LoadWebpDll() == 0;
    (void)webp;
    constexpr ImageDecoderFn kDecoders[] = {DecodePng, DecodeJpeg, DecodeWebp};
    constexpr const char* kNames[] = {"fuzz.png", "fuzz.jpg", "fuzz.webp"};
    const size_t which = data[0] % 3;
    support::TestRecord rec;
    if (kDecoders[which](std::span<const uint8_t>(data + 1, size - 1), rec.cg, kNames[which]) == 0) {
        ApplyTransparentKeyColor(rec.cg);
    }
    g_quitFlag.store(0);
    // Message boxes of refused files are recorded; keep the record small.
    plat::ClearRecordedBoxes();
    return 0;
}
