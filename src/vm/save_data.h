// Save data: the ".sd" file layout, the 1024 prepared save slots, the 501
// memory save rows and the collection of rows 0-499 into slot 1024, with the
// writers of the save command and the readers of the load command.
//
// A file (and a memory row, which holds the same bytes):
//   "TKSD", u32 480, u32 record count, u32 1024, 1024 u32 table entries
//   (slot s at offset 12 + 4 s: the position of its record, 0 = none), then
//   records {u32 slot, u8 kind, u8 1, u16 variable id, u32 stored length L,
//   u32 unpacked length U, L bytes} from offset 4112 in the order written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct ObjectNode;
struct CGRecord;

constexpr uint32_t kSaveMagic = 0x44534B54;  // "TKSD" read as one word
constexpr uint32_t kSaveVersion = 480;
constexpr uint32_t kSaveSlotCount = 1024;
constexpr size_t kSaveHeaderBytes = 16 + 4 * kSaveSlotCount;  // 4112
constexpr size_t kSaveRecordHeader = 12;                      // kind .. U, the slot's first bytes
constexpr int kMemorySaveRowCount = 501;
constexpr int kCollectedRowCount = 500;
constexpr int64_t kCollectRowsRow = 99999;
constexpr size_t kMinRowRoom = 51200;
constexpr size_t kCgBlockBytes = 1680;
constexpr size_t kCgBlockWidthAt = 136;
constexpr size_t kCgBlockHeightAt = 140;
constexpr uint32_t kMaxSavedValueBytes = 40000000;
constexpr size_t kMaxSavedText = 4096;

enum class SaveKind : uint8_t { Variable = 0, Image = 1, Group = 2 };

// A prepared slot holds data when its length is above 0: the record without
// its slot number.
struct SaveSlot {
    std::vector<uint8_t> mData;
};
// A memory row: the image of a ".sd" file of its own in mBuffer's first
// mLength bytes. The buffer is kept when the row is rewritten or emptied.
struct MemorySaveRow {
    std::vector<uint8_t> mBuffer;  // its size is the row's capacity
    size_t mLength = 0;
    size_t mReadPos = 0;
};

extern SaveSlot g_saveSlots[kSaveSlotCount];  // slot s at index s - 1
extern MemorySaveRow g_memorySaveRows[kMemorySaveRowCount];
// The payload of the record being prepared; kept between commands.
extern std::vector<uint8_t> g_saveScratch;

// k = -1 frees every slot; else slot k + 1 when it holds data.
void FreeSaveSlots(int k);
// Empties all 501 rows and lets their buffers go (start-up and tests).
void ClearMemorySaveRows();

// The text of a text element, or null for an index outside the variable or a
// variable that holds no text. A system variable's element is refreshed from
// its reader first.
const char* GetVarElementText(uint32_t id, int64_t index);
// Stores length bytes and a terminator: -1 without a report for an index
// outside the variable, -1 after 101140 for a variable that holds no text.
int StoreLoadedText(uint32_t id, int64_t element, const char* text, size_t length);

// --- preparing slots ------------------------------------------------------------
// Results of the preparing and writing steps: 0 done, -1 failed after its
// report (the command then stops its task).
// What a SAVE prepares into slot s: a layer image, one element, a whole array,
// or a group of every variable of one class and type (class and type 0: none).
struct SaveSource {
    const CGRecord* mImage = nullptr;
    uint32_t mVarId = 0;
    int64_t mElement = 0;
    bool mWhole = false;
    uint8_t mGroupClass = 0;
    uint8_t mGroupType = 0;
};
// Fills slot s (1..1024) from the source. `commandName` and `slotParamName`
// name the command and its slot parameter in reports.
int PrepareSaveSlot(uint32_t s, const SaveSource& source, const char* commandName, const char* slotParamName);
// Rebuilds slot 1024 from memory rows 0-499, overwriting what it held. A
// compression failure shows its message, empties the slot and gives -1.
int CollectMemoryRows();

// --- writing ------------------------------------------------------------------------
// Writes every prepared slot of 1..1023 into memory row r as a new file image,
// then frees all slots.
int WriteSaveRow(int r);
// Writes the prepared slots into the save file at `path` (new, appended, or
// rewritten when one of them is already in the file), always through a new
// file that replaces the old one only when complete; then frees all slots.
// `name` is the script's file name for reports.
int WriteSaveFile(const std::string& path, const std::string& name, const char* commandName);
// The folder for save files: every level of it is created.
void CreateSaveFolder(const std::string& folder);

// The save file name of a script text: ASCII letters lower-cased and "/" made
// "\" (double-byte characters passed over).
std::string NormalizeSaveName(const char* text);
// The rest of the name rule for a normalized name: over 32 bytes 102160, a
// "\" 102150; ".sd" appended unless there. Empty after the report.
std::string SaveFilePath(const std::string& name, const char* commandName);

// --- reading ----------------------------------------------------------------------
// One record as read back: its kind, variable id, unpacked length and the
// compressed body.
struct LoadedRecord {
    uint8_t mKind = 0;
    uint16_t mVarId = 0;
    uint32_t mUnpacked = 0;
    std::vector<uint8_t> mBody;
};
// Reads slot s of the file at `path` into rec; slot 1024 restores the memory
// rows instead (`rowsRestored` set). 0, or -1 after the report. `fileName` and
// the parameter names are for reports.
int ReadSaveFileRecord(const std::string& path, const std::string& fileName, uint32_t s, LoadedRecord& rec,
                       bool& rowsRestored, const char* commandName, const char* fileParamName,
                       const char* slotParamName);
// Reads slot s of memory row r (0..500) into rec.
int ReadSaveRowRecord(int r, uint32_t s, LoadedRecord& rec, const char* commandName, const char* slotParamName);
// Restores all 500 memory rows from the body of a file's slot 1024 (the
// bytes after its 12-byte header). No row changes unless every row decodes.
int RestoreMemoryRows(std::span<const uint8_t> body);

// Decompresses a record body into out (exactly rec.mUnpacked bytes of room,
// out resized to what was produced): zlib for images, Snappy otherwise.
int DecompressSaveRecord(std::span<const uint8_t> in, uint32_t room, std::vector<uint8_t>& out, bool zlib);
// Restores a variable payload into variable v (element e, or the whole array
// when whole). `filePath` names the file in the damaged-file message ("" for a
// memory row). Nothing changes unless the whole payload fits the variable.
int RestoreVarFromSave(uint32_t v, bool whole, std::span<const uint8_t> payload, int64_t element,
                       const char* commandName, const char* filePath);
// Restores every member of a group record body; -1 on the first failure,
// after which no member has changed.
int RestoreGroupFromSave(std::span<const uint8_t> body, const char* commandName, const char* filePath);
// Checks an image payload and hands its pixels to the layer hook, which
// replaces the layer at `path`.
int RestoreCGFromSave(ObjectNode* existing, const std::string& path, std::span<const uint8_t> payload);

// Replaces the layer node `existing` (its place dirtied, then freed) by a new
// image layer at `path` with default settings and the w x h pixels given.
// Set by the layer code; the default fails (-1).
using ReplaceLoadedLayerHook = int (*)(ObjectNode* existing, const char* path, int32_t width, int32_t height,
                                       const uint8_t* pixels);
extern ReplaceLoadedLayerHook g_replaceLoadedLayer;

// Test support: every slot and row empty, the scratch buffer released.
void ResetSaveDataForTests();
