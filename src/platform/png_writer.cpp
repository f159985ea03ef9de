// PNG files of window images, for captures.
#include <png.h>

#include <cstdio>
#include <vector>

#include "platform/host.h"
#include "platform/window_host.h"

namespace plat {

bool WritePngBgra(const std::string& hostPath, const uint8_t* pixels, int width, int height, size_t stride) {
    if (!pixels || width <= 0 || height <= 0) return false;
    std::string temp = hostPath + ".part";
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) return false;
    const int partial = RegisterPartialFile(temp);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    volatile bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png))) ok = false;
    if (ok) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y) {
            const uint8_t* src = pixels + static_cast<size_t>(y) * stride;
            for (int x = 0; x < width; ++x) {
                row[x * 3 + 0] = src[x * 4 + 2];
                row[x * 3 + 1] = src[x * 4 + 1];
                row[x * 3 + 2] = src[x * 4 + 0];
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    bool closed = std::fclose(file) == 0;
    bool written = ok && closed && std::rename(temp.c_str(), hostPath.c_str()) == 0;
    if (!written) std::remove(temp.c_str());
    UnregisterPartialFile(partial);
    return written;
}

}  // namespace plat
