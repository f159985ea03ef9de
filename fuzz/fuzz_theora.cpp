// The Theora movie module over arbitrary bytes: a load, every frame asked for
// forward and back, and the audio side, never reading outside the file or
// writing outside the rows it was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/codecs/theora_codec.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;
std::vector<uint8_t> g_pixels;
int32_t g_width = 0, g_height = 0;

int64_t Read(const uint8_t* data, uint8_t* destination, int64_t offset, int64_t count) {
    if (offset < 0 || count < 0 || size_t(offset) >= g_size) return 0;
    const size_t n = std::min(size_t(count), g_size - size_t(offset));
    std::memcpy(destination, data + offset, n);
    return int64_t(n);
}
int64_t Size() { return int64_t(g_size); }
uint8_t* Row(void*, int32_t row) {
    if (row < 0 || row >= g_height) return nullptr;
    return g_pixels.data() + size_t(row) * size_t(g_width) * 4;
}
int32_t Resize(void*, int32_t w, int32_t h) {
    // Small pictures only, so a run spends its time in the parsers.
    if (int64_t(w) * h > 512 * 512) return -1;
    g_width = w;
    g_height = h;
    g_pixels.assign(size_t(w) * size_t(h) * 4, 0);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_data = data;
    g_size = size;
    g_width = g_height = 0;
    plat::TheoraMovie* movie = plat::theoralib_m_create();
    plat::theoralib_m_setvrevers(movie, 1);
    if (plat::theoralib_m_load(movie, data, Read, Size, nullptr, Row, Resize, nullptr) == 1) {
        const int32_t total = std::min(plat::theoralib_m_totalframe(movie), 64);
        for (int32_t k = 0; k <= total; ++k) plat::theoralib_m_decodeframe(movie, k);
        plat::theoralib_m_decodeframe(movie, 0);
    }
    plat::TheoraSound* sound = plat::theoralib_w_create();
    plat::theoralib_w_load(sound, data, Read, Size);
    plat::theoralib_w_nowsample(sound);
    plat::theoralib_w_free(sound);
    plat::theoralib_m_free(movie);
    return 0;
}
