// Save images into the load path: the bytes are a memory row, and every slot
// its table names is read and restored into a small variable table; the same
// bytes are also read as the memory-row collection of slot 1024. Anything is
// refused or restored, never read or written outside a buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "engine/companion_binding.h"
#include "vm/save_data.h"
#include "vm/variables.h"

namespace {

// 1000 int[4], 1001 real, 1002 string[3], 1003 int[2, 3].
bool Prepare() {
    BindZlibLibrary();
    BindSnappyLibrary();
    if (!AllocVarTable(1004)) return false;
    struct Def {
        uint8_t type;
        uint8_t dims;
        uint32_t sizes[2];
    };
    const Def defs[4] = {{kVarInt, 1, {4, 0}}, {kVarReal, 0, {0, 0}}, {kVarText, 1, {3, 0}}, {kVarInt, 2, {2, 3}}};
    for (uint32_t i = 0; i < 4; ++i) {
        VarRecord& v = g_varTable[1000 + i];
        v.mClass = 1;
        v.mType = defs[i].type;
        v.mDimCount = defs[i].dims;
        v.mSizes[0] = defs[i].sizes[0];
        v.mSizes[1] = defs[i].sizes[1];
        if (defs[i].type == kVarInt) DefineVarInt(1000 + i, 0);
        if (defs[i].type == kVarReal) DefineVarReal(1000 + i, 0);
        if (defs[i].type == kVarText) DefineVarString(1000 + i, "", 0);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Prepare();
    if (!ready) return 0;
    MemorySaveRow& row = g_memorySaveRows[0];
    row.mBuffer.assign(data, data + size);
    row.mLength = size;
    for (uint32_t s = 1; s <= 8; ++s) {
        LoadedRecord rec;
        if (ReadSaveRowRecord(0, s, rec, "load", "slot") != 0) continue;
        if (rec.mKind == 2) {
            RestoreGroupFromSave(rec.mBody, "load", "");
            continue;
        }
        std::vector<uint8_t> payload;
        if (rec.mUnpacked > (1u << 24)) continue;  // the fuzzer's memory, not the reader's checks
        if (DecompressSaveRecord(rec.mBody, rec.mUnpacked, payload, rec.mKind == 1) != 0) continue;
        if (rec.mKind == 1) {
            RestoreCGFromSave(nullptr, "fuzz", payload);  // checks only: no layer hook here
        } else {
            RestoreVarFromSave(1000 + s % 4, (s & 1) != 0, payload, s % 3, "load", "");
        }
    }
    RestoreMemoryRows(std::span<const uint8_t>(data, size));
    ClearMemorySaveRows();
    ResetErrorStateForTests();
    g_quitFlag.store(0);
    return 0;
}
