// The sound engine's entries of the engine's hook table.
#pragma once

struct EngineHooks;

void InstallSoundHooks(EngineHooks& h);
