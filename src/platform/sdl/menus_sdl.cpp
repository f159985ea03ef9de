// Menus drawn by the player on SDL windows, as clients of the dialog
// toolkit: a window's bar (above the client area, which the window grows
// by), the fullscreen bar over the top of the picture while it shows, and
// modal pop-up menus. The toolkit only draws them: mouse and keyboard are
// followed by the menus' own tracking (menu_tracking.h), so no state of the
// toolkit's carries from one menu to the next.
#include "platform/sdl/menus_sdl.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "platform/main_thread.h"
#include "platform/menu_tracking.h"
#include "platform/sdl/imgui_toolkit.h"
#include "platform/sdl/sdl_keys.h"

namespace plat {

namespace {

// Rounds up, so a text 30.2 pixels wide counts as 31 and its last column is not cut. The size
// comes from ImGui's current font, so a frame must be running. Empty text gives 0.
int TextWidth(const std::string& text) {
    return text.empty() ? 0 : static_cast<int>(std::ceil(ImGui::CalcTextSize(text.c_str()).x));
}

// Widths come from the toolkit's font, so they are measured while drawing.
void Measure(MenuView& view) {
    if (view.measured) return;
    for (auto& menu : view.menus) {
        for (MenuEntry& e : menu) {
            e.labelWidth = TextWidth(e.label);
            e.shortcutWidth = TextWidth(e.shortcut);
            // mnemonicAt is a byte index into the label. A negative or out-of-range value leaves
            // the underline fields alone, and DrawLabel draws no line for a width of 0.
            if (e.mnemonicAt >= 0 && static_cast<size_t>(e.mnemonicAt) < e.label.size()) {
                const auto at = static_cast<size_t>(e.mnemonicAt);
                e.underlineX = TextWidth(e.label.substr(0, at));
                e.underlineWidth = TextWidth(e.label.substr(at, 1));
            }
        }
    }
    view.measured = true;
}

// Lays the menus out again when the window's size differs from the one the tracker holds. Both
// drawing and event handling call it, so the rectangles that are drawn and those that are hit come
// from the same size. An unknown window leaves the layout as it was.
void FollowWindowSize(MenuTracker& t, WindowId window) {
    SDL_Window* sdlWindow = nullptr;
    SDL_Renderer* renderer = nullptr;
    if (!SdlWindowParts(window, sdlWindow, renderer)) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(sdlWindow, &w, &h);
    if (w == t.windowWidth && h == t.windowHeight) return;
    t.windowWidth = w;
    t.windowHeight = h;
    LayOutMenus(t);
}

ImU32 Colour(ImGuiCol c) { return ImGui::GetColorU32(c); }

ImVec2 At(int x, int y) { return ImVec2(static_cast<float>(x), static_cast<float>(y)); }

// A caption with its "&" letter underlined.
void DrawLabel(ImDrawList* list, float x, float y, ImU32 ink, const MenuEntry& e) {
    list->AddText(ImVec2(x, y), ink, e.label.c_str());
    if (e.underlineWidth <= 0) return;
    const float under = y + ImGui::GetFontSize();
    // The underline starts after the text before the letter: with x 20, underlineX 8 and
    // underlineWidth 7 it runs from 28 to 35.
    list->AddLine(ImVec2(x + static_cast<float>(e.underlineX), under),
                  ImVec2(x + static_cast<float>(e.underlineX + e.underlineWidth), under), ink);
}

void Highlight(ImDrawList* list, const RectI& r) {
    list->AddRectFilled(At(r.x, r.y), At(r.x + r.w, r.y + r.h), Colour(ImGuiCol_HeaderHovered));
}

void DrawBar(ImDrawList* list, const MenuTracker& t) {
    list->AddRectFilled(At(0, 0), At(t.windowWidth, t.barHeight), Colour(ImGuiCol_MenuBarBg));
    // Centres the text in the bar: a bar 20 pixels high with a 15-pixel font puts it at 2.5.
    const float top = (static_cast<float>(t.barHeight) - ImGui::GetFontSize()) / 2;
    // Menu 0 of the set is the bar itself; the index of an item here is what barHot, barPressed
    // and an open menu's opener refer to.
    const auto& items = t.view.menus[0];
    for (size_t i = 0; i < items.size(); ++i) {
        const RectI r = MenuBarItemRect(t, static_cast<int>(i));
        const bool open = !t.open.empty() && t.open.front().opener == static_cast<int>(i);
        // Pointing at an item is not enough to light it. It must also have its menu open, be the
        // one pressed, or be reached while the bar is worked by keyboard.
        const bool hot = t.barHot == static_cast<int>(i) && (t.barKeyboard || open || t.barPressed == t.barHot);
        if (hot) Highlight(list, r);
        if (items[i].separator) continue;
        DrawLabel(list, static_cast<float>(r.x + kMenuBarItemPad), top,
                  Colour(items[i].greyed ? ImGuiCol_TextDisabled : ImGuiCol_Text), items[i]);
    }
}

void DrawMenus(ImDrawList* list, const MenuTracker& t) {
    const float text = ImGui::GetFontSize();
    // Levels are painted in the order they are stored in the open list, so a later one covers an
    // earlier one where they overlap.
    for (const OpenMenu& level : t.open) {
        const RectI& r = level.rect;
        list->AddRectFilled(At(r.x, r.y), At(r.x + r.w, r.y + r.h), Colour(ImGuiCol_PopupBg));
        list->AddRect(At(r.x, r.y), At(r.x + r.w, r.y + r.h), Colour(ImGuiCol_Border));
        const auto& items = t.view.menus[static_cast<size_t>(level.menu)];
        for (size_t i = 0; i < items.size(); ++i) {
            const MenuEntry& e = items[i];
            const RectI ir = MenuItemRect(t.view, level, static_cast<int>(i));
            if (e.separator) {
                const int y = ir.y + ir.h / 2;
                list->AddLine(At(ir.x + 2, y), At(ir.x + ir.w - 2, y), Colour(ImGuiCol_Separator));
                continue;
            }
            if (level.hot == static_cast<int>(i)) Highlight(list, ir);
            const ImU32 ink = Colour(e.greyed ? ImGuiCol_TextDisabled : ImGuiCol_Text);
            const float y = static_cast<float>(ir.y) + (static_cast<float>(ir.h) - text) / 2;
            if (e.checked) ImGui::RenderCheckMark(list, ImVec2(static_cast<float>(ir.x + 4), y + 2), ink, text - 4);
            DrawLabel(list, static_cast<float>(ir.x + kMenuCheckColumn), y, ink, e);
            if (!e.shortcut.empty()) {
                // Shortcuts are right-aligned against the arrow column, which is kept free even
                // for entries without a submenu, so they end on one line. With an item from 100 to
                // 300, an arrow column of 20 and a shortcut 40 wide, the text starts at 240.
                const int x = ir.x + ir.w - kMenuArrowColumn - e.shortcutWidth;
                list->AddText(ImVec2(static_cast<float>(x), y), ink, e.shortcut.c_str());
            }
            if (e.submenu >= 0) {
                ImGui::RenderArrow(list, ImVec2(static_cast<float>(ir.x + ir.w - kMenuArrowColumn + 6), y), ink,
                                   ImGuiDir_Right, 0.7f);
            }
        }
    }
}

// An SDL event as the menus' input; false for events they do not follow.
bool AsMenuInput(const SDL_Event& e, MenuInput& in) {
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            in.kind = e.type == SDL_KEYDOWN ? MenuInput::Kind::KeyDown : MenuInput::Kind::KeyUp;
            in.key = VirtualKeyOfScancode(e.key.keysym.scancode);
            in.alt = (e.key.keysym.mod & KMOD_ALT) != 0;
            // A scancode with no virtual key maps to 0 and is left to whoever handles the event
            // next.
            return in.key != 0;
        case SDL_MOUSEMOTION:
            // Mouse events that SDL makes up from touches are refused, here and for the buttons
            // below.
            if (e.motion.which == SDL_TOUCH_MOUSEID) return false;
            in.kind = MenuInput::Kind::MouseMove;
            in.x = e.motion.x;
            in.y = e.motion.y;
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.which == SDL_TOUCH_MOUSEID) return false;
            in.kind = e.type == SDL_MOUSEBUTTONDOWN ? MenuInput::Kind::MouseDown : MenuInput::Kind::MouseUp;
            in.x = e.button.x;
            in.y = e.button.y;
            return true;
        case SDL_WINDOWEVENT:
            if (e.window.event != SDL_WINDOWEVENT_FOCUS_LOST) return false;
            in.kind = MenuInput::Kind::FocusLost;
            return true;
        default: return false;
    }
}

// Covers the event types AsMenuInput accepts, so call it after that one. A result of 0 means no
// particular window, and both callers then skip their window check.
Uint32 SdlWindowOf(const SDL_Event& e) {
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: return e.key.windowID;
        case SDL_MOUSEMOTION: return e.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: return e.button.windowID;
        case SDL_WINDOWEVENT: return e.window.windowID;
        default: return 0;
    }
}

// Compares SDL's own window number with that of a WindowId; the two are separate numberings. False
// as well when the back end does not know the window.
bool IsWindow(WindowId window, Uint32 sdlId) {
    SDL_Window* sdlWindow = nullptr;
    SDL_Renderer* renderer = nullptr;
    return SdlWindowParts(window, sdlWindow, renderer) && SDL_GetWindowID(sdlWindow) == sdlId;
}

// The command is queued as a window event for the engine, with the menu id carried in the key
// field, so nothing of the engine runs inside the menu's event handling.
void SendCommand(WindowId window, uint32_t id) {
    WindowEvent e;
    e.type = WindowEventType::MenuCommand;
    e.window = window;
    e.key = static_cast<int>(id);
    SdlQueueEvent(e);
}

// --- bars ----------------------------------------------------------------------

struct BarState {
    MenuTracker tracker;
    // An overlay bar lies over the picture and takes no room; otherwise the window is grown by the
    // bar's height.
    bool overlay = false;
    bool shown = false;  // an overlay bar shows only while asked
    OverlayClientId client = kNoOverlayClient;
};
std::map<WindowId, BarState> g_bars;  // main thread only

void DrawBarClient(void* context) {
    // The context is the window's id packed into a pointer, not the address of a BarState. A draw
    // call that comes after the bar was erased therefore finds no entry and returns, where a
    // pointer would dangle.
    const auto window = static_cast<WindowId>(reinterpret_cast<intptr_t>(context));
    auto it = g_bars.find(window);
    if (it == g_bars.end()) return;
    BarState& bar = it->second;
    MenuTracker& t = bar.tracker;
    const bool measuredBefore = t.view.measured;
    Measure(t.view);
    FollowWindowSize(t, window);
    // FollowWindowSize lays out when the size changed. If the widths were measured just now but
    // the size stayed the same, this call is what brings them into the rectangles.
    if (!measuredBefore) LayOutMenus(t);
    if (!t.barVisible) return;
    ImDrawList* list = ImGui::GetForegroundDrawList();
    DrawBar(list, t);
    DrawMenus(list, t);
}

// Adding the client also moves the toolkit to this window. The client stays kNoOverlayClient when
// that fails, so a caller that needs the bar drawn must check it.
void AddBarClient(WindowId window, BarState& bar) {
    bar.client = AddOverlayClient(window, OverlayClient{"menu bar", DrawBarClient,
                                                        reinterpret_cast<void*>(static_cast<intptr_t>(window))});
}

// --- pop-ups -------------------------------------------------------------------

struct PopupState {
    MenuTracker tracker;
    WindowId window = kNoWindow;
    bool done = false;
    uint32_t chosen = 0;
};

void DrawPopupClient(void* context) {
    auto* popup = static_cast<PopupState*>(context);
    MenuTracker& t = popup->tracker;
    const bool measuredBefore = t.view.measured;
    Measure(t.view);
    FollowWindowSize(t, popup->window);
    // As with the bar, the first measuring needs a layout of its own when the window's size has
    // not changed.
    if (!measuredBefore) LayOutMenus(t);
    DrawMenus(ImGui::GetForegroundDrawList(), t);
}

bool PopupFinished(void* context) { return static_cast<PopupState*>(context)->done; }

// The modal loop calls this before the toolkit sees the event. True keeps a press or a movement
// from going further, while the loop passes releases on whatever is returned.
bool PopupTakesEvent(void* context, const SDL_Event& e) {
    auto* popup = static_cast<PopupState*>(context);
    // Closing the window or the program ends the pop-up with nothing
    // chosen; the close itself goes on to the engine.
    if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
        popup->done = true;
        return false;
    }
    MenuInput in;
    if (!AsMenuInput(e, in)) return false;
    const Uint32 sdlId = SdlWindowOf(e);
    // A press in another window of the program dismisses it, as outside it.
    if (sdlId != 0 && !IsWindow(popup->window, sdlId)) {
        if (in.kind == MenuInput::Kind::MouseDown) popup->done = true;
        // Other input there is swallowed while the pop-up runs, but a key release is not claimed.
        return in.kind != MenuInput::Kind::KeyUp;
    }
    uint32_t chosen = 0;
    const MenuOutcome outcome = FeedMenuInput(popup->tracker, in, chosen);
    if (outcome == MenuOutcome::Chosen || outcome == MenuOutcome::Dismissed) {
        popup->done = true;
        // A dismissal reports 0 whatever FeedMenuInput left in its output, so 0 means that nothing
        // was chosen.
        popup->chosen = outcome == MenuOutcome::Chosen ? chosen : 0;
    }
    RequestOverlayRedraw();
    // Loss of focus is fed to the menu, then left unclaimed so that the loop still translates it
    // for the engine.
    return in.kind != MenuInput::Kind::FocusLost;
}

}  // namespace

int SdlMenuBarHeight() { return kMenuBarHeight; }

// A null set removes the bar and gives back its room, and succeeds even if there was none.
// Otherwise the bar is made or replaced, and false means the toolkit could not attach to the
// window. The result is written inside the main-thread call and read after it.
bool SdlSetMenuBar(WindowId window, const MenuSet* set, bool overlay) {
    bool ok = false;
    RunOnMainThread([&] {
        auto it = g_bars.find(window);
        if (!set) {
            if (it != g_bars.end()) {
                RemoveOverlayClient(it->second.client);
                g_bars.erase(it);
            }
            SdlSetMenuInset(window, 0);
            ok = true;
            return;
        }
        BarState& bar = g_bars[window];
        // Open levels hold indices into the old view's menus, so they must be closed before the
        // view is replaced; DrawMenus would otherwise look them up in the new set.
        CloseMenus(bar.tracker);
        MakeMenuView(*set, bar.tracker.view);
        bar.tracker.bar = true;
        bar.tracker.barHeight = kMenuBarHeight;
        bar.overlay = overlay;
        bar.shown = false;
        // An overlay bar starts hidden until SdlShowMenuBarOverlay asks for it, also when it
        // replaces one that was showing.
        bar.tracker.barVisible = !overlay;
        // A bar that is only being replaced keeps its registered client, and with it its place in
        // the drawing order.
        if (bar.client == kNoOverlayClient || !OverlayClientPresent(bar.client)) AddBarClient(window, bar);
        if (bar.client == kNoOverlayClient) {
            g_bars.erase(window);
            return;
        }
        SdlSetMenuInset(window, overlay ? 0 : kMenuBarHeight);
        RequestOverlayRedraw();
        ok = true;
    });
    return ok;
}

void SdlShowMenuBarOverlay(WindowId window, bool shown) {
    RunOnMainThread([&] {
        auto it = g_bars.find(window);
        if (it == g_bars.end()) return;
        it->second.shown = shown;
        // A bar that is not an overlay stays visible whatever is asked. Hiding an overlay bar also
        // closes its menus, so none is left open and unseen.
        it->second.tracker.barVisible = !it->second.overlay || shown;
        if (!it->second.tracker.barVisible) CloseMenus(it->second.tracker);
        SdlRepaint(window);
    });
}

// Offers an event to the first bar that matches its window and still has a client; no further bar
// is tried. True means the event is not for the game.
bool SdlMenusTakeEvent(const SDL_Event& e) {
    MenuInput in;
    if (g_bars.empty() || !AsMenuInput(e, in)) return false;
    const Uint32 sdlId = SdlWindowOf(e);
    for (auto& [window, bar] : g_bars) {
        if (sdlId != 0 && !IsWindow(window, sdlId)) continue;
        if (!OverlayClientPresent(bar.client)) continue;  // not drawn at the moment
        const bool wasActive = MenusActive(bar.tracker);
        // The size is brought up to date before the input is fed, so a click just after a resize
        // is tested against the new layout.
        FollowWindowSize(bar.tracker, window);
        uint32_t chosen = 0;
        const MenuOutcome outcome = FeedMenuInput(bar.tracker, in, chosen);
        if (outcome == MenuOutcome::Chosen) SendCommand(window, chosen);
        // The menus can open or close on input they do not claim, so a change of activity asks for
        // a repaint too.
        if (outcome != MenuOutcome::NotMine || wasActive != MenusActive(bar.tracker)) RequestOverlayRedraw();
        // Releases and focus changes still reach the game, so nothing stays held.
        const bool release = in.kind == MenuInput::Kind::KeyUp || in.kind == MenuInput::Kind::MouseUp ||
                             in.kind == MenuInput::Kind::FocusLost;
        // A command chosen by letting go of the button is sent above, yet the release itself still
        // returns false.
        return outcome != MenuOutcome::NotMine && !release;
    }
    return false;
}

// Blocks until the pop-up ends, and returns the chosen id or 0. Zero also covers a menu that did
// not open, a close already waiting and a modal loop that ended early.
uint32_t SdlTrackPopupMenu(WindowId owner, const MenuSet& set, int root, int screenX, int screenY) {
    uint32_t chosen = 0;
    RunOnMainThread([&] {
        SDL_Window* sdlWindow = nullptr;
        SDL_Renderer* renderer = nullptr;
        PopupState popup;
        popup.window = owner;
        MakeMenuView(set, popup.tracker.view);
        int wx = 0, wy = 0;
        if (SdlWindowParts(owner, sdlWindow, renderer)) {
            SDL_GetWindowPosition(sdlWindow, &wx, &wy);
            SDL_GetWindowSize(sdlWindow, &popup.tracker.windowWidth, &popup.tracker.windowHeight);
        }
        // Screen coordinates become window ones: with the owner at (100, 50), a menu asked for at
        // (340, 210) opens at (240, 160). For an unknown owner the offset stays 0.
        StartPopupTracking(popup.tracker, root, screenX - wx, screenY - wy);
        if (popup.tracker.open.empty()) return;
        // A close taken from the host before the pop-up was asked for.
        if (SdlCloseQueued(owner) || CloseQueued(owner)) return;
        // A bar's menu closes while the pop-up has the input.
        for (auto& [window, bar] : g_bars) CloseMenus(bar.tracker);
        OverlayClient client{"pop-up menu", DrawPopupClient, &popup, PopupTakesEvent};
        const RectI& r = popup.tracker.open.front().rect;
        // The size matters when the owner cannot host the menu and a window is made for it; it is
        // then at least 160 by 60.
        RunModalOverlay(owner, client, PopupFinished, std::max(r.w, 160), std::max(r.h, 60));
        chosen = popup.done ? popup.chosen : 0;
    });
    return chosen;
}

// Registers a bar again when its client is gone, and does nothing for a window without a bar or
// with its client in place.
void SdlKeepMenuBarClient(WindowId window) {
    auto it = g_bars.find(window);
    if (it == g_bars.end() || OverlayClientPresent(it->second.client)) return;
    // Never take the toolkit from another window (a dialog running there).
    const WindowId holder = OverlayWindow();
    if (holder != kNoWindow && holder != window) return;
    AddBarClient(window, it->second);
}

// Drops the bar's record alone; the toolkit forgets the window's clients in
// OverlayWindowDestroyed.
void SdlMenuWindowDestroyed(WindowId window) { g_bars.erase(window); }

}  // namespace plat
