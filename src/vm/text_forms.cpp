/*
 * Converts code page 932 texts between half-width and full-width characters and changes the case
 * of Latin letters. Two forward tables give the full-width code of each convertible single byte,
 * and the reverse table is derived from them at compile time, so the two directions cannot drift
 * apart. Each conversion steps through the text with CharBytes, so a trail byte is never taken for
 * a character of its own. The width conversions build a new string through Put, which enforces the
 * capacity; the case conversions share CaseWalk and edit in place, since they never change a
 * length.
 */
#include "vm/text_forms.h"

#include <array>

#include "platform/lead_byte.h"

namespace {

// Full-width forms of 0x20-0x7E, in order.
constexpr uint16_t kFullAscii[95] = {
    0x8140, 0x8149, 0xFA57, 0x8194, 0x8190, 0x8193, 0x8195, 0xFA56,  //  !"#$%&'
    0x8169, 0x816A, 0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E,  // ()*+,-./
    0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256,  // 01234567
    0x8257, 0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148,  // 89:;<=>?
    0x8197, 0x8260, 0x8261, 0x8262, 0x8263, 0x8264, 0x8265, 0x8266,  // @ABCDEFG
    0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E,  // HIJKLMNO
    0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276,  // PQRSTUVW
    0x8277, 0x8278, 0x8279, 0x816D, 0x815F, 0x816E, 0x814F, 0x8151,  // XYZ[\]^_
    0x814D, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287,  // `abcdefg
    0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F,  // hijklmno
    0x8290, 0x8291, 0x8292, 0x8293, 0x8294, 0x8295, 0x8296, 0x8297,  // pqrstuvw
    0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8160,          // xyz{|}~
};

// Full-width forms of the half-width katakana 0xA1-0xDF, in order.
constexpr uint16_t kFullKana[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342,  // 。「」、・ヲァィ
    0x8344, 0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x815B,  // ゥェォャュョッー
    0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E,  // アイウエオカキク
    0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E,  // ケコサシスセソタ
    0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, 0x836C,  // チツテトナニヌネ
    0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E,  // ノハヒフヘホマミ
    0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A,  // ムメモヤユヨラリ
    0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,          // ルレロワン゛゜
};

constexpr uint8_t kVoicedMark = 0xDE, kSemiVoicedMark = 0xDF;
// ｳ needs its own case because ヴ does not follow ウ in the code order: 0x8345 + 1 is 0x8346, the
// small ェ.
constexpr uint8_t kHalfU = 0xB3;
constexpr uint16_t kFullVu = 0x8394;  // ヴ

// Half-width bases that take the voiced mark (ｶ-ﾄ, ﾊ-ﾎ) and the semi-voiced
// one (ﾊ-ﾎ); their voiced forms follow the base in the double-byte order.
constexpr bool TakesVoiced(uint8_t c) { return (c >= 0xB6 && c <= 0xC4) || (c >= 0xCA && c <= 0xCE); }
// For these bases the voiced form is base + 1 and the semi-voiced one base + 2: ﾊ (0xCA) is
// 0x836E, バ 0x836F and パ 0x8370.
constexpr bool TakesSemiVoiced(uint8_t c) { return c >= 0xCA && c <= 0xCE; }

// The reverse table: a double-byte code to its half-width bytes (one or
// two), built once from the forward tables.
struct HalfForm {
    uint16_t mCode;
    uint8_t mBytes[2];
    // 1 or 2; with 1 the second byte is 0 and is not written out.
    uint8_t mLength;
};
// ASCII, katakana, voiced ｶ-ﾄ, voiced ﾊ-ﾎ, semi-voiced ﾊ-ﾎ and ヴ: 184 entries. It must equal the
// number BuildHalfForms adds, so change both together.
constexpr size_t kHalfFormCount = 95 + 63 + 15 + 5 + 5 + 1;

constexpr std::array<HalfForm, kHalfFormCount> BuildHalfForms() {
    std::array<HalfForm, kHalfFormCount> t{};
    size_t n = 0;
    for (int i = 0; i < 95; ++i) t[n++] = {kFullAscii[i], {uint8_t(0x20 + i), 0}, 1};
    for (int i = 0; i < 63; ++i) t[n++] = {kFullKana[i], {uint8_t(0xA1 + i), 0}, 1};
    // The loop spans both voiced ranges, and the test below drops 0xC5-0xC9, which take no mark.
    for (int c = 0xB6; c <= 0xCE; ++c) {
        if (!TakesVoiced(uint8_t(c))) continue;
        t[n++] = {uint16_t(kFullKana[c - 0xA1] + 1), {uint8_t(c), kVoicedMark}, 2};
        if (TakesSemiVoiced(uint8_t(c))) t[n++] = {uint16_t(kFullKana[c - 0xA1] + 2), {uint8_t(c), kSemiVoicedMark}, 2};
    }
    t[n++] = {kFullVu, {kHalfU, kVoicedMark}, 2};
    return t;
}
constexpr std::array<HalfForm, kHalfFormCount> kHalfForms = BuildHalfForms();

// Null means the character has no half-width form, and ToHalfWidth then copies it unchanged.
const HalfForm* HalfFormOf(uint16_t code) {
    for (const HalfForm& f : kHalfForms) {
        if (f.mCode == code) return &f;
    }
    return nullptr;
}

// Needs i < text.size(). A lead byte that ends the text counts as one byte, so callers may read
// text[i + 1] whenever the result is 2.
size_t CharBytes(std::string_view text, size_t i) {
    return plat::IsCp932LeadByte(static_cast<uint8_t>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

// Appends one converted character when it fits; false once the text is full.
bool Put(std::string& out, size_t capacity, const uint8_t* bytes, size_t n) {
    // A character goes in whole or not at all, which keeps the cut on a character boundary.
    if (out.size() + n > capacity) return false;
    out.append(reinterpret_cast<const char*>(bytes), n);
    return true;
}

// The callback may change the n bytes at i but not the text's length, because the walk advances by
// the n measured before the call.
template <class Convert>
void CaseWalk(std::string& text, Convert convert) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = CharBytes(text, i);
        convert(text, i, n);
        i += n;
    }
}

// Full-width Latin: Ａ-Ｚ 0x8260-0x8279, ａ-ｚ 0x8281-0x829A (one lead byte).
constexpr uint8_t kLatinLead = 0x82;

}  // namespace

uint16_t FullWidthOf(uint8_t c) {
    if (c >= 0x20 && c <= 0x7E) return kFullAscii[c - 0x20];
    if (c >= 0xA1 && c <= 0xDF) return kFullKana[c - 0xA1];
    return 0;
}

std::string ToFullWidth(std::string_view text, size_t capacity) {
    std::string out;
    out.reserve(capacity < text.size() * 2 ? capacity : text.size() * 2);
    for (size_t i = 0; i < text.size();) {
        const size_t n = CharBytes(text, i);
        const uint8_t c = static_cast<uint8_t>(text[i]);
        // Double-byte characters skip the lookup and are copied as they are; 0 also marks single
        // bytes without a full-width form, such as control characters.
        uint16_t full = n == 1 ? FullWidthOf(c) : 0;
        size_t taken = n;
        if (full && i + 1 < text.size()) {
            const uint8_t mark = static_cast<uint8_t>(text[i + 1]);
            // A mark is used up together with its base: ｶﾞ (0xB6 0xDE) gives 0x834A + 1 = 0x834B
            // and takes two bytes of input. A mark after any other character is converted by
            // itself in the next round.
            if (mark == kVoicedMark && c == kHalfU) full = kFullVu, taken = 2;
            else if (mark == kVoicedMark && TakesVoiced(c)) full = uint16_t(full + 1), taken = 2;
            else if (mark == kSemiVoicedMark && TakesSemiVoiced(c)) full = uint16_t(full + 2), taken = 2;
        }
        // The full-width code is stored high byte first, as the lead byte must come before the
        // trail byte.
        const uint8_t bytes[2] = {full ? uint8_t(full >> 8) : c, full ? uint8_t(full) : uint8_t(n == 2 ? text[i + 1] : 0)};
        if (!Put(out, capacity, bytes, full ? 2 : n)) break;
        i += taken;
    }
    return out;
}

std::string ToHalfWidth(std::string_view text, size_t capacity) {
    std::string out;
    // The input size is enough, as a double-byte character becomes one or two bytes and the rest
    // is copied.
    out.reserve(capacity < text.size() ? capacity : text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = CharBytes(text, i);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data() + i);
        const HalfForm* half =
            n == 2 ? HalfFormOf(uint16_t(bytes[0] << 8 | bytes[1])) : nullptr;
        const bool fits = half ? Put(out, capacity, half->mBytes, half->mLength) : Put(out, capacity, bytes, n);
        if (!fits) break;
        i += n;
    }
    return out;
}

void UpperCaseAscii(std::string& text) {
    CaseWalk(text, [](std::string& s, size_t i, size_t n) {
        // The n == 1 test protects trail bytes: ヂ is 0x83 0x61, and treating 0x61 as 'a' would
        // turn it into ア (0x83 0x41).
        if (n == 1 && s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 32);
    });
}

void LowerCaseAscii(std::string& text) {
    CaseWalk(text, [](std::string& s, size_t i, size_t n) {
        if (n == 1 && s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] + 32);
    });
}

void UpperCaseMultibyte(std::string& text) {
    CaseWalk(text, [](std::string& s, size_t i, size_t n) {
        if (n == 1 && s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 32);
        if (n == 2 && static_cast<uint8_t>(s[i]) == kLatinLead) {
            const uint8_t t = static_cast<uint8_t>(s[i + 1]);
            // Capital and small full-width letters lie 0x21 apart, not 32: ａ 0x8281 becomes Ａ
            // 0x8260.
            if (t >= 0x81 && t <= 0x9A) s[i + 1] = static_cast<char>(t - 0x21);
        }
    });
}

void LowerCaseMultibyte(std::string& text) {
    CaseWalk(text, [](std::string& s, size_t i, size_t n) {
        if (n == 1 && s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] + 32);
        if (n == 2 && static_cast<uint8_t>(s[i]) == kLatinLead) {
            const uint8_t t = static_cast<uint8_t>(s[i + 1]);
            if (t >= 0x60 && t <= 0x79) s[i + 1] = static_cast<char>(t + 0x21);
        }
    });
}
