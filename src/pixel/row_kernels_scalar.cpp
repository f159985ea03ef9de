// The plain scalar forms of both kernel sets. They are the reference the fast
// forms are tested against, and the MMX set as installed. Each kernel keeps
// the path structure of its set: per-byte kernels take 8-byte pairs, then a
// byte tail; per-pixel kernels take pixel pairs, then an odd pixel; some
// kernels first take single bytes or pixels until the destination address is
// a multiple of 8. Where two paths give different bytes the path decides.
#include <cstring>

#include "pixel/pixel_math.h"
#include "pixel/pixel_tables.h"
#include "pixel/row_kernels.h"
#include "pixel/row_kernels_forms.h"

namespace pixel::scalar {
namespace {

// --- slots 0 to 3: memory primitives ------------------------------------------

void Zero(void* dst, size_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < n; ++i) d[i] = 0;
}

void Fill8(uint8_t* dst, size_t n, uint32_t value) {
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(value);
}

void Fill32(uint8_t* dst, size_t n, uint32_t value) {
    for (size_t i = 0; i + 4 <= n; i += 4) Store32(dst + i, value);
}

void Copy(void* dst, const void* src, size_t n) {
    // memmove allows the two rows to overlap. The test on n keeps a null pointer with zero length
    // away from it, which the C library does not permit even when nothing is copied.
    if (n) std::memmove(dst, src, n);
}

// --- slots 4 and 8: linear mix --------------------------------------------------

// The two-pixel path keeps its 16-bit multiplier below 32768 by mixing from the
// nearer end; only w = 128 gives other bytes than the single-byte path.
template <bool Sse>
inline int LerpPairByte(int d, int s, int w) {
    if (w < 128) return LerpByte(d, s, w);
    // Halfway, the sets round differently: d = 3, s = 4 gives (3 + 4 + 1) >> 1 = 4 in the SSE set,
    // but 1 + 2 = 3 in the MMX set, which halves each byte before adding.
    if (w == 128) return Sse ? (d + s + 1) >> 1 : (d >> 1) + (s >> 1);
    // Mixing from s gives the same byte as mixing from d: for d = 10, s = 20, w = 192 the shifted
    // term is (-10 * 64) >> 8 = -3, so the result is 17, as is 10 + ((10 * 192) >> 8).
    return s + (((d - s) * (256 - w)) >> 8);
}

template <bool Sse>
void Lerp(uint8_t* dst, const uint8_t* src, int32_t weight, size_t n) {
    const int w = ClampWeight(weight);
    size_t i = 0;
    if constexpr (Sse) {
        // These bytes make the result at w = 128 depend on the address of dst as well as on the
        // data, so a fast form has to split the row at the same places.
        for (; i < n && !Aligned8(dst + i); ++i) dst[i] = static_cast<uint8_t>(LerpByte(dst[i], src[i], w));
    }
    for (; i + 8 <= n; i += 8) {
        for (size_t k = i; k < i + 8; ++k) dst[k] = static_cast<uint8_t>(LerpPairByte<Sse>(dst[k], src[k], w));
    }
    for (; i < n; ++i) dst[i] = static_cast<uint8_t>(LerpByte(dst[i], src[i], w));
}

template <bool Sse>
void LerpInto(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t weight, size_t n) {
    const int w = ClampWeight(weight);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (size_t k = i; k < i + 8; ++k) out[k] = static_cast<uint8_t>(LerpPairByte<Sse>(a[k], b[k], w));
    }
    for (; i < n; ++i) out[i] = static_cast<uint8_t>(LerpByte(a[i], b[i], w));
}

// --- slots 5 and 6: source over by alpha -----------------------------------------

// Pair path, all four bytes, weight a1 = a + 1 for the source, 256 - a for the
// destination.
template <bool Sse>
inline void OverPairPixel(uint8_t* d, const uint8_t* s, int a) {
    for (int c = 0; c < 4; ++c) {
        if constexpr (Sse) {
            // Each product is floored before the sum. With s = d = 100 and a = 100 that is 39 + 60
            // = 99, while the MMX form adds first and gets 25700 >> 8 = 100.
            d[c] = static_cast<uint8_t>(Clamp255(((s[c] * (a + 1)) >> 8) + ((d[c] * (256 - a)) >> 8)));
        } else {
            d[c] = static_cast<uint8_t>((s[c] * (a + 1) + d[c] * (256 - a)) >> 8);
        }
    }
}

inline void OverSinglePixel(uint8_t* d, const uint8_t* s, int a) {
    // The destination alpha stays as it was here, but the pair path blends all four bytes, so a
    // pixel's final alpha depends on the path its position gives it.
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(LerpByte(d[c], s[c], a + 1));
}

// The single-pixel path of slot 6 in the MMX set sums two floors instead.
inline void OverSinglePixelMmx(uint8_t* d, const uint8_t* s, int a) {
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(((d[c] * (256 - a)) >> 8) + ((s[c] * (a + 1)) >> 8));
}

// Walks n / 4 pixels: (SSE set) single pixels until dst is 8-aligned, then
// pairs, then an odd pixel.
template <bool Sse, class Single, class Pair>
inline void WalkPixelPairs(uint8_t* dst, const uint8_t* src, size_t n, Single single, Pair pair) {
    const size_t pixels = n / 4;
    size_t i = 0;
    if constexpr (Sse) {
        // A 4-aligned dst needs at most one step here. A dst that is not a multiple of 4 never
        // meets an 8-byte boundary in 4-byte steps, so its whole row takes the single path.
        for (; i < pixels && !Aligned8(dst + 4 * i); ++i) single(dst + 4 * i, src + 4 * i);
    }
    for (; i + 2 <= pixels; i += 2) {
        pair(dst + 4 * i, src + 4 * i);
        pair(dst + 4 * i + 4, src + 4 * i + 4);
    }
    if (i < pixels) single(dst + 4 * i, src + 4 * i);
}

template <bool Sse>
void OverAlpha(uint8_t* dst, const uint8_t* src, size_t n) {
    WalkPixelPairs<Sse>(
        dst, src, n, [](uint8_t* d, const uint8_t* s) { OverSinglePixel(d, s, s[3]); },
        [](uint8_t* d, const uint8_t* s) { OverPairPixel<Sse>(d, s, s[3]); });
}

template <bool Sse>
void OverAlphaOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t n) {
    // The limit is 255, not 256, so an opaque source at full opacity still gets a = (255 * 255) >>
    // 8 = 254, and a source byte of 200 over 0 gives 199.
    const int o = ClampRange(opacity, 0, 255);
    WalkPixelPairs<Sse>(
        dst, src, n,
        [o](uint8_t* d, const uint8_t* s) {
            const int a = (s[3] * o) >> 8;
            if constexpr (Sse) OverSinglePixel(d, s, a); else OverSinglePixelMmx(d, s, a);
        },
        [o](uint8_t* d, const uint8_t* s) { OverPairPixel<Sse>(d, s, (s[3] * o) >> 8); });
}

// --- slot 7: transition through a rule row ------------------------------------------

inline uint8_t RuleTableByte(int d, int s, int64_t w) {
    return static_cast<uint8_t>(d - (((d - s) * w) >> 8));
}

void RuleMixTable(uint8_t* dst, const uint8_t* src, const uint8_t* rule, size_t n) {
    for (size_t i = 0; i + 4 <= n; i += 4) {
        // The first byte of each rule pixel picks one weight for its three colour bytes. Progress
        // and vague are not passed in, so g_transitionWeights must already be filled for them.
        const int64_t w = g_transitionWeights[rule[i]];
        if (w <= 1) continue;
        for (size_t c = i; c < i + 3; ++c) dst[c] = RuleTableByte(dst[c], src[c], w);
    }
}

template <bool Sse>
void RuleMix(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int32_t progress, int32_t vague, size_t n) {
    if (!Sse || vague == 256) {
        RuleMixTable(dst, src, rule, n);
        return;
    }
    // The arithmetic form: weights from the rule byte of every position,
    // alpha by the rule's alpha.
    const int64_t h = vague >> 1;
    // For vague = 64 and progress = 128, h is 32 and base is 128 * 33 - 8192 = -3968. A rule byte
    // of 128 then gets weight 4096 - 3968 + 1 = 129, one of 100 clamps to weight 1, which keeps
    // dst, and one of 255 to weight 256, which gives src.
    const int64_t base = static_cast<int64_t>(progress) * (h + 1) - 128 * static_cast<int64_t>(vague);
    const size_t pairBytes = n / 8 * 8;
    size_t i = 0;
    for (; i < pairBytes; ++i) {
        const int w = Clamp255(rule[i] * h + base) + 1;
        dst[i] = static_cast<uint8_t>(Clamp255(dst[i] + ((src[i] * w) >> 8) - ((dst[i] * w) >> 8)));
    }
    // Bytes past the last full 8 use the table, so it must be current for this form too. Each byte
    // looks up its own rule byte, alpha included, unlike RuleMixTable.
    for (; i < n; ++i) {
        const int64_t w = g_transitionWeights[rule[i]];
        if (w > 1) dst[i] = RuleTableByte(dst[i], src[i], w);
    }
}

// --- slots 9 to 20: per-byte arithmetic -------------------------------------------

void Add(uint8_t* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(Clamp255(dst[i] + src[i]));
}

void AddOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t n) {
    const int o = ClampWeight(opacity);
    size_t i = 0;
    for (; i < n / 8 * 8; ++i) dst[i] = static_cast<uint8_t>(Clamp255(dst[i] + ((src[i] * o) >> 8)));
    // The tail mixes towards the clamped sum, which differs once that sum saturates: d = 200, s =
    // 100, o = 128 gives 250 in the loop above, but 200 + ((55 * 128) >> 8) = 227 here.
    for (; i < n; ++i) dst[i] = static_cast<uint8_t>(LerpByte(dst[i], Clamp255(dst[i] + src[i]), o));
}

inline void AddWeightedPixel(uint8_t* d, const uint8_t* s, int w) {
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(LerpByte(d[c], Clamp255(d[c] + s[c]), w));
}

void AddAlpha(uint8_t* dst, const uint8_t* src, int32_t, size_t n) {
    for (size_t i = 0; i + 4 <= n; i += 4) AddWeightedPixel(dst + i, src + i, src[i + 3] + 1);
}

void AddAlphaOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t n) {
    const int o = ClampWeight(opacity);
    for (size_t i = 0; i + 4 <= n; i += 4) AddWeightedPixel(dst + i, src + i, ((src[i + 3] + 1) * o) >> 8);
}

void Subtract(uint8_t* dst, const uint8_t* src, size_t n) {
    // The operands are reversed from what a "subtract src" would do: dst is taken from src, and
    // the result stops at 0.
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(Clamp255(src[i] - dst[i]));
}

void Multiply(uint8_t* dst, const uint8_t* src, size_t n) {
    const uint8_t* t = BlendLut(kModeMultiply);
    size_t i = 0;
    // The + 1 lets a source byte of 255 keep dst exactly. The table takes over after the last
    // whole 4 bytes here, but after the last whole 8 in Screen.
    for (; i < n / 4 * 4; ++i) dst[i] = static_cast<uint8_t>((dst[i] * (src[i] + 1)) >> 8);
    for (; i < n; ++i) dst[i] = t[src[i] * 256 + dst[i]];
}

void Screen(uint8_t* dst, const uint8_t* src, size_t n) {
    const uint8_t* t = BlendLut(kModeScreen);
    size_t i = 0;
    for (; i < n / 8 * 8; ++i) {
        dst[i] = static_cast<uint8_t>(Clamp255(src[i] + dst[i] - ((dst[i] * (src[i] + 1)) >> 8)));
    }
    for (; i < n; ++i) dst[i] = t[src[i] * 256 + dst[i]];
}

void ScreenOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t n) {
    const int o = ClampWeight(opacity);
    const uint8_t* t = BlendLut(kModeScreen);
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(LerpByte(dst[i], t[src[i] * 256 + dst[i]], o));
}

void Lighten(uint8_t* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = dst[i] > src[i] ? dst[i] : src[i];
}

void Darken(uint8_t* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = dst[i] < src[i] ? dst[i] : src[i];
}

void LinearBurn(uint8_t* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(Clamp255(dst[i] + src[i] - 255));
}

void LinearLight(uint8_t* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(Clamp255(dst[i] + 2 * src[i] - 256));
}

// --- slot 21: 2x2 down-scale ---------------------------------------------------------

template <bool Sse>
void Halve2x2(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t count) {
    const uint8_t* below = src + static_cast<ptrdiff_t>(srcStride) * 4;
    for (int32_t i = 0; i < count; ++i) {
        for (int c = 0; c < 4; ++c) {
            const int p00 = src[8 * i + c], p01 = src[8 * i + 4 + c];
            const int p10 = below[8 * i + c], p11 = below[8 * i + 4 + c];
            if constexpr (Sse) {
                // Three averages that each round up, columns first, can exceed the plain mean: 0,
                // 0, 0, 1 gives left 0, right 1 and then 1, where the MMX form gives 1 >> 2 = 0.
                const int left = (p00 + p10 + 1) >> 1, right = (p01 + p11 + 1) >> 1;
                dst[4 * i + c] = static_cast<uint8_t>((left + right + 1) >> 1);
            } else {
                dst[4 * i + c] = static_cast<uint8_t>((p00 + p01 + p10 + p11) >> 2);
            }
        }
    }
}

// --- slots 22 to 25: over a destination with alpha ----------------------------------

inline int Product(int a, int b) { return g_productTable[a][b + 255]; }

inline void CompositePixel(uint8_t* d, const uint8_t* s, int dA) {
    const int sA = s[3];
    // dA comes in as a parameter so that CompositeScaledAlpha can pass a scaled alpha. The new
    // alpha and the colour ratio both follow from it, not from the byte stored in d[3].
    const int newA = dA + sA - Product(dA, sA);
    const int ratio = g_alphaRatioTable[newA][sA];
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(d[c] + (((s[c] - d[c]) * ratio) >> 8));
    d[3] = static_cast<uint8_t>(newA);
}

// The product is formed in 64 bits, so no k overflows it, and the cast keeps the low 8 bits, so
// the result always fits a table index. k = 128 turns 200 into 100.
inline int ScaleAlpha(int dA, int32_t k) { return static_cast<uint8_t>((static_cast<int64_t>(dA) * k) >> 8); }

void CompositeAlpha(uint8_t* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i + 4 <= n; i += 4) CompositePixel(dst + i, src + i, dst[i + 3]);
}

void CompositeAlphaOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t n) {
    const int o = ClampWeight(opacity);
    for (size_t i = 0; i + 4 <= n; i += 4) {
        uint8_t* d = dst + i;
        const uint8_t* s = src + i;
        const int dA = d[3], sA = s[3];
        // Opacity scales only the alpha the source would add, so at o = 0 the alpha stays dA and,
        // with a ratio of 0, the colours stay too.
        const int newA = dA + (((sA - Product(dA, sA)) * o) >> 8);
        const int64_t ratio = static_cast<int64_t>(g_alphaRatioTable[newA][sA]) * o;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(Clamp255(d[c] + (((s[c] - d[c]) * ratio) >> 16)));
        d[3] = static_cast<uint8_t>(newA);
    }
}

void CompositeScaledAlpha(uint8_t* dst, const uint8_t* src, int32_t k, size_t n) {
    for (size_t i = 0; i + 4 <= n; i += 4) CompositePixel(dst + i, src + i, ScaleAlpha(dst[i + 3], k));
}

void CompositeScaledAlphaOpacity(uint8_t* dst, const uint8_t* src, int32_t k, int32_t opacity, size_t n) {
    const int o = ClampWeight(opacity);
    for (size_t i = 0; i + 4 <= n; i += 4) {
        uint8_t* d = dst + i;
        const uint8_t* s = src + i;
        const int sA = s[3];
        const int dA = ScaleAlpha(d[3], k);
        const int x = ((sA + 1) * dA) >> 8;
        const int newA = static_cast<uint8_t>(dA + (((sA - x) * o) >> 8));
        for (int c = 0; c < 3; ++c) {
            // The + 1 keeps the divisor above zero when both alphas are 0. With s = 200, d = 100,
            // o = 256, sA = 128 and dA = 0, newA is 128 and the step is 12800 / 129 = 99. Unlike a
            // shift, the division rounds negative steps towards zero.
            d[c] = static_cast<uint8_t>(d[c] + ((((s[c] - d[c]) * o) >> 8) * sA) / (newA + 1));
        }
        d[3] = static_cast<uint8_t>(newA);
    }
}

template <bool Sse>
constexpr RowKernels MakeSet() {
    // The initialisers are positional and must follow the member order of RowKernels. Neighbours
    // such as Lighten and Darken share a signature, so swapping them would still compile.
    return RowKernels{
        Zero,           Fill8,         Fill32,        Copy,        Lerp<Sse>,
        OverAlpha<Sse>, OverAlphaOpacity<Sse>, RuleMix<Sse>, LerpInto<Sse>, Add,
        AddOpacity,     AddAlpha,      AddAlphaOpacity, Subtract,  Multiply,
        Screen,         ScreenOpacity, Lighten,       Darken,      LinearBurn,
        LinearLight,    Halve2x2<Sse>, CompositeAlpha, CompositeAlphaOpacity, CompositeScaledAlpha,
        CompositeScaledAlphaOpacity,
    };
}

}  // namespace

// Because MakeSet is constexpr, both sets can be filled before any run-time initialisation, which
// lets g_rowKernels copy this one from another source file without depending on initialisation
// order.
const RowKernels kMmxSet = MakeSet<false>();
const RowKernels kSseSet = MakeSet<true>();

}  // namespace pixel::scalar
