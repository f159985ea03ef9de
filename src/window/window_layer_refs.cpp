// What the layer code asks of the windows: forgetting a freed layer set, and
// the screen images whose dirty state is reset after painting.
#include "window/window_layer_refs.h"

#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "core/types/window_record.h"
#include "layer/layer_hooks.h"
#include "window/window.h"
#include "window/window_proc.h"

namespace {

void ForgetWindowLayerSet(ObjectNode* node) {
    for (WindowRecord* w : g_windows) {
        if (w && w->mLayerSet == node) w->mLayerSet = nullptr;
    }
}

// The drag layer goes with its node, or with its record's last holder: a
// click must not read a freed image.
void ForgetDragLayer(ObjectNode* node, CGRecord* record) {
    const bool recordGoes = record && g_dragLayerCG == record && record->mRefCount <= 1;
    if (g_dragLayerNode != node && !recordGoes) return;
    g_dragLayerNode = nullptr;
    g_dragLayerCG = nullptr;
    g_dragLayerOn = 0;
}

const WindowRecord* WindowRecordAt(int index) {
    return index >= 0 && index < kWindowCount ? g_windows[index] : nullptr;
}

CGRecord* WindowScreenImage(int index) {
    if (index < 0 || index >= kWindowCount || !g_windows[index]) return nullptr;
    return g_windows[index]->mScreenImage;
}

}  // namespace

void InstallWindowLayerHooks() {
    g_forgetWindowLayerSet = ForgetWindowLayerSet;
    g_windowScreenImage = WindowScreenImage;
    g_windowRecord = WindowRecordAt;
    g_forgetDragLayer = ForgetDragLayer;
}
