#include "platform/codecs/webp_codec.h"

#include <webp/decode.h>

namespace plat {

bool WebpLibraryAvailable() { return WebPGetDecoderVersion() > 0; }

int WebpGetInfo(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
    if (!data || !width || !height) return 0;
    int w = 0, h = 0;
    if (!WebPGetInfo(data, size, &w, &h) || w <= 0 || h <= 0) return 0;
    *width = w;
    *height = h;
    return 1;
}

int WebpDecodeBgra(const uint8_t* data, uint8_t* pixels, size_t size, int32_t width, int32_t height) {
    if (!data || !pixels || width <= 0 || height <= 0) return 0;
    // The size must match what the file says, or the library would refuse
    // the buffer for a smaller image and write a bigger one partly.
    int w = 0, h = 0;
    if (!WebPGetInfo(data, size, &w, &h) || w != width || h != height) return 0;
    const size_t stride = static_cast<size_t>(width) * 4u;
    const size_t bytes = stride * static_cast<size_t>(height);
    return WebPDecodeBGRAInto(data, size, pixels, bytes, static_cast<int>(stride)) != nullptr ? 1 : 0;
}

}  // namespace plat
