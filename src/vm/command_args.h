// Argument fetch: a handler's first step evaluates the instruction's argument
// records into the shared tables (core/types/command_args.h) by the kinds of
// the command's parameters, and applies their range rules.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/types/command_args.h"
#include "core/types/code_file_record.h"
#include "vm/command_ids.h"

// Every handler that takes arguments begins with
//     if (!FetchCommandArgs(kCmdX)) return kHandlerStop;
// true when every argument was fetched; false after the fatal report of the
// first range violation (later slots unfilled).
[[nodiscard]] bool FetchCommandArgs(CommandId cmd);
// As FetchCommandArgs, with every kind 1 argument evaluated as a string of
// type 3 whatever its type code.
[[nodiscard]] bool FetchGosubArgs(CommandId cmd);

// Checks a value against range rule 1-28 of (cmd, param); true when it is
// accepted, false after the rule's fatal report.
[[nodiscard]] bool CheckRangeRule(uint8_t rule, CommandId cmd, uint8_t param, int64_t value);

// The main window's game size, for rules 26 and 27. The window code sets it;
// the default answers the configured game size.
using GameSizeHook = void (*)(int32_t& width, int32_t& height);
extern GameSizeHook g_gameSizeHook;

// The current instruction's argument records (g_curTask at g_curInstr).
ArgumentRecord* CurrentArgRecords();
uint8_t CurrentArgCount();
// The byte-code of an argument record in the current file.
const uint8_t* ArgCode(const ArgumentRecord& a);
// The compact form of a record of the current file, while the record still
// carries the byte-code it was built from; null otherwise.
const CompactExpr* CompactFormOf(const ArgumentRecord& a);
// EvalIntOfType of a record of the current file, through its compact form
// where it has one.
int64_t EvalArgInt(const ArgumentRecord& a);

// --- typed accessors by parameter id ----------------------------------------
inline int ArgSlotOf(uint8_t param) { return g_argSlot[param]; }
inline bool ArgGiven(uint8_t param) { return g_argSlot[param] != 0; }
inline int64_t ArgInt(uint8_t param, int64_t absent = 0) {
    const int s = g_argSlot[param];
    return s ? g_argInt[s] : absent;
}
inline const char* ArgText(uint8_t param, const char* absent = "") {
    const int s = g_argSlot[param];
    return s && g_argStr[s] ? g_argStr[s] : absent;
}
inline uint8_t ArgAssignOp(uint8_t param) {
    const int s = g_argSlot[param];
    return s ? g_argAssignOp[s] : 0;
}
// The raw byte-code of a kind 2 parameter; null when not given.
inline const uint8_t* ArgRaw(uint8_t param, uint32_t* length) {
    const int s = g_argSlot[param];
    *length = s ? g_argLen[s] : 0;
    return s ? g_argRaw[s] : nullptr;
}
// The variable a target parameter names; false when the parameter is absent
// or its evaluation met no variable.
struct ArgTarget {
    uint32_t mId;
    int64_t mElement;
    uint8_t mWhole;
};
inline bool ArgVarTarget(uint8_t param, ArgTarget* out) {
    const int s = g_argSlot[param];
    if (!s || g_argVarId[s] < 0) return false;
    *out = ArgTarget{static_cast<uint32_t>(g_argVarId[s]), g_argVarElem[s], g_argWholeArray[s]};
    return true;
}
// A kind 2 parameter evaluated in real arithmetic; absent when not given.
double ArgRealArithmetic(uint8_t param, double absent = 0.0);
