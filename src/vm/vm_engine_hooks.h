// The script VM's entries of the engine's hook table: tables, script data, tasks, saves.
#pragma once

struct EngineHooks;

void InstallVmHooks(EngineHooks& h);
