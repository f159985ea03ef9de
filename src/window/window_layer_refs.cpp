// What the layer code asks of the windows: forgetting a freed layer set, and
// the screen images whose dirty state is reset after painting.
#include "window/window_layer_refs.h"

#include "core/types/object_node.h"
#include "core/types/window_record.h"
#include "layer/layer_hooks.h"
#include "window/window.h"

namespace {

void ForgetWindowLayerSet(ObjectNode* node) {
    for (WindowRecord* w : g_windows) {
        if (w && w->mLayerSet == node) w->mLayerSet = nullptr;
    }
}

CGRecord* WindowScreenImage(int index) {
    if (index < 0 || index >= kWindowCount || !g_windows[index]) return nullptr;
    return g_windows[index]->mScreenImage;
}

}  // namespace

void InstallWindowLayerHooks() {
    g_forgetWindowLayerSet = ForgetWindowLayerSet;
    g_windowScreenImage = WindowScreenImage;
}
