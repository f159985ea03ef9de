// Calls any row-kernel slot through one signature, for table-driven tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/utilities.h"
#include "pixel/blend_modes.h"
#include "pixel/pixel_tables.h"
#include "pixel/row_kernels.h"

namespace pixeltest {

// Builds the one-time tables once per process.
inline void EnsureTables() {
    static bool built = [] {
        DetectCpuFeatures();
        InstallRowKernels();
        BuildProductTables();
        BuildBlendTables();
        return true;
    }();
    (void)built;
}

// dst: the row written; src: the source (slot 8: row a; slot 21: the upper
// source row); extra: slot 7 the rule row, slot 8 row b. a, b: the integer
// parameters in the order the slot takes them (slot 21: stride, and n is the
// output pixel count).
inline void CallSlot(const RowKernels& k, int slot, uint8_t* dst, const uint8_t* src, const uint8_t* extra,
                     size_t n, int32_t a, int32_t b) {
    switch (slot) {
        case 0: k.RowKernelZero(dst, n); break;
        case 1: k.RowKernelFill8(dst, n, static_cast<uint32_t>(a)); break;
        case 2: k.RowKernelFill32(dst, n, static_cast<uint32_t>(a)); break;
        case 3: k.RowKernelCopy(dst, src, n); break;
        case 4: k.RowKernelLerp(dst, src, a, n); break;
        case 5: k.RowKernelOverAlpha(dst, src, n); break;
        case 6: k.RowKernelOverAlphaOpacity(dst, src, a, n); break;
        case 7: k.RowKernelRuleMix(dst, src, extra, a, b, n); break;
        case 8: k.RowKernelLerpInto(dst, src, extra, a, n); break;
        case 9: k.RowKernelAdd(dst, src, n); break;
        case 10: k.RowKernelAddOpacity(dst, src, a, n); break;
        case 11: k.RowKernelAddAlpha(dst, src, a, n); break;
        case 12: k.RowKernelAddAlphaOpacity(dst, src, a, n); break;
        case 13: k.RowKernelSubtract(dst, src, n); break;
        case 14: k.RowKernelMultiply(dst, src, n); break;
        case 15: k.RowKernelScreen(dst, src, n); break;
        case 16: k.RowKernelScreenOpacity(dst, src, a, n); break;
        case 17: k.RowKernelLighten(dst, src, n); break;
        case 18: k.RowKernelDarken(dst, src, n); break;
        case 19: k.RowKernelLinearBurn(dst, src, n); break;
        case 20: k.RowKernelLinearLight(dst, src, n); break;
        case 21: k.RowKernelHalve2x2(dst, src, a, static_cast<int32_t>(n)); break;
        case 22: k.RowKernelCompositeAlpha(dst, src, n); break;
        case 23: k.RowKernelCompositeAlphaOpacity(dst, src, a, n); break;
        case 24: k.RowKernelCompositeScaledAlpha(dst, src, a, n); break;
        case 25: k.RowKernelCompositeScaledAlphaOpacity(dst, src, a, b, n); break;
    }
}

// A buffer whose data starts `offset` bytes past a 64-byte boundary.
struct OffsetRow {
    std::vector<uint8_t> storage;
    uint8_t* data;
    OffsetRow(size_t bytes, size_t offset) : storage(bytes + offset + 128, 0xCD) {
        uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
        base = (base + 63) & ~uintptr_t{63};
        data = reinterpret_cast<uint8_t*>(base) + offset;
    }
};

}  // namespace pixeltest
