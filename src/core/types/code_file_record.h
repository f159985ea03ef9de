// A loaded code file ("tkbin\tkt%05d.tbn"): its instructions, their argument
// records, the expression byte-code and the source line of each instruction,
// with the dispatch tables built once at load.
//
// Everything here is decoded from the file by the loader (src/vm/code_file.cpp)
// into owned, aligned, host-order arrays; nothing points into the raw image.
// The loader checks at load time that
//   - every argument record that carries byte-code lies inside the expression
//     area (mOffset + mLength <= mExprSize);
//   - the block operands carried in length fields (IF branch target and block
//     end, ELSEIF branch target, LOOP exit) are instruction numbers below
//     mInstrCount (a branch target may also be 0, meaning "the block end");
// so a handler may use those fields as given. Labels are checked when their
// file is loaded: a label's start instruction lies below its file's count.
// The dispatch loop must still stop a program counter that reaches
// mInstrCount (falling off the end of the file): keep the count with the task.
#pragma once
#include <cstddef>
#include <cstdint>

// A command handler: no arguments; kHandlerContinue goes on with the next
// instruction, kHandlerStop stops the task for the rest of the pass (both in
// vm/command_ids.h).
using CommandHandler = uint8_t (*)();

constexpr int kCommandCount = 121;  // command ids 0-120

// One argument record as the file stores it (12 bytes, little-endian).
struct ArgumentRecord {
    uint8_t mParamId;   // position of the parameter in the command's tkc.tbn list
    uint8_t mUnused;
    uint8_t mType;      // expression type code 1-4
    uint8_t mAssignOp;  // 0 "=", 1 "+=", ... 8 "^="
    uint32_t mLength;   // byte-code length; for block operands an instruction number
    uint32_t mOffset;   // byte-code offset from the start of the expression area
};
static_assert(sizeof(ArgumentRecord) == 12);

// Goto (42): after load, a constant label's number sits in the length field
// with bit 28 set; bits 28-31 all clear mean "look the name up when it runs".
constexpr uint32_t kGotoResolvedFlag = 0x10000000u;
constexpr uint32_t kGotoFlagMask = 0xF0000000u;
inline bool GotoIsResolved(const ArgumentRecord& a) { return (a.mLength & kGotoFlagMask) != 0; }
inline int32_t GotoLabelNumber(const ArgumentRecord& a) { return int32_t(a.mLength & 0x0FFFFFFFu); }

// Gosub (43): every parameter-0 record carries the label number of a constant
// name in bytes 2-3 (type and operator bytes as one little-endian u16);
// 0 means "look the name up when it runs" (so label 0 is always looked up).
inline uint16_t GosubLabelNumber(const ArgumentRecord& a) {
    return uint16_t(a.mType | (uint16_t(a.mAssignOp) << 8));
}
inline void SetGosubLabelNumber(ArgumentRecord& a, uint16_t n) {
    a.mType = uint8_t(n);
    a.mAssignOp = uint8_t(n >> 8);
}

// Packed value counts of an instruction (gosub and return only):
// integer count = bits 3-7, string count = bits 9-13,
// real count = 4 x (bits 0-2) + (bits 14-15); each 0-31.
inline int PackedIntCount(uint16_t p) { return (p >> 3) & 31; }
inline int PackedStringCount(uint16_t p) { return (p >> 9) & 31; }
inline int PackedRealCount(uint16_t p) { return 4 * (p & 7) + ((p >> 14) & 3); }
inline uint16_t PackValueCounts(int ints, int reals, int strings) {
    return uint16_t((reals >> 2 & 7) | (ints & 31) << 3 | (strings & 31) << 9 | (reals & 3) << 14);
}

// The two entries of an instruction: [0] the hook (StepInstructionHook),
// [1] the command handler. The dispatch calls mEntry[s] with s = 1 unless the
// inactive hold is in force.
struct InstructionEntries {
    CommandHandler mEntry[2];
};

struct CompactExpr;  // vm/expression.h
struct InstrForm;    // vm/instr_forms.h

struct CodeFileRecord {
    int32_t mInstrCount;
    // The six tables a task copies when it enters this file.
    InstructionEntries* mEntries;     // mInstrCount
    uint16_t* mPackedCounts;          // mInstrCount
    uint8_t* mArgCounts;              // mInstrCount
    ArgumentRecord** mArgRecords;     // mInstrCount: first argument record of each
    const uint8_t* mExprArea;         // mExprSize bytes
    uint32_t* mLines;                 // mInstrCount source line numbers
    // Beyond the six: sizes for bounds checks and the owned storage.
    uint8_t* mCommandIds;             // mInstrCount
    ArgumentRecord* mArgArea;         // all records, mArgRecordCount of them
    uint32_t mArgRecordCount;
    uint32_t mExprSize;
    uint8_t* mExprStorage;            // owns mExprArea
    // The compact forms of the integer expressions, built with the records
    // and freed with them: mCompactIndex[k] is 1 + the number of record k's form, 0 for none.
    int32_t* mCompactIndex;           // mArgRecordCount
    CompactExpr* mCompactForms;
    // Per instruction its decoded form (mInstrCount), built after the compact
    // forms and freed with them.
    InstrForm* mInstrForms;
    uint16_t mFileIndex;
    // 1 once the file was read and decoded; 0 for a registered record whose
    // file could not be read or was refused (it has no tables then).
    uint8_t mLoaded;
};
