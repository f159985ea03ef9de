// The BMP decoder over arbitrary bytes: it must refuse or decode, never read
// or write outside its buffers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/engine_globals.h"
#include "resource/image_buffer.h"
#include "resource/image_decoders.h"
#include "support/image_makers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    support::TestRecord rec;
    if (DecodeBmp(std::span<const uint8_t>(data, size), rec.cg, "fuzz.bmp") == 0) ApplyTransparentKeyColor(rec.cg);
    g_quitFlag.store(0);
    return 0;
}
