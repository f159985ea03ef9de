// The pack appended to the executable: resource "TK_RES" 201 holds the
// offset V of a block beginning "TKER"; the block gives the pack's offset.
#pragma once
#include <cstdint>

// Set when the appended block carries a bitmap (a screen-saver build).
extern uint8_t g_screenSaverMode;
// V, and the pack's offset within the block (0 when there is no block).
extern uint32_t g_appendedBlockOffset;
extern uint32_t g_appendedPackOffset;

// Name under which the appended pack is registered.
inline constexpr char kAppendedPackName[] = "\x01";

// -1 start-up must end, 0 no appended pack, 1 packs in the executable.
int CheckAppendedPayload();
