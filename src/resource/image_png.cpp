// PNG files through the PNG companion (pre-load, load, end).
#include "core/types/cg_record.h"
#include "platform/codecs/png_codec.h"
#include "resource/image_buffer.h"
#include "resource/image_decoders.h"

int DecodePng(std::span<const uint8_t> data, CGRecord& target, const char* path) {
    int32_t width = 0, height = 0;
    uint8_t noAlpha = 0;
    const int preload = plat::VAZOR_PRELOAD(path, data.data(), data.size(), &width, &height, &noAlpha);
    MarkDecodeInputConsumed();
    // 101 and 102 are turned into their reports by the decode thread.
    if (preload != plat::kVazorOk) return preload;

    uint8_t* pixels = InstallImageBuffer(target, width, height, path);
    if (!pixels) {
        plat::VAZOR_END();
        return -1;
    }
    target.mAlpha = noAlpha == 0 ? 1 : 0;
    const int load = plat::VAZOR_LOAD(pixels, height, width * 4);
    plat::VAZOR_END();
    return load;
}
