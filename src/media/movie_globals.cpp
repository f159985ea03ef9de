/*
 * Defines the window movie's shared state and tells a file's MPEG kind from its first five bytes.
 */
#include "media/movie_globals.h"

#include <string>

#include "core/engine_globals.h"
#include "platform/files.h"
#include "vm/save_data.h"

MovieRect g_movieRect{};
int32_t g_movieVolume = 256;
uint8_t g_moviePlaying = 0;

int64_t MpegKindOfFile(const char* text) {
    const std::string path = g_exeFolder + NormalizeSaveName(text ? text : "");
    plat::File file;
    if (!file.Open(path, plat::OpenMode::Read)) return kMpegUnreadable;
    uint8_t head[5] = {};
    // A file shorter than five bytes counts as other, not as unreadable.
    if (file.Read(head, sizeof head) != static_cast<int64_t>(sizeof head)) return kMpegOther;
    if (head[0] != 0x00 || head[1] != 0x00 || head[2] != 0x01 || head[3] != 0xBA) return kMpegOther;
    // 0x21 >> 4 is 2, and 0x44 >> 6 is 1.
    if ((head[4] >> 4) == 0x2) return kMpeg1;
    if ((head[4] >> 6) == 0x1) return kMpeg2;
    return kMpegOther;
}
