// JPEG files through the IJG library with the in-memory source.
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
// Other processors build only the plain loops.
#define TALVEK_JPEG_SHUFFLE 1
#endif

#include "core/errors.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "core/types/cg_record.h"
#include "platform/codecs/jpeg_codec.h"
#include "resource/image_buffer.h"
#include "resource/image_decoders.h"

namespace {

void ColourRowToBgra(const uint8_t* in, uint8_t* out, int32_t width) {
    for (int32_t x = 0; x < width; ++x, in += 3, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
    }
}

// Only the first sample of each pixel counts; `components` is just the step to the next one.
void GreyRowToBgra(const uint8_t* in, uint8_t* out, int32_t width, int32_t components) {
    for (int32_t x = 0; x < width; ++x, in += components, out += 4) {
        out[0] = out[1] = out[2] = in[0];
        out[3] = 255;
    }
}

#ifdef TALVEK_JPEG_SHUFFLE
// Four pixels at a time with one byte shuffle; the same bytes as the plain
// loop. Reads 16 bytes per 12 used: the row buffer has 16 spare samples.
__attribute__((target("ssse3"))) void ColourRowToBgraShuffle(const uint8_t* in, uint8_t* out, int32_t width) {
    // Puts bytes 2, 1, 0 of each pixel in B, G, R order; an index of -1 yields 0, which the OR
    // with `opaque` turns into alpha 255.
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    // Each turn writes four whole pixels, so the width must be a multiple of 4; with 6 it would
    // write two pixels past the row.
    for (int32_t x = 0; x < width; x += 4, in += 12, out += 16) {
        const __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_shuffle_epi8(rgb, order), opaque));
    }
}
#endif

// The byte shuffle needs SSSE3, not only SSE.
bool UseShuffle(int32_t width) {
#ifdef TALVEK_JPEG_SHUFFLE
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    // Both the engine's own SSE switches and the processor's SSSE3 support must agree.
    return width % 4 == 0 && g_cpuHasSse && g_allowSse && ssse3;
#else
    (void)width;
    return false;
#endif
}

}  // namespace

void JpegRowToBgra(const uint8_t* in, uint8_t* out, int32_t width, int32_t components) {
    if (components == 3 && UseShuffle(width)) {
#ifdef TALVEK_JPEG_SHUFFLE
        ColourRowToBgraShuffle(in, out, width);
#endif
    } else if (components == 3) {
        ColourRowToBgra(in, out, width);
    } else {
        GreyRowToBgra(in, out, width, components);
    }
}

// Returns 0 on success, -2 when the data cannot be decoded and -3 when the image is too large or
// gets no buffer. Each way out closes the reader.
int DecodeJpeg(std::span<const uint8_t> data, CGRecord& target, const char* path) {
    MarkDecodeInputConsumed();
    plat::JpegReader* reader = nullptr;
    plat::JpegImageInfo info{};
    const int opened = plat::JpegOpen(&reader, data.data(), data.size(), kImageMaxSide, &info);
    if (opened == plat::kJpegTooLarge) {
        plat::JpegClose(reader);
        ReportError(100091, 1, path ? path : "");
        return -3;
    }
    if (opened != plat::kJpegOk || info.components < 1) {
        plat::JpegClose(reader);
        return -2;
    }
    uint8_t* pixels = InstallImageBuffer(target, info.width, info.height, path);
    if (!pixels) {
        plat::JpegClose(reader);
        return -3;
    }
    // The output is opaque throughout, so the record is marked as having no alpha.
    target.mAlpha = 0;
    const size_t outStride = static_cast<size_t>(info.width) * 4u;
    for (int32_t y = 0; y < info.height; ++y) {
        const uint8_t* row = plat::JpegReadRow(reader);
        // A failure here comes after the buffer was installed, so the target keeps the rows
        // converted so far although the result is -2.
        if (!row) {
            plat::JpegClose(reader);
            return -2;
        }
        JpegRowToBgra(row, pixels + outStride * static_cast<size_t>(y), info.width, info.components);
    }
    // Must come before the close, and its status counts: an image whose rows all arrived still
    // gives -2 when finishing fails.
    const int finished = plat::JpegFinish(reader);
    plat::JpegClose(reader);
    return finished == plat::kJpegOk ? 0 : -2;
}
