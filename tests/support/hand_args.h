// Fills the argument tables of the running command by hand, the way a fetch
// would, for tests that call a handler's body directly.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/types/command_args.h"

namespace support {

// Handler is the body to run (a function that reads the filled tables).
// Every slot mapping is cleared again when the builder goes, because a later
// fetch clears only the parameters it mapped itself: a mapping left here
// would show through in the next script command. Text slots get the fetch's
// own buffers back, which the fetch allocated and keeps.
template <uint8_t (*Handler)()>
class HandArgs {
public:
    HandArgs() { Clear(); }
    ~HandArgs() {
        if (!mOwner) return;
        Clear();
        for (int slot = 0; slot < kArgSlots; ++slot) {
            if (mReplaced[slot]) g_argStr[slot] = mFetchBuffers[slot];
        }
    }
    // The tables are global: a moved builder hands over only the duty to clear.
    HandArgs(HandArgs&& other) noexcept : mOwner(other.mOwner) {
        other.mOwner = false;
        std::memcpy(mReplaced, other.mReplaced, sizeof mReplaced);
        std::memcpy(mFetchBuffers, other.mFetchBuffers, sizeof mFetchBuffers);
    }
    HandArgs(const HandArgs&) = delete;
    HandArgs& operator=(const HandArgs&) = delete;
    HandArgs& operator=(HandArgs&&) = delete;

    HandArgs& Int(uint8_t param, int64_t value, uint8_t op = 0) {
        const int slot = Next(param);
        g_argInt[slot] = value;
        g_argAssignOp[slot] = op;
        return *this;
    }
    HandArgs& Text(uint8_t param, const char* text) {
        const int slot = Next(param);
        std::strncpy(sTexts[slot], text, sizeof sTexts[slot] - 1);
        if (!mReplaced[slot]) {
            mReplaced[slot] = true;
            mFetchBuffers[slot] = g_argStr[slot];
        }
        g_argStr[slot] = sTexts[slot];
        g_argAssignOp[slot] = 0;
        return *this;
    }
    // A variable target parameter naming element `element` of variable `id`.
    HandArgs& Var(uint8_t param, uint32_t id, int64_t element = 0) {
        const int slot = Next(param);
        g_argVarId[slot] = id;
        g_argVarElem[slot] = element;
        g_argWholeArray[slot] = 0;
        g_argAssignOp[slot] = 0;
        return *this;
    }
    // A raw (kind 2) parameter holding the integer literal `value`.
    HandArgs& Raw(uint8_t param, int64_t value) {
        const int slot = Next(param);
        uint8_t* code = sRaw[slot];
        code[0] = 'L';
        code[1] = 8;
        code[2] = 0;
        for (int i = 0; i < 8; ++i) code[3 + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
        g_argRaw[slot] = code;
        g_argLen[slot] = 11;
        g_argType[slot] = 1;
        g_argAssignOp[slot] = 0;
        return *this;
    }
    uint8_t Run() const { return Handler(); }

private:
    static void Clear() {
        std::memset(g_argSlot, 0, sizeof g_argSlot);
        g_argCount = 0;
    }
    int Next(uint8_t param) {
        const int slot = ++g_argCount;
        g_argSlot[param] = static_cast<uint8_t>(slot);
        g_argParamId[slot] = param;
        return slot;
    }
    bool mOwner = true;
    bool mReplaced[kArgSlots] = {};
    char* mFetchBuffers[kArgSlots] = {};
    static inline char sTexts[kArgSlots][4096];
    static inline uint8_t sRaw[kArgSlots][11];
};

}  // namespace support
