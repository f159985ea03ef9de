/*
 * Passes a script's orders to the animation player attached to one layer. The handler fetches the
 * arguments, resolves the layer name to a node and takes the player from the node's record. It
 * then works through text, skip, three scaled values, colour and named variables in that fixed
 * order, sending a group only when its parameters were given. Each order goes through a runtime
 * entry looked up by ordinal, and one that the runtime lacks is passed over without an error.
 */
#include "media/emote_commands.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/engine_globals.h"
#include "core/object_tree.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "layer/layer_commands.h"
#include "media/emote_players.h"
#include "vm/command_args.h"
#include "vm/command_ids.h"
#include "vm/variables.h"

namespace {

// These are argument positions of the command; the three kValue names carry the ordinal of the
// entry that receives the value.
enum Param : uint8_t {
    kName = 0,
    kNumber = 1,
    kValue214 = 2,
    kValue218 = 3,
    kValue216 = 4,
    kColour = 5,  // 0: the colour off (236); else 235 with 6-10
    kColourFirst = 6,
    kSkip = 11,
    kText = 12,
    kTextMode = 13,
    kPairTime = 14,
    kPairNames = 15,
    kPairValues = 16,
    kPairCount = 17,
};

constexpr int kPairTableSize = 256;
// 60 frames in 1000 ms make 0.06 frames per ms, so a time of 500 becomes 30 frames.
constexpr float kFramesPerMs = 0.06f;

struct Pair {
    const char* mName;
    float mValue;
};

// An unknown variable counts as empty, which makes the pair count 0.
int64_t ElementCount(uint32_t id) {
    const VarRecord* var = FindVar(id);
    return var ? var->mCount : 0;
}

// The pairs of parameters 15 and 16 go to the player one by one, each with
// the same transition time.
void SendPairs(EmotePlayer* player) {
    ArgTarget names{}, values{};
    if (!ArgVarTarget(kPairNames, &names) || !ArgVarTarget(kPairValues, &values)) return;
    // The smallest limit wins: a requested 10 with 4 names and 6 values sends 4 pairs. The table
    // size less one caps the count at 255, so at least one entry stays empty as the end mark.
    int64_t count = std::min({ArgInt(kPairCount), ElementCount(names.mId), ElementCount(values.mId),
                              int64_t{kPairTableSize - 1}});
    count = std::max<int64_t>(count, 0);
    const float time = static_cast<float>(ArgInt(kPairTime, 0)) * kFramesPerMs;
    std::array<Pair, kPairTableSize> pairs{};
    for (int64_t i = 0; i < count; ++i) {
        // A missing name becomes an empty text, since a null name would end the sending loop
        // early. The table holds the pointers without copying the texts, so nothing may change the
        // name variable until the loop below is done.
        const char* name = PeekVarElementText(names.mId, i);
        pairs[static_cast<size_t>(i)] = Pair{name ? name : "", static_cast<float>(GetVarElementReal(values.mId, i))};
    }
    auto set = EmoteEntry<emote_fn::PlayerVariable>(233);
    if (!set) return;
    // The zero-initialised entry after the last pair has a null name and stops the loop.
    for (const Pair* p = pairs.data(); p->mName; ++p) set(player, p->mName, p->mValue, time, 0.0f);
}

}  // namespace

// A name that can't be resolved stops the handler, whereas a layer that is missing or has no
// player is skipped and the script goes on.
uint8_t CmdEmoteControl() {
    if (!FetchCommandArgs(kCmdEmoteControl)) return kHandlerStop;
    const std::string name = BuildLayerName(ArgText(kName), ArgGiven(kNumber), ArgInt(kNumber));
    std::string path;
    const int kind = ResolveLayerPath(path, name.c_str());
    if (kind < 0) return kHandlerStop;
    ObjectNode* node = FindNodeByPath(g_layerRoot, path.c_str(), kind);
    CGRecord* cg = node ? static_cast<CGRecord*>(node->mPayload) : nullptr;
    if (!cg || !cg->mEmote) return kHandlerContinue;
    EmotePlayer* player = cg->mEmote;

    // Text needs its mode as well: mode 1 goes to entry 245 with a flag of 1, any other mode to
    // entry 247.
    if (ArgGiven(kText) && ArgGiven(kTextMode)) {
        const std::string text = ConvertSjisToUtf8(ArgText(kText));
        if (ArgInt(kTextMode) == 1) {
            if (auto f = EmoteEntry<emote_fn::PlayerTextFlag>(245)) f(player, text.c_str(), 1);
        } else if (auto f = EmoteEntry<emote_fn::PlayerText>(247)) {
            f(player, text.c_str());
        }
    }
    if (ArgGiven(kSkip) && ArgInt(kSkip) == 1) {
        if (auto f = EmoteEntry<emote_fn::Player>(253)) f(player);
    }
    const struct {
        uint8_t param;
        int ordinal;
    } values[] = {{kValue214, 214}, {kValue218, 218}, {kValue216, 216}};
    for (const auto& v : values) {
        if (!ArgGiven(v.param)) continue;
        if (auto f = EmoteEntry<emote_fn::PlayerValue>(v.ordinal)) {
            // Scripts pass whole numbers in ten-thousandths, so 5000 arrives as 0.5.
            f(player, static_cast<float>(static_cast<double>(ArgInt(v.param)) / 10000.0));
        }
    }
    if (ArgGiven(kColour)) {
        if (ArgInt(kColour) == 0) {
            if (auto f = EmoteEntry<emote_fn::Player>(236)) f(player);
        } else if (auto f = EmoteEntry<emote_fn::PlayerColour>(235)) {
            const float defaults[5] = {0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
            float c[5];
            for (int i = 0; i < 5; ++i) {
                const auto p = static_cast<uint8_t>(kColourFirst + i);
                // Parameters 6 to 10 are sent unscaled; one left out takes its default, 0 for the
                // first and 1 for the other four.
                c[i] = ArgGiven(p) ? static_cast<float>(ArgInt(p)) : defaults[i];
            }
            f(player, c[0], c[1], c[2], c[3], c[4]);
        }
    }
    if (ArgGiven(kPairNames) && ArgGiven(kPairValues)) SendPairs(player);
    return kHandlerContinue;
}
