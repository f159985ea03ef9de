/*
 * Reads and writes WebP images as B, G, R, A pixels through libwebp. Decoding goes straight into
 * the caller's buffer; encoding gathers the file in memory first and copies it out only if it
 * fits. Failure is reported as 0 throughout.
 */
#include "platform/codecs/webp_codec.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>

namespace plat {

bool WebpLibraryAvailable() { return WebPGetDecoderVersion() > 0; }

int WebpGetInfo(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
    if (!data || !width || !height) return 0;
    int w = 0, h = 0;
    // The caller's width and height are written only after this check, so a failed call leaves
    // them alone.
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

size_t WebpEncodeBgra(const uint8_t* pixels, uint8_t* output, size_t capacity, int32_t width, int32_t height,
                      int method, int quality) {
    if (!pixels || !output || width <= 0 || height <= 0) return 0;
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return 0;
    // Method and quality are brought into the library's ranges: a method of 9 becomes 6, a quality
    // of 150 becomes 100. A negative quality selects lossless.
    config.method = method < 0 ? 0 : (method > 6 ? 6 : method);
    if (quality < 0) {
        config.lossless = 1;
        // Keep the colour of transparent pixels, so a lossless file reads back byte for byte.
        config.exact = 1;
        // In lossless mode this sets the compression effort, not the loss.
        config.quality = 75.0f;
    } else {
        config.quality = static_cast<float>(quality > 100 ? 100 : quality);
    }
    // Must be set before the import, which stores the pixels as ARGB or converts them to YUV
    // according to it.
    picture.use_argb = config.lossless;
    picture.width = width;
    picture.height = height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    size_t written = 0;
    // The capacity is compared before the copy, so an output that is too small is left unwritten
    // and 0 is returned.
    if (WebPPictureImportBGRA(&picture, pixels, width * 4) && WebPEncode(&config, &picture) &&
        writer.size <= capacity) {
        std::memcpy(output, writer.mem, writer.size);
        written = writer.size;
    }
    // Reached on success and failure alike, since a failed encode can leave memory in both.
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return written;
}

}  // namespace plat
