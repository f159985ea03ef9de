// JPEG files through the IJG library with the in-memory source.
#include "core/errors.h"
#include "core/types/cg_record.h"
#include "platform/codecs/jpeg_codec.h"
#include "resource/image_buffer.h"
#include "resource/image_decoders.h"

namespace {

void ColourRowToBgra(const uint8_t* in, uint8_t* out, int32_t width) {
    // A plain loop: the compiler vectorises it, with the same result on
    // every processor.
    for (int32_t x = 0; x < width; ++x, in += 3, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
    }
}

void GreyRowToBgra(const uint8_t* in, uint8_t* out, int32_t width, int32_t components) {
    for (int32_t x = 0; x < width; ++x, in += components, out += 4) {
        out[0] = out[1] = out[2] = in[0];
        out[3] = 255;
    }
}

}  // namespace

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
    target.mAlpha = 0;
    const size_t outStride = static_cast<size_t>(info.width) * 4u;
    for (int32_t y = 0; y < info.height; ++y) {
        const uint8_t* row = plat::JpegReadRow(reader);
        if (!row) {
            plat::JpegClose(reader);
            return -2;
        }
        uint8_t* out = pixels + outStride * static_cast<size_t>(y);
        if (info.components == 3) {
            ColourRowToBgra(row, out, info.width);
        } else {
            GreyRowToBgra(row, out, info.width, info.components);
        }
    }
    const int finished = plat::JpegFinish(reader);
    plat::JpegClose(reader);
    return finished == plat::kJpegOk ? 0 : -2;
}
