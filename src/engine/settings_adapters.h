// Start-up's calls into the settings code, kept in their own file: the
// settings header and the display header must not meet in one file while
// both declare the scale mode.
#pragma once

// The arguments the scripts read: the game's executable, then its own arguments.
void CopyScriptArguments();
const char* FirstScriptArgument();
int LoadSettings();
void LoadSaveFolder();
bool DwmOffRequested();
// The screen-saver switches of the game's arguments; nonzero ends the run.
int ScreenSaverArguments();
