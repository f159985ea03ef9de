/*
 * Applies one script command to the main window in a fixed order: mode, idle time, triggers,
 * position, standard shape, layer shape, each only when its argument is given. Show and hide
 * become requests carried out later, while moves and shapes go to the host at once. Positions are
 * converted through the presented frame's size and offset. A layer shape is set after a standard
 * one, so it takes precedence when both succeed.
 */
#include "window/cursor_commands.h"

#include <string>

#include "core/errors.h"
#include "core/object_tree.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "render/presented_frame.h"
#include "vm/command_args.h"
#include "window/cursor.h"
#include "window/window.h"

namespace {

// Argument positions of the command; kHotX and kHotY are read only together with kLayer.
enum Param : uint8_t {
    kMode = 0,
    kIdleMs = 1,
    kOnMove = 2,
    kOnButton = 3,
    kOnWheel = 4,
    kX = 5,
    kY = 6,
    kShape = 7,
    kHotX = 8,
    kHotY = 9,
    kLayer = 10,
};

// Game to client on one axis. The input snapshot reads a position back as
// (client - offset) * game / presented, truncated, so an enlarged frame maps
// a game pixel to the first client pixel that reads back as it.
int32_t ClientOf(int32_t game, int32_t gameSize, int32_t presentSize, int32_t offset) {
    // Without a game size there is no scale to divide by, so only the offset applies.
    if (gameSize <= 0) return game + offset;
    const int64_t scaled = static_cast<int64_t>(game) * presentSize;
    int64_t c = scaled / gameSize;
    // Rounds up when enlarging. With game width 1280 shown at 1920, game x 1 scales to 1 remainder
    // 640 and becomes 2; 2 reads back as 1, whereas 1 would read back as 0.
    if (presentSize > gameSize && game > 0 && scaled % gameSize != 0) ++c;
    return static_cast<int32_t>(c + offset);
}

void MoveCursorTo(WindowRecord* r, bool setX, bool setY) {
    int x = 0, y = 0;
    uint32_t buttons = 0;
    if (!WindowAlive(r)) return;
    // The present position is fetched first so that an axis not being set keeps its client
    // coordinate.
    plat::Windows().GetMouseState(r->mHwnd, x, y, buttons);
    if (setX) x = ClientOfGameX(r->mMouseX);
    if (setY) y = ClientOfGameY(r->mMouseY);
    plat::Windows().WarpMouse(r->mHwnd, x, y);
}

void ApplyMode(WindowRecord* r, int64_t mode) {
    if (mode == 0) {
        RequestHideCursor();
        r->mIdleArmed = 0;
        g_cursorAutoHide = 0;
    } else if (mode == 1) {
        // A cursor hidden by the idle timer still has its period armed and stays hidden until
        // activity; one hidden by mode 0, which disarms the period, is shown again.
        if (!r->mIdleArmed && !g_cursorShown) RequestShowCursor();
        g_cursorAutoHide = 1;
    } else if (mode == 2) {
        RequestShowCursor();
        r->mIdleArmed = 0;
        g_cursorAutoHide = 0;
    }
}

}  // namespace

int32_t ClientOfGameX(int32_t gameX) {
    const WindowRecord* r = g_windows[0];
    return r ? ClientOf(gameX, r->mGameWidth, g_presentWidth, g_presentOffsetX) : gameX;
}

int32_t ClientOfGameY(int32_t gameY) {
    const WindowRecord* r = g_windows[0];
    return r ? ClientOf(gameY, r->mGameHeight, g_presentHeight, g_presentOffsetY) : gameY;
}

plat::CursorShape CursorShapeOfNumber(int64_t number) {
    static constexpr plat::CursorShape kShapes[] = {
        plat::CursorShape::Arrow,    plat::CursorShape::IBeam,    plat::CursorShape::Wait,
        plat::CursorShape::Cross,    plat::CursorShape::UpArrow,  plat::CursorShape::SizeNwse,
        plat::CursorShape::SizeNesw, plat::CursorShape::SizeWe,   plat::CursorShape::SizeNs,
        plat::CursorShape::SizeAll,  plat::CursorShape::No,       plat::CursorShape::Hand,
        plat::CursorShape::AppStarting, plat::CursorShape::Help,
    };
    // Entry 0 only fills the unused index, so script numbers index directly: 1 is IBeam, 13 is
    // Help.
    return number >= 1 && number <= 13 ? kShapes[number] : plat::CursorShape::Arrow;
}

bool CreateCursorFromLayer(const ObjectNode* node, int32_t w, int32_t h, int32_t hotX, int32_t hotY) {
    // A null node fails without a message box, unlike the failures below.
    if (!node) return false;
    const auto* cg = static_cast<const CGRecord*>(node->mPayload);
    // A group or an empty layer has no pixels to copy; host cursors are small.
    if (!CgHasPixels(cg) || cg->mWidth != w || cg->mHeight != h || w <= 0 || h <= 0 || w > kMaxLayerCursorSize ||
        h > kMaxLayerCursorSize) {
        ShowMessageBox("", Sj(u8"CURSOR ERR.\r\nレイヤサイズが %dx%d ではありません。"), w, h);
        return false;
    }
    // The rows are B, G, R, A as stored; alpha is the cursor's transparency.
    if (!plat::Windows().SetColorCursor || !plat::Windows().SetColorCursor(cg->mPixels, w, h, hotX, hotY)) {
        ShowMessageBox("", Sj(u8"CURSOR CreateIconIndirect エラー"));
        return false;
    }
    return true;
}

uint8_t CmdCursor() {
    if (!FetchCommandArgs(kCmdCursor)) return kHandlerStop;
    WindowRecord* r = g_windows[0];
    if (!r) return kHandlerContinue;
    if (ArgGiven(kMode)) ApplyMode(r, ArgInt(kMode));
    if (ArgGiven(kIdleMs)) g_cursorIdleMs = static_cast<int32_t>(ArgInt(kIdleMs));
    if (ArgGiven(kOnMove)) r->mShowCursorOnMove = static_cast<int8_t>(ArgInt(kOnMove));
    if (ArgGiven(kOnButton)) r->mShowCursorOnButton = static_cast<int8_t>(ArgInt(kOnButton));
    if (ArgGiven(kOnWheel)) r->mShowCursorOnWheel = static_cast<int8_t>(ArgInt(kOnWheel));
    if (ArgGiven(kX)) {
        // Stored before the move, because MoveCursorTo takes its target from the record.
        r->mMouseX = static_cast<int32_t>(ArgInt(kX));
        MoveCursorTo(r, true, false);
    }
    if (ArgGiven(kY)) {
        r->mMouseY = static_cast<int32_t>(ArgInt(kY));
        MoveCursorTo(r, false, true);
    }
    if (ArgGiven(kShape) && plat::Windows().SetSystemCursor) {
        // A shape the host does not have leaves the current cursor.
        plat::Windows().SetSystemCursor(CursorShapeOfNumber(ArgInt(kShape)));
    }
    if (ArgGiven(kLayer)) {
        std::string path;
        // A path that cannot be resolved stops the handler, but the arguments handled above have
        // already taken effect.
        if (ResolveNodePath(path, ArgText(kLayer), g_layerBasePath, false) < 0) return kHandlerStop;
        const ObjectNode* node = FindNodeByPath(g_layerRoot, path.c_str(), 2);
        const auto* cg = node ? static_cast<const CGRecord*>(node->mPayload) : nullptr;
        if (node) {
            const int32_t hx = static_cast<uint16_t>(ArgInt(kHotX)), hy = static_cast<uint16_t>(ArgInt(kHotY));
            // The layer's own size is passed, so the size check can fail only for missing pixels
            // or a side outside 1 to 256. The result is ignored: the script continues after the
            // message box.
            CreateCursorFromLayer(node, cg ? cg->mWidth : 0, cg ? cg->mHeight : 0, hx, hy);
        }
    }
    return kHandlerContinue;
}
