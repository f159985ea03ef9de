#include "platform/codecs/png_codec.h"

#include <libdeflate.h>
#include <png.h>

#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codecs/png_codec_test_controls.h"
#include "platform/files.h"

// libpng reports errors by long jumps to the setjmp of the calling function.
// Every function here that calls into libpng sets its own jump point and keeps
// only trivially destructible objects in scope, so a jump never skips a
// destructor.

namespace plat {
namespace {

struct PngSession {
    png_structp png;
    png_infop info;
    const uint8_t* data;
    size_t size;
    size_t pos;
    int32_t width;
    int32_t height;
    png_bytepp rows;  // row pointers for one load, malloc'ed
    // Bytes per pixel of the image data when it can be read whole (see
    // ReadWholeStream), else 0.
    int wholeStreamBytes;
};

thread_local PngSession t_session;
std::atomic<bool> g_wholeStream{true};

void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// Reads from the session's bytes; a read past them is a library error.
void PngRead(png_structp png, png_bytep out, size_t length) {
    PngSession* s = static_cast<PngSession*>(png_get_io_ptr(png));
    if (length > s->size - s->pos) png_error(png, "truncated");
    std::memcpy(out, s->data + s->pos, length);
    s->pos += length;
}

void EndSession(PngSession& s) {
    if (s.png) png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr);
    std::free(s.rows);
    s = PngSession{};
}

// The header part of the pre-load; may long-jump out of libpng.
int ReadHeader(PngSession* s, int32_t* width, int32_t* height, uint8_t* noAlpha) {
    if (setjmp(png_jmpbuf(s->png))) return kVazorLibraryError;
    png_set_read_fn(s->png, s, PngRead);
    // Any size the format allows reaches the size check below, which tells
    // "too large" apart from damage.
    png_set_user_limits(s->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(s->png, s->info);

    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(s->png, s->info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    if (w > static_cast<png_uint_32>(kVazorMaxSide) || h > static_cast<png_uint_32>(kVazorMaxSide)) {
        return kVazorTooLarge;
    }
    const bool hasTrns = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
    const bool hasAlpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || hasTrns;

    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s->png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s->png);
    if (hasTrns) png_set_tRNS_to_alpha(s->png);
    if (depth == 16) png_set_scale_16(s->png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(s->png);
    if (!hasAlpha) png_set_filler(s->png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(s->png);
    png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);
    if (png_get_rowbytes(s->png, s->info) != static_cast<size_t>(w) * 4u) return kVazorLibraryError;
    s->wholeStreamBytes = 0;
    if (depth == 8 && interlace == PNG_INTERLACE_NONE && !hasTrns) {
        switch (colour) {
        case PNG_COLOR_TYPE_GRAY: s->wholeStreamBytes = 1; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: s->wholeStreamBytes = 2; break;
        case PNG_COLOR_TYPE_RGB: s->wholeStreamBytes = 3; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: s->wholeStreamBytes = 4; break;
        default: break;
        }
    }

    s->width = static_cast<int32_t>(w);
    s->height = static_cast<int32_t>(h);
    *width = s->width;
    *height = s->height;
    *noAlpha = hasAlpha ? 0 : 1;
    return kVazorOk;
}

// --- the whole stream at once ----------------------------------------------------
//
// Most images are 8-bit grey, RGB or RGBA without interlacing or a
// transparency chunk. Their image data is inflated in one call into a buffer
// of the size the header gives, then unfiltered and turned into B, G, R, A
// here: several times faster than libpng's inflate a row at a time. Whatever
// this path does not find whole and well formed (a file cut short, a CRC
// that does not match, a stream that gives too little or too much, an
// unknown filter) goes through libpng instead, whose verdict stands.

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The data of the IDAT chunks that follow one another from the first, each
// with its CRC checked; false when there is none or one is cut or damaged.
bool GatherImageData(std::span<const uint8_t> file, std::vector<std::span<const uint8_t>>& parts) {
    size_t pos = 8;
    bool inData = false;
    while (file.size() - pos >= 12) {
        const uint32_t length = BigEndian32(file.data() + pos);
        if (length > 0x7FFFFFFFu || length > file.size() - pos - 12) return false;
        const uint8_t* type = file.data() + pos + 4;
        const bool idat = std::memcmp(type, "IDAT", 4) == 0;
        if (!idat && inData) break;
        if (idat) {
            const uint32_t crc = BigEndian32(type + 4 + length);
            if (libdeflate_crc32(0, type, size_t{length} + 4) != crc) return false;
            parts.push_back(file.subspan(pos + 8, length));
            inData = true;
        }
        pos += size_t{length} + 12;
    }
    return inData;
}

// The predictor nearest to a + b - c (left, above, above left), in that
// order on ties; without branches, so it compiles to selects.
uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int pa = std::abs(int{b} - int{c});
    const int pb = std::abs(int{a} - int{c});
    const int pc = std::abs(int{a} + int{b} - 2 * int{c});
    const uint8_t bc = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bc;
}

#if defined(__SSE2__)
// The predictor for whole pixels of kBpp (3 or 4) bytes at once, in 16-bit
// lanes: the left pixel stays in a register, so the chain from one pixel to
// the next is a few instructions instead of a store and a load per byte.
template <size_t kBpp>
void PaethRowPixels(uint8_t* row, const uint8_t* prior, size_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    auto load = [&](const uint8_t* p) {
        uint32_t v = 0;
        std::memcpy(&v, p, kBpp);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), zero);
    };
    auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    auto select = [](__m128i mask, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    };
    __m128i a = zero, c = zero;
    for (size_t i = 0; i + kBpp <= bytes; i += kBpp) {
        const __m128i b = load(prior + i);
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
        // a when pa is the smallest, else b when pb is, else c.
        const __m128i least = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
        const __m128i predicted = select(_mm_cmpeq_epi16(least, pa), a, select(_mm_cmpeq_epi16(least, pb), b, c));
        const __m128i x = _mm_and_si128(_mm_add_epi16(load(row + i), predicted), _mm_set1_epi16(0xFF));
        const uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(x, x)));
        std::memcpy(row + i, &out, kBpp);
        a = x;
        c = b;
    }
}
#endif

// Undoes one row's filter in place; `prior` is the row above, already
// unfiltered (zeros above the first). False for an unknown filter.
bool Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t bytes, size_t bpp) {
    switch (filter) {
    case 0: return true;
    case 1:
        for (size_t i = bpp; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
        return true;
    case 3:
        for (size_t i = 0; i < bpp; ++i) row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
        for (size_t i = bpp; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
        return true;
    case 4:
#if defined(__SSE2__)
        if (bpp == 4) {
            PaethRowPixels<4>(row, prior, bytes);
            return true;
        }
        if (bpp == 3) {
            PaethRowPixels<3>(row, prior, bytes);
            return true;
        }
#endif
        for (size_t i = 0; i < bpp; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
        for (size_t i = bpp; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + Paeth(row[i - bpp], prior[i], prior[i - bpp]));
        return true;
    default: return false;
    }
}

// One unfiltered row of kBpp bytes a pixel as B, G, R, A.
template <int kBpp>
void ConvertRow(const uint8_t* in, uint8_t* out, size_t width) {
    for (size_t x = 0; x < width; ++x, in += kBpp, out += 4) {
        if constexpr (kBpp <= 2) {
            out[0] = out[1] = out[2] = in[0];
        } else {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        out[3] = kBpp == 2 || kBpp == 4 ? in[kBpp - 1] : 0xFF;
    }
}

using ConvertRowFn = void (*)(const uint8_t*, uint8_t*, size_t);
constexpr ConvertRowFn kConvertRow[5] = {nullptr, ConvertRow<1>, ConvertRow<2>, ConvertRow<3>, ConvertRow<4>};

// The decode thread reads many images: its buffer is kept from one to the
// next, unless it grew past what is worth keeping.
constexpr size_t kKeptScratchBytes = size_t{16} << 20;

struct Scratch {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;

    uint8_t* Get(size_t bytes) {
        if (size < bytes) {
            data.reset(new (std::nothrow) uint8_t[bytes]);
            size = data ? bytes : 0;
        }
        return data.get();
    }
    void Trim() {
        if (size <= kKeptScratchBytes) return;
        data.reset();
        size = 0;
    }
};

thread_local Scratch t_scratch;

struct ScratchTrim {
    ~ScratchTrim() { t_scratch.Trim(); }
};

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// True when the pixels were written; false leaves the reading to libpng
// (the pixels may then hold anything, and libpng writes every row).
bool ReadWholeStream(const PngSession& s, uint8_t* pixels, int32_t stride) {
    if (!g_wholeStream || s.wholeStreamBytes == 0) return false;
    std::vector<std::span<const uint8_t>> parts;
    if (!GatherImageData(std::span<const uint8_t>(s.data, s.size), parts)) return false;
    std::unique_ptr<uint8_t[]> joined;
    std::span<const uint8_t> stream = parts.front();
    if (parts.size() > 1) {
        size_t total = 0;
        for (const auto& part : parts) total += part.size();
        joined.reset(new (std::nothrow) uint8_t[total]);
        if (!joined) return false;
        size_t at = 0;
        for (const auto& part : parts) {
            std::memcpy(joined.get() + at, part.data(), part.size());
            at += part.size();
        }
        stream = std::span<const uint8_t>(joined.get(), total);
    }
    const size_t bpp = static_cast<size_t>(s.wholeStreamBytes);
    const size_t width = static_cast<size_t>(s.width), height = static_cast<size_t>(s.height);
    const size_t rowBytes = width * bpp;
    const size_t filtered = height * (rowBytes + 1);
    // The row above the first: zeros, in the space after the image.
    ScratchTrim trim;
    uint8_t* data = t_scratch.Get(filtered + rowBytes);
    if (!data) return false;
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) return false;
    // Exactly the size of the image, or libpng decides.
    if (libdeflate_zlib_decompress(decompressor.get(), stream.data(), stream.size(), data, filtered, nullptr) !=
        LIBDEFLATE_SUCCESS) {
        return false;
    }
    uint8_t* zeros = data + filtered;
    std::memset(zeros, 0, rowBytes);
    const uint8_t* prior = zeros;
    for (size_t y = 0; y < height; ++y) {
        uint8_t* row = data + y * (rowBytes + 1);
        if (!Unfilter(row[0], row + 1, prior, rowBytes, bpp)) return false;
        kConvertRow[bpp](row + 1, pixels + y * static_cast<size_t>(stride), width);
        prior = row + 1;
    }
    return true;
}

int ReadRows(PngSession* s) {
    if (setjmp(png_jmpbuf(s->png))) return kVazorLibraryError;
    png_read_image(s->png, s->rows);
    return kVazorOk;
}

}  // namespace

int VAZOR_PRELOAD(const char*, const uint8_t* data, size_t size, int32_t* width, int32_t* height,
                  uint8_t* noAlpha) {
    PngSession& s = t_session;
    EndSession(s);
    if (!data || !width || !height || !noAlpha) return kVazorLibraryError;
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return kVazorLibraryError;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!s.png) return kVazorLibraryError;
    s.info = png_create_info_struct(s.png);
    if (!s.info) {
        EndSession(s);
        return kVazorLibraryError;
    }
    s.data = data;
    s.size = size;
    int result = ReadHeader(&s, width, height, noAlpha);
    if (result != kVazorOk) EndSession(s);
    return result;
}

int VAZOR_LOAD(uint8_t* pixels, int32_t height, int32_t stride) {
    PngSession& s = t_session;
    if (!s.png || !pixels || height != s.height || stride < 0 ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(s.width) * 4) {
        return kVazorLibraryError;
    }
    if (ReadWholeStream(s, pixels, stride)) return kVazorOk;
    std::free(s.rows);
    s.rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * (static_cast<size_t>(height) + 1)));
    if (!s.rows) return kVazorLibraryError;
    for (int32_t y = 0; y < height; ++y) s.rows[y] = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
    return ReadRows(&s);
}

void VAZOR_END() { EndSession(t_session); }

void SetPngWholeStreamReads(bool on) { g_wholeStream = on; }

namespace {

struct PngWriteTarget {
    std::vector<uint8_t>* out;
    bool noMemory;
};

void PngWriteBytes(png_structp png, png_bytep data, size_t length) {
    PngWriteTarget* t = static_cast<PngWriteTarget*>(png_get_io_ptr(png));
    try {
        t->out->insert(t->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        t->noMemory = true;
        png_error(png, "no memory");
    }
}
void PngFlush(png_structp) {}

// The encoding; may long-jump out of libpng. rows is malloc'ed by the caller.
int EncodeRows(png_structp png, png_infop info, PngWriteTarget* target, png_bytepp rows, int32_t width,
               int32_t height, bool alpha, int level) {
    if (setjmp(png_jmpbuf(png))) return target->noMemory ? kVazorSaveNoMemory : kVazorSaveFailed;
    png_set_write_fn(png, target, PngWriteBytes, PngFlush);
    png_set_compression_level(png, level < 0 ? 0 : (level > 9 ? 9 : level));
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    // Without alpha the fourth byte of each pixel is dropped.
    if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return kVazorOk;
}

}  // namespace

int VAZOR_SAVE(const char* path, const uint8_t* pixels, int32_t width, int32_t height, int8_t alpha, int level) {
    if (!path || !pixels || width <= 0 || height <= 0) return kVazorSaveFailed;
    png_bytepp rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * static_cast<size_t>(height)));
    if (!rows) return kVazorSaveNoMemory;
    for (int32_t y = 0; y < height; ++y) {
        rows[y] = const_cast<png_bytep>(pixels) + static_cast<size_t>(y) * static_cast<size_t>(width) * 4u;
    }
    std::vector<uint8_t> out;
    PngWriteTarget target{&out, false};
    int result = kVazorSaveNoMemory;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png && info) result = EncodeRows(png, info, &target, rows, width, height, alpha != 0, level);
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    std::free(rows);
    if (result != kVazorOk) return result;
    return WriteFileAtomic(path, out) ? kVazorOk : kVazorSaveCannotCreate;
}

}  // namespace plat
