// Scripts create, configure, inspect and delete their own tasks by name, and
// ask about the script file list.
#pragma once
#include <cstdint>

uint8_t CmdScriptFileInfo();  // 94
uint8_t CmdTaskStart();       // 95
uint8_t CmdTaskDelete();      // 96
uint8_t CmdTaskInfo();        // 97

// Whether the animation-player driver loaded; the media code answers. The
// default says it did not.
using EmoteAvailableHook = uint8_t (*)();
extern EmoteAvailableHook g_emoteAvailableHook;
