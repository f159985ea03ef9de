// The fonts back-end list and the null back end.
#include "platform/fonts.h"

#include <atomic>

#include "platform/backend_list.h"

namespace plat {

// The fontconfig back end keeps its matches by position in this table, and font preparation opens
// the face matched to the first entry, so the order matters.
const FaceAlias kWindowsFaceAliases[5] = {
    {"ＭＳ ゴシック", false, false},
    {"ＭＳ Ｐゴシック", true, false},
    {"ＭＳ 明朝", false, true},
    {"標準ゴシック", false, false},
    {"標準明朝", false, true},
};

// A const object is local to its file by default; extern lets this name reach the other file's
// definition.
extern const Backend<FontBackend> kFontconfigFontBackend;  // freetype/fonts_fontconfig.cpp

namespace {

std::vector<FontFamily> NoFamilies() { return {}; }
GlyphFont* NoFont(std::string_view, int, bool) { return nullptr; }
void NoClose(GlyphFont*) {}
void NoDraw(GlyphFont*, std::string_view, uint8_t*, int) {}

constexpr FontBackend kNullFonts = {
    .name = "null",
    .ListFamilies = NoFamilies,
    .OpenFont = NoFont,
    .CloseFont = NoClose,
    .DrawText = NoDraw,
};

const Backend<FontBackend> kNullFontBackend = {"null", StartAlways<FontBackend, kNullFonts>};

constexpr const Backend<FontBackend>* kFontBackends[] = {&kFontconfigFontBackend, &kNullFontBackend};

std::atomic<const FontBackend*> g_fontBackend{nullptr};

}  // namespace

const char* SelectFontBackend() {
    BackendChoice<FontBackend> choice = ChooseBackend<FontBackend>(kFontBackends, "", "fonts");
    // Falls back to the null table, so the pointer is never left null after a selection.
    g_fontBackend = choice.table ? choice.table : &kNullFonts;
    return choice.table ? choice.name : kNullFonts.name;
}

const FontBackend& Fonts() {
    if (!g_fontBackend.load()) SelectFontBackend();
    return *g_fontBackend.load();
}

// Keeps only the address, so the table must outlive its use; a later selection replaces it.
void SetFontBackend(const FontBackend& backend) { g_fontBackend = &backend; }

}  // namespace plat
