// The compiled script set's engine tables (the "tkbin" folder) and the
// start-up load sequence that reads them, ending with the task "SYSTEM"
// placed at the label "SYSTEM_START".
//
// Every table is read whole through g_scriptFileReader and parsed with
// core::ByteReader; no size, offset, count or index from a file is trusted.
// What the loaders keep is global and lives until the process ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/byte_reader.h"
#include "core/types/code_file_record.h"
#include "core/types/label_record.h"

// --- reading the files ---------------------------------------------------------

// Reads one compiled file whole. `reportMissing`: a missing file is reported
// (104060) by the reader. Returns true with the bytes in `out`.
// Start-up points this at the resource lookup; tests point it at loose files.
using ScriptFileReader = bool (*)(const char* enginePath, bool reportMissing, std::vector<uint8_t>& out);
extern ScriptFileReader g_scriptFileReader;

// --- tkc.tbn: commands and parameters --------------------------------------------

// Parameter kinds.
constexpr uint8_t kParamKindNumber = 0;  // evaluated to g_argInt
constexpr uint8_t kParamKindString = 1;  // text or variable target, evaluated into the slot text
constexpr uint8_t kParamKindRaw = 2;     // raw byte-code; the handler evaluates it
// Range rules: 0 none, 1-28 (the fetch applies them).
constexpr uint8_t kMaxRangeRule = 28;

constexpr int kErrnoTextCount = 37;

// Per command id 0..kCommandCount-1. Ids the file does not describe (a file
// with fewer than 121 records) are commands without parameters: name "",
// count 0. Names point into the kept file image.
extern const char* g_cmdNames[kCommandCount];
extern uint8_t g_cmdArgCount[kCommandCount];
extern const char* const* g_cmdArgNames[kCommandCount];  // g_cmdArgCount entries
extern const uint8_t* g_cmdArgKinds[kCommandCount];      // g_cmdArgCount entries
extern const uint8_t* g_cmdArgRules[kCommandCount];      // g_cmdArgCount entries
extern CommandHandler g_cmdHandlers[kCommandCount];
extern const char* g_errnoTexts[kErrnoTextCount];
extern uint8_t g_keyMap[256];

// Safe lookups for a parameter id that may lie beyond the command's list:
// kind 255 (mapped, not evaluated), rule 0, name "".
inline uint8_t CommandParamKind(uint8_t cmd, uint8_t param) {
    return cmd < kCommandCount && param < g_cmdArgCount[cmd] ? g_cmdArgKinds[cmd][param] : uint8_t(255);
}
inline uint8_t CommandParamRule(uint8_t cmd, uint8_t param) {
    return cmd < kCommandCount && param < g_cmdArgCount[cmd] ? g_cmdArgRules[cmd][param] : uint8_t(0);
}
inline const char* CommandParamName(uint8_t cmd, uint8_t param) {
    return cmd < kCommandCount && param < g_cmdArgCount[cmd] ? g_cmdArgNames[cmd][param] : "";
}
inline const char* CommandName(uint8_t cmd) {
    return cmd < kCommandCount && g_cmdNames[cmd] ? g_cmdNames[cmd] : "";
}

// --- tkt.tbn and tkt_list.tbn ------------------------------------------------------

constexpr int32_t kVarTableVersion = 555;
extern int32_t g_scriptInfoValue;

extern int32_t g_scriptFileCount;
extern char** g_scriptFileNames;       // per file index; never null ("" when the list has no entry)
extern int32_t* g_scriptFileValues;    // per entry position
extern CodeFileRecord** g_codeFiles;   // per file index, null until first loaded

// --- tkv.tbn: variable definitions -------------------------------------------------

// The whole image of tkv.tbn, kept for the per-file variable creation.
extern std::vector<uint8_t> g_varDefinitions;

// One definition, decoded. `initCode` points into g_varDefinitions.
struct VarDefinition {
    uint8_t mLifetime;  // 1 or 3 global, 2 local to mFile
    uint8_t mClass;     // 1-4
    uint16_t mFile;
    uint16_t mVarId;
    uint8_t mType;      // 1 integer, 2 real, 3 string; others have no initial value
    uint8_t mDimCount;  // 0-8
    uint32_t mDims[8];
    int64_t mInitInt;
    double mInitReal;
    const uint8_t* mInitCode;  // type 3: byte-code of the initial text
    uint16_t mInitCodeLength;
};

// Walks the definitions of g_varDefinitions: Begin positions the reader
// after the header and returns the count D (or -1 for a short file); Next
// decodes one definition, false when it does not fit in the file or its
// dimension count is above 8.
int32_t BeginVarDefinitions(core::ByteReader& reader);
bool NextVarDefinition(core::ByteReader& reader, VarDefinition& out);

// --- tkl.tbn: labels -----------------------------------------------------------------

extern LabelRecord** g_labels;
extern int32_t g_labelCount;
extern int32_t g_labelBuckets[256];

// --- the load sequence -----------------------------------------------------------------

// 0 on success; nonzero at the first failing step (which has been reported,
// except a missing tkl.tbn).
int LoadScriptData();
int LoadCommandTable();
int LoadVarTableSize();
int AllocScriptFileTable(int32_t count);
int LoadScriptFileList();
int LoadVarDefinitions();
// key -1: every global variable (lifetime 1 or 3); key = a file index: that
// file's local variables (lifetime 2). 0, or -1 after a report.
int CreateFileVariables(int32_t key);
// Key -1: re-creates the global variables of lifetime 1 whose class c (1-4)
// has bit c - 1 set in the mask of their type; other keys do nothing. 0, or
// -1 after a report.
int ReinitVarsByClass(int32_t key, uint8_t intMask, uint8_t realMask, uint8_t textMask);
int LoadLabels();
// Places the task "SYSTEM" at "SYSTEM_START": 0, or -1 (reported).
int PlaceSystemTask();

// Frees everything the loaders keep (tests; the program never frees them).
void ResetScriptDataForTests();

// --- provided by the variables, evaluator and scheduler code ------------------------

// Allocates g_varTable with `count` zero-filled records and sets g_varCount;
// false after reporting 100010.
bool AllocVarTable(uint32_t count);
// Number of variable records allocated (g_varCount).
uint32_t ScriptVarCount();
// Sets the variable's class, type, dimension count and sizes from the
// definition and creates its elements with the initial value (DefineVarInt,
// DefineVarReal, or DefineVarString with `text`/`textLength` for type 3).
// 0, or nonzero after a report.
int CreateVarFromDefinition(const VarDefinition& def, const char* text, size_t textLength);
// Evaluates byte-code as a string (the string entry of type 3) into a
// 4096-byte buffer; returns the text length (0 and the buffer untouched when
// the result is not a string).
int32_t EvalExprStringType3(char* out4096, const uint8_t* code, uint32_t length);
// Switches the variable ops of the evaluator: 0 load state (they fail and
// set g_exprNotConstant), 1 run state.
void FillExprOpTable(int state);
extern uint8_t g_exprNotConstant;
// Fills g_cmdHandlers with the handlers of their ids after the command table
// set every slot to CmdUnknown. The engine installs it before start-up (the
// handlers live in the subsystems above the VM); while it is null every id
// keeps CmdUnknown.
using CommandHandlerInstaller = void (*)();
extern CommandHandlerInstaller g_commandHandlerInstaller;
// Start-up placement: the task's file becomes the label's file, the six code
// tables of `file` are copied into it, its program counter becomes the
// label's start and its IF and loop depths the label's depths.
struct TaskRecord;
void PlaceTaskAtLabel(TaskRecord* task, const LabelRecord& label, const CodeFileRecord* file);
