/*
 * Runs the script commands that set, hide and query windows. Each handler fetches its arguments
 * before anything else. The set command resizes an existing window or creates a missing one, then
 * applies the other properties in a fixed order; when a step fails the handler stops there, and
 * the properties already applied stay in force. The query resolves its target variable, turns one
 * selector into a number or text and writes it to the variable. They share g_windows and
 * g_windowCreated, and the size and show steps also depend on the fullscreen and maximised flags.
 */
#include "window/window_commands.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/object_tree.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "core/types/var_record.h"
#include "core/utilities.h"
#include "layer/dirty_rect.h"
#include "render/present.h"
#include "render/presented_frame.h"
#include "vm/command_args.h"
#include "vm/script_data.h"
#include "vm/variables.h"
#include "window/display_state.h"
#include "window/fullscreen.h"
#include "window/menus.h"
#include "window/window.h"
#include "window/window_proc.h"

// Called only after mMenuPath has been stored, because the builder receives nothing but the
// record.
int (*g_buildMenuBarHook)(WindowRecord*) = BuildMenuBarOfWindow;

namespace {

// Parameter ids of command 105.
enum SetParam : uint8_t {
    // The hide and info commands read their window number from this same id.
    kWindow = 0,
    kTitle = 1,
    kAlpha = 2,
    kVisible = 3,
    kX = 4,
    kY = 5,
    kZOrder = 6,
    kGameWidth = 7,
    kGameHeight = 8,
    kScaleWidth = 9,
    kScaleHeight = 10,
    kForeground = 11,
    kMaximizeBox = 12,
    kFullscreen = 13,
    kShowState = 14,
    kToggleMaximize = 15,
    kAllowMaximize = 16,
    kAllowMinimize = 17,
    kCloseMode = 18,
    kFlashCount = 19,
    kFlashInterval = 20,
    kLayerSet = 21,
    kMenuBar = 22,
    kShape = 23,
    kDragLayer = 24,
    kSizingFrame = 25,
};

// Parameter ids of command 107 after the window and the variable.
enum InfoParam : uint8_t {
    kInfoTarget = 1,
    kExists = 2,
    kInfoAlpha = 3,
    kInfoVisible = 4,
    kActive = 5,
    kInfoTitle = 6,
    kLeft = 7,
    kTop = 8,
    kInfoGameWidth = 10,
    kInfoGameHeight = 11,
    kClientWidth = 12,
    kClientHeight = 13,
    kDisplay = 14,
    kInfoFullscreen = 15,
    kMaximised = 16,
    kIconic = 17,
};

// Applies to each side on its own: a side the script leaves out gets it, and so do both sides
// outside windowed mode.
constexpr int32_t kDefaultSubWindowSize = 128;

const plat::WindowBackend& Host() { return plat::Windows(); }

void SetTitle(WindowRecord* r, const char* text) {
    // An empty title is a space, so the window keeps a caption.
    const char* title = text && *text ? text : " ";
    // At most sizeof mTitle - 1 bytes are kept, leaving room for the terminator, and the cut falls
    // on a character boundary so that a two-byte character is not split.
    size_t n = core::CharBoundaryBefore(title, std::min<size_t>(std::strlen(title), sizeof r->mTitle - 1));
    std::memcpy(r->mTitle, title, n);
    r->mTitle[n] = 0;
    if (WindowAlive(r)) Host().SetTitle(r->mHwnd, r->mTitle);
}

// The node a path parameter names, looked up by `mode`; null after the report.
ObjectNode* FindLayerArg(uint8_t param, int mode, bool* failed) {
    *failed = false;
    std::string path;
    // A failed resolve and a missing node both set `failed`, so callers need to test only that
    // flag.
    if (ResolveNodePath(path, ArgText(param), g_layerBasePath, false) < 0) {
        *failed = true;
        return nullptr;
    }
    ObjectNode* node = FindNodeByPath(g_layerRoot, path.c_str(), mode);
    if (!node) {
        ReportErrorAt(101250, 1, CommandName(kCmdWindowSet), path.c_str());
        *failed = true;
    }
    return node;
}

// The cast is unchecked: the node must be one whose payload is a layer record, or null.
CGRecord* RecordOf(const ObjectNode* node) { return node ? static_cast<CGRecord*>(node->mPayload) : nullptr; }

// The whole image is composed and presented again at the next frame.
void FlagFullRedraw(CGRecord* cg) {
    cg->mChanged = 1;
    cg->mFullRedraw = 1;
    cg->mDirty = 1;
    // The far corner is inclusive: a 640x480 image gives 0, 0, 639, 479.
    cg->mDirtyRect = Rect64{0, 0, cg->mWidth - 1, cg->mHeight - 1};
}

// A new client size the engine sets itself: the host's resize event would
// say the same later, so the engine's rule runs at once.
void ResizeClient(WindowRecord* r, int32_t width, int32_t height) {
    // Sizes of zero or less are dropped, which also covers scaling that rounds down to nothing:
    // width 1 for a 1280x720 game gives height 1 * 720 / 1280 = 0.
    if (!WindowAlive(r) || width <= 0 || height <= 0) return;
    Host().SetClientSize(r->mHwnd, width, height);
    OnWindowResized(r, width, height);
}

// Game size first, scale second, so a scale in the same command uses the new aspect. Both are
// ignored in fullscreen or while maximised.
void ApplyGameSize(WindowRecord* r) {
    const bool taken = IsWindowedMode() != 0;
    if (taken && (ArgGiven(kGameWidth) || ArgGiven(kGameHeight))) {
        const int32_t w = ArgGiven(kGameWidth) ? static_cast<int32_t>(ArgInt(kGameWidth)) : r->mGameWidth;
        const int32_t h = ArgGiven(kGameHeight) ? static_cast<int32_t>(ArgInt(kGameHeight)) : r->mGameHeight;
        if (w != r->mGameWidth || h != r->mGameHeight) {
            // Stored before the resize because OnWindowResized reads them: it derives the main
            // window's aspect from them and holds a sub-window to them.
            r->mGameWidth = w;
            r->mGameHeight = h;
            InitWindowBitmapInfo(r);
            // The client area becomes the game size; the frame stays.
            ResizeClient(r, w, h);
        }
    }
    if (!taken) return;
    // Scaling keeps the game's aspect; a game size of 0 has none to keep.
    if (ArgGiven(kScaleWidth) && r->mGameWidth > 0) {
        const int32_t w = static_cast<int32_t>(std::min<int64_t>(ArgInt(kScaleWidth), g_monitorWidth));
        // For a 1280x720 game a scale width of 960 gives 960 * 720 / 1280 = 540. The product is
        // taken in 64 bits so that large sizes do not overflow before the division.
        ResizeClient(r, w, static_cast<int32_t>(static_cast<int64_t>(w) * r->mGameHeight / r->mGameWidth));
    }
    // Runs after the width, so when both are given the height decides: 960 wide and then 360 high
    // ends at 640x360 for a 1280x720 game.
    if (ArgGiven(kScaleHeight) && r->mGameHeight > 0) {
        const int32_t h = static_cast<int32_t>(std::min<int64_t>(ArgInt(kScaleHeight), g_monitorHeight));
        ResizeClient(r, static_cast<int32_t>(static_cast<int64_t>(h) * r->mGameWidth / r->mGameHeight), h);
    }
}

// Position and size go into the record before the host window is made, since CreateGameWindow
// takes its geometry from no other argument. A failure leaves g_windowCreated[n] unchanged, so a
// later command tries the creation again.
bool CreateSubWindow(WindowRecord* r, int n) {
    const bool taken = IsWindowedMode() != 0;
    r->mX = r->mY = 0;
    r->mGameWidth = taken && ArgGiven(kGameWidth) ? static_cast<int32_t>(ArgInt(kGameWidth)) : kDefaultSubWindowSize;
    r->mGameHeight = taken && ArgGiven(kGameHeight) ? static_cast<int32_t>(ArgInt(kGameHeight)) : kDefaultSubWindowSize;
    // A new window must have a title parameter; without one the command is reported and stopped.
    if (!ArgGiven(kTitle)) {
        ReportErrorAt(101320, 1, CommandName(kCmdWindowSet));
        return false;
    }
    // Each window gets its own class name: instance name "game" and window 2 give "game_sub_2".
    const std::string className = core::FormatString("%s_sub_%d", g_instanceName, n);
    if (CreateGameWindow(r, className.c_str(), ArgText(kTitle)) != 1) return false;
    if (n > 0) Host().Show(r->mHwnd, true);
    InitWindowRecord(r, ArgText(kTitle));
    g_windowCreated[n] = 1;
    return true;
}

// Values are 0 top, 1 topmost, 2 bottom and 3 below the main window; others are ignored.
void ApplyZOrder(WindowRecord* r, int64_t value) {
    if (!WindowAlive(r) || value < 0 || value > 3) return;
    // The topmost state is taken off for the other three orders, or a window pinned earlier would
    // stay above the rest.
    if (value != 1) Host().SetTopmost(r->mHwnd, false);
    static constexpr plat::ZOrder kOrders[] = {plat::ZOrder::Top, plat::ZOrder::Topmost, plat::ZOrder::Bottom,
                                               plat::ZOrder::BelowWindow};
    const plat::WindowId below = g_windows[0] ? g_windows[0]->mHwnd : plat::kNoWindow;
    Host().SetZOrder(r->mHwnd, kOrders[value], below);
}

// -1: the command stops (reported).
int ApplyLayerSet(WindowRecord* r) {
    bool failed = false;
    ObjectNode* node = FindLayerArg(kLayerSet, 1, &failed);
    if (failed) return -1;
    // The old set's mark is cleared before the new one is set. In the other order, giving the
    // current layer set again would leave it unmarked.
    if (CGRecord* old = RecordOf(r->mLayerSet)) old->mWindowSet = 0;
    CGRecord* cg = RecordOf(node);
    if (cg) cg->mWindowSet = 1;
    r->mLayerSet = node;
    DirtyLayer(node);
    // A node without a record, or a layer with no width or height, ends the program: the window
    // lets go of the node and the quit flag is raised.
    if (!cg || cg->mWidth == 0 || cg->mHeight == 0) {
        ShowMessageBox("", Sj(u8"サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。"));
        r->mLayerSet = nullptr;
        SetQuitFlag();
        return -1;
    }
    FlagFullRedraw(cg);
    return 0;
}

// -1 stops the command after a report; 1 waits for the next pass.
int ApplyLayerPaths(WindowRecord* r) {
    // The steps run in the order layer set, menu bar, shape, drag layer, and the first that fails
    // leaves the later ones undone.
    if (ArgGiven(kLayerSet) && ApplyLayerSet(r) != 0) return -1;
    if (ArgGiven(kMenuBar)) {
        std::string path;
        // An empty path skips the resolve and is stored as it is, because the builder takes it as
        // a request for no bar.
        if (*ArgText(kMenuBar) && ResolveNodePath(path, ArgText(kMenuBar), g_menuBasePath, false) < 0) return -1;
        size_t n = core::CharBoundaryBefore(path.c_str(), std::min(path.size(), sizeof r->mMenuPath - 1));
        std::memcpy(r->mMenuPath, path.data(), n);
        r->mMenuPath[n] = 0;
        if (g_buildMenuBarHook(r) != 0) return -1;
    }
    if (ArgGiven(kShape)) {
        bool failed = false;
        ObjectNode* node = FindLayerArg(kShape, 0, &failed);
        if (failed) return -1;
        // The shape goes to window 0 whichever window the command names.
        if (SetWindowRegionFromLayer(g_windows[0], RecordOf(node)) != 0) return 1;
    }
    if (ArgGiven(kDragLayer)) {
        // An empty path switches the drag layer off.
        if (!*ArgText(kDragLayer)) {
            g_dragLayerNode = nullptr;
            g_dragLayerCG = nullptr;
            g_dragLayerOn = 0;
        } else {
            bool failed = false;
            ObjectNode* node = FindLayerArg(kDragLayer, 0, &failed);
            if (failed) return -1;
            // Both pointers are needed: the hit test in the window procedure walks the parents
            // from the node and reads the pixels from the record.
            g_dragLayerNode = node;
            g_dragLayerCG = RecordOf(node);
            g_dragLayerOn = 1;
        }
    }
    return 0;
}

// State 0 restores, 1 minimises, 2 minimises and then hides; other values do nothing.
void ApplyShowState(WindowRecord* r, int n, int64_t state) {
    if (!WindowAlive(r)) return;
    if (state == 1 || state == 2) {
        Host().Minimize(r->mHwnd);
        if (state == 2) Host().Show(r->mHwnd, false);
        return;
    }
    if (state != 0) return;
    // Read before the restore, which would change the answer.
    const bool wasMinimized = Host().IsMinimized(r->mHwnd);
    Host().Restore(r->mHwnd);
    // The main window's maximised state ends only when the restore does not
    // bring a minimised, maximised window back maximised.
    if (n == 0 && !(wasMinimized && g_maximised)) {
        // Fullscreen has its own sizes, so there only the flags below are cleared and the saved
        // windowed sizes are not brought back here.
        if (g_maximised && !g_fullscreen) LeaveMaximisedState(r);
        g_restoreRequest = 0;
        g_maximised = 0;
    }
    PresentWindow(r);
}

void ApplySizingFrame(WindowRecord* r, int64_t value) {
    const uint8_t on = static_cast<uint8_t>(value);
    if (on == g_resizableWindow) return;
    // Remembered even in fullscreen, where the host's frame is left alone.
    g_resizableWindow = on;
    // Client sizes: the host keeps the client area where it is by itself.
    if (!g_fullscreen && WindowAlive(r)) Host().SetResizable(r->mHwnd, on != 0);
}

}  // namespace

// A window number outside the table, or one without a record, is passed over without a report and
// the task continues.
uint8_t CmdWindowSet() {
    if (!FetchCommandArgs(kCmdWindowSet)) return kHandlerStop;
    const int n = static_cast<int>(ArgInt(kWindow));
    if (n < 0 || n >= kWindowCount || !g_windows[n]) return kHandlerContinue;
    WindowRecord* r = g_windows[n];
    const char* cmd = CommandName(kCmdWindowSet);

    // Only windows that exist already are resized here. A new one gets its size in
    // CreateSubWindow, which reads the same two parameters itself.
    if (g_windowCreated[n] == 1) ApplyGameSize(r);
    if (g_windowCreated[n] != 1 && !CreateSubWindow(r, n)) return kHandlerStop;
    // Taken after the creation, so that a window made by this command counts as alive.
    const bool alive = WindowAlive(r);

    if (ArgGiven(kTitle)) SetTitle(r, ArgText(kTitle));
    if (ArgGiven(kAlpha)) {
        const int64_t a = ArgInt(kAlpha);
        r->mAlpha = static_cast<int32_t>(a);
        // The record keeps the value as given and only the host's opacity is capped: 300 is stored
        // as 300 and shown as 255.
        if (g_layeredWindows && alive) Host().SetOpacity(r->mHwnd, a > 255 ? 255 : static_cast<uint8_t>(a));
    }
    if (ArgGiven(kVisible)) {
        const int64_t v = ArgInt(kVisible);
        const int8_t was = r->mVisible;
        r->mVisible = static_cast<int8_t>(v);
        // The host is called only when the stored value changes.
        if (r->mVisible != was && alive) Host().Show(r->mHwnd, v > 0);
    }
    if (ArgGiven(kX) || ArgGiven(kY)) {
        // The coordinate left out comes from the record, which the info command refreshes whenever
        // it reads left or top.
        if (ArgGiven(kX)) r->mX = static_cast<int32_t>(ArgInt(kX));
        if (ArgGiven(kY)) r->mY = static_cast<int32_t>(ArgInt(kY));
        MoveWindowTo(r, r->mX, r->mY);
    }
    if (ArgGiven(kZOrder)) {
        const int64_t z = ArgInt(kZOrder);
        // Order 3 places a window below the main window, so the main window itself cannot take it.
        if (n == 0 && z == 3) {
            ReportErrorAt(101310, 1, cmd, CommandParamName(kCmdWindowSet, kZOrder), z);
            return kHandlerStop;
        }
        ApplyZOrder(r, z);
    }
    if (ArgGiven(kAllowMaximize)) r->mAllowMaximize = static_cast<int8_t>(ArgInt(kAllowMaximize));
    if (ArgGiven(kAllowMinimize)) r->mAllowMinimize = static_cast<int8_t>(ArgInt(kAllowMinimize));
    if (ArgGiven(kCloseMode)) {
        const int64_t mode = ArgInt(kCloseMode);
        // Mode 3 destroys a window without ending the program, so the main window is limited to 0
        // to 2. Sub-windows take the value unchecked.
        if (n == 0 && (mode < 0 || mode > 2)) {
            ReportErrorAt(101310, 1, cmd, CommandParamName(kCmdWindowSet, kCloseMode), mode);
            return kHandlerStop;
        }
        r->mCloseMode = static_cast<int8_t>(mode);
    }
    if (ArgGiven(kFlashCount)) {
        // The interval is read only together with a count; given alone it has no effect.
        FlashGameWindow(r, static_cast<uint32_t>(ArgInt(kFlashInterval)), static_cast<uint32_t>(ArgInt(kFlashCount)));
    }
    // Any result but 0 also skips everything below for this pass, from raising the window to the
    // sizing frame.
    const int paths = ApplyLayerPaths(r);
    if (paths < 0) return kHandlerStop;
    // A shape the host could not take: the task goes on at the next pass.
    if (paths > 0) return kHandlerStop;
    // The maximise box belongs to the window manager's decorations here.
    if (ArgGiven(kForeground) && ArgInt(kForeground) == 1 && alive) Host().Raise(r->mHwnd);
    if (ArgGiven(kFullscreen) && n == 0) {
        // Only a result of 1 has the whole layer set composed again. Sub-windows never reach this
        // call.
        if (SetFullscreen(static_cast<uint8_t>(ArgInt(kFullscreen))) == 1) {
            if (CGRecord* set = RecordOf(r->mLayerSet)) FlagFullRedraw(set);
        }
    }
    if (ArgGiven(kShowState)) ApplyShowState(r, n, ArgInt(kShowState));
    if (ArgGiven(kToggleMaximize) && alive) {
        // The parameter's presence is enough; its value is not read. g_maximised is not touched
        // here, since the host's maximise and restore events update it.
        if (g_maximised) Host().Restore(r->mHwnd);
        else Host().Maximize(r->mHwnd);
    }
    if (ArgGiven(kSizingFrame)) ApplySizingFrame(r, ArgInt(kSizingFrame));
    return kHandlerContinue;
}

uint8_t CmdWindowHide() {
    if (!FetchCommandArgs(kCmdWindowHide)) return kHandlerStop;
    if (!ArgGiven(kWindow)) return kHandlerContinue;
    const int64_t n = ArgInt(kWindow);
    // The main window cannot be hidden this way and is reported, whereas numbers outside the table
    // pass silently.
    if (n == 0) {
        ReportErrorAt(101330, 1, CommandName(kCmdWindowHide), CommandParamName(kCmdWindowHide, kWindow), n);
        return kHandlerStop;
    }
    // mVisible stays as it was; a window never created has nothing to hide.
    if (n > 0 && n < kWindowCount && g_windowCreated[n] == 1 && WindowAlive(g_windows[n])) {
        Host().Show(g_windows[n]->mHwnd, false);
    }
    return kHandlerContinue;
}

namespace {

// kNone means that nothing is written and the variable keeps its value. The text is borrowed, not
// copied: for a title it points into the window record and must be used before the title changes.
struct Info {
    enum Kind { kNone, kNumber, kText } mKind = kNone;
    int64_t mNumber = 0;
    const char* mText = "";
};

Info Number(int64_t v) { return Info{Info::kNumber, v, ""}; }

// The first given selector decides; kNone when none is given.
Info ReadInfo(WindowRecord* r, uint8_t varType) {
    const plat::WindowBackend& host = Host();
    int x = 0, y = 0;
    // The caller has dealt with missing windows already, so reaching this point means that the
    // window exists.
    if (ArgGiven(kExists)) return Number(1);
    if (ArgGiven(kInfoAlpha)) return Number(r->mAlpha);
    if (ArgGiven(kInfoVisible)) return Number(r->mVisible);
    if (ArgGiven(kActive)) return Number(WindowActive(r));
    // A title asked for into a variable that is not text yields kNone.
    if (ArgGiven(kInfoTitle)) return varType == kVarText ? Info{Info::kText, 0, r->mTitle} : Info{};
    if (ArgGiven(kLeft) || ArgGiven(kTop)) {
        int left = 0, top = 0, right = 0, bottom = 0;
        host.GetPosition(r->mHwnd, x, y);
        host.GetFrameExtents(r->mHwnd, left, top, right, bottom);
        // The outer rectangle: the client position less the host's frame.
        if (ArgGiven(kLeft)) return Number(r->mX = x - left);
        // With the client at y = 130 and a 30 pixel caption the answer is 100. Reading an edge
        // also stores it in the record, for that axis only.
        return Number(r->mY = y - top);
    }
    if (ArgGiven(kInfoGameWidth)) return Number(r->mGameWidth);
    if (ArgGiven(kInfoGameHeight)) return Number(r->mGameHeight);
    if (ArgGiven(kClientWidth) || ArgGiven(kClientHeight)) {
        host.GetClientSize(r->mHwnd, x, y);
        // The width wins when both are given.
        return Number(ArgGiven(kClientWidth) ? x : y);
    }
    if (ArgGiven(kDisplay)) return Number(g_displayIndex);
    if (ArgGiven(kInfoFullscreen)) return Number(g_fullscreen);
    if (ArgGiven(kMaximised)) return Number(g_maximised);
    if (ArgGiven(kIconic)) return Number(host.IsMinimized(r->mHwnd) ? 1 : 0);
    return Info{};
}

}  // namespace

// Without a usable target variable there is nothing to answer, so the command ends quietly before
// it looks at the window.
uint8_t CmdWindowInfo() {
    if (!FetchCommandArgs(kCmdWindowInfo)) return kHandlerStop;
    ArgTarget t{};
    if (!ArgVarTarget(kInfoTarget, &t)) return kHandlerContinue;
    const VarRecord* v = FindVar(t.mId);
    if (!v) return kHandlerContinue;
    const int64_t n = ArgInt(kWindow);
    WindowRecord* r = n >= 0 && n < kWindowCount ? g_windows[n] : nullptr;
    // The null test comes first because r is null for an n outside the table, and
    // g_windowCreated[n] must not be read then.
    if (!r || g_windowCreated[n] != 1 || !WindowAlive(r)) {
        // No window: the variable's own kind of nothing.
        if (v->mType == kVarText) SetVarElementString(t.mId, t.mElement, "");
        else if (IsValidVarIndex(v, t.mElement)) SetVarElementNumber(t.mId, t.mElement, 0);
        return kHandlerContinue;
    }
    // Tested after the missing-window case, so a text variable still receives an empty text for a
    // window that does not exist.
    if (ArgGiven(kExists) && v->mType == kVarText) {
        ReportErrorCodeAt(101140, 1);
        return kHandlerStop;
    }
    const Info info = ReadInfo(r, v->mType);
    if (info.mKind == Info::kText) SetVarElementString(t.mId, t.mElement, info.mText);
    if (info.mKind == Info::kNumber && IsValidVarIndex(v, t.mElement)) {
        // A failed write stops the task only if the quit flag is up as well; otherwise the script
        // goes on.
        if (SetVarElementNumber(t.mId, t.mElement, info.mNumber) != 0 && QuitRequested()) return kHandlerStop;
    }
    return kHandlerContinue;
}
