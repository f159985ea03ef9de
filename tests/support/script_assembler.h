// The script-set assembler: readable script text -> the compiled set (the
// seven "tkbin" tables and one code file per script file), scrambled with the
// engine's code key. The text format is documented in tools/tkasm/README.md.
//
// Two levels: Assemble() parses text into a ScriptSet and writes it; the
// Build* functions write one table each from a ScriptSet (or parts of it),
// so tests can also make exact or deliberately broken files by hand.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tkasm {

// --- the model ----------------------------------------------------------------

struct ParamSpec {
    std::string name;
    uint8_t kind = 0;
    uint8_t rule = 0;
};
struct CommandSpec {
    std::string name;  // empty: not described
    std::vector<ParamSpec> params;
};

struct ArgSpec {
    uint8_t paramId = 0;
    uint8_t type = 1;      // expression type code 1-4
    uint8_t assignOp = 0;  // 0-8
    std::vector<uint8_t> code;  // byte-code (placed in the expression area)
    // Block operands carry an instruction number in the length field instead.
    bool isOperand = false;
    uint32_t operand = 0;
};
struct InstrSpec {
    uint8_t cmd = 0;
    uint16_t packed = 0;
    uint32_t line = 0;
    std::vector<ArgSpec> args;
};
struct FileSpec {
    int32_t index = 0;
    std::string name;  // CP932
    int32_t value = 0;
    std::vector<InstrSpec> instrs;
};
struct VarSpec {
    uint8_t lifetime = 1;
    uint8_t varClass = 1;
    uint16_t file = 0;
    uint16_t id = 0;
    uint8_t type = 1;
    std::vector<uint32_t> dims;
    int64_t initInt = 0;
    double initReal = 0;
    std::vector<uint8_t> initCode;  // type 3
};
struct LabelSpec {
    std::string name;
    int32_t start = 0;
    uint16_t file = 0;
    uint8_t ifDepth = 0;
    uint8_t loopDepth = 0;
};
struct SettingsSpec {
    int32_t width = 640;
    int32_t height = 480;
    uint32_t visible = 1;
    uint8_t imageExt[8] = {1, 2, 3, 4, 5, 6, 0, 0};
    uint8_t soundExt[4] = {1, 2, 0, 0};
    int32_t engineThread = 0;
    uint32_t debug = 0;
    uint32_t sound = 1;
    uint32_t resizable = 0;
    uint32_t caption = 1;
    uint32_t looseFirstUnpacked = 0;
    uint32_t looseFirstPacked = 0;
    std::string title = "talvek";  // CP932
};

struct ScriptSet {
    std::vector<CommandSpec> commands;  // index = command id (121 normally)
    std::vector<std::string> errnoTexts = std::vector<std::string>(37);
    std::vector<uint8_t> keyMap = std::vector<uint8_t>(256);
    int32_t version = 555;
    int32_t highestVarId = 999;
    int32_t infoValue = 0;
    std::vector<FileSpec> files;
    std::vector<VarSpec> vars;
    std::vector<LabelSpec> labels;
    std::map<int32_t, std::string> errorTexts;  // tke.tbn
    SettingsSpec settings;
};

// --- writing the tables ---------------------------------------------------------

std::vector<uint8_t> BuildErrorTexts(const std::map<int32_t, std::string>& texts);
std::vector<uint8_t> BuildCommandTable(const ScriptSet& set);
std::vector<uint8_t> BuildVarTable(const ScriptSet& set);
std::vector<uint8_t> BuildFileList(const ScriptSet& set);
std::vector<uint8_t> BuildVarDefinitions(const std::vector<VarSpec>& vars);
// Labels are sorted by the top byte of their hash and the bucket index set
// to the first position of each byte; `order` receives, per input label, its
// label number (position in the written table).
std::vector<uint8_t> BuildLabels(const std::vector<LabelSpec>& labels, std::vector<int32_t>* order = nullptr);
std::vector<uint8_t> BuildConfig(const SettingsSpec& settings);
std::vector<uint8_t> BuildCodeFile(const std::vector<InstrSpec>& instrs, const uint8_t key[4]);

// One written file: its engine path ("tkbin\tkc.tbn") and bytes.
struct OutputFile {
    std::string path;
    std::vector<uint8_t> bytes;
};
// Every table and code file of the set. `key` defaults to the engine's key.
std::vector<OutputFile> BuildScriptSet(const ScriptSet& set, const uint8_t* key = nullptr);

// --- the text -----------------------------------------------------------------------

// Reads a command table data file (tools/tkasm/commands.txt format).
bool ParseCommandTable(std::string_view text, std::vector<CommandSpec>& out, std::string& error);
// The project's command table file (tools/tkasm/commands.txt).
std::string DefaultCommandTablePath();
// Reads system variable definitions (tools/tkasm/sysvars.txt format).
bool ParseSysVarTable(std::string_view text, std::vector<VarSpec>& out, std::string& error);
std::string DefaultSysVarTablePath();
// Reads the default error texts (tools/tkasm/errors.txt format: CODE, a tab,
// the UTF-8 text with \n for a line break; "#" starts a comment line).
bool ParseErrorTable(std::string_view text, std::map<int32_t, std::string>& out, std::string& error);
std::string DefaultErrorTablePath();

struct AssembleOptions {
    // Command table text; empty: read DefaultCommandTablePath().
    std::string commandTable;
    // System variable definitions (tools/tkasm/sysvars.txt format); empty:
    // read DefaultSysVarTablePath().
    std::string sysVarTable;
    // The input is CP932 already (otherwise UTF-8, converted to CP932).
    bool inputIsCp932 = false;
    // The script file's name, recorded for the error dialog's Edit button
    // when the text names no file of its own with ".file".
    std::string sourceName = "main.txt";
    // Whole-set checks the tool makes (a goto or gosub to a label no file
    // defines, a set without *SYSTEM_START); tests that assemble fragments
    // on purpose leave them off.
    bool checkSet = false;
    // A text for every error number the player reports, from the default
    // table (tools/tkasm/errors.txt, or `errorTable` when given); the tool
    // writes them, tests of the error texts themselves leave them off.
    bool defaultErrorTexts = false;
    std::string errorTable;
};
struct AssembleResult {
    bool ok = false;
    std::string error;  // "line N: ..." on failure
    ScriptSet set;
    std::vector<OutputFile> files;
    // Variable and label names as assembled, for tests.
    std::map<std::string, uint16_t> varIds;
    std::map<std::string, int32_t> labelNumbers;
};
AssembleResult Assemble(std::string_view text, const AssembleOptions& options = {});

// Compiles one infix expression to byte-code against the names of `result`
// (for tests of the evaluator). False with a message on error.
bool CompileExpression(std::string_view text, const std::map<std::string, uint16_t>& vars,
                       std::vector<uint8_t>& code, std::string& error);

// Writes the files under a host folder (creating "tkbin"). False on failure.
// A loose set is a game in development mode, which the player runs only
// through the script compiler: to play a set, write it with WritePack.
bool WriteFiles(const std::vector<OutputFile>& files, const std::string& hostFolder, std::string& error);
// Writes the files as one pack (".tpf") at a host path; `compress`: zlib
// entries. A pack holding "tkbin\tkcfg.tbn" makes the game a packed game.
bool WritePack(const std::vector<OutputFile>& files, const std::string& hostPackPath, bool compress,
               std::string& error);

}  // namespace tkasm
