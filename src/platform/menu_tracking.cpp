/*
 * Turns keyboard, mouse and focus input into menu navigation for a menu bar or a pop-up, and
 * reports whether the input was used and which item was chosen. MakeMenuView first converts a
 * MenuSet into display entries; FeedMenuInput then dispatches each event to the key or mouse
 * handlers. They share one MenuTracker, whose open list runs from the outermost menu to the
 * innermost, with menu 0 serving as the bar. Opening a menu lays out the whole list again, so hit
 * tests have rectangles to work on. Layout only reads the label widths, so they must be filled in
 * before that.
 */
#include "platform/menu_tracking.h"

#include <algorithm>

#include "platform/lead_byte.h"
#include "platform/text.h"

namespace plat {

namespace {

constexpr int kVkReturn = 0x0D, kVkAlt = 0x12, kVkEscape = 0x1B, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27,
              kVkDown = 0x28, kVkF10 = 0x79;

// Virtual-key codes of digits and letters equal their ASCII digits and capitals, so a stored
// mnemonic can be compared with a key directly.
bool IsMnemonicKey(int key) { return (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'); }

// The right and bottom edges are outside, so touching rows never share a point: a row at y 10 of
// height 20 holds 10 to 29, and the next one starts at 30.
bool Contains(const RectI& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

int EntryHeight(const MenuEntry& e) { return e.separator ? kMenuSeparatorHeight : kMenuItemHeight; }

// Greyed items count here: they can be highlighted, and whoever activates an item tests greyed
// separately.
bool Selectable(const MenuEntry& e) { return !e.separator; }
bool Opens(const MenuEntry& e) { return e.submenu >= 0 && !e.greyed; }

// The next item from `from` in direction `step` that can be highlighted,
// wrapping round; -1 when there is none.
int NextItem(const std::vector<MenuEntry>& items, int from, int step) {
    const int n = static_cast<int>(items.size());
    if (n == 0) return -1;
    int i = from;
    // At most n steps: a valid start item is tried last, so a lone selectable item finds itself,
    // and a menu of separators ends with -1.
    for (int k = 0; k < n; ++k) {
        // Without a start item the search begins at item 0 going forward or n - 1 going back. The
        // double remainder keeps a backward step in range: with 4 items, from 0 by -1 gives (-1 %
        // 4 + 4) % 4 = 3.
        i = from < 0 && k == 0 ? (step > 0 ? 0 : n - 1) : ((i + step) % n + n) % n;
        if (Selectable(items[static_cast<size_t>(i)])) return i;
    }
    return -1;
}

// The first match wins when items share a mnemonic. A caption without one holds 0, which no
// mnemonic key equals.
int ItemWithMnemonic(const std::vector<MenuEntry>& items, int key) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (Selectable(items[i]) && items[i].mnemonic == key) return static_cast<int>(i);
    }
    return -1;
}

RectI SizeOfMenu(const std::vector<MenuEntry>& items) {
    int text = 0, height = 0;
    for (const MenuEntry& e : items) {
        // Label and shortcut are summed per row before the maximum is taken, so the width is that
        // of the widest single row.
        int w = e.labelWidth + (e.shortcut.empty() ? 0 : kMenuShortcutGap + e.shortcutWidth);
        text = std::max(text, w);
        height += EntryHeight(e);
    }
    return RectI{0, 0, text + kMenuCheckColumn + kMenuArrowColumn + 2 * kMenuFrame, height + 2 * kMenuFrame};
}

// Keeps a menu inside the window; a menu larger than the window starts at
// its left or top edge.
void KeepInside(RectI& r, int windowWidth, int windowHeight) {
    // In a window 640 wide, a menu 200 wide at x 500 moves to 440. One 700 wide gives 640 - 700 =
    // -60, which the outer max turns into 0.
    r.x = std::max(0, std::min(r.x, windowWidth - r.w));
    r.y = std::max(0, std::min(r.y, windowHeight - r.h));
}

bool ValidMenu(int menu) { return menu >= 0 && menu < kMenuSetSize; }

const std::vector<MenuEntry>& ItemsOf(const MenuTracker& t, int menu) { return t.view.menus[static_cast<size_t>(menu)]; }

// Opens the submenu of `item` of `menu` as the innermost open menu.
void PushMenu(MenuTracker& t, int menu, int item, bool highlightFirst) {
    // The item must satisfy Opens, because e.submenu is used as an index unchecked. The reference
    // points into the view, so growing t.open does not disturb it.
    const MenuEntry& e = ItemsOf(t, menu)[static_cast<size_t>(item)];
    OpenMenu level;
    level.menu = e.submenu;
    level.opener = item;
    level.hot = highlightFirst ? NextItem(ItemsOf(t, e.submenu), -1, 1) : -1;
    t.open.push_back(level);
    LayOutMenus(t);
}

void OpenSubmenu(MenuTracker& t, int item, bool highlightFirst) {
    PushMenu(t, t.open.back().menu, item, highlightFirst);
}

void OpenBarMenu(MenuTracker& t, int item, bool highlightFirst) {
    t.open.clear();
    // The bar item stays recorded while its menu is open, so Left, Right and Escape know where to
    // go on from. The open menu takes the keys, hence barKeyboard is off.
    t.barHot = item;
    t.barKeyboard = false;
    PushMenu(t, 0, item, highlightFirst);
}

// Callers rule out greyed items and submenu openers first.
MenuOutcome Choose(MenuTracker& t, const MenuEntry& e, uint32_t& chosen) {
    chosen = e.id;
    CloseMenus(t);
    return MenuOutcome::Chosen;
}

// A bar item worked from the keyboard or a click: its menu opens, a plain
// item is chosen.
MenuOutcome ActivateBarItem(MenuTracker& t, int item, bool highlightFirst, uint32_t& chosen) {
    // A negative item means no mnemonic matched or nothing is highlighted; the key is still used
    // up.
    if (item < 0) return MenuOutcome::Taken;
    const MenuEntry& e = ItemsOf(t, 0)[static_cast<size_t>(item)];
    if (Opens(e)) {
        OpenBarMenu(t, item, highlightFirst);
        return MenuOutcome::Taken;
    }
    // Since Opens has failed, an item with a submenu is greyed here; it gets the highlight and
    // nothing else.
    if (e.greyed || e.submenu >= 0) {
        t.barHot = item;
        return MenuOutcome::Taken;
    }
    return Choose(t, e, chosen);
}

// An item of the innermost menu worked from the keyboard.
MenuOutcome ActivateItem(MenuTracker& t, int item, uint32_t& chosen) {
    // Reached with -1 by Return without a highlight or by an unmatched mnemonic; the menu stays as
    // it is.
    if (item < 0) return MenuOutcome::Taken;
    t.open.back().hot = item;
    const MenuEntry& e = ItemsOf(t, t.open.back().menu)[static_cast<size_t>(item)];
    if (Opens(e)) {
        OpenSubmenu(t, item, true);
        return MenuOutcome::Taken;
    }
    if (e.greyed || e.submenu >= 0) return MenuOutcome::Taken;
    return Choose(t, e, chosen);
}

// The bar moves to its next or previous item; an open menu moves with it.
void MoveOnBar(MenuTracker& t, int step) {
    // The search wraps: with three selectable items, going right from item 2 reaches item 0.
    const int next = NextItem(ItemsOf(t, 0), t.barHot, step);
    if (next < 0) return;
    if (!t.open.empty() && Opens(ItemsOf(t, 0)[static_cast<size_t>(next)])) {
        OpenBarMenu(t, next, true);
        return;
    }
    // The next item has no menu to show, or none was open, so the bar itself takes the keyboard.
    t.open.clear();
    t.barHot = next;
    t.barKeyboard = true;
}

// Reports the end of a pop-up without a choice. Closing the bar's menus gives Taken or NotMine
// instead.
MenuOutcome Dismiss(MenuTracker& t) {
    CloseMenus(t);
    return MenuOutcome::Dismissed;
}

MenuOutcome KeyInMenu(MenuTracker& t, int key, uint32_t& chosen) {
    // This refers into t.open, so it must not be used after that list grows or shrinks; the calls
    // below get level.hot by value.
    OpenMenu& level = t.open.back();
    const std::vector<MenuEntry>& items = ItemsOf(t, level.menu);
    switch (key) {
        case kVkUp:
        case kVkDown: level.hot = NextItem(items, level.hot, key == kVkDown ? 1 : -1); return MenuOutcome::Taken;
        case kVkRight:
            if (level.hot >= 0 && Opens(items[static_cast<size_t>(level.hot)])) {
                OpenSubmenu(t, level.hot, true);
            } else if (t.bar) {
                MoveOnBar(t, 1);
            }
            return MenuOutcome::Taken;
        case kVkLeft:
            // The parent still highlights the item that opened the closed submenu.
            if (t.open.size() > 1) {
                t.open.pop_back();
            } else if (t.bar) {
                MoveOnBar(t, -1);
            }
            return MenuOutcome::Taken;
        case kVkReturn: return ActivateItem(t, level.hot, chosen);
        case kVkEscape:
            // Escape closes one level at a time; only a pop-up's last level ends the tracking.
            t.open.pop_back();
            if (!t.open.empty()) return MenuOutcome::Taken;
            if (!t.bar) return Dismiss(t);
            t.barKeyboard = true;  // back on the bar, its item still highlighted
            return MenuOutcome::Taken;
        default:
            if (IsMnemonicKey(key)) return ActivateItem(t, ItemWithMnemonic(items, key), chosen);
            return MenuOutcome::Taken;  // the open menu has the keyboard
    }
}

MenuOutcome KeyOnBar(MenuTracker& t, int key, uint32_t& chosen) {
    switch (key) {
        case kVkLeft:
        case kVkRight: MoveOnBar(t, key == kVkRight ? 1 : -1); return MenuOutcome::Taken;
        case kVkReturn:
        case kVkDown:
        // Up opens the menu just as Down does, with the first selectable item highlighted in both
        // cases.
        case kVkUp: return ActivateBarItem(t, t.barHot, true, chosen);
        case kVkEscape: CloseMenus(t); return MenuOutcome::Taken;
        default:
            if (IsMnemonicKey(key)) return ActivateBarItem(t, ItemWithMnemonic(ItemsOf(t, 0), key), true, chosen);
            return MenuOutcome::Taken;
    }
}

// F10, or Alt pressed and released alone: the bar takes the keyboard, or
// gives it back with whatever menus are open.
void ToggleBarKeyboard(MenuTracker& t) {
    // With the bar idle this highlights its first selectable item, or none (-1) on an empty bar,
    // which still takes the keyboard.
    if (MenusActive(t)) {
        CloseMenus(t);
    } else {
        t.barKeyboard = true;
        t.barHot = NextItem(ItemsOf(t, 0), -1, 1);
    }
}

MenuOutcome KeyDown(MenuTracker& t, const MenuInput& in, uint32_t& chosen) {
    const bool barUsable = t.bar && t.barVisible;
    if (in.key == kVkAlt) {
        // Alt alone, pressed and released, works the bar; its press is still
        // the game's while nothing is active.
        t.altAlone = barUsable;
        return MenusActive(t) ? MenuOutcome::Taken : MenuOutcome::NotMine;
    }
    // Another key pressed during Alt makes it a combination, so the release of Alt must not toggle
    // the bar.
    t.altAlone = false;
    if (in.key == kVkF10 && barUsable) {
        ToggleBarKeyboard(t);
        return MenuOutcome::Taken;
    }
    // An open menu comes before the bar, and both use up every remaining key; only with neither
    // active can a key reach the game.
    if (!t.open.empty()) return KeyInMenu(t, in.key, chosen);
    if (t.barKeyboard) return KeyOnBar(t, in.key, chosen);
    if (barUsable && in.alt && IsMnemonicKey(in.key)) {
        const int item = ItemWithMnemonic(ItemsOf(t, 0), in.key);
        // An Alt combination that matches no bar item falls through to the game.
        if (item >= 0) return ActivateBarItem(t, item, true, chosen);
    }
    return MenuOutcome::NotMine;
}

MenuOutcome KeyUp(MenuTracker& t, const MenuInput& in) {
    // The mark is set only while the bar is usable, so a pop-up ignores the release of Alt.
    if (in.key != kVkAlt || !t.altAlone) return MenuOutcome::NotMine;
    t.altAlone = false;
    ToggleBarKeyboard(t);
    return MenuOutcome::Taken;
}

// The innermost open menu under the point, or -1.
int LevelAt(const MenuTracker& t, int x, int y) {
    // Searched from the innermost outwards, because KeepInside can push a submenu over its parent
    // and the later menu must win.
    for (int k = static_cast<int>(t.open.size()) - 1; k >= 0; --k) {
        if (Contains(t.open[static_cast<size_t>(k)].rect, x, y)) return k;
    }
    return -1;
}

// The result may be a separator, so callers check Selectable; -1 covers the frame around the
// items.
int ItemAt(const MenuView& view, const OpenMenu& level, int x, int y) {
    const auto& items = view.menus[static_cast<size_t>(level.menu)];
    for (size_t i = 0; i < items.size(); ++i) {
        if (Contains(MenuItemRect(view, level, static_cast<int>(i)), x, y)) return static_cast<int>(i);
    }
    return -1;
}

int BarItemAt(const MenuTracker& t, int x, int y) {
    if (!t.bar || !t.barVisible || y < 0 || y >= t.barHeight) return -1;
    const auto& items = ItemsOf(t, 0);
    for (size_t i = 0; i < items.size(); ++i) {
        if (Contains(MenuBarItemRect(t, static_cast<int>(i)), x, y)) return static_cast<int>(i);
    }
    return -1;
}

// True also for the empty stretch beside the captions, where BarItemAt gives -1.
bool OnBar(const MenuTracker& t, int x, int y) {
    return t.bar && t.barVisible && x >= 0 && x < t.windowWidth && y >= 0 && y < t.barHeight;
}

// Highlights the item under the pointer in menu `k`, and opens its submenu
// or closes the menus beyond it.
void HoverItem(MenuTracker& t, int k, int item) {
    OpenMenu& level = t.open[static_cast<size_t>(k)];
    const auto& items = ItemsOf(t, level.menu);
    level.hot = item >= 0 && Selectable(items[static_cast<size_t>(item)]) ? item : -1;
    // While the pointer rests on the opener, its submenu stays as it is; otherwise every small
    // move would close and reopen it and lose the highlight inside.
    const bool keepChild = static_cast<size_t>(k + 1) < t.open.size() && t.open[static_cast<size_t>(k + 1)].opener == item;
    // Level k must become the innermost here, since OpenSubmenu works on the last open menu. With
    // item -1 no opener matches, so moving onto the frame closes the submenus too.
    if (!keepChild) t.open.resize(static_cast<size_t>(k + 1));
    if (!keepChild && item >= 0 && Opens(items[static_cast<size_t>(item)])) OpenSubmenu(t, item, false);
}

MenuOutcome Mouse(MenuTracker& t, const MenuInput& in, uint32_t& chosen) {
    const int k = LevelAt(t, in.x, in.y);
    const int item = k >= 0 ? ItemAt(t.view, t.open[static_cast<size_t>(k)], in.x, in.y) : -1;
    const int barItem = BarItemAt(t, in.x, in.y);
    const bool active = MenusActive(t);
    switch (in.kind) {
        case MenuInput::Kind::MouseMove:
            // One pixel away from the opening point is enough, and the mark stays set if the
            // pointer returns: for a pop-up at 100, 80, a move to 101, 80 lets the next release
            // choose.
            if (t.popupMenu >= 0 && (in.x != t.popupX || in.y != t.popupY)) t.pointerMoved = true;
            // Open menus are tested before the bar, because a tall one shifted up by KeepInside
            // can cover it.
            if (k >= 0) {
                HoverItem(t, k, item);
                return MenuOutcome::Taken;
            }
            // Along the bar while one of its menus is open, the open menu follows.
            if (barItem >= 0 && !t.open.empty() && t.popupMenu < 0 && barItem != t.open.front().opener &&
                Opens(ItemsOf(t, 0)[static_cast<size_t>(barItem)])) {
                OpenBarMenu(t, barItem, false);
            }
            return active ? MenuOutcome::Taken : MenuOutcome::NotMine;
        case MenuInput::Kind::MouseDown:
            t.pressSeen = true;
            if (k >= 0) {
                // A press only highlights or opens; the choice is made on release, so the pointer
                // can still slide to another item.
                HoverItem(t, k, item);
                return MenuOutcome::Taken;
            }
            if (barItem >= 0 && t.popupMenu < 0) {
                const MenuEntry& e = ItemsOf(t, 0)[static_cast<size_t>(barItem)];
                if (!t.open.empty() && t.open.front().opener == barItem) {
                    CloseMenus(t);  // a second press on its caption closes the menu
                } else if (Opens(e)) {
                    OpenBarMenu(t, barItem, false);
                } else {
                    CloseMenus(t);
                    t.barHot = barItem;
                    // A plain item is remembered until the release, and is chosen only if that
                    // happens over the same item. Greyed ones store -1 and so cannot be chosen.
                    t.barPressed = e.greyed || e.submenu >= 0 ? -1 : barItem;
                }
                return MenuOutcome::Taken;
            }
            // A press anywhere else closes the menus and is theirs.
            if (t.popupMenu >= 0) return Dismiss(t);
            if (active) {
                CloseMenus(t);
                return MenuOutcome::Taken;
            }
            // The empty part of the bar also keeps its presses from the game.
            return OnBar(t, in.x, in.y) ? MenuOutcome::Taken : MenuOutcome::NotMine;
        case MenuInput::Kind::MouseUp: {
            const int pressed = t.barPressed;
            t.barPressed = -1;
            if (pressed >= 0 && barItem == pressed) return Choose(t, ItemsOf(t, 0)[static_cast<size_t>(pressed)], chosen);
            // Released away from the pressed item: nothing is chosen and its highlight goes.
            if (pressed >= 0 && !active) t.barHot = -1;
            if (k >= 0 && item >= 0) {
                const MenuEntry& e = ItemsOf(t, t.open[static_cast<size_t>(k)].menu)[static_cast<size_t>(item)];
                // The release of the press that opened a pop-up chooses
                // nothing until the pointer has moved.
                const bool meant = t.popupMenu < 0 || t.pressSeen || t.pointerMoved;
                if (meant && Selectable(e) && !e.greyed && e.submenu < 0) return Choose(t, e, chosen);
            }
            return active || pressed >= 0 ? MenuOutcome::Taken : MenuOutcome::NotMine;
        }
        default: return MenuOutcome::NotMine;
    }
}

}  // namespace

// Splits a caption at its first tab into label and shortcut and takes out the mnemonic mark.
// "&File\tCtrl+F" gives the mnemonic F, the label "File", the shortcut "Ctrl+F" and mnemonicAt 0.
// "&&" yields one literal ampersand.
void SplitMenuCaption(const std::string& cp932, MenuEntry& entry) {
    std::string text;
    entry.mnemonic = 0;
    size_t markedAt = std::string::npos;
    for (size_t i = 0; i < cp932.size(); ++i) {
        const auto c = static_cast<unsigned char>(cp932[i]);
        // Both bytes of a double-byte character are copied together, so the second is never
        // examined as a character of its own.
        if (IsCp932LeadByte(c) && i + 1 < cp932.size()) {
            text += cp932[i];
            text += cp932[++i];
        } else if (c == '&') {
            // A lone ampersand at the end is dropped.
            if (i + 1 >= cp932.size()) continue;
            const auto next = static_cast<unsigned char>(cp932[i + 1]);
            if (next == '&') {
                text += cp932[++i];
            } else if (entry.mnemonic == 0 && next < 0x80) {
                const char upper = static_cast<char>(next >= 'a' && next <= 'z' ? next - 'a' + 'A' : next);
                // Only the first usable mark counts. The ampersand is dropped either way, and the
                // marked character is added as ordinary text on the next round.
                if (IsMnemonicKey(upper)) {
                    entry.mnemonic = upper;
                    markedAt = text.size();
                }
            }
        } else {
            text += cp932[i];
        }
    }
    // Without a tab this is npos, and substr(0, npos) makes the whole text the label. mnemonicAt
    // is a byte offset into the UTF-8 label, so the text before the mark is converted to measure
    // it: one half-width katakana ahead of the mark is 1 byte in CP932 but 3 in UTF-8.
    const size_t tab = text.find('\t');
    entry.label = Cp932ToUtf8(text.substr(0, tab));
    entry.shortcut = tab == std::string::npos ? std::string() : Cp932ToUtf8(text.substr(tab + 1));
    // The mark is underlined in the caption, not in the shortcut text.
    entry.mnemonicAt = markedAt < tab && markedAt != std::string::npos
                           ? static_cast<int>(Cp932ToUtf8(text.substr(0, markedAt)).size())
                           : -1;
}

void MakeMenuView(const MenuSet& set, MenuView& view) {
    // The new entries have not been given any widths, so sizes from an earlier view no longer
    // apply.
    view.measured = false;
    for (int m = 0; m < kMenuSetSize; ++m) {
        auto& out = view.menus[static_cast<size_t>(m)];
        out.clear();
        // A menu not created stays an empty list, so item numbers in the view match those in the
        // set.
        if (!set.menus[static_cast<size_t>(m)].created) continue;
        for (const MenuItem& item : set.menus[static_cast<size_t>(m)].items) {
            MenuEntry e;
            e.id = item.id;
            e.separator = item.separator;
            e.greyed = item.greyed;
            e.checked = item.checked;
            // Only a later menu can be a submenu, so opening menus always ends.
            e.submenu = !item.separator && item.submenu > m && item.submenu < kMenuSetSize ? item.submenu : -1;
            if (!e.separator) SplitMenuCaption(item.caption, e);
            out.push_back(std::move(e));
        }
    }
}

void StartPopupTracking(MenuTracker& t, int menu, int x, int y) {
    // This must come first, since CloseMenus also resets popupMenu.
    CloseMenus(t);
    t.bar = false;
    t.popupMenu = ValidMenu(menu) ? menu : -1;
    t.popupX = x;
    t.popupY = y;
    t.pressSeen = false;
    t.pointerMoved = false;
    // A menu index outside 0 to 127 opens nothing and leaves the tracker inactive.
    if (t.popupMenu < 0) return;
    OpenMenu level;
    level.menu = menu;
    t.open.push_back(level);
    LayOutMenus(t);
}

MenuOutcome FeedMenuInput(MenuTracker& t, const MenuInput& input, uint32_t& chosen) {
    // Zero unless the outcome is Chosen, so an id from an earlier call cannot linger.
    chosen = 0;
    // Hiding the bar drops its open menus at the next input, and that input goes to the game.
    if (t.bar && !t.barVisible && t.popupMenu < 0) {
        CloseMenus(t);
        return MenuOutcome::NotMine;
    }
    switch (input.kind) {
        case MenuInput::Kind::KeyDown: return KeyDown(t, input, chosen);
        case MenuInput::Kind::KeyUp: return KeyUp(t, input);
        case MenuInput::Kind::FocusLost:
            // The release of Alt may go to another window, so the pending mark is cleared.
            t.altAlone = false;
            if (t.popupMenu >= 0) return Dismiss(t);
            CloseMenus(t);
            // The bar's menus close, but the loss of focus is still passed on.
            return MenuOutcome::NotMine;
        default: return Mouse(t, input, chosen);
    }
}

// Resets navigation state only: the view, the bar flags and altAlone keep their values.
void CloseMenus(MenuTracker& t) {
    t.open.clear();
    t.barKeyboard = false;
    t.barHot = -1;
    t.barPressed = -1;
    t.popupMenu = -1;
}

bool MenusActive(const MenuTracker& t) { return !t.open.empty() || t.barKeyboard; }

RectI MenuBarItemRect(const MenuTracker& t, int item) {
    int x = 0;
    const auto& items = ItemsOf(t, 0);
    for (int i = 0; i < item && static_cast<size_t>(i) < items.size(); ++i) {
        x += items[static_cast<size_t>(i)].labelWidth + 2 * kMenuBarItemPad;
    }
    // An index past the end gives width 0, which Contains never matches.
    const int w = static_cast<size_t>(item) < items.size() ? items[static_cast<size_t>(item)].labelWidth + 2 * kMenuBarItemPad : 0;
    return RectI{x, 0, w, t.barHeight};
}

// The level must have been laid out, because rows are stacked down from its rect, inside the
// frame.
RectI MenuItemRect(const MenuView& view, const OpenMenu& level, int item) {
    const auto& items = view.menus[static_cast<size_t>(level.menu)];
    int y = level.rect.y + kMenuFrame;
    for (int i = 0; i < item && static_cast<size_t>(i) < items.size(); ++i) y += EntryHeight(items[static_cast<size_t>(i)]);
    const int h = static_cast<size_t>(item) < items.size() ? EntryHeight(items[static_cast<size_t>(item)]) : 0;
    return RectI{level.rect.x + kMenuFrame, y, level.rect.w - 2 * kMenuFrame, h};
}

// Works from the outermost menu inwards, because each submenu is placed from its parent's final
// rect.
void LayOutMenus(MenuTracker& t) {
    for (size_t k = 0; k < t.open.size(); ++k) {
        OpenMenu& level = t.open[k];
        RectI r = SizeOfMenu(ItemsOf(t, level.menu));
        if (k == 0 && t.popupMenu >= 0) {
            r.x = t.popupX;
            r.y = t.popupY;
        } else if (k == 0) {
            // Below its caption on the bar.
            const RectI caption = MenuBarItemRect(t, level.opener);
            r.x = caption.x;
            r.y = t.barHeight;
        } else {
            // Beside the item that opened it: to the right, else to the left.
            const OpenMenu& parent = t.open[k - 1];
            const RectI item = MenuItemRect(t.view, parent, level.opener);
            r.x = parent.rect.x + parent.rect.w;
            // With a window 640 wide and a parent at 500 of width 120, a submenu of width 100
            // would end at 720, so it goes to 500 - 100 = 400.
            if (r.x + r.w > t.windowWidth) r.x = parent.rect.x - r.w;
            // Raised by the frame so that the submenu's first row lines up with the item that
            // opened it.
            r.y = item.y - kMenuFrame;
        }
        // Applied last, as the left-hand position may be negative and a long menu may run past the
        // bottom.
        KeepInside(r, t.windowWidth, t.windowHeight);
        level.rect = r;
    }
}

}  // namespace plat
