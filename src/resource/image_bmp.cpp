// BMP files: 32-bit (with alpha), 24-bit and palette images of 8, 4 and 1
// bits, uncompressed, stored bottom-up.
#include <cstring>

#include "core/byte_reader.h"
#include "core/errors.h"
#include "core/types/cg_record.h"
#include "resource/image_buffer.h"
#include "resource/image_decoders.h"

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;

// Filled field by field from the little-endian file, never laid over its bytes, so padding and
// alignment of this struct do not matter.
struct BmpHeader {
    uint32_t pixelOffset;
    uint32_t infoSize;
    int32_t width;
    int32_t height;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t coloursUsed;
};

int Refuse(int code, const char* path) {
    ReportError(code, 1, path ? path : "");
    return -1;
}

// Palette of up to 2^bits entries, each B, G, R from the file with alpha
// 255; entries outside the palette or the data stay opaque black.
void ReadPalette(std::span<const uint8_t> data, const BmpHeader& h, uint32_t palette[256]) {
    // The caller passes depths of 8 or less only, which keeps the shift and the 256 entries in
    // range. At 4 bits, a used count of 0 or of 300 both give 16 entries.
    const uint32_t maxEntries = 1u << h.bitCount;
    uint32_t count = h.coloursUsed ? h.coloursUsed : maxEntries;
    if (count > maxEntries) count = maxEntries;
    for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u;
    // The palette follows the information header, whatever its size.
    const uint64_t start = kFileHeaderSize + (h.infoSize >= kInfoHeaderSize ? h.infoSize : kInfoHeaderSize);
    for (uint32_t i = 0; i < count; ++i) {
        // Computed in 64 bits, so a huge header size cannot wrap round to a valid position. With a
        // 40-byte header, entry 2 sits at 54 + 8 = 62. Only three bytes are required, as the
        // fourth is not used.
        const uint64_t at = start + uint64_t{i} * 4u;
        if (at + 3 > data.size()) break;
        palette[i] = 0xFF000000u | uint32_t{data[at]} | (uint32_t{data[at + 1]} << 8) |
                     (uint32_t{data[at + 2]} << 16);
    }
}

// Writes the lowest byte first by shifting, so the result is B, G, R, A on any byte order.
inline void PutPixel(uint8_t* out, uint32_t bgra) {
    out[0] = static_cast<uint8_t>(bgra);
    out[1] = static_cast<uint8_t>(bgra >> 8);
    out[2] = static_cast<uint8_t>(bgra >> 16);
    out[3] = static_cast<uint8_t>(bgra >> 24);
}

// Expects the input row to be there whole, as it checks no bounds; DecodeBmp does that for all
// rows beforehand.
void ConvertRow(const uint8_t* in, uint8_t* out, int32_t width, uint16_t bits, const uint32_t palette[256]) {
    switch (bits) {
    case 32:
        std::memcpy(out, in, static_cast<size_t>(width) * 4u);
        break;
    case 24:
        for (int32_t x = 0; x < width; ++x, in += 3, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 255;
        }
        break;
    case 8:
        for (int32_t x = 0; x < width; ++x, out += 4) PutPixel(out, palette[in[x]]);
        break;
    case 4:
        for (int32_t x = 0; x < width; ++x, out += 4) {
            // The high half is the left pixel: 0x3A gives entry 3 and then entry 10.
            const uint8_t b = in[x >> 1];
            PutPixel(out, palette[(x & 1) ? (b & 0x0F) : (b >> 4)]);
        }
        break;
    case 1:
        for (int32_t x = 0; x < width; ++x, out += 4) {
            // The top bit is the leftmost pixel: 0x80 gives entry 1 for the first pixel and entry
            // 0 for the next seven.
            const uint8_t b = in[x >> 3];
            PutPixel(out, palette[(b >> (7 - (x & 7))) & 1]);
        }
        break;
    default:
        break;
    }
}

}  // namespace

int DecodeBmp(std::span<const uint8_t> data, CGRecord& target, const char* path) {
    // Signalled before any check, so each early return below has done it too. The bytes remain
    // usable, since the decode thread frees them only after the decoder returns.
    MarkDecodeInputConsumed();
    core::ByteReader r(data);
    const uint8_t b0 = r.U8();
    const uint8_t b1 = r.U8();
    if (!r.ok() || b0 != 'B' || b1 != 'M') return Refuse(100070, path);

    BmpHeader h{};
    r.Seek(10);
    h.pixelOffset = r.U32();
    if (!r.ok() || h.pixelOffset <= 10) return Refuse(100080, path);
    h.infoSize = r.U32();
    h.width = r.I32();
    h.height = r.I32();
    r.U16();  // planes
    h.bitCount = r.U16();
    h.compression = r.U32();
    r.Skip(12);  // image size, resolution
    h.coloursUsed = r.U32();
    r.U32();  // important colours
    // The two headers must be there whole before anything is taken from them.
    if (!r.ok()) return Refuse(100080, path);
    if (h.width > kImageMaxSide || h.height > kImageMaxSide || h.width < 0) return Refuse(100091, path);
    // A negative height marks a top-down BMP, which is refused; the row flip below relies on
    // bottom-up storage.
    if (h.height < 0) return Refuse(100092, path);

    const uint16_t bits = h.bitCount;
    const bool converted = bits == 32 || bits == 24 || bits == 8 || bits == 4 || bits == 1;
    if ((bits == 8 || bits == 4) && h.compression != 0) return Refuse(100090, path);

    // Rows are padded to four bytes; all of them must lie inside the data.
    const uint64_t stride = ((uint64_t{static_cast<uint32_t>(h.width)} * bits + 31u) / 32u) * 4u;
    // The offset is compared with the size first, so the subtraction after it cannot wrap below
    // zero.
    if (converted && h.height > 0 &&
        (h.pixelOffset > data.size() || stride * static_cast<uint64_t>(h.height) > data.size() - h.pixelOffset)) {
        return Refuse(100080, path);
    }

    uint32_t palette[256];
    // The table stays unfilled for 24 and 32 bits, where ConvertRow does not look at it.
    if (bits <= 8 && converted) ReadPalette(data, h, palette);

    // The buffer is made only after the checks have passed, so a refused file leaves the record's
    // former image in place.
    uint8_t* pixels = InstallImageBuffer(target, h.width, h.height, path);
    if (!pixels) return -1;
    target.mAlpha = bits == 32 ? 1 : 0;
    // A depth without a converter still counts as success and gives the cleared, fully transparent
    // image.
    if (!converted) return 0;

    const size_t outStride = static_cast<size_t>(h.width) * 4u;
    for (int32_t k = 0; k < h.height; ++k) {
        const uint8_t* in = data.data() + h.pixelOffset + static_cast<size_t>(stride) * static_cast<size_t>(k);
        // The first stored row is the bottom one: with a height of 3, row 0 of the file goes to
        // row 2 of the image.
        uint8_t* out = pixels + outStride * static_cast<size_t>(h.height - 1 - k);
        ConvertRow(in, out, h.width, bits, palette);
    }
    return 0;
}
