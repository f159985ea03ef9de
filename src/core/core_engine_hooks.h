// Core's entries of the engine's hook table: locks and the timer bases.
#pragma once

struct EngineHooks;

void InstallCoreHooks(EngineHooks& h);
