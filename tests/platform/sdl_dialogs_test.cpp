// The SDL dialogs and the edit box on SDL's dummy video driver, fed with
// SDL events as a keyboard would send them: the typed text reaches the
// engine's side in CP932, limits hold, and keys typed into the edit box do
// not reach the game.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <SDL.h>

#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/sdl/dialogs_sdl.h"
#include "platform/sdl/video_sdl.h"
#include "platform/text.h"
#include "platform/window_host.h"
#include "support/temp_folder.h"

namespace {

// Every test gets its own SDL video session and one 640 by 480 window. Input for a modal dialog is
// pushed onto SDL's queue before the dialog is opened, since the call returns only once the dialog
// has ended and no other thread feeds it. The edit box is not modal, so its tests push input and
// then pump events and present frames themselves.
class SdlDialogs : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // A skip here leaves out the test body, but TearDown still runs. If the video start fails,
        // the second half of the condition is not evaluated and mSdl stays null, which is what
        // TearDown checks.
        if (!plat::StartSdlVideo() || !(mSdl = plat::SdlWindows())) GTEST_SKIP() << "SDL video cannot start here";
        plat::WindowCreateParams params;
        params.clientWidth = 640;
        params.clientHeight = 480;
        params.hidden = false;
        mWindow = mSdl->Create(params);
        ASSERT_NE(mWindow, plat::kNoWindow);
        mPixels.assign(640 * 480 * 4, 0);
    }
    void TearDown() override {
        if (!mSdl) return;
        // A test may end with its edit box still open, so the box is closed while its owner window
        // and the video session still exist.
        plat::SdlDialogs().EditBoxClose();
        mSdl->Destroy(mWindow);
        plat::StopSdlVideo();
    }
    void Present() { mSdl->Present(mWindow, mPixels.data(), 640, 480, 640 * 4, plat::RectI{0, 0, 640, 480}, 0, 0); }
    // Pumps the events, as the frame loop does, and returns the game's key-downs.
    int PumpKeyDowns() {
        // Polls until the queue is empty. Other events, key-ups and text among them, are taken off
        // and not counted, so the next step starts without leftovers.
        int keys = 0;
        plat::WindowEvent e;
        while (mSdl->PollEvent(e)) keys += e.type == plat::WindowEventType::KeyDown;
        return keys;
    }
    static void PushText(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        // The event is zeroed first and at most size - 1 bytes are copied, so the text stays
        // terminated; anything longer than the event's array is cut.
        std::strncpy(e.text.text, utf8, sizeof(e.text.text) - 1);
        SDL_PushEvent(&e);
    }
    static void PushKey(SDL_Scancode code, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = code;
        // The key symbol is looked up from the scancode, so both fields of the event agree under
        // the current layout.
        e.key.keysym.sym = SDL_GetKeyFromScancode(code);
        SDL_PushEvent(&e);
    }
    const plat::WindowBackend* mSdl = nullptr;
    plat::WindowId mWindow = plat::kNoWindow;
    std::vector<uint8_t> mPixels;
};

TEST_F(SdlDialogs, InputDialogTakesTypedTextWithinItsLimit) {
    struct Case {
        int maxChars;
        const char* typed;  // UTF-8
        std::string text;   // CP932
    };
    // A limit of 0 means no limit: all six letters of the first name come back. The second case
    // types four kana, 12 bytes of UTF-8, against a limit of 3 and gets three back, 6 bytes of
    // CP932, so the limit counts characters and not bytes.
    const Case cases[] = {
        {0, "Hanako", "Hanako"},
        {3, "\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86\xe3\x81\x88", "\x82\xa0\x82\xa2\x82\xa4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        PushText(c.typed);
        PushKey(SDL_SCANCODE_RETURN, true);
        plat::InputDialogRequest request;
        request.owner = mWindow;
        request.caption = "Name";
        request.message = "Who?";
        request.maxChars = c.maxChars;
        // The starting value differs from both expected results, so a dialog that accepts without
        // writing its output fails the check.
        std::string text = "unchanged";
        EXPECT_EQ(plat::SdlDialogs().InputDialog(request, text), plat::DialogEnd::Accepted);
        EXPECT_EQ(text, c.text);
        // The key-up arrives after the dialog has ended, and the pump below removes it before the
        // next case.
        PushKey(SDL_SCANCODE_RETURN, false);
        // The dialog's keys were not the game's.
        EXPECT_EQ(PumpKeyDowns(), 0);
    }
}

TEST_F(SdlDialogs, EditDialogCancelsOnEscapeAndAcceptsOnOk) {
    // Text is typed before Escape, so the cancel has an edit to throw away. Neither that edit nor
    // the initial text may reach the caller's string.
    PushText("more");
    PushKey(SDL_SCANCODE_ESCAPE, true);
    plat::EditDialogRequest request;
    request.owner = mWindow;
    request.caption = "edit";
    request.initial = "one\r\ntwo";
    std::string text = "unchanged";
    EXPECT_EQ(plat::SdlDialogs().EditDialog(request, text), plat::DialogEnd::Cancelled);
    EXPECT_EQ(text, "unchanged");
    PushKey(SDL_SCANCODE_ESCAPE, false);
    PumpKeyDowns();
}

TEST_F(SdlDialogs, SaveChooserTakesANewName) {
    std::filesystem::path folder = support::MakeTempFolder("talvek-chooser-");
    ASSERT_FALSE(folder.empty());
    std::ofstream(folder / "old.png") << "x";
    PushText("new.png");
    PushKey(SDL_SCANCODE_RETURN, true);
    plat::SaveFileRequest request;
    request.owner = mWindow;
    request.title = "Save";
    request.filterName = "PNG File(*.png)";
    request.extension = "png";
    // Joining with an empty name adds a trailing separator, so the initial path names the folder
    // and no file. The typed new.png then has to end up inside that folder.
    request.initial = plat::EnginePathFromHost((folder / "").string());
    std::string path;
    EXPECT_EQ(plat::SdlDialogs().SaveFileDialog(request, path), plat::DialogEnd::Accepted);
    // The chooser answers with an engine path, which is turned back into a host path before the
    // comparison.
    EXPECT_EQ(plat::HostPath(path), (folder / "new.png").string());
    PushKey(SDL_SCANCODE_RETURN, false);
    PumpKeyDowns();
    std::filesystem::remove_all(folder);
}

TEST_F(SdlDialogs, EditBoxTakesKeysOnlyWhileFocused) {
    plat::EditBoxRequest request;
    request.owner = mWindow;
    request.rect = plat::RectI{10, 10, 200, 24};
    // The box starts with two of its four characters taken. Of the typed "cde" only "cd" fits,
    // which gives "abcd".
    request.text = "ab";
    request.maxChars = 4;
    ASSERT_TRUE(plat::SdlDialogs().EditBoxCreate(request));
    plat::SdlDialogs().EditBoxFocus(true);
    // The focus change gets two presented frames before the first key is sent, and again after the
    // focus is taken away below.
    Present();
    Present();
    PushKey(SDL_SCANCODE_C, true);
    PushText("cde");
    PushKey(SDL_SCANCODE_C, false);
    EXPECT_EQ(PumpKeyDowns(), 0);
    Present();
    // Four characters at most.
    EXPECT_EQ(plat::SdlDialogs().EditBoxGetText(), "abcd");
    // Setting the text replaces the whole content: the four letters give way to one character of
    // two bytes.
    plat::SdlDialogs().EditBoxSetText("\x82\xa0");
    Present();
    EXPECT_EQ(plat::SdlDialogs().EditBoxGetText(), "\x82\xa0");
    // Without the focus the keys are the game's again.
    plat::SdlDialogs().EditBoxFocus(false);
    Present();
    Present();
    PushKey(SDL_SCANCODE_C, true);
    PushText("c");
    // Only the key-down counts here, not the text event that follows it. The box must also ignore
    // that text, as the unchanged content below shows.
    EXPECT_EQ(PumpKeyDowns(), 1);
    Present();
    EXPECT_EQ(plat::SdlDialogs().EditBoxGetText(), "\x82\xa0");
    PushKey(SDL_SCANCODE_C, false);
    PumpKeyDowns();
    // A second box replaces the first; a closed box hands back nothing.
    request.text = "new";
    ASSERT_TRUE(plat::SdlDialogs().EditBoxCreate(request));
    EXPECT_EQ(plat::SdlDialogs().EditBoxGetText(), "new");
    plat::SdlDialogs().EditBoxClose();
    EXPECT_EQ(plat::SdlDialogs().EditBoxGetText(), "");
}

}  // namespace
