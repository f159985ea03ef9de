/*
 * Checks the PNG decoder for exact pixels in each colour type, for the result codes of bad files,
 * for the codec's pre-load, load and end calls, and for agreement between the whole-stream read
 * and libpng's row-by-row read. Plain images come from the shared encoder; WriteRawPng builds a
 * file by hand where a test must choose filters, chunk splits or damage. DecodeBy then runs that
 * file through one read path and returns a Decoded, so that two runs can be compared field by
 * field. The read switch and the error state are process-wide, so DecodeBy puts the switch back
 * and the table-driven tests reset the reports before each case.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "platform/codecs/png_codec.h"
#include "platform/codecs/png_codec_test_controls.h"
#include "resource/image_decoders.h"
#include "support/image_makers.h"

using support::Bytes;
using support::PngKind;

namespace {

// The quit flag and the error record outlive a case, so without this a LastErrorCode() check could
// see a report left by an earlier one.
void ResetReports() {
    g_quitFlag.store(0);
    ResetErrorStateForTests();
}

// What a correct reader makes of the pattern in each colour type.
Bytes Expected(const Bytes& bgra, PngKind kind) {
    Bytes out = bgra;
    for (size_t i = 0; i < out.size(); i += 4) {
        uint8_t* p = out.data() + i;
        // Pixels are BGRA. The grey kinds carry the green byte, and a kind that stores no alpha
        // comes back opaque: (10, 20, 30, 40) becomes (20, 20, 20, 255) as Grey and (20, 20, 20,
        // 40) as GreyAlpha.
        switch (kind) {
        case PngKind::Rgb:
        case PngKind::Palette:
        case PngKind::Rgb16: p[3] = 255; break;
        case PngKind::Rgba:
        case PngKind::PaletteTrns: break;
        case PngKind::Grey: p[0] = p[2] = p[1]; p[3] = 255; break;
        case PngKind::GreyAlpha: p[0] = p[2] = p[1]; break;
        }
    }
    return out;
}

// Few colours, so that palette images can hold them.
Bytes FewColours(int32_t w, int32_t h, bool varyAlpha) {
    // Only the size of this buffer matters, since the loop overwrites all four bytes of each
    // pixel.
    Bytes px = support::PatternPixels(w, h, 255);
    for (size_t i = 0; i < px.size(); i += 4) {
        // Seven colours repeat along the pixels. Pixel 9 has k = 2 and becomes blue 80, green 195,
        // red 20 and, with varying alpha, 84. The largest k is 6, so no product leaves the byte
        // range (6 * 42 = 252).
        const size_t k = (i / 4) % 7;
        px[i] = static_cast<uint8_t>(k * 40);
        px[i + 1] = static_cast<uint8_t>(255 - k * 30);
        px[i + 2] = static_cast<uint8_t>(k * k * 5);
        px[i + 3] = varyAlpha ? static_cast<uint8_t>(k * 42) : 255;  // k = 0: fully transparent
    }
    return px;
}

// A PNG file written here, so that each row's filter, the split of the
// image data into chunks and every byte after it can be chosen.
struct RawPng {
    int32_t width = 0, height = 0;
    int colour = 6;                // PNG colour type: 0 grey, 2 RGB, 4 grey + alpha, 6 RGBA
    // Must hold at least one entry before WriteRawPng is called, because the row number is taken
    // modulo its size.
    std::vector<uint8_t> filters;  // per row, repeated; values above 4 are written as they are
    // Must be at least 1, as the stream's length is divided by it. A very short stream can end up
    // in fewer chunks than asked for.
    int chunks = 1;                // IDAT chunks the stream is cut into
    int rowsOfData = -1;           // rows the stream holds (-1: all)
    Bytes trailing;                // bytes after the zlib stream, inside the image data
};

// Samples are 8 bits here, so this is also the number of bytes per pixel. Any colour type other
// than 0, 4 and 2 counts as RGBA.
int Channels(int colour) { return colour == 0 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : 4; }

// The textbook predictor, as the format describes it.
uint8_t ReferencePaeth(int a, int b, int c) {
    // Here a is the byte to the left, b the one above and c the one above left. Ties go to a
    // first, then b: a = 8, b = 11, c = 10 gives p = 9 with distances 1, 2 and 1, so a wins over
    // c. Another tie order would make files that decoders read back wrongly.
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Appends length, type, data and CRC, with both numbers big-endian. The length counts the data
// alone while the CRC covers type and data, so a chunk takes 12 bytes more than its data.
void PutChunk(Bytes& out, const char* type, const Bytes& data) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<uint8_t>(n >> (8 * k)));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, out.data() + typeAt, static_cast<uInt>(data.size() + 4)));
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<uint8_t>(crc >> (8 * k)));
}

// The file of `bgra` pixels (grey takes the green byte) written as `raw` says.
Bytes WriteRawPng(const Bytes& bgra, const RawPng& raw) {
    const size_t bpp = static_cast<size_t>(Channels(raw.colour));
    const size_t rowBytes = static_cast<size_t>(raw.width) * bpp;
    Bytes plain(static_cast<size_t>(raw.height) * rowBytes);
    for (size_t i = 0; i < plain.size() / bpp; ++i) {
        const uint8_t* p = bgra.data() + i * 4;
        uint8_t* o = plain.data() + i * bpp;
        // PNG stores red first and the source stores blue first, so colour pixels have their outer
        // bytes swapped.
        if (bpp <= 2) {
            o[0] = p[1];
        } else {
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
        }
        // Alpha is the last sample in both layouts that have it: byte 1 of grey with alpha, byte 3
        // of RGBA.
        if (bpp == 2 || bpp == 4) o[bpp - 1] = p[3];
    }
    Bytes filtered;
    const int rows = raw.rowsOfData < 0 ? raw.height : raw.rowsOfData;
    for (int y = 0; y < rows; ++y) {
        const uint8_t filter = raw.filters[static_cast<size_t>(y) % raw.filters.size()];
        filtered.push_back(filter);
        // A row past the last repeats the first.
        const uint8_t* row = plain.data() + static_cast<size_t>(y % raw.height) * rowBytes;
        const uint8_t* up = y > 0 ? plain.data() + static_cast<size_t>((y - 1) % raw.height) * rowBytes : nullptr;
        for (size_t i = 0; i < rowBytes; ++i) {
            // Neighbours are taken from the unfiltered rows, because a decoder predicts from bytes
            // it has already restored. Those outside the image count as 0, both left of the first
            // pixel and above the first row.
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = up ? up[i] : 0;
            const int c = up && i >= bpp ? up[i - bpp] : 0;
            int predicted = 0;
            switch (filter) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: predicted = ReferencePaeth(a, b, c); break;
            default: break;
            }
            // The difference wraps modulo 256, which a reader undoes by adding: 10 - 250 is stored
            // as 16, and 16 + 250 wraps back to 10. An unknown filter predicts 0, so its row is
            // stored unchanged.
            filtered.push_back(static_cast<uint8_t>(row[i] - predicted));
        }
    }
    // Goes in as the room available and comes back as the bytes used, hence the resize after the
    // call.
    uLongf packedSize = compressBound(static_cast<uLong>(filtered.size()));
    Bytes packed(packedSize);
    if (compress2(packed.data(), &packedSize, filtered.data(), static_cast<uLong>(filtered.size()), 6) != Z_OK) {
        throw std::runtime_error("compress failed");
    }
    packed.resize(packedSize);
    packed.insert(packed.end(), raw.trailing.begin(), raw.trailing.end());

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    for (int32_t v : {raw.width, raw.height}) {
        for (int k = 3; k >= 0; --k) header.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    // Bit depth 8, the colour type, then compression, filter method and interlacing all 0. With
    // the two sizes this makes the 13 bytes of an IHDR.
    header.insert(header.end(), {8, static_cast<uint8_t>(raw.colour), 0, 0, 0});
    PutChunk(out, "IHDR", header);
    // Rounds up so that the last chunk takes the remainder: 10 bytes in 3 chunks are cut as 4, 4
    // and 2. Rounding down would leave bytes for an extra chunk.
    const size_t part = (packed.size() + static_cast<size_t>(raw.chunks) - 1) / static_cast<size_t>(raw.chunks);
    for (size_t at = 0; at < packed.size(); at += part) {
        PutChunk(out, "IDAT", Bytes(packed.begin() + static_cast<long>(at),
                                    packed.begin() + static_cast<long>(std::min(packed.size(), at + part))));
    }
    PutChunk(out, "IEND", {});
    return out;
}

// On a failed decode pixels stays empty and alpha 0, so two refusals compare equal whatever the
// decoder left in the record.
struct Decoded {
    int result = 0;
    Bytes pixels;
    uint8_t alpha = 0;
};

// The file through the whole-stream read when it takes it, or through
// libpng's row-by-row read alone.
Decoded DecodeBy(const Bytes& file, bool wholeStream) {
    plat::SetPngWholeStreamReads(wholeStream);
    support::TestRecord rec;
    Decoded d;
    d.result = DecodePng(file, rec.cg, "bg\\raw.png");
    // Back to the whole-stream setting, so that a later test does not inherit the row-by-row one.
    plat::SetPngWholeStreamReads(true);
    if (d.result == 0) {
        d.pixels = rec.Pixels();
        d.alpha = rec.cg.mAlpha;
    }
    return d;
}

// The alpha value has two uses: it is the expected mAlpha, and for non-palette kinds it decides
// whether the source pattern is opaque.
struct PngCase {
    const char* name;
    PngKind kind;
    int32_t width, height;
    bool interlaced;
    uint8_t alpha;  // expected mAlpha
};

}  // namespace

TEST(DecodePng, ColourTypesDecodeExactly) {
    const PngCase cases[] = {
        {"rgb", PngKind::Rgb, 5, 3, false, 0},
        {"rgba", PngKind::Rgba, 5, 3, false, 1},
        {"grey", PngKind::Grey, 7, 2, false, 0},
        {"grey with alpha", PngKind::GreyAlpha, 3, 4, false, 1},
        {"palette", PngKind::Palette, 6, 5, false, 0},
        {"palette with transparency", PngKind::PaletteTrns, 6, 5, false, 1},
        {"16-bit rgb", PngKind::Rgb16, 4, 4, false, 0},
        {"interlaced rgba", PngKind::Rgba, 13, 11, true, 1},
        {"one pixel", PngKind::Rgb, 1, 1, false, 0},
    };
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetReports();
        // Palette kinds need the seven-colour image, while the others can take the full pattern.
        const bool few = c.kind == PngKind::Palette || c.kind == PngKind::PaletteTrns;
        const Bytes px = few ? FewColours(c.width, c.height, c.kind == PngKind::PaletteTrns)
                             : support::PatternPixels(c.width, c.height, c.alpha ? -1 : 255);
        const Bytes file = support::EncodePng(px, c.width, c.height, c.kind, c.interlaced);
        support::TestRecord rec;
        ASSERT_EQ(DecodePng(file, rec.cg, "bg\\a.png"), 0);
        EXPECT_EQ(rec.cg.mWidth, c.width);
        EXPECT_EQ(rec.cg.mHeight, c.height);
        EXPECT_EQ(rec.cg.mAlpha, c.alpha);
        EXPECT_EQ(rec.Pixels(), Expected(px, c.kind));
        EXPECT_EQ(LastErrorCode(), 0);
    }
}

TEST(DecodePng, BadFilesGiveTheCompanionCodes) {
    const Bytes good = support::EncodePng(support::PatternPixels(32, 32, -1), 32, 32, PngKind::Rgba);
    Bytes badCrc = good;
    // The signature takes 8 bytes, the chunk's length and type 8 more and its data 13, so offset
    // 29 is the first byte of the stored CRC. The header fields themselves stay as they were.
    badCrc[29] ^= 0xFF;  // inside IHDR: its CRC no longer matches
    // The two oversized images are one pixel thick, so it is the length of a side that is refused,
    // not the pixel count. They get their own code, apart from the one for damaged files.
    struct Bad {
        const char* name;
        Bytes file;
        int result;
    } cases[] = {
        {"zero length", {}, plat::kVazorLibraryError},
        {"signature only", Bytes(good.begin(), good.begin() + 8), plat::kVazorLibraryError},
        {"cut in the header", Bytes(good.begin(), good.begin() + 20), plat::kVazorLibraryError},
        {"cut in the image data", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
         plat::kVazorLibraryError},
        {"damaged header", badCrc, plat::kVazorLibraryError},
        {"not a png", Bytes(64, 'x'), plat::kVazorLibraryError},
        {"8193 wide", support::EncodePng(support::PatternPixels(8193, 1), 8193, 1, PngKind::Rgb), plat::kVazorTooLarge},
        {"8193 high", support::EncodePng(support::PatternPixels(1, 8193), 1, 8193, PngKind::Grey),
         plat::kVazorTooLarge},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        ResetReports();
        support::TestRecord rec;
        EXPECT_EQ(DecodePng(c.file, rec.cg, "bg\\bad.png"), c.result);
        // The decode thread reports these; the decoder itself stays silent.
        EXPECT_EQ(LastErrorCode(), 0);
    }
}

TEST(DecodePng, PreloadReportsSizeAndAlphaWithoutDecoding) {
    const Bytes rgb = support::EncodePng(support::PatternPixels(9, 4), 9, 4, PngKind::Rgb);
    const Bytes rgba = support::EncodePng(support::PatternPixels(9, 4, -1), 9, 4, PngKind::Rgba);
    int32_t w = 0, h = 0;
    // Starts at a value that is neither answer, so a pre-load that never writes it cannot pass.
    // Its sense is the reverse of mAlpha: 1 means the image has no alpha.
    uint8_t noAlpha = 9;
    ASSERT_EQ(plat::VAZOR_PRELOAD("a", rgb.data(), rgb.size(), &w, &h, &noAlpha), 0);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(noAlpha, 1);
    // A load with the wrong height or too small a stride is refused.
    Bytes buffer(9 * 4 * 5 + 4);
    // The image is 9 x 4 with 4 bytes per pixel, so the smallest stride is 36. Each call gets one
    // argument wrong, by one.
    EXPECT_EQ(plat::VAZOR_LOAD(buffer.data(), 3, 36), plat::kVazorLibraryError);
    EXPECT_EQ(plat::VAZOR_LOAD(buffer.data(), 4, 35), plat::kVazorLibraryError);
    // A second pre-load ends the first.
    ASSERT_EQ(plat::VAZOR_PRELOAD("b", rgba.data(), rgba.size(), &w, &h, &noAlpha), 0);
    EXPECT_EQ(noAlpha, 0);
    EXPECT_EQ(plat::VAZOR_LOAD(buffer.data(), 4, 36), 0);
    // Ending twice must do no harm, and a load after the end is refused because no pre-loaded
    // image is left.
    plat::VAZOR_END();
    plat::VAZOR_END();
    EXPECT_EQ(plat::VAZOR_LOAD(buffer.data(), 4, 36), plat::kVazorLibraryError);
}

// Images of every colour type the whole-stream read takes, with every
// filter, decode to exactly what libpng's own row-by-row read makes of them
// and to the pixels they were written from.
TEST(DecodePng, WholeStreamReadsMatchLibpng) {
    // The order runs up and then down, so a filter follows different neighbours and Paeth also
    // follows itself. With 19 rows the nine entries are used twice and the first once more.
    const std::vector<uint8_t> kAllFilters = {0, 1, 2, 3, 4, 4, 3, 2, 1};
    // The small shapes exercise missing neighbours: one pixel has none, one column never has a
    // left byte, and one row never has an upper one.
    struct Case {
        const char* name;
        int colour;
        int32_t width, height;
        std::vector<uint8_t> filters;
        int chunks;
    } cases[] = {
        {"rgba, each filter in turn", 6, 37, 19, kAllFilters, 1},
        {"rgb, each filter in turn", 2, 37, 19, kAllFilters, 1},
        {"grey, each filter in turn", 0, 37, 19, kAllFilters, 1},
        {"grey with alpha, each filter in turn", 4, 37, 19, kAllFilters, 1},
        {"rgba, paeth only", 6, 64, 48, {4}, 1},
        {"rgb, average only", 2, 33, 9, {3}, 1},
        {"rgba in seven chunks", 6, 40, 30, kAllFilters, 7},
        {"one pixel, paeth", 6, 1, 1, {4}, 1},
        {"one column", 2, 1, 25, kAllFilters, 3},
        {"one row, sub", 0, 90, 1, {1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetReports();
        RawPng raw;
        raw.width = c.width;
        raw.height = c.height;
        raw.colour = c.colour;
        raw.filters = c.filters;
        raw.chunks = c.chunks;
        const bool alpha = c.colour == 4 || c.colour == 6;
        const Bytes px = support::PatternPixels(c.width, c.height, alpha ? -1 : 255);
        const Bytes file = WriteRawPng(px, raw);
        const Decoded whole = DecodeBy(file, true);
        const Decoded rows = DecodeBy(file, false);
        ASSERT_EQ(whole.result, 0);
        ASSERT_EQ(rows.result, 0);
        // Comparing the two paths shows that they agree; the comparison with the source pixels
        // below also catches a mistake they share.
        EXPECT_EQ(whole.pixels, rows.pixels);
        EXPECT_EQ(whole.alpha, rows.alpha);
        const PngKind kind = c.colour == 0 ? PngKind::Grey : c.colour == 4 ? PngKind::GreyAlpha
                             : c.colour == 2 ? PngKind::Rgb : PngKind::Rgba;
        EXPECT_EQ(whole.pixels, Expected(px, kind));
    }
}

// Image data that is damaged, cut, short, long or followed by more: the
// answer is libpng's in every case, and damage is still refused.
TEST(DecodePng, DamagedImageDataGetsLibpngsAnswer) {
    const int32_t w = 24, h = 16;
    const Bytes px = support::PatternPixels(w, h, -1);
    RawPng base;
    base.width = w;
    base.height = h;
    base.filters = {0, 1, 2, 3, 4};
    base.chunks = 3;
    const Bytes good = WriteRawPng(px, base);
    // The offsets of the three IDAT chunks' data.
    std::vector<size_t> idat;
    // Walks the chunks from behind the 8-byte signature. Each step is the data length plus 12 for
    // length, type and CRC.
    for (size_t pos = 8; pos + 8 <= good.size();) {
        const size_t n = (size_t{good[pos]} << 24) | (size_t{good[pos + 1]} << 16) | (size_t{good[pos + 2]} << 8) | good[pos + 3];
        if (std::string(good.begin() + static_cast<long>(pos) + 4, good.begin() + static_cast<long>(pos) + 8) == "IDAT") idat.push_back(pos + 8);
        pos += n + 12;
    }
    ASSERT_EQ(idat.size(), 3u);
    // Leaves the chunk's CRC alone, so the CRC no longer matches the data either.
    auto flipped = [&](size_t at) {
        Bytes f = good;
        f[at] ^= 0x40;
        return f;
    };
    // Each variant starts from a fresh copy of base, so a change cannot leak into the next case.
    auto written = [&](auto change) {
        RawPng raw = base;
        change(raw);
        return WriteRawPng(px, raw);
    };
    // The stream's last four bytes are its Adler-32 check: damage it and
    // mend the chunk's CRC, so only the check can tell.
    Bytes badCheck = good;
    {
        const size_t lastEnd = good.size() - 12 - 4;  // before IEND and the last CRC
        badCheck[lastEnd - 1] ^= 0x01;
        // Steps back over the four type letters, because the CRC covers them along with the data.
        size_t start = idat.back() - 4;
        const uint32_t crc = static_cast<uint32_t>(crc32(0, badCheck.data() + start, static_cast<uInt>(lastEnd - start)));
        for (int k = 0; k < 4; ++k) badCheck[lastEnd + static_cast<size_t>(k)] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    }
    // A row short or a row too many still makes a complete zlib stream with a valid check, so only
    // the image height can tell. Data beyond what the image needs is accepted, and missing data is
    // refused.
    struct Case {
        const char* name;
        Bytes file;
        bool refused;
    } cases[] = {
        {"a damaged first chunk", flipped(idat[0] + 2), true},
        {"a damaged last chunk", flipped(idat[2] + 1), true},
        {"a damaged check of the stream", badCheck, true},
        {"cut inside the image data", Bytes(good.begin(), good.begin() + static_cast<long>(idat[1]) + 3), true},
        {"an unknown filter", written([](RawPng& r) { r.filters = {0, 1, 5}; }), true},
        {"a row short", written([](RawPng& r) { r.rowsOfData = h - 1; }), true},
        {"a row too many", written([](RawPng& r) { r.rowsOfData = h + 1; }), false},
        {"bytes after the stream", written([](RawPng& r) { r.trailing = {1, 2, 3, 4, 5}; }), false},
        {"whole", good, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetReports();
        const Decoded whole = DecodeBy(c.file, true);
        const Decoded rows = DecodeBy(c.file, false);
        EXPECT_EQ(whole.result, rows.result);
        EXPECT_EQ(whole.pixels, rows.pixels);
        // Equal results alone would also pass if both paths accepted damage, so the expected
        // outcome is checked on its own.
        EXPECT_EQ(whole.result != 0, c.refused) << whole.result;
        if (!c.refused) {
            EXPECT_EQ(whole.pixels, px);
        }
        EXPECT_EQ(LastErrorCode(), 0);
    }
}
