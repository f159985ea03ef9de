// The WAV chunk walk and parse over arbitrary bytes: every chunk found lies
// inside the image, and a parse ends in a code or a loaded channel without
// reading outside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "core/engine_config.h"
#include "sound/sound_load.h"
#include "sound/sound_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> image(data, size);
    WaveChunks chunks;
    if (FindWaveChunks(image, chunks) == 1) {
        for (std::span<const uint8_t> part : {chunks.mFormat, chunks.mData}) {
            if (!part.empty() && (part.data() < data || part.data() + part.size() > data + size)) std::abort();
        }
    }
    g_soundMode = 1;
    SoundChannel c{};
    c.mFileImage = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(c.mFileImage, data, size);
    c.mImageSize = int32_t(size);
    c.mFormat = kSoundFormatWave;
    if (ParseSoundData(&c) == 0 && c.mPcmSize > 0) {
        // Touch every PCM byte: inside the image or the converted copy.
        volatile uint8_t sum = 0;
        for (int32_t i = 0; i < c.mPcmSize; ++i) sum = uint8_t(sum + c.mPcmData[i]);
    }
    ReleaseSoundChannel(&c);
    return 0;
}
