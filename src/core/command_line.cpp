// The command-line arguments as the scripts see them.
#include "core/settings.h"

int32_t g_cmdLineArgCount = 0;
std::string g_cmdLineArgs[kMaxCmdLineArgs + 1];

// args[0] fills slot 0 but is not counted: three entries give a count of 2 and slots 0 to 2. Later
// slots are emptied, so no old argument survives.
void CopyCommandLineArgs(const std::vector<std::string>& args) {
    size_t given = args.empty() ? 0 : args.size() - 1;
    g_cmdLineArgCount = static_cast<int32_t>(given < kMaxCmdLineArgs ? given : kMaxCmdLineArgs);
    for (int i = 0; i <= kMaxCmdLineArgs; ++i) {
        g_cmdLineArgs[i] = (i <= g_cmdLineArgCount && static_cast<size_t>(i) < args.size()) ? args[i] : std::string();
    }
}
