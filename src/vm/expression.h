// The expression byte-code evaluator: reverse-Polish records run on a value
// stack in integer, real or string modes, with variable references and
// subscript lists.
//
// A record is [op][n: u16][n payload bytes]. Each op is one entry of the
// 256-slot table g_exprOps.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kExprStackSize = 1024;
constexpr int kExprItemCount = 1024;
constexpr size_t kTextBufferSize = 4096;  // a string item, an argument text
constexpr int kExprMaxLists = 128;
constexpr int kExprMaxSubscripts = 8;

struct ExprValue {
    int64_t mInt;
    double mReal;
    uint16_t mItem;  // string item number; 0 = the entry holds a number
};

// The variable reference an evaluation met last.
struct VarRef {
    uint32_t mId;
    int64_t mElement;
    uint8_t mWhole;   // 1: the whole variable ("v")
    uint8_t mPrefix;  // 0 none, 1 "`", 2 "#"
    uint8_t mSet;     // 0: the evaluation met no variable
};

// Evaluation modes.
constexpr uint8_t kModeInt = 1, kModeReal = 2, kModeStringInt = 3, kModeStringReal = 4;

using ExprOp = int (*)(const uint8_t* payload, uint16_t n);
extern ExprOp g_exprOps[256];

extern uint8_t g_exprMode;
extern uint8_t g_exprRefOnly;      // references outside subscripts are only recorded
extern uint8_t g_exprNotConstant;  // raised by variable ops in the load state
extern VarRef g_lastVarRef;
extern int64_t g_exprSubscripts[kExprMaxSubscripts];
extern uint8_t g_exprSubscriptCount;
extern ExprValue g_exprValueStack[kExprStackSize];
extern uint16_t g_exprStackPos;
// 1 when the last evaluation stopped at a failing op (it was reported).
extern uint8_t g_exprFailed;

// State 1: variable ops run; state 0 (code-file loading): they raise
// g_exprNotConstant and fail without a report.
void FillExprOpTable(int state);

// 0, or -1 when an op failed (evaluation stops at that record).
int RunExpression(const uint8_t* code, size_t length);

// The typed entries: set the mode, run, return entry 0 as asked whatever
// the run gave.
int64_t EvalExprInt(const uint8_t* code, size_t length);
int64_t EvalExprRealToInt(const uint8_t* code, size_t length);
double EvalExprIntToReal(const uint8_t* code, size_t length);
double EvalExprReal(const uint8_t* code, size_t length);
// Copy entry 0's text with a terminator into dst (cut to capacity) and return
// its length when entry 0 is a string; otherwise 0 with dst untouched.
size_t EvalExprString(char* dst, size_t capacity, const uint8_t* code, size_t length);
size_t EvalExprStringReal(char* dst, size_t capacity, const uint8_t* code, size_t length);

// The entries chosen by an argument's type code (1 integer, 2 real, 3 string
// with integer arithmetic, 4 string with real arithmetic); other codes act as 1.
int64_t EvalIntOfType(uint8_t type, const uint8_t* code, size_t length);     // integer family
double EvalRealOfType(uint8_t type, const uint8_t* code, size_t length);     // 5 + type
double EvalRealArithmetic(const uint8_t* code, size_t length);               // 10 + type: always real
size_t EvalStringOfType(uint8_t type, char* dst, size_t capacity, const uint8_t* code, size_t length);

// The text of string item k of the running or last evaluation ("" for none).
const char* ExprItemText(uint16_t item);

// A text read as a number the way the "i" operator reads it: "0x" and 1-16
// hexadecimal digits, or digits, "." and "-" to the end (a real with a ".").
enum class NumberText : uint8_t { kInteger, kReal, kHex, kBadHex, kBadChar };
struct NumberTextValue {
    NumberText mKind;
    int64_t mInt;
    double mReal;
};
NumberTextValue ReadNumberText(const char* text, size_t length);

// --- the compact form ---------------------------------------------------------
// An integer expression decoded once at load: literals read, variable ids
// taken out, and "x op constant" / "x op variable" fused into one step. It
// runs only where the plain reading would take the same path (integer mode,
// integer user variables with storage, variable ops live); anywhere else, or
// when its record no longer carries the byte-code it came from, the plain
// reading runs instead, so results and errors are the same.
enum class CompactOp : uint8_t {
    kConst,        // push mValue
    kUserVar,      // push integer user variable mVar, element 0
    kLoopCounter,  // push system variable 48 (the innermost loop's counter)
    kBinary,       // pop R, L op= R
    kBinaryConst,  // top op= mValue
    kBinaryVar,    // top op= user variable mVar
    kBinaryLoop,   // top op= the loop counter
    kNegate,
};
struct CompactStep {
    int64_t mValue;
    uint32_t mVar;
    CompactOp mOp;
    uint8_t mBinary;  // the operator's byte-code letter
};
constexpr int kCompactMaxSteps = 6;
constexpr int kCompactMaxDepth = 8;
struct CompactExpr {
    uint32_t mOffset, mLength;  // the byte-code it was built from
    uint32_t mLastRef;          // the last variable the plain reading would record
    uint8_t mHasRef;
    uint8_t mCount;
    uint8_t mDepth;  // entries left on the stack
    CompactStep mSteps[kCompactMaxSteps];
};

// Builds the compact form of an integer expression; false when it has none
// (the plain reading then always runs).
bool CompileCompactExpr(const uint8_t* code, size_t length, CompactExpr& out);
// EvalExprInt of the byte-code the form came from: the compact run when it
// applies, the plain reading otherwise.
int64_t EvalCompactInt(const CompactExpr& form, const uint8_t* code, size_t length);
