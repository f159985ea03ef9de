// Choosing and installing the kernel set.
#include "core/utilities.h"
#include "pixel/row_kernels.h"
#include "pixel/row_kernels_forms.h"

RowKernels g_rowKernels = pixel::scalar::kMmxSet;
int g_rowKernelLevel = 0;

const RowKernels* GetRowKernelForm(RowKernelForm form) {
    switch (form) {
        case RowKernelForm::MmxReference: return &pixel::scalar::kMmxSet;
        case RowKernelForm::SseReference: return &pixel::scalar::kSseSet;
        case RowKernelForm::SseFast: return &pixel::SseFastSet();
        case RowKernelForm::SseAvx2: return pixel::SseAvx2Set();
        case RowKernelForm::SseAvx512: return pixel::SseAvx512Set();
    }
    return nullptr;
}

void InstallRowKernels() {
    // The MMX set is the floor; SSE2 decides over SSE whatever SSE decided.
    int level = 1;
    if (g_cpuHasSse && g_allowSse) level = 2;
    if (g_cpuHasSse2 && g_allowSse2) level = 3;
    g_rowKernelLevel = level;
    if (level == 1) {
        g_rowKernels = pixel::scalar::kMmxSet;
    } else if (!g_cpuHasSse2) {
        // The fast forms need SSE2 instructions (level 2 on an SSE-only host).
        g_rowKernels = pixel::scalar::kSseSet;
    } else if (const RowKernels* widest = g_cpuHasAvx2 ? pixel::SseAvx512Set() : nullptr) {
        g_rowKernels = *widest;
    } else if (const RowKernels* wide = g_cpuHasAvx2 ? pixel::SseAvx2Set() : nullptr) {
        g_rowKernels = *wide;
    } else {
        g_rowKernels = pixel::SseFastSet();
    }
    g_zeroFill = g_rowKernels.RowKernelZero;
}
