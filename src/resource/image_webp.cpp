// WebP files through the WebP companion (information, decode).
#include <cstring>

#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "platform/codecs/webp_codec.h"
#include "resource/image_buffer.h"
#include "resource/image_decoders.h"

// Stays 0 until LoadWebpDll finds the library, so decoding before that call ends in the message
// about missing support.
uint8_t g_webpAvailable = 0;

// Returns 0 with or without the library; only the flag tells the difference.
int LoadWebpDll() {
    g_webpAvailable = plat::WebpLibraryAvailable() ? 1 : 0;
    return 0;
}

int DecodeWebp(std::span<const uint8_t> data, CGRecord& target, const char* path) {
    MarkDecodeInputConsumed();
    if (!g_webpAvailable) {
        ShowMessageBox("", Sj(u8"WebP の読込に対応していません。"));
        return -1;
    }
    // The size test comes first so that both comparisons, at bytes 0 and 8, stay inside the data.
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 || std::memcmp(data.data() + 8, "WEBP", 4) != 0) {
        ShowMessageBox("", "File Check Error.");
        return -1;
    }
    int32_t width = 0, height = 0;
    if (!plat::WebpGetInfo(data.data(), data.size(), &width, &height)) {
        ShowMessageBox("", "File Check Error.");
        return -1;
    }
    if (width > kImageMaxSide || height > kImageMaxSide || width < 0 || height < 0) {
        ReportError(100091, 1, path ? path : "");
        return -1;
    }
    uint8_t* pixels = InstallImageBuffer(target, width, height, path);
    if (!pixels) return -1;
    // WebP images always count as carrying alpha.
    target.mAlpha = 1;
    // The new buffer is already installed at this point, so a failed decode does not bring the
    // previous image back.
    if (!plat::WebpDecodeBgra(data.data(), pixels, data.size(), width, height)) return -1;
    return 0;
}
