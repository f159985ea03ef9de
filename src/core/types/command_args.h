// The argument tables of the running command: one set, overwritten by every
// fetch. A slot is the 1-based position of an argument record in the
// instruction; g_argSlot maps a parameter id to its slot (0: not given).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kArgSlots = 100;  // slots 1-99; slot 0 carries nothing

extern uint8_t g_argParamId[kArgSlots];
extern uint8_t g_argType[kArgSlots];      // expression type code 1-4
extern uint8_t g_argAssignOp[kArgSlots];  // 0 "=" .. 8 "^="
extern uint32_t g_argLen[kArgSlots];
extern uint32_t g_argOffset[kArgSlots];
extern int64_t g_argInt[kArgSlots];        // kind 0
extern char* g_argStr[kArgSlots];          // kind 1: a 4096-byte buffer per slot, kept
extern uint32_t g_argStrLen[kArgSlots];    // length of the text last stored in g_argStr
extern const uint8_t* g_argRaw[kArgSlots]; // kind 2: the slot's byte-code
// The variable reference the argument's evaluation met (kinds 0 and 1);
// g_argVarId is -1 when it met none.
extern int64_t g_argVarId[kArgSlots];
extern int64_t g_argVarElem[kArgSlots];
extern uint8_t g_argWholeArray[kArgSlots];
extern uint8_t g_argCount;
// Parameter id (0-255) -> slot.
extern uint8_t g_argSlot[256];
