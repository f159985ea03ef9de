// Menus and the tray icon as the engine hands them to a window back end. A
// menu set holds up to 128 menus; an item opens another menu of the same set
// by its index. Captions and tooltips are CP932.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

constexpr int kMenuSetSize = 128;

struct MenuItem {
    uint32_t id = 0;
    std::string caption;  // empty for a separator
    bool separator = false;
    bool greyed = false;  // shown, but cannot be chosen
    bool checked = false;
    int submenu = -1;     // the menu it opens; -1 for none
};

struct Menu {
    bool created = false;
    std::vector<MenuItem> items;
};

struct MenuSet {
    std::array<Menu, kMenuSetSize> menus;
};

// Tray icon: a 16 x 16 B,G,R,A image (rows top-down), or the program's own
// icon, and a tooltip of at most 63 bytes.
constexpr int kTrayIconSize = 16;
struct TrayIcon {
    bool hasImage = false;
    std::array<uint8_t, kTrayIconSize * kTrayIconSize * 4> bgra{};
    std::string tooltip;
};

// What a click on the tray icon was (WindowEvent::button of a TrayClick).
enum class TrayClick : int { LeftDown = 1, LeftDouble = 2, RightDown = 3, Other = 4 };

}  // namespace plat
