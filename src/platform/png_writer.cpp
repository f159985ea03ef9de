// PNG files of window images, for captures. A capture is taken at every
// present, so it must cost a few milliseconds at most: the rows become RGB
// without a filter (on scenes of flat areas and repeated rows the fastest
// choice; a filter pays off only on noise) and are deflated in one piece at
// libdeflate's fastest level; the chunks around them are written here.
#include <libdeflate.h>

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "platform/host.h"
#include "platform/window_host.h"

namespace plat {

namespace {

void PutBigEndian(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// A chunk: length, type, data, and the CRC of type and data.
void PutChunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, size_t size) {
    PutBigEndian(out, static_cast<uint32_t>(size));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    PutBigEndian(out, libdeflate_crc32(0, out.data() + typeAt, size + 4));
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The whole file in memory; false when memory runs out or the image is too
// large for one data chunk.
bool EncodePng(const uint8_t* pixels, int width, int height, size_t stride, std::vector<uint8_t>& file) {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(1));
    if (!compressor) return false;
    // Kept between captures: fresh buffers of a frame's size cost page faults every time.
    thread_local std::vector<uint8_t> rows, data;
    const size_t rowBytes = 1 + static_cast<size_t>(width) * 3;
    rows.resize(rowBytes * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = pixels + static_cast<size_t>(y) * stride;
        uint8_t* row = rows.data() + static_cast<size_t>(y) * rowBytes;
        row[0] = 0;  // no filter
        for (int x = 0; x < width; ++x) {
            row[1 + x * 3 + 0] = src[x * 4 + 2];
            row[1 + x * 3 + 1] = src[x * 4 + 1];
            row[1 + x * 3 + 2] = src[x * 4 + 0];
        }
    }
    const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), rows.size());
    if (bound > 0x7FFFFFFFu) return false;
    data.resize(bound);
    const size_t packed = libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(), data.data(), data.size());
    if (packed == 0) return false;
    static constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    file.assign(kSignature, kSignature + 8);
    std::vector<uint8_t> header;
    PutBigEndian(header, static_cast<uint32_t>(width));
    PutBigEndian(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, filters, not interlaced
    file.reserve(8 + 25 + packed + 12 + 12);
    PutChunk(file, "IHDR", header.data(), header.size());
    PutChunk(file, "IDAT", data.data(), packed);
    PutChunk(file, "IEND", nullptr, 0);
    return true;
}

}  // namespace

bool WritePngBgra(const std::string& hostPath, const uint8_t* pixels, int width, int height, size_t stride) {
    if (!pixels || width <= 0 || height <= 0) return false;
    std::vector<uint8_t> png;
    try {
        if (!EncodePng(pixels, width, height, stride, png)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::string temp = hostPath + ".part";
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) return false;
    const int partial = RegisterPartialFile(temp);
    bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    bool closed = std::fclose(file) == 0;
    bool written = ok && closed && std::rename(temp.c_str(), hostPath.c_str()) == 0;
    if (!written) std::remove(temp.c_str());
    UnregisterPartialFile(partial);
    return written;
}

}  // namespace plat
