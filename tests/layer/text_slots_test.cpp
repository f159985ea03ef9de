// The font list and the text slots: default faces, face lookups, defaults.
#include <gtest/gtest.h>

#include "core/sjis_literal.h"
#include "layer/text_draw.h"
#include "layer/text_fixture.h"
#include "layer/text_slots.h"

namespace {

using texttest::Fake;
using texttest::FakeFontScope;

// Feeds made-up font lists to the fake back end and checks which face the slots take, how faces
// are looked up and what fresh slots and text state hold. A face is an index into the list,
// counted from 0 and kept per slot; lookups by name and face changes act on the current slot, so
// tests that move it set it back to 0. A deferred list is built by the first call that needs it,
// and the fake's listed counter shows when that happens.
TEST(TextSlots, DefaultFaceIsTheFirstInstalledOfTheFive) {
    struct Case {
        std::vector<std::string> names;
        int32_t face;
    };
    const std::string gothic = Sj(u8"ＭＳ ゴシック"), pgothic = Sj(u8"ＭＳ Ｐゴシック"), mincho = Sj(u8"ＭＳ 明朝");
    const std::string stdGothic = Sj(u8"標準ゴシック"), stdMincho = Sj(u8"標準明朝");
    // Preference decides, not list position: the standard gothic at 2 beats the proportional one
    // at 1, which in turn beats mincho, and gothic wins from the last place. With none of the five
    // names, or no fonts at all, the face is 0.
    const Case cases[] = {
        {{"DejaVu Sans", "IPAGothic"}, 0},
        {{"Latin", pgothic, stdGothic}, 2},
        {{mincho, pgothic}, 1},
        {{stdMincho, mincho, "x", gothic}, 3},
        {{}, 0},
    };
    for (const Case& c : cases) {
        FakeFontScope fonts;
        std::vector<plat::FontFamily> families;
        for (const std::string& n : c.names) families.push_back({n, 1, 0});
        FakeFontScope::List(families);
        EXPECT_EQ(g_fontCount, static_cast<int32_t>(c.names.size()));
        for (const TextSlot& s : g_textSlots) EXPECT_EQ(s.mFace, c.face) << c.names.size();
        EXPECT_EQ(g_currentFontSlot, 0);
    }
}

// At start-up the list waits until something reads it or a face; then it is
// read once, with the faces an immediate build gives, and the styles and the
// current slot set meanwhile stay.
TEST(TextSlots, StartUpListIsReadWhenFirstAskedFor) {
    const std::string pgothic = Sj(u8"ＭＳ Ｐゴシック");
    const std::vector<plat::FontFamily> families = {{"Latin", 1, 1}, {pgothic, 1, 0}, {"Other", 0, 1}};
    struct Reader {
        const char* name;
        void (*read)();
        // A lookup by name also selects the face it finds, so "Other" moves the current slot 3 to
        // face 2; the other readers leave the default, 1.
        int32_t face3;  // slot 3's face after it
    } readers[] = {
        {"the count", [] { (void)GetFontCount(); }, 1},
        {"the current face", [] { (void)GetSlotFace(); }, 1},
        {"a face name", [] { (void)GetFontName(0); }, 1},
        {"the face's pitch", [] { (void)GetSlotFacePitch(); }, 1},
        {"a face by name", [] { (void)FindFontFace("Other"); }, 2},
        {"a glyph", [] {
             int32_t w = 0, h = 0;
             MeasureGlyph("A", 24, 24, 0, 0, &w, &h);
         }, 1},
    };
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.name);
        FakeFontScope fonts;
        // Start from an empty list, then swap the families in behind it and zero the counter, so
        // that only a deferred read can account for a later build.
        FakeFontScope::List({});
        Fake().families = families;
        Fake().listed = 0;
        DeferFontList();
        g_textSlots[3].mWidth = 30;
        SetCurrentFontSlot(3);
        EXPECT_EQ(Fake().listed, 0) << "nothing asked yet";
        r.read();
        EXPECT_EQ(Fake().listed, 1);
        EXPECT_EQ(g_fontCount, 3);
        EXPECT_EQ(g_currentFontSlot, 3);
        EXPECT_EQ(g_textSlots[3].mWidth, 30);
        for (int slot = 0; slot < kTextSlotCount; ++slot) EXPECT_EQ(g_textSlots[slot].mFace, slot == 3 ? r.face3 : 1) << slot;
        (void)GetFontCount();
        EXPECT_EQ(Fake().listed, 1) << "read once";
        SetCurrentFontSlot(0);
    }
}

TEST(TextSlots, FaceLookups) {
    FakeFontScope fonts;
    FakeFontScope::List({{"A", 1, 1}, {"B", 0, 0}, {"B", 1, 1}, {"C", -1, 1}});
    SetCurrentFontSlot(2);
    // The result is 1 for found and 0 for not found, not the face index.
    EXPECT_EQ(FindFontFace("B"), 1);
    EXPECT_EQ(GetSlotFace(), 1);  // the first of the duplicates
    EXPECT_EQ(GetSlotFacePitch(), 0);
    EXPECT_STREQ(GetSlotFaceName(), "B");
    // Names match by case, and a failed lookup keeps the slot's face.
    EXPECT_EQ(FindFontFace("b"), 0);
    EXPECT_EQ(GetSlotFace(), 1);
    EXPECT_EQ(SetSlotFace(4), 0);  // the count: no entry
    EXPECT_EQ(GetSlotFace(), 1);
    // With four entries, 3 is the last valid face.
    EXPECT_EQ(SetSlotFace(3), 1);
    EXPECT_EQ(GetSlotFacePitch(), -1);
    EXPECT_EQ(SetSlotFace(-1), 0);
    EXPECT_EQ(g_textSlots[0].mFace, 0);  // the other slots keep theirs
    EXPECT_EQ(GetFontNonJapanese(1), 0);
    EXPECT_EQ(GetFontNonJapanese(2), 1);
    EXPECT_STREQ(GetFontName(9), "");
    SetCurrentFontSlot(0);
}

TEST(TextSlots, DefaultsOfSlotsAndTextState) {
    FakeFontScope fonts;
    FakeFontScope::List({{"A", 1, 1}});
    for (const TextSlot& s : g_textSlots) {
        EXPECT_EQ(s.mWidth, 20);
        EXPECT_EQ(s.mHeight, 20);
        EXPECT_EQ(s.mColour1, 0xFFFFFF);
        EXPECT_EQ(s.mColour2, 0xFFFFFF);
        EXPECT_EQ(s.mGradient, 1);
        EXPECT_EQ(s.mOrientation, 0);
        EXPECT_EQ(s.mOverlay, 0);
        EXPECT_EQ(s.mBold, 0);
        EXPECT_EQ(s.mSmoothing, 1);
        EXPECT_EQ(s.mCacheWidth, -1);
    }
    const TextState& t = *g_textState;
    // With colour 2 at -1 the gradient kind has no effect, since the glyph transfer then fills
    // with colour 1 alone.
    EXPECT_EQ(t.mColour2, -1);  // unlike the slots' white
    EXPECT_EQ(t.mGradient, 1);
    EXPECT_EQ(t.mSmoothing, 1);
    EXPECT_EQ(t.mDirty, 0);
    EXPECT_EQ(t.mTextLength, 0);
    EXPECT_EQ(t.mText[0], 0);
    EXPECT_EQ(t.mCodes[0], 0);
}

}  // namespace
