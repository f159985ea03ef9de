/*
 * Recolours B, G, R, A pixels by tone and by saturation, and keeps a layer's recoloured copy up to
 * date. ApplyTone and ApplySaturation hand a per-pixel function to ForEachPixel, which clips the
 * rectangle to both images through ClipRect. UpdateToneCache runs tone first and saturation
 * second, the latter in place on the toned copy, so mImage stays unmodified and can be used for
 * the next rebuild.
 */
#include "layer/tone.h"

#include <algorithm>

#include "core/types/cg_record.h"
#include "layer/layer_buffer.h"

namespace {

// The part of the rectangle that lies inside both images, as a start in the
// source and a size; false when nothing is left.
struct Span2D {
    int64_t sx, sy, dx, dy, w, h;
};

// Example: x0 = -5, x1 = 94, a source 100 wide and a destination 50 wide give left = 0, right =
// min(94, 99, 44) = 44, so 45 columns starting at destination column 5.
bool ClipRect(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
              Span2D& s) {
    int64_t left = std::max<int64_t>(x0, 0);
    int64_t top = std::max<int64_t>(y0, 0);
    int64_t right = std::min<int64_t>({x1, int64_t{srcW} - 1, x0 + int64_t{dstW} - 1});
    int64_t bottom = std::min<int64_t>({y1, int64_t{srcH} - 1, y0 + int64_t{dstH} - 1});
    if (right < left || bottom < top) return false;
    s = Span2D{left, top, left - x0, top - y0, right - left + 1, bottom - top + 1};
    return true;
}

// Runs fn(out, in) for every pixel of the clipped rectangle.
template <class Fn>
void ForEachPixel(uint8_t* dst, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t srcW,
                  int32_t srcH, int32_t dstW, int32_t dstH, Fn fn) {
    if (!dst || !src) return;
    Span2D s;
    if (!ClipRect(x0, y0, x1, y1, srcW, srcH, dstW, dstH, s)) return;
    for (int64_t row = 0; row < s.h; ++row) {
        const uint8_t* in = src + ((s.sy + row) * srcW + s.sx) * 4;
        uint8_t* out = dst + ((s.dy + row) * dstW + s.dx) * 4;
        for (int64_t i = 0; i < s.w; ++i, in += 4, out += 4) fn(out, in);
    }
}

// Replaces a division by 3 per pixel; the largest index is 3 * 255 = 765.
struct GreyTable {
    uint8_t g[766];
    constexpr GreyTable() : g{} {
        for (int i = 0; i < 766; ++i) g[i] = static_cast<uint8_t>(i / 3);
    }
};
constexpr GreyTable kGrey;

}  // namespace

void BuildToneTable(int channel, int32_t table[256]) {
    // At most one of up and down is above zero. With a channel of 0 to 255, v + table[v] stays
    // within 0 to 255, so ApplyTone can narrow it without wrapping. Example: channel 192 gives up
    // = 64, and v = 100 becomes 100 + ((155 * 64) >> 7) = 177.
    const int32_t up = std::max(0, channel - 128);
    const int32_t down = std::max(0, 128 - channel);
    for (int32_t v = 0; v < 256; ++v) table[v] = (((255 - v) * up) >> 7) - ((v * down) >> 7);
}

void ApplyTone(uint8_t* dst, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t srcWidth,
               int32_t srcHeight, int32_t dstWidth, int32_t dstHeight, uint32_t tone) {
    int32_t tr[256], tg[256], tb[256];
    BuildToneTable(static_cast<int>((tone >> 16) & 0xFF), tr);
    BuildToneTable(static_cast<int>((tone >> 8) & 0xFF), tg);
    BuildToneTable(static_cast<int>(tone & 0xFF), tb);
    ForEachPixel(dst, src, x0, y0, x1, y1, srcWidth, srcHeight, dstWidth, dstHeight, [&](uint8_t* out, const uint8_t* in) {
        // All four bytes are read before any is written, because out and in may be the same pixel.
        const uint8_t b = in[0], g = in[1], r = in[2], a = in[3];
        out[0] = static_cast<uint8_t>(b + tb[b]);
        out[1] = static_cast<uint8_t>(g + tg[g]);
        out[2] = static_cast<uint8_t>(r + tr[r]);
        out[3] = a;
    });
}

void ApplySaturation(uint8_t* dst, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                     int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight, int32_t saturation) {
    const int32_t s = std::clamp(saturation, 0, 256);
    if (s < 128) {
        const int32_t k = 128 - s;
        ForEachPixel(dst, src, x0, y0, x1, y1, srcWidth, srcHeight, dstWidth, dstHeight,
                     [&](uint8_t* out, const uint8_t* in) {
                         const int32_t grey = kGrey.g[in[0] + in[1] + in[2]];
                         const uint8_t a = in[3];
                         // Moves the channel k/128 of the way to grey. With saturation 64, k is
                         // 64, and a channel of 200 with grey 100 becomes 200 + (-6400 >> 7) =
                         // 150.
                         for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(in[c] + (((grey - in[c]) * k) >> 7));
                         out[3] = a;
                     });
        return;
    }
    const int32_t m = s - 128;
    ForEachPixel(dst, src, x0, y0, x1, y1, srcWidth, srcHeight, dstWidth, dstHeight, [&](uint8_t* out, const uint8_t* in) {
        const int32_t ch[3] = {in[0], in[1], in[2]};  // B, G, R
        const uint8_t a = in[3];
        const int32_t grey = kGrey.g[ch[0] + ch[1] + ch[2]];
        // One factor t serves all three channels, which keeps their proportions around grey. It
        // starts at m and is lowered until no channel leaves 0 to 255. Example: 240, 100, 80 has
        // grey 140; at m = 128 the first would reach 340, so t = (15 << 7) / 100 = 19 and the
        // result is 254, 94, 71.
        int32_t t = m;
        for (int c = 0; c < 3; ++c) {
            const int32_t d = ch[c] - grey;
            const int32_t candidate = ch[c] + ((m * d) >> 7);
            // d cannot be zero in either division: a candidate leaves the range only when the
            // channel differs from grey.
            if (candidate > 255) t = std::min(t, ((255 - ch[c]) << 7) / d);
            else if (candidate < 0) t = std::min(t, (ch[c] * -128) / d);
        }
        for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(ch[c] + ((t * (ch[c] - grey)) >> 7));
        out[3] = a;
    });
}

int UpdateToneCache(CGRecord* record) {
    if (!record) return 0;
    // Only the low 24 bits count, so a set top byte does not make a neutral tone look active.
    const uint32_t tone = static_cast<uint32_t>(record->mTone) & 0xFFFFFFu;
    const int32_t saturation = std::clamp(record->mSaturation, 0, 256);
    const bool toned = tone != static_cast<uint32_t>(kNeutralTone);
    const bool saturated = saturation != kNeutralSaturation;
    if (!record->mImage || (!toned && !saturated) || record->mWidth <= 0 || record->mHeight <= 0) {
        DropToneCache(record);
        return 0;
    }
    const int32_t w = record->mWidth, h = record->mHeight;
    if (!ReallocCGBuffer(record->mToneCache, w, h)) {
        // Without a cache the layer is still drawn, from its plain image.
        record->mPixels = record->mImage;
        return -1;
    }
    const uint8_t* from = record->mImage;
    if (toned) {
        ApplyTone(record->mToneCache, from, 0, 0, w - 1, h - 1, w, h, w, h, tone);
        // Saturation then continues from the toned pixels; without a tone it reads mImage
        // directly.
        from = record->mToneCache;
    }
    if (saturated) ApplySaturation(record->mToneCache, from, 0, 0, w - 1, h - 1, w, h, w, h, saturation);
    record->mPixels = record->mToneCache;
    return 0;
}
