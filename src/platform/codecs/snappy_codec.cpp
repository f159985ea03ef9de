/*
 * Wraps the C interface of the Snappy library in the engine's entry points. The calls that return
 * a code check their pointers before the library sees them, then turn its status into one of three
 * result codes. A null source is accepted only together with a length of zero.
 */
#include "platform/codecs/snappy_codec.h"

#include <snappy-c.h>

namespace plat {

namespace {
int ResultOf(snappy_status status) {
    switch (status) {
        case SNAPPY_OK: return kSnappyOk;
        case SNAPPY_BUFFER_TOO_SMALL: return kSnappyBufferTooSmall;
        // Leaves the switch for the shared return below, so a status outside the three listed ones
        // also counts as invalid input.
        case SNAPPY_INVALID_INPUT: break;
    }
    return kSnappyInvalidInput;
}
}  // namespace

size_t SnappyCompressedLength(size_t sourceLength) { return snappy_max_compressed_length(sourceLength); }

int SnappyCompress(const char* source, size_t sourceLength, char* destination, size_t* destinationLength) {
    if (!destinationLength || (!source && sourceLength) || !destination) return kSnappyInvalidInput;
    // The library writes up to the maximum length without looking at the room.
    if (*destinationLength < snappy_max_compressed_length(sourceLength)) return kSnappyBufferTooSmall;
    return ResultOf(snappy_compress(source, sourceLength, destination, destinationLength));
}

int SnappyUncompressedLength(const char* source, size_t sourceLength, size_t* result) {
    if (!result || (!source && sourceLength)) return kSnappyInvalidInput;
    return ResultOf(snappy_uncompressed_length(source, sourceLength, result));
}

int SnappyUncompress(const char* source, size_t sourceLength, char* destination, size_t* destinationLength) {
    // A null destination passes only when its room is zero, as the library then has no space to
    // write to.
    if (!destinationLength || (!source && sourceLength) || (!destination && *destinationLength)) {
        return kSnappyInvalidInput;
    }
    // The library checks the recorded size against the room before writing.
    return ResultOf(snappy_uncompress(source, sourceLength, destination, destinationLength));
}

}  // namespace plat
