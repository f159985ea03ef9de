// The engine's lead-byte rule for double-byte text.
//
// The engine counts 0xA1-0xC6 and 0xC9-0xDF (half-width katakana in real
// CP932) as lead bytes too, so its character boundaries are not CP932's.
// Both the engine and the files interface split paths with this rule, so an
// engine path means the same components on both sides.
#pragma once
#include <cstdint>

namespace plat {

constexpr bool IsEngineLeadByte(uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xC6) || (b >= 0xC9 && b <= 0xFC);
}

}  // namespace plat
