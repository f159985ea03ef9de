/*
 * Checks how SDL scancodes map to Windows virtual-key codes. One test runs through all scancodes
 * and collects what the two lookups return, so that each code in g_anyKeyList has a key that
 * produces it; the other pins single pairs by value.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/sdl/sdl_keys.h"
#include "window/input.h"

TEST(SdlKeys, EveryListedKeyHasAScancode) {
    std::set<int> reachable;
    for (int code = 0; code < SDL_NUM_SCANCODES; ++code) {
        auto sc = static_cast<SDL_Scancode>(code);
        // Zero means the scancode has no code in that lookup, so it is not collected.
        if (int vk = plat::VirtualKeyOfScancode(sc)) reachable.insert(vk);
        if (int vk = plat::SideVirtualKeyOfScancode(sc)) reachable.insert(vk);
    }
    for (uint8_t vk : g_anyKeyList) EXPECT_TRUE(reachable.count(vk)) << std::hex << int(vk);
}

TEST(SdlKeys, KnownPairs) {
    struct Case {
        SDL_Scancode code;
        int vk;
    } cases[] = {{SDL_SCANCODE_A, 'A'}, {SDL_SCANCODE_0, '0'}, {SDL_SCANCODE_RETURN, 0x0D}, {SDL_SCANCODE_ESCAPE, 0x1B},
                 {SDL_SCANCODE_SPACE, 0x20}, {SDL_SCANCODE_LEFT, 0x25}, {SDL_SCANCODE_F12, 0x7B},
                 {SDL_SCANCODE_KP_5, 0x65}, {SDL_SCANCODE_LSHIFT, 0x10}, {SDL_SCANCODE_SEMICOLON, 0xBA}};
    for (const Case& c : cases) EXPECT_EQ(plat::VirtualKeyOfScancode(c.code), c.vk) << c.code;
}
