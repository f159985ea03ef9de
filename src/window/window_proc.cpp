/*
 * Turns host window events into changes of the window records and into global flags and notices.
 * DispatchWindowEvent finds the record an event belongs to and passes it to the matching handler.
 * Resizes hold the main window to the game's aspect, while maximising saves the windowed sizes and
 * leaving that state brings them back. A close request may raise a notice, ask the user or destroy
 * the window, and destruction ends the program unless the window's close mode is 3. Dropped names
 * are gathered privately and published under a lock when the drop completes.
 */
#include "window/window_proc.h"

#include <algorithm>
#include <cmath>

#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/video.h"
#include "window/cursor.h"
#include "window/display_state.h"
#include "window/menus.h"
#include "window/window.h"

// A count, not a flag: if one event is dispatched while another is being handled, it stays above
// zero until the outer one is done.
std::atomic<int> g_inWndProc{0};
int32_t g_lastKey = 0;
int32_t g_lastMouseButton = 0;
uint8_t g_mouseMoved = 0;
// Holds the latest wheel event only; events are not added up.
int16_t g_wheelDelta = 0;
int64_t g_menuCommand = 0;
uint8_t g_maximizeNotice = 0, g_minimizeNotice = 0, g_titleDblClickNotice = 0;
uint8_t g_closeNotice = 0;
uint8_t g_clickCountdown = 0;
uint8_t g_dragRequest = 0;
ObjectNode* g_dragLayerNode = nullptr;
CGRecord* g_dragLayerCG = nullptr;
uint8_t g_dragLayerOn = 0;
uint8_t g_quitConfirmOpen = 0;
uint8_t g_quitPosted = 0;
uint8_t g_frameChangePending = 0;
uint8_t g_restoreRequest = 0;
// All zero means that no size is saved, and leaving the maximised state then keeps the current
// one.
MaximizeSaved g_maximizeSaved = {0, 0, 0, 0};
uint8_t g_pauseWhileDragging = 0;
uint8_t g_blockScreenSaver = 1;
// Guards both the published list and its count, so a reader must hold it to see the two in step.
std::mutex g_droppedFilesLock;
std::vector<std::string> g_droppedFiles;
uint32_t g_droppedFileCount = 0;
WindowMovieNotifyHook g_windowMovieNotify = nullptr;
PlaceWindowMovieHook g_placeWindowMovie = nullptr;

namespace {

// Names of the drop in progress; the list is replaced when the drop completes.
std::vector<std::string> g_pendingDrop;

// Index plus one, so that 0 can mean no notice: the main window gives 1.
uint8_t Notice(const WindowRecord* r) { return static_cast<uint8_t>(r->mIndex + 1); }

// The movie follows the main window's client: scales from game to client.
void PlaceMovie(const WindowRecord* r, int32_t width, int32_t height) {
    if (!g_placeWindowMovie) return;
    // A 1280 wide game in a 1920 wide client gives 1.5. A game size of 0 falls back to 1.0 rather
    // than dividing by zero.
    const double sx = r->mGameWidth ? static_cast<double>(width) / r->mGameWidth : 1.0;
    const double sy = r->mGameHeight ? static_cast<double>(height) / r->mGameHeight : 1.0;
    g_placeWindowMovie(sx, sy);
}

void DestroyHostWindow(WindowRecord* r) {
    // Marked as gone before the host call, so code running during the destruction no longer counts
    // it as created. OnWindowDestroyed comes last because it clears the handle that Destroy needs.
    g_windowCreated[r->mIndex] = -1;
    plat::Windows().Destroy(r->mHwnd);
    OnWindowDestroyed(r);
}

void OnSize(WindowRecord* r, int32_t width, int32_t height) {
    if (r->mIndex != 0) {
        // Sub-windows keep their game size.
        if (width != r->mGameWidth || height != r->mGameHeight) {
            // Asked for only when the size differs; a resize event for the corrected size then
            // matches and ends the exchange.
            plat::Windows().SetClientSize(r->mHwnd, r->mGameWidth, r->mGameHeight);
        }
        return;
    }
    if (g_fullscreen || g_maximised || g_frameChangePending) {
        // One size event uses up the pending frame change, and the next is judged as an ordinary
        // windowed resize.
        g_frameChangePending = 0;
        if (g_maximised && !g_fullscreen) {
            // The maximised client area is the output.
            if (width > 0 && height > 0 && (width != g_outputWidth || height != g_outputHeight)) {
                g_outputWidth = width;
                g_outputHeight = height;
                ComputeFrameSize(r->mGameWidth, r->mGameHeight, g_outputWidth, g_outputHeight);
            }
            PlaceMovie(r, g_outputWidth, g_outputHeight);
            return;
        }
        if (width != g_outputWidth || height != g_outputHeight) {
            // In fullscreen, or after a frame change, the engine's output size rules and the host
            // is put back to it.
            plat::Windows().SetClientSize(r->mHwnd, g_outputWidth, g_outputHeight);
        }
        PlaceMovie(r, g_outputWidth, g_outputHeight);
        return;
    }
    AspectResult fix = AspectFixOnSize(r->mGameWidth, r->mGameHeight, width, height, g_monitorWidth, g_monitorHeight);
    // A side of 0 means that no usable size came out, as with an empty client, so the current
    // output size is kept.
    int32_t newW = fix.width > 0 ? fix.width : g_outputWidth;
    int32_t newH = fix.height > 0 ? fix.height : g_outputHeight;
    // Compared before the globals are overwritten below, or a change would never be noticed.
    bool changed = newW != g_presentWidth || newH != g_presentHeight;
    g_outputWidth = g_presentWidth = newW;
    g_outputHeight = g_presentHeight = newH;
    if (newW != width || newH != height) plat::Windows().SetClientSize(r->mHwnd, newW, newH);
    // The call takes no size, so the present size has to be stored before it.
    if (changed) ReallocScaledFrameBuffer();
    PlaceMovie(r, g_presentWidth, g_presentHeight);
}

void OnMaximized(WindowRecord* r) {
    // The notice is raised even when the maximising is then refused.
    g_maximizeNotice = Notice(r);
    if (!r->mAllowMaximize) {
        // The host maximised already; undo what the window does not allow.
        plat::Windows().Restore(r->mHwnd);
        return;
    }
    if (r->mIndex != 0 || g_fullscreen) return;
    g_maximised = 1;
    // Saved as soon as the flag is set, because from then on OnSize overwrites the output size
    // with the maximised client.
    g_maximizeSaved = MaximizeSaved{g_outputWidth, g_outputHeight, g_presentWidth, g_presentHeight};
}

void OnMinimized(WindowRecord* r) {
    g_minimizeNotice = Notice(r);
    SetWindowActive(r, 0);
    if (!r->mAllowMinimize) plat::Windows().Restore(r->mHwnd);
}

void OnRestored(WindowRecord* r) {
    // Undoing a refused maximise ends here too, since g_maximised was not set for it.
    if (r->mIndex != 0 || g_fullscreen || !g_maximised) return;
    LeaveMaximisedState(r);
}

// The drag layer's lit pixels under a click in window coordinates; the layer
// is tested in its own coordinates (its position plus its named ancestors').
bool DragLayerHit(const WindowRecord* r) {
    const CGRecord* cg = g_dragLayerCG;
    if (!g_dragLayerOn || !g_dragLayerNode || !CgHasPixels(cg)) return false;
    int64_t x = r->mMouseX, y = r->mMouseY;
    if (x < 0 || y < 0) return false;
    for (const ObjectNode* n = g_dragLayerNode; n; n = n->mParent) {
        const auto* rec = static_cast<const CGRecord*>(n->mPayload);
        // The root's own position is left out. A click at x = 150 on a layer at 20 inside a parent
        // at 100 is tested at x = 30.
        if (rec && n->mParent) {
            x -= rec->mX;
            y -= rec->mY;
        }
    }
    if (x < 0 || y < 0 || x >= cg->mWidth || y >= cg->mHeight) return false;
    const uint8_t* p = cg->mPixels + (static_cast<size_t>(y) * cg->mWidth + static_cast<size_t>(x)) * 4;
    // The fourth byte is ignored, so black counts as a miss even when opaque, and one step of a
    // single colour is enough for a hit.
    return p[0] + 256 * p[1] + 65536 * p[2] > 0;
}

void OnLeftButtonDown(WindowRecord* r) {
    g_lastMouseButton = 1;
    if (DragLayerHit(r)) g_dragRequest = static_cast<uint8_t>(r->mIndex + 1);
}

// Each name has a 521-byte entry: longer names are cut at 520 bytes, on a
// character boundary.
constexpr size_t kDroppedNameBytes = 520;

std::string DroppedName(const std::string& hostPath) {
    std::string name = plat::EnginePathFromHost(hostPath);
    // Folders are told apart by a trailing backslash. The empty test keeps back() from being
    // called on an empty name.
    if (plat::IsFolder(name) && (name.empty() || name.back() != '\\')) name += '\\';
    if (name.size() > kDroppedNameBytes) name.resize(core::CharBoundaryBefore(name.c_str(), kDroppedNameBytes));
    return name;
}

}  // namespace

void LeaveMaximisedState(WindowRecord* r) {
    // Cleared before the resize below, so that the size event it causes is handled as a windowed
    // one.
    g_maximised = 0;
    g_restoreRequest = 0;
    // Only a saved size is restored; a cleared record keeps the current one.
    if (g_maximizeSaved.presentWidth > 0 && g_maximizeSaved.presentHeight > 0) {
        g_outputWidth = g_maximizeSaved.outputWidth;
        g_outputHeight = g_maximizeSaved.outputHeight;
        g_presentWidth = g_maximizeSaved.presentWidth;
        g_presentHeight = g_maximizeSaved.presentHeight;
        ReallocScaledFrameBuffer();
        if (WindowAlive(r)) plat::Windows().SetClientSize(r->mHwnd, g_outputWidth, g_outputHeight);
    }
    // Emptied so that a second call does not bring back old sizes; both the show-state command and
    // the host's restore event can lead here.
    g_maximizeSaved = MaximizeSaved{0, 0, 0, 0};
}

void OnWindowResized(WindowRecord* r, int32_t width, int32_t height) { OnSize(r, width, height); }

// The screen saver is held off only when g_screenSaverMode is 0 and g_blockScreenSaver is set.
void ApplyScreenSaverBlock() { plat::AllowDesktopScreenSaver(g_screenSaverMode != 0 || g_blockScreenSaver == 0); }

uint32_t DroppedFileCount() {
    std::lock_guard<std::mutex> guard(g_droppedFilesLock);
    return g_droppedFileCount;
}

int IsWindowedMode() { return !g_fullscreen && !g_maximised; }

// Fits the client to the game's aspect after capping it to the monitor. For a 1280x720 game on a
// 1920x1080 monitor, 1600x720 is too wide and becomes 1280x720, while 960x720 is too tall and
// becomes 960x540.
AspectResult AspectFixOnSize(int32_t gw, int32_t gh, int32_t cw, int32_t ch, int32_t mw, int32_t mh) {
    int32_t w = std::min(cw, mw), h = std::min(ch, mh);
    double a = gh > 0 ? static_cast<double>(gw) / gh : 1.0;
    double r = h != 0 ? static_cast<double>(w) / h : 1.0;
    // Sides that come out at zero or less stay 0, which the caller reads as "keep the old one".
    AspectResult out{0, 0};
    if (r > a) {
        int32_t nw = static_cast<int32_t>(std::trunc(a * h + 0.5));
        if (nw > 0) out.width = nw;
        if (h > 0) out.height = h;
    } else {
        int32_t nh = static_cast<int32_t>(std::trunc(w / a + 0.5));
        if (nh > 0) out.height = nh;
        if (w > 0) out.width = w;
    }
    return out;
}

void OnWindowDestroyed(WindowRecord* r) {
    if (r->mIndex == 0) RemoveTrayIcon();
    ForgetHostWindow(r);
    if (r->mCloseMode != 3) {
        DestroyMenuSet(kMenuBarSet);
        // Destroying a window outside close mode 3 ends the program.
        g_quitPosted = 1;
        SetQuitFlag();
    }
}

// Mode 0 only raises a notice and leaves the window open, 1 asks first, 3 destroys just this
// window, and other values quit at once.
void OnCloseRequest(WindowRecord* r) {
    switch (r->mCloseMode) {
        case 0:
            g_closeNotice = 1;
            return;
        case 1: {
            g_quitConfirmOpen = 1;
            // No frame runs while the box is open, so the show is carried out now.
            RequestShowCursor();
            ApplyCursorRequest();
            plat::MessageBoxRequest box;
            box.caption = g_gameTitle;
            box.text = Sj(u8"終了します。よろしいですか？");
            box.buttons = plat::MessageButtons::YesNo;
            box.icon = plat::MessageIcon::Info;
            int answer = plat::Video().MessageBox(box);
            // Cleared before the answer is looked at, so that it ends at 0 for either choice.
            g_quitConfirmOpen = 0;
            if (answer != plat::kResultYes) return;
            SetQuitFlag();
            DestroyHostWindow(r);
            return;
        }
        case 3:
            DestroyHostWindow(r);
            return;
        default:
            SetQuitFlag();
            DestroyHostWindow(r);
            return;
    }
}

// Returns false only for an event whose window has no record here.
bool DispatchWindowEvent(const plat::WindowEvent& e) {
    if (e.type == plat::WindowEventType::Quit) {
        // The host asks the program to end: the main window's close box.
        if (g_windows[0] && WindowAlive(g_windows[0])) {
            g_inWndProc++;
            OnCloseRequest(g_windows[0]);
            g_inWndProc--;
        } else {
            // With no main window there is no close mode to follow, so the program is told to quit
            // directly.
            SetQuitFlag();
        }
        return true;
    }
    WindowRecord* r = RecordOfHostWindow(e.window);
    if (!r) return false;
    // Matched by the decrement after the switch, so cases must leave by break; a return inside
    // would keep the count raised.
    g_inWndProc++;
    switch (e.type) {
        case plat::WindowEventType::Close: OnCloseRequest(r); break;
        case plat::WindowEventType::FocusGained: SetWindowActive(r, 1); break;
        case plat::WindowEventType::FocusLost: SetWindowActive(r, 0); break;
        case plat::WindowEventType::Minimized: OnMinimized(r); break;
        case plat::WindowEventType::Maximized: OnMaximized(r); break;
        case plat::WindowEventType::Restored: OnRestored(r); break;
        case plat::WindowEventType::Resized: OnSize(r, e.w, e.h); break;
        case plat::WindowEventType::Moved:
            if (r->mIndex == 0) TrackMainWindowMonitor(r);
            break;
        // The back end keeps the last presented image and repaints it itself.
        case plat::WindowEventType::Exposed: break;
        case plat::WindowEventType::KeyDown:
            if (!e.systemKey) g_lastKey = e.key;
            break;
        case plat::WindowEventType::KeyUp: break;
        case plat::WindowEventType::MouseDown:
            if (e.button == 1) OnLeftButtonDown(r);
            else g_lastMouseButton = e.button;
            break;
        case plat::WindowEventType::MouseUp: break;
        case plat::WindowEventType::MouseWheel: g_wheelDelta = static_cast<int16_t>(e.wheel); break;
        case plat::WindowEventType::MouseMotion: g_mouseMoved = 0x80; break;
        case plat::WindowEventType::DropFile:
            // Names beyond kMaxDroppedFiles are left out without a report.
            if (g_pendingDrop.size() < kMaxDroppedFiles) g_pendingDrop.push_back(DroppedName(e.text));
            break;
        case plat::WindowEventType::DropComplete: {
            std::lock_guard<std::mutex> guard(g_droppedFilesLock);
            // The swap brings the previous drop's names into the pending list, so it is cleared
            // below; otherwise they would join the next drop.
            g_droppedFiles.swap(g_pendingDrop);
            g_droppedFileCount = static_cast<uint32_t>(g_droppedFiles.size());
            g_pendingDrop.clear();
            break;
        }
        case plat::WindowEventType::FingerDown:
            // A touch counts as the left button but does not go through the drag layer test.
            g_lastMouseButton = 1;
            g_clickCountdown = 2;
            break;
        case plat::WindowEventType::Quit: break;
        case plat::WindowEventType::Notify:
            if (r->mIndex == 0 && e.key == static_cast<int>(kWindowMovieMessage) && g_windowMovieNotify) {
                g_windowMovieNotify();
            }
            break;
        case plat::WindowEventType::MenuCommand: OnMenuCommand(static_cast<uint32_t>(e.key)); break;
        case plat::WindowEventType::TrayClick: OnTrayNotify(r, static_cast<plat::TrayClick>(e.button)); break;
    }
    g_inWndProc--;
    return true;
}
