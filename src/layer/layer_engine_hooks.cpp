/*
 * Connects the layer code to the engine's hook table; nothing runs until the engine calls an
 * entry.
 */
#include "layer/layer_engine_hooks.h"

#include "core/engine_hooks.h"
#include "core/object_tree.h"
#include "layer/cg_record.h"
#include "layer/dirty_rect.h"
#include "layer/text_commands.h"
#include "resource/decode_thread.h"

namespace {

// From start-up on, the layer image loader decodes through the decode thread.
int StartDecoding() {
    // Set before the thread starts, and it stays set even if starting fails.
    g_decodeLayerImage = RequestLayerImageDecode;
    return StartDecodeThread();
}

void ResetLayerDirtyRects() {
    // Before the layer tree exists there is nothing to reset.
    if (g_layerRoot) ResetDirtyRects(g_layerRoot->mFirstChild);
}

}  // namespace

void InstallLayerHooks(EngineHooks& h) {
    h.CreateTextState = CreateTextStateAtStartup;
    h.BuildFontList = BuildFontListAtStartup;
    h.StartDecodeThread = StartDecoding;
    h.ReleaseGlyphGdi = ReleaseGlyphGdi;
    h.ResetDirtyRects = ResetLayerDirtyRects;
}
