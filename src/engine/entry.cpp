#include "engine/entry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "engine/engine_services.h"
#include "engine/message_queue.h"
#include "engine/process_entry.h"
#include "engine/startup_sequence.h"
#include "engine/subsystem_hooks.h"
#include "platform/audio.h"
#include "platform/fonts.h"
#include "platform/host.h"
#include "platform/main_thread.h"
#include "platform/text.h"
#include "platform/video.h"
#include "window/window.h"

int g_showCommand = 1;  // shown normally
std::string g_relaunchProgram;
std::vector<std::string> g_gameArguments;

const char* FirstGameArgument() { return g_gameArguments.empty() ? "" : g_gameArguments.front().c_str(); }

void RunCommandLine(const std::vector<std::string>& argv) { plat::SpawnProcess(argv, false); }

namespace {

// An unset variable, or one that names a back end of the list.
bool KnownBackend(const char* variable, const char* interface, const std::vector<std::string>& names) {
    std::string wanted = plat::GetEnv(variable);
    if (wanted.empty()) return true;
    std::string known;
    bool found = false;
    for (const std::string& name : names) {
        known += (known.empty() ? "" : ", ") + name;
        found = found || name == wanted;
    }
    if (!found) {
        std::fprintf(stderr, "talvek: %s=%s names no %s back end (%s)\n", variable, wanted.c_str(), interface,
                     known.c_str());
    }
    return found;
}

// The player's own variables are checked before anything starts: a mistake
// there is said once and ends the run (exit status 2), never ignored. Paths
// are made absolute here, as the game folder becomes the working folder.
bool ReadEnvironment() {
    std::string frames = plat::GetEnv("TALVEK_FRAMES");
    if (!frames.empty()) {
        char* end = nullptr;
        errno = 0;
        long long n = std::strtoll(frames.c_str(), &end, 10);
        if (!end || *end != 0 || n <= 0 || errno == ERANGE) {
            std::fprintf(stderr, "talvek: TALVEK_FRAMES=%s is not a frame count (a whole number above 0)\n", frames.c_str());
            return false;
        }
        g_frameLimit = n;
    }
    if (!KnownBackend("TALVEK_VIDEO", "video", plat::VideoBackendNames())) return false;
    if (!KnownBackend("TALVEK_AUDIO", "audio", plat::AudioBackendNames())) return false;
    std::string capture = plat::GetEnv("TALVEK_CAPTURE");
    if (!capture.empty()) {
        std::string folder = plat::AbsoluteHostPath(capture);
        std::string why;
        if (!plat::PrepareWritableHostFolder(folder, why)) {
            std::fprintf(stderr, "talvek: TALVEK_CAPTURE=%s cannot take the frames: %s\n", capture.c_str(), why.c_str());
            return false;
        }
        plat::SetEnv("TALVEK_CAPTURE", folder);
    }
    std::string answers = plat::GetEnv("TALVEK_ANSWERS");
    if (!answers.empty()) {
        std::string file = plat::AbsoluteHostPath(answers);
        if (FILE* f = std::fopen(file.c_str(), "r")) {
            std::fclose(f);
        } else {
            std::fprintf(stderr, "talvek: TALVEK_ANSWERS=%s cannot be read: %s\n", answers.c_str(), std::strerror(errno));
            return false;
        }
        plat::SetEnv("TALVEK_ANSWERS", file);
    }
    if (plat::GetEnv("TALVEK_CLOCK") == "virtual") {
        // Far enough from zero that the first frame finds its base late.
        plat::UseVirtualClock(true, 1000000);
    }
    return true;
}

// A desktop is there but SDL cannot open it: say why rather than play
// unseen, unless headless was asked for.
bool VideoAsExpected(const char* chosen) {
    bool display = !plat::GetEnv("DISPLAY").empty() || !plat::GetEnv("WAYLAND_DISPLAY").empty();
    if (!display || plat::GetEnv("TALVEK_VIDEO") == "headless" || std::string(chosen ? chosen : "") == "sdl") return true;
    std::string why = plat::SdlVideoStartFailure();
    std::fprintf(stderr, "talvek: a display is set (DISPLAY=%s) but SDL video cannot start%s%s; "
                 "set TALVEK_VIDEO=headless to play without a screen\n",
                 plat::GetEnv("DISPLAY").c_str(), why.empty() ? "" : ": ", why.c_str());
    return false;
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
        return kExitStartupFailed;
    }
    if (CreateMutexSlot(1, g_instanceName) != 0) {
        ActivateRunningInstance(g_instanceName);
        CloseStartupMutexes();
        return 0;
    }
    g_mutexSlots[0].reset();
    plat::SetCurrentDirectory(g_exeFolderHost);
    if (g_engineHooks.CheckAppendedPayload() < 0) {
        CloseStartupMutexes();
        return 0;
    }
    if (g_engineHooks.IsScreenSaverBuild() && g_engineHooks.HandleScreenSaverArgs() != 0) {
        CloseStartupMutexes();
        return 0;
    }
    g_engineHooks.InitLocks();
    InstallEngineServices();
    int exitCode = kExitStartupFailed;
    bool started = StartEngine() == 0;
    if (started) exitCode = RunMessageLoop();
    TearDownProcess();
    if (!started) return StartEndedWithoutFailure() ? 0 : kExitStartupFailed;
    // A run that ended on a fatal error is not a success, whatever the
    // quit message said.
    if (exitCode == 0 && FatalErrorReported()) exitCode = kExitFatalError;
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

namespace {

constexpr const char* kUsage =
    "usage: talvek [GAME] [ARG ...]\n"
    "  GAME  the game folder, or the game's .exe inside it (default: the current folder)\n"
    "  ARG   the game's own command line (/info, /tkcfg, the screen-saver switches, ...)\n"
    "environment: TALVEK_VIDEO=sdl|headless, TALVEK_AUDIO=sdl|null, TALVEK_FRAMES=N,\n"
    "  TALVEK_CAPTURE=DIR, TALVEK_ANSWERS=FILE, TALVEK_CLOCK=virtual (see the README)\n";

// --help and --version answer before anything starts; true when one did.
bool AnswerInfoSwitch(int argc, char** argv, int& exitCode) {
    if (argc < 2 || !argv[1]) return false;
    std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        std::fputs(kUsage, stdout);
    } else if (first == "--version") {
        std::printf("talvek %s\n", TALVEK_VERSION);
    } else {
        return false;
    }
    exitCode = 0;
    return true;
}

}  // namespace

int TalvekMain(int argc, char** argv) {
    int infoExit = 0;
    if (AnswerInfoSwitch(argc, argv, infoExit)) return infoExit;
    plat::SetMainThread();
    plat::SetCloseQueuedCheck(CloseMessageQueued);
    if (!ReadEnvironment()) return kExitUsage;
    if (!VideoAsExpected(plat::SelectVideoBackend())) return kExitUsage;
    plat::GameCommandLine line = plat::ResolveGameCommandLine(argc, argv);
    if (!line.missingGame.empty()) {
        std::fprintf(stderr, "talvek: no game at %s\n", line.missingGame.c_str());
        return kExitUsage;
    }
    for (const std::string& arg : line.args) g_gameArguments.push_back(plat::Utf8ToCp932(arg));
    // A signal ends the player through its quit flag, as the window's close
    // would; the exit status then says which signal, as shells expect.
    plat::InstallQuitSignals(&g_quitFlag);
    // Beside the start-up work that comes before the font list.
    plat::PrepareFonts();
    int exitCode = RunProcess(line.exePath);
    if (int sig = plat::QuitSignal()) return 128 + sig;
    return exitCode;
}
