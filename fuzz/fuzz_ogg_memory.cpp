// The in-memory Ogg reader over arbitrary bytes: the decoder opens or is
// refused, and every read and seek of its callbacks stays inside the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/engine_config.h"
#include "sound/sound_load.h"
#include "sound/sound_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_soundMode = 1;
    SoundChannel c{};
    c.mFileImage = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(c.mFileImage, data, size);
    c.mImageSize = int32_t(size);
    c.mFormat = kSoundFormatOgg;
    ParseSoundData(&c);
    // The callbacks on their own, driven by the input's first bytes.
    if (size >= 9) {
        int64_t offset;
        std::memcpy(&offset, data, 8);
        OggMemSeek(&c, offset, data[8] % 4);
        if (c.mReadPos < 0 || c.mReadPos > c.mImageSize) std::abort();
        uint8_t out[64];
        OggMemRead(out, 1, sizeof out, &c);
    }
    ReleaseSoundChannel(&c);
    return 0;
}
