// A font back end for the text tests that draws without installed fonts:
// every DrawText inks one rectangle of the cell, and the families listed are
// whatever the test sets.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layer/text_slots.h"
#include "platform/fonts.h"

namespace texttest {

struct FakeFontState {
    std::vector<plat::FontFamily> families;
    int listed = 0;                   // ListFamilies calls
    // Inked cell pixels: columns x0..x1, rows y0..y1 (inclusive); none when x1 < x0.
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool failOpen = false;
    std::vector<std::string> drawn;   // every text drawn
    std::vector<int> openedHeights;   // cell heights asked for
    std::string lastFace;
    bool lastBold = false;
};

inline FakeFontState& Fake() {
    static FakeFontState state;
    return state;
}

inline int g_fakeFontToken = 0;

inline const plat::FontBackend& FakeFonts() {
    static const plat::FontBackend backend = {
        .name = "fake",
        .ListFamilies =
            [] {
                ++Fake().listed;
                return Fake().families;
            },
        .OpenFont = [](std::string_view face, int height, bool bold) -> plat::GlyphFont* {
            Fake().openedHeights.push_back(height);
            Fake().lastFace = std::string(face);
            Fake().lastBold = bold;
            return Fake().failOpen ? nullptr : reinterpret_cast<plat::GlyphFont*>(&g_fakeFontToken);
        },
        .CloseFont = [](plat::GlyphFont*) {},
        .DrawText =
            [](plat::GlyphFont*, std::string_view text, uint8_t* cell, int edge) {
                const FakeFontState& f = Fake();
                Fake().drawn.emplace_back(text);
                for (int y = std::max(0, f.y0); y <= f.y1 && y < edge; ++y) {
                    for (int x = std::max(0, f.x0); x <= f.x1 && x < edge; ++x) {
                        cell[y * (edge / 8) + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
                    }
                }
            },
    };
    return backend;
}

// While it lives, the fake back end is installed and the text record is
// fresh; the back end is chosen again when it goes.
struct FakeFontScope {
    FakeFontScope() {
        Fake() = FakeFontState{};
        plat::SetFontBackend(FakeFonts());
        EXPECT_EQ(CreateTextState(), 0);
    }
    ~FakeFontScope() {
        ReleaseGlyphFonts();
        plat::SelectFontBackend();
        g_currentFontSlot = 0;
    }
    FakeFontScope(const FakeFontScope&) = delete;
    FakeFontScope& operator=(const FakeFontScope&) = delete;
    // Builds the font list and the slots from these families.
    static void List(std::vector<plat::FontFamily> families) {
        Fake().families = std::move(families);
        BuildFontList();
    }
    // Every DrawText inks columns x0..x1 of rows y0..y1 of the cell.
    static void Ink(int x0, int y0, int x1, int y1) {
        Fake().x0 = x0;
        Fake().y0 = y0;
        Fake().x1 = x1;
        Fake().y1 = y1;
    }
};

}  // namespace texttest
