// The variable table and the element routines every command handler uses to
// read and store script variables.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/types/var_record.h"

// The engine option bytes that command 14 sets; entry k is option k, read by
// the commands that use it (entry 1: a new image layer without an image is
// an error). All on at start-up.
constexpr int kOptionFlagCount = 128;
extern std::array<uint8_t, kOptionFlagCount> g_optionFlags;
void SetAllOptionFlags();

// One record per variable id 0..g_varCount-1, zero-filled until defined.
extern VarRecord* g_varTable;
extern int32_t g_varCount;

// Allocates count zeroed records (freeing an earlier table); false after
// 100010 (fatal). Counts above 65536 are refused: byte-code ids are 16-bit.
bool AllocVarTable(uint32_t count);
uint32_t ScriptVarCount();
// Frees the table and every element array (shutdown and tests).
void FreeVarTable();

// The record of an id, or null when the table has none.
inline VarRecord* FindVar(uint32_t id) {
    return id < static_cast<uint32_t>(g_varCount) ? &g_varTable[id] : nullptr;
}
inline bool IsValidVarIndex(const VarRecord* var, int64_t index) {
    return var && index >= 0 && index < var->mCount;
}

// Element reads: 0 for an invalid id or index; ids below 1000 are read
// through the system-variable readers.
int64_t GetVarElementInt(uint32_t id, int64_t index);
double GetVarElementReal(uint32_t id, int64_t index);
// The text of a user text element, or null.
const char* PeekVarElementText(uint32_t id, int64_t index);

// Element stores: 0, or -1 for an invalid index or a type that cannot take
// the value (a text variable reports 101140, fatal).
int SetVarElementNumber(uint32_t id, int64_t index, int64_t value);
int SetVarElementReal(uint32_t id, int64_t index, double value);
int SetVarElementString(uint32_t id, int64_t index, const char* text);
// Stores exactly length bytes plus a terminator into a text element.
int SetVarElementText(uint32_t id, int64_t index, const char* bytes, size_t length);

// The product of the record's sizes into mCount; 0, or -1 after 101100 (too
// many elements) or 101110 (none).
int ComputeVarElementCount(uint32_t id);
// The element count of dimCount sizes without touching any record; -1 when the
// product leaves 1..4,000,000 (reports as ComputeVarElementCount).
int64_t CountVarElements(uint8_t dimCount, const uint32_t* sizes);

// Re-create every element of the variable with one value, using the record's
// dimensions; 0, or -1 after a fatal report. The record changes only on success.
int DefineVarInt(uint32_t id, int64_t value);
int DefineVarReal(uint32_t id, double value);
int DefineVarString(uint32_t id, const char* text, size_t length);

struct VarDefinition;
// A definition of the variable-definition file: class, type and dimensions
// into the record, then every element created with the initial value (text
// and textLength for a text variable). 0, or nonzero after a report.
int CreateVarFromDefinition(const VarDefinition& def, const char* text, size_t textLength);

// Longest text an element holds: its capacity is a 16-bit number.
constexpr size_t kMaxElementText = 65534;

// One-dimensional arrays. Resize: elements up to the smaller count are kept,
// new ones are 0, 0.0 or empty, texts of dropped ones are freed; 0, or -1
// after a fatal report (nothing changed). Insert at m: elements m..count-2
// move up one (the last is dropped) and m becomes 0, 0.0 or empty; at or
// beyond the last index only the last is cleared. Delete at m: elements
// m+1.. move down one and the last is cleared. A negative m changes nothing.
int ResizeVarElements(uint32_t id, int64_t count);
void InsertVarElement(uint32_t id, int64_t m);
void DeleteVarElement(uint32_t id, int64_t m);
