// Drawn menus as the user works them: a window's bar with its drop-down
// menus, or a pop-up menu, followed through mouse and keyboard input. The
// rules live here, apart from the drawing, so they hold without a display.
// Coordinates are pixels of the host window (its bar included); keys are
// the engine's virtual-key numbers.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/menu_model.h"
#include "platform/window_host.h"

namespace plat {

// Geometry of the drawn menus. A bar is the toolkit's 15-pixel text with
// its frame padding above and below.
constexpr int kMenuBarHeight = 21;
constexpr int kMenuBarItemPad = 8;  // each side of a bar caption
constexpr int kMenuItemHeight = 20;
constexpr int kMenuSeparatorHeight = 7;
constexpr int kMenuFrame = 3;        // border and padding around a menu's items
constexpr int kMenuCheckColumn = 20;  // the tick, left of the captions
constexpr int kMenuArrowColumn = 20;  // the submenu arrow, right of them
constexpr int kMenuShortcutGap = 24;

// An item as drawn: the caption without its "&" marks, split at its tab.
struct MenuEntry {
    std::string label, shortcut;  // UTF-8
    char mnemonic = 0;            // the upper-case ASCII letter or digit after "&"; 0 none
    int mnemonicAt = -1;          // its byte offset in `label`, underlined when drawn; -1 none
    uint32_t id = 0;
    bool separator = false, greyed = false, checked = false;
    int submenu = -1;  // a later menu of the set, or -1
    int labelWidth = 0, shortcutWidth = 0;  // measured by the drawing code
    int underlineX = 0, underlineWidth = 0; // the marked character's place in the label, likewise
};

struct MenuView {
    std::array<std::vector<MenuEntry>, kMenuSetSize> menus;
    bool measured = false;
};

// A caption as the host menus show it: "&" marks the next character (its
// mnemonic) and is dropped, "&&" is one "&", a tab starts the shortcut.
void SplitMenuCaption(const std::string& cp932, MenuEntry& entry);
void MakeMenuView(const MenuSet& set, MenuView& view);

struct OpenMenu {
    int menu = 0;
    int opener = -1;  // the item of the level above (or of the bar) that opened it
    int hot = -1;     // the highlighted item
    RectI rect;
};

struct MenuTracker {
    MenuView view;
    int windowWidth = 0, windowHeight = 0;
    // A bar: menu 0's items across the top of the window, `barHeight` high.
    bool bar = false;
    bool barVisible = true;
    int barHeight = 0;
    int barHot = -1;            // the highlighted bar item
    bool barKeyboard = false;   // the bar has the keyboard, no menu open
    bool altAlone = false;      // Alt is down and nothing else was pressed
    int barPressed = -1;        // a plain bar item pressed, chosen on release
    // A pop-up: menu `popupMenu` at (popupX, popupY), until chosen or dismissed.
    int popupMenu = -1;
    int popupX = 0, popupY = 0;
    bool pressSeen = false, pointerMoved = false;
    std::vector<OpenMenu> open;  // the open menus, outermost first
};

struct MenuInput {
    enum class Kind : uint8_t { KeyDown, KeyUp, MouseMove, MouseDown, MouseUp, FocusLost };
    Kind kind = Kind::KeyDown;
    int key = 0;       // virtual key
    bool alt = false;  // Alt held with the key
    int x = 0, y = 0;
};

enum class MenuOutcome : uint8_t {
    NotMine,    // the input is the game's
    Taken,      // the menus used it
    Chosen,     // an item was chosen: its id in `chosen`; the menus closed
    Dismissed,  // a pop-up closed with nothing chosen
};

// Opens a pop-up of `menu` with its top-left corner at (x, y), kept inside
// the window.
void StartPopupTracking(MenuTracker& t, int menu, int x, int y);
MenuOutcome FeedMenuInput(MenuTracker& t, const MenuInput& input, uint32_t& chosen);
// Closes every menu and gives up the keyboard.
void CloseMenus(MenuTracker& t);
// Whether the menus have the keyboard (a menu is open or the bar is active).
bool MenusActive(const MenuTracker& t);
// Places the open menus again (after measuring, or a change of window size).
void LayOutMenus(MenuTracker& t);

RectI MenuBarItemRect(const MenuTracker& t, int item);
RectI MenuItemRect(const MenuView& view, const OpenMenu& level, int item);

}  // namespace plat
