// The engine's small dialogs, part of the video interface: the one-line
// input dialog, the multi-line edit dialog, the save-file and folder
// choosers, and the one-line edit box over the main window. Texts are CP932;
// paths are engine paths. The SDL back end draws them with its dialog
// toolkit; the headless one answers from TALVEK_ANSWERS and records them.
#pragma once
#include <string>

#include "platform/window_host.h"

namespace plat {

enum class DialogEnd { Accepted, Cancelled, NotShown };

struct InputDialogRequest {
    WindowId owner = kNoWindow;
    std::string caption;
    std::string message;
    std::string initial;
    int maxChars = 0;  // characters the field takes; 0 for no limit of its own
};

struct EditDialogRequest {
    WindowId owner = kNoWindow;
    std::string caption;
    std::string initial;
    int maxChars = 256;
};

struct SaveFileRequest {
    WindowId owner = kNoWindow;
    std::string title;
    std::string filterName;  // "PNG File(*.png)"
    std::string extension;   // "png": the only files listed
    std::string initial;     // the initial file name or path
};

struct FolderRequest {
    WindowId owner = kNoWindow;
    std::string title;
    std::string start;  // the folder selected at first
};

struct EditBoxRequest {
    WindowId owner = kNoWindow;
    RectI rect;  // client pixels of the owner
    std::string text;
    int maxChars = 256;
};

struct DialogBackend {
    // The input dialog ends only when accepted; `text` gets what was typed.
    DialogEnd (*InputDialog)(const InputDialogRequest& request, std::string& text);
    DialogEnd (*EditDialog)(const EditDialogRequest& request, std::string& text);
    // The chosen path; a name that does not exist yet may be typed.
    DialogEnd (*SaveFileDialog)(const SaveFileRequest& request, std::string& path);
    DialogEnd (*FolderDialog)(const FolderRequest& request, std::string& path);
    // One edit box at a time: a new one replaces the old.
    bool (*EditBoxCreate)(const EditBoxRequest& request);
    void (*EditBoxClose)();
    void (*EditBoxSetText)(const std::string& text);
    std::string (*EditBoxGetText)();
    void (*EditBoxFocus)(bool focused);
};

// The dialogs of the video back end in use.
const DialogBackend& Dialogs();

// Cuts CP932 text to at most `maxBytes` bytes without splitting a
// double-byte character.
std::string CutCp932(const std::string& text, size_t maxBytes);
// The line ends of a multi-line field as the engine keeps them: each LF
// that has no CR before it becomes CR LF.
std::string ToCrLf(const std::string& text);
// Keeps the first `maxChars` characters of UTF-8 text (0: all).
std::string KeepUtf8Chars(const std::string& text, int maxChars);

}  // namespace plat
