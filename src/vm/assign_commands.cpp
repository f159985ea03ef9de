/*
 * Carries out one assignment: CmdLet finds the target through g_lastVarRef, evaluates the second
 * argument by the target's type and stores the result. User variables go to AssignWhole or
 * AssignElement, lower ids to AssignSystem. The target must be copied out of g_lastVarRef before
 * the value is evaluated, because reading a variable records a reference there as well. Element
 * and system stores wait until g_exprFailed has been tested, so a failed expression leaves them
 * unchanged. Many targets that do not exist are passed over with kHandlerContinue, while reported
 * errors and failed evaluations return kHandlerStop.
 */
#include "vm/assign_commands.h"

#include <cstring>

#include "core/errors.h"
#include "core/format.h"
#include "core/object_tree.h"
#include "vm/assign_ops.h"
#include "vm/command_args.h"
#include "vm/expression.h"
#include "vm/scheduler.h"
#include "vm/system_variables.h"
#include "vm/variables.h"

namespace {

// Work buffers: element texts, whole-variable texts, system texts.
char g_letText[kTextBufferSize];
char g_letWholeText[kTextBufferSize];
char g_letSysText[kTextBufferSize];

// The value argument, not evaluated until a method asks for it, so that the target's type can
// choose the evaluation. Each call evaluates anew, so one assignment should call just one of them,
// once. It only points at the record, which must outlive it.
struct Value {
    const ArgumentRecord* mRecord;
    const uint8_t* Code() const { return ArgCode(*mRecord); }
    uint8_t Type() const { return mRecord->mType; }
    uint32_t Length() const { return mRecord->mLength; }
    int64_t Int() const { return EvalArgInt(*mRecord); }
    double Real() const { return EvalRealOfType(Type(), Code(), Length()); }
    double RealArithmetic() const { return EvalRealArithmetic(Code(), Length()); }
    size_t Text(char* buffer) const {
        // Leaves an empty string should the evaluation write nothing. The buffer must hold
        // kTextBufferSize bytes.
        buffer[0] = 0;
        return EvalStringOfType(Type(), buffer, kTextBufferSize, Code(), Length());
    }
};

uint8_t WrongType() {
    ReportErrorCodeAt(101140, 1);
    return kHandlerStop;
}

// There is no operator parameter: a whole variable is redefined with the value whatever operator
// the command carries. An id without a record is treated as type 0 and ends in WrongType.
uint8_t AssignWhole(uint32_t id, const Value& value) {
    const VarRecord* v = FindVar(id);
    int result;
    switch (v ? v->mType : 0) {
        case kVarInt: result = DefineVarInt(id, value.Int()); break;
        case kVarReal: result = DefineVarReal(id, value.Real()); break;
        case kVarText: {
            const size_t len = value.Text(g_letWholeText);
            result = DefineVarString(id, g_letWholeText, len);
            break;
        }
        default: return WrongType();
    }
    return result == 0 ? kHandlerContinue : kHandlerStop;
}

uint8_t AssignElement(uint32_t id, int64_t element, uint8_t op, const Value& value) {
    const VarRecord* v = FindVar(id);
    switch (v ? v->mType : 0) {
        case kVarInt: {
            const int64_t x = value.Int();
            if (g_exprFailed) return kHandlerStop;
            AssignIntElement(op, id, element, x);
            return kHandlerContinue;
        }
        case kVarReal: {
            // Unlike AssignWhole, which evaluates by the argument's own type, a real element takes
            // its value through the arithmetic evaluation.
            const double x = value.RealArithmetic();
            if (g_exprFailed) return kHandlerStop;
            AssignRealElement(op, id, element, x);
            return kHandlerContinue;
        }
        case kVarText: {
            if (op == 0) {
                const size_t len = value.Text(g_letText);
                if (g_exprFailed) return kHandlerStop;
                SetVarElementText(id, element, g_letText, len);
                return kHandlerContinue;
            }
            // Text knows only "=" (0) and "+=" (1); the other operators are a type error.
            if (op != 1) return WrongType();
            const char* current = PeekVarElementText(id, element);
            // Without a current text the command ends here, before the value is evaluated.
            if (!current) return kHandlerContinue;
            const size_t have = std::strlen(current);
            // The new part gets a buffer of its own and the joined text is built in g_letText, so
            // the stored text is read completely before SetVarElementText replaces it.
            char appended[kTextBufferSize];
            const size_t add = value.Text(appended);
            if (g_exprFailed) return kHandlerStop;
            if (have + add >= kTextBufferSize) return kHandlerContinue;  // too long: the text stays
            std::memcpy(g_letText, current, have);
            std::memcpy(g_letText + have, appended, add);
            g_letText[have + add] = 0;
            SetVarElementText(id, element, g_letText, have + add);
            return kHandlerContinue;
        }
        default:
            return WrongType();
    }
}

uint8_t NotAssignable() {
    ReportErrorCodeAt(101150, 1);
    return kHandlerStop;
}

uint8_t WrongIndirectType() {
    ReportErrorCodeAt(108230, 1);
    return kHandlerStop;
}

void CopyBasePath(char* path, const char* text, size_t length) {
    if (!path) return;
    // Longer text is cut at a character boundary so that no multi-byte character is split. With
    // the terminator the destination needs 256 bytes.
    if (length > 255) length = core::CharBoundaryBefore(text, 255);
    std::memcpy(path, text, length);
    path[length] = 0;
}

// Null when no task is current or its call depth lies outside the frame array. Assignments to call
// arguments then do nothing.
CallFrame* CurrentFrame() {
    TaskRecord* t = g_curTask;
    if (!t || t->mCallDepth < 0 || t->mCallDepth >= kStackFrames) return nullptr;
    return t->mCallFrames[t->mCallDepth];
}

// A system-variable element; the value has been evaluated by the id's type.
uint8_t AssignSystem(uint32_t id, int64_t e, uint8_t op, int64_t iv, double rv, const char* text, size_t len,
                     uint8_t type) {
    SysVarSources& s = g_sysVarSources;
    switch (id) {
        case 15: s.setDroppedFileCount(static_cast<int32_t>(iv)); return kHandlerContinue;
        case 50:
        case 51:
        case 52: {
            // The element number packs an indirect target: the variable id in the upper 32 bits,
            // the element in the lower 32. (id << 32) + 3 means element 3 of that variable. The
            // lower half is read as unsigned, so the index is never negative.
            const uint32_t target = static_cast<uint32_t>(static_cast<uint64_t>(e) >> 32);
            const int64_t element = static_cast<int64_t>(static_cast<uint32_t>(e));
            const VarRecord* v = target >= kFirstUserVarId ? FindVar(target) : nullptr;
            const uint8_t want = id == 50 ? kVarInt : id == 51 ? kVarReal : kVarText;
            // The target must be a user variable of exactly the type that the id stands for: 50
            // integer, 51 real, 52 text. This keeps system variables from being reached
            // indirectly.
            if (!v || v->mType != want) return WrongIndirectType();
            // Only the integer form passes op on; the real and text forms store the value as it
            // is.
            if (id == 50) AssignIntElement(op, target, element, iv);
            else if (id == 51) SetVarElementReal(target, element, rv);
            else SetVarElementString(target, element, text);
            return kHandlerContinue;
        }
        case 53: {
            CallFrame* f = CurrentFrame();
            // Arguments are counted from 1. Both the number passed and the capacity of the frame
            // limit the index, and anything outside is ignored.
            if (f && e >= 1 && e <= f->mIntArgCount && e <= kFrameValues) {
                f->mIntArgs[e - 1] = ApplyElementOp(op, f->mIntArgs[e - 1], iv);
            }
            return kHandlerContinue;
        }
        case 54: {
            CallFrame* f = CurrentFrame();
            if (!f || e < 1 || e > f->mRealArgCount || e > kFrameValues) return kHandlerContinue;
            double& x = f->mRealArgs[e - 1];
            switch (op) {
                case 0: x = rv; break;
                case 1: x += rv; break;
                case 2: x -= rv; break;
                case 3: x *= rv; break;
                case 4: if (rv != 0.0) x /= rv; break;  // as for real elements
                // Codes 5 to 8 leave a real argument alone, whereas AssignReal carries them out on
                // truncated integers.
                default: break;
            }
            return kHandlerContinue;
        }
        // From here to the end op is not looked at: the value is handed over as it is, whatever
        // the operator. Neighbouring ids become indexes by subtraction, so 119 is notice 2.
        case 117: case 118: case 119: case 120:
            s.setNotice(static_cast<int>(id - 117), static_cast<uint8_t>(iv));
            return kHandlerContinue;
        case 122: case 123: s.setMessageBuffer(static_cast<int>(id - 122), text, len); return kHandlerContinue;
        case 128: CopyBasePath(g_layerBasePath, text, len); return kHandlerContinue;
        case 131: CopyBasePath(g_menuBasePath, text, len); return kHandlerContinue;
        case 132: s.setMenuCommand(iv); return kHandlerContinue;
        // The element is used directly as the slot, so its range is tested before it is narrowed
        // to 32 bits; slot 0 is refused.
        case 144: if (e >= 1 && e < kKeySlotCount) SetKeyHoldCount(static_cast<int32_t>(e), iv); return kHandlerContinue;
        case 145: s.setLastKey(static_cast<int32_t>(iv)); return kHandlerContinue;
        case 146: s.setLastMouseButton(static_cast<int32_t>(iv)); return kHandlerContinue;
        case 280: SetKeyHoldCount(JoystickButtonSlot(e), iv); return kHandlerContinue;
        case 414: {
            const int32_t slot = JoystickButtonSlot(e);
            if (slot >= 0) s.setPressCount(slot, iv);
            return kHandlerContinue;
        }
        default: break;
    }
    // 129 consecutive ids, each taken as an offset into the key map: 150 is entry 3. The element
    // number plays no part.
    if (id >= 147 && id <= 275) {
        SetKeyHoldCount(KeyMapSlot(static_cast<int32_t>(id - 147)), iv);
        return kHandlerContinue;
    }
    if (id >= 276 && id <= 279) {
        SetKeyHoldCount(JoystickDirectionSlot(e, static_cast<int>(id - 276)), iv);
        return kHandlerContinue;
    }
    // The press counts repeat the layout of the hold counts: 281 to 409 are the same 129 keys, 410
    // to 413 the same four directions. Id 411 is direction 1 of the joystick given by e. A
    // negative slot is skipped.
    if (id >= 281 && id <= 413) {
        const int32_t slot = id <= 409 ? KeyMapSlot(static_cast<int32_t>(id - 281))
                                       : JoystickDirectionSlot(e, static_cast<int>(id - 410));
        if (slot >= 0) s.setPressCount(slot, iv);
        return kHandlerContinue;
    }
    // An id not handled above is passed over quietly if its variable is real and reported as not
    // assignable otherwise.
    return type == kVarReal ? kHandlerContinue : NotAssignable();
}

// A target of one variable record naming a user variable needs no
// evaluation: it is element 0 of that variable, and reading it would have no
// effect beyond recording the reference.
bool PlainUserTarget(const ArgumentRecord& r) {
    if (r.mLength != 6) return false;
    const uint8_t* c = ArgCode(r);
    // The six bytes are 'H', the length 3 in two bytes, a mark, and the id low byte first, so 10
    // 27 at the end reads as 10000.
    if (c[0] != 'H' || c[1] != 3 || c[2] != 0) return false;
    const uint32_t id = static_cast<uint32_t>(c[4] | (c[5] << 8));
    if (id < kFirstUserVarId || id >= static_cast<uint32_t>(g_varCount)) return false;
    // Fills in the reference just as an evaluation would, so CmdLet goes on the same way on either
    // path.
    g_lastVarRef = VarRef{id, 0, 0, static_cast<uint8_t>(c[3] == '`' ? 1 : c[3] == '#' ? 2 : 0), 1};
    return true;
}

}  // namespace

uint8_t CmdLet() {
    ArgumentRecord* r = CurrentArgRecords();
    if (CurrentArgCount() < 2 || !r) return NotAssignable();
    const uint8_t op = r[0].mAssignOp;
    if (!PlainUserTarget(r[0])) {
        // The result is dropped; the call is made for the reference it leaves in g_lastVarRef.
        EvalIntOfType(r[0].mType, ArgCode(r[0]), r[0].mLength);
        if (g_exprFailed) return kHandlerStop;
    }
    // A target that names no variable has nothing to assign to.
    if (!g_lastVarRef.mSet) return NotAssignable();
    const VarRef target = g_lastVarRef;
    const Value value{&r[1]};

    if (target.mId >= kFirstUserVarId) {
        if (target.mWhole) return AssignWhole(target.mId, value);
        return AssignElement(target.mId, target.mElement, op, value);
    }
    // A system variable cannot be assigned as a whole: the command is passed over and its value is
    // not evaluated.
    if (target.mWhole) return kHandlerContinue;

    const VarRecord* sys = FindVar(target.mId);
    // A system id without a record or without a type is treated as an integer.
    const uint8_t type = sys && sys->mType ? sys->mType : kVarInt;
    int64_t iv = 0;
    double rv = 0.0;
    size_t len = 0;
    g_letSysText[0] = 0;
    // Only one of the three is evaluated; the other two keep their zero or empty start values when
    // they are passed on.
    if (type == kVarReal) rv = value.Real();
    else if (type == kVarText) len = value.Text(g_letSysText);
    else iv = value.Int();
    if (g_exprFailed) return kHandlerStop;
    return AssignSystem(target.mId, target.mElement, op, iv, rv, g_letSysText, len, type);
}
