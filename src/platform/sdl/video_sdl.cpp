// SDL2 start-up and the SDL forms of the engine's modal boxes.
#include <SDL.h>

#include <functional>
#include <mutex>

#include "platform/backend_list.h"
#include "platform/box_echo.h"
#include "platform/host.h"
#include "platform/main_thread.h"
#include "platform/sdl/dialogs_sdl.h"
#include "platform/sdl/imgui_toolkit.h"
#include "platform/sdl/video_sdl.h"
#include "platform/text.h"
#include "platform/video.h"
#include "platform/window_host.h"

namespace plat {

namespace {

// True only between a successful SDL_InitSubSystem and StopSdlVideo; it keeps the two calls
// paired, however often start or stop is asked for.
bool g_started = false;
// Kept apart from SDL so that a wish made before start-up isn't lost: StartSdlVideo passes it on
// as a hint.
bool g_allowScreenSaver = false;
std::string g_startFailure;

// The result number doubles as the SDL button id, so a press needs no translation back. The labels
// are string literals, so their pointers stay valid when a ButtonWord is copied.
struct ButtonWord {
    int result;
    const char* label;
};

// The order matters: the request's default button counts from 1 along this list, so 2 in a
// YesNoCancel box means No.
std::vector<ButtonWord> ButtonsOf(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::Ok: return {{kResultOk, "OK"}};
        case MessageButtons::OkCancel: return {{kResultOk, "OK"}, {kResultCancel, "Cancel"}};
        case MessageButtons::AbortRetryIgnore: return {{kResultAbort, "Abort"}, {kResultRetry, "Retry"}, {kResultIgnore, "Ignore"}};
        case MessageButtons::YesNoCancel: return {{kResultYes, "Yes"}, {kResultNo, "No"}, {kResultCancel, "Cancel"}};
        case MessageButtons::YesNo: return {{kResultYes, "Yes"}, {kResultNo, "No"}};
        case MessageButtons::RetryCancel: return {{kResultRetry, "Retry"}, {kResultCancel, "Cancel"}};
    }
    // Reached only by a value outside the cases above; such a box still gets one button, so the
    // caller can index the list without an empty check.
    return {{kResultOk, "OK"}};
}

// Builds the whole box on the calling thread, shows it on the main thread, then echoes what was
// asked and answered. If SDL can't show it, the default button's result is returned and the echo
// carries the failure.
int SdlMessageBox(const MessageBoxRequest& request) {
    std::string caption = Cp932ToUtf8(request.caption);
    std::string text = Cp932ToUtf8(request.text);
    std::vector<ButtonWord> words = ButtonsOf(request.buttons);
    std::vector<SDL_MessageBoxButtonData> buttons;
    // A default past the box's buttons is its first.
    const size_t defaultIndex =
        request.defaultButton >= 1 && static_cast<size_t>(request.defaultButton) <= words.size()
            ? static_cast<size_t>(request.defaultButton - 1) : 0;
    for (size_t i = 0; i < words.size(); ++i) {
        Uint32 flags = i == defaultIndex ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
        if (words[i].result == kResultCancel || words[i].result == kResultNo) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        buttons.push_back({flags, words[i].result, words[i].label});
    }
    Uint32 kind = request.icon == MessageIcon::Error ? SDL_MESSAGEBOX_ERROR
                  : request.icon == MessageIcon::Warning ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
    // Holds bare pointers into caption, text and buttons, so those must stay alive and unchanged
    // until the box has closed.
    SDL_MessageBoxData data{kind, nullptr, caption.c_str(), text.c_str(), static_cast<int>(buttons.size()),
                            buttons.data(), nullptr};
    // Set beforehand, so it stands as the answer when the box fails or closes without a button.
    int chosen = words[defaultIndex].result;
    std::string failure;
    // Captures locals by reference, and chosen and failure are read straight after, so this relies
    // on RunOnMainThread returning only once the call has run.
    std::function<void()> call = [&] {
        int id = 0;
        SDL_Renderer* renderer = nullptr;
        // A negative owner leaves the parent window null, and the box then belongs to no window.
        if (request.owner >= 0) SdlWindowParts(request.owner, data.window, renderer);
        if (SDL_ShowMessageBox(&data, &id) != 0) {
            failure = SDL_GetError();
            if (failure.empty()) failure = "the host's message box failed";
        } else if (id > 0) {
            chosen = id;
        }
    };
    RunOnMainThread(call);
    BoxEcho echo{"message", request.errorCode, caption, text, {}, {}, failure};
    for (const ButtonWord& w : words) {
        echo.buttons.push_back(w.label);
        if (w.result == chosen) echo.answer = w.label;
    }
    EchoBox(echo);
    return chosen;
}

// Shows the box again after each press until the handler accepts one by returning true, and
// returns that button's id. Returns -1 without showing anything if no button is enabled.
int SdlButtonDialog(const ButtonDialogRequest& request, DialogButtonHandler handler, void* context) {
    std::string caption = Cp932ToUtf8(request.caption);
    std::string text = Cp932ToUtf8(request.text);
    std::vector<std::string> labels;
    std::vector<SDL_MessageBoxButtonData> buttons;
    // All labels are converted before any c_str() is taken below: a vector still growing would
    // move its strings and leave those pointers dangling. Disabled buttons keep their entry too,
    // so one index fits both lists.
    for (const DialogButton& b : request.buttons) labels.push_back(Cp932ToUtf8(b.label));
    int defaultId = -1;
    for (size_t i = 0; i < request.buttons.size(); ++i) {
        const DialogButton& b = request.buttons[i];
        // A message box has no disabled buttons; a disabled button is left out.
        if (b.state != ButtonState::Enabled) continue;
        Uint32 flags = b.isDefault ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
        if (b.isDefault) defaultId = b.id;
        buttons.push_back({flags, b.id, labels[i].c_str()});
    }
    if (buttons.empty()) return -1;
    // Also covers a default that is disabled: with ids 1 (default, disabled), 2 and 3, defaultId
    // is still -1 here and becomes 2.
    if (defaultId < 0) defaultId = buttons.front().buttonid;
    SDL_MessageBoxData data{SDL_MESSAGEBOX_ERROR, nullptr, caption.c_str(), text.c_str(),
                            static_cast<int>(buttons.size()), buttons.data(), nullptr};
    BoxEcho echo{"dialog", request.errorCode, caption, text, {}, {}, {}};
    for (size_t i = 0; i < request.buttons.size(); ++i) {
        if (request.buttons[i].state == ButtonState::Enabled) echo.buttons.push_back(labels[i]);
    }
    for (;;) {
        int pressed = defaultId;
        std::string failure;
        std::function<void()> call = [&] {
            int id = 0;
            if (SDL_ShowMessageBox(&data, &id) != 0) {
                failure = SDL_GetError();
                if (failure.empty()) failure = "the host's message box failed";
            } else if (id >= 0) {
                // Unlike in SdlMessageBox, 0 counts as a press, since the ids come from the
                // request. A negative id means no button was chosen, and the default stands.
                pressed = id;
            }
        };
        RunOnMainThread(call);
        if (!echo.answer.empty()) echo.answer += ",";
        // Presses add up over the rounds: 3, refused by the handler, and then 1 are echoed as
        // "3,1".
        echo.answer += std::to_string(pressed);
        if (!failure.empty()) {
            // Nobody saw it: end on the default button without pressing it, so
            // nothing a button starts (an editor) runs unasked, and no loop
            // presses a button that keeps the dialog open.
            echo.notShown = failure;
            EchoBox(echo);
            return pressed;
        }
        // Runs on the calling thread, after the box has closed. Without a handler the first press
        // ends the dialog.
        if (!handler || handler(pressed, context)) {
            EchoBox(echo);
            return pressed;
        }
    }
}

// Looks only at the environment; whether a display really answers shows when StartSdlVideo
// initialises SDL.
bool DisplayPresent() { return !GetEnv("DISPLAY").empty() || !GetEnv("WAYLAND_DISPLAY").empty(); }

// Tried in order only where a display is there, so a console run never
// opens a framebuffer driver; asked for by name it tries whatever SDL
// can open (SDL_VIDEODRIVER=dummy, say).
const VideoBackend* StartSdl(bool named) {
    if (!named && !DisplayPresent()) return nullptr;
    if (!StartSdlVideo()) return nullptr;
    const WindowBackend* windows = SdlWindows();
    if (!windows) return nullptr;
    // Static because the caller keeps only a pointer to it; it is filled once, on the first start
    // that gets this far.
    static const VideoBackend table = {"sdl", SdlMessageBox, SdlButtonDialog, windows, &SdlDialogs()};
    return &table;
}

}  // namespace

// A const at namespace scope is private to its source file by default; this earlier extern
// declaration gives the definition below external linkage.
extern const Backend<VideoBackend> kSdlVideoBackend;
const Backend<VideoBackend> kSdlVideoBackend = {"sdl", StartSdl};

bool SdlVideoStarted() { return g_started; }

// Before start-up this only records the wish; afterwards it also applies it at once, on the main
// thread.
void AllowDesktopScreenSaver(bool allowed) {
    g_allowScreenSaver = allowed;
    if (!g_started) return;
    std::function<void()> call = [allowed] {
        if (allowed) SDL_EnableScreenSaver();
        else SDL_DisableScreenSaver();
    };
    RunOnMainThread(call);
}

// Does nothing if already started; after a failure it may be called again. The hints come before
// SDL_InitSubSystem because the video start-up reads them.
bool StartSdlVideo() {
    if (g_started) return true;
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, g_allowScreenSaver ? "1" : "0");
    // Closing the last window would otherwise make SDL post a quit event by itself.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Keeps SDL from catching SIGINT and SIGTERM and turning them into quit events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Unless the user chose a driver, only a desktop's own drivers will do:
    // SDL would otherwise fall back to its offscreen driver, and the game
    // would play where nobody sees it.
    if (GetEnv("SDL_VIDEODRIVER").empty()) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::string sdl = SDL_GetError();
        g_startFailure = "no X server or Wayland compositor answers";
        if (!sdl.empty()) g_startFailure += " (SDL: " + sdl + ")";
        return false;
    }
    HandleLostDisplay();
    SetMainThread();
    g_started = true;
    g_startFailure.clear();
    return true;
}

// Empty before the first attempt and after a successful start; otherwise the reason the latest
// attempt failed.
std::string SdlVideoStartFailure() { return g_startFailure; }

// The screen saver wish outlives the stop, so a later StartSdlVideo applies it again.
void StopSdlVideo() {
    if (!g_started) return;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g_started = false;
}

}  // namespace plat
