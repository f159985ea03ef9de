// The video interface: windows, presentation, events and the engine's modal
// boxes. A back end (SDL2 or headless) fills the table at start-up; the
// engine calls through plat::Video() for the boxes and plat::Windows()
// (window_host.h) for the windows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// Message-box buttons and results keep the numbers scripts see.
enum class MessageButtons : uint32_t {
    Ok = 0, OkCancel = 1, AbortRetryIgnore = 2, YesNoCancel = 3, YesNo = 4, RetryCancel = 5,
};
enum class MessageIcon : uint32_t { None = 0, Error = 0x10, Question = 0x20, Warning = 0x30, Info = 0x40 };
enum MessageResult : int {
    kResultOk = 1, kResultCancel = 2, kResultAbort = 3, kResultRetry = 4,
    kResultIgnore = 5, kResultYes = 6, kResultNo = 7,
};

struct MessageBoxRequest {
    std::string caption;  // CP932
    std::string text;     // CP932
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
    int defaultButton = 1;  // 1-3 in button order; one past the buttons means the first
    int32_t owner = -1;     // the window the box belongs to; -1 for none
    bool systemModal = true;
    int errorCode = 0;  // the reported error behind the box, for its echo line
};

// A dialog with a read-only text and push buttons.
enum class ButtonState { Enabled, Disabled, Hidden };
struct DialogButton {
    int id = 0;
    std::string label;  // CP932
    ButtonState state = ButtonState::Enabled;
    bool isDefault = false;
};
struct ButtonDialogRequest {
    std::string caption;  // CP932
    std::string text;     // CP932, CR LF line ends
    std::vector<DialogButton> buttons;
    int errorCode = 0;  // the reported error behind the dialog, for its echo line
};
// Called when a button is pressed; returning true closes the dialog.
using DialogButtonHandler = bool (*)(int buttonId, void* context);

struct WindowBackend;
struct DialogBackend;

struct VideoBackend {
    const char* name;
    // Returns a MessageResult.
    int (*MessageBox)(const MessageBoxRequest& request);
    // Runs until the handler closes the dialog; returns the closing button id.
    int (*ButtonDialog)(const ButtonDialogRequest& request, DialogButtonHandler handler, void* context);
    // The window half of the same back end.
    const WindowBackend* windows;
    // Its small dialogs and the edit box (dialogs.h).
    const DialogBackend* dialogs;
};

// The back end in use. Until SelectVideoBackend is called, it is the headless one.
const VideoBackend& Video();
// Chooses from the list {sdl, headless}: the one TALVEK_VIDEO names first,
// then in order (sdl only when a display is there); returns the chosen name.
const char* SelectVideoBackend();
// The names TALVEK_VIDEO may give, in list order.
std::vector<std::string> VideoBackendNames();
// Whether the desktop's screen saver may start while the player runs (SDL
// keeps it off by default); without a desktop it does nothing.
void AllowDesktopScreenSaver(bool allowed);
// Why the SDL back end could not start (SDL's own words), or empty.
std::string SdlVideoStartFailure();
// Installs a back end's boxes and its windows.
void SetVideoBackend(const VideoBackend& backend);

// --- main-window classes shared between processes ----------------------------
// A process that shows a main window publishes its class name, so another
// process can find it (the way a window is found by its class). Published
// names stay until withdrawn or until the process ends.
bool PublishWindowClass(const std::string& className);
void WithdrawWindowClass(const std::string& className);
// True when some process, this one included, has published the name.
bool WindowClassExists(const std::string& className);

}  // namespace plat
