// PSD files are refused; PSB files carry animation-player data and show as a
// 2 x 2 placeholder image of the layer that hosts the player.
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "resource/image_buffer.h"
#include "resource/image_decoders.h"

PsbPlayerLoadHook g_psbPlayerLoadHook = nullptr;

int RejectPsd(std::span<const uint8_t>, CGRecord&, const char* path) {
    MarkDecodeInputConsumed();
    ReportError(100220, 1, path ? path : "");
    return -1;
}

int DecodePsbEmote(std::span<const uint8_t> data, CGRecord& target, const char* path) {
    MarkDecodeInputConsumed();
    if (!InstallImageBuffer(target, 2, 2, path)) return -1;
    if (!g_psbPlayerLoadHook) return 0;
    target.mTexState = 2;
    if (g_psbPlayerLoadHook(data, target, path) != 0) {
        ShowMessageBox("", Sj(u8"E-mote 読込に失敗しました. = %s"), path ? path : "");
        return -1;
    }
    return 0;
}
