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
#include "engine/command_table.h"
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

// Runs the same integer loops in the script engine and in Lua, checks each result against a C++
// computation, and prints the ratios of the median times. BM_Loop runs a round of RunScript() and
// then RunLua() twice, and stores the times in g_seconds, which main() reads after the benchmarks
// have finished. This count feeds only the expected results, so it must match the 10000000 written
// out in the script and Lua texts.
constexpr int64_t kIterations = 10000000;

// One loop body in the script and in Lua; the expected results are computed
// in wrapping 64-bit arithmetic.
struct Body {
    const char* mName;
    const char* mScript;
    const char* mLuaLocals;
    const char* mLuaGlobals;
    // Gives the values a and b must hold after the loop; both the script and the Lua runs are held
    // to them.
    void (*mExpected)(int64_t& a, int64_t& b);
};

// The position here is the number passed to BM_Loop and the first index of g_seconds, so a new
// body needs a registration and a larger array as well.
const Body kBodies[] = {
    {"add", R"(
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
)",
     R"(
local a, b = 0, 0
for i = 1, 10000000 do
  a = a + 3
  b = a * 7 + b
end
return a, b
)",
     R"(
a, b = 0, 0
for i = 1, 10000000 do
  a = a + 3
  b = a * 7 + b
end
return a, b
)",
     [](int64_t& a, int64_t& b) {
         // Unsigned because its overflow wraps by definition, while signed overflow is undefined.
         // The first pass gives a = 3, b = 21 and the second a = 6, b = 63.
         uint64_t ua = 0, ub = 0;
         for (int64_t i = 0; i < kIterations; ++i) {
             ua += 3;
             ub = ua * 7 + ub;
         }
         a = static_cast<int64_t>(ua);
         b = static_cast<int64_t>(ub);
     }},
    // The loop counter is system variable 48, 1 on the first pass.
    {"counter", R"(
.var int a = 0
.var int b = 0
*SYSTEM_START
loop 10000000
  a = a + @48 * 2
  b = b + a % 7
endloop
*IDLE
wait frames=1
goto IDLE
)",
     R"(
local a, b = 0, 0
for i = 1, 10000000 do
  a = a + i * 2
  b = b + a % 7
end
return a, b
)",
     R"(
a, b = 0, 0
for i = 1, 10000000 do
  a = a + i * 2
  b = b + a % 7
end
return a, b
)",
     [](int64_t& a, int64_t& b) {
         // Plain signed values are enough: x ends at n(n + 1), about 10^14, and y grows by at most
         // 6 a pass. The first passes give x = 2, 6, 12 and y = 2, 8, 13.
         int64_t x = 0, y = 0;
         for (int64_t i = 1; i <= kIterations; ++i) {
             x = x + i * 2;
             y = y + x % 7;
         }
         a = x;
         b = y;
     }},
};

std::map<std::string, std::vector<uint8_t>> g_files;

// Answers file requests from memory by exact path. An unknown path returns false and leaves the
// output untouched.
bool Serve(const char* path, bool, std::vector<uint8_t>& out) {
    auto it = g_files.find(path);
    if (it == g_files.end()) return false;
    out = it->second;
    return true;
}
bool ServeTexts(const char* path, std::vector<uint8_t>& out) { return Serve(path, false, out); }

// Per body: the script's, Lua locals' and Lua globals' times of every round.
std::vector<double> g_seconds[2][3];

// One timed run of a body's script; a negative time when it failed.
double RunScript(const Body& body, std::string* error) {
    tkasm::AssembleResult set = tkasm::Assemble(body.mScript);
    if (!set.ok) {
        *error = set.error;
        return -1;
    }
    // Drops the previous body's files first, so that none of them can be served to this script.
    g_files.clear();
    for (const tkasm::OutputFile& f : set.files) g_files[f.path] = f.bytes;
    g_scriptFileReader = Serve;
    g_readResourceHook = ServeTexts;
    g_commandHandlerInstaller = InstallCommandHandlers;
    FillExprOpTable(1);
    FillAssignOpTable();
    g_quitFlag.store(0);
    // The state of the previous round is torn down before the new roots are made and the script is
    // loaded, so each round starts with fresh objects and variables.
    DestroyObjectRoots();
    ResetScriptDataForTests();
    FreeVarTable();
    CreateObjectRoots(64, 64);
    if (LoadScriptData() != 0) {
        *error = "the script set did not load";
        return -1;
    }
    // Assembling and loading are already done here, and the results are checked after the clock
    // stops, so only the run is timed.
    const auto start = std::chrono::steady_clock::now();
    RunSchedulerPasses(g_taskRoot);  // the whole loop runs in the first pass
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int64_t wantA, wantB;
    body.mExpected(wantA, wantB);
    // The assembler's own table turns the names into variable numbers. A wrong result counts as a
    // failed run, so its time never reaches the medians.
    if (GetVarElementInt(set.varIds.at("a"), 0) != wantA || GetVarElementInt(set.varIds.at("b"), 0) != wantB) {
        *error = "wrong result";
        return -1;
    }
    return seconds;
}

#if TALVEK_HAVE_LUA
double RunLua(const Body& body, const char* chunk, std::string* error) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_loadstring(L, chunk) != LUA_OK) {
        *error = lua_tostring(L, -1);
        // The message has been copied into the string by now; the pointer from Lua would not
        // outlive the state.
        lua_close(L);
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    // Asks for exactly two results, which leaves a at -2 and b at -1. The chunk was compiled
    // before the clock started.
    const int rc = lua_pcall(L, 0, 2, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int64_t wantA, wantB;
    body.mExpected(wantA, wantB);
    // The return code is tested first because after an error the stack holds a message instead of
    // the two numbers. All of this must be read before the state is closed.
    const bool right = rc == LUA_OK && lua_tointeger(L, -2) == wantA && lua_tointeger(L, -1) == wantB;
    lua_close(L);
    if (!right) {
        *error = "wrong result";
        return -1;
    }
    return seconds;
}
#endif

// The rounds interleave the script and both Lua forms, so a busy moment of
// the machine falls on all three alike.
void BM_Loop(benchmark::State& state, int which) {
    const Body& body = kBodies[which];
    for (auto _ : state) {
        std::string error;
        // The Lua times start at 0, so a build without Lua passes the check for negative values
        // below.
        double t[3] = {RunScript(body, &error), 0, 0};
#if TALVEK_HAVE_LUA
        // A failed step stops the later ones, which keeps its error text from being overwritten.
        if (t[0] >= 0) t[1] = RunLua(body, body.mLuaLocals, &error);
        if (t[0] >= 0 && t[1] >= 0) t[2] = RunLua(body, body.mLuaGlobals, &error);
#endif
        if (t[0] < 0 || t[1] < 0 || t[2] < 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        for (int k = 0; k < 3; ++k) g_seconds[which][k].push_back(t[k]);
        // The benchmark itself reports only the script's time; the Lua times are seen only in the
        // summary that main() prints.
        state.SetIterationTime(t[0]);
    }
}
// Nine rounds give the median a true middle value.
BENCHMARK_CAPTURE(BM_Loop, add, 0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(BM_Loop, counter, 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// Takes a copy, so sorting leaves the recorded order alone. Nine values give index 4, and an empty
// list gives 0.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    InitPackNameTableAndCodeKey();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#if TALVEK_HAVE_LUA
    for (int which = 0; which < 2; ++which) {
        const double script = Median(g_seconds[which][0]), locals = Median(g_seconds[which][1]),
                     globals = Median(g_seconds[which][2]);
        // A body that was filtered out or failed at once has medians of 0. Skipping it also avoids
        // a division by zero.
        if (script <= 0 || locals <= 0 || globals <= 0) continue;
        // Each ratio is script time over Lua time: 300 ms against 150 ms prints 2.00x, so smaller
        // is better.
        std::printf("%s: script loop %.1f ms, Lua locals %.1f ms, Lua globals %.1f ms (medians): %.2fx Lua locals "
                    "(goal: at most 3.0), %.2fx Lua globals (goal: at most 1.0)\n",
                    kBodies[which].mName, script * 1e3, locals * 1e3, globals * 1e3, script / locals,
                    script / globals);
    }
#endif
    return 0;
}
