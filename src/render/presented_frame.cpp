/*
 * Holds the state of the presented frame and fits the scaling buffer to it. The presented width
 * and height must be set before ReallocScaledFrameBuffer is called, since it reads them from the
 * globals. The buffer pointer and its byte count change together, and only after realloc succeeds.
 */
#include "render/presented_frame.h"

#include <cstdlib>

#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"

int32_t g_outputWidth = 0, g_outputHeight = 0;
int32_t g_presentWidth = 0, g_presentHeight = 0;
std::atomic<int32_t> g_presentOffsetX{0}, g_presentOffsetY{0};
uint8_t* g_scaledFrameBuffer = nullptr;
size_t g_scaledFrameBufferBytes = 0;
uint8_t g_fullscreen = 0;
uint8_t g_maximised = 0;

int ReallocScaledFrameBuffer() {
    if (g_presentWidth > CG_MAX_WIDTH) {
        ShowMessageBox("", Sj(u8"ＣＧサイズが大きすぎます。X=%d, Y=%d"), g_presentWidth, g_presentHeight);
        ReportErrorCode(100010, 1);
        return -1;
    }
    size_t bytes = 0;
    // The height may reach twice the width limit; CgBufferBytes then supplies the byte count or
    // refuses the size.
    if (g_presentWidth < 0 || g_presentHeight < 0 || g_presentHeight > CG_MAX_WIDTH * 2 ||
        !CgBufferBytes(g_presentWidth, g_presentHeight, bytes)) {
        ReportErrorCode(100010, 1);
        return -1;
    }
    void* block = std::realloc(g_scaledFrameBuffer, bytes);
    if (!block) {
        // The old buffer stays valid for the old size.
        ReportError(104030, 1, "");
        return -1;
    }
    g_scaledFrameBuffer = static_cast<uint8_t*>(block);
    g_scaledFrameBufferBytes = bytes;
    return 0;
}
