// "tkbin\tkcfg.tbn": screen size, window and sound switches, extension
// orders, the debug switch and the game title.
#include "vm/engine_config_load.h"

#include <cstring>
#include <vector>

#include "core/byte_reader.h"
#include "core/engine_config.h"
#include "core/errors.h"
#include "resource/resource_file.h"
#include "vm/script_data.h"

namespace {
constexpr const char* kConfigPath = "tkbin\\tkcfg.tbn";
constexpr size_t kMaxTitle = 128;
}  // namespace

// Reads the fields in stored order and returns 0, or 1 after a report. Size and title are stored
// before the thread mode is checked, so globals may be partly set after a 1.
int ApplyEngineConfigImage(std::span<const uint8_t> image) {
    core::ByteReader r(image);
    r.Seek(16);
    int32_t width = r.I32();
    int32_t height = r.I32();
    // Flags take four bytes in the image but only the low byte is kept: 256 would read as 0.
    uint8_t visible = uint8_t(r.U32());
    std::span<const uint8_t> imageOrder = r.Bytes(8);
    std::span<const uint8_t> soundOrder = r.Bytes(4);
    int32_t threadMode = r.I32();
    uint8_t devMode = uint8_t(r.U32());
    uint8_t soundMode = uint8_t(r.U32());
    uint8_t resizable = uint8_t(r.U32());
    uint8_t caption = uint8_t(r.U32());
    r.Skip(4);  // a flag the player does not use
    uint8_t looseUnpacked = uint8_t(r.U32());
    uint8_t loosePacked = uint8_t(r.U32());
    r.Skip(4);
    uint16_t titleLength = r.U16();
    std::span<const uint8_t> title = r.Bytes(titleLength);
    // One test covers the reads above, so no value may be used before it.
    if (!r.ok()) {
        ReportError(105000, 1, kConfigPath);
        return 1;
    }

    // Only a size of 0 by 0 asks for the default, which the monitor hook may replace. A single 0,
    // as in 0 by 480, fails the range check.
    if (width == 0 && height == 0) {
        width = 640;
        height = 480;
        if (g_monitorSizeHook) g_monitorSizeHook(width, height);
    } else if (width < 128 || width > 8192 || height < 16 || height > 8192) {
        ReportErrorCode(901020, 1);
        return 1;
    }
    g_configGameWidth = width;
    g_configGameHeight = height;
    g_configWindowVisible = visible;

    // The title ends at its first zero byte, never beyond the bytes stored.
    const void* nul = title.empty() ? nullptr : std::memchr(title.data(), 0, title.size());
    size_t length = nul ? size_t(static_cast<const uint8_t*>(nul) - title.data()) : title.size();
    // The length excludes the zero byte, so g_gameTitle needs room for kMaxTitle + 1 bytes.
    if (length > kMaxTitle) {
        ReportErrorCode(901000, 1);
        return 1;
    }
    if (length == 0) {
        // An empty title becomes one space.
        g_gameTitle[0] = ' ';
        g_gameTitle[1] = 0;
    } else {
        std::memcpy(g_gameTitle, title.data(), length);
        g_gameTitle[length] = 0;
    }

    if (threadMode != 0 && threadMode != 1) {
        ReportErrorCode(901020, 1);
        return 1;
    }
    std::memcpy(g_imageExtOrder, imageOrder.data(), 8);
    std::memcpy(g_soundExtOrder, soundOrder.data(), 4);
    g_engineThreadMode = threadMode;
    g_devMode = devMode;
    g_soundMode = soundMode;
    g_resizableWindow = resizable;
    g_windowCaption = caption;
    g_looseFirstUnpacked = looseUnpacked;
    g_looseFirstPacked = loosePacked;
    return 0;
}

int LoadEngineConfig() {
    std::vector<uint8_t> image;
    // A failed read returns 1 with no report made here.
    if (!g_scriptFileReader(kConfigPath, true, image)) return 1;
    return ApplyEngineConfigImage(image);
}
