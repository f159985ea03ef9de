// The resource layer's entries of the engine's hook table: packs, loader threads, codecs.
#pragma once

struct EngineHooks;

void InstallResourceHooks(EngineHooks& h);
