/*
 * Supplies low-level services to the rest of the program: processor flags, cleared heap blocks, a
 * seeded random sequence, walks over double-byte text and the start of helper programs. The path
 * walks step through text with one lead-byte table, so the second byte of a character is not
 * mistaken for a letter or separator. The random generator keeps one shared state without a lock,
 * and the sequence depends on the seed and the number of draws since. Launches turn engine names
 * and parameter text into an argument list in the host's form before a process is spawned.
 */
#include "core/utilities.h"

#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/host.h"
#include "platform/lead_byte.h"
#include "platform/text.h"

uint8_t g_cpuHasMmx = 0;
uint8_t g_cpuHasSse = 0;
uint8_t g_cpuHasSse2 = 0;
uint8_t g_cpuHasAvx2 = 0;

int HasCpuid() { return plat::QueryCpuFeatures().hasCpuid ? 1 : 0; }

void DetectCpuFeatures() {
    plat::CpuFeatureBits bits = plat::QueryCpuFeatures();
    // Without CPUID the flags keep their values, which are 0 from program start.
    if (!bits.hasCpuid) return;
    g_cpuHasMmx = bits.mmx;
    g_cpuHasSse = bits.sse;
    g_cpuHasSse2 = bits.sse2;
    g_cpuHasAvx2 = bits.avx2;
}

// --- allocation -------------------------------------------------------------------

static void MemsetZeroFill(void* dst, size_t bytes) { std::memset(dst, 0, bytes); }
// Starts out as plain memset, so AllocZeroed works before another routine is installed.
ZeroFillFn g_zeroFill = MemsetZeroFill;

void* AllocZeroed(size_t size) {
    // malloc(0) may return null, so an empty request takes one byte and null means only that
    // memory ran out. That one byte is not cleared.
    void* block = std::malloc(size ? size : 1);
    if (block && size) g_zeroFill(block, size);
    return block;
}

void FreeBlock(void* block) { std::free(block); }

// --- MT19937 ------------------------------------------------------------------

namespace {
constexpr int kStateWords = 624;
constexpr int kShift = 397;
uint32_t g_mtState[kStateWords];
// Any value from 624 up makes the next draw twist first; 625 differs from the 624 that SeedRandom
// leaves.
int g_mtIndex = kStateWords + 1;  // not seeded
}  // namespace

void SeedRandom(uint32_t seed) {
    g_mtState[0] = seed;
    for (int i = 1; i < kStateWords; ++i) {
        g_mtState[i] = 1812433253u * (g_mtState[i - 1] ^ (g_mtState[i - 1] >> 30)) + static_cast<uint32_t>(i);
    }
    g_mtIndex = kStateWords;
}

uint32_t RandomNext32() {
    constexpr uint32_t kMatrix = 0x9908B0DFu, kUpper = 0x80000000u, kLower = 0x7FFFFFFFu;
    if (g_mtIndex >= kStateWords) {
        // Unlike the reference code, an unseeded generator twists its all-zero state.
        for (int k = 0; k < kStateWords; ++k) {
            // The twist runs in place and relies on ascending k: from k = 227 on, (k + 397) % 624
            // reads words already renewed in this pass, and k = 623 pairs with the new word 0.
            uint32_t y = (g_mtState[k] & kUpper) | (g_mtState[(k + 1) % kStateWords] & kLower);
            g_mtState[k] = g_mtState[(k + kShift) % kStateWords] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
        }
        g_mtIndex = 0;
    }
    uint32_t y = g_mtState[g_mtIndex++];
    // Tempering alters only the copy; the stored word must stay untempered for the next twist.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

// --- double-byte text ---------------------------------------------------------------

namespace {
struct LeadTable {
    uint8_t bytes[256];
    constexpr LeadTable() : bytes{} {
        for (int b = 0; b < 256; ++b) bytes[b] = plat::IsEngineLeadByte(static_cast<uint8_t>(b)) ? 1 : 0;
    }
};
constexpr LeadTable kLeadTable;
}  // namespace

// Each ROW(r) yields entries r to r+7, so the 32 rows must stay in steps of 8 to fill all 256.
const uint8_t g_leadByteTable[256] = {
#define ROW(r) kLeadTable.bytes[r+0], kLeadTable.bytes[r+1], kLeadTable.bytes[r+2], kLeadTable.bytes[r+3], \
               kLeadTable.bytes[r+4], kLeadTable.bytes[r+5], kLeadTable.bytes[r+6], kLeadTable.bytes[r+7]
    ROW(0), ROW(8), ROW(16), ROW(24), ROW(32), ROW(40), ROW(48), ROW(56),
    ROW(64), ROW(72), ROW(80), ROW(88), ROW(96), ROW(104), ROW(112), ROW(120),
    ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168), ROW(176), ROW(184),
    ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};

void LowerCasePath(char* text) {
    for (size_t i = 0; text[i] != 0;) {
        uint8_t b = static_cast<uint8_t>(text[i]);
        if (IsLeadByte(b)) {
            if (text[i + 1] == 0) break;  // a lead byte before the terminator ends the walk
            // The second byte may have the value of a capital: in CP932 0x83 0x41 is one katakana,
            // and lowering its 0x41 would turn it into another character.
            i += 2;
            continue;
        }
        if (b >= 'A' && b <= 'Z') text[i] = static_cast<char>(b + 0x20);
        ++i;
    }
}

void ToFolderForm(std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (IsLeadByte(b) && i + 1 < text.size()) ++i;
        else if (b == '/') text[i] = '\\';
    }
}

void LowerCasePath(std::string& text) {
    for (size_t i = 0; i < text.size();) {
        uint8_t b = static_cast<uint8_t>(text[i]);
        if (b == 0) break;
        if (IsLeadByte(b)) {
            if (i + 1 >= text.size() || text[i + 1] == 0) break;
            i += 2;
            continue;
        }
        if (b >= 'A' && b <= 'Z') text[i] = static_cast<char>(b + 0x20);
        ++i;
    }
}

// The destination is cleared before the path is read, so path must not view the destination's own
// text. "data\bg.png" sets afterLast to 5 and gives "bg.png"; "data\" leaves nothing after the
// separator and returns 0.
int GetFileNamePart(std::string& destination, std::string_view path) {
    destination.clear();
    size_t afterLast = std::string_view::npos;
    for (size_t i = 0; i < path.size() && path[i] != 0;) {
        uint8_t b = static_cast<uint8_t>(path[i]);
        if (IsLeadByte(b)) {
            if (i + 1 >= path.size() || path[i + 1] == 0) break;
            i += 2;
            continue;
        }
        if (b == '\\' || b == '/') afterLast = i + 1;
        ++i;
    }
    if (afterLast == std::string_view::npos) return 0;
    std::string_view rest = path.substr(afterLast);
    size_t end = rest.find('\0');
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    if (rest.empty()) return 0;
    destination.assign(rest);
    return 1;
}

// --- launching ------------------------------------------------------------------------

std::vector<std::string> SplitParameterLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    // Quotes toggle grouping and are dropped, and a backslash is an ordinary character. The line a
    // "b c"d gives the words a and b cd; an unclosed quote runs to the end of the line.
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            // Marks a word as begun even if nothing follows, so "" yields an empty word.
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

namespace {

// Like the shell launch it replaces, a bare name in the working folder means
// that file; only names not found there are searched on PATH.
std::string HostProgramPath(std::string_view file) {
    std::string program = plat::HostPath(file);
    // A name containing a slash is not searched on PATH, so the "./" prefix pins it to the working
    // folder.
    if (program.find('/') == std::string::npos && plat::PathExists(file)) program = "./" + program;
    return program;
}

std::vector<std::string> ProgramArgv(std::string_view file, std::string_view parameters) {
    std::vector<std::string> argv{HostProgramPath(file)};
    // Splitting before the conversion is sound because CP932 second bytes start at 0x40, above
    // blank, tab and quote.
    for (const std::string& w : SplitParameterLine(parameters)) argv.push_back(plat::Cp932ToUtf8(w));
    return argv;
}

}  // namespace

int LaunchShellExecute(std::string_view file, std::string_view parameters, bool wait) {
    if (file.empty()) return -1;
    plat::SpawnProcess(ProgramArgv(file, parameters), wait);
    return -1;
}

bool IsHostProgram(std::string_view file) {
    // Ruling folders out here sends them to the desktop's opener in OpenWithHost.
    if (file.empty() || plat::IsFolder(file)) return false;
    return !plat::FindProgram(HostProgramPath(file)).empty();
}

bool OpenWithHost(std::string_view file, std::string_view parameters, bool wait) {
    if (file.empty()) return false;
    // Only a program receives the parameters; for a document or folder they are dropped.
    if (IsHostProgram(file)) return plat::SpawnProcess(ProgramArgv(file, parameters), wait).started;
    // A document or folder: the desktop's opener gets its name as one argument.
    return plat::SpawnProcess({"xdg-open", plat::HostPath(file)}, wait).started;
}
