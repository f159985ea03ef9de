/*
 * Carries out the script commands that build a message: one appends the literal bytes of its
 * argument, one evaluates its argument to text by type and appends that, and one ends the message
 * and marks the current task so that the buffers get cleared later. A refused append returns -1,
 * which becomes kHandlerStop here.
 */
#include "layer/message_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/engine_globals.h"
#include "core/types/task_record.h"
#include "layer/message_text.h"
#include "vm/command_args.h"
#include "vm/command_ids.h"
#include "vm/expression.h"
#include "vm/scheduler.h"

uint8_t CmdMessageEnd() {
    TaskRecord* task = g_curTask;
    if (task) {
        // The instruction's first argument record, when it has one.
        const ArgumentRecord* records = CurrentArgCount() > 0 ? CurrentArgRecords() : nullptr;
        // Zeroed first, so a command without arguments stores 0 in both task words; the record's
        // third word is copied but not kept.
        uint32_t words[3] = {0, 0, 0};
        if (records) std::memcpy(words, records, sizeof words);
        task->mMessageWords[0] = words[0];
        task->mMessageWords[1] = words[1];
    }
    EndMessage();
    if (task) task->mClearTextPending = 1;
    return kHandlerStop;
}

uint8_t CmdMessageAppendLiteral() {
    if (!FetchCommandArgs(kCmdMessageAppendLiteral)) return kHandlerStop;
    if (g_argCount < 1 || !g_argRaw[1]) return kHandlerContinue;
    return AppendMessageLiteral(g_argRaw[1], g_argLen[1]) == 0 ? kHandlerContinue : kHandlerStop;
}

uint8_t CmdMessageAppendValue() {
    if (!FetchCommandArgs(kCmdMessageAppendValue)) return kHandlerStop;
    char value[kTextBufferSize];
    size_t length = 0;
    if (g_argCount >= 1 && g_argRaw[1]) {
        const uint8_t* code = g_argRaw[1];
        const size_t codeLength = g_argLen[1];
        switch (g_argType[1]) {
            case 1: {
                const int n = std::snprintf(value, sizeof value, "%lld", static_cast<long long>(EvalIntOfType(1, code, codeLength)));
                length = n > 0 ? static_cast<size_t>(n) : 0;
                break;
            }
            case 2: {
                // The text is cut to the work buffer; anything that long is
                // refused as too long anyway.
                const int n = std::snprintf(value, sizeof value, "%f", EvalRealOfType(2, code, codeLength));
                length = n > 0 ? std::min(static_cast<size_t>(n), sizeof value - 1) : 0;
                break;
            }
            case 3: length = EvalStringOfType(3, value, sizeof value, code, codeLength); break;
            // Another type leaves length at 0, so an empty value is appended and the unset array
            // is not read.
            default: break;
        }
    }
    // Checked between the evaluation and the append, so a quit raised while evaluating leaves the
    // text as it was.
    if (QuitRequested()) return kHandlerStop;
    return AppendMessageValue(std::string_view(value, length)) == 0 ? kHandlerContinue : kHandlerStop;
}
