/*
 * Forwards start-up's calls to the settings and screen-saver code, building the script's argument
 * list on the way.
 */
#include "engine/settings_adapters.h"

#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/settings.h"
#include "engine/process_entry.h"
#include "platform/files.h"
#include "window/screen_saver.h"

void CopyScriptArguments() {
    std::vector<std::string> args;
    args.push_back(plat::EnginePathFromHost(g_exePathHost));
    for (const std::string& a : g_gameArguments) args.push_back(a);
    CopyCommandLineArgs(args);
}

int ScreenSaverArguments() { return HandleScreenSaverArgs(g_gameArguments); }

// CopyScriptArguments puts the executable at index 0, so index 1 is the game's own first argument;
// that copy has to run first.
const char* FirstScriptArgument() { return g_cmdLineArgs[1].c_str(); }

int LoadSettings() { return LoadSettingsFile(); }

void LoadSaveFolder() { LoadSaveLocation(); }

bool DwmOffRequested() { return g_dwmOff != 0; }
