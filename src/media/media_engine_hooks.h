// Movies' and animation players' entries of the engine's hook table.
#pragma once

struct EngineHooks;

void InstallMediaHooks(EngineHooks& h);
