// Writes a "tkcfg.dat" (32 little-endian signed 32-bit words) with chosen
// words, for tests and the demo game. The words not given keep the values of
// the file named by --from, else the values below.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// This count fixes the file size at 32 * 4 = 128 bytes and bounds the word numbers accepted on the
// command line.
constexpr int kWords = 32;

// What the player's own defaults correspond to.
constexpr int32_t kDefaults[kWords] = {
    1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,  // words 0-15
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // words 16-31
};

const char kUsage[] =
    "usage: tkcfg [-o FILE] [--from FILE] [--print] [WORD=VALUE ...]\n"
    "\n"
    "Writes FILE (default ./tkcfg.dat): 32 little-endian signed 32-bit words.\n"
    "Words not given keep their value from --from FILE, else the default shown.\n"
    "--print shows the words instead of writing (of --from FILE, or the defaults\n"
    "with the given changes). The file is written to a temporary file and renamed.\n"
    "\n"
    "word  setting                         values (default)\n"
    "   0  movies use the VMR-9 renderer    0 off, 1 on (1)\n"
    "   1  unused                           0, 1 (1)\n"
    "   2  SSE code paths allowed           0, 1 (1)\n"
    "   3  SSE2 code paths allowed          0, 1 (1)\n"
    "   4  image workers                    0 = one worker, else up to four (1)\n"
    "   5  unused                           0, 1 (0)\n"
    "   6  best display mode                0, 1 (0)\n"
    "   7  scale mode                       0 fit, 1 cover, 2 stretch, 3 1:1 (0)\n"
    "   8  drawing quality                  0 best ... 3 plain (0)\n"
    "   9  caption double click maximises   0, 1 (0)\n"
    "  10  setting scripts can read         0, 1 (0)\n"
    "  12  no hardware vertex processing    0, 1 (0)\n"
    "  13  16-bit textures                  0, 1 (0)\n"
    "  14  dithered 16-bit textures         0, 1 (1)\n"
    "  15  unused                           0, 1, 2 (0)\n"
    "  22  desktop composition off          0, 1 (0)\n"
    "  23  script setting                   0-3 (0)\n"
    "Other words are not read by the player.\n"
    "\n"
    "example: tkcfg -o game/tkcfg.dat 4=0 7=3\n";

// Accepts the text only if strtol consumes all of it, so "" and "5x" fail. Base 0 lets the prefix
// choose the radix: "0x10" gives 16 and "010" gives 8. errno has to be cleared first because
// strtol sets it on overflow but never resets it.
bool ParseInt(const char* text, long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

// Overwrites all 32 words, so no built-in default survives a successful read. The buffer starts
// zeroed, so bytes missing from a file shorter than 128 bytes read as 0; bytes beyond 128 are
// ignored.
bool ReadWords(const std::string& path, int32_t (&words)[kWords]) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    unsigned char bytes[kWords * 4] = {};
    in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    for (int i = 0; i < kWords; ++i) {
        // Builds the value from single bytes, so the result does not depend on the host's byte
        // order. The top byte is widened to unsigned before its shift, since a byte of 0x80 or
        // more would not fit a signed int there. The bytes FE FF FF FF give 0xFFFFFFFE, which is
        // stored as -2.
        uint32_t v = bytes[i * 4] | (bytes[i * 4 + 1] << 8) | (bytes[i * 4 + 2] << 16) |
                     (static_cast<uint32_t>(bytes[i * 4 + 3]) << 24);
        words[i] = static_cast<int32_t>(v);
    }
    return true;
}

// The bytes go to a side file first, so an existing file at path is not truncated while the new
// one is being written.
bool WriteWords(const std::string& path, const int32_t (&words)[kWords]) {
    unsigned char bytes[kWords * 4];
    for (int i = 0; i < kWords; ++i) {
        uint32_t v = static_cast<uint32_t>(words[i]);
        // The cast keeps the low eight bits of each shifted value, lowest byte first: 0x01020304
        // is stored as 04 03 02 01.
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    // The temporary file sits next to the target because a rename can't move a file across file
    // systems.
    std::string temp = path + ".tmp";
    {
        // The enclosing block ends the stream's life before the rename, so the buffered bytes are
        // flushed and the handle is closed by then; Windows can refuse to rename an open file.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out.write(reinterpret_cast<const char*>(bytes), sizeof bytes)) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) std::filesystem::remove(temp, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out = "tkcfg.dat";
    std::string from;
    bool print = false;
    int32_t words[kWords];
    std::memcpy(words, kDefaults, sizeof words);
    // Word settings are collected during parsing and applied later, because a --from that follows
    // them on the command line would otherwise overwrite them.
    struct Change {
        int word;
        int32_t value;
    };
    // A repeated word takes a slot of its own. Once all 256 slots are used, a further setting
    // falls through to the unknown argument branch.
    Change changes[256];
    int changeCount = 0;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            // Help ends the run at once, so arguments after it are not checked and no file is
            // written.
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-o" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--from" && i + 1 < argc) {
            from = argv[++i];
        } else if (a == "--print") {
            print = true;
        } else if (a.find('=') != std::string::npos && changeCount < 256) {
            // The first '=' splits the argument, so "4=0" gives word 4 and value 0. A second '='
            // lands in the value text and makes ParseInt fail.
            size_t eq = a.find('=');
            long word = 0, value = 0;
            // The limits are tested on the long values before they are narrowed. Where long has 64
            // bits, this is what stops an oversized value; where it has 32, ParseInt already
            // reports the overflow.
            if (!ParseInt(a.substr(0, eq).c_str(), word) || !ParseInt(a.c_str() + eq + 1, value) || word < 0 ||
                word >= kWords || value < INT32_MIN || value > INT32_MAX) {
                std::fprintf(stderr, "tkcfg: bad word setting '%s' (WORD 0-31, VALUE a 32-bit number)\n", a.c_str());
                return 2;
            }
            changes[changeCount++] = {static_cast<int>(word), static_cast<int32_t>(value)};
        } else {
            std::fprintf(stderr, "tkcfg: unknown argument '%s'\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    // Loading waits until all arguments are parsed, and it must come before the changes are
    // applied.
    if (!from.empty() && !ReadWords(from, words)) {
        std::fprintf(stderr, "tkcfg: cannot read '%s'\n", from.c_str());
        return 1;
    }
    // Changes are applied in command line order, so the last one for a word wins: "4=0 4=1" leaves
    // 1.
    for (int i = 0; i < changeCount; ++i) words[changes[i].word] = changes[i].value;
    // Printing shows the words after --from and the changes, then returns before the output file
    // is touched. Its WORD=VALUE lines have the form this tool accepts as arguments, apart from
    // the padding of one-digit numbers.
    if (print) {
        for (int i = 0; i < kWords; ++i) std::printf("%2d=%d\n", i, words[i]);
        return 0;
    }
    if (!WriteWords(out, words)) {
        std::fprintf(stderr, "tkcfg: cannot write '%s'\n", out.c_str());
        return 1;
    }
    return 0;
}
