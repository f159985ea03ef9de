/*
 * Turns a record's pixels into BMP, PNG, JPEG or WebP files. Each writer first refuses a record
 * without an image. BMP, JPEG and WebP are built whole in memory and then handed to one shared
 * write step, so an encoding failure never touches the disk; PNG leaves both encoding and writing
 * to its codec. The failure values differ between the writers, so callers should test for 0 and
 * not for one certain code.
 */
#include "resource/image_encoders.h"

#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "platform/codecs/jpeg_codec.h"
#include "platform/codecs/png_codec.h"
#include "platform/codecs/webp_codec.h"
#include "platform/files.h"
#include "resource/image_decoders.h"

namespace {

// Also guards the size arithmetic of the writers, which convert width and height to unsigned or
// multiply them without checking the sign.
bool HasImage(const CGRecord* record, const char* path) {
    return path && record && record->mPixels && record->mWidth > 0 && record->mHeight > 0;
}

bool WriteWhole(const char* path, std::span<const uint8_t> bytes) { return plat::WriteFileAtomic(path, bytes); }

// Stores the lowest byte first, as BMP wants it: 54 in four bytes becomes 54, 0, 0, 0. The vector
// must already be large enough, as nothing is appended.
void PutLe(std::vector<uint8_t>& out, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

int SaveBMP(const CGRecord* record, const char* path) {
    if (!HasImage(record, path)) return -1;
    const size_t width = static_cast<size_t>(record->mWidth), height = static_cast<size_t>(record->mHeight);
    // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, and (15 + 3) with the
    // low two bits cleared is 16.
    const size_t stride = (width * 3 + 3) & ~static_cast<size_t>(3);
    const size_t fileSize = 54 + stride * height;
    std::vector<uint8_t> file;
    try {
        // The zero fill also supplies the row padding and the header fields not set below, among
        // them compression, where 0 means uncompressed.
        file.assign(fileSize, 0);
    } catch (const std::bad_alloc&) {
        ShowMessageBox("", "File Create Error.");
        return -1;
    }
    file[0] = 'B';
    file[1] = 'M';
    PutLe(file, 2, static_cast<uint32_t>(fileSize), 4);
    PutLe(file, 10, 54, 4);
    PutLe(file, 14, 40, 4);
    PutLe(file, 18, static_cast<uint32_t>(width), 4);
    PutLe(file, 22, static_cast<uint32_t>(height), 4);
    PutLe(file, 26, 1, 2);
    PutLe(file, 28, 24, 2);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* in = record->mPixels + y * width * 4;
        // The positive height in the header means bottom-up rows, so the top image row goes last
        // in the file.
        uint8_t* out = file.data() + 54 + (height - 1 - y) * stride;
        for (size_t x = 0; x < width; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
    }
    if (!WriteWhole(path, file)) {
        ShowMessageBox("", "File Create Error.");
        return -1;
    }
    return 0;
}

int SavePNG(const CGRecord* record, const char* path, int level) {
    if (!HasImage(record, path)) return 1;
    const int result = plat::VAZOR_SAVE(path, record->mPixels, record->mWidth, record->mHeight,
                                        static_cast<int8_t>(record->mAlpha), level);
    // Two codec results share one error report, and those not listed fail without a message.
    switch (result) {
        case plat::kVazorOk: return 0;
        case plat::kVazorSaveCannotCreate:
            ShowMessageBox("", "[SavePNG] File Create Error.\r\n\r\n%s", path);
            return 1;
        case 2:
        case 3:
            ReportErrorCode(100200, 1);
            return 1;
        default: return 1;
    }
}

int SaveJPEG(const CGRecord* record, const char* path, int quality) {
    if (!HasImage(record, path)) return -1;
    std::vector<uint8_t> file;
    // An encoder failure shows no message here; the caller learns of it only through -2.
    if (plat::JpegEncodeBgra(record->mPixels, record->mWidth, record->mHeight, quality, file) != plat::kJpegOk) {
        return -2;
    }
    if (!WriteWhole(path, file)) {
        ShowMessageBox("", "File Create Error.");
        return -1;
    }
    return 0;
}

int SaveWEBP(const CGRecord* record, const char* path, int quality) {
    if (!HasImage(record, path)) return -1;
    const char* encodeError = Sj(u8"エンコードエラー.");
    if (!g_webpAvailable) {
        ShowMessageBox("", encodeError);
        return -1;
    }
    // Room for the raw pixels plus a fifth, but at least 1 MiB: 1000 x 1000 gives 4,800,000 bytes,
    // while 400 x 400 would give 768,000 and gets the minimum. Working in double keeps large sizes
    // from overflowing an int.
    const double estimate = static_cast<double>(record->mWidth) * record->mHeight * 4 * 1.2;
    const size_t capacity = estimate > 1048576.0 ? static_cast<size_t>(estimate) : 1048576u;
    uint8_t* output = static_cast<uint8_t*>(std::malloc(capacity));
    if (!output) {
        ShowMessageBox("", encodeError);
        return -1;
    }
    // Quality 101 is passed on as -1, the codec's value for lossless; other values go through
    // unchanged.
    const size_t bytes = plat::WebpEncodeBgra(record->mPixels, output, capacity, record->mWidth, record->mHeight, 6,
                                              quality == 101 ? -1 : quality);
    // From here on failures only set the result, so that each path reaches the free below.
    int result = 0;
    if (bytes == 0) {
        ShowMessageBox("", encodeError);
        result = -1;
    } else if (!WriteWhole(path, std::span<const uint8_t>(output, bytes))) {
        ShowMessageBox("", "[SaveWEBP] File Create Error.\r\n\r\n%s", path);
        result = -1;
    }
    std::free(output);
    return result;
}
