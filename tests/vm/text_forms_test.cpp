// The width and case tables against the host's CP932 converter: every
// full-width form is the Unicode full-width letter of the character, written
// out here as glyphs, converted by iconv.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "vm/text_forms.h"

namespace {

std::string Cp(const char8_t* utf8) {
    return plat::Utf8ToCp932(std::string_view(reinterpret_cast<const char*>(utf8)));
}

TEST(TextForms, FullWidthFormsAreTheFullWidthLettersOfCodePage932) {
    // ASCII 0x21-0x7E are U+FF01-U+FF5E; the space is U+3000.
    for (int c = 0x20; c <= 0x7E; ++c) {
        const char32_t u = c == 0x20 ? 0x3000 : char32_t(0xFF01 + c - 0x21);
        std::string utf8;
        utf8 += char(0xE0 | (u >> 12));
        utf8 += char(0x80 | ((u >> 6) & 0x3F));
        utf8 += char(0x80 | (u & 0x3F));
        const std::string expected = plat::Utf8ToCp932(utf8);
        const uint16_t full = FullWidthOf(uint8_t(c));
        EXPECT_EQ(std::string({char(full >> 8), char(full)}), expected) << "character " << c;
    }
    // The half-width katakana 0xA1-0xDF, in code order.
    const std::string kana =
        Cp(u8"。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン゛゜");
    ASSERT_EQ(kana.size(), 63u * 2);
    for (int c = 0xA1; c <= 0xDF; ++c) {
        const uint16_t full = FullWidthOf(uint8_t(c));
        EXPECT_EQ(std::string({char(full >> 8), char(full)}), kana.substr(size_t(c - 0xA1) * 2, 2)) << "byte " << c;
    }
    EXPECT_EQ(FullWidthOf(0x7F), 0);
    EXPECT_EQ(FullWidthOf(0xA0), 0);
}

TEST(TextForms, WidthConversions) {
    struct Case {
        const char8_t* half;
        const char8_t* full;
    };
    // Each pair converts both ways.
    const Case cases[] = {
        {u8"Ab1 ~\\", u8"Ａｂ１　～＼"},
        {u8"ｶﾞｷﾞﾊﾟﾎﾟｳﾞﾂﾞ", u8"ガギパポヴヅ"},
        {u8"ｱｲｳｰｯ｡", u8"アイウーッ。"},
        {u8"漢字とひらがな", u8"漢字とひらがな"},  // no half-width forms
    };
    for (const Case& c : cases) {
        const std::string half = Cp(c.half), full = Cp(c.full);
        EXPECT_EQ(ToFullWidth(half, 4095), full) << plat::Cp932ToUtf8(half);
        EXPECT_EQ(ToHalfWidth(full, 4095), half) << plat::Cp932ToUtf8(full);
    }
    // Marks that do not combine stay marks of their own.
    EXPECT_EQ(ToFullWidth(Cp(u8"ｱﾞﾏﾟﾞ"), 4095), Cp(u8"ア゛マ゜゛"));
    // Katakana without a half-width form stay as they are.
    EXPECT_EQ(ToHalfWidth(Cp(u8"ヵヶヮ"), 4095), Cp(u8"ヵヶヮ"));
}

TEST(TextForms, ConversionsStopOnACharacterBoundaryAtTheirCapacity) {
    const std::string text(4095, 'a');
    const std::string full = ToFullWidth(text, 4095);
    EXPECT_EQ(full.size(), 4094u);  // 2047 whole characters
    EXPECT_EQ(full.substr(full.size() - 2), Cp(u8"ａ"));
    const std::string mixed = std::string(4093, 'x') + Cp(u8"漢");
    EXPECT_EQ(ToHalfWidth(mixed, 4094), std::string(4093, 'x'));
}

TEST(TextForms, CaseConversionsWalkTrueCodePage932) {
    struct Case {
        void (*convert)(std::string&);
        const char8_t* from;
        const char8_t* to;
    };
    const Case cases[] = {
        {UpperCaseAscii, u8"aｂc", u8"AｂC"},
        {UpperCaseMultibyte, u8"aｂcｚ", u8"AＢCＺ"},
        {LowerCaseAscii, u8"AＢC", u8"aＢc"},
        {LowerCaseMultibyte, u8"AＢCＡ", u8"aｂcａ"},
        // A half-width katakana is one character: the letter after it converts.
        {UpperCaseAscii, u8"ｱa", u8"ｱA"},
        {UpperCaseMultibyte, u8"ｱa", u8"ｱA"},
        // Second bytes in the letter range are not letters: ヂ is 0x83 0x61.
        {UpperCaseAscii, u8"ヂa", u8"ヂA"},
        {LowerCaseAscii, u8"ＡA", u8"Ａa"},  // Ａ is 0x82 0x60; its second byte is no '`'
    };
    for (const Case& c : cases) {
        std::string text = Cp(c.from);
        c.convert(text);
        EXPECT_EQ(text, Cp(c.to)) << plat::Cp932ToUtf8(Cp(c.from));
    }
}

}  // namespace
