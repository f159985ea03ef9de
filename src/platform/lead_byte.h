// Lead bytes of double-byte text: the engine's rule and the host's.
//
// The engine counts 0xA1-0xC6 and 0xC9-0xDF (half-width katakana in real
// CP932) as lead bytes too, so its character boundaries are not CP932's. The
// engine's rule decides boundaries inside the engine; the files interface
// splits engine paths into components with real CP932, as the host's own
// file functions did, so "ｷｬﾗ\face.png" is the folder "ｷｬﾗ" and its file.
#pragma once
#include <cstdint>

namespace plat {

constexpr bool IsEngineLeadByte(uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xC6) || (b >= 0xC9 && b <= 0xFC);
}

constexpr bool IsCp932LeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

}  // namespace plat
