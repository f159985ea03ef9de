// The start-up tables from arbitrary bytes: the first byte picks the table,
// the rest is its image. Every image is refused or loaded, never read past.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/engine_globals.h"
#include "vm/code_file.h"
#include "vm/engine_config_load.h"
#include "vm/script_data.h"
#include "vm/variables.h"

namespace {

std::vector<uint8_t> g_image;

bool ServeImage(const char*, bool, std::vector<uint8_t>& out) {
    out = g_image;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    g_scriptFileReader = ServeImage;
    g_image.assign(data + 1, data + size);
    switch (data[0] % 6) {
        case 0: LoadCommandTable(); break;
        case 1: LoadVarTableSize(); break;
        case 2: LoadScriptFileList(); break;
        case 3:
            AllocVarTable(2000);
            LoadVarDefinitions();
            CreateFileVariables(-1);
            CreateFileVariables(0);
            break;
        case 4:
            AllocScriptFileTable(4);
            g_scriptFileCount = 4;
            LoadLabels();
            FindLabel("SYSTEM_START", 12);
            break;
        default: ApplyEngineConfigImage(g_image); break;
    }
    ResetScriptDataForTests();
    FreeVarTable();
    g_quitFlag.store(0);
    return 0;
}
