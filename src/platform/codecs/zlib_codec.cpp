/*
 * Adapts size_t lengths to zlib's uLong around its one-shot calls, passing zlib's result codes
 * through unchanged.
 */
#include "platform/codecs/zlib_codec.h"

#include <zlib.h>

#include <limits>

namespace plat {

// The callers' constants are compared with zlib's own here, so a mismatch stops the build instead
// of misreporting results.
static_assert(kZlibOk == Z_OK && kZlibDataError == Z_DATA_ERROR && kZlibBufError == Z_BUF_ERROR &&
              kZlibMemError == Z_MEM_ERROR && kZlibStreamError == Z_STREAM_ERROR);

int ZlibUncompress(uint8_t* dest, size_t* destLength, const uint8_t* source, size_t sourceLength) {
    // uLong can be narrower than size_t, so lengths it cannot hold are refused before the casts
    // could truncate them; *destLength then stays as given.
    if (*destLength > std::numeric_limits<uLong>::max() || sourceLength > std::numeric_limits<uLong>::max()) {
        return Z_BUF_ERROR;
    }
    uLongf out = static_cast<uLongf>(*destLength);
    int r = uncompress(dest, &out, source, static_cast<uLong>(sourceLength));
    *destLength = out;
    return r;
}

int ZlibCompress2(uint8_t* dest, size_t* destLength, const uint8_t* source, size_t sourceLength, int level) {
    if (*destLength > std::numeric_limits<uLong>::max() || sourceLength > std::numeric_limits<uLong>::max()) {
        return Z_BUF_ERROR;
    }
    uLongf out = static_cast<uLongf>(*destLength);
    int r = compress2(dest, &out, source, static_cast<uLong>(sourceLength), level);
    *destLength = out;
    return r;
}

size_t ZlibCompressBound(size_t sourceLength) { return compressBound(static_cast<uLong>(sourceLength)); }

}  // namespace plat
