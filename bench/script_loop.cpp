// One script loop of 10,000,000 iterations that adds, multiplies and assigns
// integers, run by the scheduler, beside the same loop in Lua 5.4 (with local
// and with global variables), timed in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "resource/pack_index.h"
#include "support/script_assembler.h"
#include "vm/assign_ops.h"
#include "vm/expression.h"
#include "vm/scheduler.h"
#include "vm/script_data.h"
#include "vm/variables.h"

#if TALVEK_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {

constexpr int64_t kIterations = 10000000;

const char* kScript = R"(
.var int a = 0
.var int b = 0
*SYSTEM_START
loop 10000000
  a += 3
  b = a * 7 + b
endloop
*IDLE
wait frames=1
goto IDLE
)";

// The loop's expected results, in wrapping 64-bit arithmetic.
void Expected(int64_t& a, int64_t& b) {
    uint64_t ua = 0, ub = 0;
    for (int64_t i = 0; i < kIterations; ++i) {
        ua += 3;
        ub = ua * 7 + ub;
    }
    a = static_cast<int64_t>(ua);
    b = static_cast<int64_t>(ub);
}

std::map<std::string, std::vector<uint8_t>> g_files;

bool Serve(const char* path, bool, std::vector<uint8_t>& out) {
    auto it = g_files.find(path);
    if (it == g_files.end()) return false;
    out = it->second;
    return true;
}
bool ServeTexts(const char* path, std::vector<uint8_t>& out) { return Serve(path, false, out); }

double g_bestSeconds[3] = {1e9, 1e9, 1e9};

void Record(int which, benchmark::State& state, double seconds) {
    g_bestSeconds[which] = std::min(g_bestSeconds[which], seconds);
    state.SetIterationTime(seconds);
}

void BM_ScriptLoop(benchmark::State& state) {
    InitPackNameTableAndCodeKey();
    tkasm::AssembleResult set = tkasm::Assemble(kScript);
    if (!set.ok) {
        state.SkipWithError(set.error.c_str());
        return;
    }
    for (const tkasm::OutputFile& f : set.files) g_files[f.path] = f.bytes;
    g_scriptFileReader = Serve;
    g_readResourceHook = ServeTexts;
    FillExprOpTable(1);
    FillAssignOpTable();
    int64_t wantA, wantB;
    Expected(wantA, wantB);
    for (auto _ : state) {
        state.PauseTiming();
        g_quitFlag.store(0);
        DestroyObjectRoots();
        ResetScriptDataForTests();
        FreeVarTable();
        CreateObjectRoots(64, 64);
        if (LoadScriptData() != 0) {
            state.SkipWithError("the script set did not load");
            return;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        RunSchedulerPasses(g_taskRoot);  // the whole loop runs in the first pass
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Record(0, state, seconds);
        if (GetVarElementInt(set.varIds.at("a"), 0) != wantA || GetVarElementInt(set.varIds.at("b"), 0) != wantB) {
            state.SkipWithError("wrong result");
            return;
        }
    }
    state.counters["ns_per_iteration"] = g_bestSeconds[0] * 1e9 / kIterations;
}
BENCHMARK(BM_ScriptLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

#if TALVEK_HAVE_LUA
void RunLua(benchmark::State& state, int which, const char* chunk) {
    int64_t wantA, wantB;
    Expected(wantA, wantB);
    for (auto _ : state) {
        state.PauseTiming();
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        if (luaL_loadstring(L, chunk) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            lua_close(L);
            return;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const int rc = lua_pcall(L, 0, 2, 0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Record(which, state, seconds);
        if (rc != LUA_OK || lua_tointeger(L, -2) != wantA || lua_tointeger(L, -1) != wantB) {
            state.SkipWithError("wrong result");
        }
        lua_close(L);
    }
    state.counters["ns_per_iteration"] = g_bestSeconds[which] * 1e9 / kIterations;
}

void BM_LuaLoopLocals(benchmark::State& state) {
    RunLua(state, 1, R"(
local a, b = 0, 0
for i = 1, 10000000 do
  a = a + 3
  b = a * 7 + b
end
return a, b
)");
}
BENCHMARK(BM_LuaLoopLocals)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LuaLoopGlobals(benchmark::State& state) {
    RunLua(state, 2, R"(
a, b = 0, 0
for i = 1, 10000000 do
  a = a + 3
  b = a * 7 + b
end
return a, b
)");
}
BENCHMARK(BM_LuaLoopGlobals)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#if TALVEK_HAVE_LUA
    if (g_bestSeconds[0] < 1e9 && g_bestSeconds[1] < 1e9) {
        std::printf("script loop %.1f ms, Lua locals %.1f ms, Lua globals %.1f ms: %.2fx Lua locals, %.2fx Lua globals "
                    "(goal: at most 2x)\n",
                    g_bestSeconds[0] * 1e3, g_bestSeconds[1] * 1e3, g_bestSeconds[2] * 1e3,
                    g_bestSeconds[0] / g_bestSeconds[1], g_bestSeconds[0] / g_bestSeconds[2]);
    }
#endif
    return 0;
}
