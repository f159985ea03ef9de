// Command 69: the cursor's show mode, idle time and re-show triggers, moving
// it to a game position, a standard shape or a shape made from a layer.
#pragma once
#include <cstdint>

#include "platform/window_host.h"

struct ObjectNode;

uint8_t CmdCursor();

// The standard shape of a script's shape number (1-13; any other: arrow).
plat::CursorShape CursorShapeOfNumber(int64_t number);
// The largest cursor made from a layer, in each direction.
constexpr int32_t kMaxLayerCursorSize = 256;
// Makes the cursor from a layer of exactly width x height; false after its
// message box.
bool CreateCursorFromLayer(const ObjectNode* node, int32_t width, int32_t height, int32_t hotX, int32_t hotY);
// The main window's client position of a game position, the first client
// pixel whose reading gives that game position back.
int32_t ClientOfGameX(int32_t gameX);
int32_t ClientOfGameY(int32_t gameY);
