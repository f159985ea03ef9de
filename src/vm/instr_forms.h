// Decoded instruction forms: the assignments of integer variables, the IF
// blocks' instructions and the loop ends of a code file, taken apart once at
// load (operands read, variable ids taken out, the value's compact form
// found) so the scheduler runs them without the handlers' general path.
// Every other instruction, and any whose plain run would take another path,
// goes to its handler.
#pragma once
#include <cstdint>

#include "core/types/code_file_record.h"
#include "core/types/task_record.h"
#include "vm/expression.h"

enum class InstrShape : uint8_t {
    kHandler,    // the instruction's handler, always
    kLet,        // integer variable op= value
    kIf,         // IF value, with its branch target and block end
    kElseIf,     // ELSEIF value, with its branch target
    kElsePlain,  // ELSEIF without records: a plain else branch
    kElse,       // the jump to the block end before a later branch
    kIfEnd,
    kLoopEnd,
};

// How the value of an assignment or condition is computed.
enum class ValueShape : uint8_t {
    kConst,       // a constant
    kVarOpConst,  // variable op constant
    kVarOpVar,    // variable op variable
    kChain,       // an operand, then operator and operand steps: (x op y) op z ...
    kOpTerm,      // x op (y op z)
    kSteps,       // the compact form's steps
};

struct InstrForm {
    InstrShape mShape;
    ValueShape mValueShape;
    uint8_t mAssignOp;     // 0-8
    uint8_t mBinary;       // the value's operator letter (the fused shapes)
    uint8_t mArgCount;     // the instruction's record count at load
    uint8_t mRecordCount;  // the records the handler reads, kept below
    uint8_t mCheckArgs;    // 1: the record count and records must be as at load
    uint32_t mTarget;      // the assigned variable
    int32_t mBranch;       // IF / ELSEIF: the branch target (0: the block end)
    int32_t mBlockEnd;     // IF: the block end
    int64_t mValue;
    const CompactExpr* mExpr;  // the value's compact form
    CommandHandler mHandler;   // the handler the form stands for
    // The records at load: an instruction whose records were rewritten since
    // goes to its handler.
    ArgumentRecord mRecords[3];
    // Checked once per run of forms (RunInstrForms): while only forms run,
    // nothing can change the records, the handlers or the variables' types
    // and storage, so the elements found by the check stay valid.
    uint64_t mCheckedRun;
    int64_t* mTargetSlot;
    // Per step of the value its operand: a constant or a variable's element
    // 0; null for the loop counter, read at each use (the innermost loop
    // changes as loops close).
    const int64_t* mOperands[kCompactMaxSteps];
};

// Builds f.mInstrForms from the file's decoded tables and compact forms;
// false when out of memory (the file then has no forms).
bool BuildInstrForms(CodeFileRecord& f);

// Runs the task's instructions through their forms from t->mPc on, with the
// scheduler's bookkeeping of each (program counter, current instruction, the
// busy turn every 4096 steps of `steps`, the debug corner check). Returns
// before the first instruction that needs its handler, at a quit, and after
// a busy turn or corner check (which may change anything).
void RunInstrForms(TaskRecord* t, uint32_t& steps);
