// Pixel formats of the software device, and the helpers beside the device:
// surface conversion with dither, textures from BMP files, matrices.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/soft/gpu_soft_internal.h"

namespace plat {

// Turns stored pixels into four 0..255 channels and back, and builds surface copies and BMP
// loading on that pair. A BMP is checked, unpacked into a system-memory staging surface and then
// converted into the texture by the same surface copy callers can use directly, which can spread
// the rounding error when it reduces to 4 bits. The matrix functions share nothing with the pixel
// code: they treat points as row vectors, so translation sits in row 3 and the left factor of a
// product acts first.
uint32_t SoftBytesPerPixel(GpuFormat format) { return format == GpuFormat::A4R4G4B4 ? 2 : 4; }

// x and y must lie inside the surface, as nothing here checks them. A 16-bit pixel is stored low
// byte first with blue in the lowest nibble: 0x8F40 gives blue 0, green 68, red 255 and alpha 136.
SoftPixel SoftReadPixel(const GpuSurface& s, uint32_t x, uint32_t y) {
    const uint8_t* p = s.mBits.data() + static_cast<size_t>(y) * s.mPitch + static_cast<size_t>(x) * SoftBytesPerPixel(s.mFormat);
    if (s.mFormat == GpuFormat::A4R4G4B4) {
        const uint32_t w = p[0] | (p[1] << 8);
        return SoftPixel{{SoftFrom4(static_cast<int32_t>(w & 15)), SoftFrom4(static_cast<int32_t>((w >> 4) & 15)),
                          SoftFrom4(static_cast<int32_t>((w >> 8) & 15)), SoftFrom4(static_cast<int32_t>(w >> 12))}};
    }
    // The fourth byte of X8 carries no alpha, so the pixel reads as opaque whatever that byte
    // holds.
    return SoftPixel{{p[0], p[1], p[2], s.mFormat == GpuFormat::X8R8G8B8 ? 255 : p[3]}};
}

// Channels must already be in 0..255: a larger one would spill into the next nibble of the 16-bit
// word. 100 becomes level (1500 + 127) / 255 = 6, which reads back as 102.
void SoftWritePixel(GpuSurface& s, uint32_t x, uint32_t y, const SoftPixel& px) {
    uint8_t* p = s.mBits.data() + static_cast<size_t>(y) * s.mPitch + static_cast<size_t>(x) * SoftBytesPerPixel(s.mFormat);
    if (s.mFormat == GpuFormat::A4R4G4B4) {
        const uint32_t w = static_cast<uint32_t>(SoftTo4(px.c[0]) | (SoftTo4(px.c[1]) << 4) | (SoftTo4(px.c[2]) << 8) |
                                                 (SoftTo4(px.c[3]) << 12));
        p[0] = static_cast<uint8_t>(w);
        p[1] = static_cast<uint8_t>(w >> 8);
        return;
    }
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(px.c[i]);
}

SoftPixel SoftUnpackColour(uint32_t argb) {
    return SoftPixel{{static_cast<int32_t>(argb & 255), static_cast<int32_t>((argb >> 8) & 255),
                      static_cast<int32_t>((argb >> 16) & 255), static_cast<int32_t>(argb >> 24)}};
}

// Sizes must match because nothing is scaled; of the filter, just the dither bit has an effect.
GpuResult GpuLoadSurfaceFromSurface(GpuSurface* dst, GpuSurface* src, uint32_t filter) {
    if (!dst || !src || dst == src || dst->mLocked || src->mLocked) return GpuResult::InvalidCall;
    if (dst->mWidth != src->mWidth || dst->mHeight != src->mHeight) return GpuResult::InvalidCall;
    const uint32_t w = dst->mWidth, h = dst->mHeight;
    if (dst->mFormat != GpuFormat::A4R4G4B4 || (filter & kGpuFilterDitherDiffusion) == 0) {
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) SoftWritePixel(*dst, x, y, SoftReadPixel(*src, x, y));
        }
        return GpuResult::Ok;
    }
    // Floyd-Steinberg: each channel's error (in 1/16) goes 7 right, 3 down
    // left, 5 down and 1 down right.
    std::vector<int32_t> here((w + 2) * 4, 0), below((w + 2) * 4, 0);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const SoftPixel in = SoftReadPixel(*src, x, y);
            SoftPixel out;
            for (int i = 0; i < 4; ++i) {
                // The rows carry one spare pixel at each end, so the writes to the left of x = 0
                // and to the right of the last pixel stay inside the vectors.
                const size_t at = (x + 1) * 4 + static_cast<size_t>(i);
                // Division truncates towards zero, so 8 is added with the sign of the error to
                // round to nearest. A row of 100s: the first is written as 102 with error -2,
                // which sends -14 right; the next wants 100 + (-22 / 16) = 99.
                const int32_t wanted = std::clamp(in.c[i] + (here[at] >= 0 ? here[at] + 8 : here[at] - 8) / 16, 0, 255);
                out.c[i] = SoftFrom4(SoftTo4(wanted));
                const int32_t err = wanted - out.c[i];
                here[at + 4] += err * 7;
                below[at - 4] += err * 3;
                below[at] += err * 5;
                below[at + 4] += err;
            }
            SoftWritePixel(*dst, x, y, out);
        }
        // The errors gathered for the next row become the current ones. The other buffer must be
        // zeroed, or errors already spent would be added again a row later.
        here.swap(below);
        std::fill(below.begin(), below.end(), 0);
    }
    return GpuResult::Ok;
}

GpuResult GpuCreateTextureFromBmp(GpuDevice* device, std::span<const uint8_t> file, GpuFormat format, GpuPool pool,
                                  GpuTexture** out) {
    if (!out) return GpuResult::InvalidCall;
    *out = nullptr;
    // The file header and the 40-byte information header must be there.
    constexpr size_t kHeaders = 54;
    if (file.size() < kHeaders || file[0] != 'B' || file[1] != 'M') return GpuResult::InvalidCall;
    // Reads little-endian bytes one by one, whatever the host's byte order or the field's
    // alignment. Its callers stay inside the 54 bytes checked above.
    auto le = [&](size_t at, size_t n) {
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(file[at + i]) << (8 * i);
        return v;
    };
    const uint32_t offset = le(10, 4);
    const uint32_t header = le(14, 4);
    const int32_t width = static_cast<int32_t>(le(18, 4));
    const int32_t height = static_cast<int32_t>(le(22, 4));
    const uint32_t planes = le(26, 2), bits = le(28, 2), compression = le(30, 4);
    if (header < 40 || offset < kHeaders || width <= 0 || height == 0 || height == INT32_MIN || planes != 1 ||
        bits != 32 || compression != 0) {
        return GpuResult::InvalidCall;
    }
    const uint32_t w = static_cast<uint32_t>(width);
    const uint32_t h = static_cast<uint32_t>(height < 0 ? -static_cast<int64_t>(height) : height);
    // Done in 64 bits: even the largest width, height and offset together stay below 2^64, so a
    // huge header cannot wrap round to a small size. Rows of 32-bit pixels need no padding.
    const uint64_t need = uint64_t{offset} + uint64_t{w} * 4 * h;
    if (need > file.size()) return GpuResult::InvalidCall;
    GpuSurface* staging = nullptr;
    if (GpuResult res = GpuCreateOffscreenPlainSurface(device, w, h, GpuFormat::A8R8G8B8, GpuPool::SystemMem, &staging);
        res != GpuResult::Ok) {
        return res;
    }
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t row = height > 0 ? h - 1 - y : y;  // positive heights are bottom-up
        std::memcpy(staging->mBits.data() + static_cast<size_t>(y) * staging->mPitch,
                    file.data() + offset + static_cast<size_t>(row) * w * 4, static_cast<size_t>(w) * 4);
    }
    GpuTexture* t = nullptr;
    GpuResult res = GpuCreateTexture(device, w, h, 1, 0, format, pool, &t);
    if (res == GpuResult::Ok) res = GpuLoadSurfaceFromSurface(&t->mLevel, staging, kGpuFilterBox);
    // The staging surface is done with on success and failure alike. If the texture was not
    // created, t is still null and its release below does nothing.
    GpuRelease(staging);
    if (res != GpuResult::Ok) {
        GpuRelease(t);
        return res;
    }
    *out = t;
    return GpuResult::Ok;
}

GpuMatrix GpuMatrixIdentity() {
    GpuMatrix m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
    return m;
}

// A point goes through a first, then b. The result is built apart, so it may be assigned over
// either argument.
GpuMatrix GpuMatrixMultiply(const GpuMatrix& a, const GpuMatrix& b) {
    GpuMatrix r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    }
    return r;
}

GpuMatrix GpuMatrixRotationZ(float angle) {
    GpuMatrix m = GpuMatrixIdentity();
    const float c = std::cos(angle), s = std::sin(angle);
    m.m[0][0] = c;
    m.m[0][1] = s;
    m.m[1][0] = -s;
    m.m[1][1] = c;
    return m;
}

// Applies roll about z, then pitch about x, then yaw about y. A yaw of 90 degrees turns (0, 0, 1)
// into (1, 0, 0).
GpuMatrix GpuMatrixRotationYawPitchRoll(float yaw, float pitch, float roll) {
    GpuMatrix z = GpuMatrixRotationZ(roll);
    GpuMatrix x = GpuMatrixIdentity();
    const float cp = std::cos(pitch), sp = std::sin(pitch);
    x.m[1][1] = cp;
    x.m[1][2] = sp;
    x.m[2][1] = -sp;
    x.m[2][2] = cp;
    GpuMatrix y = GpuMatrixIdentity();
    const float cy = std::cos(yaw), sy = std::sin(yaw);
    y.m[0][0] = cy;
    y.m[0][2] = -sy;
    y.m[2][0] = sy;
    y.m[2][2] = cy;
    return GpuMatrixMultiply(GpuMatrixMultiply(z, x), y);
}

namespace {

// A zero vector comes back unchanged instead of being divided by zero.
GpuVector3 Normalised(GpuVector3 v) {
    const float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return n > 0 ? GpuVector3{v.x / n, v.y / n, v.z / n} : v;
}
GpuVector3 Cross(const GpuVector3& a, const GpuVector3& b) {
    return GpuVector3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const GpuVector3& a, const GpuVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

// The axes go into the columns and row 3 moves the eye to the origin. With the eye at (0, 0, -5)
// looking at the origin, m[3][2] is 5, so the origin lands at depth 5. up must not be parallel to
// the view direction.
GpuMatrix GpuMatrixLookAtLH(const GpuVector3& eye, const GpuVector3& at, const GpuVector3& up) {
    const GpuVector3 z = Normalised(GpuVector3{at.x - eye.x, at.y - eye.y, at.z - eye.z});
    const GpuVector3 x = Normalised(Cross(up, z));
    const GpuVector3 y = Cross(z, x);
    GpuMatrix m = GpuMatrixIdentity();
    const GpuVector3 axes[3] = {x, y, z};
    for (int c = 0; c < 3; ++c) {
        m.m[0][c] = axes[c].x;
        m.m[1][c] = axes[c].y;
        m.m[2][c] = axes[c].z;
        m.m[3][c] = -Dot(axes[c], eye);
    }
    return m;
}

GpuVector3 GpuTransformCoord(const GpuVector3& p, const GpuMatrix& m) {
    float o[4];
    for (int j = 0; j < 4; ++j) o[j] = p.x * m.m[0][j] + p.y * m.m[1][j] + p.z * m.m[2][j] + m.m[3][j];
    const float w = o[3] != 0 ? o[3] : 1.0f;
    return GpuVector3{o[0] / w, o[1] / w, o[2] / w};
}

}  // namespace plat
