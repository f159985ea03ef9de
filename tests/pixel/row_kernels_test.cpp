// Row kernels: golden bytes per slot, per kernel set and per destination
// alignment; the fast forms against the scalar reference on random rows;
// the choice of the set.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernel_harness.h"

using namespace pixeltest;

namespace {

using Bytes = std::vector<uint8_t>;

// Flattens pixels into one run of bytes in the order written, so the fourth number of each group
// lands at byte 3, where the alpha sits. The cast keeps the low eight bits, so write values as 0
// to 255.
Bytes Px(std::initializer_list<std::initializer_list<int>> pixels) {
    Bytes out;
    for (const auto& p : pixels) {
        for (int v : p) out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}
// The same byte n times. n counts bytes, not pixels: Fill(12, v) is three pixels.
Bytes Fill(size_t n, int v) { return Bytes(n, static_cast<uint8_t>(v)); }
// Joins two rows whose parts follow different rules, such as a pair of pixels and the odd one
// after it. The arguments are left as they are.
Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Bit masks, so that one golden case can name both kernel sets or both alignments. FormsOf tests
// the set bits and the golden test the offset bits.
enum SetMask { kMmx = 1, kSse = 2, kBothSets = 3 };
enum OffsetMask { kAt0 = 1, kAt4 = 2, kBothOffsets = 3 };

// One call of a slot and the bytes it must leave. dst is the row before the call and is an input
// too, since the blending slots read it. Where the sets or alignments round differently, the same
// input appears in several cases, each with its own masks and expected bytes.
struct GoldenCase {
    const char* name;
    int slot;
    int sets;
    int offsets;  // destination 0 or 4 bytes past an 8-byte boundary
    Bytes dst, src, extra;
    size_t n;  // bytes (slot 21: output pixels)
    int32_t a, b;
    Bytes expected;
    // Copied over the global table before the case runs and not put back afterwards, so a case
    // that reads the table has to bring its own. Each slot 7 case here does. Empty leaves the
    // table as the previous case left it.
    std::vector<int32_t> weights = {};  // g_transitionWeights, 256 entries, when given
};

// Lists the forms that must produce the same bytes for the given sets, with names for the failure
// messages. The MMX set has its reference form alone, while the SSE set adds the fast and wide
// ones. A wide form is left out when the lookup returns null, so the number of forms depends on
// the host. The other three are not tested for null and callers dereference them, so the lookup
// has to supply them everywhere.
std::vector<std::pair<std::string, const RowKernels*>> FormsOf(int sets) {
    std::vector<std::pair<std::string, const RowKernels*>> forms;
    if (sets & kMmx) forms.emplace_back("mmx-reference", GetRowKernelForm(RowKernelForm::MmxReference));
    if (sets & kSse) {
        forms.emplace_back("sse-reference", GetRowKernelForm(RowKernelForm::SseReference));
        forms.emplace_back("sse-fast", GetRowKernelForm(RowKernelForm::SseFast));
        if (const RowKernels* avx = GetRowKernelForm(RowKernelForm::SseAvx2)) forms.emplace_back("sse-avx2", avx);
        if (const RowKernels* avx = GetRowKernelForm(RowKernelForm::SseAvx512)) forms.emplace_back("sse-avx512", avx);
    }
    return forms;
}

// Makes the weight equal to the rule byte, so expected values can be worked out by hand. For d =
// 100, s = 51 and rule byte 128 they follow d - floor((d - s) * w / 256): 49 * 128 / 256 = 24.5,
// floored to 24, gives 76.
std::vector<int32_t> WeightsIdentity() {
    std::vector<int32_t> w(256);
    for (int k = 0; k < 256; ++k) w[k] = k;
    return w;
}

// Most splits between cases come from rounding or from how a row divides into pairs and single
// pixels. In the halving cases the four bytes 1, 2, 4 and 6 sum to 13: one truncated division by 4
// gives 3 for MMX, while averaging in two steps, each rounded up, gives avg(2, 5) = 4 for SSE.
// Three pixels make a pair and a single; where the SSE set treats them differently, offset 4 moves
// the single from the end of the row to its start.
std::vector<GoldenCase> GoldenCases() {
    // Halfway between 10 and 21 is 15.5, so a weight of 128 shows which way a kernel rounds: 15 or
    // 16. Values with an even sum would hide the difference.
    const Bytes ten = Fill(12, 10), twentyOne = Fill(12, 21);
    // Holds both extremes in both directions, 0 against 255 and 255 against 0. The cases with
    // weights 0 and 256 use them to require an exact copy of one side, with no rounding loss.
    const Bytes mixD = Px({{200, 0, 255, 7}, {1, 2, 3, 4}}), mixS = Px({{7, 255, 0, 200}, {90, 80, 70, 60}});
    return {
        {"zero", 0, kBothSets, kBothOffsets, Px({{1, 2, 3, 4}, {5, 6, 7, 8}}), {}, {}, 8, 0, 0, Fill(8, 0)},
        {"fill8 low byte", 1, kBothSets, kBothOffsets, Fill(12, 1), {}, {}, 12, 0x1AB, 0, Fill(12, 0xAB)},
        {"fill32 whole words only", 2, kBothSets, kBothOffsets, Fill(12, 0xEE), {}, {}, 10, 0x44332211, 0,
         Cat(Px({{0x11, 0x22, 0x33, 0x44}, {0x11, 0x22, 0x33, 0x44}}), Fill(4, 0xEE))},
        {"copy", 3, kBothSets, kBothOffsets, Fill(12, 0), Px({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}), {}, 12,
         0, 0, Px({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}})},
        // w = 128 on d = 10, s = 21: SSE pairs 16, MMX pairs 15, single bytes 15.
        {"lerp 128 mmx", 4, kMmx, kBothOffsets, ten, twentyOne, {}, 12, 128, 0, Fill(12, 15)},
        {"lerp 128 sse aligned", 4, kSse, kAt0, ten, twentyOne, {}, 12, 128, 0, Cat(Fill(8, 16), Fill(4, 15))},
        {"lerp 128 sse after a single pixel", 4, kSse, kAt4, ten, twentyOne, {}, 12, 128, 0,
         Cat(Fill(4, 15), Fill(8, 16))},
        {"lerp 256 is the source", 4, kBothSets, kBothOffsets, Cat(mixD, Fill(4, 9)), Cat(mixS, Fill(4, 99)), {}, 12,
         256, 0, Cat(mixS, Fill(4, 99))},
        {"lerp 0 is the destination", 4, kBothSets, kBothOffsets, Cat(mixD, Fill(4, 9)), Cat(mixS, Fill(4, 99)), {},
         12, 0, 0, Cat(mixD, Fill(4, 9))},
        {"lerp 200 from either end", 4, kBothSets, kBothOffsets, Fill(12, 0), Fill(12, 255), {}, 12, 200, 0,
         Fill(12, 199)},
        // Opaque source: colour exact; alpha mixed on pairs only.
        {"over opaque pairs then odd", 5, kBothSets, kAt0, Px({{200, 100, 50, 77}, {200, 100, 50, 77}, {200, 100, 50, 77}}),
         Px({{10, 20, 30, 255}, {10, 20, 30, 255}, {10, 20, 30, 255}}), {}, 12, 0, 0,
         Px({{10, 20, 30, 255}, {10, 20, 30, 255}, {10, 20, 30, 77}})},
        {"over opaque mmx unaligned", 5, kMmx, kAt4, Px({{200, 100, 50, 77}, {200, 100, 50, 77}, {200, 100, 50, 77}}),
         Px({{10, 20, 30, 255}, {10, 20, 30, 255}, {10, 20, 30, 255}}), {}, 12, 0, 0,
         Px({{10, 20, 30, 255}, {10, 20, 30, 255}, {10, 20, 30, 77}})},
        {"over opaque sse single first", 5, kSse, kAt4, Px({{200, 100, 50, 77}, {200, 100, 50, 77}, {200, 100, 50, 77}}),
         Px({{10, 20, 30, 255}, {10, 20, 30, 255}, {10, 20, 30, 255}}), {}, 12, 0, 0,
         Px({{10, 20, 30, 77}, {10, 20, 30, 255}, {10, 20, 30, 255}})},
        // A = 0: pairs unchanged; a single pixel lowers bytes above the source by one.
        {"over transparent aligned", 5, kBothSets, kAt0, Px({{50, 150, 100, 200}, {50, 150, 100, 200}, {50, 150, 100, 200}}),
         Px({{100, 100, 100, 0}, {100, 100, 100, 0}, {100, 100, 100, 0}}), {}, 12, 0, 0,
         Px({{50, 150, 100, 200}, {50, 150, 100, 200}, {50, 149, 100, 200}})},
        {"over transparent sse unaligned", 5, kSse, kAt4, Px({{50, 150, 100, 200}, {50, 150, 100, 200}, {50, 150, 100, 200}}),
         Px({{100, 100, 100, 0}, {100, 100, 100, 0}, {100, 100, 100, 0}}), {}, 12, 0, 0,
         Px({{50, 149, 100, 200}, {50, 150, 100, 200}, {50, 150, 100, 200}})},
        // Where the two pair formulas part: one sum of products or two floors.
        {"over half mmx", 5, kMmx, kBothOffsets, Px({{1, 1, 1, 1}, {1, 1, 1, 1}}), Px({{1, 1, 1, 128}, {1, 1, 1, 128}}),
         {}, 8, 0, 0, Px({{1, 1, 1, 65}, {1, 1, 1, 65}})},
        {"over half sse aligned", 5, kSse, kAt0, Px({{1, 1, 1, 1}, {1, 1, 1, 1}}), Px({{1, 1, 1, 128}, {1, 1, 1, 128}}),
         {}, 8, 0, 0, Px({{0, 0, 0, 64}, {0, 0, 0, 64}})},
        {"over half sse unaligned", 5, kSse, kAt4, Px({{1, 1, 1, 1}, {1, 1, 1, 1}}), Px({{1, 1, 1, 128}, {1, 1, 1, 128}}),
         {}, 8, 0, 0, Px({{1, 1, 1, 1}, {1, 1, 1, 1}})},
        // Slot 6 at o = 128 over an opaque source: a = 127.
        {"over opacity mmx", 6, kMmx, kBothOffsets, Fill(12, 1), Px({{1, 1, 1, 255}, {1, 1, 1, 255}, {1, 1, 1, 255}}),
         {}, 12, 128, 0, Px({{1, 1, 1, 128}, {1, 1, 1, 128}, {0, 0, 0, 1}})},
        {"over opacity sse aligned", 6, kSse, kAt0, Fill(12, 1), Px({{1, 1, 1, 255}, {1, 1, 1, 255}, {1, 1, 1, 255}}),
         {}, 12, 128, 0, Px({{0, 0, 0, 127}, {0, 0, 0, 127}, {1, 1, 1, 1}})},
        {"over opacity sse unaligned", 6, kSse, kAt4, Fill(12, 1), Px({{1, 1, 1, 255}, {1, 1, 1, 255}, {1, 1, 1, 255}}),
         {}, 12, 128, 0, Px({{1, 1, 1, 1}, {0, 0, 0, 127}, {0, 0, 0, 127}})},
        // Rule mix, table form: weight k for rule byte k; 1 or less leaves the pixel.
        {"rule table", 7, kBothSets, kBothOffsets, Px({{100, 100, 100, 50}, {100, 100, 100, 50}, {100, 100, 100, 50}}),
         Px({{200, 0, 51, 9}, {200, 0, 51, 9}, {200, 0, 51, 9}}), Px({{1, 0, 0, 0}, {128, 0, 0, 0}, {255, 0, 0, 0}}), 12,
         77, 256, Px({{100, 100, 100, 50}, {150, 50, 76, 50}, {200, 1, 52, 50}}), WeightsIdentity()},
        {"rule all 256 copies the colour", 7, kBothSets, kBothOffsets, Px({{100, 100, 100, 50}, {9, 8, 7, 6}}),
         Px({{200, 0, 51, 9}, {1, 2, 3, 4}}), Px({{3, 0, 0, 0}, {250, 0, 0, 0}}), 8, 0, 256,
         Px({{200, 0, 51, 50}, {1, 2, 3, 6}}), std::vector<int32_t>(256, 256)},
        // Soft edge: the SSE set weighs every byte by its own rule byte.
        {"rule arithmetic sse", 7, kSse, kBothOffsets, Fill(12, 100),
         Px({{200, 200, 200, 200}, {0, 50, 255, 10}, {200, 0, 51, 9}}),
         Px({{0, 127, 130, 126}, {130, 130, 130, 130}, {128, 1, 255, 128}}), 12, 128, 128,
         Px({{100, 125, 200, 100}, {0, 50, 255, 10}, {150, 100, 52, 55}}), WeightsIdentity()},
        {"rule soft edge mmx uses the table", 7, kMmx, kBothOffsets, Fill(12, 100),
         Px({{200, 200, 200, 200}, {0, 50, 255, 10}, {200, 0, 51, 9}}),
         Px({{0, 127, 130, 126}, {130, 130, 130, 130}, {128, 1, 255, 128}}), 12, 128, 128,
         Px({{100, 100, 100, 100}, {50, 75, 179, 100}, {150, 50, 76, 100}}), WeightsIdentity()},
        {"lerp into 128 mmx", 8, kMmx, kBothOffsets, Fill(12, 0), ten, twentyOne, 12, 128, 0, Fill(12, 15)},
        {"lerp into 128 sse", 8, kSse, kBothOffsets, Fill(12, 0), ten, twentyOne, 12, 128, 0,
         Cat(Fill(8, 16), Fill(4, 15))},
        {"add saturates", 9, kBothSets, kBothOffsets, Px({{200, 10, 0, 255}, {200, 10, 0, 255}, {1, 1, 1, 1}}),
         Px({{100, 20, 0, 1}, {100, 20, 0, 1}, {2, 2, 2, 2}}), {}, 12, 0, 0,
         Px({{255, 30, 0, 255}, {255, 30, 0, 255}, {3, 3, 3, 3}})},
        {"add opacity pairs and tail", 10, kBothSets, kBothOffsets, Fill(12, 200), Fill(12, 101), {}, 12, 128, 0,
         Cat(Fill(8, 250), Fill(4, 227))},
        {"add alpha", 11, kBothSets, kBothOffsets, Px({{200, 50, 5, 9}, {200, 50, 5, 9}}),
         Px({{100, 10, 0, 127}, {100, 10, 0, 255}}), {}, 8, 0, 0, Px({{227, 55, 5, 9}, {255, 60, 5, 9}})},
        {"add alpha opacity", 12, kBothSets, kBothOffsets, Px({{200, 50, 5, 9}, {200, 50, 5, 9}}),
         Px({{100, 10, 0, 255}, {100, 10, 0, 127}}), {}, 8, 128, 0, Px({{227, 55, 5, 9}, {213, 52, 5, 9}})},
        {"subtract is source minus destination", 13, kBothSets, kBothOffsets, Px({{100, 30, 0, 255}, {100, 30, 0, 255}}),
         Px({{30, 100, 0, 0}, {30, 100, 0, 0}}), {}, 8, 0, 0, Px({{0, 70, 0, 0}, {0, 70, 0, 0}})},
        {"multiply", 14, kBothSets, kBothOffsets, Px({{200, 255, 100, 0}, {200, 255, 100, 0}}),
         Px({{127, 255, 0, 9}, {127, 255, 0, 9}}), {}, 8, 0, 0, Px({{100, 255, 0, 0}, {100, 255, 0, 0}})},
        {"screen pairs and table tail", 15, kBothSets, kBothOffsets, Fill(12, 200), Fill(12, 200), {}, 12, 0, 0,
         Cat(Fill(8, 243), Fill(4, 244))},
        {"screen opacity", 16, kBothSets, kBothOffsets, Fill(12, 200), Fill(12, 200), {}, 12, 128, 0, Fill(12, 222)},
        {"lighten", 17, kBothSets, kBothOffsets, Px({{1, 200, 3, 4}, {1, 200, 3, 4}}), Px({{9, 100, 3, 0}, {9, 100, 3, 0}}),
         {}, 8, 0, 0, Px({{9, 200, 3, 4}, {9, 200, 3, 4}})},
        {"darken", 18, kBothSets, kBothOffsets, Px({{1, 200, 3, 4}, {1, 200, 3, 4}}), Px({{9, 100, 3, 0}, {9, 100, 3, 0}}),
         {}, 8, 0, 0, Px({{1, 100, 3, 0}, {1, 100, 3, 0}})},
        {"linear burn", 19, kBothSets, kBothOffsets, Px({{200, 100, 255, 0}, {200, 100, 255, 0}}),
         Px({{100, 100, 255, 0}, {100, 100, 255, 0}}), {}, 8, 0, 0, Px({{45, 0, 255, 0}, {45, 0, 255, 0}})},
        {"linear light", 20, kBothSets, kBothOffsets, Px({{100, 200, 10, 0}, {100, 200, 10, 0}}),
         Px({{100, 200, 50, 128}, {100, 200, 50, 128}}), {}, 8, 0, 0, Px({{44, 255, 0, 0}, {44, 255, 0, 0}})},
        // src holds two rows of two pixels (stride 2).
        {"halve mmx", 21, kMmx, kBothOffsets, Fill(4, 0), Cat(Cat(Fill(4, 1), Fill(4, 2)), Cat(Fill(4, 4), Fill(4, 6))),
         {}, 1, 2, 0, Fill(4, 3)},
        {"halve sse", 21, kSse, kBothOffsets, Fill(4, 0), Cat(Cat(Fill(4, 1), Fill(4, 2)), Cat(Fill(4, 4), Fill(4, 6))),
         {}, 1, 2, 0, Fill(4, 4)},
        {"composite alpha", 22, kBothSets, kBothOffsets, Px({{10, 20, 30, 0}, {0, 0, 0, 255}}),
         Px({{200, 200, 200, 0}, {255, 255, 255, 128}}), {}, 8, 0, 0, Px({{10, 20, 30, 0}, {127, 127, 127, 255}})},
        {"composite alpha opacity", 23, kBothSets, kBothOffsets, Px({{255, 255, 255, 0}}), Px({{0, 0, 0, 255}}), {}, 4, 128, 0,
         Px({{0, 0, 0, 127}})},
        {"composite scaled alpha", 24, kBothSets, kBothOffsets, Px({{0, 0, 0, 200}}), Px({{255, 255, 255, 100}}), {}, 4, 128,
         0, Px({{158, 158, 158, 161}})},
        {"composite scaled alpha opacity full", 25, kBothSets, kBothOffsets, Px({{0, 0, 0, 0}, {100, 100, 100, 255}}),
         Px({{255, 255, 255, 255}, {200, 200, 200, 128}}), {}, 8, 256, 256, Px({{254, 254, 254, 255}, {150, 150, 150, 255}})},
        {"composite scaled alpha opacity half", 25, kBothSets, kBothOffsets, Px({{100, 100, 100, 255}}),
         Px({{200, 200, 200, 128}}), {}, 4, 128, 128, Px({{140, 140, 140, 159}})},
    };
}

// The tests call kernels that may read the shared tables, so these must exist before any test body
// runs. The harness does the building once per process. A test that changes the installed kernels
// therefore has to reinstall them itself, because the next SetUp will not.
class RowKernelsTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureTables(); }
};

// Runs each case on every form of its sets and at each alignment its mask allows. The forms are
// called directly, so the result does not depend on which set is installed.
TEST_F(RowKernelsTest, GoldenCasesPerSetAndAlignment) {
    for (const GoldenCase& c : GoldenCases()) {
        // Has to come before the calls, since slot 7 takes its weights from this global and not
        // from a parameter.
        if (!c.weights.empty()) std::copy(c.weights.begin(), c.weights.end(), g_transitionWeights);
        for (const auto& [formName, form] : FormsOf(c.sets)) {
            for (size_t offset : {size_t{0}, size_t{4}}) {
                // The row starts on a 64-byte boundary plus the offset, so 0 is aligned to 8 bytes
                // and 4 is half a pair past it. A case whose expected bytes hold for one alignment
                // skips the other here.
                if (!(c.offsets & (offset == 0 ? kAt0 : kAt4))) continue;
                // A new row for each call, because the kernel overwrites its destination and the
                // next form must start from the same bytes.
                OffsetRow dst(c.dst.size(), offset);
                std::copy(c.dst.begin(), c.dst.end(), dst.data);
                CallSlot(*form, c.slot, dst.data, c.src.data(), c.extra.data(), c.n, c.a, c.b);
                // The length comes from expected and not from n, which can be shorter or in other
                // units. The 32-bit fill has n = 10 but compares 12 bytes, which proves that bytes
                // 8 to 11 keep 0xEE. Slot 21 has n = 1 pixel and compares 4 bytes.
                Bytes got(dst.data, dst.data + c.expected.size());
                EXPECT_EQ(got, c.expected) << c.name << " (" << formName << ", offset " << offset << ")";
            }
        }
    }
}

// An empty row must be left alone by every slot, including slot 21, where the zero counts output
// pixels. CallSlot does nothing for a slot number it has no case for, so a new slot needs its case
// there or this test passes without calling it.
TEST_F(RowKernelsTest, ByteCountZeroChangesNothing) {
    const Bytes src = Fill(16, 0x5A), extra = Fill(16, 0xA5);
    for (int slot = 0; slot < kRowKernelSlots; ++slot) {
        for (const auto& [formName, form] : FormsOf(kBothSets)) {
            // 0x33 differs from both source fills, so a stray copied byte shows up.
            Bytes dst = Fill(16, 0x33);
            CallSlot(*form, slot, dst.data(), src.data(), extra.data(), 0, 128, 128);
            EXPECT_EQ(dst, Fill(16, 0x33)) << "slot " << slot << " " << formName;
        }
    }
}

// The fast forms against the SSE reference: every slot, rows of 0 to 67
// pixels, every destination offset inside 8 bytes, weights -1..258 (outside
// values are clamped alike).
TEST_F(RowKernelsTest, FastFormsMatchTheReference) {
    // The fast and wide forms belong to the SSE set, so they are held to its reference. The MMX
    // reference rounds differently in several slots and would not serve.
    const RowKernels& ref = *GetRowKernelForm(RowKernelForm::SseReference);
    // The fixed seed repeats the same rows on each run of the same host. The generator is not
    // restarted between forms, so adding or removing a draw changes every row after it.
    std::mt19937 rng(20261221);
    auto randomBytes = [&](uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
    };
    for (int k = 0; k < 256; ++k) g_transitionWeights[k] = static_cast<int32_t>(rng() % 260) - 2;
    for (const auto& [formName, form] : FormsOf(kSse)) {
        if (form == &ref) continue;
        for (int slot = 0; slot < kRowKernelSlots; ++slot) {
            int mismatches = 0;
            // 67 pixels are 268 bytes, or four blocks of 64 bytes and three pixels over. The range
            // thus covers rows shorter than one wide block and every remainder after one.
            for (size_t len = 0; len <= 67; ++len) {
                for (size_t off = 0; off < 8; ++off) {
                    // Walks through -1 to 258 as length and offset advance: length 0 at offset 0
                    // gives -1, length 32 at offset 3 gives 258, and offset 4 starts again at -1.
                    // The 544 combinations reach each weight at least twice per slot.
                    const int32_t weight = static_cast<int32_t>((len * 8 + off) % 260) - 1;
                    const size_t bytes = len * 4;
                    // Slot 21 reads two source rows of 2 * len + 1 pixels each, hence 4 * len + 2
                    // pixels. For len = 3 that is a stride of 7 and 56 bytes. The stride set
                    // further down must agree with this size.
                    const size_t srcBytes = slot == 21 ? (4 * len + 2) * 4 : bytes;
                    // Both destinations get the same offset, because the split into single pixels
                    // and pairs depends on it and changes the rounding. The source and the extra
                    // row are placed independently, so their alignment need not match the
                    // destination's.
                    OffsetRow a(bytes, off), b(bytes, off), src(srcBytes, rng() % 8), extra(bytes, rng() % 8);
                    randomBytes(a.data, bytes);
                    // The destination is an input to most slots, so both calls must start from
                    // identical bytes.
                    std::copy(a.data, a.data + bytes, b.data);
                    randomBytes(src.data, srcBytes);
                    randomBytes(extra.data, bytes);
                    // Runs of opaque and transparent source pixels take the
                    // uniform-block shortcuts of the fast forms.
                    for (size_t p = 3; p < srcBytes; p += 4) {
                        // Groups of five pixels cycle through random, opaque, transparent and
                        // random alpha. At offset 0 pixels 5 to 9 are opaque and 10 to 14
                        // transparent; at offset 3 the opaque run begins at pixel 2. The shift
                        // makes the runs start at different places within a block.
                        const size_t run = (p / 4 + off) / 5 % 4;
                        if (run == 1) src.data[p] = 255;
                        if (run == 2) src.data[p] = 0;
                    }
                    // The second parameter reaches slots 7 and 25 only; CallSlot ignores it for
                    // the others.
                    int32_t p1 = weight, p2 = static_cast<int32_t>(rng() % 300);
                    // The fills take a whole random word. Slot 2 then writes four unrelated bytes,
                    // and slot 1 must ignore the bits above the lowest eight.
                    if (slot == 1 || slot == 2) p1 = static_cast<int32_t>(rng());
                    if (slot == 7) {  // progress, vague (256 takes the table form)
                        // Weights of a real table (0..256), or with values outside it.
                        const bool wild = len % 4 == 1;
                        // Drawn again for each row, before both calls, so the reference and the
                        // form under test read the same table. The wild range is -300 to 399.
                        for (int k = 0; k < 256; ++k) {
                            g_transitionWeights[k] = wild ? static_cast<int32_t>(rng() % 700) - 300
                                                          : static_cast<int32_t>(rng() % 257);
                        }
                        // Runs from -20 to 279, so the progress also falls outside 0 to 256 on
                        // both sides.
                        p1 = static_cast<int32_t>(rng() % 300) - 20;
                        // Every third length takes the table form; the others draw 0 to 519, which
                        // goes well past 256.
                        p2 = (len % 3 == 0) ? 256 : static_cast<int32_t>(rng() % 520);
                    }
                    // One pixel more than the 2 * len that are read from each row, so a kernel
                    // that takes the output width for the stride gives different bytes.
                    if (slot == 21) p1 = static_cast<int32_t>(2 * len + 1);
                    CallSlot(ref, slot, a.data, src.data, extra.data, slot == 21 ? len : bytes, p1, p2);
                    CallSlot(*form, slot, b.data, src.data, extra.data, slot == 21 ? len : bytes, p1, p2);
                    // The comparison runs 8 bytes past the row, where both buffers still hold the
                    // same filler, so a form that writes too far is caught; the padding in
                    // OffsetRow keeps this in bounds. The counter rises on a mismatch only and
                    // stops the messages after three per form and slot.
                    if (!std::equal(a.data, a.data + bytes + 8, b.data) && ++mismatches <= 3) {
                        ADD_FAILURE() << formName << " slot " << slot << " length " << len << " offset " << off
                                      << " params " << p1 << "," << p2;
                    }
                }
            }
        }
    }
}

// Over-alpha in the fast forms against the reference on every source and
// destination byte pair at every source alpha (0 and 255 take the forms'
// uniform-block shortcuts), alone and at the edge and middle opacities.
TEST_F(RowKernelsTest, OverAlphaMatchesTheReferenceOnEveryBytePair) {
    const RowKernels& ref = *GetRowKernelForm(RowKernelForm::SseReference);
    // Three colour bytes per pixel need 65536 / 3, rounded up, or 21846 pixels, to hold every
    // pair. That makes 65538 bytes, so the last two repeat the pairs (0, 0) and (0, 1).
    constexpr size_t kPixels = 21846, kBytes = kPixels * 4;
    // Colour byte c of pixel k holds the pair (s, d) = (p >> 8, p & 255) of
    // p = 3k + c; the destination alpha holds the pair of pixel k.
    Bytes src(kBytes), dstStart(kBytes);
    // Pixel 100 starts at p = 300, so its first colour byte has s = 1 and d = 44. The source alpha
    // is left out here because each run sets it.
    for (size_t k = 0; k < kPixels; ++k) {
        for (size_t c = 0; c < 3; ++c) {
            src[4 * k + c] = static_cast<uint8_t>((3 * k + c) >> 8);
            dstStart[4 * k + c] = static_cast<uint8_t>(3 * k + c);
        }
        dstStart[4 * k + 3] = static_cast<uint8_t>(k);
    }
    struct Run {
        int slot;
        int32_t opacity;
        int alphaStep;
    };
    // Slot 5 takes no opacity and is tried at every alpha. Slot 6 uses coarser steps to limit the
    // work: 51 gives six alphas, 5 gives 52. Each step divides 255, so both ends are met exactly.
    const Run runs[] = {{5, 256, 1}, {6, 0, 51}, {6, 1, 5}, {6, 128, 5}, {6, 200, 5}, {6, 255, 5}, {6, 256, 17}};
    for (const auto& [formName, form] : FormsOf(kSse)) {
        if (form == &ref) continue;
        for (const Run& run : runs) {
            // The bound lets alpha pass 255 once, and the clamp below turns that value into 255. A
            // step that does not divide 255 would therefore still test full alpha: 100 would give
            // 0, 100, 200 and then 255.
            for (int alpha = 0; alpha < 256 + run.alphaStep; alpha += run.alphaStep) {
                const int a = alpha > 255 ? 255 : alpha;
                // Changes the alpha bytes alone, so the colour pairs set up above stay valid for
                // every run.
                for (size_t k = 0; k < kPixels; ++k) src[4 * k + 3] = static_cast<uint8_t>(a);
                // Offset 4: a single pixel first, then the pairs.
                OffsetRow want(kBytes, 4), got(kBytes, 4);
                // Restored for each alpha, since the previous call blended into its row. After the
                // leading single pixel come 10922 pairs and one more single, so both ends of the
                // row are covered.
                std::copy(dstStart.begin(), dstStart.end(), want.data);
                std::copy(dstStart.begin(), dstStart.end(), got.data);
                // No extra row is needed, as CallSlot does not pass it on for slots 5 and 6.
                CallSlot(ref, run.slot, want.data, src.data(), nullptr, kBytes, run.opacity, 0);
                CallSlot(*form, run.slot, got.data, src.data(), nullptr, kBytes, run.opacity, 0);
                const auto bad = std::mismatch(want.data, want.data + kBytes, got.data);
                if (bad.first != want.data + kBytes) {
                    // The offset of the first difference also indexes src and the untouched
                    // starting row, which gives back the pair that failed.
                    const size_t at = static_cast<size_t>(bad.first - want.data);
                    ADD_FAILURE() << formName << " slot " << run.slot << " opacity " << run.opacity << " alpha " << a
                                  << ": byte " << at << " (s " << int(src[at]) << ", d " << int(dstStart[at])
                                  << ") gives " << int(*bad.second) << " for " << int(*bad.first);
                    // One report is enough for a run. This leaves the alpha loop, and the next
                    // slot and opacity are still tried.
                    break;
                }
                if (alpha > 255) break;
            }
        }
    }
}

// Forces each combination of reported features and settings, installs, and checks the level and
// the chosen functions. It works on process-wide state, so it has to restore that before it ends.
// The checks inside the loop are non-fatal, which lets the restoring code run even after a
// failure; a fatal one would skip it.
TEST_F(RowKernelsTest, InstallChoosesTheSetByFeaturesAndSettings) {
    // Saved before the loop overwrites them. The last one also decides below whether a wide form
    // is expected.
    const uint8_t sse = g_cpuHasSse, sse2 = g_cpuHasSse2, avx2 = g_cpuHasAvx2;
    struct Case {
        uint8_t hasSse, hasSse2, allowSse, allowSse2;
        int level;
    };
    const Case cases[] = {
        {0, 0, 1, 1, 1},  // nothing reported: the floor
        {1, 0, 1, 1, 2},  {1, 0, 0, 1, 1},
        {1, 1, 1, 1, 3},  {1, 1, 0, 1, 3},  // SSE2 decides whatever SSE decided
        {1, 1, 1, 0, 2},  {1, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        g_cpuHasSse = c.hasSse;
        g_cpuHasSse2 = c.hasSse2;
        // With AVX2 off the expected form does not depend on the host, so one set of cases holds
        // on every machine.
        g_cpuHasAvx2 = 0;
        g_allowSse = c.allowSse;
        g_allowSse2 = c.allowSse2;
        InstallRowKernels();
        EXPECT_EQ(g_rowKernelLevel, c.level);
        // The level follows what is allowed, but within the SSE set the form follows what the
        // processor reports. The case with SSE2 present and not allowed has level 2 and still
        // expects the fast form; level 2 without SSE2 expects the reference.
        const RowKernels* expected = c.level == 1 ? GetRowKernelForm(RowKernelForm::MmxReference)
                                     : c.hasSse2  ? GetRowKernelForm(RowKernelForm::SseFast)
                                                  : GetRowKernelForm(RowKernelForm::SseReference);
        // The function pointers identify the form, so comparing two slots shows which table was
        // installed without running a kernel.
        EXPECT_EQ(g_rowKernels.RowKernelLerp, expected->RowKernelLerp) << "level " << c.level;
        EXPECT_EQ(g_rowKernels.RowKernelOverAlpha, expected->RowKernelOverAlpha);
        // The separate zero-fill pointer must move together with slot 0, because the allocation
        // check at the end clears through it.
        EXPECT_EQ(g_zeroFill, g_rowKernels.RowKernelZero);
    }
    g_cpuHasSse = sse;
    g_cpuHasSse2 = sse2;
    g_cpuHasAvx2 = avx2;
    // Both settings are turned on rather than set back to earlier values, so that the following
    // install can choose the widest form.
    g_allowSse = g_allowSse2 = 1;
    // Needed because the harness installs once per process. Without it, later code would run with
    // the MMX set that the last case selected.
    InstallRowKernels();
    // The widest form the host has.
    const RowKernels* widest = GetRowKernelForm(RowKernelForm::SseAvx512);
    // Falls back to AVX2 when there is no AVX-512 form. If neither exists or AVX2 was not
    // reported, the check is skipped.
    if (!widest) widest = GetRowKernelForm(RowKernelForm::SseAvx2);
    if (avx2 && widest) {
        EXPECT_EQ(g_rowKernels.RowKernelOverAlpha, widest->RowKernelOverAlpha);
    }
    // The zero-filled allocation now clears through slot 0.
    auto* block = static_cast<uint8_t*>(AllocZeroed(37));
    // Fatal, because the next check reads the block. Its 37 bytes are not a multiple of 4 or 8, so
    // the clearing also has an odd tail to handle.
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block, block + 37, [](uint8_t v) { return v == 0; }));
    FreeBlock(block);
}

}  // namespace
