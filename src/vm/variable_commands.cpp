/*
 * Carries out script commands that declare variables, rework their texts and arrays, answer
 * questions about them and set the option bytes. Each handler first fetches its arguments and
 * stops if that fails, then reads them by parameter number through the Arg functions. Declarations
 * evaluate the first argument as a reference to learn the variable and its sizes, then pass the
 * work to the DefineVar functions. The text and query commands resolve parameters 0 and 1 to a
 * source and a target element and choose the operation by which other parameters are given. The
 * order of those tests matters, since some operations end the command and others let the next one
 * run.
 */
#include "vm/variable_commands.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/utilities.h"
#include "vm/assign_ops.h"
#include "vm/command_args.h"
#include "vm/expression.h"
#include "vm/save_data.h"
#include "vm/script_data.h"
#include "vm/text_forms.h"
#include "vm/variables.h"

namespace {

// Holds the initial text of one declaration; DefineVarString copies it into every element, so the
// next declaration may overwrite it.
char g_declareText[kTextBufferSize];

// Shared by the three declaration commands. The type comes from the command, not from the
// variable's present type, so a declaration can also change the type.
uint8_t Declare(CommandId cmd, uint8_t type) {
    if (!FetchCommandArgs(cmd)) return kHandlerStop;
    ArgumentRecord* r = CurrentArgRecords();
    const uint8_t argc = CurrentArgCount();
    if (argc < 1 || !r) {
        ReportErrorAt(900050, 1, static_cast<int64_t>(cmd));
        return kHandlerStop;
    }
    // The first record names the variable; its subscripts are the sizes.
    g_exprRefOnly = 1;
    // Evaluated for its side effects: it leaves the variable in g_lastVarRef and the sizes in the
    // subscript globals. The reference-only flag must be cleared right after, or the initial value
    // below would be evaluated in that mode too.
    EvalExprInt(ArgCode(r[0]), r[0].mLength);
    g_exprRefOnly = 0;
    if (g_exprFailed) return kHandlerStop;
    VarRecord* v = g_lastVarRef.mSet ? FindVar(g_lastVarRef.mId) : nullptr;
    if (!v) {
        ReportErrorAt(108010, 1, static_cast<int64_t>(g_lastVarRef.mId));
        return kHandlerStop;
    }
    // The id and the sizes are copied out of the expression globals before the initial value is
    // evaluated, so that evaluation cannot change them.
    const uint32_t id = g_lastVarRef.mId;
    // Zero subscripts declare a single element, because CountVarElements starts its product at 1.
    uint8_t dims = g_exprSubscriptCount;
    uint32_t sizes[kMaxVarDims] = {};
    for (uint8_t d = 0; d < dims; ++d) sizes[d] = static_cast<uint32_t>(g_exprSubscripts[d]);
    // Refused sizes leave the variable as it was.
    if (CountVarElements(dims, sizes) < 0) return kHandlerStop;

    int64_t iv = 0;
    double rv = 0.0;
    size_t len = 0;
    // Without a second argument the elements start as 0, 0.0 or the empty text.
    g_declareText[0] = 0;
    if (argc >= 2) {
        const ArgumentRecord& init = r[1];
        if (type == kVarInt) iv = EvalIntOfType(init.mType, ArgCode(init), init.mLength);
        else if (type == kVarReal) rv = EvalRealOfType(init.mType, ArgCode(init), init.mLength);
        else len = EvalExprString(g_declareText, sizeof g_declareText, ArgCode(init), init.mLength);
        // Nothing in the variable has changed up to here, so a failed initial value leaves it
        // intact.
        if (g_exprFailed) return kHandlerStop;
    }

    // The DefineVar functions read the dimensions from the record, so the new ones must be stored
    // before the call. The old ones are kept because a failed definition leaves the old elements
    // in place, and the dimensions must go on matching them.
    const uint8_t oldDims = v->mDimCount;
    uint32_t oldSizes[kMaxVarDims];
    std::memcpy(oldSizes, v->mSizes, sizeof oldSizes);
    v->mDimCount = dims;
    std::memcpy(v->mSizes, sizes, sizeof sizes);
    const int result = type == kVarInt    ? DefineVarInt(id, iv)
                       : type == kVarReal ? DefineVarReal(id, rv)
                                          : DefineVarString(id, g_declareText, len);
    if (result != 0) {
        v->mDimCount = oldDims;
        std::memcpy(v->mSizes, oldSizes, sizeof oldSizes);
        return kHandlerStop;
    }
    return kHandlerContinue;
}

}  // namespace

uint8_t CmdVarDeclareReal() { return Declare(kCmdVarDeclareReal, kVarReal); }
uint8_t CmdVarDeclareInt() { return Declare(kCmdVarDeclareInt, kVarInt); }
uint8_t CmdVarDeclareString() { return Declare(kCmdVarDeclareString, kVarText); }

// --- text and array operations, variable queries, option bytes ------------

namespace {

// The conversions build their result in the engine's 4096-byte text buffer.
constexpr size_t kConvertCapacity = 4095;

// Gives 0 for an id without a variable, so callers can compare types without a null test.
uint8_t VarType(uint32_t id) {
    const VarRecord* v = FindVar(id);
    return v ? v->mType : 0;
}

std::string_view SourceText(const ArgTarget& s) {
    const char* t = GetVarElementText(s.mId, s.mElement);
    return t ? std::string_view(t) : std::string_view();
}

// Returns the stop code so that a handler can report and leave in one statement; CharacterSpan
// uses only the report.
uint8_t Fatal(int code) {
    ReportErrorAt(code, 1, CommandName(kCmdStringArrayOp));
    return kHandlerStop;
}

// Parameter 6: a number to its text or a text to a number.
uint8_t ConvertNumberText(const ArgTarget* s, const ArgTarget* t) {
    const uint8_t from = s ? VarType(s->mId) : 0, to = t ? VarType(t->mId) : 0;
    const bool fromNumber = from == kVarInt || from == kVarReal, toNumber = to == kVarInt || to == kVarReal;
    // Exactly one side must be a number and the other a text; two numbers, two texts or a side
    // that names no variable are refused.
    if (!s || !t || (fromNumber && toNumber) || from == to || from == kVarUndefined || to == kVarUndefined) {
        return Fatal(108200);
    }
    if (from == kVarInt || from == kVarReal) {
        // "%d" and "%f" as the C locale writes them, whatever the user's locale.
        char text[400];
        // The buffer holds the longest result: the largest double has 309 digits before the point,
        // and sign, point and six decimals bring it to 317 characters.
        const std::to_chars_result r =
            from == kVarInt ? std::to_chars(text, text + sizeof text, GetVarElementInt(s->mId, s->mElement))
                            : std::to_chars(text, text + sizeof text, GetVarElementReal(s->mId, s->mElement),
                                            std::chars_format::fixed, 6);
        const size_t length = r.ec == std::errc() ? static_cast<size_t>(r.ptr - text) : 0;
        SetVarElementText(t->mId, t->mElement, text, length);
        return QuitRequested() ? kHandlerStop : kHandlerContinue;
    }
    // A copy of its own, so the text stays valid and terminated for the error report and does not
    // depend on the variable's storage.
    const std::string text(SourceText(*s));
    const NumberTextValue v = ReadNumberText(text.c_str(), text.size());
    switch (v.mKind) {
        case NumberText::kBadHex: return kHandlerStop;
        case NumberText::kBadChar: ReportErrorAt(108210, 1, text.c_str()); return kHandlerStop;
        case NumberText::kReal: SetVarElementReal(t->mId, t->mElement, v.mReal); break;
        // The remaining kinds carry a whole number; the setter turns it into a double when the
        // target is real.
        default: SetVarElementNumber(t->mId, t->mElement, v.mInt); break;
    }
    return kHandlerContinue;
}

// Parameters 3 and 2: the span of N characters after the first F - 1, by the
// engine's character boundaries. False after the step or cut error.
bool CharacterSpan(std::string_view text, int64_t first, int64_t count, int stepError, int cutError,
                   size_t* begin, size_t* end) {
    // Needs a buffer of its own because a string_view need not end in a zero byte.
    const std::string buffer(text);  // terminated, for the character walk
    size_t pos = 0;
    // The end is tested before each step, so a span may begin right at the end of the text. With
    // three characters, first = 4 and count = 0 give an empty span, count = 1 gives the cut error
    // and first = 5 the step error.
    for (int64_t k = 1; k < first; ++k) {
        if (pos >= buffer.size()) {
            Fatal(stepError);
            return false;
        }
        pos += CharLength(buffer.c_str(), pos);
    }
    *begin = pos;
    // A count of 0 or less leaves the span empty, and a first of 1 or less starts at the
    // beginning.
    for (int64_t k = 0; k < count; ++k) {
        if (pos >= buffer.size()) {
            Fatal(cutError);
            return false;
        }
        pos += CharLength(buffer.c_str(), pos);
    }
    *end = pos;
    return true;
}

// Cut keeps the span and delete keeps what surrounds it: on "ABCDE" with first 2 and count 3, the
// span is bytes 1 to 4, so cut gives "BCD" and delete "AE". Without a target the result replaces
// the source.
uint8_t CutOrDelete(const ArgTarget* s, const ArgTarget* t, bool cut) {
    if (!s || VarType(s->mId) != kVarText || (t && VarType(t->mId) != kVarText)) return Fatal(108220);
    const std::string text(SourceText(*s));
    size_t begin = 0, end = 0;
    if (!CharacterSpan(text, ArgInt(4), ArgInt(5), cut ? 120010 : 120110, cut ? 120020 : 120120, &begin, &end)) {
        return kHandlerStop;
    }
    const std::string result = cut ? text.substr(begin, end - begin) : text.substr(0, begin) + text.substr(end);
    const ArgTarget& out = t ? *t : *s;
    SetVarElementText(out.mId, out.mElement, result.data(), result.size());
    return QuitRequested() ? kHandlerStop : kHandlerContinue;
}

// Width and case conversions, each from the text of s into t (or s).
struct TextConversion {
    uint8_t mParam;
    std::string (*mConvert)(std::string_view text);
};
// CmdStringArrayOp tries the rows in this order, so it decides the outcome when several parameters
// are given. Only the width rows need a capacity, as changing case keeps the length.
constexpr TextConversion kTextConversions[] = {
    {11, [](std::string_view s) { return ToFullWidth(s, kConvertCapacity); }},
    {12, [](std::string_view s) { return ToHalfWidth(s, kConvertCapacity); }},
    {7, [](std::string_view s) { std::string r(s); UpperCaseAscii(r); return r; }},
    {8, [](std::string_view s) { std::string r(s); UpperCaseMultibyte(r); return r; }},
    {9, [](std::string_view s) { std::string r(s); LowerCaseAscii(r); return r; }},
    {10, [](std::string_view s) { std::string r(s); LowerCaseMultibyte(r); return r; }},
};

// Also false for an id without a variable, so after a true result the caller may use FindVar's
// pointer unchecked.
bool OneDimension(uint32_t id, const char8_t* message) {
    const VarRecord* v = FindVar(id);
    if (v && v->mDimCount == 1) return true;
    ShowMessageBox("", Sj(message));
    return false;
}

// Resize, insert, delete and re-initialise run in this order within one command, so an insert
// already sees the resized array. Steps done before a failing one are not undone.
uint8_t ArrayAndGroupOps(const ArgTarget* s) {
    if (ArgGiven(13)) {
        if (!s || !OneDimension(s->mId, u8"配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。")) {
            return kHandlerStop;
        }
        const int64_t size = FindVar(s->mId)->mSizes[0];
        // The operator given with parameter 13 combines the present size with the value, so a
        // script can set the size or change it relative to what it is.
        const int64_t wanted = ApplyAssignOp(ArgAssignOp(13), size, ArgInt(13));
        if (wanted <= 0) {
            ShowMessageBox("", Sj(u8"変更後の配列サイズが不正です。"));
            return kHandlerStop;
        }
        // An unchanged size skips the reallocation.
        if (wanted != size && ResizeVarElements(s->mId, wanted) != 0) return kHandlerStop;
    }
    if (ArgGiven(14)) {
        if (!s || !OneDimension(s->mId, u8"配列挿入処理をしようとしましたが、この変数は１次元配列ではありません。")) {
            return kHandlerStop;
        }
        InsertVarElement(s->mId, ArgInt(14));
    }
    if (ArgGiven(15)) {
        if (!s || !OneDimension(s->mId, u8"配列削除処理をしようとしましたが、この変数は１次元配列ではありません。")) {
            return kHandlerStop;
        }
        DeleteVarElement(s->mId, ArgInt(15));
    }
    if (ArgGiven(16)) {
        uint8_t masks[3] = {0, 0, 0};  // integer, real, text: parameters 17-20, 21-24, 25-28
        for (int k = 0; k < 12; ++k) {
            // Four parameters fill each mask, lowest bit first: parameter 22 is k = 5, which sets
            // bit 1 of masks[1], the mask for reals.
            if (ArgGiven(static_cast<uint8_t>(17 + k))) masks[k / 4] |= static_cast<uint8_t>(1u << (k % 4));
        }
        if (ReinitVarsByClass(-1, masks[0], masks[1], masks[2]) != 0) return kHandlerStop;
    }
    return kHandlerContinue;
}

// The first index from `start` whose element equals the wanted value, -1
// when none does; a start beyond the elements comes back as it was.
int64_t SearchElements(uint32_t id, int64_t start) {
    const VarRecord* v = FindVar(id);
    if (!v || v->mType < kVarInt || v->mType > kVarText) return 0;
    int64_t i = start < 0 ? 0 : start;
    // With 10 elements a start of 11 comes back as 11, while a start of 10 passes this test, finds
    // nothing to compare and gives -1.
    if (i > v->mCount) return i;
    for (; i < v->mCount; ++i) {
        if (v->mType == kVarInt && GetVarElementInt(id, i) == ArgInt(17)) return i;
        // The wanted value is read as an integer, so only a real element holding a whole number
        // can match.
        if (v->mType == kVarReal && GetVarElementReal(id, i) == static_cast<double>(ArgInt(18))) return i;
        if (v->mType == kVarText) {
            const char* t = GetVarElementText(id, i);
            if (t && std::strcmp(t, ArgText(19)) == 0) return i;
        }
    }
    return -1;
}

// The index of the smallest text (byte order, first on ties) from the start
// to the end index; -1 when the range holds no element.
int64_t SmallestText(uint32_t id) {
    // The caller must have checked that the variable exists and is a text; the record is used here
    // without a null test.
    const VarRecord* v = FindVar(id);
    int64_t first = ArgInt(20, 0), last = ArgInt(21, v->mCount - 1);
    if (first < 0) first = 0;
    if (last > v->mCount - 1) last = v->mCount - 1;
    int64_t best = -1;
    const char* bestText = nullptr;
    for (int64_t i = first; i <= last; ++i) {
        const char* t = GetVarElementText(id, i);
        if (!t) continue;
        // The strict comparison keeps the earlier element when two texts are equal.
        if (!bestText || std::strcmp(t, bestText) < 0) {
            best = i;
            bestText = t;
        }
    }
    return best;
}

}  // namespace

uint8_t CmdSetOptionFlags() {
    if (!FetchCommandArgs(kCmdSetOptionFlags)) return kHandlerStop;
    for (int p = 3; p <= 123; ++p) {
        // Parameter 3 sets flag 1 and parameter 123 flag 121; flag 0 is not reachable here. The
        // cast keeps the low 8 bits, so 256 stores 0.
        if (ArgGiven(static_cast<uint8_t>(p))) g_optionFlags[p - 2] = static_cast<uint8_t>(ArgInt(static_cast<uint8_t>(p)));
    }
    return kHandlerContinue;
}

// The arguments are still fetched, so a failure in them stops the script as with other commands.
uint8_t CmdIgnored15() { return FetchCommandArgs(kCmdIgnored15) ? kHandlerContinue : kHandlerStop; }

uint8_t CmdStringArrayOp() {
    if (!FetchCommandArgs(kCmdStringArrayOp)) return kHandlerStop;
    ArgTarget source, target;
    // A null s or t means the parameter gave no variable element; each operation decides whether
    // it can do without it.
    const ArgTarget* s = ArgVarTarget(0, &source) ? &source : nullptr;
    const ArgTarget* t = ArgVarTarget(1, &target) ? &target : nullptr;
    // Number conversion, cut and delete end the command, so of these three only the first one
    // given runs and the array operations below are not reached.
    if (ArgGiven(6)) return ConvertNumberText(s, t);
    if (ArgGiven(3)) return CutOrDelete(s, t, true);
    if (ArgGiven(2)) return CutOrDelete(s, t, false);
    for (const TextConversion& c : kTextConversions) {
        if (!ArgGiven(c.mParam)) continue;
        if (!s || VarType(s->mId) != kVarText || (t && VarType(t->mId) != kVarText)) return Fatal(108220);
        // The source is read again for every row. Without a target each result goes back into the
        // source and the conversions build on each other; with a separate target each starts from
        // the same source and the last one given remains.
        const std::string result = c.mConvert(SourceText(*s));
        const ArgTarget& out = t ? *t : *s;
        // A failed store alone does not end the command; it stops only when a quit has been
        // requested as well.
        if (StoreLoadedText(out.mId, out.mElement, result.data(), result.size()) != 0 && QuitRequested()) {
            return kHandlerStop;
        }
    }
    return ArrayAndGroupOps(s);
}

uint8_t CmdVarInfo() {
    if (!FetchCommandArgs(kCmdVarInfo)) return kHandlerStop;
    ArgTarget s, t;
    if (!ArgVarTarget(0, &s) || !ArgVarTarget(1, &t)) return kHandlerContinue;
    const VarRecord* v = FindVar(s.mId);
    if (!v) return kHandlerContinue;
    // Writes an answer into the target element; a nonzero result tells the handler to stop.
    auto store = [&](int64_t value) {
        SetVarElementNumber(t.mId, t.mElement, value);
        return QuitRequested() ? kHandlerStop : uint8_t(0);
    };
    // From here to parameter 13 the first query given answers and ends the command. Parameters 14
    // to 16 run one after another into the same target, so the last answer stays.
    if (ArgGiven(2)) return store(v->mType);
    if (ArgGiven(3)) {
        const char* text = GetVarElementText(s.mId, s.mElement);
        if (!text || text[0] == 0) {
            ReportErrorAt(101450, 1, CommandName(kCmdVarInfo), CommandParamName(kCmdVarInfo, 3));
            return kHandlerStop;
        }
        return store(CharLength(text, 0));
    }
    if (ArgGiven(4)) return store(v->mDimCount);
    for (int d = 0; d < kMaxVarDims; ++d) {
        if (ArgGiven(static_cast<uint8_t>(5 + d))) return store(v->mSizes[d]);
    }
    if (ArgGiven(13)) {
        if (v->mType != kVarText) {
            ReportErrorAt(108220, 1, CommandName(kCmdVarInfo));
            return kHandlerStop;
        }
        const char* text = GetVarElementText(s.mId, s.mElement);
        int64_t chars = 0;
        // Steps by whole characters, so a double-byte character counts once; a null text counts as
        // 0.
        for (size_t i = 0; text && text[i] != 0; i += CharLength(text, i)) ++chars;
        return store(chars);
    }
    if (ArgGiven(14) && store(SearchElements(s.mId, ArgInt(20, 0))) != 0) return kHandlerStop;
    // The type test also meets SmallestText's precondition; for other types the target keeps its
    // value.
    if (ArgGiven(15) && v->mType == kVarText && store(SmallestText(s.mId)) != 0) return kHandlerStop;
    if (ArgGiven(16)) {
        const char* text = GetVarElementText(s.mId, s.mElement);
        int64_t code = 0;
        if (text && text[0] != 0) {
            const auto* b = reinterpret_cast<const uint8_t*>(text);
            // A double-byte character gives its two bytes as one number, lead byte high: あ (0x82
            // 0xA0) gives 0x82A0 = 33440. An empty text gives 0.
            code = CharLength(text, 0) == 2 ? (int64_t(b[0]) << 8 | b[1]) : b[0];
        }
        if (store(code) != 0) return kHandlerStop;
    }
    return kHandlerContinue;
}
