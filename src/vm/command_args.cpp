/*
 * Turns the argument records of the current instruction into values a command handler can read by
 * parameter id. A fetch walks the records in order, gives each the next slot, evaluates numbers
 * and strings at once and leaves other kinds as byte-code for the handler. The slot tables are
 * globals that the next fetch overwrites, so a handler must take what it needs before another
 * fetch runs. Numbers go through a compact form built at load where it still matches the record,
 * otherwise through the general evaluator. A number that breaks its range rule ends the fetch.
 */
#include "vm/command_args.h"

#include <cstdlib>
#include <cstring>

#include "core/engine_config.h"
#include "core/errors.h"
#include "vm/expression.h"
#include "vm/scheduler.h"
#include "vm/script_data.h"

// Slots run from 1 to g_argCount. Slot 0 stays unused because a 0 in g_argSlot means that the
// parameter was not given.
uint8_t g_argParamId[kArgSlots];
uint8_t g_argType[kArgSlots];
uint8_t g_argAssignOp[kArgSlots];
uint32_t g_argLen[kArgSlots];
uint32_t g_argOffset[kArgSlots];
int64_t g_argInt[kArgSlots];
// Buffers of kTextBufferSize bytes, allocated when a slot first holds a string and kept for later
// fetches. A non-null pointer therefore does not show that the current instruction gave a string
// in that slot.
char* g_argStr[kArgSlots];
uint32_t g_argStrLen[kArgSlots];
const uint8_t* g_argRaw[kArgSlots];
int64_t g_argVarId[kArgSlots];
int64_t g_argVarElem[kArgSlots];
uint8_t g_argWholeArray[kArgSlots];
uint8_t g_argCount = 0;
uint8_t g_argSlot[256];

namespace {

void ConfiguredGameSize(int32_t& width, int32_t& height) {
    width = g_configGameWidth;
    height = g_configGameHeight;
}

struct RangeRule {
    int32_t mMin, mMax;
};
// Bounds of rules 3-23 (the low 32 bits are compared).
constexpr RangeRule kRangeRules[24] = {
    {0, 0},    {0, 0},    {0, 0},    {0, 1},    {0, 2},    {0, 3},    {1, 3},    {0, 4},
    {0, 8},    {1, 8},    {0, 15},   {0, 18},   {0, 256},  {1, 256},  {0, 512},  {0, 1024},
    {1, 1024}, {128, 1024}, {0, 2048}, {1, 2048}, {0, 8192}, {1, 8192}, {16, 8192}, {128, 8192},
};

// The slots the last fetch mapped, so the next one clears only those.
uint8_t g_mappedParams[kArgSlots];
int g_mappedCount = 0;

void ClearSlotMap() {
    for (int i = 0; i < g_mappedCount; ++i) g_argSlot[g_mappedParams[i]] = 0;
    g_mappedCount = 0;
}

// Must run straight after the slot's evaluation, since a later one can overwrite g_lastVarRef. The
// id -1 is what ArgVarTarget takes as no variable.
inline void CopyVarRef(int slot) {
    if (g_lastVarRef.mSet) {
        g_argVarId[slot] = g_lastVarRef.mId;
        g_argVarElem[slot] = g_lastVarRef.mElement;
        g_argWholeArray[slot] = g_lastVarRef.mWhole;
    } else {
        g_argVarId[slot] = -1;
        g_argVarElem[slot] = 0;
        g_argWholeArray[slot] = 0;
    }
}

bool FetchArgs(CommandId cmd, bool gosub) {
    ClearSlotMap();
    const uint8_t count = CurrentArgCount();
    ArgumentRecord* records = CurrentArgRecords();
    g_argCount = count;
    // Slot 0 is not used, so at most kArgSlots - 1 records fit. The same bound keeps
    // g_mappedParams from overflowing.
    if (count >= kArgSlots || (count && !records)) {
        // More records than slots: the instruction cannot be taken apart.
        ReportErrorAt(900050, 1, static_cast<int64_t>(cmd));
        return false;
    }
    for (int i = 1; i <= count; ++i) {
        const ArgumentRecord& r = records[i - 1];
        g_argParamId[i] = r.mParamId;
        g_argType[i] = r.mType;
        g_argAssignOp[i] = r.mAssignOp;
        g_argLen[i] = r.mLength;
        g_argOffset[i] = r.mOffset;
        // Every slot knows its byte-code, so a handler may evaluate any
        // parameter itself.
        g_argRaw[i] = ArgCode(r);
        // When two records carry the same parameter id, both get a slot and the map points at the
        // later one.
        g_argSlot[r.mParamId] = static_cast<uint8_t>(i);
        g_mappedParams[g_mappedCount++] = r.mParamId;
        const uint8_t kind = CommandParamKind(cmd, r.mParamId);
        if (kind == kParamKindNumber) {
            g_argInt[i] = EvalArgInt(r);
            CopyVarRef(i);
            // Rules bound numbers only; other kinds have no value to test.
            const uint8_t rule = CommandParamRule(cmd, r.mParamId);
            if (rule && !CheckRangeRule(rule, cmd, r.mParamId, g_argInt[i])) return false;
        } else if (kind == kParamKindString) {
            if (!g_argStr[i]) {
                g_argStr[i] = static_cast<char*>(std::calloc(1, kTextBufferSize));
                if (!g_argStr[i]) {
                    ReportErrorCode(100010, 1);
                    return false;
                }
            }
            const uint8_t type = gosub ? kModeStringInt : r.mType;
            const uint8_t* code = ArgCode(r);
            size_t len = EvalStringOfType(type, g_argStr[i], kTextBufferSize, code, r.mLength);
            if (g_exprValueStack[0].mItem) g_argStrLen[i] = static_cast<uint32_t>(len);
            CopyVarRef(i);
        }
    }
    return true;
}

}  // namespace

GameSizeHook g_gameSizeHook = ConfiguredGameSize;

ArgumentRecord* CurrentArgRecords() {
    const TaskRecord* t = g_curTask;
    if (!t || !t->mArgRecords || g_curInstr < 0 || g_curInstr >= t->mInstrCount) return nullptr;
    return t->mArgRecords[g_curInstr];
}

uint8_t CurrentArgCount() {
    const TaskRecord* t = g_curTask;
    if (!t || !t->mArgCounts || g_curInstr < 0 || g_curInstr >= t->mInstrCount) return 0;
    return t->mArgCounts[g_curInstr];
}

const uint8_t* ArgCode(const ArgumentRecord& a) {
    const TaskRecord* t = g_curTask;
    return t && t->mExprArea ? t->mExprArea + a.mOffset : nullptr;
}

const CompactExpr* CompactFormOf(const ArgumentRecord& a) {
    const TaskRecord* t = g_curTask;
    const CodeFileRecord* f = t ? t->mCodeFile : nullptr;
    // The index table describes the file's own expression area, so a task whose area is a
    // different one gets no form.
    if (!f || !f->mCompactIndex || t->mExprArea != f->mExprArea) return nullptr;
    // Addresses are compared as integers because a record may lie outside this file's array, where
    // subtracting pointers would be undefined.
    const uintptr_t at = reinterpret_cast<uintptr_t>(&a), base = reinterpret_cast<uintptr_t>(f->mArgArea);
    if (at < base || at >= base + uintptr_t(f->mArgRecordCount) * sizeof(ArgumentRecord)) return nullptr;
    const int32_t k = f->mCompactIndex[(at - base) / sizeof(ArgumentRecord)];
    if (k == 0) return nullptr;
    const CompactExpr& form = f->mCompactForms[k - 1];
    // A record rewritten since load no longer carries the form's byte-code.
    if (form.mOffset != a.mOffset || form.mLength != a.mLength || a.mType == 2 || a.mType == 4) return nullptr;
    return &form;
}

int64_t EvalArgInt(const ArgumentRecord& a) {
    if (const CompactExpr* form = CompactFormOf(a)) {
        return EvalCompactInt(*form, g_curTask->mExprArea + a.mOffset, a.mLength);
    }
    return EvalIntOfType(a.mType, ArgCode(a), a.mLength);
}

bool FetchCommandArgs(CommandId cmd) { return FetchArgs(cmd, false); }
bool FetchGosubArgs(CommandId cmd) { return FetchArgs(cmd, true); }

bool CheckRangeRule(uint8_t rule, CommandId cmd, uint8_t param, int64_t value) {
    const char* cname = CommandName(cmd);
    const char* pname = CommandParamName(cmd, param);
    const uint32_t low = static_cast<uint32_t>(value);
    int32_t min = 0, max = 0;
    switch (rule) {
        case 0:
            return true;
        case 1:
        case 2: {
            // Rules 1 and 2 test the full 64-bit value: rule 1 accepts 0 and up, rule 2 accepts 1
            // and up.
            const int32_t bound = rule == 1 ? 0 : 1;
            if (value >= bound) return true;
            ReportErrorAt(101010, 1, cname, pname, value, bound);
            return false;
        }
        case 24:
            // Accepts -1 to 0xFFFFFF: adding 1 wraps -1 to 0, and 0xFFFFFF becomes exactly the
            // bound.
            if (low + 1u <= 0x1000000u) return true;
            ReportErrorAt(101020, 1, cname, pname, value);
            return false;
        case 25:
            if (low <= 0xFFFFFFu) return true;
            ReportErrorAt(101030, 1, cname, pname, value);
            return false;
        case 26:
        case 27: {
            int32_t w = 0, h = 0;
            g_gameSizeHook(w, h);
            // A size of 1280 allows 0 to 1279. A size of 0 makes max -1, which is below min, so
            // the test at the end refuses every value.
            max = (rule == 26 ? w : h) - 1;
            break;
        }
        case 28:
            if (value < 0) {
                ReportErrorAt(101220, 1, cname, pname, value);
                return false;
            }
            if (value > 3) {
                ReportErrorAt(101210, 1, cname, pname, value, static_cast<int32_t>(3));
                return false;
            }
            return true;
        default:
            if (rule > 28) return true;
            min = kRangeRules[rule].mMin;
            max = kRangeRules[rule].mMax;
            break;
    }
    // One unsigned comparison checks both ends. Rule 6 allows 1 to 3: value 3 gives 2 <= 2 and
    // passes, while value 0 wraps to 0xFFFFFFFF and fails.
    if (max >= min && low - static_cast<uint32_t>(min) <= static_cast<uint32_t>(max - min)) return true;
    ReportErrorAt(101000, 1, cname, pname, value, min, max);
    return false;
}

// Works from the byte-code the fetch left in the slot, so each call evaluates the expression again
// and sees the variables as they are at that moment.
double ArgRealArithmetic(uint8_t param, double absent) {
    const int s = g_argSlot[param];
    if (!s || !g_argRaw[s]) return absent;
    return EvalRealArithmetic(g_argRaw[s], g_argLen[s]);
}

