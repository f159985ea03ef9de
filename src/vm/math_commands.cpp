/*
 * Runs two script commands on the arguments that FetchCommandArgs has loaded into the shared
 * argument slots, so nothing here may read an operand before that call. The first looks up the
 * given switch in a table, evaluates the operands the way that row asks, and stores a double or a
 * 64-bit integer in the target element. Arithmetic texts go through a small recursive reader with
 * one token of look-ahead. The second reads 8 integers and 31 reals from two arrays, projects them
 * with ProjectLayerPoint and puts four results behind the reals.
 */
#include "vm/math_commands.h"

#include <cmath>
#include <cstring>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/utilities.h"
#include "resource/crc32.h"
#include "vm/command_args.h"
#include "vm/expression.h"
#include "vm/expression_numeric.h"
#include "vm/variables.h"

namespace {

// Parameters of command 60.
enum : uint8_t { kMathTarget = 0, kOperandA = 1, kOperandB = 2, kMathText = 3 };

// Selects how CmdMath reads the operands and whether the result is real or integer.
// kOneRealArithmetic evaluates operand A in real arithmetic whatever its type code is, while kOne
// follows the type code.
enum class MathKind : uint8_t { kOne, kOneRealArithmetic, kTwo, kAbs, kRandom, kCrc, kEval };

// mOne is set for the two one-operand kinds and mTwo for kTwo; the other kinds leave both null and
// are computed in CmdMath's switch, so a new row must pair its kind with the right pointer.
struct MathFunction {
    uint8_t mSwitch;
    MathKind mKind;
    double (*mOne)(double);
    double (*mTwo)(double, double);
};

// Tested in this order; the first switch given decides.
constexpr MathFunction kMathFunctions[] = {
    {4, MathKind::kOneRealArithmetic, [](double a) { return std::sin(a); }, nullptr},
    {7, MathKind::kOneRealArithmetic, [](double a) { return std::cos(a); }, nullptr},
    {10, MathKind::kOne, [](double a) { return std::tan(a); }, nullptr},
    {5, MathKind::kOne, [](double a) { return std::asin(a); }, nullptr},
    {8, MathKind::kOne, [](double a) { return std::acos(a); }, nullptr},
    {6, MathKind::kOne, [](double a) { return std::sinh(a); }, nullptr},
    {9, MathKind::kOne, [](double a) { return std::cosh(a); }, nullptr},
    {13, MathKind::kOne, [](double a) { return std::tanh(a); }, nullptr},
    {11, MathKind::kOne, [](double a) { return std::atan(a); }, nullptr},
    {12, MathKind::kTwo, nullptr, [](double a, double b) { return std::atan2(a, b); }},
    {14, MathKind::kOne, [](double a) { return std::sqrt(a); }, nullptr},
    {15, MathKind::kAbs, nullptr, nullptr},
    {16, MathKind::kOne, [](double a) { return std::exp(a); }, nullptr},
    {17, MathKind::kOne, [](double a) { return std::log(a); }, nullptr},
    {18, MathKind::kOne, [](double a) { return std::log10(a); }, nullptr},
    {19, MathKind::kTwo, nullptr, [](double a, double b) { return std::pow(a, b); }},
    {20, MathKind::kRandom, nullptr, nullptr},
    {21, MathKind::kCrc, nullptr, nullptr},
    {22, MathKind::kEval, nullptr, nullptr},
};

// Slot 0 means the parameter was not given; it then counts as type 1, which sends kAbs down the
// integer path, where the missing operand reads 0.
uint8_t OperandType(uint8_t param) {
    const int s = ArgSlotOf(param);
    return s ? g_argType[s] : 1;
}

// A raw operand evaluated by its type code (or always in real arithmetic);
// 0 when it is not given.
double RealOperand(uint8_t param, bool alwaysReal) {
    const int s = ArgSlotOf(param);
    if (!s || !g_argRaw[s]) return 0.0;
    return alwaysReal ? EvalRealArithmetic(g_argRaw[s], g_argLen[s])
                      : EvalRealOfType(g_argType[s], g_argRaw[s], g_argLen[s]);
}

int64_t IntOperand(uint8_t param) {
    const int s = ArgSlotOf(param);
    if (!s || !g_argRaw[s]) return 0;
    return EvalIntOfType(g_argType[s], g_argRaw[s], g_argLen[s]);
}

// --- the arithmetic-text reader ------------------------------------------------

constexpr size_t kEvalTextBytes = 1023;  // the 1024-byte buffer less its terminator

// Recursive descent over one current token: Advance loads it, and Factor, Term and Expression
// consume it and leave the next one loaded. Precedence comes from the nesting, since Expression
// adds Terms and Term multiplies Factors.
struct TextParser {
    std::string_view mText;
    size_t mPos = 0;
    bool mEnd = false;
    bool mNumber = false;
    char mChar = 0;
    int64_t mValue = 0;

    void Advance() {
        while (mPos < mText.size() && (mText[mPos] == ' ' || mText[mPos] == '\t')) ++mPos;
        // The previous token is cleared first, so that at the end of the text neither a stale
        // number nor a stale operator is seen.
        mNumber = false;
        mChar = 0;
        // A line feed or a zero byte ends the text like its real end. mPos stays on it, so further
        // calls end there again.
        if (mPos >= mText.size() || mText[mPos] == '\n' || mText[mPos] == 0) {
            mEnd = true;
            return;
        }
        const char c = mText[mPos];
        if (c >= '0' && c <= '9') {
            // A digit run of any length is one token; its value wraps.
            uint64_t v = 0;
            while (mPos < mText.size() && mText[mPos] >= '0' && mText[mPos] <= '9') {
                v = v * 10u + static_cast<uint64_t>(mText[mPos] - '0');
                ++mPos;
            }
            mNumber = true;
            mValue = static_cast<int64_t>(v);
            return;
        }
        mChar = c;
        ++mPos;
    }
    bool Is(char c) const { return !mEnd && !mNumber && mChar == c; }

    // A missing closing parenthesis is accepted: "(2+3" gives 5. Each parenthesis recurses through
    // Expression, so a sign may follow it, as in "4*(-2)", which gives -8.
    int64_t Factor() {
        if (mEnd) return 0;
        if (mNumber) {
            const int64_t v = mValue;
            Advance();
            return v;
        }
        if (Is('(')) {
            Advance();
            const int64_t v = Expression();
            if (Is(')')) Advance();
            return v;
        }
        return 0;  // not consumed: parsing ends here
    }

    // Works from left to right with integer division: "7/2*2" becomes 3, then 6.
    int64_t Term() {
        int64_t v = Factor();
        while (Is('*') || Is('/') || Is('%')) {
            const char op = mChar;
            Advance();
            // An operator with nothing behind it is dropped, so "5*" stays 5; going on would
            // multiply by the 0 that Factor returns at the end.
            if (mEnd) break;
            const int64_t r = Factor();
            if (op == '*') v = vm::WrapMul(v, r);
            else if (r != 0) v = op == '/' ? vm::WrapDiv(v, r) : vm::WrapRem(v, r);
        }
        return v;
    }

    // A leading sign applies to the whole first term: "-2*3+1" computes 6, negates it to -6 and
    // then adds 1, giving -5.
    int64_t Expression() {
        bool negate = false;
        if (Is('+') || Is('-')) {
            negate = mChar == '-';
            Advance();
        }
        int64_t v = Term();
        if (negate) v = vm::WrapNeg(v);
        while (Is('+') || Is('-')) {
            const char op = mChar;
            Advance();
            if (mEnd) break;
            const int64_t r = Term();
            v = op == '+' ? vm::WrapAdd(v, r) : vm::WrapSub(v, r);
        }
        return v;
    }
};

}  // namespace

int64_t RandomInRange(int64_t a, int64_t b, uint32_t r) {
    const int64_t lo = b < a ? b : a;
    const int64_t hi = b < a ? a : b;
    // The subtraction is unsigned because hi - lo can exceed the signed range. For a = 5, b = -2
    // and r = 10, lo is -2, the span is 8, the offset is 2 and the result is 0.
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1u;
    const uint64_t offset = span == 0 ? r : r % span;  // span 0: the full 64-bit range
    return static_cast<int64_t>(static_cast<uint64_t>(lo) + offset);
}

int64_t EvalIntegerText(std::string_view text) {
    if (text.size() > kEvalTextBytes) text = text.substr(0, kEvalTextBytes);
    TextParser p{text};
    // Loads the first token; without it Expression would find no number and return 0.
    p.Advance();
    return p.Expression();
}

uint8_t CmdMath() {
    if (!FetchCommandArgs(kCmdMath)) return kHandlerStop;
    const MathFunction* fn = nullptr;
    // Switches are tried in table order, not in the order the script gave them, so moving a row
    // changes the result when several are given.
    for (const MathFunction& f : kMathFunctions) {
        if (ArgGiven(f.mSwitch)) {
            fn = &f;
            break;
        }
    }
    // Without a function switch the command does nothing and the script goes on.
    if (!fn) return kHandlerContinue;
    ArgTarget target{};
    // A missing target is acted on only after the computation, so operand errors are still
    // reported and a random number is still drawn.
    const bool hasTarget = ArgVarTarget(kMathTarget, &target);

    bool isReal = true;
    double real = 0.0;
    int64_t number = 0;
    switch (fn->mKind) {
        case MathKind::kOne:
        case MathKind::kOneRealArithmetic:
            real = fn->mOne(RealOperand(kOperandA, fn->mKind == MathKind::kOneRealArithmetic));
            break;
        case MathKind::kTwo: {
            // A is evaluated into a local first; as two arguments of one call, the operands could
            // be evaluated in either order.
            const double a = RealOperand(kOperandA, false);
            real = fn->mTwo(a, RealOperand(kOperandB, false));
            break;
        }
        case MathKind::kAbs: {
            // Integer type codes take the integer value, real ones the real.
            const uint8_t type = OperandType(kOperandA);
            if (type == 2 || type == 4) {
                real = std::fabs(RealOperand(kOperandA, false));
            } else {
                const int64_t v = IntOperand(kOperandA);
                // Negating INT64_MIN with a plain minus would overflow, hence the wrapping helper.
                number = v < 0 ? vm::WrapNeg(v) : v;
                isReal = false;
            }
            break;
        }
        case MathKind::kRandom: {
            const int64_t a = IntOperand(kOperandA);
            const int64_t b = IntOperand(kOperandB);
            number = RandomInRange(a, b, RandomNext32());
            isReal = false;
            break;
        }
        case MathKind::kCrc: {
            const char* text = ArgText(kMathText);
            number = Crc32(text, std::strlen(text));
            isReal = false;
            break;
        }
        case MathKind::kEval:
            number = EvalIntegerText(ArgText(kMathText));
            isReal = false;
            break;
    }
    // A failed operand was reported (fatal).
    if (QuitRequested()) return kHandlerStop;
    // Reached once the operands were evaluated without a quit request, so a value from a failed
    // operand is not stored.
    if (!hasTarget) return kHandlerContinue;
    if (isReal) SetVarElementReal(target.mId, target.mElement, real);
    else SetVarElementNumber(target.mId, target.mElement, number);
    return QuitRequested() ? kHandlerStop : kHandlerContinue;
}

// --- projection -----------------------------------------------------------------

ProjectedRect ProjectLayerPoint(const int64_t* a, const double* b) {
    const double* B = b;
    // B[20] and B[21] are percentages: 100 gives the factor 1.
    const double p = B[20] / 100, q = B[21] / 100;
    double X, Y, W, H;
    // With a[7] set, no power-of-two scale is applied. B[13] = 100, B[18] = 40 and B[16] = 50 give
    // X = 100 - 40 * 50 / 100 = 80.
    if (a[7] != 0) {
        X = B[13] - B[18] * B[16] / 100;
        Y = B[14] - B[19] * B[17] / 100;
        W = B[16];
        H = B[17];
        return {X, Y, W, H};
    }
    const double z = B[5] + B[30];
    // Exponents are in hundredths: a sum of 0 gives the scale 1, 100 gives 2 and -100 gives 0.5.
    const double S = std::pow(2.0, (B[27] - B[8] + z) / 100);
    double T = std::pow(2.0, (B[27] - B[15] + z) / 100);
    X = ((B[6] - B[9]) - (B[3] + B[28]) * p) * S + B[11] * p + static_cast<double>(a[5]) * 0.5;
    Y = ((B[7] - B[10]) - (B[4] + B[29]) * q) * S + B[12] * q + static_cast<double>(a[6]) * 0.5;
    if (a[1] != a[2]) {
        // Cancels the B[9] * S subtracted in the first formula for X, as the next line does with
        // B[10] for Y.
        X = X + B[9] * S;
        Y = Y + B[10] * S;
        if (a[4] == 0) {
            X = X + (B[13] * p - B[18]) * T;
            Y = Y + (B[14] * q - B[19]) * T;
        } else {
            // Replaces T for the rest of the function, so the size and the final offsets below use
            // this scale too.
            T = std::pow(2.0, (B[27] - B[24] + z) / 100);
            X = X + ((B[13] + B[22]) * p - B[18] - B[25]) * T;
            Y = Y + ((B[14] + B[23]) * q - B[19] - B[26]) * T;
        }
    }
    // Adds nothing when B[16] is 100. Together with the B[18] * T subtracted above, it leaves
    // -B[18] * B[16] / 100 * T, the same share of B[18] as in the early return.
    X = X + B[18] * (100 - B[16]) * T / 100;
    Y = Y + B[19] * (100 - B[17]) * T / 100;
    W = B[16] * T;
    H = B[17] * T;
    return {X, Y, W, H};
}

uint8_t CmdProject3D() {
    if (!FetchCommandArgs(kCmdProject3D)) return kHandlerStop;
    ArgTarget ints{}, reals{};
    // Both arrays are required; when either is missing, the command is skipped without stopping
    // the task.
    if (!ArgVarTarget(0, &ints) || !ArgVarTarget(1, &reals)) return kHandlerContinue;
    // Each array is read through the reader of its own type; elements
    // outside it read 0.
    int64_t a[8];
    double b[31];
    for (int k = 0; k < 8; ++k) a[k] = GetVarElementInt(ints.mId, k);
    for (int k = 0; k < 31; ++k) b[k] = GetVarElementReal(reals.mId, k);
    const VarRecord* out = FindVar(reals.mId);
    if (out && out->mType == kVarText) {
        ReportErrorCodeAt(101140, 1);
        return kHandlerStop;
    }
    const ProjectedRect r = ProjectLayerPoint(a, b);
    const double results[4] = {r.mX, r.mY, r.mW, r.mH};
    // The results go to elements 31 to 34, right behind the 31 inputs, so the inputs survive and
    // the command can be repeated on the same array.
    for (int k = 0; k < 4; ++k) SetVarElementReal(reals.mId, 31 + k, results[k]);
    return QuitRequested() ? kHandlerStop : kHandlerContinue;
}
