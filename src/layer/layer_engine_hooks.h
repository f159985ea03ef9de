// The layers' entries of the engine's hook table: text state, decoding, dirty rectangles.
#pragma once

struct EngineHooks;

void InstallLayerHooks(EngineHooks& h);
