// Drawing text into a layer with the installed Japanese font: a 40-character
// line of kana, kanji and Latin letters at width 24, smoothed, with an outline
// (edge 2) and with a shadow (edge 12), warm font cache; per line and per
// character. The goal is under 50 us a character on one core, so a full
// message window page draws inside one frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/object_tree.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "core/utilities.h"
#include "layer/cg_record.h"
#include "layer/layer_buffer.h"
#include "layer/text_draw.h"
#include "layer/text_slots.h"

namespace {

constexpr int kWidth = 1024, kHeight = 64;

struct Scene {
    ObjectNode* layer = nullptr;
    std::string line;
    Scene() {
        InstallLayerRecordHooks();
        CreateObjectRoots(kWidth, kHeight);
        CreateTextState();
        BuildFontList();
        layer = CreateNode(g_layerRoot, "W0/text", 0, 1);
        CGRecord* cg = CreateNodeCG(layer);
        cg->mWidth = kWidth;
        cg->mHeight = kHeight;
        ReallocCGBuffer(cg->mImage, kWidth, kHeight);
        ClearCGPixels(cg->mImage, kWidth, kHeight);
        cg->mPixels = cg->mImage;
        line = Sj(u8"吾輩は猫である。名前はまだ無い。Where was I born? どこで生れたか");
        TextSlot& s = g_textSlots[0];
        s.mWidth = s.mHeight = 24;
        s.mSmoothing = 1;
        s.mOverlay = 1;
        s.mColour1 = 0xFFFFFF;
        s.mColour2 = 0x8080FF;
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

int Characters(const std::string& text) {
    int n = 0;
    for (size_t i = 0; i < text.size(); i += CharLength(text.c_str(), i)) ++n;
    return n;
}

void BM_TextLine(benchmark::State& state) {
    Scene& s = TheScene();
    const int64_t edge = state.range(0);
    g_textSlots[0].mSmoothing = static_cast<int8_t>(state.range(1));
    DrawTextIntoLayer(s.layer, s.line.c_str(), 4, 16, edge);  // warm the font cache
    for (auto _ : state) benchmark::DoNotOptimize(DrawTextIntoLayer(s.layer, s.line.c_str(), 4, 16, edge));
    const double characters = static_cast<double>(state.iterations()) * Characters(s.line);
    state.SetItemsProcessed(static_cast<int64_t>(characters));
    // Seconds a character.
    state.counters["per_char"] = benchmark::Counter(characters, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TextLine)->ArgNames({"edge", "smooth"})->Args({2, 1})->Args({12, 1})->Args({0, 1})->Args({2, 0})->Unit(benchmark::kMicrosecond);

// One character again and again: the glyph cell is drawn anew each time (two
// characters alternate, so the cached measure does not help).
void BM_TextCharacter(benchmark::State& state) {
    Scene& s = TheScene();
    g_textSlots[0].mSmoothing = 1;
    const std::string a = Sj(u8"猫"), b = Sj(u8"犬");
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        benchmark::DoNotOptimize(DrawTextIntoLayer(s.layer, flip ? a.c_str() : b.c_str(), 100, 16, state.range(0)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextCharacter)->ArgName("edge")->Arg(2)->Arg(12)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
