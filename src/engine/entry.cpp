#include "engine/entry.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "engine/message_queue.h"
#include "engine/process_entry.h"
#include "engine/startup_sequence.h"
#include "engine/subsystem_hooks.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/main_thread.h"
#include "platform/text.h"
#include "platform/video.h"

int g_showCommand = 1;  // shown normally
std::string g_relaunchProgram;
std::vector<std::string> g_gameArguments;

const char* FirstGameArgument() { return g_gameArguments.empty() ? "" : g_gameArguments.front().c_str(); }

void RunCommandLine(const std::vector<std::string>& argv) { plat::SpawnProcess(argv, false); }

namespace {

bool HostIsFolder(const std::string& host) { return plat::IsFolder(plat::EnginePathFromHost(host)); }
bool HostIsFile(const std::string& host) {
    return plat::PathExists(plat::EnginePathFromHost(host)) && !HostIsFolder(host);
}

bool EndsWithExe(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return tail == ".exe";
}

std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::string cwd = plat::CurrentDirectory();
    return cwd + (cwd.empty() || cwd.back() == '/' ? "" : "/") + path;
}

// The executable that names a game folder: its single .exe, else game.exe.
std::string ExecutableIn(const std::string& folderHost) {
    std::vector<plat::FolderEntry> entries;
    std::string found;
    int count = 0;
    if (plat::ListFolder(plat::EnginePathFromHost(folderHost), entries)) {
        for (const plat::FolderEntry& e : entries) {
            if (!e.isFolder && EndsWithExe(e.name)) {
                found = plat::Cp932ToUtf8(e.name);
                ++count;
            }
        }
    }
    std::string folder = folderHost;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/" + (count == 1 ? found : std::string("game.exe"));
}

// `talvek [GAME] [ARG ...]`: GAME only when it names a folder or an .exe file.
std::string ResolveGame(int argc, char** argv, std::vector<std::string>& args) {
    int first = 1;
    std::string exe;
    if (argc > 1) {
        std::string candidate = Absolute(argv[1]);
        if (HostIsFolder(candidate)) {
            exe = ExecutableIn(candidate);
            first = 2;
        } else if (EndsWithExe(candidate) && HostIsFile(candidate)) {
            exe = candidate;
            first = 2;
        }
    }
    if (exe.empty()) exe = ExecutableIn(plat::CurrentDirectory());
    for (int i = first; i < argc; ++i) args.push_back(plat::Utf8ToCp932(argv[i]));
    return exe;
}

void ReadEnvironment() {
    std::string frames = plat::GetEnv("TALVEK_FRAMES");
    if (!frames.empty()) {
        char* end = nullptr;
        long long n = std::strtoll(frames.c_str(), &end, 10);
        if (end && *end == 0 && n > 0) g_frameLimit = n;
    }
    if (plat::GetEnv("TALVEK_CLOCK") == "virtual") {
        // Far enough from zero that the first frame finds its base late.
        plat::UseVirtualClock(true, 1000000);
    }
}

}  // namespace

void TearDownProcess() {
    ShutdownEngine();
    g_engineHooks.DeleteLocks();
    CloseStartupMutexes();
    if (g_restartFlag.load()) {
        // The true path, as one argument: the new copy starts once every lock is free.
        std::string program = g_relaunchProgram.empty() ? plat::SelfExecutablePath() : g_relaunchProgram;
        RunCommandLine({program, g_exePathHost});
    }
}

int RunProcess(const std::string& exeHostPath) {
    if (CreateMutexSlot(0, "talvek1") != 0) return 0;
    if (InitPaths(exeHostPath) != 0) {
        CloseStartupMutexes();
        return 1;
    }
    if (CreateMutexSlot(1, g_instanceName) != 0) {
        ActivateRunningInstance(g_instanceName);
        CloseStartupMutexes();
        return 0;
    }
    g_mutexSlots[0].reset();
    if (g_engineHooks.CheckAppendedPayload() < 0) {
        CloseStartupMutexes();
        return 0;
    }
    if (g_engineHooks.IsScreenSaverBuild() && g_engineHooks.HandleScreenSaverArgs() != 0) {
        CloseStartupMutexes();
        return 0;
    }
    g_engineHooks.InitLocks();
    int exitCode = 0;
    if (StartEngine() == 0) exitCode = RunMessageLoop();
    TearDownProcess();
    return exitCode;
}

void ResetProcessStateForTests() {
    CloseStartupMutexes();
    ResetMessageLoopForTests();
    g_quitFlag = 0;
    g_restartFlag = 0;
    g_messageLoopRunning = 1;
    g_frameLimit = 0;
    g_gameArguments.clear();
    g_relaunchProgram.clear();
}

int TalvekMain(int argc, char** argv) {
    plat::SetMainThread();
    plat::SelectVideoBackend();
    ReadEnvironment();
    std::string exe = ResolveGame(argc, argv, g_gameArguments);
    return RunProcess(exe);
}
