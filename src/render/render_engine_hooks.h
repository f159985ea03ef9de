// The renderer's entries of the engine's hook table: the GPU layer path.
#pragma once

struct EngineHooks;

void InstallRenderHooks(EngineHooks& h);
