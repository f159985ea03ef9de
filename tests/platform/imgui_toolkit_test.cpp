// The dialog toolkit on SDL's dummy video driver: clients draw in one ImGui
// frame over the window's image, a modal client gets the typed text, and
// what ImGui takes does not reach the game.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <SDL.h>
#include <imgui.h>

#include "platform/host.h"
#include "platform/sdl/imgui_toolkit.h"
#include "platform/sdl/video_sdl.h"
#include "platform/window_host.h"

namespace {

struct SdlSession {
    const plat::WindowBackend* sdl = nullptr;
    bool Start() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (!plat::StartSdlVideo()) return false;
        sdl = plat::SdlWindows();
        return sdl != nullptr;
    }
    ~SdlSession() {
        if (sdl) plat::StopSdlVideo();
    }
};

void PushText(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, utf8, sizeof(e.text.text) - 1);
    SDL_PushEvent(&e);
}

void PushKey(SDL_Scancode code, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = SDL_GetKeyFromScancode(code);
    SDL_PushEvent(&e);
}

// A one-field form that types its script of events a few frames apart.
struct Form {
    int frames = 0;
    char text[64] = "";
    bool entered = false;
    int drawnBy = 0;
};

void DrawForm(void* context) {
    auto* form = static_cast<Form*>(context);
    ++form->frames;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("form", nullptr, ImGuiWindowFlags_NoDecoration);
    if (form->frames <= 2) ImGui::SetKeyboardFocusHere();
    if (ImGui::InputText("##t", form->text, sizeof form->text, ImGuiInputTextFlags_EnterReturnsTrue)) {
        form->entered = true;
    }
    ImGui::End();
    // The script: text once the field is active, then Return pressed and released.
    if (form->frames == 4) PushText("ab\xe3\x81\x82");
    if (form->frames == 6) PushKey(SDL_SCANCODE_RETURN, true);
    if (form->frames == 8) PushKey(SDL_SCANCODE_RETURN, false);
    SDL_Event tick{};
    tick.type = SDL_USEREVENT;
    SDL_PushEvent(&tick);
}

bool FormDone(void* context) {
    auto* form = static_cast<Form*>(context);
    return form->entered || form->frames > 200;
}

void CountDraw(void* context) { ++*static_cast<int*>(context); }

}  // namespace

TEST(ImGuiToolkit, ModalClientTakesTypedTextUntilReturn) {
    SdlSession session;
    if (!session.Start()) GTEST_SKIP() << "SDL video cannot start here";
    plat::WindowCreateParams params;
    params.clientWidth = 320;
    params.clientHeight = 200;
    params.hidden = false;
    plat::WindowId id = session.sdl->Create(params);
    ASSERT_NE(id, plat::kNoWindow);
    // A second client drawn in the same frames as the modal one.
    int otherFrames = 0;
    plat::OverlayClientId other = plat::AddOverlayClient(id, {"other", CountDraw, &otherFrames});
    ASSERT_NE(other, plat::kNoOverlayClient);
    Form form;
    EXPECT_TRUE(plat::RunModalOverlay(id, {"form", DrawForm, &form}, FormDone, 320, 200));
    EXPECT_TRUE(form.entered);
    EXPECT_EQ(std::string(form.text), "ab\xe3\x81\x82");
    EXPECT_GE(otherFrames, form.frames);
    // The typed keys were the dialog's, not the game's.
    plat::WindowEvent e;
    while (session.sdl->PollEvent(e)) {
        EXPECT_NE(e.type, plat::WindowEventType::KeyDown);
    }
    plat::RemoveOverlayClient(other);
    session.sdl->Destroy(id);
}

// A dialog without an owner gets a window of its own; the clients of the
// window the toolkit left draw again afterwards.
TEST(ImGuiToolkit, ModalWithoutAWindowGetsOneOfItsOwn) {
    SdlSession session;
    if (!session.Start()) GTEST_SKIP() << "SDL video cannot start here";
    plat::WindowCreateParams params;
    params.clientWidth = 64;
    params.clientHeight = 32;
    plat::WindowId main = session.sdl->Create(params);
    ASSERT_NE(main, plat::kNoWindow);
    int frames = 0;
    ASSERT_NE(plat::AddOverlayClient(main, {"count", CountDraw, &frames}), plat::kNoOverlayClient);
    Form form;
    EXPECT_TRUE(plat::RunModalOverlay(plat::kNoWindow, {"form", DrawForm, &form}, FormDone, 320, 120));
    EXPECT_TRUE(form.entered);
    EXPECT_EQ(std::string(form.text), "ab\xe3\x81\x82");
    const int afterDialog = frames;
    std::vector<uint8_t> pixels(64 * 32 * 4, 0x40);
    session.sdl->Present(main, pixels.data(), 64, 32, 64 * 4, plat::RectI{0, 0, 64, 32}, 0, 0);
    EXPECT_EQ(frames, afterDialog + 1);
    session.sdl->Destroy(main);
}

TEST(ImGuiToolkit, ClientsDrawWhenTheWindowIsPresentedAndGoWithIt) {
    SdlSession session;
    if (!session.Start()) GTEST_SKIP() << "SDL video cannot start here";
    plat::WindowCreateParams params;
    params.clientWidth = 64;
    params.clientHeight = 32;
    plat::WindowId id = session.sdl->Create(params);
    ASSERT_NE(id, plat::kNoWindow);
    int frames = 0;
    ASSERT_NE(plat::AddOverlayClient(id, {"count", CountDraw, &frames}), plat::kNoOverlayClient);
    std::vector<uint8_t> pixels(64 * 32 * 4, 0x40);
    session.sdl->Present(id, pixels.data(), 64, 32, 64 * 4, plat::RectI{0, 0, 64, 32}, 0, 0);
    session.sdl->Present(id, pixels.data(), 64, 32, 64 * 4, plat::RectI{0, 0, 64, 32}, 0, 0);
    EXPECT_EQ(frames, 2);
    // Nothing of ImGui's is open: the game keeps its mouse and keyboard.
    EXPECT_FALSE(plat::OverlayWantsMouse());
    EXPECT_FALSE(plat::OverlayWantsKeyboard());
    session.sdl->Destroy(id);
    session.sdl->Present(id, pixels.data(), 64, 32, 64 * 4, plat::RectI{0, 0, 64, 32}, 0, 0);
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(plat::AddOverlayClient(id, {"count", CountDraw, &frames}), plat::kNoOverlayClient);
}

// A quit signal ends a dialog nobody answers, so the player can end.
bool NeverDone(void*) { return false; }

TEST(ImGuiToolkit, AQuitSignalEndsAModalDialogUnanswered) {
    SdlSession session;
    if (!session.Start()) GTEST_SKIP() << "SDL video cannot start here";
    static std::atomic<uint8_t> quit{0};
    plat::InstallQuitSignals(&quit);
    std::raise(SIGTERM);
    ASSERT_NE(plat::QuitSignal(), 0);
    int frames = 0;
    EXPECT_FALSE(plat::RunModalOverlay(plat::kNoWindow, {"count", CountDraw, &frames}, NeverDone, 64, 32));
    EXPECT_GE(frames, 1);
    EXPECT_EQ(quit.load(), 1);
}
