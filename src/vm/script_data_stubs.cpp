// Stand-ins for the routines of the variables, evaluator, scheduler, command
// table and pack code that the loaders call. They are weak, so the real
// definitions replace them as they arrive; delete each when its owner lands.
#include <cstring>

#include "core/types/task_record.h"
#include "vm/code_file.h"
#include "vm/script_data.h"

namespace {
uint32_t s_stubVarCount = 0;
}

__attribute__((weak)) uint8_t g_codeKey[4] = {0x5A, 0xC3, 0x1E, 0x97};
__attribute__((weak)) uint8_t g_exprNotConstant = 0;

__attribute__((weak)) bool AllocVarTable(uint32_t count) {
    s_stubVarCount = count;
    return true;
}
__attribute__((weak)) uint32_t ScriptVarCount() { return s_stubVarCount; }
__attribute__((weak)) int CreateVarFromDefinition(const VarDefinition&, const char*, size_t) { return 0; }

// Only a single literal ("M" record) is understood; a variable op marks the
// expression as not constant.
__attribute__((weak)) int32_t EvalExprStringType3(char* out, const uint8_t* code, uint32_t length) {
    if (length < 3) return 0;
    uint8_t op = code[0];
    uint32_t n = uint32_t(code[1] | code[2] << 8);
    if (op == 'H' || op == 'V' || op == 'v') {
        g_exprNotConstant = 1;
        return 0;
    }
    if (op != 'M' || n < 2 || 3 + n > length) return 0;
    uint32_t textLength = n - 2;
    if (textLength > 4095) textLength = 4095;
    std::memcpy(out, code + 4, textLength);
    out[textLength] = 0;
    return int32_t(textLength);
}
__attribute__((weak)) void FillExprOpTable(int) {}
__attribute__((weak)) uint8_t CmdUnknown() { return 255; }
__attribute__((weak)) uint8_t StepInstructionHook() { return 255; }
__attribute__((weak)) void InstallCommandHandlers() {}
__attribute__((weak)) void PlaceTaskAtLabel(TaskRecord*, const LabelRecord&, const CodeFileRecord*) {}
