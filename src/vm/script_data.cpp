// The start-up loaders of the script set's engine tables.
#include "vm/script_data.h"
#include "vm/scheduler.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "resource/resource_file.h"
#include "vm/code_file.h"

namespace {

// Packs, loose files, files of the script compiler and the preload cache,
// with name lookup.
bool ReadThroughResources(const char* enginePath, bool reportMissing, std::vector<uint8_t>& out) {
    // The record's buffer is copied and then released on success and failure alike. A successful
    // read without data leaves out as it was and still returns true.
    ResourceFile record{};
    int result = ReadResource(record, enginePath, reportMissing ? 1 : 0, 1);
    if (result == 0 && record.mData) out.assign(record.mData, record.mData + record.mSize);
    std::free(record.mData);
    return result == 0;
}

// "tke.tbn" comes from the same sources as the other tables.
bool ReadErrorTextsThroughResources(const char* enginePath, std::vector<uint8_t>& out) {
    // The pointer is read at call time, so a reader installed later serves the error texts as
    // well.
    return g_scriptFileReader(enginePath, true, out);
}

constexpr const char* kCommandTablePath = "tkbin\\tkc.tbn";
constexpr const char* kVarTablePath = "tkbin\\tkt.tbn";
constexpr const char* kFileListPath = "tkbin\\tkt_list.tbn";
constexpr const char* kVarDefinitionsPath = "tkbin\\tkv.tbn";
constexpr const char* kLabelsPath = "tkbin\\tkl.tbn";

// A table whose structure does not fit its size (or holds impossible values).
int RefuseMalformed(const char* path) {
    // The fixed result of 1 lets a loader report and fail in one return statement.
    ReportError(105000, 1, path);
    return 1;
}

// What the command table keeps: the file image (names point into it) and
// the flat per-parameter tables.
std::vector<uint8_t> g_cmdImage;
// Flat tables over all kept commands; the g_cmdArg pointers aim into them, so they must not grow
// or shrink after LoadCommandTable has set those pointers.
std::vector<const char*> g_paramNames;
std::vector<uint8_t> g_paramKinds;
std::vector<uint8_t> g_paramRules;

// A shared empty name, recognised by its address and not by its content. It is not heap memory, so
// code that frees names has to compare against it first.
char g_emptyName[1] = {0};

// Returns a terminated copy for the caller to release with std::free, or null when memory runs
// out. An empty name still gets its own one-byte block.
char* CopyName(const uint8_t* bytes, size_t length) {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, bytes, length);
    copy[length] = 0;
    return copy;
}

// Uses g_scriptFileCount as the length of the array, so it has to run before that count is reset.
void FreeFileNames() {
    if (g_scriptFileNames) {
        for (int32_t i = 0; i < g_scriptFileCount; ++i) {
            if (g_scriptFileNames[i] != g_emptyName) std::free(g_scriptFileNames[i]);
        }
    }
    std::free(g_scriptFileNames);
    g_scriptFileNames = nullptr;
}

size_t g_labelSlots = 0;  // records allocated behind g_labels

void FreeLabels() {
    if (g_labels) {
        // Names are separate blocks, while the records share one block that starts at g_labels[0].
        // Walking the slots and not g_labelCount also reaches the name of a label that was refused
        // after its name had been copied.
        for (size_t i = 0; i < g_labelSlots; ++i) {
            if (g_labels[i]) std::free(g_labels[i]->mName);
        }
        std::free(g_labels[0] ? static_cast<void*>(g_labels[0]) : nullptr);
    }
    std::free(g_labels);
    g_labels = nullptr;
    g_labelCount = 0;
    g_labelSlots = 0;
}

}  // namespace

// The five table loaders below read through this pointer, so replacing it redirects them all.
ScriptFileReader g_scriptFileReader = ReadThroughResources;

const char* g_cmdNames[kCommandCount];
uint8_t g_cmdArgCount[kCommandCount];
const char* const* g_cmdArgNames[kCommandCount];
const uint8_t* g_cmdArgKinds[kCommandCount];
const uint8_t* g_cmdArgRules[kCommandCount];
CommandHandler g_cmdHandlers[kCommandCount];
CommandHandlerInstaller g_commandHandlerInstaller = nullptr;
const char* g_errnoTexts[kErrnoTextCount];
uint8_t g_keyMap[256];

int32_t g_scriptInfoValue = 0;
int32_t g_scriptFileCount = 0;
char** g_scriptFileNames = nullptr;
int32_t* g_scriptFileValues = nullptr;
CodeFileRecord** g_codeFiles = nullptr;

std::vector<uint8_t> g_varDefinitions;

LabelRecord** g_labels = nullptr;
int32_t g_labelCount = 0;
// Indexed by the top byte of a label's hash; holds the index in g_labels where the labels of that
// bucket begin.
int32_t g_labelBuckets[256];

// --- tkc.tbn ------------------------------------------------------------------------

int LoadCommandTable() {
    // Everything is parsed into locals first and moved to the globals only after the last check,
    // so a malformed table leaves the earlier command tables as they were.
    std::vector<uint8_t> image;
    if (!g_scriptFileReader(kCommandTablePath, true, image)) return 1;
    core::ByteReader r(image);
    // The record count stands at offset 8 and the first record at offset 16, after four skipped
    // bytes.
    r.Seek(8);
    int32_t count = r.I32();
    r.Skip(4);
    if (!r.ok() || count < 0) return RefuseMalformed(kCommandTablePath);

    // First pass: where each described command's parameters begin in the
    // flat tables. Records beyond the 121 ids are walked but not kept.
    struct Parsed {
        std::string_view name;
        // An index and not a pointer, because the vectors may still reallocate while later records
        // are appended.
        size_t firstParam;
        uint8_t paramCount;
    };
    Parsed parsed[kCommandCount] = {};
    std::vector<std::string_view> names;
    std::vector<uint8_t> kinds, rules;
    for (int32_t k = 0; k < count; ++k) {
        std::string_view name = r.CString();
        uint8_t params = r.U8();
        if (!r.ok()) return RefuseMalformed(kCommandTablePath);
        // The size before this command's own parameters are appended is its first index: commands
        // with 2, 3 and 1 parameters begin at 0, 2 and 5.
        if (k < kCommandCount) parsed[k] = {name, names.size(), params};
        for (int p = 0; p < params; ++p) {
            std::string_view pname = r.CString();
            uint8_t kind = r.U8();
            uint8_t rule = r.U8();
            if (!r.ok()) return RefuseMalformed(kCommandTablePath);
            if (k < kCommandCount) {
                names.push_back(pname);
                kinds.push_back(kind);
                // An unknown rule is treated as none rather than trusted.
                rules.push_back(rule <= kMaxRangeRule ? rule : 0);
            }
        }
    }
    std::string_view errnoTexts[kErrnoTextCount];
    // These texts and the key map follow the last record directly, which is why surplus records
    // have to be read through and not just ignored.
    for (std::string_view& t : errnoTexts) t = r.CString();
    std::span<const uint8_t> keyMap = r.Bytes(256);
    if (!r.ok()) return RefuseMalformed(kCommandTablePath);

    g_cmdImage = std::move(image);
    // The views above point into the image's buffer, which the move kept.
    g_paramNames.assign(names.size(), nullptr);
    // Only the pointer is kept, not the view's length, so users depend on the terminator inside
    // the image.
    for (size_t i = 0; i < names.size(); ++i) g_paramNames[i] = names[i].data();
    g_paramKinds = std::move(kinds);
    g_paramRules = std::move(rules);
    for (int k = 0; k < kCommandCount; ++k) {
        bool described = k < count;
        g_cmdNames[k] = described ? parsed[k].name.data() : g_emptyName;
        g_cmdArgCount[k] = described ? parsed[k].paramCount : 0;
        size_t first = described ? parsed[k].firstParam : 0;
        // A command without parameters at the end of the table gets a pointer one past the last
        // element, and an undescribed id gets the start of the table. Both have an argument count
        // of 0, which must be checked before reading.
        g_cmdArgNames[k] = g_paramNames.data() + (g_paramNames.empty() ? 0 : first);
        g_cmdArgKinds[k] = g_paramKinds.data() + (g_paramKinds.empty() ? 0 : first);
        g_cmdArgRules[k] = g_paramRules.data() + (g_paramRules.empty() ? 0 : first);
    }
    for (int i = 0; i < kErrnoTextCount; ++i) g_errnoTexts[i] = errnoTexts[i].data();
    std::memcpy(g_keyMap, keyMap.data(), 256);

    // The default goes in first, so an id the installer does not set ends in CmdUnknown instead of
    // a null call.
    for (CommandHandler& h : g_cmdHandlers) h = CmdUnknown;
    if (g_commandHandlerInstaller) g_commandHandlerInstaller();
    return 0;
}

// --- tkt.tbn ------------------------------------------------------------------------

int LoadVarTableSize() {
    std::vector<uint8_t> image;
    if (!g_scriptFileReader(kVarTablePath, true, image)) return 1;
    core::ByteReader r(image);
    r.Seek(4);
    int32_t version = r.I32();
    int32_t highestId = r.I32();
    int32_t info = r.I32();
    if (!r.ok()) return RefuseMalformed(kVarTablePath);
    if (version != kVarTableVersion) return RefuseMalformed(kVarTablePath);
    // Byte-code names variables by 16-bit ids, so a larger table is corrupt.
    if (highestId < 0 || highestId > 65535) return RefuseMalformed(kVarTablePath);
    g_scriptInfoValue = info;
    // Ids run from 0 to highestId inclusive, hence one more slot than the highest id: 65535 needs
    // 65536.
    if (!AllocVarTable(uint32_t(highestId) + 1)) return 1;
    return 0;
}

// --- tkt_list.tbn -----------------------------------------------------------------------

int AllocScriptFileTable(int32_t count) {
    // At least one slot, so that an empty list still has valid tables.
    size_t slots = count > 0 ? size_t(count) : 1;
    // Zeroed memory makes each entry null, the state of a file that has not been loaded;
    // ResetScriptDataForTests skips such entries.
    g_codeFiles = static_cast<CodeFileRecord**>(std::calloc(slots, sizeof(CodeFileRecord*)));
    if (!g_codeFiles) {
        ReportErrorCode(100010, 1);
        return 1;
    }
    return 0;
}

int LoadScriptFileList() {
    std::vector<uint8_t> image;
    if (!g_scriptFileReader(kFileListPath, true, image)) return 1;
    core::ByteReader r(image);
    r.Seek(8);
    int32_t count = r.I32();
    if (!r.ok() || count < 0 || count > 65536) return RefuseMalformed(kFileListPath);
    // Each entry takes at least 28 bytes.
    if (size_t(count) > r.remaining() / 28) return RefuseMalformed(kFileListPath);
    g_scriptFileCount = count;
    if (AllocScriptFileTable(count)) return 1;
    size_t slots = count > 0 ? size_t(count) : 1;
    g_scriptFileNames = static_cast<char**>(std::malloc(slots * sizeof(char*)));
    g_scriptFileValues = static_cast<int32_t*>(std::calloc(slots, sizeof(int32_t)));
    if (!g_scriptFileNames || !g_scriptFileValues) {
        ReportErrorCode(100010, 1);
        return 1;
    }
    // Every name starts empty: a list with a duplicate index leaves gaps.
    for (size_t i = 0; i < slots; ++i) g_scriptFileNames[i] = g_emptyName;
    for (int32_t pos = 0; pos < count; ++pos) {
        int32_t index = r.I32();
        uint32_t length = r.U32();
        std::span<const uint8_t> name = r.Bytes(length);
        r.Skip(16);
        int32_t value = r.I32();
        if (!r.ok()) return RefuseMalformed(kFileListPath);
        if (index < 0 || index >= count) {
            ReportError(901030, 1, index);
            return 1;
        }
        char* copy = CopyName(name.data(), name.size());
        if (!copy) {
            ReportErrorCode(100010, 1);
            return 1;
        }
        // When an index comes twice the later name wins, and the earlier copy is released here.
        if (g_scriptFileNames[index] != g_emptyName) std::free(g_scriptFileNames[index]);
        g_scriptFileNames[index] = copy;
        // The name goes to the slot of its index but the value to that of its list position: a
        // first entry with index 2 fills g_scriptFileNames[2] and g_scriptFileValues[0].
        g_scriptFileValues[pos] = value;
    }
    return 0;
}

// --- tkv.tbn --------------------------------------------------------------------------------

int LoadVarDefinitions() {
    std::vector<uint8_t> image;
    if (!g_scriptFileReader(kVarDefinitionsPath, true, image)) return 1;
    // The raw image is kept because the definitions are decoded again for each call that creates
    // variables, and their initial code is read in place.
    g_varDefinitions = std::move(image);
    return 0;
}

int32_t BeginVarDefinitions(core::ByteReader& reader) {
    // Leaves the reader at offset 10, on the first definition. A count that cannot be read becomes
    // -1, which stays distinct from a valid count of 0.
    reader.Seek(8);
    uint16_t count = reader.U16();
    return reader.ok() ? int32_t(count) : -1;
}

// Definitions vary in size, so they can only be read in sequence. One of type 1 with two
// dimensions takes 8 bytes of header, 8 of dimensions and 8 of initial value, 24 in all.
bool NextVarDefinition(core::ByteReader& reader, VarDefinition& out) {
    out = VarDefinition{};
    out.mLifetime = reader.U8();
    out.mClass = reader.U8();
    out.mFile = reader.U16();
    out.mVarId = reader.U16();
    out.mType = reader.U8();
    out.mDimCount = reader.U8();
    // Tested before the loop below, so that a corrupt count cannot write more than 8 dimensions.
    if (!reader.ok() || out.mDimCount > 8) return false;
    for (int j = 0; j < out.mDimCount; ++j) out.mDims[j] = reader.U32();
    if (out.mType == 1) {
        out.mInitInt = reader.I64();
    } else if (out.mType == 2) {
        out.mInitReal = reader.F64();
    } else if (out.mType == 3) {
        out.mInitCodeLength = reader.U16();
        // Points into the reader's data and owns nothing; it is valid only as long as that buffer
        // is neither freed nor changed.
        out.mInitCode = reader.Bytes(out.mInitCodeLength).data();
    }
    return reader.ok();
}

namespace {

// Re-creates every definition the filter takes, with its initial value.
template <class Filter>
int CreateDefinedVariables(Filter taken) {
    core::ByteReader r(g_varDefinitions);
    int32_t count = BeginVarDefinitions(r);
    if (count < 0) {
        RefuseMalformed(kVarDefinitionsPath);
        return -1;
    }
    char* text = new (std::nothrow) char[4096];
    if (!text) {
        ReportErrorCode(100010, 1);
        return -1;
    }
    int result = 0;
    uint32_t varCount = ScriptVarCount();
    for (int32_t i = 0; i < count && result == 0; ++i) {
        VarDefinition def;
        if (!NextVarDefinition(r, def)) {
            RefuseMalformed(kVarDefinitionsPath);
            result = -1;
            break;
        }
        // Tested ahead of the filter, so an id outside the variable table fails the call even when
        // its definition would not have been taken.
        if (def.mVarId >= varCount) {
            ReportError(900070, 1, int32_t(def.mVarId));
            result = -1;
            break;
        }
        // The definition has already been consumed, so skipping it leaves the reader on the next
        // one.
        if (!taken(def)) continue;
        int32_t length = 0;
        text[0] = 0;
        if (def.mType == 3 && def.mInitCodeLength > 0) {
            length = EvalExprStringType3(text, def.mInitCode, def.mInitCodeLength);
            // A failed or overlong evaluation falls back to the empty text; 4095 is the most that
            // leaves room for the terminator in the 4096-byte buffer.
            if (length < 0 || length > 4095) length = 0;
            text[length] = 0;
        }
        // A failure ends the loop through its condition, and the variables created before it stay.
        if (CreateVarFromDefinition(def, text, size_t(length)) != 0) result = -1;
    }
    delete[] text;
    return result;
}

}  // namespace

// A key of -1 takes the definitions of lifetime 1 and 3 whatever their file. Another key is a file
// index: 5 takes those of lifetime 2 whose mFile is 5.
int CreateFileVariables(int32_t key) {
    return CreateDefinedVariables([key](const VarDefinition& def) {
        return key == -1 ? (def.mLifetime == 1 || def.mLifetime == 3)
                         : (def.mLifetime == 2 && int32_t(def.mFile) == key);
    });
}

// Acts only for key -1 and only on definitions of lifetime 1; for another key it reports success
// without touching anything. A failure part-way leaves the earlier variables re-created.
int ReinitVarsByClass(int32_t key, uint8_t intMask, uint8_t realMask, uint8_t textMask) {
    if (key != -1) return 0;
    return CreateDefinedVariables([=](const VarDefinition& def) {
        if (def.mLifetime != 1) return false;
        // Bit class - 1 of the mask for the type decides: an intMask of 5, binary 101, takes type
        // 1 definitions of classes 1 and 3 and leaves 2 and 4.
        const uint8_t mask = def.mType == 1 ? intMask : def.mType == 2 ? realMask : def.mType == 3 ? textMask : 0;
        // Definitions of other classes or types are taken without a mask test.
        if (def.mClass < 1 || def.mClass > 4 || def.mType < 1 || def.mType > 3) return true;
        return (mask >> (def.mClass - 1) & 1) != 0;
    });
}

// --- tkl.tbn --------------------------------------------------------------------------------

int LoadLabels() {
    std::vector<uint8_t> image;
    // The reader is told not to report a missing file, and the result is -1 here against 1 for the
    // other failures. LoadScriptData stops on either.
    if (!g_scriptFileReader(kLabelsPath, false, image)) return -1;
    core::ByteReader r(image);
    r.Seek(8);
    int32_t count = r.I32();
    int32_t buckets[256];
    for (int32_t& b : buckets) b = r.I32();
    if (!r.ok() || count < 0) return RefuseMalformed(kLabelsPath);
    // Each entry takes at least 13 bytes.
    if (size_t(count) > r.remaining() / 13) return RefuseMalformed(kLabelsPath);
    // The first bucket begins at the first label, whatever the file holds in its place.
    buckets[0] = 0;
    for (int32_t b : buckets) {
        // A bucket may begin at count itself, one past the last label, as an empty one at the end
        // does.
        if (b < 0 || b > count) return RefuseMalformed(kLabelsPath);
    }

    // The old labels go only after the header and buckets have passed, so a table refused before
    // this point leaves them in place.
    FreeLabels();
    size_t slots = count > 0 ? size_t(count) : 1;
    g_labels = static_cast<LabelRecord**>(std::calloc(slots, sizeof(LabelRecord*)));
    LabelRecord* records = static_cast<LabelRecord*>(std::calloc(slots, sizeof(LabelRecord)));
    // If only the records failed, g_labels stays allocated with null entries, a state FreeLabels
    // accepts.
    if (!g_labels || !records) {
        std::free(records);
        ReportErrorCode(100010, 1);
        return 1;
    }
    for (size_t i = 0; i < slots; ++i) g_labels[i] = &records[i];
    g_labelSlots = slots;
    // The count grows label by label, so a table refused half-way holds
    // only whole records.
    g_labelCount = 0;
    std::memcpy(g_labelBuckets, buckets, sizeof buckets);

    for (int32_t i = 0; i < count; ++i) {
        LabelRecord& label = records[i];
        uint8_t length = r.U8();
        std::span<const uint8_t> name = r.Bytes(length);
        label.mHash = r.U32();
        label.mStart = r.I32();
        label.mFile = r.U16();
        label.mIfDepth = r.U8();
        label.mLoopDepth = r.U8();
        label.mNameLength = length;
        if (!r.ok()) return RefuseMalformed(kLabelsPath);
        // Copied because the image is a local that is gone when this function returns.
        label.mName = CopyName(name.data(), name.size());
        if (!label.mName) {
            ReportErrorCode(100010, 1);
            return 1;
        }
        // Compares with the count set by LoadScriptFileList, so the file list has to be loaded
        // before the labels.
        if (int32_t(label.mFile) >= g_scriptFileCount) {
            ReportError(901030, 1, int32_t(label.mFile));
            return 1;
        }
        // A start outside its file is caught when the file loads; depths
        // beyond the stacks and a label before its bucket's start (which
        // the lookup could never find) mean a corrupt table.
        if (label.mStart < 0 || label.mIfDepth >= 64 || label.mLoopDepth >= 64 ||
            g_labelBuckets[label.mHash >> 24] > i) {
            return RefuseMalformed(kLabelsPath);
        }
        g_labelCount = i + 1;
    }
    return 0;
}

// --- placing the first task -------------------------------------------------------------------

int PlaceSystemTask() {
    static constexpr char kStartLabel[] = "SYSTEM_START";
    // 12 is the length of the label name without its terminator.
    int32_t n = FindLabel(kStartLabel, 12);
    if (n < 0) {
        ReportError(108180, 1, kStartLabel);
        return -1;
    }
    ObjectNode* node = g_taskRoot ? FindNodeByPath(g_taskRoot, "SYSTEM", 0) : nullptr;
    if (!node || !node->mPayload) return -1;
    const LabelRecord& label = *g_labels[n];
    if (!LoadCodeFile(label.mFile)) {
        // A load that failed with the quit flag set is not reported a second time; the placing
        // still fails.
        if (!QuitRequested()) {
            char path[20];
            CodeFilePath(label.mFile, path);
            ReportError(104060, 1, path);
        }
        return -1;
    }
    // The file's entry is read only after LoadCodeFile has succeeded, and LoadLabels has already
    // checked that the index lies inside the table.
    PlaceTaskAtLabel(static_cast<TaskRecord*>(node->mPayload), label, g_codeFiles[label.mFile]);
    return 0;
}

// The order matters: error texts come first so that later reports can use them, the variable table
// before the variables, the file list before the labels that refer to it, and the labels before
// the start label is looked up. The first failure stops the sequence and keeps what was loaded so
// far.
int LoadScriptData() {
    if (!g_readResourceHook) g_readResourceHook = ReadErrorTextsThroughResources;
    if (LoadErrorTexts() != 0) return 1;
    if (LoadCommandTable() != 0) return 1;
    if (LoadVarTableSize() != 0) return 1;
    if (LoadScriptFileList() != 0) return 1;
    if (LoadVarDefinitions() != 0) return 1;
    if (CreateFileVariables(-1) != 0) return 1;
    if (LoadLabels() != 0) return 1;
    if (PlaceSystemTask() != 0) return 1;
    return 0;
}

// The code files and names are released while g_scriptFileCount still holds their number;
// resetting it earlier would leave them allocated.
void ResetScriptDataForTests() {
    if (g_codeFiles) {
        for (int32_t i = 0; i < g_scriptFileCount; ++i) {
            if (g_codeFiles[i]) {
                FreeCodeFileTables(*g_codeFiles[i]);
                std::free(g_codeFiles[i]);
            }
        }
    }
    std::free(g_codeFiles);
    g_codeFiles = nullptr;
    FreeFileNames();
    std::free(g_scriptFileValues);
    g_scriptFileValues = nullptr;
    g_scriptFileCount = 0;
    FreeLabels();
    std::memset(g_labelBuckets, 0, sizeof g_labelBuckets);
    g_varDefinitions.clear();
    g_cmdImage.clear();
    g_paramNames.clear();
    g_paramKinds.clear();
    g_paramRules.clear();
    for (int k = 0; k < kCommandCount; ++k) {
        // The old names pointed into the image cleared above, so they are redirected to the shared
        // empty name.
        g_cmdNames[k] = g_emptyName;
        g_cmdArgCount[k] = 0;
        g_cmdArgNames[k] = nullptr;
        g_cmdArgKinds[k] = nullptr;
        g_cmdArgRules[k] = nullptr;
        g_cmdHandlers[k] = nullptr;
    }
    g_scriptInfoValue = 0;
}
