/*
 * Runs the script's save and load commands on top of the save data functions. SAVE can pack a
 * variable, a group of variables or a layer's image into a numbered slot, and then write the
 * prepared slots to a memory row or a file; packing and writing may be done by separate commands,
 * with the slots holding the data in between. LOAD fetches one record from a row or file and
 * restores it by its kind. Handlers return kHandlerStop after a failure, and a group load does so
 * even when it succeeds.
 */
#include "vm/save_commands.h"

#include <string>

#include "core/errors.h"
#include "core/object_tree.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "vm/command_args.h"
#include "vm/command_ids.h"
#include "vm/save_data.h"
#include "vm/script_data.h"

namespace {

// Parameter ids shared by SAVE and LOAD.
enum Param : uint8_t {
    kFile = 0,
    kRow = 1,
    kSlot = 2,
    kTarget = 3,
    kLayer = 4,
    kLayerNumber = 5,
    // Twelve switches, three types of four classes: switch 11 is type (11 - 6) / 4 + 1 = 2 and
    // class (11 - 6) % 4 + 1 = 2.
    kFirstSwitch = 6,  // 6 + 4 (type - 1) + (class - 1)
    kLastSwitch = 17,
};

// The layer of parameters 4 and 5, resolved against the layer folder; null
// after the report.
ObjectNode* FindSaveLayer(CommandId cmd, std::string& path) {
    std::string name = ArgText(kLayer);
    // The number is appended as a suffix: "bg" with 3 looks for "bg.3".
    if (ArgGiven(kLayerNumber)) name += "." + std::to_string(ArgInt(kLayerNumber));
    path.clear();
    if (ResolveNodePath(path, name.c_str(), g_layerBasePath, false) < 0) return nullptr;
    ObjectNode* node = FindNodeByPath(g_layerRoot, path.c_str(), 0);
    if (!node) ReportErrorAt(101250, 1, CommandName(cmd), path.c_str());
    return node;
}

// The highest class and the highest type among the given group switches.
void GroupChoice(SaveSource& source) {
    // The two maxima are taken separately, so switches 9 (type 1, class 4) and 10 (type 2, class
    // 1) together select type 2, class 4. With no switch both stay as they were.
    for (uint8_t p = kFirstSwitch; p <= kLastSwitch; ++p) {
        if (!ArgGiven(p)) continue;
        const uint8_t type = static_cast<uint8_t>((p - kFirstSwitch) / 4 + 1);
        const uint8_t cls = static_cast<uint8_t>((p - kFirstSwitch) % 4 + 1);
        if (type > source.mGroupType) source.mGroupType = type;
        if (cls > source.mGroupClass) source.mGroupClass = cls;
    }
}

}  // namespace

// The layer, file name and row are checked before a slot is filled, so a bad one leaves the slots
// untouched.
uint8_t CmdSave() {
    if (!FetchCommandArgs(kCmdSave)) return kHandlerStop;
    const char* cmd = CommandName(kCmdSave);
    SaveSource source;
    if (ArgGiven(kLayer)) {
        std::string path;
        ObjectNode* node = FindSaveLayer(kCmdSave, path);
        if (!node) return kHandlerStop;
        const auto* cg = static_cast<const CGRecord*>(node->mPayload);
        // A node without pixels has no image to save.
        if (!cg || !cg->mImage) {
            ReportErrorAt(101250, 1, cmd, path.c_str());
            return kHandlerStop;
        }
        source.mImage = cg;
    }
    ArgTarget target{};
    if (ArgVarTarget(kTarget, &target)) {
        source.mVarId = target.mId;
        source.mElement = target.mElement;
        source.mWhole = target.mWhole != 0;
    }
    std::string name, path;
    if (ArgGiven(kFile)) {
        name = NormalizeSaveName(ArgText(kFile));
        path = SaveFilePath(name, cmd);
        if (path.empty()) return kHandlerStop;
    }
    int row = -1;
    if (ArgGiven(kRow)) {
        const int64_t r = ArgInt(kRow);
        // Tested ahead of the range check and returns at once: a slot or file given with it is not
        // processed.
        if (r == kCollectRowsRow) return CollectMemoryRows() == 0 ? kHandlerContinue : kHandlerStop;
        if (r < 0 || r >= kMemorySaveRowCount) {
            ReportErrorCodeAt(900000, 1);
            return kHandlerStop;
        }
        row = static_cast<int>(r);
    }
    if (ArgGiven(kSlot)) {
        const int64_t s = ArgInt(kSlot);
        if (s < 1 || s > kSaveSlotCount) {
            ReportErrorCodeAt(900000, 1);
            return kHandlerStop;
        }
        // PrepareSaveSlot takes a group before an image and an image before a variable, so a group
        // switch overrides the layer and the target.
        GroupChoice(source);
        if (PrepareSaveSlot(static_cast<uint32_t>(s), source, cmd, CommandParamName(kCmdSave, kSlot)) != 0) {
            return kHandlerStop;
        }
    }
    // A row wins over a file when both are given. With neither, the slot stays prepared for a
    // later SAVE.
    if (row >= 0) return WriteSaveRow(row) == 0 ? kHandlerContinue : kHandlerStop;
    if (!path.empty()) return WriteSaveFile(path, name, cmd) == 0 ? kHandlerContinue : kHandlerStop;
    return kHandlerContinue;
}

uint8_t CmdSaveDiscard() {
    if (!FetchCommandArgs(kCmdSaveDiscard)) return kHandlerStop;
    // -1 frees all slots, not one index.
    FreeSaveSlots(-1);
    return kHandlerContinue;
}

uint8_t CmdIgnored88() { return FetchCommandArgs(kCmdIgnored88) ? kHandlerContinue : kHandlerStop; }

uint8_t CmdLoad() {
    if (!FetchCommandArgs(kCmdLoad)) return kHandlerStop;
    const char* cmd = CommandName(kCmdLoad);
    ObjectNode* layer = nullptr;
    std::string layerPath;
    if (ArgGiven(kLayer)) {
        layer = FindSaveLayer(kCmdLoad, layerPath);
        if (!layer) return kHandlerStop;
    }
    const std::string name = NormalizeSaveName(ArgText(kFile));
    ArgTarget target{};
    ArgVarTarget(kTarget, &target);
    const int64_t s64 = ArgInt(kSlot);
    // An out-of-range slot becomes 0 here, and a bad row becomes -1 below; both are passed on to
    // the readers instead of being reported here.
    const uint32_t s = s64 >= 1 && s64 <= kSaveSlotCount ? static_cast<uint32_t>(s64) : 0;
    LoadedRecord rec;
    std::string filePath;
    if (ArgGiven(kRow)) {
        const int64_t r = ArgInt(kRow);
        const int row = r >= 0 && r < kMemorySaveRowCount ? static_cast<int>(r) : -1;
        if (ReadSaveRowRecord(row, s, rec, cmd, CommandParamName(kCmdLoad, kSlot)) != 0) return kHandlerStop;
    } else {
        filePath = SaveFilePath(name, cmd);
        if (filePath.empty()) return kHandlerStop;
        bool rowsRestored = false;
        if (ReadSaveFileRecord(filePath, name, s, rec, rowsRestored, cmd, CommandParamName(kCmdLoad, kFile),
                               CommandParamName(kCmdLoad, kSlot)) != 0) {
            return kHandlerStop;
        }
        // The file's record restored memory rows, so rec holds nothing for the steps below.
        if (rowsRestored) return kHandlerContinue;
    }
    const auto kind = static_cast<SaveKind>(rec.mKind);
    // Groups branch off before decompression, because their body is a series of separately
    // compressed records, not one compressed payload.
    if (kind == SaveKind::Group) {
        // Even a complete group ends the task's turn.
        RestoreGroupFromSave(rec.mBody, cmd, filePath.c_str());
        return kHandlerStop;
    }
    if (kind != SaveKind::Variable && kind != SaveKind::Image) {
        ReportErrorCodeAt(900000, 1);
        return kHandlerStop;
    }
    std::vector<uint8_t> payload;
    if (DecompressSaveRecord(rec.mBody, rec.mUnpacked, payload, kind == SaveKind::Image) != 0) return kHandlerStop;
    // The record kind must match the destination: an image needs a layer, and a variable must come
    // without one. Each mismatch has its own error code.
    if (layer) {
        if (kind == SaveKind::Variable) {
            ReportErrorCodeAt(108100, 1);
            return kHandlerStop;
        }
        return RestoreCGFromSave(layer, layerPath, payload) == 0 ? kHandlerContinue : kHandlerStop;
    }
    if (kind == SaveKind::Image) {
        ReportErrorCodeAt(108050, 1);
        return kHandlerStop;
    }
    return RestoreVarFromSave(target.mId, target.mWhole != 0, payload, target.mElement, cmd, filePath.c_str()) == 0
               ? kHandlerContinue
               : kHandlerStop;
}
