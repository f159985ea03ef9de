/*
 * Builds GIF files in memory for tests and decodes them for comparison. EncodeGif writes whole
 * files through giflib, and ReferenceDecodeGif reads a file with giflib and returns its first
 * frame. The other functions bypass the library to give exact control over the compressed data:
 * LzwCodesWithoutClear turns pixels into codes, PackGifCodes packs codes into sub-blocks, and
 * GifWithFrameData wraps such data into a one-frame file. Nothing is shared between calls; the
 * giflib callbacks find their buffer through UserData.
 */
#include "support/gif_maker.h"

#include <gif_lib.h>

#include <cstring>
#include <map>
#include <utility>

namespace support {

namespace {

int WriteToBytes(GifFileType* gif, const GifByteType* data, int length) {
    Bytes* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    // giflib compares the result with the length it asked for, so returning it in full reports
    // success.
    return length;
}

struct ReadSource {
    const Bytes* file;
    size_t pos;
};

int ReadFromBytes(GifFileType* gif, GifByteType* data, int length) {
    ReadSource* s = static_cast<ReadSource*>(gif->UserData);
    const size_t left = s->file->size() - s->pos;
    // Near the end fewer bytes are copied than asked for, and giflib takes the short count as a
    // failed read.
    const size_t n = static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left;
    std::memcpy(data, s->file->data() + s->pos, n);
    s->pos += n;
    return static_cast<int>(n);
}

// A giflib colour map of at least the palette's size, rounded up to a power of 2.
ColorMapObject* MakeMap(const std::vector<uint32_t>& palette) {
    // A null map tells giflib that there is no colour table.
    if (palette.empty()) return nullptr;
    // The size starts at 2 and doubles, as giflib only makes maps whose size is a power of 2: five
    // colours give eight entries, the last three black.
    int size = 2;
    while (size < static_cast<int>(palette.size())) size *= 2;
    ColorMapObject* map = GifMakeMapObject(size, nullptr);
    for (int i = 0; i < size; ++i) {
        const uint32_t c = i < static_cast<int>(palette.size()) ? palette[i] : 0;
        map->Colors[i] = {static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                          static_cast<GifByteType>(c)};
    }
    return map;
}

void PutSubBlocks(GifFileType* gif, int code, const std::vector<Bytes>& blocks) {
    EGifPutExtensionLeader(gif, code);
    // A block's length is stored in one byte, so no block may exceed 255 bytes.
    for (const Bytes& b : blocks) EGifPutExtensionBlock(gif, static_cast<int>(b.size()), b.data());
    EGifPutExtensionTrailer(gif);
}

}  // namespace

Bytes EncodeGif(const GifSpec& spec) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToBytes, &error);
    if (!gif) return {};
    // Has to precede the screen descriptor, since the version is written to the file together with
    // it.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = MakeMap(spec.globalPalette);
    EGifPutScreenDesc(gif, spec.width, spec.height, 8, 0, global);
    // giflib keeps its own copy of the map, so this one can be freed at once; null is accepted
    // too.
    GifFreeMapObject(global);
    // A negative count writes no loop extension, while 0 is written and means endless looping. The
    // count goes low byte first: 300 becomes 44, 1.
    if (spec.loopCount >= 0) {
        const char id[] = "NETSCAPE2.0";
        const Bytes loop = {1, static_cast<uint8_t>(spec.loopCount), static_cast<uint8_t>(spec.loopCount >> 8)};
        PutSubBlocks(gif, APPLICATION_EXT_FUNC_CODE, {Bytes(id, id + 11), loop});
    }
    if (!spec.comment.empty()) {
        std::vector<Bytes> blocks;
        // Cut to the sub-block limit: 600 characters become blocks of 255, 255 and 90.
        for (size_t i = 0; i < spec.comment.size(); i += 255) {
            const std::string part = spec.comment.substr(i, 255);
            blocks.emplace_back(part.begin(), part.end());
        }
        PutSubBlocks(gif, COMMENT_EXT_FUNC_CODE, blocks);
    }
    if (spec.xmp) {
        const char id[] = "XMP DataXMP";
        std::vector<Bytes> blocks = {Bytes(id, id + 11)};
        // Twenty blocks of 200 equal letters, 'a' to 't': filler that a decoder has to step over.
        for (int i = 0; i < 20; ++i) blocks.push_back(Bytes(200, static_cast<uint8_t>('a' + i % 26)));
        PutSubBlocks(gif, APPLICATION_EXT_FUNC_CODE, blocks);
    }
    for (const GifFrameSpec& f : spec.frames) {
        // A transparent index can only be stored in this extension, so it forces one even when
        // control is off. It applies to the image that follows and is therefore written before it.
        if (f.control || f.transparentIndex >= 0) {
            // Disposal sits in bits 2 to 4 and the transparency flag in bit 0: disposal 2 with
            // transparency gives 9.
            const uint8_t packed =
                static_cast<uint8_t>(((f.disposal & 7) << 2) | (f.transparentIndex >= 0 ? 1 : 0));
            const uint8_t gce[4] = {packed, static_cast<uint8_t>(f.delay), static_cast<uint8_t>(f.delay >> 8),
                                    static_cast<uint8_t>(f.transparentIndex >= 0 ? f.transparentIndex : 0)};
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
        }
        ColorMapObject* local = MakeMap(f.localPalette);
        // giflib 5.2.1 drops the previous frame's copy of its local map
        // without freeing it when this frame has none.
        if (gif->Image.ColorMap) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local);
        GifFreeMapObject(local);
        // EGifPutLine takes a writable line, so each row is copied out of the const spec first.
        std::vector<GifPixelType> row(static_cast<size_t>(f.width));
        auto putRow = [&](int y) {
            std::memcpy(row.data(), f.indexes.data() + static_cast<size_t>(y) * f.width, row.size());
            EGifPutLine(gif, row.data(), f.width);
        };
        if (f.interlaced) {
            // giflib writes rows in the order given, so the interlacing is done here. Ten rows go
            // out as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int y = start[pass]; y < f.height; y += step[pass]) putRow(y);
            }
        } else {
            for (int y = 0; y < f.height; ++y) putRow(y);
        }
    }
    // Closing writes the end of the file and frees gif, so out is complete only after this.
    EGifCloseFile(gif, &error);
    return out;
}

bool ReferenceDecodeGif(const Bytes& file, Bytes& bgra, int32_t& width, int32_t& height, int32_t& frames) {
    ReadSource source{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, ReadFromBytes, &error);
    if (!gif) return false;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return false;
    }
    width = gif->SWidth;
    height = gif->SHeight;
    frames = gif->ImageCount;
    // Zero bytes are transparent black, which is what stays where the first frame does not cover
    // the canvas.
    bgra.assign(static_cast<size_t>(width) * height * 4, 0);
    if (gif->ImageCount > 0) {
        const SavedImage& image = gif->SavedImages[0];
        const GifImageDesc& d = image.ImageDesc;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        GraphicsControlBlock gcb{};
        // Set beforehand because a frame without a control block leaves gcb as it is; this value
        // is negative and so matches no pixel index.
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, 0, &gcb);
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const int sx = d.Left + x, sy = d.Top + y;
                // A frame may reach past the canvas on the right or at the bottom; those pixels
                // are dropped.
                if (sx >= width || sy >= height) continue;
                const int index = image.RasterBits[static_cast<size_t>(y) * d.Width + x];
                GifColorType c{};
                // An index beyond the map, or a file with no map, gives black.
                if (map && index < map->ColorCount) c = map->Colors[index];
                uint8_t* p = &bgra[(static_cast<size_t>(sy) * width + sx) * 4];
                p[0] = c.Blue;
                p[1] = c.Green;
                p[2] = c.Red;
                // A transparent pixel keeps its palette colour and only loses its alpha.
                p[3] = index == gcb.TransparentColor ? 0 : 255;
            }
        }
    }
    DGifCloseFile(gif, &error);
    return true;
}

// Packs codes lowest bit first and widens them in step with the table a decoder would build. With
// minCodeSize 2, codes start at 3 bits and the counter at 6; the third code after a clear takes it
// to 9, past the limit of 8, so the fourth is written with 4 bits.
Bytes PackGifCodes(const std::vector<int>& codes, int minCodeSize, int blockSize) {
    const int clear = 1 << minCodeSize;
    int width = minCodeSize + 1, limit = 1 << width, counter = clear + 2;
    Bytes packed;
    uint32_t bits = 0;
    int bitCount = 0;
    for (int code : codes) {
        bits |= static_cast<uint32_t>(code) << bitCount;
        bitCount += width;
        while (bitCount >= 8) {
            packed.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            bitCount -= 8;
        }
        if (counter < 4098) ++counter;
        // Codes never exceed 12 bits, even when the list goes on after the table is full.
        if (counter > limit && width < 12) {
            ++width;
            limit <<= 1;
        }
        // Checked after packing, because the clear code itself is still written in the old width
        // and only the next one starts afresh.
        if (code == clear) {
            width = minCodeSize + 1;
            limit = 1 << width;
            counter = clear + 2;
        }
    }
    // The last byte is filled up with zero bits.
    if (bitCount > 0) packed.push_back(static_cast<uint8_t>(bits));
    Bytes out = {static_cast<uint8_t>(minCodeSize)};
    // blockSize must be 1 to 255: the length is stored in one byte, and a size of 0 would never
    // advance.
    for (size_t i = 0; i < packed.size(); i += static_cast<size_t>(blockSize)) {
        const size_t n = packed.size() - i < static_cast<size_t>(blockSize) ? packed.size() - i : blockSize;
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), packed.begin() + static_cast<long>(i), packed.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
    return out;
}

// Encodes with a single clear code at the start. Pixels serve as their own codes and must be below
// it. With minCodeSize 2, the pixels 1, 1, 1 give 4, 1, 6, 5: clear, the pixel, the new entry for
// "1 1", end.
std::vector<int> LzwCodesWithoutClear(const std::vector<uint8_t>& indexes, int minCodeSize) {
    const int clear = 1 << minCodeSize;
    std::vector<int> codes = {clear};
    if (indexes.empty()) {
        codes.push_back(clear + 1);
        return codes;
    }
    std::map<std::pair<int, int>, int> table;
    int next = clear + 2;
    int current = indexes[0];
    for (size_t i = 1; i < indexes.size(); ++i) {
        const int c = indexes[i];
        auto it = table.find({current, c});
        if (it != table.end()) {
            current = it->second;
            continue;
        }
        codes.push_back(current);
        // Once 4096 codes exist the table is frozen and encoding goes on with the entries it has.
        if (next < 4096) table[{current, c}] = next++;
        current = c;
    }
    codes.push_back(current);
    codes.push_back(clear + 1);
    return codes;
}

Bytes GifWithFrameData(int32_t width, int32_t height, const std::vector<uint32_t>& palette, int tableBits,
                       const Bytes& frameData) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    auto u16 = [&](int v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    u16(width);
    u16(height);
    // The top bit announces a global table and the low three bits hold its size less one, so
    // tableBits must be 1 to 8; 3 gives 0x82 and eight entries.
    out.push_back(static_cast<uint8_t>(0x80 | (tableBits - 1)));
    out.push_back(0);
    out.push_back(0);
    // The table must have exactly the announced number of entries: missing colours become black,
    // surplus ones are left out.
    for (int i = 0; i < (1 << tableBits); ++i) {
        const uint32_t c = i < static_cast<int>(palette.size()) ? palette[i] : 0;
        out.push_back(static_cast<uint8_t>(c >> 16));
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c));
    }
    out.push_back(0x2C);
    u16(0);
    u16(0);
    u16(width);
    u16(height);
    out.push_back(0);
    // Copied unchecked, so broken data can be tested too. It must bring its own code size byte and
    // closing zero block, as PackGifCodes returns them.
    out.insert(out.end(), frameData.begin(), frameData.end());
    out.push_back(0x3B);
    return out;
}

}  // namespace support
