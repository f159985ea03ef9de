#include "vm/variable_commands.h"

#include <cstring>

#include "core/errors.h"
#include "vm/command_args.h"
#include "vm/expression.h"
#include "vm/variables.h"

namespace {

char g_declareText[kTextBufferSize];

uint8_t Declare(CommandId cmd, uint8_t type) {
    if (!FetchCommandArgs(cmd)) return kHandlerStop;
    ArgumentRecord* r = CurrentArgRecords();
    const uint8_t argc = CurrentArgCount();
    if (argc < 1 || !r) {
        ReportErrorAt(900050, 1, static_cast<int64_t>(cmd));
        return kHandlerStop;
    }
    // The first record names the variable; its subscripts are the sizes.
    g_exprRefOnly = 1;
    EvalExprInt(ArgCode(r[0]), r[0].mLength);
    g_exprRefOnly = 0;
    if (g_exprFailed) return kHandlerStop;
    VarRecord* v = g_lastVarRef.mSet ? FindVar(g_lastVarRef.mId) : nullptr;
    if (!v) {
        ReportErrorAt(108010, 1, static_cast<int64_t>(g_lastVarRef.mId));
        return kHandlerStop;
    }
    const uint32_t id = g_lastVarRef.mId;
    uint8_t dims = g_exprSubscriptCount;
    uint32_t sizes[kMaxVarDims] = {};
    for (uint8_t d = 0; d < dims; ++d) sizes[d] = static_cast<uint32_t>(g_exprSubscripts[d]);
    // Refused sizes leave the variable as it was.
    if (CountVarElements(dims, sizes) < 0) return kHandlerStop;

    int64_t iv = 0;
    double rv = 0.0;
    size_t len = 0;
    g_declareText[0] = 0;
    if (argc >= 2) {
        const ArgumentRecord& init = r[1];
        if (type == kVarInt) iv = EvalIntOfType(init.mType, ArgCode(init), init.mLength);
        else if (type == kVarReal) rv = EvalRealOfType(init.mType, ArgCode(init), init.mLength);
        else len = EvalExprString(g_declareText, sizeof g_declareText, ArgCode(init), init.mLength);
        if (g_exprFailed) return kHandlerStop;
    }

    const uint8_t oldDims = v->mDimCount;
    uint32_t oldSizes[kMaxVarDims];
    std::memcpy(oldSizes, v->mSizes, sizeof oldSizes);
    v->mDimCount = dims;
    std::memcpy(v->mSizes, sizes, sizeof sizes);
    const int result = type == kVarInt    ? DefineVarInt(id, iv)
                       : type == kVarReal ? DefineVarReal(id, rv)
                                          : DefineVarString(id, g_declareText, len);
    if (result != 0) {
        v->mDimCount = oldDims;
        std::memcpy(v->mSizes, oldSizes, sizeof oldSizes);
        return kHandlerStop;
    }
    return kHandlerContinue;
}

}  // namespace

uint8_t CmdVarDeclareReal() { return Declare(kCmdVarDeclareReal, kVarReal); }
uint8_t CmdVarDeclareInt() { return Declare(kCmdVarDeclareInt, kVarInt); }
uint8_t CmdVarDeclareString() { return Declare(kCmdVarDeclareString, kVarText); }
