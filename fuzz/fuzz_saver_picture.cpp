// The screen saver's embedded picture over arbitrary bytes: it must refuse
// or decode, never read outside the block.
#include <cstddef>
#include <cstdint>
#include <span>

#include "window/screen_saver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EmbeddedPicture picture;
    if (DecodeEmbeddedPicture(std::span<const uint8_t>(data, size), picture)) {
        volatile uint8_t sink = picture.pixels.empty() ? 0 : picture.pixels.back();
        (void)sink;
    }
    return 0;
}
