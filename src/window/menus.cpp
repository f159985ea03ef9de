/*
 * Flattens parts of the menu tree into numbered menus and hands them to the host as the menu bar,
 * the script pop-up or the tray menu. BuildMenuLevel does the flattening and numbers menus through
 * the shared g_menuBuildCounter, so one set must be finished before the next is begun. The bar is
 * attached as soon as it is built; pop-ups are built first, requested with a cursor position and
 * tracked later. UpdateMenuBarWindow shows and hides the bar in fullscreen, and the last functions
 * free tree nodes and their records.
 */
#include "window/menus.h"

#include "core/errors.h"
#include "core/object_tree.h"
#include "core/types/cg_record.h"
#include "core/types/menu_item_record.h"
#include "core/types/object_node.h"
#include "core/utilities.h"
#include "render/present.h"
#include "render/presented_frame.h"
#include "vm/command_ids.h"
#include "vm/script_data.h"
#include "window/window.h"
#include "window/window_proc.h"

plat::MenuSet g_menuHandles[kMenuSetCount];
// The number the next menu will take. Callers of BuildMenuLevel set it first: 0 for the bar, 1 for
// a pop-up set, whose menu 0 is the wrapper.
int32_t g_menuBuildCounter = 0;
uint8_t g_popupMenuRequest = 0;
int32_t g_popupMenuPosX = 0, g_popupMenuPosY = 0;
uint8_t g_trayIconShown = 0;
plat::TrayIcon g_trayIconData;
int32_t g_menuBarHeight = 0;
uint8_t g_menuBarShown = 1;

namespace {

// The host window the bar of set 0 is on, so it comes off before the set goes.
plat::WindowId g_menuBarHost = plat::kNoWindow;
// How the bar was attached. Detaching passes the same value, because g_fullscreen may have changed
// in between.
bool g_menuBarOverlay = false;

WindowRecord* MainWindow() { return g_windows[0]; }

plat::WindowId MainHostWindow() {
    WindowRecord* main = MainWindow();
    return main && WindowAlive(main) ? main->mHwnd : plat::kNoWindow;
}

// A created menu may still have no items; the flag tells it apart from a slot that is not in use.
void CreateMenuAt(int set, int index) {
    plat::Menu& menu = g_menuHandles[set].menus[index];
    menu.created = true;
    menu.items.clear();
}

// Needs-present, full redraw and the whole image dirty, for the main
// window's layer set when it has one.
void FlagFullRedraw(WindowRecord* window) {
    if (!window || !window->mLayerSet) return;
    auto* set = static_cast<CGRecord*>(window->mLayerSet->mPayload);
    if (!set) return;
    set->mChanged = 1;
    set->mFullRedraw = 1;
    set->mDirty = 1;
    // The right and bottom edges are inclusive: a 640 x 480 set gets 639 and 479.
    set->mDirtyRect = Rect64{0, 0, int64_t{set->mWidth} - 1, int64_t{set->mHeight} - 1};
}

// The cursor's screen position, from its place in the main window.
void CursorScreenPosition(int32_t& x, int32_t& y) {
    // Adds the window's position to the cursor's place inside it. Without a live main window the
    // result stays 0, 0.
    x = y = 0;
    const plat::WindowId host = MainHostWindow();
    if (host == plat::kNoWindow) return;
    int cx = 0, cy = 0, wx = 0, wy = 0;
    uint32_t buttons = 0;
    plat::Windows().GetMouseState(host, cx, cy, buttons);
    plat::Windows().GetPosition(host, wx, wy);
    x = cx + wx;
    y = cy + wy;
}

// Forgetting the host window makes a second call do nothing.
void DetachMenuBar() {
    if (g_menuBarHost == plat::kNoWindow) return;
    plat::Windows().SetMenuBar(g_menuBarHost, nullptr, g_menuBarOverlay);
    g_menuBarHost = plat::kNoWindow;
    g_menuBarOverlay = false;
}

}  // namespace

// Takes the next number for this level, then fills it depth first. For a bar with two groups of
// plain items, the level itself is menu 0, the first group 1 and the second 2. It returns -1 when
// the numbers run out, and every level above then stops too.
int BuildMenuLevel(int set, ObjectNode* node) {
    const int b = g_menuBuildCounter;
    g_menuBuildCounter = b + 1;
    // Keeps the counter a valid index after each successful call, so the CreateMenuAt below stays
    // in range. The last slot is therefore never filled.
    if (b + 1 >= plat::kMenuSetSize) return -1;
    plat::Menu& menu = g_menuHandles[set].menus[b];
    for (ObjectNode* child = node ? node->mFirstChild : nullptr; child; child = child->mNext) {
        const auto* record = static_cast<const MenuItemRecord*>(child->mPayload);
        if (!record || !record->mShown) continue;
        plat::MenuItem item;
        item.id = static_cast<uint32_t>(record->mCommandId);
        item.greyed = record->mEnabled == 0;
        item.checked = record->mChecked == 1;
        // An empty caption means a separator, and any children it has are not built.
        if (record->mCaption[0] == 0) {
            item.separator = true;
            item.greyed = true;
        } else {
            item.caption = record->mCaption;
            if (child->mIsGroup && child->mFirstChild) {
                // The recursive call takes exactly this number, so nothing may change the counter
                // between here and that call. A group without children becomes a plain item.
                item.submenu = g_menuBuildCounter;
                CreateMenuAt(set, item.submenu);
            }
        }
        // Added before the recursion, so the item is still there if its submenu fails and a pop-up
        // is shown partly built.
        menu.items.push_back(item);
        if (item.submenu >= 0 && BuildMenuLevel(set, child) < 0) return -1;
    }
    return 0;
}

void DestroyMenuSet(int set) {
    if (set < 0 || set >= kMenuSetCount) return;
    // The host was given this set's address, so the bar comes off before its menus are emptied.
    if (set == kMenuBarSet) DetachMenuBar();
    for (plat::Menu& menu : g_menuHandles[set].menus) {
        menu.created = false;
        menu.items.clear();
    }
}

// Takes the bar off its current window first, so that it is on one window at a time.
void AttachMenuBar(WindowRecord* window) {
    if (!window || !WindowAlive(window)) return;
    DetachMenuBar();
    // In fullscreen the bar belongs to the menu-bar window, shown from the
    // frame step while the cursor is at the top.
    const bool overlay = g_fullscreen && window->mIndex == 0;
    // Marked hidden, so UpdateMenuBarWindow shows it the next time the cursor is at the top.
    if (overlay) g_menuBarShown = 0;
    plat::Windows().SetMenuBar(window->mHwnd, &g_menuHandles[kMenuBarSet], overlay);
    g_menuBarHost = window->mHwnd;
    g_menuBarOverlay = overlay;
}

// An empty path removes the bar and counts as success. The node is looked up before the old set is
// destroyed, so an unknown path is reported and leaves the present bar in place. Running out of
// menus returns 0, with no bar.
int BuildMenuBar(const char* path, WindowRecord* window) {
    if (!path || path[0] == 0) {
        DestroyMenuSet(kMenuBarSet);
        g_menuBuildCounter = 0;
        return 0;
    }
    ObjectNode* node = FindNodeByPath(g_menuRoot, path, 1);
    if (!node) {
        ReportErrorAt(101250, 1, CommandName(kCmdWindowSet), path);
        return -1;
    }
    DestroyMenuSet(kMenuBarSet);
    CreateMenuAt(kMenuBarSet, 0);
    g_menuBuildCounter = 0;
    if (BuildMenuLevel(kMenuBarSet, node) == 0) {
        AttachMenuBar(window);
    } else {
        // Too many menus: no bar at all, and nothing left that looks like one.
        DestroyMenuSet(kMenuBarSet);
    }
    return 0;
}

int BuildMenuBarOfWindow(WindowRecord* window) { return window ? BuildMenuBar(window->mMenuPath, window) : 0; }

// Drops the result, to fit the void signature of g_rebuildMenuBarHook.
void RebuildMenuBarOfWindow(WindowRecord* window) { BuildMenuBarOfWindow(window); }

// Leaves the bar alone when it is on another window.
void DetachMenuBarOfWindow(WindowRecord* window) {
    if (window && g_menuBarHost != plat::kNoWindow && g_menuBarHost == window->mHwnd) DetachMenuBar();
}

// Menu 0 holds a single wrapper item that points at menu 1, and the node's children go into menu
// 1. TrackRequestedPopupMenu follows that pointer and displays menu 1, so the wrapper's caption is
// not part of what it tracks.
void BuildPopupMenuSet(int set, ObjectNode* node) {
    DestroyMenuSet(set);
    CreateMenuAt(set, 0);
    g_menuBuildCounter = 1;
    CreateMenuAt(set, 1);
    plat::MenuItem wrapper;
    wrapper.id = 1;
    wrapper.caption = "MENUSET";
    wrapper.submenu = 1;
    g_menuHandles[set].menus[0].items.push_back(wrapper);
    // A tree too large is shown as far as it was built.
    BuildMenuLevel(set, node);
}

// The position is fixed now, so the menu opens where the cursor was at the request even if it
// moves before tracking starts.
void RequestPopupMenu(int set) {
    g_popupMenuRequest = static_cast<uint8_t>(set);
    CursorScreenPosition(g_popupMenuPosX, g_popupMenuPosY);
}

// False means nothing was tracked, and the 0 in command is then no answer from the user.
bool TrackRequestedPopupMenu(int set, uint64_t& command) {
    command = 0;
    if (set != kPopupMenuSet && set != kTrayMenuSet) return false;
    const plat::Menu& top = g_menuHandles[set].menus[0];
    // A tray click before any tray menu was built has nothing to show, and
    // must not overwrite a command the script has not read yet.
    if (!top.created || top.items.empty() || top.items[0].submenu < 0) return false;
    command = plat::Windows().TrackPopupMenu(MainHostWindow(), g_menuHandles[set], top.items[0].submenu,
                                             g_popupMenuPosX, g_popupMenuPosY);
    return true;
}

// Only the low 16 bits carry the command number: 0x10005 gives 5.
void OnMenuCommand(uint64_t wParam) { g_menuCommand = static_cast<int64_t>(wParam & 0xFFFF); }

void CreateMenuBarWindow() {
    g_menuBarHeight = plat::Windows().MenuBarHeight();
    // Starting as shown makes the first update put the bar away, unless the cursor is at the top
    // in fullscreen.
    g_menuBarShown = 1;
}

// Acts only on a change, with g_menuBarShown as the memory between calls. After fullscreen ends,
// the first call clears it and hides an overlay that is still attached.
void UpdateMenuBarWindow() {
    WindowRecord* main = MainWindow();
    const plat::WindowId host = MainHostWindow();
    if (!g_fullscreen) {
        if (g_menuBarShown == 1) {
            g_menuBarShown = 0;
            if (g_menuBarOverlay && g_menuBarHost != plat::kNoWindow) {
                plat::Windows().ShowMenuBarOverlay(g_menuBarHost, false);
            }
        }
        return;
    }
    if (!main || host == plat::kNoWindow) return;
    int32_t y = main->mMouseY;
    if (y < g_menuBarHeight) {
        if (!g_menuBarShown && g_menuHandles[kMenuBarSet].menus[0].created) {
            g_menuBarShown = 1;
            plat::Windows().ShowMenuBarOverlay(host, true);
        }
        // mMouseY is in game coordinates, while the bar's height comes from the host, so near the
        // top the position is read again from the window itself.
        int cx = 0, cy = 0;
        uint32_t buttons = 0;
        plat::Windows().GetMouseState(host, cx, cy, buttons);
        y = cy;
    }
    if (y >= g_menuBarHeight && g_menuBarShown) {
        g_menuBarShown = 0;
        plat::Windows().ShowMenuBarOverlay(host, false);
        // The bar covered part of the image, so the whole set is marked for drawing again.
        FlagFullRedraw(main);
    }
}

// Goes through DestroyMenuSet, so the bar is also taken off its window.
void DestroyMenus() {
    for (int set = 0; set < kMenuSetCount; ++set) DestroyMenuSet(set);
}

void RemoveTrayIcon() {
    if (!g_trayIconShown) return;
    g_trayIconShown = 0;
    plat::Windows().RemoveTrayIcon();
}

// Only the main window's notifications are handled; for others it returns false. A single left
// click brings the window forward and presents it, while a double or right click also requests the
// tray menu, which is tracked later.
bool OnTrayNotify(WindowRecord* window, plat::TrayClick click) {
    WindowRecord* main = MainWindow();
    if (!window || window != main) return false;
    switch (click) {
        case plat::TrayClick::LeftDown:
            plat::Windows().Raise(window->mHwnd);
            PresentWindow(window);
            break;
        case plat::TrayClick::LeftDouble:
        case plat::TrayClick::RightDown:
            plat::Windows().Raise(window->mHwnd);
            FlagFullRedraw(window);
            RequestPopupMenu(kTrayMenuSet);
            break;
        case plat::TrayClick::Other: break;
    }
    return true;
}

// Removes one node and does not visit its children, so a group goes through DeleteMenuTree. It is
// unlinked first, so the parent's list does not keep a pointer to freed storage, and the payload
// pointer is cleared once its block is freed.
void DeleteMenuNode(ObjectNode* node) {
    if (!node) return;
    UnlinkNodeFromParent(node);
    FreeBlock(node->mPayload);
    node->mPayload = nullptr;
    DestroyNodeStorage(node);
}

void DeleteMenuChildren(ObjectNode* node) {
    if (!node) return;
    ObjectNode* child = node->mFirstChild;
    while (child) {
        // Read before the child is deleted, as its links go with it.
        ObjectNode* next = child->mNext;
        if (child->mIsGroup) DeleteMenuChildren(child);
        DeleteMenuNode(child);
        child = next;
    }
}

// Children go first, while the node that leads to them still exists.
void DeleteMenuTree(ObjectNode* node) {
    DeleteMenuChildren(node);
    DeleteMenuNode(node);
}

// Resets the records without calling the host, so a bar or icon already displayed is forgotten,
// not removed.
void ResetMenusForTests() {
    g_menuBarHost = plat::kNoWindow;
    g_menuBarOverlay = false;
    for (plat::MenuSet& set : g_menuHandles) {
        for (plat::Menu& menu : set.menus) {
            menu.created = false;
            menu.items.clear();
        }
    }
    g_menuBuildCounter = 0;
    g_popupMenuRequest = 0;
    g_popupMenuPosX = g_popupMenuPosY = 0;
    g_trayIconShown = 0;
    g_trayIconData = plat::TrayIcon{};
    g_menuBarHeight = 0;
    g_menuBarShown = 1;
}
