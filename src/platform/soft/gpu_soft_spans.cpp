// The source-over row kernels: plain, and SSE2, AVX2 and AVX-512 forms that compute
// the same integers (products of at most 255 * 256 in 16-bit lanes).
#include "platform/soft/gpu_soft_spans.h"

#include <algorithm>
#include <cstring>

#include "platform/soft/gpu_soft_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Switches on the three SIMD namespaces and the run-time choice among them. Without it
// SoftFastSpanKernels hands out the plain kernels, so a caller can use the same table on either
// kind of host.
#define TALVEK_SOFT_X86 1
#endif

namespace plat {

// Mixes along x and then along y, with four channels sharing one 64-bit integer, and rounds once
// at the very end. Both weights must lie in 0..256, or 256 - wx and 256 - wy wrap. For a channel
// of 100 in a and 200 in b, with wx 64 and wy 0, top holds 100 * 192 + 200 * 64 = 32000, and
// (32000 * 256 + 32768) >> 16 gives 125.
uint32_t SoftBilinearWord(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t wx, uint32_t wy) {
    // B, G, R, A into 16-bit lanes; a lane's product stays below 65536.
    auto spread = [](uint32_t t) {
        // Each byte gets eight zero bits above it, the room that the multiplication by a weight of
        // up to 256 needs. B ends in the lowest lane and A in the highest.
        return (uint64_t{t & 255}) | (uint64_t{(t >> 8) & 255} << 16) | (uint64_t{(t >> 16) & 255} << 32) |
               (uint64_t{t >> 24} << 48);
    };
    // The two weights add up to 256, so a lane reaches at most 255 * 256 = 65280 and nothing
    // carries into its neighbour. The eight fraction bits are kept for the second pass; rounding
    // here as well could change the result.
    const uint64_t top = spread(a) * (256 - wx) + spread(b) * wx;
    const uint64_t bottom = spread(c) * (256 - wx) + spread(d) * wx;
    // Then B and R, G and A in 32-bit lanes for the second weight.
    constexpr uint64_t kLanes = 0x0000FFFF0000FFFFull, kHalf = 0x0000800000008000ull;
    // The second weight needs up to 24 bits a channel, too wide for 16-bit lanes, so alternate
    // channels are masked out into 32-bit lanes. The largest sum, 65280 * 256 + 32768, still fits.
    // Each half of kHalf rounds its own lane.
    const uint64_t even = ((top & kLanes) * (256 - wy) + (bottom & kLanes) * wy + kHalf) >> 16;
    const uint64_t odd = (((top >> 16) & kLanes) * (256 - wy) + ((bottom >> 16) & kLanes) * wy + kHalf) >> 16;
    // The shift by 16 moves leftover fraction bits of the upper channel into bits 16 to 31 of the
    // word, so each channel is masked to its byte before the four are put back in B, G, R, A
    // order.
    return static_cast<uint32_t>((even & 255) | ((odd & 255) << 8) | (((even >> 32) & 255) << 16) |
                                 (((odd >> 32) & 255) << 24));
}

// The colour is not premultiplied: it is scaled here by the combined alpha a. factor is an opacity
// in 0..255, where 255 keeps the texel's own alpha. The SIMD counterpart is OverV, which has to
// give the same bytes, so a change to the arithmetic here must be made there too.
void SoftOverPixel(uint8_t* p, uint32_t texel, int32_t factor) {
    const int32_t a = SoftMul255(static_cast<int32_t>(texel >> 24), factor);
    // Skips work only: with a at 0 the source adds nothing and the target keeps its full weight of
    // 255. The SIMD forms have no such branch and reach the same bytes through the arithmetic.
    if (a == 0) return;
    for (int i = 0; i < 3; ++i) {
        const int32_t t = static_cast<int32_t>((texel >> (8 * i)) & 255);
        p[i] = static_cast<uint8_t>(std::min(255, SoftMul255(t, a) + SoftMul255(p[i], 255 - a)));
    }
    // Alpha is weighted by itself, like a colour channel, so blending onto an opaque target can
    // lower its alpha. With a = 128 over a target alpha of 255, the terms are 64 and 127, which
    // leaves 191.
    p[3] = static_cast<uint8_t>(std::min(255, SoftMul255(a, a) + SoftMul255(p[3], 255 - a)));
}

namespace {

// Copying the bytes puts no alignment demand on the row pointers and avoids an aliasing cast. On a
// little-endian host the first byte becomes the low one, which is the B that SoftBilinearWord and
// SoftOverPixel expect there.
uint32_t Word(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The rows must hold n + 1 texels, since pixel n - 1 also reads texel n, even where its weight is
// 0. Nothing is read or written for n of 0 or less. LinearRow in each SIMD namespace is held to
// the bytes this loop produces.
void PlainLinear(uint8_t* target, const uint8_t* top, const uint8_t* bottom, SoftWeightStep wx, int32_t n,
                 uint32_t wy, int32_t factor) {
    for (int32_t k = 0; k < n; ++k) {
        const size_t at = static_cast<size_t>(k) * 4;
        SoftOverPixel(target + at,
                      SoftBilinearWord(Word(top + at), Word(top + at + 4), Word(bottom + at), Word(bottom + at + 4),
                                       wx.At(static_cast<uint32_t>(k)), wy),
                      factor);
    }
}

// Texel k goes straight to pixel k without a weight, so the row needs only n texels, one fewer
// than PlainLinear reads.
void PlainPoint(uint8_t* target, const uint8_t* row, int32_t n, int32_t factor) {
    for (int32_t k = 0; k < n; ++k) SoftOverPixel(target + static_cast<size_t>(k) * 4, Word(row + static_cast<size_t>(k) * 4), factor);
}

// The order follows the fields of SoftSpanKernels, linear first and point second.
constexpr SoftSpanKernels kPlain{PlainLinear, PlainPoint};

#if TALVEK_SOFT_X86

// The kernels' arithmetic once, for 128-bit and 256-bit registers, over the
// few operations below. In 16-bit lanes a bilinear weight pass stays within
// 255 * 256, and the second pass is split into high and low bytes so no lane
// leaves 16 bits: (256 X + Y + 32768) >> 16 == (X + (Y >> 8) + 128) >> 8.
#define TALVEK_SOFT_SPAN_BODY(FN)                                                                                  \
    FN inline V Mul255V(V a, V b) {                                                                                \
        const V t = Add(Mul(a, b), Set16(128));                                                                    \
        return Shr8(Add(t, Shr8(t)));                                                                              \
    }                                                                                                              \
    FN inline V BilinearV(V a, V b, V c, V d, V wx1, V wx, V wy1, V wy) {                                          \
        const V top = Add(Mul(a, wx1), Mul(b, wx));                                                                \
        const V bottom = Add(Mul(c, wx1), Mul(d, wx));                                                             \
        const V low = Set16(255);                                                                                  \
        const V x = Add(Mul(Shr8(top), wy1), Mul(Shr8(bottom), wy));                                               \
        const V y = Add(Mul(And(top, low), wy1), Mul(And(bottom, low), wy));                                       \
        return Shr8(Add(Add(x, Shr8(y)), Set16(128)));                                                             \
    }                                                                                                              \
    /* Source over of texels t onto target d, both in 16-bit lanes; the alpha lane blends a itself. */            \
    FN inline V OverV(V t, V d, V factor) {                                                                        \
        const V a = Mul255V(Alphas(t), factor);                                                                    \
        const V colour = ColourLanes();                                                                            \
        const V s = Or(And(t, colour), AndNot(colour, a));                                                         \
        return Add(Mul255V(s, a), Mul255V(d, Sub(Set16(255), a)));                                                 \
    }                                                                                                              \
    /* Packed texels onto the packed target pixels at p; opaque ones are stored as they are. */                   \
    FN inline void OverPacked(uint8_t* p, V texels, V factor, bool opaqueFactor, int32_t count) {                  \
        constexpr int32_t kStep = static_cast<int32_t>(sizeof(V) / 4);                                             \
        if (opaqueFactor && AllOpaque(texels)) {                                                                   \
            if (count == kStep) Store(p, texels);                                                                  \
            else StoreN(p, texels, count);                                                                         \
            return;                                                                                                \
        }                                                                                                          \
        const V d = count == kStep ? Load(p) : LoadN(p, count);                                                    \
        const V out = Pack(OverV(Low(texels), Low(d), factor), OverV(High(texels), High(d), factor));              \
        if (count == kStep) Store(p, out);                                                                         \
        else StoreN(p, out, count);                                                                                \
    }                                                                                                              \
    /* The weights of pixels k.. of a run in 32-bit lanes. */                                                     \
    FN inline V Weights(SoftWeightStep wx, int32_t k, V lanes, ShiftV shift) {                                     \
        const V r = Add32(Set32(wx.mStart + wx.mStep * static_cast<uint32_t>(k)), lanes);                          \
        return And(Shr32(r, shift), Set32(255));                                                                   \
    }                                                                                                              \
    FN inline void LinearBlock(uint8_t* target, const uint8_t* top, const uint8_t* bottom, V w, V wy1v, V wyv,     \
                               V f, bool opaqueFactor, int32_t count) {                                            \
        constexpr int32_t kStep = static_cast<int32_t>(sizeof(V) / 4);                                             \
        const bool whole = count == kStep;                                                                         \
        const V a = whole ? Load(top) : LoadN(top, count), b = whole ? Load(top + 4) : LoadN(top + 4, count);      \
        const V c = whole ? Load(bottom) : LoadN(bottom, count);                                                   \
        const V d = whole ? Load(bottom + 4) : LoadN(bottom + 4, count);                                           \
        const V w2 = Or(w, Shl16(w));                                                                              \
        const V wlo = Low32(w2), whi = High32(w2);                                                                 \
        const V lo = BilinearV(Low(a), Low(b), Low(c), Low(d), Sub(Set16(256), wlo), wlo, wy1v, wyv);              \
        const V hi = BilinearV(High(a), High(b), High(c), High(d), Sub(Set16(256), whi), whi, wy1v, wyv);          \
        OverPacked(target, Pack(lo, hi), f, opaqueFactor, count);                                                  \
    }                                                                                                              \
    FN void LinearRow(uint8_t* target, const uint8_t* top, const uint8_t* bottom, SoftWeightStep wx, int32_t n,    \
                      uint32_t wy, int32_t factor) {                                                               \
        constexpr int32_t kStep = static_cast<int32_t>(sizeof(V) / 4);                                             \
        const V lanes = LaneSteps(wx.mStep);                                                                       \
        const ShiftV shift = ShiftCount(wx.mShift);                                                                  \
        const V wy1v = Set16(static_cast<int16_t>(256 - wy)), wyv = Set16(static_cast<int16_t>(wy));               \
        const V f = Set16(static_cast<int16_t>(factor));                                                           \
        int32_t k = 0;                                                                                             \
        for (; k + kStep <= n; k += kStep) {                                                                       \
            const size_t at = static_cast<size_t>(k) * 4;                                                          \
            LinearBlock(target + at, top + at, bottom + at, Weights(wx, k, lanes, shift), wy1v, wyv, f, factor == 255, kStep); \
        }                                                                                                          \
        if (k == n) return;                                                                                        \
        /* The last pixels as one partial block: lanes are independent. */                                        \
        const size_t at = static_cast<size_t>(k) * 4;                                                              \
        LinearBlock(target + at, top + at, bottom + at, Weights(wx, k, lanes, shift), wy1v, wyv, f, factor == 255, n - k); \
    }                                                                                                              \
    FN void PointRow(uint8_t* target, const uint8_t* row, int32_t n, int32_t factor) {                             \
        constexpr int32_t kStep = static_cast<int32_t>(sizeof(V) / 4);                                             \
        const V f = Set16(static_cast<int16_t>(factor));                                                           \
        int32_t k = 0;                                                                                             \
        for (; k + kStep <= n; k += kStep) {                                                                       \
            const size_t at = static_cast<size_t>(k) * 4;                                                          \
            OverPacked(target + at, Load(row + at), f, factor == 255, kStep);                                      \
        }                                                                                                          \
        if (k == n) return;                                                                                        \
        const size_t at = static_cast<size_t>(k) * 4;                                                              \
        OverPacked(target + at, LoadN(row + at, n - k), f, factor == 255, n - k);                                  \
    }

namespace sse2 {
using V = __m128i;
using ShiftV = __m128i;
// Lane sums wrap modulo 65536. The kernels keep each sum below that: the largest, in the rounding
// steps of BilinearV and Mul255V, stay under 65410.
inline V Add(V a, V b) { return _mm_add_epi16(a, b); }
inline V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
// Keeps the low 16 bits of each product. Products here are at most 255 * 256 = 65280, so that is
// the whole value when read as unsigned, although the lanes are nominally signed.
inline V Mul(V a, V b) { return _mm_mullo_epi16(a, b); }
// Has to be the logical shift: values from 32768 up have the top bit set, and an arithmetic shift
// would smear it into the result.
inline V Shr8(V a) { return _mm_srli_epi16(a, 8); }
// Shifts within 32-bit lanes, despite the 16-bit neighbours. LinearBlock uses it to copy a weight
// into the upper half of its lane: 64 becomes 0x00400040 after the Or.
inline V Shl16(V a) { return _mm_slli_epi32(a, 16); }
inline V Add32(V a, V b) { return _mm_add_epi32(a, b); }
inline V Set32(uint32_t v) { return _mm_set1_epi32(static_cast<int32_t>(v)); }
inline V ShiftCount(int32_t n) { return _mm_cvtsi32_si128(n); }
// One count, held in the low bits of a 128-bit register, applies to each lane. The shift is
// logical, as in SoftWeightStep::At, so a wrapped position gives the same weight bits.
inline V Shr32(V a, V n) { return _mm_srl_epi32(a, n); }
inline V LaneSteps(uint32_t s) {
    // The arguments run from the highest lane down, so pixel 0 of a block gets offset 0. The
    // multiples are taken in unsigned arithmetic and wrap modulo 2^32, just as mStep * k does in
    // SoftWeightStep::At.
    return _mm_set_epi32(static_cast<int32_t>(3 * s), static_cast<int32_t>(2 * s), static_cast<int32_t>(s), 0);
}
// Doubles the 32-bit weights of pixels 0 and 1, so that each of a pixel's four 16-bit channel
// lanes holds that pixel's weight. High32 does it for pixels 2 and 3, matching the split made by
// Low and High.
inline V Low32(V a) { return _mm_unpacklo_epi32(a, a); }
inline V High32(V a) { return _mm_unpackhi_epi32(a, a); }
inline V And(V a, V b) { return _mm_and_si128(a, b); }
inline V Or(V a, V b) { return _mm_or_si128(a, b); }
// The first operand is the one inverted: the result is ~a & b. OverV relies on this order to place
// the combined alpha in the alpha lane alone.
inline V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
inline V Set16(int16_t v) { return _mm_set1_epi16(v); }
// Control 0xFF picks lane 3, the alpha, for all four lanes of a pixel. The two shuffles cover the
// lower and the upper pixel.
inline V Alphas(V t) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, 0xFF), 0xFF); }
// All ones in the B, G and R lanes and zero in the alpha lanes, highest lane first. OverV uses it
// to swap the texel's alpha for a, which gives a * a as in SoftOverPixel.
inline V ColourLanes() { return _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1); }
inline V Low(V a) { return _mm_unpacklo_epi8(a, _mm_setzero_si128()); }
inline V High(V a) { return _mm_unpackhi_epi8(a, _mm_setzero_si128()); }
// Saturates to 0..255, but the lanes arriving from BilinearV and OverV are already in that range.
// The lower pixels must be passed first to keep their order.
inline V Pack(V lo, V hi) { return _mm_packus_epi16(lo, hi); }
inline V Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline void Store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
// The first `count` pixels (fewer than four); the rest of the register is 0.
inline V LoadN(const uint8_t* p, int32_t count) {
    // Going through a zeroed buffer keeps the load from touching bytes past the end of the row,
    // which a full 16-byte load would do.
    uint8_t part[sizeof(V)] = {};
    std::memcpy(part, p, static_cast<size_t>(count) * 4);
    return Load(part);
}
// Writes only count pixels, so target bytes beyond the run are left alone. The buffer needs no
// initial value because Store fills it whole.
inline void StoreN(uint8_t* p, V v, int32_t count) {
    uint8_t part[sizeof(V)];
    Store(part, v);
    std::memcpy(p, part, static_cast<size_t>(count) * 4);
}
inline bool AllOpaque(V t) {
    // Setting the 24 colour bits leaves a word of all ones exactly where alpha is 255. A block
    // padded with zeros by LoadN has pixels of alpha 0 and so takes the blend, which yields the
    // same bytes for its opaque texels.
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(t, _mm_set1_epi32(0x00FFFFFF)), _mm_set1_epi32(-1))) ==
           0xFFFF;
}
// The empty argument builds the body with no target attribute. The second bilinear pass carries
// the low bytes too: 100 and 201 at wx 128 and wy 0 make top 38528, or 150 * 256 + 128. Then x is
// 38400, y >> 8 is 128, and (38400 + 128 + 128) >> 8 is 151, as in SoftBilinearWord; without the
// low byte it would be 150.
TALVEK_SOFT_SPAN_BODY()
}  // namespace sse2

// Allows AVX2 instructions in the marked functions only, so the rest of the file still runs on a
// host without them. A helper used by the shared body needs the mark as well, and the kernels may
// be entered only after the processor check in SoftFastSpanKernels.
#define TALVEK_AVX2 __attribute__((target("avx2")))
namespace avx2 {
using V = __m256i;
using ShiftV = __m128i;
TALVEK_AVX2 inline V Add(V a, V b) { return _mm256_add_epi16(a, b); }
TALVEK_AVX2 inline V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
TALVEK_AVX2 inline V Mul(V a, V b) { return _mm256_mullo_epi16(a, b); }
TALVEK_AVX2 inline V Shr8(V a) { return _mm256_srli_epi16(a, 8); }
TALVEK_AVX2 inline V Shl16(V a) { return _mm256_slli_epi32(a, 16); }
TALVEK_AVX2 inline V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
TALVEK_AVX2 inline V Set32(uint32_t v) { return _mm256_set1_epi32(static_cast<int32_t>(v)); }
// The count stays in a 128-bit register because the 256-bit shift takes it that way. This is why
// ShiftV is a type apart from V.
TALVEK_AVX2 inline __m128i ShiftCount(int32_t n) { return _mm_cvtsi32_si128(n); }
TALVEK_AVX2 inline V Shr32(V a, __m128i n) { return _mm256_srl_epi32(a, n); }
TALVEK_AVX2 inline V LaneSteps(uint32_t s) {
    // Eight pixels make a block here, so offsets run from 0 to 7 steps, again with lane 0 last in
    // the list.
    return _mm256_set_epi32(static_cast<int32_t>(7 * s), static_cast<int32_t>(6 * s), static_cast<int32_t>(5 * s),
                            static_cast<int32_t>(4 * s), static_cast<int32_t>(3 * s), static_cast<int32_t>(2 * s),
                            static_cast<int32_t>(s), 0);
}
// Takes the weights of pixels 0, 1, 4 and 5, the same pixels whose bytes Low widens. High32 and
// High take 2, 3, 6 and 7. The two pairs must keep the same split, or pixels would be mixed with
// each other's weights.
TALVEK_AVX2 inline V Low32(V a) { return _mm256_unpacklo_epi32(a, a); }
TALVEK_AVX2 inline V High32(V a) { return _mm256_unpackhi_epi32(a, a); }
TALVEK_AVX2 inline V And(V a, V b) { return _mm256_and_si256(a, b); }
TALVEK_AVX2 inline V Or(V a, V b) { return _mm256_or_si256(a, b); }
TALVEK_AVX2 inline V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }
TALVEK_AVX2 inline V Set16(int16_t v) { return _mm256_set1_epi16(v); }
TALVEK_AVX2 inline V Alphas(V t) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(t, 0xFF), 0xFF); }
TALVEK_AVX2 inline V ColourLanes() {
    return _mm256_set_epi16(0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1);
}
// Unpacking and packing both work within 128-bit halves, so pixels keep
// their order through Low/High and Pack, and per-pixel weights through
// Low32/High32.
TALVEK_AVX2 inline V Low(V a) { return _mm256_unpacklo_epi8(a, _mm256_setzero_si256()); }
TALVEK_AVX2 inline V High(V a) { return _mm256_unpackhi_epi8(a, _mm256_setzero_si256()); }
// Undoes the split within each half: pixels 0 and 1 from lo and 2 and 3 from hi fill the lower
// one, 4 to 7 the upper. No permute is needed afterwards.
TALVEK_AVX2 inline V Pack(V lo, V hi) { return _mm256_packus_epi16(lo, hi); }
TALVEK_AVX2 inline V Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
TALVEK_AVX2 inline void Store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
TALVEK_AVX2 inline V FirstLanes(int32_t count) {
    // A lane is all ones where its index is below count. With count 3, lanes 0, 1 and 2 pass 3 >
    // index and the other five are zero.
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}
// The first `count` pixels (fewer than eight); the rest of the register is 0.
TALVEK_AVX2 inline V LoadN(const uint8_t* p, int32_t count) {
    // Lanes outside the mask are not read from memory and come back as 0, so a run may end right
    // at the edge of readable memory without a copy through a buffer.
    return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), FirstLanes(count));
}
TALVEK_AVX2 inline void StoreN(uint8_t* p, V v, int32_t count) {
    // Lanes outside the mask are not written, so pixels after the run keep their bytes.
    _mm256_maskstore_epi32(reinterpret_cast<int*>(p), FirstLanes(count), v);
}
TALVEK_AVX2 inline bool AllOpaque(V t) {
    // The byte mask has 32 bits here, and with each of them set it reads as -1 in a signed int.
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_or_si256(t, _mm256_set1_epi32(0x00FFFFFF)),
                                                   _mm256_set1_epi32(-1))) == -1;
}
// The body deduces its block size from V, so this expansion steps eight pixels at a time and
// leaves one to seven for the partial block.
TALVEK_SOFT_SPAN_BODY(TALVEK_AVX2)
}  // namespace avx2

// Both features are needed: the 16-bit lane arithmetic and byte packing come from avx512bw, the
// 32-bit and masked operations from avx512f.
#define TALVEK_AVX512 __attribute__((target("avx512f,avx512bw")))
// GCC 12 takes the undefined pass-through operand of some AVX-512
// intrinsics for an uninitialised variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace avx512 {
using V = __m512i;
using ShiftV = __m128i;
TALVEK_AVX512 inline V Add(V a, V b) { return _mm512_add_epi16(a, b); }
TALVEK_AVX512 inline V Sub(V a, V b) { return _mm512_sub_epi16(a, b); }
TALVEK_AVX512 inline V Mul(V a, V b) { return _mm512_mullo_epi16(a, b); }
TALVEK_AVX512 inline V Shr8(V a) { return _mm512_srli_epi16(a, 8); }
TALVEK_AVX512 inline V Shl16(V a) { return _mm512_slli_epi32(a, 16); }
TALVEK_AVX512 inline V Add32(V a, V b) { return _mm512_add_epi32(a, b); }
TALVEK_AVX512 inline V Set32(uint32_t v) { return _mm512_set1_epi32(static_cast<int32_t>(v)); }
TALVEK_AVX512 inline __m128i ShiftCount(int32_t n) { return _mm_cvtsi32_si128(n); }
TALVEK_AVX512 inline V Shr32(V a, __m128i n) { return _mm512_srl_epi32(a, n); }
TALVEK_AVX512 inline V LaneSteps(uint32_t s) {
    // The aligned load below requires a 64-byte boundary. The products wrap modulo 2^32 like the
    // other forms of LaneSteps.
    alignas(64) uint32_t steps[16];
    for (uint32_t i = 0; i < 16; ++i) steps[i] = i * s;
    return _mm512_load_si512(steps);
}
TALVEK_AVX512 inline V And(V a, V b) { return _mm512_and_si512(a, b); }
TALVEK_AVX512 inline V Or(V a, V b) { return _mm512_or_si512(a, b); }
TALVEK_AVX512 inline V AndNot(V a, V b) { return _mm512_andnot_si512(a, b); }
TALVEK_AVX512 inline V Set16(int16_t v) { return _mm512_set1_epi16(v); }
TALVEK_AVX512 inline V Alphas(V t) { return _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(t, 0xFF), 0xFF); }
// Written as one 64-bit pattern per pixel: three 16-bit lanes of ones, and a zero alpha lane at
// the top.
TALVEK_AVX512 inline V ColourLanes() { return _mm512_set1_epi64(0x0000FFFFFFFFFFFFll); }
// As with AVX2, every unpack and pack stays within its 128-bit quarter.
TALVEK_AVX512 inline V Low(V a) { return _mm512_unpacklo_epi8(a, _mm512_setzero_si512()); }
TALVEK_AVX512 inline V High(V a) { return _mm512_unpackhi_epi8(a, _mm512_setzero_si512()); }
// Picks pixels 0, 1, 4, 5, 8, 9, 12 and 13, in step with Low, while High32 and High take the rest.
TALVEK_AVX512 inline V Low32(V a) { return _mm512_unpacklo_epi32(a, a); }
TALVEK_AVX512 inline V High32(V a) { return _mm512_unpackhi_epi32(a, a); }
TALVEK_AVX512 inline V Pack(V lo, V hi) { return _mm512_packus_epi16(lo, hi); }
TALVEK_AVX512 inline V Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
TALVEK_AVX512 inline void Store(uint8_t* p, V v) { _mm512_storeu_si512(p, v); }
// The first `count` pixels (fewer than sixteen); the rest of the register is 0.
TALVEK_AVX512 inline V LoadN(const uint8_t* p, int32_t count) {
    // One mask bit per pixel: a count of 5 gives 0x1F. Pixels with a clear bit are not read and
    // become 0. The count stays below 16 because whole blocks go through Load.
    return _mm512_maskz_loadu_epi32(static_cast<__mmask16>((1u << count) - 1), p);
}
TALVEK_AVX512 inline void StoreN(uint8_t* p, V v, int32_t count) {
    // The same mask limits the write, so target pixels past the run are untouched.
    _mm512_mask_storeu_epi32(p, static_cast<__mmask16>((1u << count) - 1), v);
}
TALVEK_AVX512 inline bool AllOpaque(V t) {
    // The comparison yields one bit per pixel rather than per byte, hence sixteen ones for a fully
    // opaque block.
    return _mm512_cmpeq_epi32_mask(_mm512_or_si512(t, _mm512_set1_epi32(0x00FFFFFF)), _mm512_set1_epi32(-1)) == 0xFFFF;
}
// Steps sixteen pixels at a time. Runs shorter than that go entirely through one partial block,
// with the same arithmetic and masked loads and stores.
TALVEK_SOFT_SPAN_BODY(TALVEK_AVX512)
}  // namespace avx512
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#undef TALVEK_SOFT_SPAN_BODY
#undef TALVEK_AVX2
#undef TALVEK_AVX512

#endif

}  // namespace

// The table has static storage, so the reference stays valid for as long as the program runs.
const SoftSpanKernels& SoftPlainSpanKernels() { return kPlain; }

// The choice is made at the first call and kept in a static, so later calls only return the
// reference. Any of the tables gives the same bytes; the choice affects speed alone.
const SoftSpanKernels& SoftFastSpanKernels() {
#if TALVEK_SOFT_X86
    static const SoftSpanKernels kSse2{sse2::LinearRow, sse2::PointRow};
    static const SoftSpanKernels kAvx2{avx2::LinearRow, avx2::PointRow};
    static const SoftSpanKernels kAvx512{avx512::LinearRow, avx512::PointRow};
    // Tests from the widest form down, because a processor with AVX-512 also reports AVX2 and
    // would otherwise stop at the narrower one. SSE2 is the fallback and is taken without a test.
    // The tables are declared before this line because the reference binds to one of them.
    static const SoftSpanKernels& best = __builtin_cpu_supports("avx512bw") ? kAvx512
                                         : __builtin_cpu_supports("avx2")   ? kAvx2
                                                                            : kSse2;
    return best;
#else
    return kPlain;
#endif
}

}  // namespace plat
