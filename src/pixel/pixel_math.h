// Integer helpers shared by every pixel routine: weights are 0..256, a
// pixel's alpha enters as A + 1, and x >> 8 is an arithmetic shift (it rounds
// toward minus infinity also for negative x, which C++20 guarantees).
#pragma once
#include <cstdint>

namespace pixel {

constexpr int Clamp255(int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v)); }
constexpr int32_t ClampRange(int64_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : static_cast<int32_t>(v));
}
// A weight or an opacity as the kernels take it: 0..256.
constexpr int32_t ClampWeight(int64_t v) { return ClampRange(v, 0, 256); }

// d + ((s - d) * w >> 8): the linear step every mixing kernel is built on.
constexpr int LerpByte(int d, int s, int w) { return d + (((s - d) * w) >> 8); }

inline uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline bool Aligned8(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7u) == 0; }

}  // namespace pixel
