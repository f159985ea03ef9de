// Small shared services: processor features, zero-filled allocation, the
// Mersenne Twister, the lead-byte table and the path routines built on it,
// and the launch of helper programs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// --- processor features -----------------------------------------------------
extern uint8_t g_cpuHasMmx;
extern uint8_t g_cpuHasSse;
extern uint8_t g_cpuHasSse2;
// Wider sets the fast kernels may use on x86-64 hosts.
extern uint8_t g_cpuHasAvx2;

int HasCpuid();
void DetectCpuFeatures();

// --- zero-filled allocation --------------------------------------------------
// The clearing routine; the row-kernel installer points it at kernel slot 0.
using ZeroFillFn = void (*)(void* dst, size_t bytes);
extern ZeroFillFn g_zeroFill;
// A heap block cleared with g_zeroFill, or null. Free with FreeBlock.
void* AllocZeroed(size_t size);
void FreeBlock(void* block);

// --- random numbers (MT19937) -----------------------------------------------
void SeedRandom(uint32_t seed);
uint32_t RandomNext32();

// --- double-byte text ---------------------------------------------------------
extern const uint8_t g_leadByteTable[256];
inline bool IsLeadByte(uint8_t b) { return g_leadByteTable[b] != 0; }
// Length in bytes of the character starting at text[i] in a NUL-terminated
// text: 2 for a lead byte followed by a byte, else 1; 0 at the terminator.
inline size_t CharLength(const char* text, size_t i) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    if (b == 0) return 0;
    return (IsLeadByte(b) && text[i + 1] != 0) ? 2 : 1;
}

// A-Z to a-z in place, passing over double-byte characters whole.
void LowerCasePath(char* text);
void LowerCasePath(std::string& text);
// Every "/" outside a double-byte character becomes "\".
void ToFolderForm(std::string& text);
// The text after the last "\" or "/" (double-byte aware) into destination;
// 1 when there was a separator with something after it, else 0 and empty.
int GetFileNamePart(std::string& destination, std::string_view path);

// --- launching programs ---------------------------------------------------------
// Starts `file` with `parameters` (split into words, double quotes group; no
// shell), waiting for it when asked. Always returns -1.
int LaunchShellExecute(std::string_view file, std::string_view parameters, bool wait);
// True when the engine path names a file the host can run as a program (a
// bare name not in the working folder is searched on PATH).
bool IsHostProgram(std::string_view file);
// Opens a file as the host's shell would: a program starts with the
// parameters (split into words, no shell); anything else, a folder too, goes
// to the desktop's opener ("xdg-open") as one argument. With wait, returns
// once the started process has ended. True when a process started.
bool OpenWithHost(std::string_view file, std::string_view parameters, bool wait);
// Splits a parameter line into words the way a Windows command line does for
// simple cases: blanks separate, double quotes group.
std::vector<std::string> SplitParameterLine(std::string_view line);
