// Error-text files and the formatter: any "tke.tbn" image parses without
// reading outside it, and every text it yields formats safely as a format.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/errors.h"
#include "core/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int n = ParseErrorTexts(std::span<const uint8_t>(data, size));
    for (int i = 0; i < n; ++i) {
        const char* text = LookupErrorText(g_errorCodes[i]);
        char out[1024];
        core::Format(out, sizeof out, text);
        core::Format(out, sizeof out, text, "file.png", 12345, -1, 2.5, "x");
        core::Format(out, 7, text, 1, 2, 3);
    }
    return 0;
}
