// Script commands of text: the text style (26) and its query (27); the text
// record's start-up and shutdown steps and the text subsystem's hooks.
#pragma once
#include <cstdint>

uint8_t CmdTextStyle();
uint8_t CmdTextStyleQuery();

// The text record and the font list as start-up builds them, and their
// release at shutdown.
void CreateTextStateAtStartup();
void BuildFontListAtStartup();
void ReleaseGlyphGdi();
// Points the scheduler's pending clear and system variables 122 and 123 at
// the message buffers.
void InstallTextHooks();
