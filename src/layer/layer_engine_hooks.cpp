#include "layer/layer_engine_hooks.h"

#include "core/engine_hooks.h"
#include "core/object_tree.h"
#include "layer/cg_record.h"
#include "layer/dirty_rect.h"
#include "resource/decode_thread.h"

namespace {

// From start-up on, the layer image loader decodes through the decode thread.
int StartDecoding() {
    g_decodeLayerImage = RequestLayerImageDecode;
    return StartDecodeThread();
}

void ResetLayerDirtyRects() {
    if (g_layerRoot) ResetDirtyRects(g_layerRoot->mFirstChild);
}

// Silent: every start-up builds the text state and the font list and every
// shutdown releases the glyph objects; nothing draws text yet.
void CreateTextStateNotBuilt() {}
void BuildFontListNotBuilt() {}
void ReleaseGlyphGdiNotBuilt() {}

}  // namespace

void InstallLayerHooks(EngineHooks& h) {
    h.CreateTextState = CreateTextStateNotBuilt;
    h.BuildFontList = BuildFontListNotBuilt;
    h.StartDecodeThread = StartDecoding;
    h.ReleaseGlyphGdi = ReleaseGlyphGdiNotBuilt;
    h.ResetDirtyRects = ResetLayerDirtyRects;
}
