// Controls of the headless video back end for tests (and for the
// TALVEK_CAPTURE and TALVEK_ANSWERS variables it reads itself): recorded
// boxes and scripted answers, the window call log, injected events and input
// state, window images. Engine code never includes this header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/video.h"
#include "platform/window_host.h"

namespace plat {

// The headless table with its windows; plat::SetVideoBackend(HeadlessVideo())
// installs both.
const VideoBackend& HeadlessVideo();
const WindowBackend& HeadlessWindows();
const DialogBackend& HeadlessDialogs();

// --- boxes: recording and answers -------------------------------------------
// Every box the headless back end shows is recorded (UTF-8) and printed to
// stderr; answers come from TALVEK_ANSWERS (one a line) or from PushAnswer.
struct RecordedBox {
    std::string kind;     // "message" or "dialog"
    std::string caption;  // UTF-8
    std::string text;     // UTF-8
    std::vector<std::string> buttons;  // UTF-8 labels with their state
    std::string answer;
    MessageIcon icon = MessageIcon::None;
    std::string defaultButton;  // a message box's default, as its word
};
std::vector<RecordedBox> RecordedBoxes();
void ClearRecordedBoxes();
// Answers are words: ok, cancel, abort, retry, ignore, yes, no, or a button
// id or label for dialogs. Without answers, a box takes its default.
void PushAnswer(const std::string& answer);
void ClearAnswers();

// --- dialogs and the edit box ----------------------------------------------------
// The dialogs are recorded as boxes of kind "input", "edit", "save" and
// "folder" and take their answers from the same list: "ok" takes what the
// dialog shows, "cancel" cancels (the input dialog has no cancel and takes
// what it shows), "text:T" or any other line types T (UTF-8; a path for the
// choosers). Unanswered, the text dialogs end with OK and the choosers are
// cancelled.
struct HeadlessEditBoxState {
    bool open = false;
    bool focused = false;
    RectI rect;
    std::string text;  // CP932
    int maxChars = 0;
    int created = 0;   // boxes made since the start
};
HeadlessEditBoxState HeadlessEditBox();
// Types into the open edit box as a user who clicked it would (the box takes
// the focus); false when no box is open.
bool TypeIntoHeadlessEditBox(const std::string& utf8);

// --- windows ------------------------------------------------------------------
// With the log on, every call of the headless back end is logged as one line
// ("create 0 640x480 decorated", "present 0 ..."); only the latest
// kHeadlessWindowLogLines lines are kept. The log is off at start, and
// ResetHeadlessWindows leaves it as it is.
constexpr size_t kHeadlessWindowLogLines = 4096;
void SetHeadlessWindowLog(bool on);
std::vector<std::string> HeadlessWindowLog();
// Adds a line of another headless part (the edit box) to the log.
void AppendHeadlessWindowLog(const std::string& line);
void ClearHeadlessWindowLog();
// Queues an event as if the user had caused it.
void InjectWindowEvent(const WindowEvent& event);
// Sets the keyboard and mouse state that GetKeyboardState/GetMouseState report.
void SetHeadlessKey(int virtualKey, bool down);
void SetHeadlessMouse(WindowId window, int x, int y, uint32_t buttons);
// Joysticks of the headless back end: count, and each one's state; a
// joystick marked disconnected fails its poll.
void SetHeadlessJoystickCount(int count);
void SetHeadlessJoystick(int index, bool connected, uint32_t x, uint32_t y, uint32_t buttons);
// The client image of a headless window as B,G,R,A rows; empty when unknown.
std::vector<uint8_t> HeadlessWindowImage(WindowId window, int& width, int& height);
// With a folder set, every present writes the window's client image as
// "<folder>/w<window>_<sequence>.png".
void SetCaptureFolder(const std::string& hostFolder);
std::string CaptureFolder();
int CapturedFrameCount();
// The display's mode list (default: nine modes from 1920x1080 down to
// 640x480 at 16 bits), a host that refuses every mode change, and one that
// emulates them by covering the display at its 1920x1080 desktop mode.
void SetHeadlessDisplayModes(const std::vector<DisplayMode>& modes);
void SetHeadlessFullscreenRefused(bool refused);
void SetHeadlessModeChangesEmulated(bool emulated);
DisplayMode HeadlessCurrentMode();
bool HeadlessWindowFullscreen(WindowId window);
bool HeadlessWindowDecorated(WindowId window);
bool HeadlessWindowShown(WindowId window);
// Foreign windows that CreateEmbeddedWindow can fill; closing one sends a
// Close event to the window inside it.
void AddHeadlessEmbedHost(uint64_t hostId, int width, int height);
void CloseHeadlessEmbedHost(uint64_t hostId);

// --- menus and the tray ------------------------------------------------------
// A pop-up menu takes the next answer (an item's id or caption; anything else
// chooses nothing) and is recorded as a box of kind "menu".
uint32_t HeadlessPopupChoice(const MenuSet& set, int root);
// Height the headless bar reports; it takes no room in the window image.
constexpr int kHeadlessMenuBarHeight = 20;
// The bar a window carries; false when none.
bool HeadlessMenuBar(WindowId window, MenuSet* set, bool* overlay, bool* overlayShown);
// The tray icon last set; false when none is set (nothing is ever shown).
bool HeadlessTrayIcon(TrayIcon* icon);

// Resets the headless back end (windows, events, log, modes, hosts, bars, tray).
void ResetHeadlessWindows();

}  // namespace plat
