// The font list from fontconfig and glyph cells drawn by FreeType.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <iterator>
#include <string>
#include <thread>

#include "platform/backend_list.h"
#include "platform/fonts.h"
#include "platform/text.h"

namespace plat {

struct GlyphFont {
    FT_Face face = nullptr;   // shared, owned by the face cache
    FT_Size size = nullptr;   // this font's own size object
    int baseline = 0;         // pixels from the cell top to the baseline
    bool embolden = false;
};

namespace {

// fontconfig and FreeType objects are used from one thread at a time.
std::mutex g_fontLock;
FT_Library g_library = nullptr;
// Opened faces by file and index: a rebuilt glyph font only adds a size.
std::map<std::pair<std::string, int>, FT_Face> g_faces;

struct Match {
    std::string file;
    int index = 0;
    std::string family;    // UTF-8, as fontconfig names it first
    int8_t pitch = 1;
    bool bold = false;     // the file is a bold style
};

int8_t PitchOf(FcPattern* p) {
    int spacing = FC_PROPORTIONAL;
    if (FcPatternGetInteger(p, FC_SPACING, 0, &spacing) != FcResultMatch) return 1;
    return spacing == FC_PROPORTIONAL ? 1 : 0;
}

bool CoversJapanese(FcPattern* p) {
    FcLangSet* langs = nullptr;
    return FcPatternGetLangSet(p, FC_LANG, 0, &langs) == FcResultMatch && FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
}

std::string StringOf(FcPattern* p, const char* object, int n = 0) {
    FcChar8* s = nullptr;
    if (FcPatternGetString(p, object, n, &s) != FcResultMatch || !s) return {};
    return reinterpret_cast<const char*>(s);
}

// The family name in the given language, else the first.
std::string FamilyIn(FcPattern* p, const char* lang) {
    for (int n = 0;; ++n) {
        FcChar8* name = nullptr;
        if (FcPatternGetString(p, FC_FAMILY, n, &name) != FcResultMatch) break;
        if (StringOf(p, FC_FAMILYLANG, n) == lang) return reinterpret_cast<const char*>(name);
    }
    return StringOf(p, FC_FAMILY);
}

bool EnsureFontconfig() {
    static bool ok = FcInit() == FcTrue;
    return ok;
}

Match MatchOf(FcPattern* found) {
    Match m;
    m.file = StringOf(found, FC_FILE);
    FcPatternGetInteger(found, FC_INDEX, 0, &m.index);
    m.family = StringOf(found, FC_FAMILY);
    m.pitch = PitchOf(found);
    int weight = FC_WEIGHT_REGULAR;
    FcPatternGetInteger(found, FC_WEIGHT, 0, &weight);
    m.bold = weight >= FC_WEIGHT_BOLD;
    return m;
}

// Closest installed font to a family name (after the host's substitutions),
// optionally required to cover Japanese. False when there is none.
bool MatchFamily(const std::string& familyUtf8, bool bold, bool japanese, Match& out) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(familyUtf8.c_str()));
    if (japanese) FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
    FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, p, &result);
    FcPatternDestroy(p);
    if (!found) return false;
    bool ok = !japanese || CoversJapanese(found);
    if (ok) out = MatchOf(found);
    FcPatternDestroy(found);
    return ok && !out.file.empty();
}

// A Windows face name: the host's own match when it covers Japanese and has
// the name's pitch; else the closest Japanese font of that pitch; else the
// closest Japanese font.
bool MatchAlias(const FaceAlias& alias, Match& out) {
    const int8_t want = alias.proportional ? 1 : 0;
    bool found = MatchFamily(alias.utf8, false, true, out);
    if (found && out.pitch == want) return true;
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(alias.serif ? "serif" : "sans-serif"));
    FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
    FcPatternAddInteger(p, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(nullptr, p, FcFalse, nullptr, &result);
    FcPatternDestroy(p);
    if (!sorted) return found;
    for (int k = 0; k < sorted->nfont; ++k) {
        FcPattern* f = sorted->fonts[k];
        FcBool scalable = FcFalse;
        FcPatternGetBool(f, FC_SCALABLE, 0, &scalable);
        if (!scalable || !CoversJapanese(f)) continue;
        Match m = MatchOf(f);
        if (m.file.empty() || m.bold) continue;
        if (m.pitch == want) {
            out = m;
            found = true;
            break;
        }
        if (!found) {
            out = m;
            found = true;
        }
    }
    FcFontSetDestroy(sorted);
    return found;
}

struct AliasMatch {
    bool found = false;
    Match match;
};

// The alias matches, made once. They are never destroyed: the preparing
// thread may be reading them when an early exit runs the static destructors,
// which destroy a function's static made after the thread's ender first.
const std::vector<AliasMatch>& AliasMatches() {
    static const std::vector<AliasMatch>* const matches = [] {
        auto* m = new std::vector<AliasMatch>(std::size(kWindowsFaceAliases));
        for (size_t k = 0; k < m->size(); ++k) {
            (*m)[k].found = EnsureFontconfig() && MatchAlias(kWindowsFaceAliases[k], (*m)[k].match);
        }
        return m;
    }();
    return *matches;
}

// Reading fontconfig's configuration and matching the face names take
// milliseconds: a thread of its own does it while start-up does other work,
// holding the font lock, so a call that needs the fonts waits only for what
// is left.
std::thread g_prepareThread;

struct PrepareThreadEnder {
    ~PrepareThreadEnder() {
        if (g_prepareThread.joinable()) g_prepareThread.join();
    }
} g_prepareThreadEnder;

std::vector<FontFamily> ListFamilies() {
    std::lock_guard<std::mutex> guard(g_fontLock);
    std::vector<FontFamily> out;
    if (!EnsureFontconfig()) return out;
    FcPattern* all = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_SPACING, FC_LANG, nullptr);
    FcFontSet* set = FcFontList(nullptr, all, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(all);
    // One entry per family, keyed by its first name so the order is stable.
    struct Family {
        std::string japaneseName;
        int8_t pitch = 1;
        bool japanese = false;
    };
    std::map<std::string, Family> families;
    for (int k = 0; set && k < set->nfont; ++k) {
        FcPattern* f = set->fonts[k];
        const std::string first = StringOf(f, FC_FAMILY);
        if (first.empty()) continue;
        auto [it, added] = families.try_emplace(first);
        Family& fam = it->second;
        if (added) {
            fam.japaneseName = FamilyIn(f, "ja");
            fam.pitch = PitchOf(f);
        }
        fam.japanese = fam.japanese || CoversJapanese(f);
    }
    if (set) FcFontSetDestroy(set);
    for (const auto& [first, fam] : families) {
        std::string name;
        // A name that has no CP932 form cannot be asked for by a script.
        if (!Utf8ToCp932(fam.japanese ? fam.japaneseName : first, name) || name.empty()) continue;
        if (fam.japanese) out.push_back({name, fam.pitch, 0});
        out.push_back({name, fam.pitch, 1});
    }
    const auto& aliases = AliasMatches();
    for (size_t k = 0; k < aliases.size(); ++k) {
        if (aliases[k].found) out.push_back({Utf8ToCp932(kWindowsFaceAliases[k].utf8), aliases[k].match.pitch, 0});
    }
    return out;
}

FT_Face FaceFor(const Match& m) {
    auto key = std::make_pair(m.file, m.index);
    auto it = g_faces.find(key);
    if (it != g_faces.end()) return it->second;
    if (!g_library && FT_Init_FreeType(&g_library) != 0) {
        g_library = nullptr;
        return nullptr;
    }
    FT_Face face = nullptr;
    if (FT_New_Face(g_library, m.file.c_str(), m.index, &face) != 0) return nullptr;
    g_faces.emplace(key, face);
    return face;
}

GlyphFont* OpenFont(std::string_view faceCp932, int cellHeight, bool bold) {
    if (cellHeight <= 0) return nullptr;
    std::lock_guard<std::mutex> guard(g_fontLock);
    if (!EnsureFontconfig()) return nullptr;
    Match m;
    bool found = false;
    const std::string face(faceCp932);
    for (const AliasMatch& a : AliasMatches()) {
        const size_t k = static_cast<size_t>(&a - AliasMatches().data());
        if (!a.found || face != Utf8ToCp932(kWindowsFaceAliases[k].utf8)) continue;
        // The bold style of the matched family when it has one.
        found = MatchFamily(a.match.family, bold, true, m) && m.family == a.match.family;
        if (!found) m = a.match;
        found = true;
        break;
    }
    if (!found && !MatchFamily(Cp932ToUtf8(face), bold, false, m)) return nullptr;
    FT_Face ftFace = FaceFor(m);
    if (!ftFace || !FT_IS_SCALABLE(ftFace)) return nullptr;
    auto font = std::make_unique<GlyphFont>();
    font->face = ftFace;
    font->embolden = bold && !m.bold;
    if (FT_New_Size(ftFace, &font->size) != 0) return nullptr;
    FT_Activate_Size(font->size);
    // The cell height is the face's Windows ascent plus descent.
    long ascent = ftFace->ascender, descent = -ftFace->descender;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ftFace, FT_SFNT_OS2)); os2 && os2->usWinAscent + os2->usWinDescent > 0) {
        ascent = os2->usWinAscent;
        descent = os2->usWinDescent;
    }
    const long units = std::max(1L, ascent + descent);
    const FT_F26Dot6 emSize = static_cast<FT_F26Dot6>(int64_t{cellHeight} * 64 * ftFace->units_per_EM / units);
    if (FT_Set_Char_Size(ftFace, 0, std::max<FT_F26Dot6>(emSize, 1), 72, 72) != 0) {
        FT_Done_Size(font->size);
        return nullptr;
    }
    font->baseline = static_cast<int>((int64_t{cellHeight} * ascent + units / 2) / units);
    return font.release();
}

void CloseFont(GlyphFont* font) {
    if (!font) return;
    std::lock_guard<std::mutex> guard(g_fontLock);
    FT_Done_Size(font->size);
    delete font;
}

// Code points of UTF-8 text (the converter's output is well formed).
std::u32string CodePoints(const std::string& utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t c = static_cast<uint8_t>(utf8[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n && i + static_cast<size_t>(k) < utf8.size(); ++k) cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + static_cast<size_t>(k)]) & 0x3F);
        out.push_back(cp);
        i += static_cast<size_t>(n);
    }
    return out;
}

void DrawText(GlyphFont* font, std::string_view text, uint8_t* cell, int edge) {
    if (!font || !cell || edge <= 0) return;
    std::lock_guard<std::mutex> guard(g_fontLock);
    FT_Face face = font->face;
    FT_Activate_Size(font->size);
    const int stride = edge / 8;
    int64_t pen = 0;  // 26.6
    for (char32_t cp : CodePoints(Cp932ToUtf8(text))) {
        const FT_UInt glyph = FT_Get_Char_Index(face, cp);
        if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO) != 0) continue;
        FT_GlyphSlot slot = face->glyph;
        if (font->embolden) FT_GlyphSlot_Embolden(slot);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) continue;
        const FT_Bitmap& b = slot->bitmap;
        const int x0 = static_cast<int>(pen >> 6) + slot->bitmap_left;
        const int y0 = font->baseline - slot->bitmap_top;
        for (unsigned row = 0; row < b.rows; ++row) {
            const int y = y0 + static_cast<int>(row);
            if (y < 0 || y >= edge) continue;
            const uint8_t* src = b.buffer + static_cast<ptrdiff_t>(row) * b.pitch;
            uint8_t* dst = cell + static_cast<size_t>(y) * static_cast<size_t>(stride);
            for (unsigned col = 0; col < b.width; ++col) {
                const int x = x0 + static_cast<int>(col);
                if (x < 0 || x >= edge || !(src[col >> 3] & (0x80 >> (col & 7)))) continue;
                dst[x >> 3] = static_cast<uint8_t>(dst[x >> 3] & ~(0x80 >> (x & 7)));
            }
        }
        pen += slot->advance.x;
    }
}

constexpr FontBackend kFontconfigFonts = {
    .name = "fontconfig",
    .ListFamilies = ListFamilies,
    .OpenFont = OpenFont,
    .CloseFont = CloseFont,
    .DrawText = DrawText,
};

}  // namespace

void PrepareFonts() {
    if (g_prepareThread.joinable()) return;
    try {
        g_prepareThread = std::thread([] {
            std::lock_guard<std::mutex> guard(g_fontLock);
            if (!EnsureFontconfig()) return;
            // The text slots' first default face is opened too, so the
            // first text drawn does not wait for FreeType to read it.
            const auto& aliases = AliasMatches();
            if (!aliases.empty() && aliases.front().found) FaceFor(aliases.front().match);
        });
    } catch (...) {
        // Without a thread the first font call does the work itself.
    }
}

// Starts when fontconfig loads its configuration.
extern const Backend<FontBackend> kFontconfigFontBackend;
const Backend<FontBackend> kFontconfigFontBackend = {"fontconfig", [](bool) -> const FontBackend* {
    return EnsureFontconfig() ? &kFontconfigFonts : nullptr;
}};

}  // namespace plat
