/*
 * Runs reverse-Polish byte-code: RunExpression walks length-prefixed records and calls one handler
 * per op byte through g_exprOps, and the handlers pop and push entries of g_exprValueStack. Text
 * is held outside the stack in numbered buffers that an entry names through mItem. Opening a
 * subscript list saves a frame and forces integer arithmetic until the matching close turns the
 * collected values into one element. The typed entries set the mode, run, and read entry 0; the
 * compact form at the end is a predecoded integer path that falls back to them. The state is
 * global and reset at the start of a run, so a nested run overwrites the outer one's stack and
 * items.
 */
#include "vm/expression.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/utilities.h"
#include "vm/compact_eval.h"
#include "vm/expression_numeric.h"
#include "vm/script_data.h"
#include "vm/system_variables.h"
#include "core/types/task_record.h"
#include "vm/scheduler.h"
#include "vm/variables.h"

// Null until first filled. FillExprOpTable writes every slot, so RunExpression can test slot 0
// alone to see whether that has happened.
ExprOp g_exprOps[256];
// Bit 0 selects the arithmetic: modes 1 and 3 compute in mInt, modes 2 and 4 in mReal.
uint8_t g_exprMode = kModeInt;
// RunExpression does not reset this, so it stays in force for later runs until it is changed.
uint8_t g_exprRefOnly = 0;
// A run raises this but does not lower it, so a caller wanting an answer for one expression clears
// it first.
uint8_t g_exprNotConstant = 0;
VarRef g_lastVarRef{};
int64_t g_exprSubscripts[kExprMaxSubscripts];
uint8_t g_exprSubscriptCount = 0;
ExprValue g_exprValueStack[kExprStackSize];
uint16_t g_exprStackPos = 0;
uint8_t g_exprFailed = 0;
int g_exprListDepth = 0;
// Numbering starts at 1 because item 0 marks a numeric entry. Numbers are not reused within a run,
// so two live string entries do not share a buffer.
uint16_t g_exprNextItem = 1;

namespace {

// Kept from list open to list close, because references inside the subscripts overwrite
// g_lastVarRef in between.
struct ListFrame {
    uint16_t mPlaceholder;  // stack position of the list's placeholder entry
    uint32_t mId;
    uint8_t mPrefix;
};

ListFrame g_listFrames[kExprMaxLists];
// Item k is g_items[k], 4096 bytes, allocated on first use and kept.
char* g_items[kExprItemCount + 1];
// Lengths exclude the terminator. They are stored rather than measured, so a zero byte inside a
// text does not shorten it.
uint16_t g_itemLength[kExprItemCount + 1];

// One byte is held back for the terminator, so the longest item is 4095 bytes.
constexpr size_t kMaxItemText = kTextBufferSize - 1;

// An open list forces integers even in real mode, because OpListClose reads the subscripts from
// mInt.
inline bool IntArith() { return (g_exprMode & 1) != 0 || g_exprListDepth > 0; }

// Byte-code the evaluator cannot run: an unknown op, a short record, a stack
// or table limit. All fatal.
int Malformed(uint8_t op) {
    ReportErrorAt(900030, 1, static_cast<int>(op));
    return -1;
}

// Needs at least one entry; callers test the position or have just pushed.
inline ExprValue* Top() { return &g_exprValueStack[g_exprStackPos - 1]; }

// Writes all three fields, since the slot may still carry an item number from an earlier entry. A
// full stack gives false without a report; the caller does the reporting.
inline bool PushNumber(int64_t i, double d) {
    if (g_exprStackPos >= kExprStackSize) return false;
    ExprValue& e = g_exprValueStack[g_exprStackPos++];
    e.mInt = i;
    e.mReal = d;
    e.mItem = 0;
    return true;
}
// Fills the field the current arithmetic reads and zeroes the other: 7 becomes mInt 7 in integer
// arithmetic, but mInt 0 and mReal 7.0 in real arithmetic.
inline bool PushInt(int64_t v) { return IntArith() ? PushNumber(v, 0.0) : PushNumber(0, static_cast<double>(v)); }
inline bool PushReal(double v) { return IntArith() ? PushNumber(vm::TruncToInt64(v), 0.0) : PushNumber(0, v); }

// A fresh string item on the stack; its buffer is returned for filling.
char* PushItem() {
    if (g_exprStackPos >= kExprStackSize || g_exprNextItem > kExprItemCount) return nullptr;
    uint16_t k = g_exprNextItem;
    if (!g_items[k]) {
        g_items[k] = static_cast<char*>(std::malloc(kTextBufferSize));
        if (!g_items[k]) {
            ReportErrorCode(100010, 1);
            return nullptr;
        }
    }
    // Advanced only once the buffer exists, so a failed allocation leaves the stack and the
    // numbering unchanged.
    ++g_exprNextItem;
    ExprValue& e = g_exprValueStack[g_exprStackPos++];
    e.mInt = 0;
    e.mReal = 0.0;
    e.mItem = k;
    g_items[k][0] = 0;
    g_itemLength[k] = 0;
    return g_items[k];
}

// The length must not exceed kMaxItemText, because the terminator is written at that index.
void SetItemLength(uint16_t k, size_t length) {
    g_items[k][length] = 0;
    g_itemLength[k] = static_cast<uint16_t>(length);
}

bool PushText(const char* text, size_t length) {
    char* out = PushItem();
    if (!out) return false;
    // An over-long text is cut at a character boundary, so a two-byte character is not left half
    // copied.
    if (length > kMaxItemText) length = core::CharBoundaryBefore(text, kMaxItemText);
    std::memcpy(out, text, length);
    SetItemLength(Top()->mItem, length);
    return true;
}

// Sets an entry to a number in the current arithmetic (both fields written,
// so a later op in either arithmetic reads the result).
inline void SetBool(ExprValue* e, bool v) {
    e->mInt = v ? 1 : 0;
    e->mReal = v ? 1.0 : 0.0;
    e->mItem = 0;
}

// --- literals ---------------------------------------------------------------

template <int Bytes>
int OpInteger(const uint8_t* p, uint16_t n) {
    // The payload follows a three-byte header, so p[-3] is the op byte. It is read back because
    // this template serves several ops.
    if (n < Bytes) return Malformed(p[-3]);
    uint64_t raw = 0;
    for (int i = 0; i < Bytes; ++i) raw |= static_cast<uint64_t>(p[i]) << (8 * i);
    int64_t v;
    if constexpr (Bytes == 8) {
        v = static_cast<int64_t>(raw);
    } else {
        // Sign-extend from the literal's width.
        constexpr uint64_t sign = 1ull << (8 * Bytes - 1);
        // For one byte, 0xFF ^ 0x80 is 0x7F, and subtracting 0x80 gives -1; 0x7F becomes 0xFF and
        // then returns to 0x7F.
        v = static_cast<int64_t>((raw ^ sign) - sign);
    }
    return PushInt(v) ? 0 : Malformed(p[-3]);
}

int OpDouble(const uint8_t* p, uint16_t n) {
    if (n < 8) return Malformed('F');
    double d;
    // Copied bytewise because nothing aligns a payload for a double.
    std::memcpy(&d, p, 8);
    return PushReal(d) ? 0 : Malformed('F');
}

// The first payload byte names the delimiter and the text runs up to its next occurrence. With a
// quote as delimiter, the bytes "a\n" give two characters, the letter a and a newline.
int OpLiteral(const uint8_t* p, uint16_t n) {
    if (n < 1) return Malformed('M');
    char* out = PushItem();
    // When a quit is already requested, the op stops without adding a second report; a full stack
    // or item table is reported as malformed.
    if (!out) return QuitRequested() ? -1 : Malformed('M');
    const uint8_t delim = p[0];
    size_t len = 0;
    // The payload bounds the scan even when the closing delimiter is missing.
    for (uint16_t i = 1; i < n && len < kMaxItemText;) {
        uint8_t b = p[i];
        if (b == delim) break;
        // Both bytes of a two-byte character are taken together, so a second byte that equals the
        // delimiter or a backslash is not read as one. A pair that does not fit whole is dropped.
        if (IsLeadByte(b)) {
            if (i + 1 >= n || len + 2 > kMaxItemText) break;
            out[len++] = static_cast<char>(b);
            out[len++] = static_cast<char>(p[i + 1]);
            i += 2;
            continue;
        }
        if (b == '\\') {
            if (i + 1 >= n) break;
            uint8_t c = p[i + 1];
            // A backslash right before the delimiter ends the text and is itself left out.
            if (c == delim) break;
            i += 2;
            if (c == 'n') c = '\n';
            else if (c == 't') c = '\t';
            // An escaped byte other than n or t stands for itself, so a doubled backslash yields
            // one.
            out[len++] = static_cast<char>(c);
            continue;
        }
        out[len++] = static_cast<char>(b);
        ++i;
    }
    SetItemLength(Top()->mItem, len);
    return 0;
}

// --- variables --------------------------------------------------------------

inline uint8_t PrefixOf(uint8_t b) { return b == '`' ? 1 : b == '#' ? 2 : 0; }

// For these ids the first subscript is itself a packed reference, target id in the high half and
// element in the low half, which OpListClose takes apart.
bool IsIndirectSysVar(uint32_t id) { return id == 50 || id == 51 || id == 52 || id == 70; }

// Pushes the value (or reference number) of one element.
bool PushElement(uint32_t id, int64_t element, uint8_t prefix) {
    VarRecord* v = FindVar(id);
    if (id < kFirstUserVarId) {
        // A prefixed system variable yields 0; only user variables produce a reference number.
        if (prefix || !v) return PushNumber(0, 0.0);
        switch (v->mType) {
            case kVarInt:
                return PushInt(GetSysVarInt(id, element));
            case kVarReal:
                return PushReal(GetSysVarReal(id, element));
            case kVarText: {
                char* out = PushItem();
                if (!out) return false;
                size_t len = GetSysVarString(id, out, element);
                // The getter writes straight into the item buffer, and its returned length is
                // capped before the terminator is placed.
                if (len > kMaxItemText) len = kMaxItemText;
                SetItemLength(Top()->mItem, len);
                return true;
            }
            default:
                return PushNumber(0, 0.0);
        }
    }
    // Packs the id above a 32-bit element: id 0x1000 with element 5 gives 0x100000000005. Unsigned
    // arithmetic keeps the shift and sum free of signed overflow.
    if (prefix) return PushInt(static_cast<int64_t>((static_cast<uint64_t>(id) << 32) + static_cast<uint64_t>(element)));
    if (!IsValidVarIndex(v, element)) return PushNumber(0, 0.0);
    switch (v->mType) {
        case kVarInt:
            // Storage may hold fewer elements than the index check allows; an element beyond it
            // reads as 0, or as empty text below.
            return PushInt(element < v->mIntCount ? v->mInts[element] : 0);
        case kVarReal:
            return PushReal(element < v->mRealCount ? v->mReals[element] : 0.0);
        case kVarText: {
            const char* t = element < v->mTextCount && v->mTexts[element] ? v->mTexts[element] : "";
            return PushText(t, std::strlen(t));
        }
        default:
            return PushNumber(0, 0.0);
    }
}

int NoVariable(uint32_t id) {
    ReportErrorAt(108010, 1, static_cast<int64_t>(id));
    return -1;
}

// Each reference replaces the one before, so after a run g_lastVarRef holds the last one
// completed.
inline void RecordRef(uint32_t id, int64_t element, uint8_t whole, uint8_t prefix) {
    g_lastVarRef.mId = id;
    g_lastVarRef.mElement = element;
    g_lastVarRef.mWhole = whole;
    g_lastVarRef.mPrefix = prefix;
    g_lastVarRef.mSet = 1;
}

// The payload is a prefix byte and a little-endian 16-bit id. With no subscripts given, element 0
// is meant.
int OpVarElement(const uint8_t* p, uint16_t n) {
    if (n < 3) return Malformed('H');
    const uint8_t prefix = PrefixOf(p[0]);
    const uint32_t id = static_cast<uint32_t>(p[1] | (p[2] << 8));
    RecordRef(id, 0, 0, prefix);
    // At top level in reference-only mode nothing is pushed and the id is not checked. Inside a
    // list the value is still needed to work out a subscript.
    if (g_exprRefOnly && g_exprListDepth == 0) return 0;
    // Must come before the table is indexed below.
    if (id >= static_cast<uint32_t>(g_varCount)) return NoVariable(id);
    // The common case first: an integer user variable read as a number.
    const VarRecord& v = g_varTable[id];
    if (id >= kFirstUserVarId && !prefix && v.mType == kVarInt && v.mIntCount > 0 &&
        g_exprStackPos < kExprStackSize) {
        ExprValue& e = g_exprValueStack[g_exprStackPos++];
        e.mItem = 0;
        if (IntArith()) e.mInt = v.mInts[0];
        else e.mReal = static_cast<double>(v.mInts[0]);
        return 0;
    }
    if (PushElement(id, 0, prefix)) return 0;
    return QuitRequested() ? -1 : Malformed('H');
}

int OpWholeVar(const uint8_t* p, uint16_t n) {
    if (n < 3) return Malformed('v');
    RecordRef(static_cast<uint32_t>(p[1] | (p[2] << 8)), 0, 1, PrefixOf(p[0]));
    return PushNumber(0, 0.0) ? 0 : Malformed('v');
}

int OpListOpen(const uint8_t* p, uint16_t n) {
    if (n < 3) return Malformed('V');
    const uint8_t prefix = PrefixOf(p[0]);
    const uint32_t id = static_cast<uint32_t>(p[1] | (p[2] << 8));
    RecordRef(id, 0, 0, prefix);
    if (!(g_exprRefOnly && g_exprListDepth == 0) && id >= static_cast<uint32_t>(g_varCount)) return NoVariable(id);
    // Space is tested here because the result of the placeholder push below is ignored.
    if (g_exprListDepth >= kExprMaxLists || g_exprStackPos >= kExprStackSize) return Malformed('V');
    // The frame takes the position before the placeholder is pushed, so the first subscript lands
    // one slot above it.
    g_listFrames[g_exprListDepth] = ListFrame{g_exprStackPos, id, prefix};
    PushNumber(0, 0.0);
    ++g_exprListDepth;
    return 0;
}

// Returns -1, which lets RowMajor report and yield false in one expression through the comparison
// with 0.
int OutOfRange() {
    ReportErrorCodeAt(107010, 1);
    return -1;
}

// Row-major position of subscripts[from..count) within the sizes; false after
// 107010. Missing subscripts count as 0.
bool RowMajor(const VarRecord* v, const int64_t* subs, int count, int from, int64_t* position) {
    int64_t pos = 0;
    const int dims = v ? v->mDimCount : 0;
    // Surplus subscripts have no size to lie within.
    if (count - from > dims) return OutOfRange() == 0;
    for (int j = 0; j < dims; ++j) {
        const int k = from + j;
        // The unsigned cast turns -1 into 4294967295, so the single comparison below rejects
        // negative subscripts too.
        const uint32_t s = k < count ? static_cast<uint32_t>(subs[k]) : 0;
        if (s >= v->mSizes[j]) return OutOfRange() == 0;
        // With sizes 3 and 4, subscripts 2 and 1 give 0 * 3 + 2 = 2, then 2 * 4 + 1 = 9, so the
        // last subscript moves fastest.
        pos = pos * v->mSizes[j] + s;
    }
    *position = pos;
    return true;
}

int OpListClose(const uint8_t*, uint16_t) {
    if (g_exprListDepth <= 0) return Malformed(')');
    // Lowered before the element is pushed, so that push uses the arithmetic outside this list:
    // real again in a real mode once the outermost list closes.
    --g_exprListDepth;
    const ListFrame f = g_listFrames[g_exprListDepth];
    // With the placeholder at 4 and the stack position at 7, entries 5 and 6 are the two
    // subscripts.
    const int count = g_exprStackPos - f.mPlaceholder - 1;
    if (count > kExprMaxSubscripts) return Malformed(')');
    for (int j = 0; j < count; ++j) {
        const ExprValue& e = g_exprValueStack[f.mPlaceholder + 1 + j];
        if (e.mItem) {
            ReportErrorCodeAt(160010, 1);
            return -1;
        }
        g_exprSubscripts[j] = e.mInt;
    }
    g_exprSubscriptCount = static_cast<uint8_t>(count);
    // Restores this list's own variable after references inside the subscripts have replaced it.
    RecordRef(f.mId, 0, 0, f.mPrefix);
    // Drops the placeholder and subscripts together, so the element takes the placeholder's slot.
    g_exprStackPos = f.mPlaceholder;
    // A reference-only caller finds the subscripts in g_exprSubscripts; they have not been
    // range-checked and mElement is still 0.
    if (g_exprRefOnly && g_exprListDepth == 0) return 0;

    int64_t element = 0;
    if (f.mId < kFirstUserVarId && IsIndirectSysVar(f.mId)) {
        const int64_t r = count > 0 ? g_exprSubscripts[0] : 0;
        const uint32_t target = static_cast<uint32_t>(static_cast<uint64_t>(r) >> 32);
        const VarRecord* tv = FindVar(target);
        if (count <= 1) {
            // A lone reference is passed on whole, target id included, as the element of the
            // system variable.
            element = r;
        } else {
            int64_t p = 0;
            if (count == 2) {
                // The second subscript is added as the signed value it is; it
                // is checked only against a one-dimensional target it fits.
                const int64_t s2 = g_exprSubscripts[1];
                if (tv && tv->mDimCount == 1 && static_cast<uint32_t>(r) < tv->mSizes[0] &&
                    static_cast<uint32_t>(s2) >= tv->mSizes[0]) {
                    return OutOfRange();
                }
                p = s2;
            } else {
                // With three or more subscripts, those after the reference must match the target's
                // dimensions exactly; RowMajor then starts at index 1 to skip the reference.
                if (!tv || tv->mDimCount != count - 1) {
                    ReportErrorCodeAt(107020, 1);
                    return -1;
                }
                if (!RowMajor(tv, g_exprSubscripts, count, 1, &p)) return -1;
            }
            // The second part replaces the element half of the reference: 0x100000000005 followed
            // by 2 gives 0x100000000002.
            element = static_cast<int64_t>((static_cast<uint64_t>(target) << 32) + static_cast<uint64_t>(p));
        }
    } else {
        const VarRecord* v = FindVar(f.mId);
        if (!RowMajor(v, g_exprSubscripts, count, 0, &element)) return -1;
        // Only user variables get this extra check; for system variables the element goes on to
        // their getters.
        if (f.mId >= kFirstUserVarId && !IsValidVarIndex(v, element)) return OutOfRange();
    }
    g_lastVarRef.mElement = element;
    if (PushElement(f.mId, element, f.mPrefix)) return 0;
    return QuitRequested() ? -1 : Malformed(')');
}

// Stops the run at its first variable without a report, so a caller can test whether an expression
// is constant by running it.
int OpLoadState(const uint8_t*, uint16_t) {
    g_exprNotConstant = 1;
    return -1;
}

// --- conversions ------------------------------------------------------------

int OpNegate(const uint8_t*, uint16_t) {
    if (g_exprStackPos < 1) return Malformed('R');
    ExprValue* e = Top();
    // Plain negation of INT64_MIN would be undefined behaviour, hence the wrapping helper.
    if (IntArith()) e->mInt = vm::WrapNeg(e->mInt);
    else e->mReal = -e->mReal;
    return 0;
}

int OpToString(const uint8_t*, uint16_t) {
    if (g_exprStackPos < 1) return Malformed('s');
    ExprValue* e = Top();
    if (e->mItem) return 0;
    // The longest fixed form of a double here has 309 integer digits, a sign, a point and 6
    // decimals, 317 characters in all.
    char text[400];
    std::to_chars_result r;
    if (IntArith()) r = std::to_chars(text, text + sizeof text, e->mInt);
    else r = std::to_chars(text, text + sizeof text, e->mReal, std::chars_format::fixed, 6);
    const size_t len = r.ec == std::errc() ? static_cast<size_t>(r.ptr - text) : 0;
    // Frees the slot first, so the text replaces the number instead of landing above it.
    --g_exprStackPos;
    return PushText(text, len) ? 0 : (QuitRequested() ? -1 : Malformed('s'));
}

// Converts a text entry in place and leaves a number as it is. A bad "0x" text stops the run
// without a report, while a stray character reports 108210.
int OpToNumber(const uint8_t*, uint16_t) {
    if (g_exprStackPos < 1) return Malformed('i');
    ExprValue* e = Top();
    if (!e->mItem) return 0;
    const char* t = g_items[e->mItem];
    const NumberTextValue v = ReadNumberText(t, g_itemLength[e->mItem]);
    switch (v.mKind) {
        case NumberText::kBadHex: return -1;
        case NumberText::kBadChar: ReportErrorAt(108210, 1, t); return -1;
        case NumberText::kHex:
            // A hexadecimal text fills both fields, whichever arithmetic is current.
            e->mItem = 0;
            e->mInt = v.mInt;
            e->mReal = v.mReal;
            return 0;
        default:
            e->mItem = 0;
            if (IntArith()) e->mInt = v.mInt;
            else e->mReal = v.mReal;
            return 0;
    }
}

// --- binary operators -------------------------------------------------------

// Pops R and returns L and R; null when the stack holds fewer than two.
inline bool TwoOperands(ExprValue** l, ExprValue** r) {
    if (g_exprStackPos < 2) return false;
    *r = &g_exprValueStack[g_exprStackPos - 1];
    *l = &g_exprValueStack[g_exprStackPos - 2];
    // The popped slot keeps its contents until the next push, so r stays readable in the handler
    // while l doubles as the result slot.
    --g_exprStackPos;
    return true;
}

int MixedTypes() {
    ReportErrorCodeAt(160010, 1);
    return -1;
}

int OpAdd(const uint8_t*, uint16_t) {
    ExprValue *l, *r;
    if (!TwoOperands(&l, &r)) return Malformed('+');
    if (l->mItem || r->mItem) {
        if (!l->mItem || !r->mItem) return MixedTypes();
        const size_t ll = g_itemLength[l->mItem], rl = g_itemLength[r->mItem];
        // The join happens in L's buffer and only if it fits whole: 4000 + 95 bytes are joined,
        // while 4000 + 96 leave L as it was.
        if (ll + rl < kTextBufferSize) {
            std::memcpy(g_items[l->mItem] + ll, g_items[r->mItem], rl);
            SetItemLength(l->mItem, ll + rl);
        }
        return 0;
    }
    if (IntArith()) l->mInt = vm::WrapAdd(l->mInt, r->mInt);
    else l->mReal += r->mReal;
    return 0;
}

int OpSub(const uint8_t*, uint16_t) {
    ExprValue *l, *r;
    if (!TwoOperands(&l, &r)) return Malformed('-');
    if (IntArith()) l->mInt = vm::WrapSub(l->mInt, r->mInt);
    else l->mReal -= r->mReal;
    return 0;
}

int OpMul(const uint8_t*, uint16_t) {
    ExprValue *l, *r;
    if (!TwoOperands(&l, &r)) return Malformed('*');
    if (IntArith()) l->mInt = vm::WrapMul(l->mInt, r->mInt);
    else l->mReal *= r->mReal;
    return 0;
}

int OpDiv(const uint8_t*, uint16_t) {
    ExprValue *l, *r;
    if (!TwoOperands(&l, &r)) return Malformed('/');
    // Division by zero yields 0 instead of trapping. The helper covers the other case the plain
    // operator leaves undefined, INT64_MIN / -1.
    if (IntArith()) l->mInt = r->mInt == 0 ? 0 : vm::WrapDiv(l->mInt, r->mInt);
    else l->mReal = r->mReal == 0.0 ? 0.0 : l->mReal / r->mReal;
    return 0;
}

int OpRem(const uint8_t*, uint16_t) {
    ExprValue *l, *r;
    if (!TwoOperands(&l, &r)) return Malformed('%');
    // Real arithmetic has no remainder: L stays.
    if (IntArith()) l->mInt = r->mInt == 0 ? 0 : vm::WrapRem(l->mInt, r->mInt);
    return 0;
}

// Serves "=" and "!". Texts are equal when their lengths and bytes match, and a text against a
// number is an error rather than unequal.
template <char Op>
int OpEquality(const uint8_t*, uint16_t) {
    ExprValue *l, *r;
    if (!TwoOperands(&l, &r)) return Malformed(Op);
    bool equal;
    if (l->mItem || r->mItem) {
        if (!l->mItem || !r->mItem) return MixedTypes();
        const size_t ll = g_itemLength[l->mItem];
        equal = ll == g_itemLength[r->mItem] && std::memcmp(g_items[l->mItem], g_items[r->mItem], ll) == 0;
    } else {
        equal = IntArith() ? l->mInt == r->mInt : l->mReal == r->mReal;
    }
    SetBool(l, Op == '=' ? equal : !equal);
    return 0;
}

// "Z" means greater or equal and "S", the final case, less or equal.
template <char Op>
int OpOrder(const uint8_t*, uint16_t) {
    ExprValue *l, *r;
    if (!TwoOperands(&l, &r)) return Malformed(Op);
    bool v;
    if (IntArith()) {
        const int64_t a = l->mInt, b = r->mInt;
        v = Op == '<' ? a < b : Op == '>' ? a > b : Op == 'Z' ? a >= b : a <= b;
    } else {
        const double a = l->mReal, b = r->mReal;
        v = Op == '<' ? a < b : Op == '>' ? a > b : Op == 'Z' ? a >= b : a <= b;
    }
    SetBool(l, v);
    return 0;
}

template <char Op>
int OpBits(const uint8_t*, uint16_t) {
    ExprValue *l, *r;
    if (!TwoOperands(&l, &r)) return Malformed(Op);
    // Real arithmetic has no bit operations: L stays.
    if (!IntArith()) return 0;
    if (Op == 'A') l->mInt &= r->mInt;
    else if (Op == 'O') l->mInt |= r->mInt;
    else l->mInt ^= r->mInt;
    return 0;
}

// Both operands were evaluated before this op is reached, so there is no short circuit.
template <char Op>
int OpLogical(const uint8_t*, uint16_t) {
    ExprValue *l, *r;
    if (!TwoOperands(&l, &r)) return Malformed(Op);
    bool a, b;
    if (IntArith()) {
        a = l->mInt != 0;
        b = r->mInt != 0;
    } else {
        a = l->mReal != 0.0;
        b = r->mReal != 0.0;
    }
    SetBool(l, Op == '&' ? (a && b) : (a || b));
    return 0;
}

// Used for the comma: the value before it stays on the stack, which is how a list gathers its
// subscripts.
int OpNothing(const uint8_t*, uint16_t) { return 0; }

int OpUndefined(const uint8_t* p, uint16_t) { return Malformed(p[-3]); }

}  // namespace

void FillExprOpTable(int state) {
    // Covers all 256 slots first, so any byte in the code leads to a callable handler.
    for (ExprOp& op : g_exprOps) op = OpUndefined;
    g_exprOps[static_cast<uint8_t>('M')] = OpLiteral;
    g_exprOps[static_cast<uint8_t>('B')] = OpInteger<1>;
    g_exprOps[static_cast<uint8_t>('W')] = OpInteger<2>;
    g_exprOps[static_cast<uint8_t>('I')] = OpInteger<4>;
    g_exprOps[static_cast<uint8_t>('L')] = OpInteger<8>;
    g_exprOps[static_cast<uint8_t>('F')] = OpDouble;
    g_exprOps[static_cast<uint8_t>('H')] = state ? OpVarElement : OpLoadState;
    g_exprOps[static_cast<uint8_t>('V')] = state ? OpListOpen : OpLoadState;
    g_exprOps[static_cast<uint8_t>('v')] = state ? OpWholeVar : OpLoadState;
    // The same in both states: in state 0 the list-opening op already stops the run, before a
    // matching close could be reached.
    g_exprOps[static_cast<uint8_t>(')')] = OpListClose;
    g_exprOps[static_cast<uint8_t>('R')] = OpNegate;
    g_exprOps[static_cast<uint8_t>('s')] = OpToString;
    g_exprOps[static_cast<uint8_t>('i')] = OpToNumber;
    g_exprOps[static_cast<uint8_t>('+')] = OpAdd;
    g_exprOps[static_cast<uint8_t>('-')] = OpSub;
    g_exprOps[static_cast<uint8_t>('*')] = OpMul;
    g_exprOps[static_cast<uint8_t>('/')] = OpDiv;
    g_exprOps[static_cast<uint8_t>('%')] = OpRem;
    g_exprOps[static_cast<uint8_t>('=')] = OpEquality<'='>;
    g_exprOps[static_cast<uint8_t>('!')] = OpEquality<'!'>;
    g_exprOps[static_cast<uint8_t>('<')] = OpOrder<'<'>;
    g_exprOps[static_cast<uint8_t>('>')] = OpOrder<'>'>;
    g_exprOps[static_cast<uint8_t>('Z')] = OpOrder<'Z'>;
    g_exprOps[static_cast<uint8_t>('S')] = OpOrder<'S'>;
    g_exprOps[static_cast<uint8_t>('A')] = OpBits<'A'>;
    g_exprOps[static_cast<uint8_t>('O')] = OpBits<'O'>;
    g_exprOps[static_cast<uint8_t>('^')] = OpBits<'^'>;
    g_exprOps[static_cast<uint8_t>('&')] = OpLogical<'&'>;
    g_exprOps[static_cast<uint8_t>('|')] = OpLogical<'|'>;
    g_exprOps[static_cast<uint8_t>(',')] = OpNothing;
}

int RunExpression(const uint8_t* code, size_t length) {
    // Fills the table only if it never was; a table left in state 0 stays in that state.
    if (!g_exprOps[0]) FillExprOpTable(1);
    g_exprNextItem = 1;
    g_exprStackPos = 0;
    g_exprListDepth = 0;
    g_exprSubscriptCount = 0;
    g_exprSubscripts[0] = 0;
    g_lastVarRef.mPrefix = 0;
    g_lastVarRef.mWhole = 0;
    g_lastVarRef.mSet = 0;
    // An empty expression succeeds without pushing anything, and this keeps entry 0 from naming a
    // text of the previous run.
    g_exprValueStack[0].mItem = 0;
    // Set ahead of the loop so that every early return leaves it raised; only reaching the end
    // clears it.
    g_exprFailed = 1;
    size_t pc = 0;
    while (pc < length) {
        if (length - pc < 3) return Malformed(code[pc]);
        const uint8_t op = code[pc];
        const uint16_t n = static_cast<uint16_t>(code[pc + 1] | (code[pc + 2] << 8));
        // Written as a subtraction, which cannot wrap because three bytes are known to remain. A
        // record may end exactly at the end of the code.
        if (length - pc - 3 < n) return Malformed(op);
        if (g_exprOps[op](code + pc + 3, n) != 0) return -1;
        // Advances by the declared size, not by what the handler read: a 4-byte payload moves on
        // by 7.
        pc += 3u + n;
    }
    g_exprFailed = 0;
    return 0;
}

int64_t EvalExprInt(const uint8_t* code, size_t length) {
    g_exprMode = kModeInt;
    RunExpression(code, length);
    return g_exprValueStack[0].mInt;
}

// The arithmetic is real throughout and only the final result is cut, so fractions survive between
// steps.
int64_t EvalExprRealToInt(const uint8_t* code, size_t length) {
    g_exprMode = kModeReal;
    RunExpression(code, length);
    return vm::TruncToInt64(g_exprValueStack[0].mReal);
}

// Computed in integers and converted last: 7 / 2 gives 3.0 here, where EvalExprReal gives 3.5.
double EvalExprIntToReal(const uint8_t* code, size_t length) {
    g_exprMode = kModeInt;
    RunExpression(code, length);
    return static_cast<double>(g_exprValueStack[0].mInt);
}

double EvalExprReal(const uint8_t* code, size_t length) {
    g_exprMode = kModeReal;
    RunExpression(code, length);
    return g_exprValueStack[0].mReal;
}

namespace {

size_t CopyEntryText(char* dst, size_t capacity) {
    const uint16_t k = g_exprValueStack[0].mItem;
    if (!k || !dst || capacity == 0) return 0;
    size_t len = g_itemLength[k];
    // Leaves room for the terminator and avoids splitting a two-byte character.
    if (len > capacity - 1) len = core::CharBoundaryBefore(g_items[k], capacity - 1);
    std::memcpy(dst, g_items[k], len);
    dst[len] = 0;
    return len;
}

// The text is copied only after the last record: an evaluation that stopped
// at a failing record hands back no text (the buffer is left empty rather
// than holding whatever it held before).
size_t FinishStringEvaluation(char* dst, size_t capacity, int result) {
    if (result == 0) return CopyEntryText(dst, capacity);
    if (dst && capacity > 0) dst[0] = 0;
    return 0;
}

}  // namespace

size_t EvalExprString(char* dst, size_t capacity, const uint8_t* code, size_t length) {
    g_exprMode = kModeStringInt;
    return FinishStringEvaluation(dst, capacity, RunExpression(code, length));
}

size_t EvalExprStringReal(char* dst, size_t capacity, const uint8_t* code, size_t length) {
    g_exprMode = kModeStringReal;
    return FinishStringEvaluation(dst, capacity, RunExpression(code, length));
}

// Types 2 and 4 use real arithmetic, and every other code uses integers.
int64_t EvalIntOfType(uint8_t type, const uint8_t* code, size_t length) {
    return (type == 2 || type == 4) ? EvalExprRealToInt(code, length) : EvalExprInt(code, length);
}

double EvalRealOfType(uint8_t type, const uint8_t* code, size_t length) {
    return (type == 2 || type == 4) ? EvalExprReal(code, length) : EvalExprIntToReal(code, length);
}

double EvalRealArithmetic(const uint8_t* code, size_t length) { return EvalExprReal(code, length); }

size_t EvalStringOfType(uint8_t type, char* dst, size_t capacity, const uint8_t* code, size_t length) {
    return type == 4 ? EvalExprStringReal(dst, capacity, code, length)
                     : EvalExprString(dst, capacity, code, length);
}

// The buffers are kept, so the pointer stays valid, but a later run that reuses the item number
// overwrites the text.
const char* ExprItemText(uint16_t item) {
    return item >= 1 && item <= kExprItemCount && g_items[item] ? g_items[item] : "";
}

// The destination must have room for kTextBufferSize bytes, because no smaller capacity is passed.
int32_t EvalExprStringType3(char* out4096, const uint8_t* code, uint32_t length) {
    return static_cast<int32_t>(EvalExprString(out4096, kTextBufferSize, code, length));
}

namespace {
int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// Only a lowercase "0x" starts a hexadecimal number. Empty text is accepted and reads as integer
// 0.
NumberTextValue ReadNumberText(const char* t, size_t len) {
    if (len >= 2 && t[0] == '0' && t[1] == 'x') {
        uint64_t v = 0;
        size_t digits = 0;
        // Reading ends at the first character that is not a hex digit, and the rest is ignored:
        // "0x1Fz" gives 31.
        for (size_t i = 2; i < len && HexValue(static_cast<uint8_t>(t[i])) >= 0; ++i, ++digits) {
            v = (v << 4) | static_cast<uint64_t>(HexValue(static_cast<uint8_t>(t[i])));
        }
        if (digits == 0 || digits > 16) return {NumberText::kBadHex, 0, 0.0};
        // All 64 bits are reinterpreted as signed, so sixteen F digits give -1 and -1.0.
        return {NumberText::kHex, static_cast<int64_t>(v), static_cast<double>(static_cast<int64_t>(v))};
    }
    bool dot = false;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t c = static_cast<uint8_t>(t[i]);
        // Checks characters, not their positions: "12-3" passes here, and the parse below stops at
        // the second sign, giving 12.
        if (c == '.') dot = true;
        else if (!((c >= '0' && c <= '9') || c == '-')) return {NumberText::kBadChar, 0, 0.0};
    }
    if (dot) {
        double dv = 0.0;
        // When nothing can be parsed, as with a lone ".", dv keeps its initial 0.0.
        std::from_chars(t, t + len, dv);
        return {NumberText::kReal, vm::TruncToInt64(dv), dv};
    }
    int64_t iv = 0;
    auto r = std::from_chars(t, t + len, iv);
    // An integer too large for 64 bits is clamped to the limit on its side instead of becoming 0.
    if (r.ec == std::errc::result_out_of_range) iv = (t[0] == '-') ? INT64_MIN : INT64_MAX;
    return {NumberText::kInteger, iv, static_cast<double>(iv)};
}

// --- the compact form ---------------------------------------------------------

namespace {

// The same letters that FillExprOpTable maps to two-operand handlers.
constexpr std::string_view kCompactBinaries = "+-*/%=!<>ZSAO^&|";

}  // namespace

// Comparing the table's "H" slot with this value tells whether variable ops are in their running
// state.
const ExprOp g_exprVarElementOp = OpVarElement;

// Walks the records as RunExpression does but tracks only the stack depth, writing steps instead
// of values. On false, out may be partly filled and must not be used; on success mOffset is still
// 0.
bool CompileCompactExpr(const uint8_t* code, size_t length, CompactExpr& out) {
    out = CompactExpr{};
    int depth = 0;
    size_t pc = 0;
    auto push = [&](CompactStep step) {
        if (out.mCount >= kCompactMaxSteps || depth >= kCompactMaxDepth) return false;
        out.mSteps[out.mCount++] = step;
        ++depth;
        return true;
    };
    while (pc < length) {
        if (length - pc < 3) return false;
        const uint8_t op = code[pc];
        const uint16_t n = static_cast<uint16_t>(code[pc + 1] | (code[pc + 2] << 8));
        if (length - pc - 3 < n) return false;
        const uint8_t* p = code + pc + 3;
        pc += 3u + n;
        int bytes = op == 'B' ? 1 : op == 'W' ? 2 : op == 'I' ? 4 : op == 'L' ? 8 : 0;
        if (bytes) {
            if (n < bytes) return false;
            uint64_t raw = 0;
            for (int i = 0; i < bytes; ++i) raw |= static_cast<uint64_t>(p[i]) << (8 * i);
            if (bytes < 8) {
                const uint64_t sign = 1ull << (8 * bytes - 1);
                // The same sign extension as in OpInteger, done once here so a step holds the
                // finished value.
                raw = (raw ^ sign) - sign;
            }
            if (!push({static_cast<int64_t>(raw), 0, CompactOp::kConst, 0})) return false;
        } else if (op == 'H') {
            // A prefixed reference has no compact step, so the whole expression is refused.
            if (n < 3 || PrefixOf(p[0]) != 0) return false;
            const uint32_t id = static_cast<uint32_t>(p[1] | (p[2] << 8));
            CompactOp kind;
            if (id >= kFirstUserVarId) kind = CompactOp::kUserVar;
            else if (id == 48) kind = CompactOp::kLoopCounter;
            else return false;
            if (!push({0, id, kind, 0})) return false;
            // Overwritten by each variable, so the last one wins, as with g_lastVarRef in a plain
            // run.
            out.mLastRef = id;
            out.mHasRef = 1;
        } else if (kCompactBinaries.find(static_cast<char>(op)) != std::string_view::npos) {
            if (depth < 2) return false;
            CompactStep& last = out.mSteps[out.mCount - 1];
            // Fused with the push before it when that push is its right operand.
            if (out.mCount >= 2 && last.mOp == CompactOp::kConst) {
                last.mOp = CompactOp::kBinaryConst;
            } else if (out.mCount >= 2 && last.mOp == CompactOp::kUserVar) {
                last.mOp = CompactOp::kBinaryVar;
            } else if (out.mCount >= 2 && last.mOp == CompactOp::kLoopCounter) {
                last.mOp = CompactOp::kBinaryLoop;
            } else {
                // The right operand is itself a computed result here, as for the "*" in "a b c +
                // *", so the operator needs a step of its own.
                if (out.mCount >= kCompactMaxSteps) return false;
                out.mSteps[out.mCount++] = {0, 0, CompactOp::kBinary, op};
                --depth;
                continue;
            }
            last.mBinary = op;
            --depth;
        } else if (op == 'R') {
            if (depth < 1 || out.mCount >= kCompactMaxSteps) return false;
            out.mSteps[out.mCount++] = {0, 0, CompactOp::kNegate, 0};
        } else if (op != ',') {
            // A comma adds no step. Real and text literals, lists and conversions end up here, and
            // the expression stays with the plain evaluator.
            return false;
        }
    }
    if (depth < 1) return false;
    out.mDepth = static_cast<uint8_t>(depth);
    out.mLength = static_cast<uint32_t>(length);
    return true;
}

int64_t EvalCompactInt(const CompactExpr& form, const uint8_t* code, size_t length) {
    // A count of 0 marks a form holding no steps, and a differing length means the form was built
    // from other byte-code.
    if (form.mCount == 0 || form.mLength != length || !vm::CompactPathLive()) return EvalExprInt(code, length);
    int64_t stack[kCompactMaxDepth];
    int top;
    // Falling back midway is possible because RunExpression resets the evaluation state and starts
    // again from the first record.
    if (!vm::RunCompactSteps(form, stack, top)) return EvalExprInt(code, length);
    vm::LeaveCompactState(form, stack, top);
    return stack[0];
}
