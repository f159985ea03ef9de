// The pixel routines' entries of the engine's hook table: kernels, tables, workers.
#pragma once

struct EngineHooks;

void InstallPixelHooks(EngineHooks& h);
