// Blend modes: the mode tables against hand-worked values and the textbook
// definitions, the six rows of every mode, and the dispatch by mode, opacity
// and mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kernel_harness.h"

using namespace pixeltest;

namespace {

// Starts each test with the tables built and the vector kernels allowed. The flags are globals,
// and they are set before InstallRowKernels so that a test which ended with them off does not
// decide the dispatch of the next one.
class BlendModesTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureTables();
        g_allowSse = g_allowSse2 = 1;
        InstallRowKernels();
    }
};

// The unweighted result of a mode for layer byte s over backdrop byte d, read from the engine's
// own tables. The sum d + s and the shifted difference s - d + 255 both run from 0 to 510; mode 2
// at s 50, d 200 reads entry 105, which is 0. The other modes use one row of 256 backdrop values
// for each s.
int T(int mode, int s, int d) {
    if (mode == 0) return s;
    if (mode == 1) return g_addClampTable[d + s];
    if (mode == 2) return g_subClampTable[s - d + 255];
    return BlendLut(mode)[s * 256 + d];
}

TEST_F(BlendModesTest, ModeTablesGiveTheWorkedValues) {
    struct Case {
        int mode, s, d, expected;
    };
    // Many rows sit where a floor, a clamp or a branch decides. Mode 4 at s 100, d 200 is 255 *
    // 100 / 200 = 127.5, floored to 127. Mode 11 at s 250, d 1 is 256 / 6, floored to 42. Mode 15
    // at d 32 and 33 lies on both sides of a branch, which is why the result drops from 65 to 64.
    const Case cases[] = {
        {0, 77, 200, 77},     {1, 200, 100, 255},   {1, 20, 30, 50},
        {2, 200, 50, 150},    {2, 50, 200, 0},      // the layer minus the backdrop
        {3, 255, 255, 255},   {3, 128, 128, 64},    {3, 0, 200, 0},
        {4, 1, 0, 255},       {4, 0, 0, 0},         {4, 100, 200, 127},  {4, 200, 100, 255},
        {5, 128, 128, 192},   {5, 0, 77, 77},
        {6, 10, 200, 200},    {7, 10, 200, 10},     {8, 10, 200, 190},   {8, 200, 10, 190},
        {9, 128, 128, 128},   {9, 255, 0, 255},
        {10, 0, 255, 253},    {10, 255, 255, 255},  {10, 77, 128, 77},   {10, 100, 50, 39},
        {11, 128, 100, 200},  {11, 250, 1, 42},     {11, 255, 255, 255},
        {12, 127, 200, 145},  {12, 0, 254, 0},      {12, 255, 255, 255},
        {13, 200, 100, 45},   {13, 100, 100, 0},
        {14, 200, 100, 186},  {14, 128, 91, 91},    {14, 100, 50, 39},
        {15, 255, 0, 15},     {15, 255, 32, 65},    {15, 255, 33, 64},   {15, 255, 255, 255}, {15, 0, 255, 191},
        {16, 255, 0, 255},    {16, 0, 255, 0},      {16, 64, 200, 145},  {16, 192, 100, 202}, {16, 10, 100, 0},
        {17, 100, 10, 0},     {17, 200, 100, 244},
        {18, 50, 200, 100},   {18, 200, 100, 145},  {18, 50, 60, 60},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(T(c.mode, c.s, c.d), c.expected) << "mode " << c.mode << " s " << c.s << " d " << c.d;
    }
}

// The separable modes of the W3C compositing definitions on an opaque
// backdrop, in real arithmetic. The engine floors where the definition is
// exact and works in 256ths (A + 1, 257 in overlay and hard light), so the
// bound is the floor error of each formula: below 1 for one floor, below 2
// where a floor is doubled, below 3 for the 256ths variants; dodge and burn
// only away from their poles, where the 256ths diverge by design.
double Textbook(int mode, double cs, double cb) {
    // Takes and returns values from 0 to 1. Modes without a case give 0, so only the modes listed
    // here can be compared with it.
    switch (mode) {
        case 3: return cs * cb;
        case 5: return cs + cb - cs * cb;
        case 6: return std::max(cs, cb);
        case 7: return std::min(cs, cb);
        case 8: return std::fabs(cs - cb);
        case 9: return cs + cb - 2 * cs * cb;
        case 10: return cb <= 0.5 ? 2 * cs * cb : 1 - 2 * (1 - cs) * (1 - cb);  // hard light with roles swapped
        // The test for cb == 0 comes first, so a black backdrop stays black even at cs = 1, and
        // the division is never reached with a zero divisor.
        case 11: return cb == 0 ? 0 : cs >= 1 ? 1 : std::min(1.0, cb / (1 - cs));
        // The mirror of dodge: a white backdrop stays white even at cs = 0, where the division
        // would have no value.
        case 12: return cb >= 1 ? 1 : cs <= 0 ? 0 : 1 - std::min(1.0, (1 - cb) / cs);
        case 14: return cs <= 0.5 ? 2 * cs * cb : 1 - 2 * (1 - cs) * (1 - cb);
    }
    return 0;
}

TEST_F(BlendModesTest, StandardModesAgreeWithTheTextbook) {
    struct Tolerance {
        int mode;
        double tolerance;
        // The range of layer values compared, both ends included.
        int sFrom, sTo;
    };
    // Dodge divides by 1 - cs, which shrinks towards s 255, so it is compared from 0 to 128; burn
    // divides by cs and is compared from 128 to 255.
    const Tolerance modes[] = {
        {3, 1, 0, 255},  {5, 1, 0, 255}, {6, 0, 0, 255},  {7, 0, 0, 255},  {8, 0, 0, 255},
        {9, 2, 0, 255},  {10, 3, 0, 255}, {14, 3, 0, 255}, {11, 2.5, 0, 128}, {12, 2.5, 128, 255},
    };
    for (const Tolerance& m : modes) {
        double worst = 0;
        for (int s = m.sFrom; s <= m.sTo; ++s) {
            for (int d = 0; d < 256; ++d) {
                // Scaled back to 0..255, so the tolerances are in byte steps.
                const double want = 255.0 * Textbook(m.mode, s / 255.0, d / 255.0);
                worst = std::max(worst, std::fabs(T(m.mode, s, d) - want));
            }
        }
        // Lighten, darken and difference need no rounding, but dividing by 255 and multiplying
        // again leaves tiny floating-point errors, so exact agreement is tested as below 1e-9.
        if (m.tolerance == 0) EXPECT_LT(worst, 1e-9) << "mode " << m.mode;
        else EXPECT_LT(worst, m.tolerance) << "mode " << m.mode;
    }
    // Normal with per-pixel alpha over an opaque backdrop is source-over.
    std::vector<uint8_t> dst(4), src(4);
    double worst = 0;
    // The steps 3 and 5 divide 255, so the alpha and the layer value reach both ends of their
    // range.
    for (int a = 0; a < 256; a += 3) {
        for (int s = 0; s < 256; s += 5) {
            for (int d = 0; d < 256; d += 7) {
                dst = {static_cast<uint8_t>(d), 0, 0, 255};
                src = {static_cast<uint8_t>(s), 0, 0, static_cast<uint8_t>(a)};
                // Entry 1 is mode 0 at full opacity.
                g_blendRowAlpha[1](dst.data(), src.data(), 256, 4);
                const double over = s * (a / 255.0) + d * (1 - a / 255.0);
                worst = std::max(worst, std::fabs(dst[0] - over));
            }
        }
    }
    // With (a + 1) / 256 as the weight, as in RowFormula, the weight is at most 1/256 away from a
    // / 255, which moves the byte by less than 1; the floor adds less than 1 more.
    EXPECT_LT(worst, 2);
}

// The modes without a textbook bound, every (s, d) pair against its formula
// written out here: divisions of non-negative values floor, vivid light's
// dark half truncates toward zero, soft light's shifts floor.
int Clamp(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); }
// Divides by 2 to the power of bits and rounds down for negative values too: -5 by 1 bit gives -(5
// + 1) / 2 = -3, where plain division would give -2.
int64_t FloorShift(int64_t v, int bits) {  // explicit: not relying on >> of a negative value
    const int64_t unit = int64_t{1} << bits;
    return v >= 0 ? v / unit : -((-v + unit - 1) / unit);
}

// A zero backdrop cannot divide, so any layer above 0 gives full and 0 gives 0. Above equal values
// the quotient passes 255 and is cut: s 200, d 100 would be 510.
int WrittenDivide(int s, int d) {
    if (d == 0) return s > 0 ? 255 : 0;
    return std::min(255, 255 * s / d);
}
// The layer moves the backdrop by its distance from 128, so s 128 leaves d as it is. As d is at
// most 255, the root is taken of 1 or more.
int WrittenSoftLight(int s, int d) {
    const double root = std::sqrt(256.0 - d);
    // At s 0, d 255 the root is 1 and 16383 * -128 / 32768 is just above -64. The floor makes it
    // -64 and the result 191; truncation would give 192.
    if (s < 128) return Clamp(d + FloorShift(static_cast<int64_t>(std::trunc(16384.0 - root)) * (s - 128), 15));
    if (d <= 32) {
        // Dark backdrops have a steeper curve. At s 255, d 0 the factor is 16384 - 16 * 768 =
        // 4096, and 4096 * 127 / 32768 = 15.9 floors to 15.
        return Clamp(d + FloorShift(static_cast<int64_t>(std::trunc(16384.0 - root * (768 - 8 * d))) * (s - 128), 15));
    }
    // One bit more than the dark branch, so the factor counts half as much.
    return Clamp(d + FloorShift(static_cast<int64_t>(std::trunc(16384.0 - root)) * (s - 128), 16));
}
int WrittenVividLight(int s, int d) {
    // Returned early because the formula below divides by 2 * s.
    if (s == 0) return 0;
    if (s < 128) {
        // At s 64, d 200 this is 255 * 73 / 128 = 145.4, so 145. Where d + 2 * s is below 255 the
        // quotient is negative or zero, and the maximum makes it 0.
        const double q = std::trunc(255.0 * (d + 2 * s - 255) / (2.0 * s));
        return std::max(0, static_cast<int>(q));
    }
    // At 255 the divisor 510 - 2 * s would be zero.
    if (s == 255) return 255;
    // At s 192, d 100 this is 25500 / 126 = 202.4, so 202.
    return std::min(255, 255 * d / (510 - 2 * s));
}
// Subtracts 256, where pin light below subtracts 255: s 200, d 100 gives 400 + 100 - 256 = 244.
int WrittenLinearLight(int s, int d) { return Clamp(2 * s + d - 256); }
// The dark half caps the backdrop at 2 * s and the light half raises it to at least 2 * s - 255: s
// 50 turns 200 into 100, and s 200 turns 100 into 145.
int WrittenPinLight(int s, int d) { return s < 128 ? std::min(d, 2 * s) : std::max(d, 2 * s - 255); }

TEST_F(BlendModesTest, WholeTablesOfTheNonStandardModes) {
    struct Mode {
        int mode;
        int (*formula)(int s, int d);
    };
    const Mode modes[] = {{4, WrittenDivide},      {15, WrittenSoftLight}, {16, WrittenVividLight},
                          {17, WrittenLinearLight}, {18, WrittenPinLight}};
    for (const Mode& m : modes) {
        int bad = 0, firstS = -1, firstD = -1;
        for (int s = 0; s < 256; ++s) {
            for (int d = 0; d < 256; ++d) {
                if (T(m.mode, s, d) == m.formula(s, d)) continue;
                // Only the first pair that differs is kept for the message; the rest are counted.
                if (bad++ == 0) firstS = s, firstD = d;
            }
        }
        // The table is read again only when something differed. Otherwise firstS and firstD are
        // still -1 and would index outside it.
        EXPECT_EQ(bad, 0) << "mode " << m.mode << " first at s " << firstS << " d " << firstD << ": table "
                          << (bad ? T(m.mode, firstS, firstD) : 0) << ", formula "
                          << (bad ? m.formula(firstS, firstD) : 0);
    }
}

// Which dispatch entries are row kernels and which the table form.
enum class Row { PlainOpacity, Plain, AlphaOpacity, Alpha, Mask, MaskAlpha };

// The byte a row must write over d: a is the layer's alpha, o the opacity, w the weight the mask
// picks, and colour is false for the alpha byte in the rows that leave it alone. Each form moves
// from d towards T by a weight in 256ths, so a full weight of 256 gives T exactly.
int64_t RowFormula(Row row, int mode, int s, int d, int a, int o, int64_t w, bool colour) {
    const int t = T(mode, s, d);
    switch (row) {
        case Row::Plain: return t;
        case Row::PlainOpacity:
            if (mode == 8) return d + static_cast<int64_t>(std::trunc((t - d) * o / 256.0));
            return d + (((t - d) * o) >> 8);
        // Alpha 255 becomes the full weight 256, and alpha 0 still weighs 1.
        case Row::Alpha: return colour ? d + (((t - d) * (a + 1)) >> 8) : d;
        // Alpha and opacity are first joined into one weight with a floor of its own: alpha 127 at
        // opacity 128 gives 128 * 128 / 256 = 64. Joining them in one final shift could give other
        // bytes.
        case Row::AlphaOpacity: return colour ? d + (((t - d) * (((a + 1) * o) >> 8)) >> 8) : d;
        case Row::Mask: return colour && w > 1 ? d + (((t - d) * w) >> 8) : d;
        // Two weights in 256ths are multiplied, so the shift is 16 bits with a single floor at the
        // end.
        case Row::MaskAlpha: return colour && w > 1 ? d + (((t - d) * w * (a + 1)) >> 16) : d;
    }
    return d;
}

TEST_F(BlendModesTest, TableRowsFollowTheirFormulas) {
    // A fixed seed, so a failure comes back with the same bytes.
    std::mt19937 rng(77);
    for (int k = 0; k < 256; ++k) g_transitionWeights[k] = static_cast<int32_t>(rng() % 258);
    g_transitionWeights[0] = 1;
    g_transitionWeights[1] = 0;
    // Entries that are row kernels are checked by DispatchUsesTheKernels.
    auto isKernel = [](Row row, int mode, int o) {
        if (row == Row::Plain) return mode <= 3 || mode == 5 || mode == 6 || mode == 7 || mode == 13 || mode == 17;
        // Screen has an opacity kernel as well. It is not listed, so its bytes are checked against
        // the formula here and against the kernel in DispatchUsesTheKernels.
        if (row == Row::PlainOpacity) return mode == 0 || mode == 1;
        if (row == Row::Alpha || row == Row::AlphaOpacity) return mode <= 1;
        if (row == Row::Mask) return mode == 0 && o == 256;
        return false;
    };
    // Not a multiple of 4, 8 or 16 pixels, so a vector loop also has to finish a tail.
    constexpr size_t kPixels = 37;
    for (int mode = 0; mode < kBlendModeCount; ++mode) {
        for (Row row : {Row::PlainOpacity, Row::Plain, Row::AlphaOpacity, Row::Alpha, Row::Mask, Row::MaskAlpha}) {
            for (int o : {0, 3, 128, 255, 256}) {
                const bool full = o == 256;
                // Plain and Alpha belong to opacity 256 and their opacity twins to anything lower,
                // so the pairs that do not match are skipped. The mask rows are let through here.
                if ((row == Row::Plain || row == Row::Alpha) != full && row != Row::Mask && row != Row::MaskAlpha)
                    continue;
                // Mask-and-alpha rows exist only at the even index, so full opacity has no entry
                // of its own to try.
                if (row == Row::MaskAlpha && full) continue;
                if (isKernel(row, mode, o)) continue;
                // Weights of a real table (up to 256) and, at opacity 3, one
                // with a value above it.
                for (int k = 0; k < 256; ++k) g_transitionWeights[k] = static_cast<int32_t>(rng() % (o == 3 ? 300 : 257));
                // The two weights that must leave a pixel unchanged are always present in the
                // table.
                g_transitionWeights[0] = 1;
                g_transitionWeights[1] = 0;
                std::vector<uint8_t> dst(kPixels * 4), src(kPixels * 4), rule(kPixels * 4);
                for (auto* v : {&dst, &src, &rule}) {
                    for (auto& b : *v) b = static_cast<uint8_t>(rng());
                }
                // Rows write in place, so the formula needs the backdrop from before the call.
                const std::vector<uint8_t> before = dst;
                // Twice the mode, plus one at full opacity: mode 4 gives 8 at opacity 128 and 9 at
                // 256.
                const int index = BlendRowIndex(mode, o);
                switch (row) {
                    case Row::Plain: case Row::PlainOpacity:
                        g_blendRowPlain[index](dst.data(), src.data(), o, dst.size()); break;
                    case Row::Alpha: case Row::AlphaOpacity:
                        g_blendRowAlpha[index](dst.data(), src.data(), o, dst.size()); break;
                    // For a mask row the opacity only picks the entry; it is not passed on, and
                    // RowFormula leaves it out too.
                    case Row::Mask: g_blendRowMask[index](dst.data(), src.data(), rule.data(), 0, 0, dst.size()); break;
                    case Row::MaskAlpha:
                        g_blendRowMaskAlpha[2 * mode](dst.data(), src.data(), rule.data(), 0, 0, dst.size()); break;
                }
                int bad = 0;
                for (size_t i = 0; i < dst.size(); ++i) {
                    // The first byte of the pixel, where the mask value is read; the layer's alpha
                    // is three bytes further.
                    const size_t p = i & ~size_t{3};
                    // Plain rows blend all four bytes alike, while the other shapes leave the
                    // backdrop's alpha as it was.
                    const bool colour = (row == Row::Plain || row == Row::PlainOpacity) || (i & 3) != 3;
                    const int64_t want = RowFormula(row, mode, src[i], before[i], src[p + 3], o,
                                                    g_transitionWeights[rule[p]], colour);
                    // A weight above 256 overshoots T and can leave the byte range: d 0, T 255 and
                    // weight 299 give 297, which is stored as 41. The cast wraps the expected
                    // value in the same way.
                    if (dst[i] != static_cast<uint8_t>(want)) ++bad;
                }
                EXPECT_EQ(bad, 0) << "mode " << mode << " row " << static_cast<int>(row) << " opacity " << o;
            }
        }
    }
}

// The vector forms of the table rows against the table form: every pair of
// layer and backdrop byte in every row shape, then random rows of every
// length up to 67 pixels at every offset inside 8 bytes (the tails).
TEST_F(BlendModesTest, VectorFormsGiveTheTableRowsBytes) {
    const BlendModeRows& table = *GetBlendRowForm(BlendRowForm::Table);
    std::vector<std::pair<const char*, const BlendModeRows*>> forms;
    for (auto [name, form] : {std::pair{"sse2", BlendRowForm::Sse2}, std::pair{"avx2", BlendRowForm::Avx2},
                              std::pair{"avx512", BlendRowForm::Avx512},
                              std::pair{"avx512 vbmi", BlendRowForm::Avx512Vbmi}}) {
        // A form that the host cannot run comes back as null and is left out.
        if (const BlendModeRows* rows = GetBlendRowForm(form)) forms.emplace_back(name, rows);
    }
    if (forms.empty()) GTEST_SKIP() << "no vector forms on this host";
    struct Shape {
        const char* name;
        // A pointer to a member array, so one loop can take the same row shape from the table form
        // and from a vector form.
        BlendRowFn (BlendModeRows::*rows)[kBlendModeCount];
        bool perPixel;
        std::vector<int> opacities;
    };
    // The opacities -3 and 300 lie outside 0 to 256; the vector forms must treat them exactly as
    // the table form does.
    const Shape shapes[] = {
        {"plain", &BlendModeRows::mPlain, false, {256}},
        {"plain opacity", &BlendModeRows::mPlainOpacity, false, {0, 1, 77, 128, 255, 256, -3, 300}},
        {"alpha", &BlendModeRows::mAlpha, true, {256}},
        {"alpha opacity", &BlendModeRows::mAlphaOpacity, true, {0, 1, 77, 128, 255, 256, -3, 300}},
    };
    std::mt19937 rng(34);
    // Pair k = (s, d) = (k >> 8, k & 255): byte k of the byte rows, the three
    // colour bytes of pixel k of the pixel rows (alpha random).
    std::vector<uint8_t> pairSrc(65536 * 4), pairDst(65536 * 4);
    for (size_t f = 0; f < forms.size(); ++f) {
        const auto& [formName, form] = forms[f];
        for (const Shape& shape : shapes) {
            // Starts at 3 because modes 0 to 2 do not use the per-mode tables that T reads through
            // BlendLut.
            for (int mode = 3; mode < kBlendModeCount; ++mode) {
                const BlendRowFn ref = (table.*shape.rows)[mode], fast = (form->*shape.rows)[mode];
                ASSERT_NE(fast, nullptr) << formName << " " << shape.name << " mode " << mode;
                // A row shared with a form before this one was checked there.
                if (std::any_of(forms.begin(), forms.begin() + f, [&](const auto& earlier) {
                        return (earlier.second->*shape.rows)[mode] == fast;
                    })) {
                    continue;
                }
                // Byte rows cover a pair with each byte. Pixel rows need four bytes for it, since
                // the fourth is alpha.
                const size_t bytes = shape.perPixel ? 65536 * 4 : 65536;
                for (size_t k = 0; k < 65536; ++k) {
                    if (shape.perPixel) {
                        for (int c = 0; c < 3; ++c) {
                            pairSrc[4 * k + c] = static_cast<uint8_t>(k >> 8);
                            pairDst[4 * k + c] = static_cast<uint8_t>(k);
                        }
                        pairSrc[4 * k + 3] = static_cast<uint8_t>(rng());
                        pairDst[4 * k + 3] = static_cast<uint8_t>(rng());
                    } else {
                        pairSrc[k] = static_cast<uint8_t>(k >> 8);
                        pairDst[k] = static_cast<uint8_t>(k);
                    }
                }
                for (int o : shape.opacities) {
                    // Both rows start from the same untouched backdrop at every opacity, because
                    // each call overwrites its destination.
                    std::vector<uint8_t> want(pairDst.begin(), pairDst.begin() + bytes), got = want;
                    ref(want.data(), pairSrc.data(), o, bytes);
                    fast(got.data(), pairSrc.data(), o, bytes);
                    size_t bad = 0, first = 0;
                    for (size_t i = 0; i < bytes; ++i) {
                        if (want[i] != got[i] && bad++ == 0) first = i;
                    }
                    EXPECT_EQ(bad, 0u) << formName << " " << shape.name << " mode " << mode << " opacity " << o
                                       << ": first at byte " << first << " (s " << int(pairSrc[first]) << ", d "
                                       << int(pairDst[first]) << "): " << int(got[first]) << " for "
                                       << int(want[first]);
                }
                int mismatches = 0;
                for (size_t len = 0; len <= 67; ++len) {
                    for (size_t off = 0; off < 8; ++off) {
                        // With eight opacities, each length meets all of them over its eight
                        // offsets; the shapes with a single opacity always get that one.
                        const int o = shape.opacities[(len + off) % shape.opacities.size()];
                        // Both destinations share an offset, while the source steps by 3 and so
                        // differs from them except at 0 and 4. This tries rows whose two pointers
                        // are not aligned alike.
                        OffsetRow a(len * 4, off), b(len * 4, off), src(len * 4, (off * 3) % 8);
                        for (size_t i = 0; i < len * 4; ++i) {
                            a.data[i] = b.data[i] = static_cast<uint8_t>(rng());
                            src.data[i] = static_cast<uint8_t>(rng());
                        }
                        ref(a.data, src.data, o, len * 4);
                        fast(b.data, src.data, o, len * 4);
                        // Compares 8 bytes beyond the row as well, so a vector tail that writes
                        // too far is caught. At most three failures are reported for each shape
                        // and mode, to keep the output readable.
                        if (!std::equal(a.data, a.data + len * 4 + 8, b.data) && ++mismatches <= 3) {
                            ADD_FAILURE() << formName << " " << shape.name << " mode " << mode << " length " << len
                                          << " offset " << off << " opacity " << o;
                        }
                    }
                }
            }
        }
    }
}

// With the SSE2 kernels allowed the dispatch takes the fastest vector form;
// with them turned off (settings), the table form.
TEST_F(BlendModesTest, VectorFormsFollowTheKernelSettings) {
    const BlendModeRows* table = GetBlendRowForm(BlendRowForm::Table);
    const BlendModeRows* vbmi = g_cpuHasAvx2 ? GetBlendRowForm(BlendRowForm::Avx512Vbmi) : nullptr;
    const BlendModeRows* avx512 = g_cpuHasAvx2 ? GetBlendRowForm(BlendRowForm::Avx512) : nullptr;
    const BlendModeRows* avx2 = g_cpuHasAvx2 ? GetBlendRowForm(BlendRowForm::Avx2) : nullptr;
    // The order of preference is VBMI, AVX-512, AVX2 and then SSE2; the first three count only
    // where g_cpuHasAvx2 is set.
    const BlendModeRows* fast = vbmi ? vbmi : avx512 ? avx512 : avx2 ? avx2 : GetBlendRowForm(BlendRowForm::Sse2);
    if (!fast) GTEST_SKIP() << "no vector forms on this host";
    for (uint8_t allowSse2 : {1, 0}) {
        g_allowSse2 = allowSse2;
        // The flag acts through these two calls, so both are repeated after every change of it.
        InstallRowKernels();
        BuildBlendTables();
        const BlendModeRows* want = allowSse2 ? fast : table;
        for (int m = 3; m < kBlendModeCount; ++m) {
            EXPECT_EQ(g_blendRowAlpha[2 * m + 1], want->mAlpha[m]) << "mode " << m << " allowed " << int(allowSse2);
            EXPECT_EQ(g_blendRowAlpha[2 * m], want->mAlphaOpacity[m]) << "mode " << m;
            // Screen is left out because its opacity entry is a row kernel and not a row of these
            // forms.
            if (m != 5) {
                EXPECT_EQ(g_blendRowPlain[2 * m], want->mPlainOpacity[m]) << "mode " << m;
            }
        }
        // Many modes have a kernel for the plain row at full opacity. Divide has none, so its
        // entry must come from the chosen form.
        EXPECT_EQ(g_blendRowPlain[2 * 4 + 1], want->mPlain[4]);
    }
    // The last pass left the table form installed, so the dispatch is put back for the tests that
    // follow.
    g_allowSse2 = 1;
    InstallRowKernels();
    BuildBlendTables();
}

TEST_F(BlendModesTest, DispatchUsesTheKernels) {
    // Compare a dispatch entry with the kernel it stands for on a random row.
    std::mt19937 rng(5);
    // Runs both on copies of the same random row of 11 pixels. The callers wrap each side in a
    // lambda with the same three arguments, and rows without a mask ignore the last.
    auto same = [&](auto entry, auto kernel) {
        std::vector<uint8_t> a(44), b, src(44), rule(44);
        for (auto* v : {&a, &src, &rule}) {
            for (auto& x : *v) x = static_cast<uint8_t>(rng());
        }
        b = a;
        entry(a.data(), src.data(), rule.data());
        kernel(b.data(), src.data(), rule.data());
        return a == b;
    };
    const RowKernels& k = g_rowKernels;
    // Below 256, so it belongs to the even entries, which take an opacity.
    const int o = 200;
    EXPECT_TRUE(same([](uint8_t* d, const uint8_t* s, const uint8_t*) { g_blendRowPlain[1](d, s, 256, 44); },
                     [&](uint8_t* d, const uint8_t* s, const uint8_t*) { k.RowKernelCopy(d, s, 44); }));
    EXPECT_TRUE(same([&](uint8_t* d, const uint8_t* s, const uint8_t*) { g_blendRowPlain[0](d, s, o, 44); },
                     [&](uint8_t* d, const uint8_t* s, const uint8_t*) { k.RowKernelLerp(d, s, o, 44); }));
    EXPECT_TRUE(same([](uint8_t* d, const uint8_t* s, const uint8_t*) { g_blendRowAlpha[1](d, s, 256, 44); },
                     [&](uint8_t* d, const uint8_t* s, const uint8_t*) { k.RowKernelOverAlpha(d, s, 44); }));
    EXPECT_TRUE(same([&](uint8_t* d, const uint8_t* s, const uint8_t*) { g_blendRowAlpha[0](d, s, o, 44); },
                     [&](uint8_t* d, const uint8_t* s, const uint8_t*) { k.RowKernelOverAlphaOpacity(d, s, o, 44); }));
    // The values 100 and 60 go to both sides, so the mask entry must hand its two extra arguments
    // on unchanged.
    EXPECT_TRUE(same([](uint8_t* d, const uint8_t* s, const uint8_t* r) { g_blendRowMask[1](d, s, r, 100, 60, 44); },
                     [&](uint8_t* d, const uint8_t* s, const uint8_t* r) { k.RowKernelRuleMix(d, s, r, 100, 60, 44); }));
    EXPECT_TRUE(same([](uint8_t* d, const uint8_t* s, const uint8_t*) { g_blendRowPlain[3](d, s, 256, 44); },
                     [&](uint8_t* d, const uint8_t* s, const uint8_t*) { k.RowKernelAdd(d, s, 44); }));
    EXPECT_TRUE(same([&](uint8_t* d, const uint8_t* s, const uint8_t*) { g_blendRowPlain[2](d, s, o, 44); },
                     [&](uint8_t* d, const uint8_t* s, const uint8_t*) { k.RowKernelAddOpacity(d, s, o, 44); }));
    EXPECT_TRUE(same([](uint8_t* d, const uint8_t* s, const uint8_t*) { g_blendRowAlpha[3](d, s, 256, 44); },
                     [&](uint8_t* d, const uint8_t* s, const uint8_t*) { k.RowKernelAddAlpha(d, s, 0, 44); }));
    EXPECT_TRUE(same([&](uint8_t* d, const uint8_t* s, const uint8_t*) { g_blendRowAlpha[2](d, s, o, 44); },
                     [&](uint8_t* d, const uint8_t* s, const uint8_t*) { k.RowKernelAddAlphaOpacity(d, s, o, 44); }));
    // Entry 10 is mode 5, screen, below full opacity.
    EXPECT_TRUE(same([&](uint8_t* d, const uint8_t* s, const uint8_t*) { g_blendRowPlain[10](d, s, o, 44); },
                     [&](uint8_t* d, const uint8_t* s, const uint8_t*) { k.RowKernelScreenOpacity(d, s, o, 44); }));
    struct PlainKernel {
        int mode;
        // A pointer to the kernel's slot in RowKernels, so that the installed function is looked
        // up when it is called.
        void (*RowKernels::*kernel)(uint8_t*, const uint8_t*, size_t);
    };
    const PlainKernel plain[] = {
        {2, &RowKernels::RowKernelSubtract},  {3, &RowKernels::RowKernelMultiply}, {5, &RowKernels::RowKernelScreen},
        {6, &RowKernels::RowKernelLighten},   {7, &RowKernels::RowKernelDarken},   {13, &RowKernels::RowKernelLinearBurn},
        {17, &RowKernels::RowKernelLinearLight},
    };
    for (const PlainKernel& p : plain) {
        EXPECT_TRUE(same([&](uint8_t* d, const uint8_t* s, const uint8_t*) { g_blendRowPlain[2 * p.mode + 1](d, s, 256, 44); },
                         [&](uint8_t* d, const uint8_t* s, const uint8_t*) { (k.*p.kernel)(d, s, 44); }))
            << "mode " << p.mode;
    }
    // The odd mask-and-alpha entries are never filled.
    for (int m = 0; m < kBlendModeCount; ++m) EXPECT_EQ(g_blendRowMaskAlpha[2 * m + 1], nullptr);
}

TEST_F(BlendModesTest, EdgeCases) {
    // Opacity 255 takes the opacity row, one below the full result where T is
    // 255 above d.
    uint8_t d[4] = {0, 0, 0, 0}, s[4] = {255, 255, 255, 255};
    // 255 * 255 / 256 is just above 254 and is floored.
    g_blendRowPlain[BlendRowIndex(1, 255)](d, s, 255, 4);
    EXPECT_EQ(d[0], 254);
    uint8_t d2[4] = {0, 0, 0, 0};
    g_blendRowPlain[BlendRowIndex(1, 256)](d2, s, 256, 4);
    EXPECT_EQ(d2[0], 255);
    // Difference rounds its opacity step toward zero (floor would give 197).
    uint8_t dd[4] = {200, 200, 200, 200}, ss[4] = {190, 190, 190, 190};
    // T is 10, so the step is (10 - 200) * 3 / 256 = -2.2, cut to -2.
    g_blendRowPlain[BlendRowIndex(8, 3)](dd, ss, 3, 4);
    EXPECT_EQ(dd[0], 198);
    // A mask weight of 256 gives T exactly; 1 or less leaves the pixel.
    for (int k = 0; k < 256; ++k) g_transitionWeights[k] = k < 128 ? 1 - (k & 1) : 256;
    uint8_t md[8] = {100, 100, 100, 7, 100, 100, 100, 7}, ms[8] = {50, 200, 128, 0, 50, 200, 128, 0};
    // The first pixel's mask byte 200 picks weight 256. The second's is 10, an even value below
    // 128, and picks weight 1, so that pixel stays as it is.
    uint8_t rule[8] = {200, 0, 0, 0, 10, 0, 0, 0};
    g_blendRowMask[BlendRowIndex(10, 100)](md, ms, rule, 0, 0, 8);
    EXPECT_EQ(md[0], T(10, 50, 100));
    EXPECT_EQ(md[1], T(10, 200, 100));
    // The alpha byte is kept even at full weight.
    EXPECT_EQ(md[3], 7);
    EXPECT_EQ(md[4], 100);
    // Mask and alpha: weight 256 and an opaque pixel (W = 65536) give T.
    uint8_t ad[4] = {100, 100, 100, 7}, as[4] = {50, 200, 128, 255};
    g_blendRowMaskAlpha[2 * 10](ad, as, rule, 0, 0, 4);
    EXPECT_EQ(ad[0], T(10, 50, 100));
    EXPECT_EQ(ad[2], T(10, 128, 100));
    // Alpha rows at A = 0 still move a colour byte by -1 where T is below d.
    uint8_t zd[4] = {100, 100, 100, 100}, zs[4] = {10, 200, 100, 0};
    // The weight is 0 + 1. For the first byte T is 10, and (10 - 100) / 256 floors to -1, giving
    // 99; for the second T equals the backdrop, so nothing moves.
    g_blendRowAlpha[BlendRowIndex(7, 256)](zd, zs, 256, 4);
    EXPECT_EQ(zd[0], 99);
    EXPECT_EQ(zd[1], 100);
    // Stored values outside the ranges do not index past the tables.
    EXPECT_EQ(BlendRowIndex(19, 256), 1);
    // A mode outside the list counts as mode 0, so the opacity alone chooses between entries 0 and
    // 1.
    EXPECT_EQ(BlendRowIndex(-3, 100), 0);
    // Opacity is limited to 0..256 in effect: 300 is full and gives 2 * 4 + 1, while -5 gives 2 *
    // 4.
    EXPECT_EQ(BlendRowIndex(4, 300), 9);
    EXPECT_EQ(BlendRowIndex(4, -5), 8);
    EXPECT_EQ(BlendOpacity(-5), 0);
    EXPECT_EQ(BlendOpacity(999), 256);
}

}  // namespace
