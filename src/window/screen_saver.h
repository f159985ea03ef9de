// Screen-saver builds: the standard switches answered before the normal
// start-up, the preview of the embedded picture inside the host's window,
// and the version box.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/window_host.h"

extern uint64_t g_previewParent;
extern plat::WindowId g_previewWindow;

enum class SaverAction : uint8_t { Preview, Exit, VersionBox, Run };
// The action of the arguments after the program; `host` gets the preview's
// window for Preview.
SaverAction ScreenSaverAction(const std::vector<std::string>& args, uint64_t& host);
// 0: the normal start-up follows (the game runs as the saver); -1: the run
// ends (the caller releases the single-instance locks).
int HandleScreenSaverArgs(const std::vector<std::string>& args);

// The picture of the appended block as top-down B,G,R,A rows.
struct EmbeddedPicture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};
// The BMP file image of the appended block; false when there is none or its
// size does not fit the executable.
bool ReadEmbeddedBitmap(std::vector<uint8_t>& bmp);
// A 24-bit bottom-up BMP file image to pixels; false when its headers do not
// describe rows that lie inside it.
bool DecodeEmbeddedPicture(std::span<const uint8_t> bmp, EmbeddedPicture& out);
// 0 made, 1 failed.
int CreatePreviewWindow();
