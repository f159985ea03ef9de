// Host services: clock, sleep, paths, special folders, single-instance locks,
// processes and machine facts.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// --- clock ---------------------------------------------------------------
// Milliseconds since boot as a wrapping 32-bit count; compare by wrapping
// difference, never by magnitude.
uint32_t TimeMs();
// The virtual clock advances only when told to; tests and TALVEK_CLOCK=virtual
// use it. Sleeping never advances it.
void UseVirtualClock(bool on, uint32_t start = 0);
bool IsVirtualClock();
void AdvanceVirtualClock(uint32_t ms);
void SetVirtualClock(uint32_t ms);
void SleepMs(uint32_t ms);
// The same in microseconds of host time.
void SleepMicroseconds(uint32_t us);
// The host's own milliseconds, never virtual: for keeping the player
// answerable while a script runs (wall time), not for anything a game sees.
uint32_t HostTimeMs();

// --- quit signals --------------------------------------------------------
// SIGINT, SIGTERM and SIGHUP store 1 into *quitFlag, so the player ends as
// its own quit path does; a second signal ends the process at once (after
// removing the partial files below). QuitSignal is the first signal taken,
// 0 for none.
void InstallQuitSignals(std::atomic<uint8_t>* quitFlag);
int QuitSignal();
// Temporary files being written (before their rename): an immediate exit
// removes them, so no half-written file is left. Register returns a slot
// for Unregister, or -1 when every slot is busy (the file is then simply not
// tracked). Paths of 4096 bytes or more are not tracked either.
int RegisterPartialFile(const std::string& hostPath);
void UnregisterPartialFile(int slot);

// Local wall-clock time.
struct LocalTime {
    int year, month, day, hour, minute, second, millisecond, weekday;  // weekday 0 = Sunday
};
LocalTime GetLocalTime();

// --- machine facts -------------------------------------------------------
unsigned ProcessorCount();
// Processor feature bits as CPUID leaf 1 reports them; all false where the
// processor has no CPUID (non-x86 hosts).
struct CpuFeatureBits {
    bool hasCpuid = false;
    bool mmx = false, sse = false, sse2 = false, avx2 = false;
};
CpuFeatureBits QueryCpuFeatures();
uint64_t PhysicalMemoryBytes();
uint64_t AvailableMemoryBytes();
std::string OsDescription();

// --- paths ---------------------------------------------------------------
// Absolute host path (UTF-8) of the running program file itself.
std::string SelfExecutablePath();
// Host folders for per-user data: XDG data home and the documents folder.
enum class SpecialFolder { AppData, Documents };
// Host path (UTF-8, no trailing '/'), or empty when the host has none.
std::string GetSpecialFolder(SpecialFolder which);
std::string GetEnv(const char* name);
// True when the player runs with the system's administrator rights.
bool IsAdministrator();
void SetEnv(const char* name, const std::string& value);
std::string CurrentDirectory();
// Makes a host folder the working folder; false when it cannot.
bool SetCurrentDirectory(const std::string& hostPath);

// The player's command line: `talvek [GAME] [ARG ...]`. GAME (a folder, or an
// .exe file) is taken only when it names an existing folder or .exe file;
// otherwise the current folder is the game and every argument is the game's.
// For a folder the executable is its single *.exe, or <folder>/game.exe when
// there is none or several. The .exe is never run; it names the game.
struct GameCommandLine {
    std::string exePath;            // absolute host path (UTF-8)
    std::vector<std::string> args;  // the game's own arguments (UTF-8)
    // Set when the first argument looks like a game path (it ends in ".exe",
    // or holds a "/" that is not just the lead of a switch such as "/info")
    // but names no folder or file: the player reports it instead of playing
    // the current folder.
    std::string missingGame;
};
GameCommandLine ResolveGameCommandLine(int argc, const char* const* argv);
// A host path made absolute against the current folder (links resolved
// where the path exists).
std::string AbsoluteHostPath(const std::string& path);
// Creates the folder (and its parents) when missing and checks that a file
// can be written in it; false with the host's reason otherwise.
bool PrepareWritableHostFolder(const std::string& folder, std::string& why);

// --- named single-instance locks -------------------------------------------
// A lock per name, held until released or until the process dies.
enum class LockResult { Created, AlreadyExists, Failed };
struct NamedLock;
struct NamedLockDeleter { void operator()(NamedLock* lock) const; };
using NamedLockHandle = std::unique_ptr<NamedLock, NamedLockDeleter>;
// On Created, `out` holds the lock; otherwise it is reset.
LockResult AcquireNamedLock(std::string_view name, NamedLockHandle& out);

// --- processes -------------------------------------------------------------
struct SpawnResult {
    bool started = false;
    int exitCode = -1;  // meaningful only when waited
};
// Starts argv[0] (searched on PATH when it holds no '/') with these arguments;
// no shell is involved. With wait, blocks until the process ends.
SpawnResult SpawnProcess(const std::vector<std::string>& argv, bool wait,
                         const std::string& workDir = std::string());
// Finds a program on PATH; empty when there is none.
std::string FindProgram(std::string_view name);

}  // namespace plat
