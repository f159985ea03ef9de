// Drawn menus worked by mouse and keyboard, without a display: captions and
// their "&" letters, where menus open and how they stay inside the window,
// and what each key and click does to a pop-up and to a bar.
#include "platform/menu_tracking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using plat::MenuInput;
using plat::MenuOutcome;
using Kind = MenuInput::Kind;

constexpr int kReturn = 0x0D, kAlt = 0x12, kEscape = 0x1B, kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28,
              kF10 = 0x79;

plat::MenuItem Item(const char* caption, uint32_t id, int submenu = -1, bool greyed = false) {
    plat::MenuItem item;
    item.caption = caption;
    item.id = id;
    item.submenu = submenu;
    item.greyed = greyed;
    item.separator = caption[0] == '\0';
    return item;
}

// Menu 1 (a pop-up or the bar's "File"): Open, a separator, a greyed item,
// a submenu (menu 2), and Quit. The bar (menu 0): File, Help (menu 3), and
// a plain item.
plat::MenuSet TestSet() {
    plat::MenuSet set;
    for (int m = 0; m < 4; ++m) set.menus[m].created = true;
    set.menus[0].items = {Item("&File", 1, 1), Item("&Help", 2, 3), Item("&Now", 9)};
    set.menus[1].items = {Item("&Open\tCtrl+O", 11), Item("", 0), Item("&Grey", 12, -1, true), Item("&More", 13, 2),
                          Item("&Quit", 14)};
    set.menus[2].items = {Item("&Deep", 21), Item("D&eeper", 22)};
    set.menus[3].items = {Item("&About", 31)};
    return set;
}

// Every caption 8 pixels a character, as if measured.
void Measure(plat::MenuView& view) {
    for (auto& menu : view.menus) {
        for (plat::MenuEntry& e : menu) {
            e.labelWidth = static_cast<int>(e.label.size()) * 8;
            e.shortcutWidth = static_cast<int>(e.shortcut.size()) * 8;
        }
    }
    view.measured = true;
}

plat::MenuTracker Tracker(bool bar, int width = 400, int height = 300) {
    plat::MenuTracker t;
    plat::MakeMenuView(TestSet(), t.view);
    Measure(t.view);
    t.windowWidth = width;
    t.windowHeight = height;
    t.bar = bar;
    t.barHeight = bar ? plat::kMenuBarHeight : 0;
    return t;
}

MenuInput Key(int vk, Kind kind = Kind::KeyDown, bool alt = false) {
    MenuInput in;
    in.kind = kind;
    in.key = vk;
    in.alt = alt;
    return in;
}
MenuInput Mouse(Kind kind, int x, int y) {
    MenuInput in;
    in.kind = kind;
    in.x = x;
    in.y = y;
    return in;
}

struct Result {
    MenuOutcome last = MenuOutcome::NotMine;
    uint32_t chosen = 0;
    std::vector<MenuOutcome> each;
};

Result Feed(plat::MenuTracker& t, const std::vector<MenuInput>& inputs) {
    Result r;
    for (const MenuInput& in : inputs) {
        uint32_t chosen = 0;
        r.last = plat::FeedMenuInput(t, in, chosen);
        r.each.push_back(r.last);
        if (r.last == MenuOutcome::Chosen) r.chosen = chosen;
    }
    return r;
}

// The middle of an item of an open menu.
void ItemCentre(const plat::MenuTracker& t, size_t level, int item, int& x, int& y) {
    const plat::RectI r = plat::MenuItemRect(t.view, t.open.at(level), item);
    x = r.x + r.w / 2;
    y = r.y + r.h / 2;
}

TEST(MenuCaptions, AmpersandsMarkTheLetterAndTabsTheShortcut) {
    struct Case {
        const char* caption;
        const char* label;
        const char* shortcut;
        char mnemonic;
        int underlinedAt;  // byte offset in the UTF-8 label
    } cases[] = {
        {"&File", "File", "", 'F', 0},
        {"Save &as\tCtrl+S", "Save as", "Ctrl+S", 'A', 5},  // the letter in either case
        {"A&&B", "A&B", "", 0, -1},                          // "&&" is a plain "&"
        {"&&&Cut", "&Cut", "", 'C', 1},
        {"End&", "End", "", 0, -1},
        {"&1 recent", "1 recent", "", '1', 0},
        {"&-x", "-x", "", 0, -1},  // only letters and digits are keys
        {"Go\tCtrl+&G", "Go", "Ctrl+G", 'G', -1},  // a key, but not underlined in the shortcut
        // CP932 "ファイル(&F)": lead bytes pass with their second byte.
        {"\x83\x74\x83\x40\x83\x43\x83\x8B(&F)", "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB(F)", "", 'F',
         13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        plat::MenuEntry e;
        plat::SplitMenuCaption(c.caption, e);
        EXPECT_EQ(e.label, c.label);
        EXPECT_EQ(e.shortcut, c.shortcut);
        EXPECT_EQ(e.mnemonic, c.mnemonic);
        EXPECT_EQ(e.mnemonicAt, c.underlinedAt);
    }
}

TEST(MenuPlacement, PopupsStayInsideTheWindow) {
    plat::MenuTracker probe = Tracker(false);
    plat::StartPopupTracking(probe, 1, 0, 0);
    const int w = probe.open[0].rect.w, h = probe.open[0].rect.h;
    ASSERT_GT(w, 0);
    ASSERT_EQ(h, 2 * plat::kMenuFrame + 4 * plat::kMenuItemHeight + plat::kMenuSeparatorHeight);
    struct Case {
        int x, y, windowWidth, windowHeight;
        int wantX, wantY;
    } cases[] = {
        {10, 20, 400, 300, 10, 20},
        {390, 20, 400, 300, 400 - w, 20},        // past the right edge: moved left
        {10, 290, 400, 300, 10, 300 - h},        // past the bottom: moved up
        {-30, -5, 400, 300, 0, 0},               // a screen point left of and above the window
        {50, 50, w - 1, h - 1, 0, 0},            // larger than the window: at its corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        plat::MenuTracker t = Tracker(false, c.windowWidth, c.windowHeight);
        plat::StartPopupTracking(t, 1, c.x, c.y);
        ASSERT_EQ(t.open.size(), 1u);
        EXPECT_EQ(t.open[0].rect.x, c.wantX);
        EXPECT_EQ(t.open[0].rect.y, c.wantY);
    }
    // A pop-up of a menu the set does not have shows nothing.
    plat::MenuTracker none = Tracker(false);
    plat::StartPopupTracking(none, plat::kMenuSetSize, 10, 10);
    EXPECT_TRUE(none.open.empty());
}

TEST(MenuPlacement, SubmenusOpenBesideTheirItemOnTheSideWithRoom) {
    for (int popupX : {10, 300}) {
        SCOPED_TRACE(popupX);
        plat::MenuTracker t = Tracker(false, 400, 300);
        plat::StartPopupTracking(t, 1, popupX, 40);
        Feed(t, {Key(kUp), Key(kUp), Key(kRight)});  // Quit, then More, which opens
        ASSERT_EQ(t.open.size(), 2u);
        const plat::RectI parent = t.open[0].rect, child = t.open[1].rect;
        if (popupX == 10) {
            EXPECT_EQ(child.x, parent.x + parent.w);
        } else {
            EXPECT_EQ(child.x + child.w, parent.x) << "no room on the right: on the left";
        }
        EXPECT_EQ(child.y, plat::MenuItemRect(t.view, t.open[0], 3).y - plat::kMenuFrame);
    }
}

TEST(PopupTracking, KeysMoveOpenAndChoose) {
    struct Case {
        const char* name;
        std::vector<MenuInput> keys;
        MenuOutcome last;
        uint32_t chosen;
    } cases[] = {
        {"down and enter", {Key(kDown), Key(kReturn)}, MenuOutcome::Chosen, 11},
        {"the separator is passed over", {Key(kDown), Key(kDown), Key(kDown), Key(kRight), Key(kReturn)},
         MenuOutcome::Chosen, 21},
        {"up wraps to the last", {Key(kUp), Key(kReturn)}, MenuOutcome::Chosen, 14},
        {"a greyed item is not chosen", {Key(kDown), Key(kDown), Key(kReturn)}, MenuOutcome::Taken, 0},
        {"left closes the submenu", {Key(kUp), Key(kUp), Key(kRight), Key(kLeft), Key(kDown), Key(kReturn)},
         MenuOutcome::Chosen, 14},
        {"escape leaves the submenu first", {Key(kUp), Key(kUp), Key(kReturn), Key(kEscape), Key(kReturn)},
         MenuOutcome::Taken, 0},
        {"escape at the top dismisses", {Key(kDown), Key(kEscape)}, MenuOutcome::Dismissed, 0},
        {"the letter of an item chooses it", {Key('Q')}, MenuOutcome::Chosen, 14},
        {"the letter of a submenu opens it", {Key('M'), Key('E')}, MenuOutcome::Chosen, 22},
        {"enter with nothing highlighted", {Key(kReturn)}, MenuOutcome::Taken, 0},
        {"other keys are the menu's", {Key('Z'), Key(kF10), Key(kAlt)}, MenuOutcome::Taken, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::MenuTracker t = Tracker(false);
        plat::StartPopupTracking(t, 1, 20, 20);
        const Result r = Feed(t, c.keys);
        EXPECT_EQ(r.last, c.last);
        EXPECT_EQ(r.chosen, c.chosen);
        const bool ended = c.last == MenuOutcome::Chosen || c.last == MenuOutcome::Dismissed;
        EXPECT_EQ(t.open.empty(), ended);
        for (MenuOutcome o : r.each) EXPECT_NE(o, MenuOutcome::NotMine) << "a pop-up has the keyboard";
    }
}

TEST(PopupTracking, ClicksChooseAndPressesOutsideDismiss) {
    plat::MenuTracker t = Tracker(false);
    plat::StartPopupTracking(t, 1, 20, 20);
    int x = 0, y = 0;
    // The release of the press that opened it, right at the corner, picks nothing.
    EXPECT_EQ(Feed(t, {Mouse(Kind::MouseUp, 20 + plat::kMenuFrame, 20 + plat::kMenuFrame)}).last, MenuOutcome::Taken);
    ASSERT_EQ(t.open.size(), 1u);
    // A click on a separator or a greyed item does nothing.
    for (int item : {1, 2}) {
        ItemCentre(t, 0, item, x, y);
        EXPECT_EQ(Feed(t, {Mouse(Kind::MouseDown, x, y), Mouse(Kind::MouseUp, x, y)}).last, MenuOutcome::Taken);
        EXPECT_EQ(t.open.size(), 1u);
    }
    // Hovering the submenu's item opens it; a click there chooses from it.
    ItemCentre(t, 0, 3, x, y);
    Feed(t, {Mouse(Kind::MouseMove, x, y)});
    ASSERT_EQ(t.open.size(), 2u);
    EXPECT_EQ(t.open[1].hot, -1);
    ItemCentre(t, 1, 1, x, y);
    Result r = Feed(t, {Mouse(Kind::MouseMove, x, y), Mouse(Kind::MouseDown, x, y), Mouse(Kind::MouseUp, x, y)});
    EXPECT_EQ(r.last, MenuOutcome::Chosen);
    EXPECT_EQ(r.chosen, 22u);
    EXPECT_TRUE(t.open.empty());

    // Moving back to another item of the pop-up closes the submenu.
    plat::StartPopupTracking(t, 1, 20, 20);
    ItemCentre(t, 0, 3, x, y);
    Feed(t, {Mouse(Kind::MouseMove, x, y)});
    ASSERT_EQ(t.open.size(), 2u);
    ItemCentre(t, 0, 0, x, y);
    Feed(t, {Mouse(Kind::MouseMove, x, y)});
    EXPECT_EQ(t.open.size(), 1u);
    EXPECT_EQ(t.open[0].hot, 0);
    // A press outside every menu dismisses it, as does losing the focus.
    EXPECT_EQ(Feed(t, {Mouse(Kind::MouseDown, 390, 290)}).last, MenuOutcome::Dismissed);
    plat::StartPopupTracking(t, 1, 20, 20);
    EXPECT_EQ(Feed(t, {Key(0, Kind::FocusLost)}).last, MenuOutcome::Dismissed);
    // A pointer dragged from the opening press onto an item chooses it on release.
    plat::StartPopupTracking(t, 1, 20, 20);
    ItemCentre(t, 0, 4, x, y);
    r = Feed(t, {Mouse(Kind::MouseMove, x, y), Mouse(Kind::MouseUp, x, y)});
    EXPECT_EQ(r.chosen, 14u);
}

TEST(BarTracking, AltOrF10GivesTheBarTheKeyboard) {
    struct Case {
        const char* name;
        std::vector<MenuInput> keys;
        MenuOutcome last;
        uint32_t chosen;
        bool activeAfter;
    } cases[] = {
        {"alt alone, down, enter", {Key(kAlt), Key(kAlt, Kind::KeyUp), Key(kDown), Key(kReturn)},
         MenuOutcome::Chosen, 11, false},
        {"f10, right, enter", {Key(kF10), Key(kRight), Key(kReturn), Key(kReturn)}, MenuOutcome::Chosen, 31, false},
        {"right past the last wraps", {Key(kF10), Key(kRight), Key(kRight), Key(kRight), Key(kDown), Key(kReturn)},
         MenuOutcome::Chosen, 11, false},
        {"a plain bar item is chosen", {Key(kF10), Key(kLeft), Key(kReturn)}, MenuOutcome::Chosen, 9, false},
        {"right in a menu moves to the next", {Key(kF10), Key(kDown), Key(kRight), Key(kReturn)},
         MenuOutcome::Chosen, 31, false},
        {"right opens a submenu first",
         {Key(kF10), Key(kDown), Key(kUp), Key(kUp), Key(kRight), Key(kDown), Key(kReturn)}, MenuOutcome::Chosen, 22,
         false},
        {"escape backs out a step at a time", {Key(kF10), Key(kDown), Key(kEscape)}, MenuOutcome::Taken, 0, true},
        {"and off the bar", {Key(kF10), Key(kDown), Key(kEscape), Key(kEscape)}, MenuOutcome::Taken, 0, false},
        {"alt with the letter opens its menu", {Key(kAlt), Key('H', Kind::KeyDown, true), Key(kAlt, Kind::KeyUp),
                                                Key(kReturn)},
         MenuOutcome::Chosen, 31, false},
        {"the letters of the active bar", {Key(kF10), Key('N')}, MenuOutcome::Chosen, 9, false},
        {"alt again leaves the bar", {Key(kAlt), Key(kAlt, Kind::KeyUp), Key(kAlt), Key(kAlt, Kind::KeyUp)},
         MenuOutcome::Taken, 0, false},
        {"f10 again leaves the open menu", {Key(kF10), Key(kDown), Key(kF10)}, MenuOutcome::Taken, 0, false},
        {"alt with another key is not alone", {Key(kAlt), Key('X', Kind::KeyDown, true), Key(kAlt, Kind::KeyUp)},
         MenuOutcome::NotMine, 0, false},
        {"letters without alt are the game's", {Key('F'), Key(kDown)}, MenuOutcome::NotMine, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::MenuTracker t = Tracker(true);
        const Result r = Feed(t, c.keys);
        EXPECT_EQ(r.last, c.last);
        EXPECT_EQ(r.chosen, c.chosen);
        EXPECT_EQ(plat::MenusActive(t), c.activeAfter);
    }
}

TEST(BarTracking, WhileActiveKeysAreTheBarsAndReleasesTheGames) {
    plat::MenuTracker t = Tracker(true);
    // The press of Alt is the game's until it turns out to be alone.
    EXPECT_EQ(Feed(t, {Key(kAlt)}).last, MenuOutcome::NotMine);
    EXPECT_EQ(Feed(t, {Key(kAlt, Kind::KeyUp)}).last, MenuOutcome::Taken);
    ASSERT_TRUE(plat::MenusActive(t));
    EXPECT_EQ(t.barHot, 0);
    for (int vk : {int{'Z'}, 0x20, kUp}) {
        EXPECT_EQ(Feed(t, {Key(vk)}).last, MenuOutcome::Taken);
        EXPECT_NE(Feed(t, {Key(vk, Kind::KeyUp)}).last, MenuOutcome::Taken) << "its release reaches the game";
    }
    // Losing the focus closes the bar.
    Feed(t, {Key(0, Kind::FocusLost)});
    EXPECT_FALSE(plat::MenusActive(t));
    // A hidden bar (the fullscreen one, away from the top) takes nothing.
    t.barVisible = false;
    EXPECT_EQ(Feed(t, {Key(kF10)}).last, MenuOutcome::NotMine);
    EXPECT_EQ(Feed(t, {Key(kAlt), Key(kAlt, Kind::KeyUp)}).last, MenuOutcome::NotMine);
    EXPECT_FALSE(plat::MenusActive(t));
}

TEST(BarTracking, ClicksOpenFollowAndChoose) {
    plat::MenuTracker t = Tracker(true);
    const plat::RectI file = plat::MenuBarItemRect(t, 0), help = plat::MenuBarItemRect(t, 1),
                      now = plat::MenuBarItemRect(t, 2);
    EXPECT_EQ(help.x, file.x + file.w);
    const int barY = plat::kMenuBarHeight / 2;
    // A press on a caption opens its menu below the bar; a second press closes it.
    EXPECT_EQ(Feed(t, {Mouse(Kind::MouseDown, file.x + 2, barY)}).last, MenuOutcome::Taken);
    ASSERT_EQ(t.open.size(), 1u);
    EXPECT_EQ(t.open[0].rect.y, plat::kMenuBarHeight);
    EXPECT_EQ(t.open[0].rect.x, file.x);
    // Along the bar the open menu follows the pointer.
    Feed(t, {Mouse(Kind::MouseMove, help.x + 2, barY)});
    ASSERT_EQ(t.open.size(), 1u);
    EXPECT_EQ(t.open[0].menu, 3);
    Feed(t, {Mouse(Kind::MouseDown, help.x + 2, barY)});
    EXPECT_FALSE(plat::MenusActive(t));
    // A click in a drop-down chooses.
    Feed(t, {Mouse(Kind::MouseDown, file.x + 2, barY), Mouse(Kind::MouseUp, file.x + 2, barY)});
    int x = 0, y = 0;
    ItemCentre(t, 0, 4, x, y);
    Result r = Feed(t, {Mouse(Kind::MouseMove, x, y), Mouse(Kind::MouseDown, x, y), Mouse(Kind::MouseUp, x, y)});
    EXPECT_EQ(r.chosen, 14u);
    // A plain caption is chosen on its release, not when released elsewhere.
    r = Feed(t, {Mouse(Kind::MouseDown, now.x + 2, barY), Mouse(Kind::MouseUp, now.x + 2, barY)});
    EXPECT_EQ(r.last, MenuOutcome::Chosen);
    EXPECT_EQ(r.chosen, 9u);
    r = Feed(t, {Mouse(Kind::MouseDown, now.x + 2, barY), Mouse(Kind::MouseUp, 300, 200)});
    EXPECT_NE(r.last, MenuOutcome::Chosen);
    // A press outside an open menu closes it and is not the game's; with
    // nothing open, presses below the bar are the game's.
    Feed(t, {Mouse(Kind::MouseDown, file.x + 2, barY)});
    EXPECT_EQ(Feed(t, {Mouse(Kind::MouseDown, 300, 200)}).last, MenuOutcome::Taken);
    EXPECT_FALSE(plat::MenusActive(t));
    EXPECT_EQ(Feed(t, {Mouse(Kind::MouseDown, 300, 200)}).last, MenuOutcome::NotMine);
    EXPECT_EQ(Feed(t, {Mouse(Kind::MouseMove, 300, 200)}).last, MenuOutcome::NotMine);
}

}  // namespace
