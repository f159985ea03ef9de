// Hooks through which the layer code reaches the window records: a freed
// layer set is forgotten by every window showing it, and the screen images
// are reset with the layer tree after painting.
#pragma once

// Called once the window records exist.
void InstallWindowLayerHooks();
