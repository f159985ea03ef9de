// The headless video back end: records every box and answers from a script.
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>

#include "platform/backend_list.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/box_echo.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/text.h"
#include "platform/video.h"

namespace plat {

namespace {

// Guards the record of boxes, the answer queue and the edit box state. The functions called from
// outside take it, while helpers such as NextAnswer, Print, Record and LogEditBox expect their
// caller to hold it. It is not recursive, so code that holds it must not call back into a function
// that locks it.
std::mutex g_lock;
std::vector<RecordedBox> g_recorded;
std::deque<std::string> g_answers;
// Also set by ClearAnswers, so that a cleared queue is not filled from the file by the next read.
bool g_answersLoaded = false;

void LoadAnswerFile() {
    if (g_answersLoaded) return;
    // Set before the file is tried, so an unset variable or a file that does not open is not tried
    // again for each answer.
    g_answersLoaded = true;
    std::string path = GetEnv("TALVEK_ANSWERS");
    if (path.empty()) return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        // Blank lines are dropped because an empty string is how NextAnswer reports that nothing
        // is left; a queued blank would read as an unanswered box.
        if (!line.empty()) g_answers.push_back(line);
    }
}

// Takes the next scripted answer; empty when there is none.
std::string NextAnswer() {
    LoadAnswerFile();
    if (g_answers.empty()) return std::string();
    std::string a = g_answers.front();
    g_answers.pop_front();
    return a;
}

struct Word {
    const char* word;
    int result;
};
// Read both ways: HeadlessMessageBox turns an answer into a result, WordOf turns a result into the
// word that is recorded. Answers must match in full and in lower case.
constexpr Word kWords[] = {
    {"ok", kResultOk},       {"cancel", kResultCancel}, {"abort", kResultAbort}, {"retry", kResultRetry},
    {"ignore", kResultIgnore}, {"yes", kResultYes},     {"no", kResultNo},
};

// The results a box of these buttons can give; the first is its default.
std::vector<int> ResultsOf(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::Ok: return {kResultOk};
        case MessageButtons::OkCancel: return {kResultOk, kResultCancel};
        case MessageButtons::AbortRetryIgnore: return {kResultAbort, kResultRetry, kResultIgnore};
        case MessageButtons::YesNoCancel: return {kResultYes, kResultNo, kResultCancel};
        case MessageButtons::YesNo: return {kResultYes, kResultNo};
        case MessageButtons::RetryCancel: return {kResultRetry, kResultCancel};
    }
    // Reached only by a value outside the enumerators. It keeps the list non-empty, which
    // HeadlessMessageBox relies on when it calls front().
    return {kResultOk};
}

const char* WordOf(int result) {
    for (const Word& w : kWords) {
        if (w.result == result) return w.word;
    }
    return "?";
}

// Runs with g_lock held, once the answer is known, so the echo shows the box together with its
// outcome. The icon and the default button are kept in the record but not echoed.
void Print(const RecordedBox& box, int errorCode) {
    BoxEcho echo;
    echo.kind = box.kind;
    echo.errorCode = errorCode;
    echo.caption = box.caption;
    echo.text = box.text;
    echo.buttons = box.buttons;
    echo.answer = box.answer;
    EchoBox(echo);
}

// Uses up one queued answer per box, even when that answer does not fit the box and the default
// stands.
int HeadlessMessageBox(const MessageBoxRequest& request) {
    std::lock_guard<std::mutex> guard(g_lock);
    RecordedBox box;
    box.kind = "message";
    box.caption = Cp932ToUtf8(request.caption);
    box.text = Cp932ToUtf8(request.text);
    std::vector<int> allowed = ResultsOf(request.buttons);
    for (int r : allowed) box.buttons.push_back(WordOf(r));
    // A default past the box's buttons is its first.
    const int defaultResult = request.defaultButton >= 1 && static_cast<size_t>(request.defaultButton) <= allowed.size()
                     ? allowed[static_cast<size_t>(request.defaultButton - 1)] : allowed.front();
    // defaultButton counts from 1. For a yes/no box, 2 picks index 1, "no"; 0 or 3 is out of range
    // and gives "yes".
    int result = defaultResult;
    std::string answer = NextAnswer();
    for (const Word& w : kWords) {
        if (answer == w.word) {
            // A known word counts only if this box has that button: "cancel" for a yes/no box
            // leaves the default result in place.
            for (int r : allowed) {
                if (r == w.result) result = r;
            }
        }
    }
    box.answer = WordOf(result);
    box.icon = request.icon;
    box.defaultButton = WordOf(defaultResult);
    Print(box, request.errorCode);
    g_recorded.push_back(box);
    return result;
}

// Builds the list of pressed ids in order: pressing 3 and then 1 gives "3,1".
void AppendAnswer(std::string& answers, int pressed) {
    if (!answers.empty()) answers.push_back(',');
    answers.append(std::to_string(pressed));
}

// Takes a unique_lock because the lock is let go around each handler call. The dialog is recorded
// only when it ends, so boxes that a handler opens meanwhile come before it in the record and take
// their answers from the same queue.
int HeadlessButtonDialog(const ButtonDialogRequest& request, DialogButtonHandler handler, void* context) {
    std::unique_lock<std::mutex> guard(g_lock);
    RecordedBox box;
    box.kind = "dialog";
    box.caption = Cp932ToUtf8(request.caption);
    box.text = Cp932ToUtf8(request.text);
    int defaultId = -1;
    for (const DialogButton& b : request.buttons) {
        const char* state = b.state == ButtonState::Enabled ? "" : b.state == ButtonState::Disabled ? " disabled" : " hidden";
        box.buttons.push_back(Cp932ToUtf8(b.label) + state + (b.isDefault ? " default" : ""));
        // A default button that is disabled or hidden does not count; with several enabled
        // defaults the last wins. If none is found, the first enabled button serves, and with no
        // enabled button at all the id stays -1.
        if (b.isDefault && b.state == ButtonState::Enabled) defaultId = b.id;
    }
    if (defaultId < 0) {
        for (const DialogButton& b : request.buttons) {
            if (b.state == ButtonState::Enabled) {
                defaultId = b.id;
                break;
            }
        }
    }
    // Each answer presses one button; a press that does not close the dialog
    // takes the next answer. With no answer left the dialog ends on its
    // default button without pressing it, so an unattended run never starts
    // what a button would start (an editor, say).
    for (int presses = 0; presses < 64; ++presses) {
        std::string answer = NextAnswer();
        // An answer that matches no enabled button presses the default, handler included. That
        // differs from having no answer, which returns the default id without calling the handler.
        int pressed = defaultId;
        if (answer.empty()) {
            AppendAnswer(box.answer, pressed);
            Print(box, request.errorCode);
            g_recorded.push_back(box);
            return pressed;
        }
        for (const DialogButton& b : request.buttons) {
            if (b.state != ButtonState::Enabled) continue;
            // The label is compared without the " disabled" or " default" suffix that the record
            // adds. There is no break, so if several buttons match, the last is pressed.
            if (answer == std::to_string(b.id) || answer == Cp932ToUtf8(b.label)) pressed = b.id;
        }
        AppendAnswer(box.answer, pressed);
        // The handler may open another box or read the record, and both take g_lock; calling it
        // with the lock held would deadlock. Only locals and the request are used across the gap,
        // as the queue and the record may change.
        guard.unlock();
        // Without a handler, any press closes the dialog.
        bool closes = handler ? handler(pressed, context) : true;
        guard.lock();
        if (closes) {
            Print(box, request.errorCode);
            g_recorded.push_back(box);
            return pressed;
        }
    }
    // All 64 presses were refused: the record lists each of them, but the result is the default
    // id, not the last one pressed.
    Print(box, request.errorCode);
    g_recorded.push_back(box);
    return defaultId;
}

// --- dialogs ----------------------------------------------------------------------
// An answer "ok" takes what the dialog shows, "cancel" cancels where the
// dialog can be cancelled, "text:T" (or any other line) types T (UTF-8).

enum class TextAnswer { None, Ok, Cancel, Text };

// Writes `text` only when it returns Text. The prefix lets a script type a reserved word:
// "text:ok" types "ok", and "text:" alone types an empty string, which still counts as an answer.
TextAnswer ReadTextAnswer(std::string& text) {
    std::string answer = NextAnswer();
    if (answer.empty()) return TextAnswer::None;
    if (answer == "ok") return TextAnswer::Ok;
    if (answer == "cancel") return TextAnswer::Cancel;
    text = answer.rfind("text:", 0) == 0 ? answer.substr(5) : answer;
    return TextAnswer::Text;
}

// Caption and text arrive in code page 932 and are converted here; buttons and answer are stored
// as given, so callers must pass those in UTF-8 already.
RecordedBox DialogBox(const char* kind, const std::string& caption, const std::string& text,
                      std::vector<std::string> buttons, const std::string& answer) {
    RecordedBox box;
    box.kind = kind;
    box.caption = Cp932ToUtf8(caption);
    box.text = Cp932ToUtf8(text);
    box.buttons = std::move(buttons);
    box.answer = answer;
    return box;
}

void Record(RecordedBox box) {
    // Printing comes first because the next line moves the box's contents away.
    Print(box, 0);
    g_recorded.push_back(std::move(box));
}

// Only OK ends it: without an answer, or with "cancel", OK takes the shown text.
DialogEnd HeadlessInputDialog(const InputDialogRequest& request, std::string& text) {
    std::lock_guard<std::mutex> guard(g_lock);
    // The limit is applied to the UTF-8 form, to the initial text as well as to a typed answer, so
    // the accepted text keeps to it either way.
    std::string typed = KeepUtf8Chars(Cp932ToUtf8(request.initial), request.maxChars);
    std::string answer;
    if (ReadTextAnswer(answer) == TextAnswer::Text) typed = KeepUtf8Chars(answer, request.maxChars);
    Record(DialogBox("input", request.caption, request.message, {"OK"}, typed));
    // The record keeps the UTF-8 text, while the caller gets it back in code page 932.
    text = Utf8ToCp932(typed);
    return DialogEnd::Accepted;
}

DialogEnd HeadlessEditDialog(const EditDialogRequest& request, std::string& text) {
    std::lock_guard<std::mutex> guard(g_lock);
    std::string typed = KeepUtf8Chars(Cp932ToUtf8(request.initial), request.maxChars);
    std::string answer;
    TextAnswer kind = ReadTextAnswer(answer);
    if (kind == TextAnswer::Text) typed = KeepUtf8Chars(answer, request.maxChars);
    RecordedBox box = DialogBox("edit", request.caption, request.initial, {"OK", "cancel"}, "");
    // No answer counts as OK here and accepts the initial text, unlike the choosers, which cancel.
    box.answer = kind == TextAnswer::Cancel ? "cancel" : "ok: " + typed;
    Record(box);
    // Returns before `text` is written, so a cancelled edit leaves the caller's string as it was.
    if (kind == TextAnswer::Cancel) return DialogEnd::Cancelled;
    // Line ends are converted after the limit and only for the caller; the recorded answer keeps
    // them as typed.
    text = Utf8ToCp932(ToCrLf(typed));
    return DialogEnd::Accepted;
}

// A chooser left unanswered is cancelled: no file is written unasked.
DialogEnd AnswerChooser(const char* kind, const std::string& title, const std::string& shown, std::string& path) {
    std::lock_guard<std::mutex> guard(g_lock);
    std::string answer;
    TextAnswer how = ReadTextAnswer(answer);
    // Starts out as cancelled, so both "cancel" and a missing answer fall through the branches
    // below and leave `path` untouched.
    RecordedBox box = DialogBox(kind, title, shown, {"ok", "cancel"}, "cancel");
    DialogEnd end = DialogEnd::Cancelled;
    if (how == TextAnswer::Ok) {
        // The shown path is already in the caller's form and is passed back unchanged; a typed one
        // is a host path and has to be converted first.
        path = shown;
        box.answer = Cp932ToUtf8(shown);
        end = DialogEnd::Accepted;
    } else if (how == TextAnswer::Text) {
        path = EnginePathFromHost(answer);
        box.answer = answer;
        end = DialogEnd::Accepted;
    }
    Record(box);
    return end;
}

DialogEnd HeadlessSaveFileDialog(const SaveFileRequest& request, std::string& path) {
    return AnswerChooser("save", request.title, request.initial, path);
}

DialogEnd HeadlessFolderDialog(const FolderRequest& request, std::string& path) {
    return AnswerChooser("folder", request.title, request.start, path);
}

HeadlessEditBoxState g_editBox;  // guarded by g_lock

// Adds a line such as "editbox create 10,20 200x24" to the window log, which lets a test check the
// order of edit box and window events.
void LogEditBox(const std::string& line) { AppendHeadlessWindowLog("editbox " + line); }

bool HeadlessEditBoxCreate(const EditBoxRequest& request) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Creating over an open box replaces it. The close is logged first, so each logged create is
    // matched by a close before the next one.
    if (g_editBox.open) LogEditBox("close");
    // The count of boxes made outlives the reset of the state, here and in HeadlessEditBoxClose,
    // so a test can tell a new box from the old one.
    const int created = g_editBox.created;
    g_editBox = HeadlessEditBoxState{};
    g_editBox.created = created;
    g_editBox.open = true;
    g_editBox.rect = request.rect;
    g_editBox.maxChars = request.maxChars;
    // Goes through UTF-8 so that the limit is applied to characters, not to code page 932 bytes,
    // then returns to the encoding in which the state holds its text.
    g_editBox.text = Utf8ToCp932(KeepUtf8Chars(Cp932ToUtf8(request.text), request.maxChars));
    ++g_editBox.created;
    LogEditBox("create " + std::to_string(request.rect.x) + "," + std::to_string(request.rect.y) + " " +
               std::to_string(request.rect.w) + "x" + std::to_string(request.rect.h));
    return true;
}

// Closing a box that is not open logs nothing and leaves the state reset, so a repeated call does
// no harm.
void HeadlessEditBoxClose() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_editBox.open) LogEditBox("close");
    int created = g_editBox.created;
    g_editBox = HeadlessEditBoxState{};
    g_editBox.created = created;
}

void HeadlessEditBoxSetText(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Ignored while no box is open. The limit is the one given at creation, and the focus is left
    // alone, unlike in TypeIntoHeadlessEditBox.
    if (g_editBox.open) g_editBox.text = Utf8ToCp932(KeepUtf8Chars(Cp932ToUtf8(text), g_editBox.maxChars));
}

std::string HeadlessEditBoxGetText() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_editBox.text;
}

void HeadlessEditBoxFocus(bool focused) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_editBox.open) g_editBox.focused = focused;
}

// Filled by position, so the entries must keep the order of DialogBackend's members.
const DialogBackend kHeadlessDialogs = {
    HeadlessInputDialog,    HeadlessEditDialog,     HeadlessSaveFileDialog, HeadlessFolderDialog,
    HeadlessEditBoxCreate,  HeadlessEditBoxClose,   HeadlessEditBoxSetText, HeadlessEditBoxGetText,
    HeadlessEditBoxFocus,
};

// The enabled items of a menu and the menus it opens, depth first.
void CollectChoices(const MenuSet& set, int menu, int depth, std::vector<const MenuItem*>& out) {
    // The depth test stops menus that open each other in a loop. A chain without repeats holds at
    // most kMenuSetSize menus, its last at depth kMenuSetSize - 1, so no proper menu is cut short.
    if (menu < 0 || menu >= kMenuSetSize || depth > kMenuSetSize || !set.menus[menu].created) return;
    for (const MenuItem& item : set.menus[menu].items) {
        if (item.separator) continue;
        if (item.submenu >= 0) {
            CollectChoices(set, item.submenu, depth + 1, out);
        } else if (!item.greyed) {
            // Keeps a pointer into `set`, which must stay alive and unchanged while the list is in
            // use.
            out.push_back(&item);
        }
    }
}

}  // namespace

// A pop-up menu takes the next answer: an item's id or caption chooses it;
// anything else, or no answer, closes the menu with nothing chosen.
uint32_t HeadlessPopupChoice(const MenuSet& set, int root) {
    std::lock_guard<std::mutex> guard(g_lock);
    RecordedBox box;
    box.kind = "menu";
    std::vector<const MenuItem*> choices;
    CollectChoices(set, root, 0, choices);
    for (const MenuItem* item : choices) box.buttons.push_back(Cp932ToUtf8(item->caption));
    const std::string answer = NextAnswer();
    // 0 is what the caller gets when nothing was chosen.
    uint32_t chosen = 0;
    for (const MenuItem* item : choices) {
        if (answer == std::to_string(item->id) || answer == Cp932ToUtf8(item->caption)) {
            chosen = item->id;
            box.answer = Cp932ToUtf8(item->caption);
            // The first match wins, so of two items with the same caption the one met first, depth
            // first, is chosen; the other needs its id.
            break;
        }
    }
    if (box.answer.empty()) box.answer = "nothing";
    Print(box, 0);
    g_recorded.push_back(box);
    return chosen;
}

namespace {

// Always starts; a capture folder named by TALVEK_CAPTURE takes every
// presented image from then on.
const VideoBackend* StartHeadlessVideo(bool) {
    std::string capture = GetEnv("TALVEK_CAPTURE");
    if (!capture.empty()) SetCaptureFolder(capture);
    return &HeadlessVideo();
}

}  // namespace

// A const at namespace scope is private to its source file by default; this declaration gives the
// definition below external linkage so that other files can refer to it.
extern const Backend<VideoBackend> kHeadlessVideoBackend;
const Backend<VideoBackend> kHeadlessVideoBackend = {"headless", StartHeadlessVideo};

const VideoBackend& HeadlessVideo() {
    // Built on the first call, so it does not depend on the order in which the globals of
    // different source files are initialised.
    static const VideoBackend table = {"headless", HeadlessMessageBox, HeadlessButtonDialog, &HeadlessWindows(),
                                       &HeadlessDialogs()};
    return table;
}

const DialogBackend& HeadlessDialogs() { return kHeadlessDialogs; }

// Hands out a copy, so a test can look at it without the lock while the box changes.
HeadlessEditBoxState HeadlessEditBox() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_editBox;
}

bool TypeIntoHeadlessEditBox(const std::string& utf8) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_editBox.open) return false;
    g_editBox.focused = true;
    // Typing appends to the present text and cuts the sum to the limit: with a limit of 5, "abcd"
    // plus "xyz" becomes "abcdx". The result is true even if nothing fitted.
    g_editBox.text = Utf8ToCp932(KeepUtf8Chars(Cp932ToUtf8(g_editBox.text) + utf8, g_editBox.maxChars));
    return true;
}

std::vector<RecordedBox> RecordedBoxes() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_recorded;
}

void ClearRecordedBoxes() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_recorded.clear();
}

void PushAnswer(const std::string& answer) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Loads the file first so that its answers stay ahead of pushed ones; otherwise the first read
    // would add them behind.
    LoadAnswerFile();
    g_answers.push_back(answer);
}

void ClearAnswers() {
    std::lock_guard<std::mutex> guard(g_lock);
    // Without this, clearing before the first read would leave the file to be loaded later, and
    // its answers would come back.
    g_answersLoaded = true;
    g_answers.clear();
}

}  // namespace plat
