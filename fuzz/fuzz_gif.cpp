// The GIF decoder over arbitrary bytes: every block walk and LZW stream must
// end in a refusal or an image, never read or write outside its buffers, and
// never hang.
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
    support::TestRecord rec;
    if (DecodeGif(std::span<const uint8_t>(data, size), rec.cg, "fuzz.gif") == 0) ApplyTransparentKeyColor(rec.cg);
    g_quitFlag.store(0);
    plat::ClearRecordedBoxes();
    return 0;
}
