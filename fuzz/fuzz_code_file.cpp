// Code file images into the decoder: any bytes are refused or decoded, never
// read outside the image or the tables.
#include <cstddef>
#include <cstdint>
#include <span>

#include "vm/code_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t key[4] = {0x3C, 0xA5, 0x0F, 0x96};
    CodeFileRecord record{};
    if (DecodeCodeFileImage(std::span<const uint8_t>(data, size), key, record) == 0) {
        // Walk what the handlers would: every argument span and operand.
        volatile uint32_t sum = 0;
        for (int32_t i = 0; i < record.mInstrCount; ++i) {
            for (uint32_t j = 0; j < record.mArgCounts[i]; ++j) {
                const ArgumentRecord& a = record.mArgRecords[i][j];
                if (a.mOffset <= record.mExprSize && a.mLength <= record.mExprSize - a.mOffset && a.mLength) {
                    sum = sum + record.mExprArea[a.mOffset + a.mLength - 1];
                }
            }
            sum = sum + record.mLines[i] + record.mPackedCounts[i];
        }
        FreeCodeFileTables(record);
    }
    return 0;
}
