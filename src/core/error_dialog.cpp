// The error dialog (caption, message, Edit and Exit) through the video back end.
#include "core/error_dialog.h"

#include <atomic>

#include "core/errors.h"
#include "core/sjis_literal.h"
#include "platform/video.h"

namespace {

std::atomic<bool> g_errorDialogShown{false};

struct DialogContext {
    std::string file;
    int line;
};

bool OnDialogButton(int id, void* context) {
    auto* dialog = static_cast<DialogContext*>(context);
    if (id == kErrorDialogEditId) {
        // The dialog stays open; the editor runs beside it.
        OpenScriptInEditor(dialog->file, dialog->line);
        return false;
    }
    return true;
}

}  // namespace

void ShowErrorDialog(const std::string& message, const std::string& file, int line) {
    // Only the first report of the process opens the dialog.
    if (g_errorDialogShown.exchange(true)) return;
    if (g_showCursorHook) g_showCursorHook();

    plat::ButtonDialogRequest request;
    request.caption = g_errorDialogCaption ? g_errorDialogCaption : "";
    // The dialog's text buffer holds 2048 bytes; a longer message (the
    // licence notice) gets room for all of it.
    size_t capacity = message.size() * 2 + 1 > 2048 ? message.size() * 2 + 1 : 2048;
    request.text = SetDialogTextCrLf(message, capacity);

    plat::DialogButton edit{kErrorDialogEditId, Sj(u8"編集(&E)"), plat::ButtonState::Hidden, false};
    plat::DialogButton exit{kErrorDialogExitId, Sj(u8"終了(&X)"), plat::ButtonState::Enabled, true};
    if (g_devMode) {
        // With the debug switch on, Edit is there; it works only for a report with a script location.
        if (!file.empty()) {
            edit.state = plat::ButtonState::Enabled;
            edit.isDefault = true;
            exit.isDefault = false;
        } else {
            edit.state = plat::ButtonState::Disabled;
        }
    }
    request.buttons.push_back(edit);
    request.buttons.push_back(exit);

    request.errorCode = LastErrorCode();
    DialogContext context{file, line};
    plat::Video().ButtonDialog(request, OnDialogButton, &context);
}

void ResetErrorDialogForTests() { g_errorDialogShown = false; }
