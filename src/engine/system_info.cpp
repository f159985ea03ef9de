#include "engine/system_info.h"

#include <algorithm>
#include <cstdlib>

#include "core/engine_state.h"
#include "core/errors.h"
#include "core/utilities.h"
#include "engine/subsystem_hooks.h"
#include "platform/files.h"
#include "pixel/worker_pool.h"
#include "platform/host.h"
#include "window/display_state.h"

namespace {
// Newer than every system the engine refuses or treats specially.
constexpr int kHostOsCode = 255;
// The software device offers what the version-9 runtime does.
constexpr int kDirectXMajor = 9;
bool g_tablesBuilt = false;
}  // namespace

int GetOsCode() { return kHostOsCode; }

void QuerySystemInfo() {
    g_osCode = static_cast<uint8_t>(g_engineHooks.OsCode());
    unsigned processors = plat::ProcessorCount();
    g_processorCount = static_cast<uint8_t>(std::min(processors, 255u));
    ComputeWorkerCount(g_processorCount);
    int width = 0, height = 0, bits = 0, hz = 0;
    if (!g_engineHooks.DesktopMode(width, height, bits, hz)) {
        width = 640;
        height = 480;
        bits = 32;
        hz = 60;
    }
    g_monitorWidth = width;
    g_monitorHeight = height;
    g_monitorBitsPerPixel = bits;
    g_monitorRefreshRate = hz < 60 ? -1 : hz;
}

int GetDirectXVersion(int& major, int& minor, char& letter) {
    major = kDirectXMajor;
    minor = 0;
    letter = ' ';
    return 0;
}

void InitEngineTables() {
    if (g_tablesBuilt) return;
    g_tablesBuilt = true;
    uint32_t now = plat::TimeMs();
    SeedRandom(now);
    std::srand(now);  // the scatter filter draws from the C generator
    // The path special characters are a constant table.
    const EngineHooks& h = g_engineHooks;
    h.BuildOpacityTables();
    h.BuildBlendTables();
    h.InitExprEvalTable();
    h.InstallKeyTransitions();
    h.FillAssignOpTable();
    h.FillExprOpTable(1);
    h.SetAllOptionFlags();
    h.CreateTextState();
    h.BuildFontList();
    g_directXVersion = 0;
    int major = 0, minor = 0;
    char letter = 0;
    if (GetDirectXVersion(major, minor, letter) == 0) g_directXVersion = major;
}

void ResetEngineTablesGuardForTests() { g_tablesBuilt = false; }

void TestFolderWritable() {
    // A fresh name in the data folder, created, closed and deleted.
    static uint32_t sequence = 0;
    std::string name;
    for (int attempt = 0; attempt < 64; ++attempt) {
        uint32_t unique = (plat::TimeMs() ^ 0x5A5Au) + ++sequence;
        char buffer[16];
        static const char hex[] = "0123456789ABCDEF";
        for (int i = 0; i < 4; ++i) buffer[i] = hex[(unique >> (12 - 4 * i)) & 15];
        buffer[4] = 0;
        name = g_dataFolder + "ini" + buffer + ".tmp";
        if (!plat::PathExists(name)) break;
    }
    plat::File file;
    bool ok = file.Open(name, plat::OpenMode::Write);
    file.Close();
    // Whatever happened, nothing is left behind.
    if (plat::PathExists(name) && !plat::DeleteFile(name)) ok = false;
    if (!ok) g_readOnlyFolder = 1;
}

void InitTimerResolution() {
    // The host sleeps and clocks to the millisecond already.
}

void EndTimerPeriod() {}

void WriteEnvironmentReport() {
    // The report goes to the trace sink; a game's own "info.txt" is left alone.
    DebugTrace("env", "%s", plat::OsDescription());
    DebugTrace("env", "memory %llu", static_cast<unsigned long long>(plat::PhysicalMemoryBytes()));
    DebugTrace("env", "display %dx%d %d bpp", g_monitorWidth, g_monitorHeight, g_monitorBitsPerPixel);
}
