// Loading a saved image into the layer tree.
#pragma once
#include <cstdint>

struct ObjectNode;

// Frees `existing` (after dirtying its place) and creates an image layer at
// `path` with default settings holding the width x height pixels given.
// 0, or -1 after the report (the old layer stays when no buffer could be made).
int ReplaceLoadedLayer(ObjectNode* existing, const char* path, int32_t width, int32_t height,
                       const uint8_t* pixels);
// Sets the save code's layer hook (start-up and tests).
void InstallLayerSaveHooks();
