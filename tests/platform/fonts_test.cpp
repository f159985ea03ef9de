// The fontconfig and FreeType back end of the fonts interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fonts.h"
#include "platform/text.h"

namespace {

TEST(Fonts, ListIsStableAndListsJapaneseFamiliesTwice) {
    ASSERT_STREQ(plat::SelectFontBackend(), "fontconfig");
    const std::vector<plat::FontFamily> a = plat::Fonts().ListFamilies();
    const std::vector<plat::FontFamily> b = plat::Fonts().ListFamilies();
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) EXPECT_EQ(a[k].name, b[k].name);
    const std::string alias = plat::Utf8ToCp932(plat::kWindowsFaceAliases[0].utf8);
    bool sawAlias = false;
    for (size_t k = 0; k < a.size(); ++k) {
        std::string back;
        EXPECT_TRUE(plat::Utf8ToCp932(plat::Cp932ToUtf8(a[k].name), back));
        if (a[k].name == alias) {
            sawAlias = true;
            EXPECT_EQ(a[k].nonJapanese, 0);
            EXPECT_EQ(a[k].pitchClass, 0);  // a fixed-pitch face name gets a fixed-pitch font
        } else if (a[k].nonJapanese == 0 && !sawAlias) {
            ASSERT_LT(k + 1, a.size());
            EXPECT_EQ(a[k + 1].name, a[k].name);
            EXPECT_EQ(a[k + 1].nonJapanese, 1);
        }
    }
    if (!sawAlias) GTEST_SKIP() << "no Japanese font installed";
}

// The configuration read on a thread of its own while this thread asks for
// the fonts at once: the calls wait for it and give what they give without it.
TEST(Fonts, PreparedOnAThreadTheFirstCallsWaitAndAgree) {
    plat::PrepareFonts();
    plat::PrepareFonts();  // a second call starts nothing more
    ASSERT_STREQ(plat::SelectFontBackend(), "fontconfig");
    const std::vector<plat::FontFamily> during = plat::Fonts().ListFamilies();
    plat::GlyphFont* font = plat::Fonts().OpenFont(plat::Utf8ToCp932(plat::kWindowsFaceAliases[0].utf8), 16, false);
    EXPECT_NE(font, nullptr);
    plat::Fonts().CloseFont(font);
    const std::vector<plat::FontFamily> after = plat::Fonts().ListFamilies();
    ASSERT_FALSE(during.empty());
    ASSERT_EQ(during.size(), after.size());
    for (size_t k = 0; k < during.size(); ++k) {
        EXPECT_EQ(during[k].name, after[k].name);
        EXPECT_EQ(during[k].nonJapanese, after[k].nonJapanese);
    }
}

struct Ink {
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};

Ink Draw(const char* face, int height, std::string_view text, int edge = 128) {
    std::vector<uint8_t> cell(static_cast<size_t>(edge) * (edge / 8), 0xFF);
    plat::GlyphFont* font = plat::Fonts().OpenFont(face, height, false);
    EXPECT_NE(font, nullptr);
    plat::Fonts().DrawText(font, text, cell.data(), edge);
    plat::Fonts().CloseFont(font);
    Ink ink;
    for (int y = 0; y < edge; ++y)
        for (int x = 0; x < edge; ++x)
            if (!(cell[static_cast<size_t>(y) * (edge / 8) + x / 8] & (0x80 >> (x % 8)))) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

TEST(Fonts, CellsHoldTheCharacterAndEveryCharacterOfAPair) {
    plat::SelectFontBackend();
    const std::string face = plat::Utf8ToCp932(plat::kWindowsFaceAliases[0].utf8);
    const Ink a = Draw(face.c_str(), 32, plat::Utf8ToCp932("あ"));
    ASSERT_GE(a.right, 0);
    EXPECT_GE(a.top, 0);
    EXPECT_LT(a.bottom, 32);  // inside the cell height, under the ascent line at the top
    EXPECT_LT(a.right, 32);
    // Two single-byte characters the engine keeps together are both drawn.
    const Ink kana = Draw(face.c_str(), 32, "\xB1");
    const Ink pair = Draw(face.c_str(), 32, "\xB1\x41");
    ASSERT_GE(kana.right, 0);
    EXPECT_GT(pair.right, kana.right + 4);
    // Ink past the cell is cut off, not written.
    const Ink wide = Draw(face.c_str(), 60, plat::Utf8ToCp932("ああああ"), 64);
    EXPECT_LE(wide.right, 63);
}

TEST(Fonts, UnknownFaceStillOpensAFont) {
    plat::SelectFontBackend();
    EXPECT_GE(Draw("no such face", 20, "A").right, 0);
    EXPECT_EQ(plat::Fonts().OpenFont("A", 0, false), nullptr);
}

}  // namespace
