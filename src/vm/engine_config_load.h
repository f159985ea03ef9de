// Reads "tkbin\tkcfg.tbn" into the configuration globals (core/engine_config.h).
#pragma once
#include <cstdint>
#include <span>

// 0, or 1 after a reported failure (and a missing file, which the reader
// reports).
int LoadEngineConfig();
// The same over an image already in memory.
int ApplyEngineConfigImage(std::span<const uint8_t> image);
