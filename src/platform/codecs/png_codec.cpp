#include "platform/codecs/png_codec.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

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
};

thread_local PngSession t_session;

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

    s->width = static_cast<int32_t>(w);
    s->height = static_cast<int32_t>(h);
    *width = s->width;
    *height = s->height;
    *noAlpha = hasAlpha ? 0 : 1;
    return kVazorOk;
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
    std::free(s.rows);
    s.rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * (static_cast<size_t>(height) + 1)));
    if (!s.rows) return kVazorLibraryError;
    for (int32_t y = 0; y < height; ++y) s.rows[y] = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
    return ReadRows(&s);
}

void VAZOR_END() { EndSession(t_session); }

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
