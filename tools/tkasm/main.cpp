// tkasm: assembles a readable script text into a compiled script set.
//
//   tkasm [--commands FILE] [--sjis] [--pack NAME.tpf [--compress]] SCRIPT OUTPUT_FOLDER
//
// Writes OUTPUT_FOLDER/tkbin/*.tbn (the seven tables and the code files), or
// with --pack one pack OUTPUT_FOLDER/NAME.tpf holding them.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/script_assembler.h"

namespace {

// Reads the whole file in binary mode, so line endings and CP932 bytes reach the assembler exactly
// as stored. Only a failed open returns false; an empty file succeeds and leaves out empty.
bool ReadText(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    out = all.str();
    return true;
}

// Exit code 2 marks a wrong command line, while failures to read, assemble or write return 1 from
// main.
int Usage() {
    std::fprintf(stderr, "usage: tkasm [--commands FILE] [--sjis] [--pack NAME.tpf [--compress]] SCRIPT OUTPUT_FOLDER\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    tkasm::AssembleOptions options;
    const char* script = nullptr;
    const char* pack = nullptr;
    bool compress = false;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--commands") == 0 && i + 1 < argc) {
            if (!ReadText(argv[++i], options.commandTable)) {
                std::fprintf(stderr, "tkasm: cannot read %s\n", argv[i]);
                return 1;
            }
        } else if (std::strcmp(argv[i], "--pack") == 0 && i + 1 < argc) {
            pack = argv[++i];
        } else if (std::strcmp(argv[i], "--compress") == 0) {
            compress = true;
        } else if (std::strcmp(argv[i], "--sjis") == 0) {
            options.inputIsCp932 = true;
        } else if (!script) {
            // Bare arguments fill the script first and the output folder second; a third one is a
            // usage error. Options may stand before, between or after them.
            script = argv[i];
        } else if (!output) {
            output = argv[i];
        } else {
            return Usage();
        }
    }
    if (!script || !output) return Usage();
    std::string text;
    if (!ReadText(script, text)) {
        std::fprintf(stderr, "tkasm: cannot read %s\n", script);
        return 1;
    }
    // The error dialog's Edit button opens the script by this name.
    std::string base = script;
    // Only the last path part is kept: "scripts/a.txt" becomes "a.txt", and a name without a slash
    // stays whole.
    if (size_t slash = base.find_last_of('/'); slash != std::string::npos) base = base.substr(slash + 1);
    options.sourceName = base;
    options.checkSet = true;
    options.defaultErrorTexts = true;
    tkasm::AssembleResult result = tkasm::Assemble(text, options);
    // The message starts with the path as typed, not the shortened sourceName, and nothing is
    // written for a script that fails to assemble.
    if (!result.ok) {
        std::fprintf(stderr, "%s: %s\n", script, result.error.c_str());
        return 1;
    }
    std::string error;
    // Both writers take the same assembled files and fill the same error string. A pack goes
    // inside the output folder under the name given to --pack.
    bool written = pack ? tkasm::WritePack(result.files, std::string(output) + "/" + pack, compress, error)
                        : tkasm::WriteFiles(result.files, output, error);
    if (!written) {
        std::fprintf(stderr, "tkasm: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
