/*
 * Builds image files in memory and works out the pixels they should decode to. BMP bytes are laid
 * out by hand, and a second function computes the expected result from the same spec and values
 * without reading the file. PNG, JPEG and WebP go through their libraries. Encoders throw when a
 * library fails, while the readers return false. The PNG writer and both JPEG directions leave on
 * an error by long jump, so each jump point sits in a helper that works on buffers owned by its
 * caller, and the caller releases the library objects afterwards.
 */
#include "support/image_makers.h"

#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "core/byte_reader.h"

namespace support {

// --- BMP ------------------------------------------------------------------------

namespace {

// Rounds a row up to whole 32-bit units: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3
// units, so 12 bytes. The product is taken in 64 bits so a huge width cannot overflow, and a
// negative width counts as 0.
uint64_t BmpStride(int32_t width, uint16_t bits) {
    return ((static_cast<uint64_t>(width < 0 ? 0 : width) * bits + 31u) / 32u) * 4u;
}

// Writes the low n bytes of v, least significant first, over bytes that must already exist: the
// vector is not grown and the range is not checked.
void Put(Bytes& out, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes MakeBmp(const BmpSpec& spec, const std::vector<uint32_t>& values) {
    const uint16_t bits = spec.bitCount;
    const int32_t rows = spec.height < 0 ? -spec.height : spec.height;
    const uint64_t stride = BmpStride(spec.width, bits);
    const bool indexed = bits <= 8;
    const size_t paletteBytes = indexed ? spec.palette.size() * 4 : 0;
    const size_t headers = 14 + spec.infoSize;
    // An explicit offset is used even when it points into the headers or the palette; the pixels,
    // written last, then land on top of them.
    const uint32_t offset = spec.pixelOffset ? spec.pixelOffset : static_cast<uint32_t>(headers + paletteBytes);
    const size_t pixelBytes = static_cast<size_t>(stride) * static_cast<size_t>(rows);
    // Sized from whichever ends later, the pixel offset or the palette, so a small explicit offset
    // cannot cut the palette off. A 2 x 2 image at 24 bits with the default header takes 54 + 2 *
    // 8 = 70 bytes. The zero fill supplies the row padding and the header bytes not set below.
    Bytes out(std::max<size_t>(offset, headers + paletteBytes) + pixelBytes, 0);

    out[0] = 'B';
    out[1] = 'M';
    Put(out, 2, static_cast<uint32_t>(out.size()), 4);
    Put(out, 10, offset, 4);
    Put(out, 14, spec.infoSize, 4);
    Put(out, 18, static_cast<uint32_t>(spec.width), 4);
    Put(out, 22, static_cast<uint32_t>(spec.height), 4);
    Put(out, 26, 1, 2);
    Put(out, 28, bits, 2);
    Put(out, 30, spec.compression, 4);
    Put(out, 34, static_cast<uint32_t>(pixelBytes), 4);
    Put(out, 38, 2835, 4);
    Put(out, 42, 2835, 4);
    Put(out, 46, spec.coloursUsed, 4);
    if (indexed) {
        // The table starts after the whole information header, so it moves when infoSize is larger
        // than 40. The mask keeps the fourth byte of an entry 0.
        for (size_t i = 0; i < spec.palette.size(); ++i) Put(out, headers + i * 4, spec.palette[i] & 0xFFFFFFu, 4);
    }

    for (int32_t y = 0; y < rows; ++y) {
        // File row k holds image row rows - 1 - k (bottom-up), or row k top-down.
        const int32_t fileRow = spec.height < 0 ? y : rows - 1 - y;
        uint8_t* row = out.data() + offset + static_cast<size_t>(stride) * static_cast<size_t>(fileRow);
        for (int32_t x = 0; x < spec.width; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(spec.width) + static_cast<size_t>(x);
            // A short value list is allowed; the pixels it does not reach are written as 0.
            const uint32_t v = i < values.size() ? values[i] : 0;
            switch (bits) {
            case 32: Put(out, static_cast<size_t>(row - out.data()) + x * 4u, v, 4); break;
            case 24: Put(out, static_cast<size_t>(row - out.data()) + x * 3u, v & 0xFFFFFFu, 3); break;
            case 16: Put(out, static_cast<size_t>(row - out.data()) + x * 2u, v & 0xFFFFu, 2); break;
            case 8: row[x] = static_cast<uint8_t>(v); break;
            // Two pixels share a byte, the even x in the high half. The OR relies on the buffer
            // having started as zeros.
            case 4: row[x >> 1] |= static_cast<uint8_t>((v & 0x0F) << ((x & 1) ? 0 : 4)); break;
            // The leftmost pixel is the top bit: x = 10 goes to byte 1, bit 7 - 2 = 5.
            case 1: row[x >> 3] |= static_cast<uint8_t>((v & 1) << (7 - (x & 7))); break;
            default: break;
            }
        }
    }
    return out;
}

Bytes ExpectedBmpPixels(const BmpSpec& spec, const std::vector<uint32_t>& values) {
    // A top-down spec (negative height) expects no pixels at all, so the result is empty.
    const size_t count = static_cast<size_t>(spec.width) * static_cast<size_t>(spec.height < 0 ? 0 : spec.height);
    Bytes out(count * 4, 0);
    const uint32_t maxEntries = 1u << (spec.bitCount <= 8 ? spec.bitCount : 0);
    // The usable entries are the smallest of the declared count, the entries supplied and 2^bits.
    // With 4 bits, coloursUsed 0 and a palette of 10, used is 10, so index 12 gives opaque black.
    uint32_t used = spec.coloursUsed ? spec.coloursUsed : maxEntries;
    if (used > spec.palette.size()) used = static_cast<uint32_t>(spec.palette.size());
    if (used > maxEntries) used = maxEntries;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = i < values.size() ? values[i] : 0;
        uint32_t bgra = 0;
        switch (spec.bitCount) {
        case 32: bgra = v; break;
        case 24: bgra = 0xFF000000u | (v & 0xFFFFFFu); break;
        case 8:
        case 4:
        case 1: bgra = 0xFF000000u | (v < used ? (spec.palette[v] & 0xFFFFFFu) : 0u); break;
        default: bgra = 0; break;  // not converted: the cleared buffer
        }
        // Writing 0xAARRGGBB least significant byte first yields the B, G, R, A order.
        Put(out, i * 4, bgra, 4);
    }
    return out;
}

// --- pixels ---------------------------------------------------------------------

Bytes PatternPixels(int32_t width, int32_t height, int alpha, uint32_t seed) {
    Bytes out(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // Unsigned arithmetic wraps by definition, so a seed gives the same sequence on every
    // platform.
    uint32_t s = seed * 2654435761u + 12345u;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = out.data() + (static_cast<size_t>(y) * width + x) * 4;
            s = s * 1103515245u + 12345u;
            // Smooth gradients with a little noise: realistic for lossy codecs.
            p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            // A single row would divide by zero without the fallback to 1; its green is then 0.
            p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
            // Only red carries noise, so two seeds differ in this channel alone. The top four bits
            // of the state add 0 to 15; the low bits of such a generator repeat with short
            // periods.
            p[2] = static_cast<uint8_t>(((x + y) * 7 + (s >> 28)) & 0xFF);
            // The varying alpha wraps at 256: x = 7, y = 0 gives 259, stored as 3. The top left
            // pixel gets 0, so a varying pattern always has a fully transparent pixel.
            p[3] = alpha >= 0 ? static_cast<uint8_t>(alpha) : static_cast<uint8_t>((x * 37 + y * 11) & 0xFF);
        }
    }
    return out;
}

// --- PNG ------------------------------------------------------------------------

namespace {

// libpng hands over the file in many pieces; each is appended to the vector registered with
// png_set_write_fn.
void PngWriteToVector(png_structp png, png_bytep data, size_t length) {
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Passed explicitly because libpng would otherwise install its stdio flush, which takes the io
// pointer for a FILE.
void PngFlushNothing(png_structp) {}

// Only trivially destructible objects live in the functions that set a jump
// point: a long jump must not skip a destructor.
bool WritePng(png_structp png, png_infop info, Bytes* out, std::vector<png_bytep>* pointers, int32_t width,
              int32_t height, int depth, int colour, bool interlaced, const std::vector<png_color>& palette,
              const std::vector<png_byte>& trns) {
    // An error in any libpng call below resumes here, so this must come before them.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, PngWriteToVector, PngFlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth, colour,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
    // Writes the header chunks, so the palette and its transparency have to be set before it.
    // png_write_image then runs the Adam7 passes itself when interlacing is on.
    png_write_info(png, info);
    png_write_image(png, pointers->data());
    png_write_end(png, info);
    return true;
}

}  // namespace

Bytes EncodePng(const Bytes& bgra, int32_t width, int32_t height, PngKind kind, bool interlaced) {
    int colour = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    int channels = 3;
    switch (kind) {
    case PngKind::Rgb: break;
    case PngKind::Rgba: colour = PNG_COLOR_TYPE_RGBA; channels = 4; break;
    case PngKind::Grey: colour = PNG_COLOR_TYPE_GRAY; channels = 1; break;
    case PngKind::GreyAlpha: colour = PNG_COLOR_TYPE_GRAY_ALPHA; channels = 2; break;
    case PngKind::Palette:
    case PngKind::PaletteTrns: colour = PNG_COLOR_TYPE_PALETTE; channels = 1; break;
    case PngKind::Rgb16: depth = 16; channels = 3; break;
    }
    std::vector<png_color> palette;
    std::vector<png_byte> trns;
    std::map<uint32_t, uint8_t> index;
    std::vector<Bytes> rows(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        Bytes& row = rows[static_cast<size_t>(y)];
        row.resize(static_cast<size_t>(width) * channels * (depth / 8));
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
            uint8_t* o = row.data() + static_cast<size_t>(x) * channels * (depth / 8);
            switch (kind) {
            case PngKind::Rgb: o[0] = p[2]; o[1] = p[1]; o[2] = p[0]; break;
            case PngKind::Rgba: o[0] = p[2]; o[1] = p[1]; o[2] = p[0]; o[3] = p[3]; break;
            case PngKind::Grey: o[0] = p[1]; break;
            case PngKind::GreyAlpha: o[0] = p[1]; o[1] = p[3]; break;
            case PngKind::Rgb16:
                // v * 257 scales back to exactly v.
                o[0] = o[1] = p[2]; o[2] = o[3] = p[1]; o[4] = o[5] = p[0];
                break;
            case PngKind::Palette:
            case PngKind::PaletteTrns: {
                // For a plain palette the alpha is forced to 255, so pixels that differ only in
                // alpha share an entry. With transparency they get separate entries.
                const uint32_t key = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                     (kind == PngKind::PaletteTrns ? uint32_t{p[3]} << 24 : 0xFF000000u);
                auto it = index.find(key);
                if (it == index.end()) {
                    // Tested before the size is narrowed to a byte: 255 is the last index, and the
                    // 257th distinct colour throws. No libpng object exists yet, so nothing needs
                    // releasing.
                    if (palette.size() >= 256) throw std::runtime_error("too many colours for a palette");
                    it = index.emplace(key, static_cast<uint8_t>(palette.size())).first;
                    palette.push_back(png_color{p[2], p[1], p[0]});
                    // Grows in step with the palette, so entry i of both lists describes the same
                    // colour.
                    trns.push_back(static_cast<png_byte>(key >> 24));
                }
                o[0] = it->second;
                break;
            }
            }
        }
    }
    // An empty list makes WritePng leave out the tRNS chunk.
    if (kind != PngKind::PaletteTrns) trns.clear();
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_bytep> pointers;
    // These point into the rows, which must not be resized until the image is written.
    for (Bytes& r : rows) pointers.push_back(r.data());
    const bool ok =
        info && WritePng(png, info, &out, &pointers, width, height, depth, colour, interlaced, palette, trns);
    // Runs before the throw so that success and failure both release the structs; null ones are
    // accepted.
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error("png encode failed");
    return out;
}

bool ReadPngFile(const std::string& path, Bytes& bgra, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Has to be set between the two read calls: PNG_IMAGE_SIZE depends on it, and libpng converts
    // whatever the file holds to this layout.
    image.format = PNG_FORMAT_BGRA;
    bgra.assign(PNG_IMAGE_SIZE(image), 0);
    // The row stride of 0 means tightly packed rows. On failure bgra has already been resized, but
    // width and height are untouched.
    if (!png_image_finish_read(&image, nullptr, bgra.data(), 0, nullptr)) return false;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

// --- JPEG -----------------------------------------------------------------------

namespace {

// pub must stay the first member: libjpeg keeps only a pointer to it, and the handlers cast that
// pointer back to the whole struct.
struct TestJpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};
// Replaces libjpeg's default handler, which ends the process. libjpeg expects this function not to
// return.
[[noreturn]] void TestJpegErrorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<TestJpegError*>(cinfo->err)->jump, 1);
}
void TestJpegQuiet(j_common_ptr) {}

bool CompressJpeg(jpeg_compress_struct* c, const std::vector<Bytes>* rows, int32_t width, int32_t height, bool grey,
                  int quality, bool progressive, unsigned char** buffer, unsigned long* size) {
    TestJpegError* err = reinterpret_cast<TestJpegError*>(c->err);
    // Set before jpeg_create_compress, because creation can already raise an error.
    if (setjmp(err->jump)) return false;
    jpeg_create_compress(c);
    jpeg_mem_dest(c, buffer, size);
    c->image_width = static_cast<JDIMENSION>(width);
    c->image_height = static_cast<JDIMENSION>(height);
    c->input_components = grey ? 1 : 3;
    c->in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // Picks its settings from in_color_space, so that comes first; quality and progression come
    // after, or the defaults would overwrite them.
    jpeg_set_defaults(c);
    jpeg_set_quality(c, quality, TRUE);
    if (progressive) jpeg_simple_progression(c);
    jpeg_start_compress(c, TRUE);
    for (int32_t y = 0; y < height; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>((*rows)[static_cast<size_t>(y)].data());
        jpeg_write_scanlines(c, &row, 1);
    }
    jpeg_finish_compress(c);
    return true;
}

// The output size is stored before the rows are read, so a failure midway can leave the size set
// and a partly filled picture.
bool DecompressJpeg(jpeg_decompress_struct* d, const Bytes* file, Bytes* bgra, Bytes* rowBuffer, int32_t* width,
                    int32_t* height) {
    TestJpegError* err = reinterpret_cast<TestJpegError*>(d->err);
    if (setjmp(err->jump)) return false;
    jpeg_create_decompress(d);
    jpeg_mem_src(d, file->data(), static_cast<unsigned long>(file->size()));
    jpeg_read_header(d, TRUE);
    jpeg_start_decompress(d);
    *width = static_cast<int32_t>(d->output_width);
    *height = static_cast<int32_t>(d->output_height);
    const int comps = d->output_components;
    bgra->assign(static_cast<size_t>(*width) * static_cast<size_t>(*height) * 4, 0);
    Bytes& row = *rowBuffer;
    row.assign(static_cast<size_t>(*width) * comps, 0);
    while (d->output_scanline < d->output_height) {
        // Taken before the read, which advances output_scanline.
        const JDIMENSION y = d->output_scanline;
        JSAMPROW r = row.data();
        jpeg_read_scanlines(d, &r, 1);
        for (int32_t x = 0; x < *width; ++x) {
            uint8_t* o = bgra->data() + (static_cast<size_t>(y) * *width + x) * 4;
            const uint8_t* i = row.data() + static_cast<size_t>(x) * comps;
            if (comps == 3) {
                o[0] = i[2]; o[1] = i[1]; o[2] = i[0];
            } else {
                o[0] = o[1] = o[2] = i[0];
            }
            o[3] = 255;
        }
    }
    jpeg_finish_decompress(d);
    return true;
}

}  // namespace

Bytes EncodeJpeg(const Bytes& bgra, int32_t width, int32_t height, bool grey, int quality, bool progressive) {
    std::vector<Bytes> rows(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        Bytes& row = rows[static_cast<size_t>(y)];
        row.resize(static_cast<size_t>(width) * (grey ? 1 : 3));
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
            if (grey) {
                row[static_cast<size_t>(x)] = p[1];
            } else {
                row[static_cast<size_t>(x) * 3] = p[2];
                row[static_cast<size_t>(x) * 3 + 1] = p[1];
                row[static_cast<size_t>(x) * 3 + 2] = p[0];
            }
        }
    }
    jpeg_compress_struct c{};
    // Lives in the same scope as the compressor, which holds a pointer to it until it is
    // destroyed.
    TestJpegError err{};
    // Fills in every handler, so the two replacements must follow it.
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = TestJpegErrorExit;
    err.pub.output_message = TestJpegQuiet;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = CompressJpeg(&c, &rows, width, height, grey, quality, progressive, &buffer, &size);
    jpeg_destroy_compress(&c);
    Bytes out;
    if (ok && buffer) out.assign(buffer, buffer + size);
    // libjpeg allocated this buffer with malloc and jpeg_destroy_compress does not release it.
    std::free(buffer);
    if (!ok) throw std::runtime_error("jpeg encode failed");
    return out;
}

bool ReferenceDecodeJpeg(const Bytes& file, Bytes& bgra, int32_t& width, int32_t& height) {
    jpeg_decompress_struct d{};
    TestJpegError err{};
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = TestJpegErrorExit;
    err.pub.output_message = TestJpegQuiet;
    Bytes row;
    const bool ok = DecompressJpeg(&d, &file, &bgra, &row, &width, &height);
    jpeg_destroy_decompress(&d);
    return ok;
}

// --- WebP -----------------------------------------------------------------------

Bytes EncodeWebp(const Bytes& bgra, int32_t width, int32_t height, bool lossless, float quality) {
    uint8_t* output = nullptr;
    const int stride = width * 4;
    // The quality applies to the lossy branch only. The simple lossless call may still change the
    // colour of fully transparent pixels, so such files compare reliably with the library's own
    // decoding rather than with the source pixels.
    const size_t size = lossless ? WebPEncodeLosslessBGRA(bgra.data(), width, height, stride, &output)
                                 : WebPEncodeBGRA(bgra.data(), width, height, stride, quality, &output);
    Bytes out;
    if (size && output) out.assign(output, output + size);
    WebPFree(output);
    // Covers a failed encode, which returns size 0; the library's buffer has been released by
    // then.
    if (out.empty()) throw std::runtime_error("webp encode failed");
    return out;
}

bool ReferenceDecodeWebp(const Bytes& file, Bytes& bgra, int32_t& width, int32_t& height) {
    int w = 0, h = 0;
    // Returns null for a file it rejects, in which case the caller's outputs stay as they were.
    uint8_t* pixels = WebPDecodeBGRA(file.data(), file.size(), &w, &h);
    if (!pixels) return false;
    width = w;
    height = h;
    bgra.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    WebPFree(pixels);
    return true;
}

}  // namespace support
