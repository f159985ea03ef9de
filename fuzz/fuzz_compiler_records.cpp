// The records the script compiler hands over, over arbitrary bytes (a
// record count, then the block): every registered name ends inside the
// block with its terminator, and every file's bytes lie inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "resource/resource_file.h"
#include "vm/compiler_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t records = 0;
    std::memcpy(&records, data, 4);
    const std::vector<uint8_t> block(data + 4, data + size);
    const uint8_t* begin = block.data();
    const uint8_t* end = begin + block.size();
    if (RegisterCompiledFiles(block, records)) {
        if (uint32_t(g_registeredFileCount) != records) std::abort();
        for (int32_t i = 0; i < g_registeredFileCount; ++i) {
            const RegisteredFile& f = g_registeredFiles[i];
            const auto* name = reinterpret_cast<const uint8_t*>(f.mName);
            if (name < begin || name >= end) std::abort();
            if (!std::memchr(name, 0, size_t(end - name))) std::abort();
            if (f.mData < begin || f.mData > end || f.mSize > size_t(end - f.mData)) std::abort();
        }
    }
    g_registeredFiles = nullptr;
    g_registeredFileCount = 0;
    return 0;
}
