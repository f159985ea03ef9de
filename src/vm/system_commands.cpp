/*
 * Carries out two script commands: one raises the quit flag, the other copies a registry value
 * into a script variable. Each fetches its arguments first and stops the handler if that fails.
 * The registry command reads the value before it looks at the target's type, then either stores
 * the text or clears the target.
 */
#include "vm/system_commands.h"

#include <optional>
#include <string>
#include <string_view>

#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/utilities.h"
#include "vm/command_args.h"
#include "vm/registry_store.h"
#include "vm/variables.h"

uint8_t CmdQuit() {
    if (!FetchCommandArgs(kCmdQuit)) return kHandlerStop;
    // Only the low 8 bits count: 256 quits without a relaunch.
    if (ArgGiven(0)) g_restartFlag = static_cast<uint8_t>(ArgInt(0));
    SetQuitFlag();
    return kHandlerContinue;
}

namespace {

constexpr const char* kRegistryRoots[] = {
    "HKEY_CLASSES_ROOT\\",     "HKEY_CURRENT_USER\\",   "HKEY_LOCAL_MACHINE\\", "HKEY_USERS\\",
    "HKEY_PERFORMANCE_DATA\\", "HKEY_CURRENT_CONFIG\\", "HKEY_DYN_DATA\\",
};

// Each root ends in a backslash, so a longer name that merely begins like a root does not match.
// The comparison is case-sensitive.
bool HasRegistryRoot(std::string_view path) {
    for (const char* root : kRegistryRoots) {
        if (path.starts_with(root)) return true;
    }
    return false;
}

}  // namespace

uint8_t CmdRegistryRead() {
    if (!FetchCommandArgs(kCmdRegistryRead)) return kHandlerStop;
    ArgTarget target;
    if (!ArgVarTarget(2, &target)) return kHandlerContinue;
    std::optional<std::string> value;
    if (ArgGiven(0)) {
        std::string path = ArgText(0);
        ToFolderForm(path);
        // An unknown root leaves the target as it was, unlike a value that could not be read,
        // which clears it.
        if (!HasRegistryRoot(path)) return kHandlerContinue;
        value = RegReadValue(path, ArgText(1));
    }
    const VarRecord* var = FindVar(target.mId);
    const uint8_t type = var ? var->mType : kVarUndefined;
    if (value) {
        // A number variable never takes the data.
        if (type == kVarText && IsValidVarIndex(var, target.mElement) &&
            SetVarElementText(target.mId, target.mElement, value->data(), value->size()) != 0)
            return kHandlerStop;
        return kHandlerContinue;
    }
    // Reached without a value, also when argument 0 was not given: the target becomes "", 0 or 0.0
    // by its type.
    if (type != kVarInt && type != kVarReal && type != kVarText) {
        ReportErrorCodeAt(101140, 1);
        return kHandlerStop;
    }
    if (!IsValidVarIndex(var, target.mElement)) return kHandlerContinue;
    int failed = 0;
    if (type == kVarText) failed = SetVarElementString(target.mId, target.mElement, "");
    else if (type == kVarInt) failed = SetVarElementNumber(target.mId, target.mElement, 0);
    else failed = SetVarElementReal(target.mId, target.mElement, 0.0);
    return failed ? kHandlerStop : kHandlerContinue;
}
