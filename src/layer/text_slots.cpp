/*
 * Keeps the installed fonts as parallel vectors that share one index, and the text slots whose
 * mFace is such an index. The list and face accessors go through EnsureFontList, directly or by
 * way of ValidFont, so a deferred list is read on first use. They act on the slot in
 * g_currentFontSlot, so a caller selects a slot before it sets or reads a face. The message
 * buffers are separate: CreateTextState allocates them once and publishes them through
 * g_textState.
 */
#include "layer/text_slots.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/sjis_literal.h"
#include "platform/fonts.h"

std::vector<std::string> g_fontNames;
std::vector<int8_t> g_fontPitch;
std::vector<uint8_t> g_fontNonJapanese;
int32_t g_fontCount = 0;
TextSlot g_textSlots[kTextSlotCount];
int32_t g_currentFontSlot = 0;
TextState* g_textState = nullptr;
uint16_t g_inkCount[256];
uint8_t g_coverageAlpha[32];
int32_t g_cellSize[kTextSizeMax + 1];

namespace {

// The record and its buffers live for the whole run.
std::unique_ptr<TextState> s_textState;
// These own the memory; mText and mCodes in the TextState are plain pointers into them.
std::unique_ptr<char[]> s_messageText, s_messageCodes;

// Set at start-up: the list and the slots' faces are read the first time
// anything asks for them (EnsureFontList), so nothing waits for the host's
// font configuration before then.
bool g_fontListPending = false;

int32_t ClampSlot(int32_t slot) { return slot < 0 || slot >= kTextSlotCount ? 0 : slot; }

bool ValidFont(int32_t index) {
    EnsureFontList();
    return index >= 0 && index < g_fontCount;
}

// Leaves the slot as if nothing had been built: the -1 keys match no real size or face. A repeated
// call finds mFont null and closes nothing.
void ForgetGlyphCache(TextSlot& s) {
    if (s.mFont) plat::Fonts().CloseFont(s.mFont);
    s.mFont = nullptr;
    s.mCell.clear();
    s.mCellEdge = 0;
    s.mCacheWidth = s.mCacheHeight = s.mCacheFontHeight = s.mCacheBold = s.mCacheFace = -1;
    s.mLastChar.clear();
    s.mLastWidth = s.mLastHeight = 0;
}

}  // namespace

void InitTextSlots() {
    for (int b = 0; b < 256; ++b) {
        int high = 0, low = 0;
        for (int bit = 0; bit < 4; ++bit) {
            high += !(b & (0x10 << bit));
            low += !(b & (0x01 << bit));
        }
        // Example: 0x3F has two clear bits in its high nibble and none in the low one, giving 2 *
        // 256 + 0 = 512.
        g_inkCount[b] = static_cast<uint16_t>(high * 256 + low);
    }
    // 14 samples give 252; from 15 on the product passes 255 and is capped.
    for (int n = 0; n < 32; ++n) g_coverageAlpha[n] = static_cast<uint8_t>(n * 18 < 255 ? n * 18 : 255);
    // The division drops the remainder, so widths 16 to 23 share the edge 128. Each edge is a
    // multiple of 32, which keeps cell rows at whole bytes.
    for (int s = 0; s <= kTextSizeMax; ++s) g_cellSize[s] = 32 * (s / 8) + 64;
    for (TextSlot& s : g_textSlots) {
        s.mWidth = 20;
        s.mHeight = 20;
        s.mColour1 = 0xFFFFFF;
        s.mColour2 = 0xFFFFFF;
        s.mGradient = 1;
        s.mOrientation = 0;
        s.mOverlay = 0;
        s.mBold = 0;
        s.mSmoothing = 1;
        ForgetGlyphCache(s);
    }
}

namespace {

// The installed families and every slot's default face; the current slot
// and the slots' styles stay as they are.
void ReadFontList() {
    const std::vector<plat::FontFamily> families = plat::Fonts().ListFamilies();
    g_fontNames.clear();
    g_fontPitch.clear();
    g_fontNonJapanese.clear();
    for (const plat::FontFamily& f : families) {
        g_fontNames.push_back(f.name);
        g_fontPitch.push_back(f.pitchClass);
        g_fontNonJapanese.push_back(f.nonJapanese);
    }
    // Must be set before the face search below, which loops up to this count.
    g_fontCount = static_cast<int32_t>(g_fontNames.size());
    static const char8_t* const kDefaultFaces[] = {u8"ＭＳ ゴシック", u8"標準ゴシック", u8"ＭＳ Ｐゴシック", u8"ＭＳ 明朝",
                                                    u8"標準明朝"};
    const int32_t current = g_currentFontSlot;
    for (int slot = 0; slot < kTextSlotCount; ++slot) {
        // FindFontFace writes to the current slot only, so each slot is made current in turn and
        // the caller's choice is put back afterwards.
        SetCurrentFontSlot(slot);
        // Face 0 stays when none of the default names is installed; with an empty list it is not a
        // valid index either, and the getters return their fallbacks.
        g_textSlots[slot].mFace = 0;
        for (const char8_t* face : kDefaultFaces) {
            if (FindFontFace(Sj(face))) break;
        }
    }
    SetCurrentFontSlot(current);
}

}  // namespace

void BuildFontList() {
    g_fontListPending = false;
    ReadFontList();
    SetCurrentFontSlot(0);
    InitTextSlots();
}

void DeferFontList() {
    SetCurrentFontSlot(0);
    InitTextSlots();
    g_fontListPending = true;
}

void EnsureFontList() {
    if (!g_fontListPending) return;
    // Cleared before the read: ReadFontList calls FindFontFace, which comes back here and would
    // otherwise recurse without end.
    g_fontListPending = false;
    ReadFontList();
}

namespace {
void ClearMessageBuffersNow(TextState& t) {
    t.mDirty = 0;
    t.mTextLength = t.mCodeLength = t.mSpare1 = t.mSpare2 = 0;
    std::memset(t.mText, 0, kMessageBufferSize);
    std::memset(t.mCodes, 0, kMessageBufferSize);
}
}  // namespace

int CreateTextState() {
    if (!s_textState) {
        s_textState.reset(new (std::nothrow) TextState{});
        s_messageText.reset(new (std::nothrow) char[kMessageBufferSize]);
        s_messageCodes.reset(new (std::nothrow) char[kMessageBufferSize]);
        if (!s_textState || !s_messageText || !s_messageCodes) {
            // Dropping the record makes the next call try all three allocations again.
            s_textState.reset();
            return 1;
        }
    }
    TextState& t = *s_textState;
    // A repeated call keeps the allocations but resets every field, so the buffer pointers are set
    // again below.
    t = TextState{};
    t.mWidth = 20;
    t.mHeight = 20;
    t.mColour1 = 0xFFFFFF;
    t.mColour2 = -1;
    t.mGradient = 1;
    t.mSmoothing = 1;
    // Needed for the ClearTextBuffers call below, which skips a clean record; the new buffers are
    // not yet zeroed.
    t.mDirty = 1;
    t.mText = s_messageText.get();
    t.mCodes = s_messageCodes.get();
    g_textState = &t;
    ClearTextBuffers();
    return 0;
}

void ReleaseGlyphFonts() {
    for (TextSlot& s : g_textSlots) ForgetGlyphCache(s);
}

int SetCurrentFontSlot(int32_t slot) {
    g_currentFontSlot = ClampSlot(slot);
    return 0;
}

TextSlot& CurrentTextSlot() { return g_textSlots[ClampSlot(g_currentFontSlot)]; }

int SetSlotFace(int32_t index) {
    // The check may read the deferred list, which assigns a face to every slot, so it has to come
    // before the assignment.
    if (!ValidFont(index)) return 0;
    CurrentTextSlot().mFace = index;
    return 1;
}

int32_t GetSlotFace() {
    EnsureFontList();
    return CurrentTextSlot().mFace;
}

const char* GetSlotFaceName() { return GetFontName(GetSlotFace()); }

int8_t GetSlotFacePitch() {
    const int32_t face = GetSlotFace();
    return ValidFont(face) ? g_fontPitch[static_cast<size_t>(face)] : -1;
}

// The pointer belongs to g_fontNames and is invalid once the list is read again.
const char* GetFontName(int32_t index) { return ValidFont(index) ? g_fontNames[static_cast<size_t>(index)].c_str() : ""; }

uint8_t GetFontNonJapanese(int32_t index) { return ValidFont(index) ? g_fontNonJapanese[static_cast<size_t>(index)] : 1; }

int32_t GetFontCount() {
    EnsureFontList();
    return g_fontCount;
}

int FindFontFace(const char* name) {
    EnsureFontList();
    for (int32_t k = 0; k < g_fontCount; ++k) {
        if (g_fontNames[static_cast<size_t>(k)] == name) return SetSlotFace(k);
    }
    return 0;
}

int ClearTextBuffers() {
    TextState* t = g_textState;
    if (!t || t->mDirty == 0) return 0;
    ClearMessageBuffersNow(*t);
    return 0;
}
