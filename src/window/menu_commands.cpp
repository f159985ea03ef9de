/*
 * Carries out the script's menu and tray commands: handlers fetch their arguments, find nodes
 * under g_menuRoot through FindMenuNode, and then edit, delete, query or display them. Edits
 * change only the tree. The menu sets the host displays are copies made by the build functions in
 * menus.cpp, so an edit shows up after the next build of the bar, pop-up or tray set. A failed
 * fetch or an unresolvable name returns kHandlerStop, while a well-formed name without a node
 * mostly lets the script go on.
 */
#include "window/menu_commands.h"

#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/format.h"
#include "core/object_tree.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/types/menu_item_record.h"
#include "core/types/object_node.h"
#include "core/types/var_record.h"
#include "layer/layer_commands.h"
#include "platform/window_host.h"
#include "vm/command_args.h"
#include "vm/command_ids.h"
#include "vm/script_data.h"
#include "vm/variables.h"
#include "window/menus.h"
#include "window/window.h"

namespace {

// Command 62.
constexpr uint8_t kPath = 0, kCaption = 1, kOrder = 2, kShown = 3, kEnabled = 4, kTick = 5, kCommandId = 6;
// Command 63.
constexpr uint8_t kPopupShow = 1;
// Command 65.
constexpr uint8_t kInfoTarget = 0, kInfoPath = 1, kInfoCaption = 2, kInfoExists = 3, kInfoOrder = 4,
                  kInfoShown = 5, kInfoEnabled = 6, kInfoTick = 7, kInfoCommandId = 8;
// Command 100.
constexpr uint8_t kTrayOn = 0, kTrayTooltip = 1, kTrayLayer = 2, kTrayMenu = 3;

// Marks an order argument that was not given: a new item then raises an error, and an existing one
// keeps its place.
constexpr int64_t kNoOrder = -1;

// Valid for nodes of the menu tree only, since the payload is cast unchecked. Null for a null node
// or a node without a record.
MenuItemRecord* RecordOf(ObjectNode* node) { return node ? static_cast<MenuItemRecord*>(node->mPayload) : nullptr; }

// Resolves a script name against the menu folder; -1 after the resolver's
// report, else 1 for a folder (a group) and 0 for a plain name.
int ResolveMenuPath(std::string& path, const char* name) {
    return ResolveNodePath(path, name, g_menuBasePath, false);
}

// The node by the kind the path names, or of any kind.
enum class Lookup : uint8_t { kByKind, kAny };
// False means only that the name could not be resolved. A resolved name without a node returns
// true with *node null, so callers test both. The group and resolved outputs may be null.
bool FindMenuNode(const char* name, Lookup lookup, ObjectNode** node, bool* group, std::string* resolved) {
    std::string path;
    const int kind = ResolveMenuPath(path, name);
    if (kind < 0) return false;
    if (group) *group = kind == 1;
    if (resolved) *resolved = path;
    const int mode = lookup == Lookup::kAny ? 2 : (kind == 1 ? 1 : 0);
    *node = FindNodeByPath(g_menuRoot, path.c_str(), mode);
    return true;
}

// Cuts a long caption at a character boundary, so that a multi-byte character is not split. The
// terminator can land at index kMenuCaptionBytes, so the buffer needs one byte more than that. An
// empty caption turns the item into a separator when the menu is built.
void SetCaption(MenuItemRecord* record, const char* caption) {
    size_t length = std::strlen(caption);
    if (length > kMenuCaptionBytes) length = core::CharBoundaryBefore(caption, kMenuCaptionBytes);
    std::memcpy(record->mCaption, caption, length);
    record->mCaption[length] = 0;
}

}  // namespace

// The operand is cut to its low 32 bits, and the arithmetic is unsigned because signed overflow is
// undefined. Operators 0 and 1 return without the lower limit: base 3 with operand -5 gives -2
// under operator 1, whereas base 3 minus 5 under operator 2 gives 1. Division truncates first, so
// 3 / 4 is 0 and becomes 1.
int32_t MenuOrderValue(uint8_t op, int32_t base, int64_t operand) {
    const auto value = static_cast<int32_t>(static_cast<uint32_t>(operand));
    const auto ub = static_cast<uint32_t>(base), uv = static_cast<uint32_t>(value);
    int32_t result;
    switch (op) {
        case 0: return value;
        case 1: return static_cast<int32_t>(ub + uv);
        case 2: result = static_cast<int32_t>(ub - uv); break;
        case 3: result = static_cast<int32_t>(ub * uv); break;
        case 4:
            if (value == 0) return base;
            // The one quotient that does not fit wraps, as the others do.
            result = base == INT32_MIN && value == -1 ? INT32_MIN : base / value;
            break;
        default: return base;
    }
    return result < 1 ? 1 : result;
}

// Creates the item when the path has no node, else changes only what was given. Creation needs
// both a caption and an order; every check comes before CreateNode, so a refused call leaves the
// tree as it was.
uint8_t CmdMenuItemSet() {
    if (!FetchCommandArgs(kCmdMenuItemSet)) return kHandlerStop;
    ObjectNode* node = nullptr;
    bool group = false;
    std::string path;
    if (!FindMenuNode(ArgText(kPath), Lookup::kByKind, &node, &group, &path)) return kHandlerStop;
    int64_t order = kNoOrder;
    if (ArgGiven(kOrder)) {
        // A new item counts from 1, so adding 4 to an item that does not exist yet gives order 5.
        const int32_t base = node ? static_cast<int32_t>(node->mPriority) : 1;
        order = MenuOrderValue(ArgAssignOp(kOrder), base, ArgInt(kOrder));
    }
    MenuItemRecord* record = nullptr;
    if (!node) {
        if (!ArgGiven(kCaption)) {
            ReportErrorAt(100260, 1, path.c_str());
            return kHandlerStop;
        }
        if (order == kNoOrder) {
            ReportErrorAt(100240, 1, CommandName(kCmdMenuItemSet));
            return kHandlerStop;
        }
        node = CreateNode(g_menuRoot, path.c_str(), group ? 1 : 0, order);
        if (!node) return kHandlerStop;
        record = CreateMenuItemRecord(node, ArgText(kCaption));
        if (!record) {
            // Takes the fresh node out again, so that no node without a record stays in the tree.
            DeleteMenuNode(node);
            return kHandlerStop;
        }
    } else {
        record = RecordOf(node);
        if (!record) return kHandlerContinue;
        // Sibling order is the order of the child list, which BuildMenuLevel follows, so the node
        // is taken out and inserted again rather than given a new number in place. A node without
        // a parent has no list to move in.
        if (order != kNoOrder && node->mParent) {
            RemoveChildFromList(node->mParent, node);
            InsertChildByPriority(node->mParent, node, order);
        }
        if (ArgGiven(kCaption)) SetCaption(record, ArgText(kCaption));
    }
    // Runs for new and existing items alike; what is not given keeps the record's current value.
    if (ArgGiven(kShown)) record->mShown = static_cast<uint8_t>(ArgInt(kShown));
    if (ArgGiven(kEnabled)) record->mEnabled = static_cast<uint16_t>(ArgInt(kEnabled));
    if (ArgGiven(kTick)) record->mChecked = static_cast<uint8_t>(ArgInt(kTick));
    if (ArgGiven(kCommandId)) record->mCommandId = ArgInt(kCommandId);
    return kHandlerContinue;
}

// Acts only when the second argument is 1. The set is built at once from the current tree, but
// only a request is left here; TrackRequestedPopupMenu displays it later.
uint8_t CmdMenuPopup() {
    if (!FetchCommandArgs(kCmdMenuPopup)) return kHandlerStop;
    if (!ArgGiven(kPopupShow) || ArgInt(kPopupShow) != 1) return kHandlerContinue;
    ObjectNode* node = nullptr;
    if (!FindMenuNode(ArgText(kPath), Lookup::kAny, &node, nullptr, nullptr)) return kHandlerStop;
    if (!node) return kHandlerContinue;
    BuildPopupMenuSet(kPopupMenuSet, node);
    RequestPopupMenu(kPopupMenuSet);
    return kHandlerContinue;
}

// The kind of path decides the extent: a folder path removes the group with everything below it, a
// plain name removes one node. Deleting an item that does not exist is no error.
uint8_t CmdMenuItemDelete() {
    if (!FetchCommandArgs(kCmdMenuItemDelete)) return kHandlerStop;
    ObjectNode* node = nullptr;
    bool group = false;
    if (!FindMenuNode(ArgText(kPath), Lookup::kByKind, &node, &group, nullptr)) return kHandlerStop;
    if (!node) return kHandlerContinue;
    if (group) {
        DeleteMenuTree(node);
    } else {
        DeleteMenuNode(node);
    }
    return kHandlerContinue;
}

// Answers one question per call, into one variable element. The variable's type is looked up first
// because it decides the form of the answer for a missing item.
uint8_t CmdMenuItemInfo() {
    if (!FetchCommandArgs(kCmdMenuItemInfo)) return kHandlerStop;
    ArgTarget target{};
    if (!ArgVarTarget(kInfoTarget, &target)) return kHandlerContinue;
    ObjectNode* node = nullptr;
    if (!FindMenuNode(ArgText(kInfoPath), Lookup::kByKind, &node, nullptr, nullptr)) return kHandlerStop;
    const VarRecord* var = FindVar(target.mId);
    const bool textVar = var && var->mType == kVarText;
    const MenuItemRecord* record = RecordOf(node);
    // A missing item answers with an empty text or 0 whatever was asked, which also makes the
    // existence query read 0.
    if (!record) {
        const int failed = textVar ? SetVarElementString(target.mId, target.mElement, "")
                                   : SetVarElementNumber(target.mId, target.mElement, 0);
        return failed ? kHandlerStop : kHandlerContinue;
    }
    // The first given entry in this order wins and the rest are ignored: asked for both shown and
    // order, the command writes shown.
    static constexpr uint8_t kInOrder[] = {kInfoExists, kInfoShown, kInfoEnabled, kInfoOrder,
                                           kInfoTick,   kInfoCommandId, kInfoCaption};
    for (uint8_t p : kInOrder) {
        if (!ArgGiven(p)) continue;
        int64_t value = 0;
        switch (p) {
            case kInfoExists: value = 1; break;
            case kInfoShown: value = record->mShown; break;
            case kInfoEnabled: value = record->mEnabled; break;
            case kInfoOrder: value = node->mPriority; break;
            case kInfoTick: value = record->mChecked; break;
            case kInfoCommandId: value = record->mCommandId; break;
            case kInfoCaption:
                // A caption has no numeric form, so a variable that is not text keeps its value.
                if (!textVar) return kHandlerContinue;
                return SetVarElementString(target.mId, target.mElement, record->mCaption) ? kHandlerStop
                                                                                          : kHandlerContinue;
        }
        return SetVarElementNumber(target.mId, target.mElement, value) ? kHandlerStop : kHandlerContinue;
    }
    return kHandlerContinue;
}

// These four commands have no effect beyond fetching their arguments; a failed fetch still stops
// the script.
uint8_t CmdIgnored66() { return FetchCommandArgs(kCmdIgnored66) ? kHandlerContinue : kHandlerStop; }
uint8_t CmdIgnored67() { return FetchCommandArgs(kCmdIgnored67) ? kHandlerContinue : kHandlerStop; }
uint8_t CmdIgnored68() { return FetchCommandArgs(kCmdIgnored68) ? kHandlerContinue : kHandlerStop; }
uint8_t CmdIgnored101() { return FetchCommandArgs(kCmdIgnored101) ? kHandlerContinue : kHandlerStop; }

namespace {

// The icon image from a 16 x 16 layer; any other size gives the message and
// the program's icon.
void TakeTrayImage(ObjectNode* layer, plat::TrayIcon& icon) {
    // Cleared first, so that each early return below leaves the icon without an image of its own.
    icon.hasImage = false;
    const auto* cg = layer ? static_cast<const CGRecord*>(layer->mPayload) : nullptr;
    if (!cg) return;
    if (cg->mWidth != plat::kTrayIconSize || cg->mHeight != plat::kTrayIconSize) {
        ShowMessageBox("", Sj(u8"ICON ERR.\r\nレイヤサイズが %dx%d ではありません。"), plat::kTrayIconSize,
                       plat::kTrayIconSize);
        return;
    }
    // Uses mPixels when set and falls back to mImage. Rows are copied without a stride: four bytes
    // a pixel makes 64 bytes for a row of 16, which holds because the size was checked above.
    const uint8_t* pixels = cg->mPixels ? cg->mPixels : cg->mImage;
    if (!pixels) return;
    constexpr size_t kRow = plat::kTrayIconSize * 4;
    for (int y = 0; y < plat::kTrayIconSize; ++y) {
        std::memcpy(icon.bgra.data() + y * kRow, pixels + y * kRow, kRow);
    }
    icon.hasImage = true;
}

}  // namespace

// Works in the order layer, icon, menu. A layer that cannot be resolved or found ends the command
// before the icon or tray menu is touched, while a bad menu name is noticed only after the icon
// has changed.
uint8_t CmdTrayIcon() {
    if (!FetchCommandArgs(kCmdTrayIcon)) return kHandlerStop;
    ObjectNode* layer = nullptr;
    if (ArgGiven(kTrayLayer)) {
        std::string path;
        const int kind = ResolveLayerPath(path, ArgText(kTrayLayer));
        if (kind < 0) return kHandlerStop;
        layer = FindNodeByPath(g_layerRoot, path.c_str(), 2);
        if (!layer) return kHandlerContinue;
    }
    const char* tooltip = ArgText(kTrayTooltip);
    // Any value but 1 removes the icon. The tooltip is cut at a character boundary, as captions
    // are.
    if (ArgInt(kTrayOn) == 1) {
        plat::TrayIcon icon;
        size_t length = std::strlen(tooltip);
        if (length > kTrayTooltipBytes) length = core::CharBoundaryBefore(tooltip, kTrayTooltipBytes);
        icon.tooltip.assign(tooltip, length);
        TakeTrayImage(layer, icon);
        g_trayIconData = icon;
        WindowRecord* main = g_windows[0];
        // Without a live main window the host gets kNoWindow as the owner.
        plat::Windows().SetTrayIcon(main && WindowAlive(main) ? main->mHwnd : plat::kNoWindow, g_trayIconData);
        g_trayIconShown = 1;
    } else {
        RemoveTrayIcon();
    }
    // Built now but shown only on a tray click, so later edits of the items need this command
    // again to appear there.
    if (ArgGiven(kTrayMenu)) {
        ObjectNode* node = nullptr;
        if (!FindMenuNode(ArgText(kTrayMenu), Lookup::kAny, &node, nullptr, nullptr)) return kHandlerStop;
        if (!node) return kHandlerContinue;
        BuildPopupMenuSet(kTrayMenuSet, node);
    }
    return kHandlerContinue;
}
