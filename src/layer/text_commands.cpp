/*
 * Sets and reads the text style for scripts. The style command picks a slot, writes the given
 * values into it and, for slot 0, into the live text state as well, then makes slot 0 current
 * again. The query answers one value a call, taken from the live state, the font list or a
 * measurement, into the target variable. The start-up steps at the end connect the message buffers
 * to the scheduler and the system variables and create the text state.
 */
#include "layer/text_commands.h"

#include <algorithm>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "layer/message_text.h"
#include "layer/text_draw.h"
#include "layer/text_slots.h"
#include "vm/assign_ops.h"
#include "vm/command_args.h"
#include "vm/command_ids.h"
#include "vm/scheduler.h"
#include "vm/system_variables.h"
#include "vm/variables.h"

namespace {

// Parameter ids of command 26.
enum StyleParam : uint8_t {
    kStyleSlot = 0,
    kStyleFontNumber = 1,
    kStyleFaceName = 2,
    kStyleSmoothing = 3,
    kStyleColour1 = 4,
    kStyleColour2 = 5,
    kStyleGradient = 6,
    kStyleOrientation = 7,
    kStyleOverlay = 8,
    kStyleWidth = 9,
    kStyleHeight = 10,
    kStyleBold = 11,
};

// Parameter ids of command 27.
enum QueryParam : uint8_t {
    kQueryFontNumber = 0,
    kQueryFaceName = 1,
    kQuerySmoothing = 2,
    kQueryColour1 = 3,
    kQueryColour2 = 4,
    kQueryGradient = 5,
    kQueryOrientation = 6,
    kQueryOverlay = 7,
    kQueryWidth = 8,
    kQueryHeight = 9,
    kQueryBold = 10,
    kQueryFontCount = 11,
    kQueryZero = 12,
    kQueryNonJapanese = 13,
    kQueryMeasuredWidth = 14,
    kQueryMeasuredHeight = 15,
    kQueryText = 17,
    kQueryTarget = 18,
};

// A style value of ids 4-11: its field in a slot and in TextState, and the
// bounds its operators clamp to.
struct StyleField {
    StyleParam mParam;
    int64_t mMax;
    void (*mStore)(TextSlot& slot, TextState* live, int64_t value);
    int64_t (*mLive)(const TextState& t);
};

// The cast loses nothing here: the values come clamped to 0 to mMax, and 8 and 1 fit an int8_t,
// 0xFFFFFF an int32_t.
template <class T>
T Narrow(int64_t v) {
    return static_cast<T>(v);
}

constexpr StyleField kStyleFields[] = {
    {kStyleColour1, 0xFFFFFF,
     [](TextSlot& s, TextState* t, int64_t v) { s.mColour1 = Narrow<int32_t>(v); if (t) t->mColour1 = s.mColour1; },
     [](const TextState& t) -> int64_t { return t.mColour1; }},
    {kStyleColour2, 0xFFFFFF,
     [](TextSlot& s, TextState* t, int64_t v) { s.mColour2 = Narrow<int32_t>(v); if (t) t->mColour2 = s.mColour2; },
     [](const TextState& t) -> int64_t { return t.mColour2; }},
    {kStyleGradient, 8,
     [](TextSlot& s, TextState* t, int64_t v) { s.mGradient = Narrow<int8_t>(v); if (t) t->mGradient = s.mGradient; },
     [](const TextState& t) -> int64_t { return t.mGradient; }},
    {kStyleOrientation, 8,
     [](TextSlot& s, TextState* t, int64_t v) { s.mOrientation = Narrow<int8_t>(v); if (t) t->mOrientation = s.mOrientation; },
     [](const TextState& t) -> int64_t { return t.mOrientation; }},
    {kStyleOverlay, 1,
     [](TextSlot& s, TextState* t, int64_t v) { s.mOverlay = Narrow<int8_t>(v); if (t) t->mOverlay = s.mOverlay; },
     [](const TextState& t) -> int64_t { return t.mOverlay; }},
    {kStyleWidth, kTextSizeMax,
     [](TextSlot& s, TextState* t, int64_t v) { s.mWidth = Narrow<int32_t>(v); if (t) t->mWidth = s.mWidth; },
     [](const TextState& t) -> int64_t { return t.mWidth; }},
    {kStyleHeight, kTextSizeMax,
     [](TextSlot& s, TextState* t, int64_t v) { s.mHeight = Narrow<int32_t>(v); if (t) t->mHeight = s.mHeight; },
     [](const TextState& t) -> int64_t { return t.mHeight; }},
    {kStyleBold, 1,
     [](TextSlot& s, TextState* t, int64_t v) { s.mBold = Narrow<int32_t>(v); if (t) t->mBold = Narrow<int8_t>(v); },
     [](const TextState& t) -> int64_t { return t.mBold; }},
};

// Font number n (1-based) checked against the list: 101010 below 1, 101240
// above the count (both fatal).
bool CheckFontNumber(int64_t n) {
    // With an empty list no number passes: 0 gives the first report, 1 the second.
    if (n < 1) {
        ReportErrorAt(101010, 1, n, static_cast<int32_t>(1));
        return false;
    }
    if (n > GetFontCount()) {
        ReportErrorAt(101240, 1, n, g_fontCount);
        return false;
    }
    return true;
}

// Takes the parameters in a fixed order: slot, font, smoothing, then the table. A bad font number
// stops the command before the later ones are stored, but the slot stays selected, which is why
// CmdTextStyle resets it.
uint8_t ApplyTextStyle() {
    if (ArgGiven(kStyleSlot)) SetCurrentFontSlot(static_cast<int32_t>(std::clamp<int64_t>(ArgInt(kStyleSlot), 0, kTextSlotCount - 1)));
    TextSlot& slot = CurrentTextSlot();
    TextState* live = g_currentFontSlot == 0 ? g_textState : nullptr;
    if (ArgGiven(kStyleFontNumber)) {
        const int64_t n = ArgInt(kStyleFontNumber);
        if (!CheckFontNumber(n)) return kHandlerStop;
        // Scripts count fonts from 1, the list from 0: font 1 is face 0.
        SetSlotFace(static_cast<int32_t>(n - 1));
    }
    if (ArgGiven(kStyleFaceName)) FindFontFace(ArgText(kStyleFaceName));
    if (ArgGiven(kStyleSmoothing)) {
        // Only the low byte is kept, without operator or clamp: 257 is stored as 1.
        slot.mSmoothing = static_cast<int8_t>(ArgInt(kStyleSmoothing) & 0xFF);
        if (live) live->mSmoothing = slot.mSmoothing;
    }
    // The rows below read their starting value from the text state, so without one they are
    // skipped; font and smoothing are already handled by then.
    if (!g_textState) return kHandlerContinue;
    for (const StyleField& f : kStyleFields) {
        if (!ArgGiven(f.mParam)) continue;
        // The operator works on the live value (slot 0's) whatever the slot.
        const int64_t value = ApplyAssignOpClamped(ArgAssignOp(f.mParam), f.mLive(*g_textState), ArgInt(f.mParam), 0, f.mMax);
        // For slot 3 live is null and the result goes to the slot alone, so a second command on
        // that slot starts again from the unchanged live value.
        f.mStore(slot, live, value);
    }
    return kHandlerContinue;
}

// Text measured by the query: the live size and weight with the current
// slot's face.
int32_t MeasureQueryText(bool wantHeight) {
    const TextState& t = *g_textState;
    int32_t w = 0, h = 0;
    MeasureGlyph(ArgText(kQueryText), t.mWidth, t.mHeight, t.mBold, t.mSmoothing, &w, &h);
    return wantHeight ? h : w;
}

bool GivenAsOne(uint8_t param) { return ArgGiven(param) && ArgInt(param) == 1; }

}  // namespace

uint8_t CmdTextStyle() {
    if (!FetchCommandArgs(kCmdTextStyle)) return kHandlerStop;
    const uint8_t result = ApplyTextStyle();
    // Also reached when the style was refused, so code that draws later finds slot 0 current.
    SetCurrentFontSlot(0);
    return result;
}

uint8_t CmdTextStyleQuery() {
    if (!FetchCommandArgs(kCmdTextStyleQuery)) return kHandlerStop;
    if (!g_textState) return kHandlerContinue;
    const TextState& t = *g_textState;
    ArgTarget target{};
    const bool haveTarget = ArgVarTarget(kQueryTarget, &target);
    // Without a target the answer is dropped and the script goes on. A failed store stops the
    // script only when a quit is requested too.
    auto number = [&](int64_t value) -> uint8_t {
        if (haveTarget && SetVarElementNumber(target.mId, target.mElement, value) != 0 && QuitRequested()) return kHandlerStop;
        return kHandlerContinue;
    };
    // The first parameter given in this order wins and the rest are not looked at: colour 1 and
    // width together answer colour 1.
    if (ArgGiven(kQuerySmoothing)) return number(t.mSmoothing);
    if (ArgGiven(kQueryColour1)) return number(t.mColour1);
    if (ArgGiven(kQueryColour2)) return number(t.mColour2);
    if (ArgGiven(kQueryGradient)) return number(t.mGradient);
    if (ArgGiven(kQueryOrientation)) return number(t.mOrientation);
    if (ArgGiven(kQueryOverlay)) return number(t.mOverlay);
    if (ArgGiven(kQueryWidth)) return number(t.mWidth);
    if (ArgGiven(kQueryHeight)) return number(t.mHeight);
    if (ArgGiven(kQueryBold)) return number(t.mBold);
    if (GivenAsOne(kQueryFontCount)) return number(GetFontCount());
    if (ArgGiven(kQueryZero)) return number(0);
    if (ArgGiven(kQueryMeasuredWidth)) return number(MeasureQueryText(false));
    if (ArgGiven(kQueryMeasuredHeight)) return number(MeasureQueryText(true));
    const bool faceName = GivenAsOne(kQueryFaceName);
    if (faceName || GivenAsOne(kQueryNonJapanese)) {
        // Without a number the current slot's face is meant, brought to the 1-based count that
        // CheckFontNumber expects.
        const int64_t n = ArgGiven(kQueryFontNumber) ? ArgInt(kQueryFontNumber) : GetSlotFace() + 1;
        if (!CheckFontNumber(n)) return kHandlerStop;
        const int32_t index = static_cast<int32_t>(n - 1);
        if (!faceName) return number(GetFontNonJapanese(index));
        if (haveTarget && SetVarElementString(target.mId, target.mElement, GetFontName(index)) != 0 && QuitRequested()) return kHandlerStop;
        return kHandlerContinue;
    }
    // Reached when nothing above answered, for example with a font number alone.
    return number(0);
}

void CreateTextStateAtStartup() {
    // The hooks come first and stay even if the text state cannot be made: the buffer functions
    // look g_textState up at each call and cope with null.
    InstallTextHooks();
    if (CreateTextState() != 0) ReportError(104030, 1, "");
}

void BuildFontListAtStartup() { DeferFontList(); }

void ReleaseGlyphGdi() { ReleaseGlyphFonts(); }

void InstallTextHooks() {
    g_schedulerHooks.clearTextBuffers = [] { ClearTextBuffers(); };
    g_sysVarSources.messageBuffer = MessageBuffer;
    g_sysVarSources.setMessageBuffer = StoreMessageBuffer;
}
