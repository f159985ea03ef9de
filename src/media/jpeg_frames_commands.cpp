/*
 * Runs the script commands that load and show, free, or query the frame set of an image layer.
 * Each finds its layer through FindFramesLayer and stops the handler if there is none. Loading and
 * decoding are left to jpeg_frames.cpp; the set itself lives in the layer's record, so a frame can
 * be shown by a later command than the one that loaded the file.
 */
#include "media/jpeg_frames_commands.h"

#include <string>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "layer/cg_record.h"
#include "media/jpeg_frames.h"
#include "vm/command_args.h"
#include "vm/command_ids.h"
#include "vm/save_data.h"
#include "vm/script_data.h"
#include "vm/variables.h"

namespace {

enum Param : uint8_t {
    kName = 0,
    kNumber = 1,
    kFile = 2,        // command 109
    kFrame = 3,       // command 109
    kTarget = 2,      // command 111
    kCount = 3,       // command 111: the first given of these is stored
    kHeaderValue1 = 4,
    kHeaderValue2 = 5,
    kHeaderValue3 = 6,
};

// The image layer of parameters 0 and 1; null after the report.
ObjectNode* FindFramesLayer(CommandId cmd) {
    std::string name = ArgText(kName);
    // The number becomes a suffix of the name: "bg" with 3 looks for "bg.3".
    if (ArgGiven(kNumber)) name += "." + std::to_string(ArgInt(kNumber));
    std::string path;
    if (ResolveNodePath(path, name.c_str(), g_layerBasePath, false) < 0) return nullptr;
    ObjectNode* node = FindNodeByPath(g_layerRoot, path.c_str(), 0);
    if (!node) ReportErrorAt(101250, 1, CommandName(cmd), path.c_str());
    return node;
}

// The node must not be null; the commands return before this when no layer was found.
CGRecord* RecordOf(ObjectNode* node) { return static_cast<CGRecord*>(node->mPayload); }

}  // namespace

uint8_t CmdJpegFramesShow() {
    if (!FetchCommandArgs(kCmdJpegFramesShow)) return kHandlerStop;
    if (!ArgGiven(kName)) return kHandlerContinue;
    ObjectNode* node = FindFramesLayer(kCmdJpegFramesShow);
    if (!node) return kHandlerStop;
    if (ArgGiven(kFile)) {
        const std::string path = NormalizeSaveName(ArgText(kFile));
        if (LoadJpegFrameSet(node, path.c_str()) < 0) return kHandlerStop;
    }
    // Comes after the load, so with both parameters given the frame is taken from the new set.
    if (ArgGiven(kFrame)) ShowJpegFrame(node, static_cast<int32_t>(ArgInt(kFrame)));
    return kHandlerContinue;
}

uint8_t CmdJpegFramesFree() {
    if (!FetchCommandArgs(kCmdJpegFramesFree)) return kHandlerStop;
    if (!ArgGiven(kName)) return kHandlerContinue;
    ObjectNode* node = FindFramesLayer(kCmdJpegFramesFree);
    if (!node) return kHandlerStop;
    FreeCGFrameSet(RecordOf(node));
    return kHandlerContinue;
}

uint8_t CmdJpegFramesQuery() {
    if (!FetchCommandArgs(kCmdJpegFramesQuery)) return kHandlerStop;
    ObjectNode* node = FindFramesLayer(kCmdJpegFramesQuery);
    if (!node) return kHandlerStop;
    ArgTarget target{};
    if (!ArgVarTarget(kTarget, &target)) return kHandlerContinue;
    const CGRecord* cg = RecordOf(node);
    const JpegFrameSet* set = cg ? cg->mJpegFrames : nullptr;
    // A layer without a set stores 0, whichever value was asked for.
    if (!set) {
        SetVarElementNumber(target.mId, target.mElement, 0);
        return QuitRequested() ? kHandlerStop : kHandlerContinue;
    }
    // The order must match parameters 3 to 6: parameter 5 picks values[2], which is mHeader[1].
    const int32_t values[] = {set->mFrameCount, set->mHeader[0], set->mHeader[1], set->mHeader[2]};
    for (uint8_t p = kCount; p <= kHeaderValue3; ++p) {
        if (!ArgGiven(p)) continue;
        SetVarElementNumber(target.mId, target.mElement, values[p - kCount]);
        // Later parameters are ignored once one is stored. If none is given, the target is not
        // written.
        break;
    }
    return QuitRequested() ? kHandlerStop : kHandlerContinue;
}
