// Menus: items in the menu tree through commands 62-65, the menu sets built
// from them, the pop-up flow through to system variable 132, the fullscreen
// menu-bar window and the tray icon, on the headless window back end.
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/object_tree.h"
#include "core/types/cg_record.h"
#include "core/types/menu_item_record.h"
#include "layer/cg_record.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/window_host.h"
#include "render/presented_frame.h"
#include "vm/flow_fixture.h"
#include "vm/system_variables.h"
#include "window/main_window_fixture.h"
#include "window/menu_commands.h"
#include "window/menus.h"
#include "support/report_state.h"
#include "window/input.h"
#include "window/window.h"
#include "window/window_proc.h"

namespace {

// Runs menu scripts through the flow fixture with a headless main window. The menu tree, the built
// sets and the pending request are globals, so they are reset on both sides of a test.
class MenuTest : public scriptfiles::FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        plat::ResetHeadlessWindows();
        plat::SetWindowBackend(plat::HeadlessWindows());
        plat::ClearAnswers();
        plat::ClearRecordedBoxes();
        ResetMenusForTests();
        InstallInputSysVars();
        main = windowtest::MakeMainWindow();
        ASSERT_NE(main, nullptr);
        // Needs the main window to exist first, and comes before the tests that build a bar in
        // fullscreen.
        CreateMenuBarWindow();
        g_fullscreen = 0;
        g_menuCommand = 0;
    }
    // The flow fixture goes last, after the menus, variable sources and windows built on top of it
    // are gone.
    void TearDown() override {
        ResetMenusForTests();
        ResetSysVarSources();
        FreeWindowRecords();
        g_fullscreen = 0;
        plat::ClearAnswers();
        FlowTest::TearDown();
    }
    // Runs a script that ends by idling, for `frames` frames.
    tkasm::AssembleResult Run(const std::string& vars, const std::string& body, int frames = 1) {
        // The closing idle loop keeps the script alive after its commands, so a test can run
        // further frames without it reaching the end.
        tkasm::AssembleResult r = Start(vars + "\n*SYSTEM_START\n" + body + "\n*IDLE\nwait frames=1\ngoto IDLE\n");
        Frames(frames);
        return r;
    }
    // Mode 0 finds an item and mode 1 a group, so "bar/edit" as a group is not found with mode 0.
    ObjectNode* Menu(const char* path, int mode) { return FindNodeByPath(g_menuRoot, path, mode); }
    MenuItemRecord* Item(const char* path, int mode = 0) {
        ObjectNode* n = Menu(path, mode);
        return n ? static_cast<MenuItemRecord*>(n->mPayload) : nullptr;
    }
    // The captions of a group's children in list order.
    std::string Order(const char* group) {
        std::string out;
        // Expects the group to exist, since the node is used at once; a group without children
        // gives an empty text.
        for (ObjectNode* c = Menu(group, 1)->mFirstChild; c; c = c->mNext) out += out.empty() ? c->mName : " " + std::string(c->mName);
        return out;
    }
    WindowRecord* main = nullptr;
};

// --- command 62: the order value ---------------------------------------------------

TEST(MenuOrderValue, OperatorsIn32BitArithmetic) {
    // Operators 0 to 4 are set, add, subtract, multiply and divide; 5 to 8 leave the base as it
    // is. Only subtract, multiply and divide raise a result below 1 to 1, so 3 / 20 = 0 becomes 1
    // while 5 + -10 stays -5. Wrapping comes before that step: 0x10001 squared is 0x100020001,
    // whose low 32 bits are 0x20001.
    struct Case {
        uint8_t op;
        int32_t base;
        int64_t value;
        int32_t want;
    } cases[] = {
        {0, 5, 9, 9},
        {0, 5, 0, 0},                              // "=" may give 0 and below
        {0, 5, -7, -7},
        {0, 5, 0x100000003LL, 3},                  // the value's low 32 bits
        {1, 5, 3, 8},
        {1, 5, -10, -5},                           // "+=" is not raised to 1
        {1, INT32_MAX, 1, INT32_MIN},              // wraps
        {2, 5, 3, 2},
        {2, 5, 5, 1},                              // below 1 becomes 1
        {2, 5, 100, 1},
        {2, INT32_MIN, 1, INT32_MAX},              // wraps, then is large
        {3, 5, 3, 15},
        {3, 5, 0, 1},
        {3, 0x10000, 0x10000, 1},                  // wraps to 0, raised to 1
        {3, 0x10001, 0x10001, 0x20001},            // wraps to its low 32 bits
        {4, 20, 3, 6},
        {4, 20, 0, 20},                            // by 0: skipped
        {4, 3, 20, 1},
        {4, INT32_MIN, -1, 1},                     // the one quotient that overflows
        {5, 20, 3, 20}, {6, 20, 3, 20}, {7, 20, 3, 20}, {8, 20, 3, 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MenuOrderValue(c.op, c.base, c.value), c.want)
            << "op " << int(c.op) << " base " << c.base << " value " << c.value;
    }
}

// A repeated path changes the existing item and touches just the options given. From 10, 20 and 30
// the orders end as a = 10, b = 20 + 5 = 25 and c = 30 - 100, raised to 1.
TEST_F(MenuTest, ItemsTakeTheirPlaceAndKeepItWithoutAnOrder) {
    Run("", R"(
menuitem path="bar/", caption="Bar", order=1
menuitem path="bar/a", caption="A", order=10
menuitem path="bar/b", caption="B", order=20
menuitem path="bar/c", caption="C", order=30
menuitem path="bar/a", caption="A2"
menuitem path="bar/b", order=-1, tick=1
menuitem path="bar/c", order-=100
menuitem path="bar/b", order+=5
)");
    ExpectClean();
    // a and b stay where they were without an order (or with -1); c moves to
    // 1 since "-=" never goes below 1; b becomes 25.
    EXPECT_EQ(Order("M0/bar"), "c a b");
    EXPECT_EQ(Menu("M0/bar/c", 0)->mPriority, 1);
    EXPECT_EQ(Menu("M0/bar/b", 0)->mPriority, 25);
    EXPECT_STREQ(Item("M0/bar/a")->mCaption, "A2");
    EXPECT_EQ(Item("M0/bar/b")->mChecked, 1);
    // No shown or enabled option was given for c, so these are the values a new item starts with.
    EXPECT_EQ(Item("M0/bar/c")->mShown, 1);
    EXPECT_EQ(Item("M0/bar/c")->mEnabled, 256);
}

// A missing caption or order on a new item is fatal, while a later change may leave either out.
// The operators start from 1 for a new item, so what counts is the computed order and not whether
// the option was written.
TEST_F(MenuTest, NewItemsNeedACaptionAndAnOrder) {
    struct Case {
        const char* line;
        int code;
    } cases[] = {
        {R"(menuitem path="x", order=1)", 100260},
        {R"(menuitem path="x", caption="X")", 100240},
        {R"(menuitem path="x", caption="X", order=-1)", 100240},
        {R"(menuitem path="x", caption="X", order+=-2)", 100240},  // 1 - 2 is -1, which counts as absent
        {R"(menuitem path="x y", caption="X", order=1)", 0},       // no dot, colon or slash: taken as it is
        {R"(menuitem path="a/x y", caption="X", order=1)", 100242},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A failing row leaves an error and a quit request behind, so the fixture is taken down
        // and set up by hand for a fresh engine in each row.
        TearDown();
        SetUp();
        // The group "a/" is made first, so that the row with "a/x y" fails for its name and not
        // for a missing parent.
        Run("", std::string(R"(menuitem path="a/", caption="A", order=1)") + "\n" + c.line);
        EXPECT_EQ(LastErrorCode(), c.code) << c.line;
        EXPECT_EQ(QuitRequested(), c.code != 0) << c.line;
        // The quoted path "x" stands in the failing rows alone, so in no row may that item exist;
        // in particular, a refused command must not leave a half-made node.
        EXPECT_EQ(Menu("M0/x", 0) != nullptr, c.code == 0 && std::strstr(c.line, "\"x\"")) << c.line;
    }
}

// A double-byte character is kept whole or dropped whole. 259 + 2 = 261 bytes is too long, so the
// text ends after the letters; 258 + 2 = 260 just fits. The "tail" that follows is lost in both
// cases.
TEST_F(MenuTest, CaptionsAreCutOnACharacterBoundary) {
    // 259 letters and a double-byte character: the character does not fit in 260 bytes.
    // The script is UTF-8; "あ" is 0x82 0xA0 in CP932.
    const std::string long1 = std::string(259, 'a') + "あtail";
    const std::string fits = std::string(258, 'b') + "あtail";
    Run(".var string cap1 = \"" + long1 + "\"\n.var string cap2 = \"" + fits + "\"",
        R"(
menuitem path="one", caption="x", order=1
menuitem path="one", caption=cap1
menuitem path="two", caption=cap2, order=2
)");
    ExpectClean();
    EXPECT_EQ(std::string(Item("M0/one")->mCaption), std::string(259, 'a'));
    EXPECT_EQ(std::string(Item("M0/two")->mCaption), std::string(258, 'b') + "\x82\xa0");
}

// --- building the sets -----------------------------------------------------------

constexpr const char* kBarTree = R"(
menuitem path="bar/", caption="Bar", order=1
menuitem path="bar/file/", caption="File", order=1, id=100
menuitem path="bar/file/open", caption="Open", order=1, id=101
menuitem path="bar/file/sep", caption="", order=2, id=7
menuitem path="bar/file/quit", caption="Quit", order=3, id=4294967397
menuitem path="bar/edit/", caption="Edit", order=2, id=200
menuitem path="bar/edit/copy", caption="Copy", order=1, id=201, enabled=0
menuitem path="bar/edit/mark", caption="Mark", order=2, id=202, tick=1
menuitem path="bar/edit/secret", caption="Secret", order=3, id=203, shown=0
menuitem path="bar/empty/", caption="Empty", order=3, id=300
menuitem path="bar/gap/", caption="", order=4, id=400
menuitem path="bar/gap/inside", caption="Inside", order=1, id=401
menuitem path="bar/help", caption="Help", order=5, id=500
)";

// Builds the bar from a tree with each special kind of entry: a group with items, an empty group,
// a group with an empty caption, a greyed, a ticked and a hidden item, and an id above 32 bits.
TEST_F(MenuTest, TheMenuBarFollowsTheTree) {
    Run("", kBarTree);
    ExpectClean();
    ASSERT_EQ(BuildMenuBar("M0/bar", main), 0);
    plat::MenuSet set;
    // Starts as true, so the false expected below must have been written by the query.
    bool overlay = true;
    ASSERT_TRUE(plat::HeadlessMenuBar(main->mHwnd, &set, &overlay, nullptr));
    EXPECT_FALSE(overlay);

    // Top: File and Edit open menus 1 and 2 in creation order; an empty group
    // is a plain item; a separator never opens a menu, even with children.
    const std::vector<plat::MenuItem>& top = set.menus[0].items;
    ASSERT_EQ(top.size(), 5u);
    EXPECT_EQ(top[0].caption, "File");
    EXPECT_EQ(top[0].submenu, 1);
    EXPECT_EQ(top[0].id, 100u);
    EXPECT_EQ(top[1].submenu, 2);
    EXPECT_EQ(top[2].caption, "Empty");
    EXPECT_EQ(top[2].submenu, -1);
    EXPECT_TRUE(top[3].separator);
    EXPECT_TRUE(top[3].greyed);
    EXPECT_EQ(top[3].submenu, -1);
    EXPECT_EQ(top[3].id, 400u);
    EXPECT_EQ(top[4].caption, "Help");
    // Menu 0 is the bar and 1 and 2 belong to File and Edit; neither the empty group nor the
    // separator may use up a further menu.
    EXPECT_FALSE(set.menus[3].created);

    const std::vector<plat::MenuItem>& file = set.menus[1].items;
    ASSERT_EQ(file.size(), 3u);
    EXPECT_TRUE(file[1].separator);
    // 4294967397 is 0x100000065, so the upper part is lost and 0x65, or 101, remains. The quit
    // item thus has the same number as Open in the set.
    EXPECT_EQ(file[2].id, 0x65u) << "the id is the command id's low 32 bits";
    // Edit: greyed, ticked, and the hidden item left out.
    const std::vector<plat::MenuItem>& edit = set.menus[2].items;
    ASSERT_EQ(edit.size(), 2u);
    EXPECT_TRUE(edit[0].greyed);
    EXPECT_FALSE(edit[0].checked);
    EXPECT_FALSE(edit[1].greyed);
    EXPECT_TRUE(edit[1].checked);

    // An empty path takes the bar away.
    ASSERT_EQ(BuildMenuBar("", main), 0);
    EXPECT_FALSE(plat::HeadlessMenuBar(main->mHwnd, nullptr, nullptr, nullptr));
    // The engine's own set has to go along with the host's bar, or it would still count as built.
    EXPECT_FALSE(g_menuHandles[kMenuBarSet].menus[0].created);
}

// Unlike an empty path, which removes the bar without an error, a path to a missing group is
// fatal.
TEST_F(MenuTest, AMissingBarGroupIsReported) {
    ASSERT_EQ(BuildMenuBar("M0/none", main), -1);
    EXPECT_EQ(LastErrorCode(), 101250);
    EXPECT_TRUE(QuitRequested());
}

// `count` groups below "M0/deep", each with one item, and an item after them.
std::string SiblingGroups(int count) {
    // Orders run from 1 to count, so the last item with order 1000 stays behind the groups for the
    // counts used here.
    std::string text = "menuitem path=\"deep/\", caption=\"D\", order=1\n";
    for (int i = 0; i < count; ++i) {
        const std::string g = "deep/g" + std::to_string(i) + "/";
        text += "menuitem path=\"" + g + "\", caption=\"G\", order=" + std::to_string(i + 1) + "\n";
        text += "menuitem path=\"" + g + "leaf\", caption=\"L\", order=1\n";
    }
    return text + "menuitem path=\"deep/last\", caption=\"Last\", order=1000\n";
}

// The top menu counts too: 126 groups make 127 menus and fit, 127 groups make 128 and fail. The
// failure is quiet: no bar remains and no quit is requested.
TEST_F(MenuTest, ASetHoldsAtMost127Menus) {
    for (int submenus : {126, 127}) {
        SCOPED_TRACE(submenus);
        // Gives the second count an empty menu tree, so it does not add its groups to those of the
        // first.
        TearDown();
        SetUp();
        Run("", SiblingGroups(submenus));
        ExpectClean();
        // A bar stands first, so a failing build must take it away.
        ASSERT_EQ(BuildMenuBar("M0/deep/g0", main), 0);
        ASSERT_TRUE(plat::HeadlessMenuBar(main->mHwnd, nullptr, nullptr, nullptr));
        ASSERT_EQ(BuildMenuBar("M0/deep", main), 0);
        plat::MenuSet set;
        const bool attached = plat::HeadlessMenuBar(main->mHwnd, &set, nullptr, nullptr);
        EXPECT_EQ(attached, submenus == 126);
        EXPECT_EQ(g_menuHandles[kMenuBarSet].menus[0].created, submenus == 126);
        EXPECT_FALSE(QuitRequested());
        if (attached) {
            // The 126 groups and the single item after them. The last group sits at index 125 and
            // opens menu 126, since menu 0 is the top.
            EXPECT_EQ(set.menus[0].items.size(), 127u);
            EXPECT_EQ(set.menus[0].items[125].submenu, 126);
            EXPECT_EQ(set.menus[126].items.size(), 1u);
        }
    }
}

// A pop-up set has a wrapper menu in front, which costs one more menu than a bar. With 130 groups
// the build runs into the limit, but here the part already built is kept, where a bar would be
// removed.
TEST_F(MenuTest, PopupSetsWrapTheirMenuAndShowWhatFits) {
    Run("", SiblingGroups(130));
    ExpectClean();
    BuildPopupMenuSet(kPopupMenuSet, Menu("M0/deep", 1));
    const plat::MenuSet& set = g_menuHandles[kPopupMenuSet];
    ASSERT_EQ(set.menus[0].items.size(), 1u);
    EXPECT_EQ(set.menus[0].items[0].caption, "MENUSET");
    EXPECT_EQ(set.menus[0].items[0].id, 1u);
    EXPECT_EQ(set.menus[0].items[0].submenu, 1);
    // Index 1 is the wrapped menu, so its groups open 2 to 127; the build
    // stops at the limit, and what was built stays.
    ASSERT_EQ(set.menus[1].items.size(), 126u);
    EXPECT_EQ(set.menus[1].items[0].submenu, 2);
    EXPECT_EQ(set.menus[1].items[125].submenu, 127);
    // The group before the limit is complete with its leaf, while menu 127 was created and then
    // left empty because the build ended there.
    EXPECT_EQ(set.menus[126].items.size(), 1u);
    EXPECT_TRUE(set.menus[127].created);
    EXPECT_TRUE(set.menus[127].items.empty());
}

// --- command 65 ------------------------------------------------------------------

TEST_F(MenuTest, ItemQueriesAnswerTheFirstSelectorGiven) {
    // A query with several selectors answers one of them by a fixed priority, not by the order in
    // the command. The targets are given old values first where the test must tell an untouched
    // variable from one that was cleared.
    auto r = Run(R"(
.var int n[12]
.var real re
.var string s[3]
)",
                 std::string(kBarTree) + R"(
menuquery target=n[0], path="bar/edit/copy", exists=1
menuquery target=n[1], path="bar/edit/copy", enabled=1, shown=1
menuquery target=n[2], path="bar/edit/secret", shown=1
menuquery target=n[3], path="bar/edit/copy", order=1, exists=1
menuquery target=n[4], path="bar/edit/mark", tick=1
menuquery target=n[5], path="bar/file/quit", id=1
menuquery target=n[6], path="bar/edit/", order=1
menuquery target=n[7], path="bar/edit/mark", order=1
menuquery target=n[8], path="bar/edit", exists=1
menuquery target=n[9], path="bar/none", exists=1
n[10] = 5
menuquery target=n[10], path="bar/edit/copy", caption=1
re = 2.5
menuquery target=re, path="bar/none", order=1
s[0] = "old"
menuquery target=s[0], path="bar/edit/copy", caption=1
s[1] = "old"
menuquery target=s[1], path="bar/none", caption=1
)");
    ExpectClean();
    EXPECT_EQ(Var(r, "n", 0), 1);
    // The item is shown but disabled, so the answer 1 can only come from the shown state although
    // enabled is written first.
    EXPECT_EQ(Var(r, "n", 1), 1) << "shown comes before enabled";
    EXPECT_EQ(Var(r, "n", 2), 0);
    EXPECT_EQ(Var(r, "n", 3), 1) << "exists comes before the order";
    EXPECT_EQ(Var(r, "n", 4), 1);
    // The query reads the item's stored id, not the shortened one in the built menu set.
    EXPECT_EQ(Var(r, "n", 5), 0x100000065LL) << "the whole 64-bit id";
    EXPECT_EQ(Var(r, "n", 6), 2);
    EXPECT_EQ(Var(r, "n", 7), 2);
    EXPECT_EQ(Var(r, "n", 8), 0) << "a plain name does not find the group";
    EXPECT_EQ(Var(r, "n", 9), 0);
    EXPECT_EQ(Var(r, "n", 10), 5) << "a caption goes into text variables only";
    // A missing item overwrites the target with 0, so the earlier 2.5 is gone.
    EXPECT_EQ(Real(r, "re"), 0.0);
    EXPECT_EQ(Text(r, "s", 0), "Copy");
    // For a missing item the text is emptied, so the old content cannot be mistaken for a caption.
    EXPECT_EQ(Text(r, "s", 1), "");
}

// The item does exist, so the error comes from the pairing of a yes-or-no answer with a text
// variable, and it is fatal.
TEST_F(MenuTest, ExistsIntoATextIsAnError) {
    Run(".var string s", R"(
menuitem path="a", caption="A", order=1
menuquery target=s, path="a", exists=1
)");
    EXPECT_EQ(LastErrorCode(), 101140);
    EXPECT_TRUE(QuitRequested());
}

// --- command 64 ------------------------------------------------------------------

TEST_F(MenuTest, DeletingAGroupTakesItsSubtree) {
    // The trailing slash picks a group, and its children go with it. A path without the slash
    // names a plain item, so "bar/edit" matches nothing; deleting nothing is not an error.
    Run("", std::string(kBarTree) + R"(
menudelete path="bar/file/"
menudelete path="bar/help"
menudelete path="bar/edit"
menudelete path="bar/none"
)");
    ExpectClean();
    EXPECT_EQ(Menu("M0/bar/file", 1), nullptr);
    EXPECT_EQ(Menu("M0/bar/help", 0), nullptr);
    EXPECT_NE(Menu("M0/bar/edit", 1), nullptr) << "a plain name does not delete the group";
    EXPECT_EQ(Order("M0/bar"), "edit empty gap");
}

// --- the pop-up flow -------------------------------------------------------------

// The frame's deferred pop-up, carried out as the frame step does.
void DeferredPopup() {
    // Tracks the requested menu, clears the request and then posts the choice, in that order. The
    // request is dropped even when no menu was shown, so it cannot open again in the next frame.
    uint64_t command = 0;
    const int request = g_popupMenuRequest;
    const bool shown = TrackRequestedPopupMenu(request, command);
    g_popupMenuRequest = 0;
    // Without a shown menu no command is posted, which keeps the value of an earlier choice.
    if (shown) OnMenuCommand(command);
}

// Makes two requests that must have no effect, then waits a frame before the real one, so a test
// can look between them. Afterwards it polls @132 once a frame, copies a value other than 0 into
// got and clears @132 to take the choice as handled.
constexpr const char* kPopupScript = R"(
menuitem path="pop/", caption="Pop", order=1
menuitem path="pop/save", caption="Save", order=1, id=11
menuitem path="pop/sub/", caption="More", order=2
menuitem path="pop/sub/load", caption="Load", order=1, id=65558
menuitem path="pop/grey", caption="Grey", order=3, id=13, enabled=0
menupopup path="pop/", show=2
menupopup path="none/", show=1
wait frames=1
menupopup path="pop/", show=1
*WAIT
wait frames=1
if @132 == 0
  goto WAIT
endif
got = @132
@132 = 0
)";

// Follows one choice all the way: the script's request, the deferred menu, the command value and
// back into the script. Answers may name a caption or an id, and the full id 65558 has to be given
// even though the script receives 65558 - 65536 = 22.
TEST_F(MenuTest, APopupChoiceReachesSystemVariable132) {
    struct Case {
        const char* answer;
        int64_t want;
    } cases[] = {
        {"Save", 11},
        {"65558", 22},       // an id (0x10016): the script sees its low 16 bits
        {"Load", 22},
        {"Grey", 0},         // greyed items cannot be chosen
        {"cancel", 0},
        {nullptr, 0},        // no answer: nothing chosen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "(none)");
        TearDown();
        SetUp();
        // The last row pushes nothing, so the menu finds no answer waiting and ends without a
        // choice.
        if (c.answer) plat::PushAnswer(c.answer);
        plat::SetHeadlessMouse(main->mHwnd, 30, 40, 0);
        auto r = Run(".var int @132\n.var int got = -1", kPopupScript);
        ExpectClean();
        EXPECT_EQ(g_popupMenuRequest, 0) << "show=2 and a missing path request nothing";
        // The second frame resumes the script after its wait, and the request with show=1 is made
        // there.
        Frames(1);
        ASSERT_EQ(g_popupMenuRequest, 1);
        // The cursor's screen position: the window's place plus its client position.
        int wx = 0, wy = 0;
        ASSERT_TRUE(plat::Windows().GetPosition(main->mHwnd, wx, wy));
        // The position is fixed when the request is made, in screen coordinates, because the menu
        // itself opens later in the frame.
        EXPECT_EQ(g_popupMenuPosX, wx + 30);
        EXPECT_EQ(g_popupMenuPosY, wy + 40);
        DeferredPopup();
        EXPECT_EQ(g_menuCommand, c.want);
        // Gives the waiting script time to wake, see the value and clear it.
        Frames(2);
        // Without a choice the script keeps waiting and got stays at its initial -1.
        EXPECT_EQ(Var(r, "got"), c.want != 0 ? c.want : -1);
        if (c.want != 0) {
            EXPECT_EQ(g_menuCommand, 0) << "the script cleared it";
        }
        auto boxes = plat::RecordedBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, "menu");
        // Just the entries that can be chosen are offered, those of the submenu included; the
        // submenu's own caption and the greyed item are missing.
        EXPECT_EQ(boxes[0].buttons, (std::vector<std::string>{"Save", "Load"}));
    }
}

TEST_F(MenuTest, MenuCommandsKeepTheirLow16Bits) {
    // An old value is in place first, so the test also shows that a new command replaces it.
    g_menuCommand = 9;
    plat::WindowEvent e;
    e.type = plat::WindowEventType::MenuCommand;
    e.window = main->mHwnd;
    e.key = 0x12345;
    ASSERT_TRUE(DispatchWindowEvent(e));
    EXPECT_EQ(g_menuCommand, 0x2345);
}

// --- the fullscreen menu-bar window ----------------------------------------------

TEST_F(MenuTest, TheFullscreenBarShowsWhileTheCursorIsAtTheTop) {
    // The bar can work with or without a layer set on the main window; the second round makes sure
    // that hiding it copes with a null one.
    for (bool withLayerSet : {true, false}) {
        SCOPED_TRACE(withLayerSet);
        TearDown();
        SetUp();
        ASSERT_EQ(g_menuBarHeight, plat::kHeadlessMenuBarHeight);
        Run("", kBarTree);
        // The set is looked up in the layer tree and merely linked here, so both rounds can
        // examine the same record below.
        main->mLayerSet = withLayerSet ? FindNodeByPath(g_layerRoot, "W0", 1) : nullptr;
        g_fullscreen = 1;
        // Built while g_fullscreen is set, which makes it an overlay that starts hidden instead of
        // a bar attached to the window.
        ASSERT_EQ(BuildMenuBar("M0/bar", main), 0);
        bool overlay = false, shown = true;
        ASSERT_TRUE(plat::HeadlessMenuBar(main->mHwnd, nullptr, &overlay, &shown));
        EXPECT_TRUE(overlay);
        EXPECT_FALSE(shown);

        // Sets the record's position by hand because no input update runs here, and the host's
        // mouse to match, then reads back what the host shows.
        auto frameAt = [&](int y) {
            main->mMouseY = y;
            plat::SetHeadlessMouse(main->mHwnd, 10, y, 0);
            UpdateMenuBarWindow();
            plat::HeadlessMenuBar(main->mHwnd, nullptr, nullptr, &shown);
        };
        frameAt(5);
        EXPECT_TRUE(shown);
        EXPECT_EQ(g_menuBarShown, 1);
        frameAt(12);
        EXPECT_TRUE(shown);
        CGRecord* set = static_cast<CGRecord*>(FindNodeByPath(g_layerRoot, "W0", 1)->mPayload);
        // Cleared before the bar goes away, so a 1 afterwards must come from hiding it.
        set->mFullRedraw = 0;
        // The bar covers the rows from 0 up to its height minus 1, so a cursor at exactly the
        // height is already below it.
        frameAt(plat::kHeadlessMenuBarHeight);
        EXPECT_FALSE(shown);
        EXPECT_EQ(g_menuBarShown, 0);
        EXPECT_EQ(set->mFullRedraw, withLayerSet ? 1 : 0) << "the screen under the bar is drawn again";

        // Leaving fullscreen hides the bar window for good.
        frameAt(5);
        g_fullscreen = 0;
        UpdateMenuBarWindow();
        EXPECT_EQ(g_menuBarShown, 0);
        main->mLayerSet = nullptr;
    }
}

TEST_F(MenuTest, TheFullscreenBarNeedsABar) {
    g_fullscreen = 1;
    g_menuBarShown = 0;
    // The cursor is where the bar would appear, so the missing bar is the sole reason for it to
    // stay hidden.
    main->mMouseY = 2;
    UpdateMenuBarWindow();
    EXPECT_EQ(g_menuBarShown, 0);
}

// --- the tray icon ---------------------------------------------------------------

TEST_F(MenuTest, TheTrayIconTakesA16By16Layer) {
    ObjectNode* node = nullptr;
    CGRecord* icon = CreateBlankCG("W0/icon", 16, 16, 5, &node);
    ASSERT_NE(icon, nullptr);
    // Fills the layer with one colour in blue, green, red, alpha order, four bytes a pixel.
    for (int i = 0; i < 16 * 16; ++i) std::memcpy(icon->mPixels + i * 4, "\x10\x20\x30\xff", 4);
    // A different value at byte 255 * 4 = 1020 shows that the image was copied to its end and not
    // just its first rows.
    icon->mPixels[(15 * 16 + 15) * 4] = 0x99;  // the last pixel
    ASSERT_NE(CreateBlankCG("W0/big", 32, 16, 6), nullptr);
    // 62 letters and two bytes make 64, one more than fits, so the character is dropped whole and
    // 62 letters remain.
    const std::string tip = std::string(62, 't') + "あ";  // the character does not fit in 63 bytes
    // The waits put one tray command into each frame, so the test can examine the icon after each
    // of them.
    Run(".var string tip = \"" + tip + "\"", R"(
trayicon on=1, tip=tip, icon="icon", menu="pop/"
wait frames=1
trayicon on=1, tip="x", icon="big"
wait frames=1
trayicon on=0, icon="none"
wait frames=1
trayicon on=0
)");
    ExpectClean();
    plat::TrayIcon shown;
    ASSERT_TRUE(plat::HeadlessTrayIcon(&shown));
    // The flag records that the icon was asked for, whether or not the host can display one.
    EXPECT_EQ(g_trayIconShown, 1) << "kept although there is no tray here";
    EXPECT_TRUE(shown.hasImage);
    EXPECT_EQ(shown.bgra[0], 0x10);
    EXPECT_EQ(shown.bgra[(15 * 16 + 15) * 4], 0x99);
    EXPECT_EQ(shown.tooltip, std::string(62, 't'));
    EXPECT_TRUE(plat::RecordedBoxes().empty());

    // Another size: the message, and the program's icon.
    Frames(1);
    ExpectClean();
    auto boxes = plat::RecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "");
    EXPECT_EQ(boxes[0].text, "ICON ERR.\r\nレイヤサイズが 16x16 ではありません。");
    ASSERT_TRUE(plat::HeadlessTrayIcon(&shown));
    // A wrong size costs the icon its picture only; the new tooltip from the same command still
    // takes effect.
    EXPECT_FALSE(shown.hasImage);
    EXPECT_EQ(shown.tooltip, "x");

    // A layer path that names nothing ends the command; 0 removes the icon.
    Frames(1);
    // The path is checked before the on option is applied, so the icon survives although the
    // command says on=0.
    EXPECT_EQ(g_trayIconShown, 1);
    Frames(1);
    EXPECT_EQ(g_trayIconShown, 0);
    EXPECT_FALSE(plat::HeadlessTrayIcon(nullptr));
}

// A click does not open the menu itself but leaves request 2, where a script's pop-up leaves 1,
// and the deferred step opens it. A right click and a left double click do so; a single left click
// and other clicks are taken without a request.
TEST_F(MenuTest, TrayClicksOpenTheTrayMenu) {
    plat::SetHeadlessMouse(main->mHwnd, 7, 8, 0);
    // Before any tray menu: a right click shows nothing and posts nothing.
    g_menuCommand = 77;
    EXPECT_TRUE(OnTrayNotify(main, plat::TrayClick::RightDown));
    EXPECT_EQ(g_popupMenuRequest, 2);
    DeferredPopup();
    // No tray menu has been built yet, so the step shows nothing and the earlier command stays.
    EXPECT_EQ(g_menuCommand, 77);
    EXPECT_TRUE(plat::RecordedBoxes().empty());

    Run("", R"(
menuitem path="tray/", caption="Tray", order=1
menuitem path="tray/show", caption="Show", order=1, id=5
trayicon on=1, menu="tray/"
)");
    ExpectClean();
    EXPECT_EQ(g_popupMenuRequest, 0) << "building the tray menu requests nothing";
    for (plat::TrayClick click : {plat::TrayClick::LeftDown, plat::TrayClick::Other}) {
        EXPECT_TRUE(OnTrayNotify(main, click));
        EXPECT_EQ(g_popupMenuRequest, 0);
    }
    // The same click on another window's record is turned down, so the tray answers to the main
    // window alone.
    EXPECT_FALSE(OnTrayNotify(g_windows[1], plat::TrayClick::RightDown)) << "not the main window";
    for (plat::TrayClick click : {plat::TrayClick::RightDown, plat::TrayClick::LeftDouble}) {
        plat::PushAnswer("Show");
        // Set back in each round, otherwise the second click could pass on the first one's 5.
        g_menuCommand = 0;
        EXPECT_TRUE(OnTrayNotify(main, click));
        EXPECT_EQ(g_popupMenuRequest, 2);
        DeferredPopup();
        EXPECT_EQ(g_menuCommand, 5);
    }
}

// Both the icon and the bar hang on the main window, so closing it has to remove them from the
// host and from the engine's own state.
TEST_F(MenuTest, TheMainWindowsEndTakesTheTrayIconAndTheBar) {
    Run("", std::string(kBarTree) + "trayicon on=1\n");
    ASSERT_EQ(BuildMenuBar("M0/bar", main), 0);
    ASSERT_EQ(g_trayIconShown, 1);
    // With this close mode the request ends the window at once, without a script having to act on
    // it.
    main->mCloseMode = 2;
    OnCloseRequest(main);
    EXPECT_EQ(g_trayIconShown, 0);
    EXPECT_FALSE(plat::HeadlessTrayIcon(nullptr));
    EXPECT_FALSE(g_menuHandles[kMenuBarSet].menus[0].created);
}

}  // namespace
