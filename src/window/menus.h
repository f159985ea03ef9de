// Menus built from the menu tree ("M0"): the menu bar, the script pop-up and
// the tray menu, each a set of up to 127 menus handed to the window back end;
// the deferred pop-up, the fullscreen menu-bar window and the tray icon.
#pragma once
#include <cstdint>

#include "platform/menu_model.h"

struct ObjectNode;
struct WindowRecord;

constexpr int kMenuSetCount = 3;
constexpr int kMenuBarSet = 0, kPopupMenuSet = 1, kTrayMenuSet = 2;

// A menu of a set exists while its `created` is set; index 0 is the top menu.
extern plat::MenuSet g_menuHandles[kMenuSetCount];
extern int32_t g_menuBuildCounter;
// 0 none, 1 the script pop-up, 2 the tray menu; shown by the next frame at
// the screen position.
extern uint8_t g_popupMenuRequest;
extern int32_t g_popupMenuPosX, g_popupMenuPosY;
extern uint8_t g_trayIconShown;
extern plat::TrayIcon g_trayIconData;
// The fullscreen menu-bar window: its height and whether it shows.
extern int32_t g_menuBarHeight;
extern uint8_t g_menuBarShown;

constexpr size_t kMenuCaptionBytes = 260;
constexpr size_t kTrayTooltipBytes = 63;

// Builds set 0 from the group at a resolved path and attaches it to the
// window; an empty path removes the bar. -1 after a fatal report (no such
// group); a tree too large for a set leaves no bar and still gives 0.
int BuildMenuBar(const char* path, WindowRecord* window);
// The bar of a window from its menu path (command 105, fullscreen changes),
// and taking it off the window it is on.
int BuildMenuBarOfWindow(WindowRecord* window);
void RebuildMenuBarOfWindow(WindowRecord* window);
void DetachMenuBarOfWindow(WindowRecord* window);
// Fills menu g_menuBuildCounter of the set from the node's shown children,
// recursing into groups with children; -1 when the set would pass 127 menus.
int BuildMenuLevel(int set, ObjectNode* node);
// Removes every menu of the set; the bar is taken off its window first.
void DestroyMenuSet(int set);
void AttachMenuBar(WindowRecord* window);
// Sets 1 and 2: a top menu whose single item "MENUSET" opens the node's menu.
void BuildPopupMenuSet(int set, ObjectNode* node);
// The pop-up of a set is shown by the next frame at the cursor.
void RequestPopupMenu(int set);

// Frame step: shows the requested pop-up and gives the chosen id (0 for
// none); false when the set has no menu to show, and nothing is posted.
bool TrackRequestedPopupMenu(int set, uint64_t& command);
// A menu command reaching the window: the script sees its low 16 bits.
void OnMenuCommand(uint64_t wParam);

void CreateMenuBarWindow();
void UpdateMenuBarWindow();
// Shutdown and the main window's end: every set, or the bar's only.
void DestroyMenus();

void RemoveTrayIcon();
// A click on the tray icon; true when it was the main window's.
bool OnTrayNotify(WindowRecord* window, plat::TrayClick click);

// Menu nodes with their records.
void DeleteMenuNode(ObjectNode* node);
void DeleteMenuChildren(ObjectNode* node);
void DeleteMenuTree(ObjectNode* node);

void ResetMenusForTests();
