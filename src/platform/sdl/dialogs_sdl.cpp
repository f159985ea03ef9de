// The engine's dialogs and the edit box, drawn with the dialog toolkit.
// Every entry runs its work on the main thread and waits for it.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/box_echo.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/sdl/dialogs_sdl.h"
#include "platform/sdl/imgui_toolkit.h"
#include "platform/text.h"

namespace plat {

namespace {

namespace fs = std::filesystem;

// The edit dialog's cancel button, in half-width katakana.
constexpr const char* kCancelLabel = "\xEF\xBD\xB7\xEF\xBD\xAC\xEF\xBE\x9D\xEF\xBD\xBE\xEF\xBE\x99";

// The dialogs are positioned anew in each frame, so a move by the player would not last;
// NoSavedSettings keeps them out of ImGui's settings file.
constexpr ImGuiWindowFlags kDialogFlags =
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoResize |
    ImGuiWindowFlags_NoMove;

// Callers pass lambdas that capture their locals by reference, which works because this does not
// return before the main thread has run them.
template <class F>
void OnMain(F&& f) {
    std::function<void()> call(std::forward<F>(f));
    RunOnMainThread(call);
}

// Keeps a field to its character limit, whatever was typed or pasted.
int LimitChars(ImGuiInputTextCallbackData* data) {
    // UserData must point to an int here; EditBoxCallback swaps its own pointer for one before
    // calling. A limit of zero or less means no limit.
    const int limit = *static_cast<int*>(data->UserData);
    if (limit <= 0 || data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    int chars = 0;
    for (int i = 0; i < data->BufTextLen; ++i) {
        // Continuation bytes are not counted, so the limit is in UTF-8 characters. With limit 2, a
        // three-byte kana between "a" and "b" counts as the second character, and the cut falls at
        // byte 4, before "b". The excess is taken from the end of the text, even when the typing
        // happened in the middle.
        if ((static_cast<unsigned char>(data->Buf[i]) & 0xC0) == 0x80) continue;
        if (++chars > limit) {
            data->DeleteChars(i, data->BufTextLen - i);
            break;
        }
    }
    return 0;
}

// ImGui's fields keep bare LF line ends.
std::string ToFieldLines(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Drops a CR only in front of an LF: "a\r\nb\r" becomes "a\nb\r". SdlEditDialog puts the
        // CRLF line ends back when the text is accepted.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// Centres the next dialog window of this size in the host window.
void PlaceDialog(float width, float height) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowSize(ImVec2(width, height));
    // A 440 by 200 dialog in a 640 by 480 window lands at (100, 140). The lower bound of 0 keeps
    // the title and left edge in view when the window is smaller than the dialog.
    ImGui::SetNextWindowPos(ImVec2(std::max(0.0f, (display.x - width) / 2), std::max(0.0f, (display.y - height) / 2)));
}

// Centres the next dialog window of this width, as tall as its contents.
void PlaceFittedDialog(float width) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Equal minimum and maximum widths fix the width, while the height may grow up to that of the
    // display.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, std::max(display.y, 1.0f)));
    // The height is not known before the contents are laid out, so the window is centred by its
    // pivot instead of by a computed corner.
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
}

bool ReturnPressed() {
    // The false turns key repeat off, so a held key counts as one press.
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}
bool EscapePressed() { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false); }

// --- the one-line input dialog ---------------------------------------------------

struct InputForm {
    // Lives on the stack of SdlInputDialog and reaches the draw and done callbacks as their
    // context pointer, so it must outlive the modal run.
    std::string caption, message, text;  // UTF-8
    int limit = 0;
    int frames = 0;
    bool done = false;
};

void DrawInputForm(void* context) {
    auto* f = static_cast<InputForm*>(context);
    PlaceFittedDialog(300);
    // No close box: only OK ends it.
    std::string title = f->caption + "###talvek-input";
    ImGui::Begin(title.c_str(), nullptr, kDialogFlags | ImGuiWindowFlags_AlwaysAutoResize);
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::PushTextWrapPos(0.0f);
    // Measured with the same width the text is wrapped at, so a wrapped message is centred as one
    // block. With 280 available and a text 100 wide, the cursor moves right by 90.
    const ImVec2 size = ImGui::CalcTextSize(f->message.c_str(), nullptr, false, width);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - size.x) / 2));
    ImGui::TextUnformatted(f->message.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    // Applies to the next widget, so it has to come before the input field. It is asked for in the
    // first two frames; after that the player can move the focus.
    if (f->frames++ < 2) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(width);
    bool entered = ImGui::InputText("##input", &f->text, ImGuiInputTextFlags_EnterReturnsTrue |
                                    ImGuiInputTextFlags_CallbackEdit, LimitChars, &f->limit);
    ImGui::SetCursorPosX((ImGui::GetWindowWidth() - 90) / 2);
    // ReturnPressed also catches the key when the field does not have the focus.
    if (ImGui::Button("OK", ImVec2(90, 0)) || entered || ReturnPressed()) f->done = true;
    ImGui::End();
}

bool InputFormDone(void* context) { return static_cast<InputForm*>(context)->done; }

// The caller's text is written only on Accepted; on NotShown it keeps what it held.
DialogEnd SdlInputDialog(const InputDialogRequest& request, std::string& text) {
    InputForm form;
    form.caption = Cp932ToUtf8(request.caption);
    form.message = Cp932ToUtf8(request.message);
    form.limit = request.maxChars;
    // The callback cuts text on edits alone, so the initial text is brought to the limit here.
    form.text = KeepUtf8Chars(Cp932ToUtf8(request.initial), request.maxChars);
    bool shown = false;
    // Blocks until InputFormDone reports true or the overlay gives up, which is what a false
    // result stands for.
    OnMain([&] { shown = RunModalOverlay(request.owner, {"input", DrawInputForm, &form}, InputFormDone, 300, 160); });
    BoxEcho echo{"input", 0, form.caption, form.message, {"OK"}, shown ? form.text : std::string(), {}};
    if (!shown) echo.notShown = "the dialog could not be shown or ended unanswered";
    EchoBox(echo);
    if (!shown) return DialogEnd::NotShown;
    text = Utf8ToCp932(form.text);
    return DialogEnd::Accepted;
}

// --- the multi-line edit dialog ----------------------------------------------------

struct EditForm {
    // Shared with the draw callback as InputForm is. accepted tells OK from cancel and has a
    // meaning only once done is set.
    std::string caption, text;
    int limit = 0;
    int frames = 0;
    bool done = false, accepted = false;
};

void DrawEditForm(void* context) {
    auto* f = static_cast<EditForm*>(context);
    PlaceDialog(440, 200);
    // ImGui takes the window's identity from "###" on, so the caption can be empty or change
    // without making another window.
    std::string title = f->caption + "###talvek-edit";
    ImGui::Begin(title.c_str(), nullptr, kDialogFlags);
    if (f->frames++ < 2) ImGui::SetKeyboardFocusHere();
    ImGui::InputTextMultiline("##edit", &f->text, ImVec2(-1, 120), ImGuiInputTextFlags_CallbackEdit, LimitChars,
                              &f->limit);
    ImGui::SetCursorPosX(ImGui::GetWindowWidth() / 2 - 100);
    // Enter is no shortcut for OK here because the multi-line field uses it for a new line.
    if (ImGui::Button("OK", ImVec2(90, 0))) f->done = f->accepted = true;
    ImGui::SameLine();
    if (ImGui::Button(kCancelLabel, ImVec2(90, 0)) ||
        EscapePressed()) {
        // Tested after OK, so cancel wins if both arrive in one frame.
        f->done = true;
        f->accepted = false;
    }
    ImGui::End();
}

bool EditFormDone(void* context) { return static_cast<EditForm*>(context)->done; }

DialogEnd SdlEditDialog(const EditDialogRequest& request, std::string& text) {
    EditForm form;
    form.caption = Cp932ToUtf8(request.caption);
    form.limit = request.maxChars;
    // Line ends are reduced before the limit is applied, so a CRLF counts as one character: with
    // limit 3, "a\r\nb" is kept whole as "a\nb".
    form.text = KeepUtf8Chars(ToFieldLines(Cp932ToUtf8(request.initial)), request.maxChars);
    bool shown = false;
    OnMain([&] { shown = RunModalOverlay(request.owner, {"edit", DrawEditForm, &form}, EditFormDone, 440, 200); });
    BoxEcho echo{"edit", 0, form.caption, Cp932ToUtf8(request.initial), {"OK", "cancel"}, {}, {}};
    echo.answer = form.accepted ? "ok: " + form.text : "cancel";
    if (!shown) echo.notShown = "the dialog could not be shown or ended unanswered";
    EchoBox(echo);
    if (!shown) return DialogEnd::NotShown;
    if (!form.accepted) return DialogEnd::Cancelled;
    // The CR put back at each line end is not counted by the limit, so the accepted text can be
    // longer than maxChars.
    text = Utf8ToCp932(ToCrLf(form.text));
    return DialogEnd::Accepted;
}

// --- the save-file and folder choosers ----------------------------------------------

bool EndsWithNoCase(const std::string& name, const std::string& tail) {
    // Without this test the start iterator below would lie before the name's beginning. "Shot.PNG"
    // matches ".png".
    if (tail.size() > name.size()) return false;
    return std::equal(tail.begin(), tail.end(), name.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                  std::tolower(static_cast<unsigned char>(b)); });
}

// State of one chooser run, kept across frames. Clearing listed asks for a fresh listing in the
// next frame; result can hold a path that still waits for the overwrite answer, so it counts only
// when accepted is set.
struct Chooser {
    bool folders = false;   // a folder chooser: only folders, the current one is the answer
    std::string title;      // UTF-8
    std::string filter;     // the filter's name, UTF-8
    std::string extension;  // ".png"
    fs::path folder;
    std::string name;       // the typed file name, UTF-8
    std::vector<std::string> subfolders, files;
    bool listed = false;
    int frames = 0;
    bool confirmOverwrite = false;
    bool done = false, accepted = false;
    fs::path result;
};

void ListChooser(Chooser& c) {
    c.subfolders.clear();
    c.files.clear();
    std::error_code ec;
    // The error-code forms keep a missing or unreadable folder from throwing; the list is then
    // empty or holds what was read before the error.
    for (fs::directory_iterator it(c.folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        // Kept apart from ec so that one entry whose type cannot be read does not end the loop.
        std::error_code typeError;
        if (it->is_directory(typeError)) c.subfolders.push_back(entry);
        else if (!c.folders && EndsWithNoCase(entry, c.extension)) c.files.push_back(entry);
    }
    // Directory order is unspecified; sorting by bytes gives a steady list.
    std::sort(c.subfolders.begin(), c.subfolders.end());
    std::sort(c.files.begin(), c.files.end());
    // Set after a failed read too, so a bad folder is not read again in each frame.
    c.listed = true;
}

// Leaves the old lists alone until the next frame. Accept can get here from inside the loop over
// the files in DrawChooser, and clearing them at once would break that loop.
void EnterFolder(Chooser& c, const fs::path& folder) {
    // Resolves ".." in the text of the path, without following symbolic links.
    c.folder = folder.lexically_normal();
    c.listed = false;
}

void Accept(Chooser& c) {
    // A folder chooser answers with the folder it stands in; no name is needed.
    if (c.folders) {
        c.result = c.folder;
        c.done = c.accepted = true;
        return;
    }
    if (c.name.empty()) return;
    // A typed absolute path replaces the current folder. Otherwise "sub/a.png" typed in "/home/p"
    // gives "/home/p/sub/a.png".
    fs::path chosen = fs::path(c.name).is_absolute() ? fs::path(c.name) : c.folder / c.name;
    std::error_code ec;
    // The folder must exist; the file may be new. An existing file is only
    // replaced once the player agrees.
    if (!fs::is_directory(chosen.parent_path(), ec)) return;
    // Typing the name of a folder opens it instead of choosing it, and the name is emptied for the
    // file to come.
    if (fs::is_directory(chosen, ec)) {
        EnterFolder(c, chosen);
        c.name.clear();
        return;
    }
    if (fs::exists(chosen, ec) && !c.confirmOverwrite) {
        c.confirmOverwrite = true;
        // Kept for the question, which shows the file name and needs no second look at the typed
        // text.
        c.result = chosen;
        return;
    }
    c.result = chosen;
    c.done = c.accepted = true;
}

void DrawChooser(void* context) {
    auto* c = static_cast<Chooser*>(context);
    // Done before drawing, so a folder entered in the last frame is listed now.
    if (!c->listed) ListChooser(*c);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float width = std::min(520.0f, display.x), height = std::min(380.0f, display.y);
    PlaceDialog(width, height);
    std::string title = c->title + "###talvek-chooser";
    ImGui::Begin(title.c_str(), nullptr, kDialogFlags);
    // The parent of "/" is "/" itself, so the button stays there at the root.
    if (ImGui::Button("..")) EnterFolder(*c, c->folder.parent_path());
    ImGui::SameLine();
    ImGui::TextUnformatted(c->folder.string().c_str());
    // Leaves room below the list for the button row and, when saving, the name row as well. With
    // 300 left and rows of 27, a save list gets 300 - 54 - 4 = 242.
    const float listHeight = ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing() * (c->folders ? 1 : 2) - 4;
    ImGui::BeginChild("##list", ImVec2(0, listHeight), true);
    // Holds a double-clicked folder until the list is finished, so the rows of this frame are
    // built from one folder.
    fs::path enter;
    for (const std::string& d : c->subfolders) {
        std::string label = d + "/";
        // AllowDoubleClick makes the row report the second click too, which the mouse test needs.
        // A single click on a folder changes nothing.
        if (ImGui::Selectable(label.c_str(), false, ImGuiSelectableFlags_AllowDoubleClick) &&
            ImGui::IsMouseDoubleClicked(0)) {
            enter = c->folder / d;
        }
    }
    for (const std::string& f : c->files) {
        if (ImGui::Selectable(f.c_str(), f == c->name, ImGuiSelectableFlags_AllowDoubleClick)) {
            // Set before Accept, which reads the name. A single click just fills the field, so the
            // player can still edit it.
            c->name = f;
            if (ImGui::IsMouseDoubleClicked(0)) Accept(*c);
        }
    }
    ImGui::EndChild();
    if (!enter.empty()) EnterFolder(*c, enter);
    bool enterKey = false;
    if (!c->folders) {
        // The name field has the keyboard from the start, so a name can be typed at once.
        if (c->frames++ < 2) ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(width - 200);
        enterKey = ImGui::InputText("##name", &c->name, ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::SameLine();
        ImGui::TextUnformatted(c->filter.c_str());
    }
    if (ImGui::Button(c->folders ? "OK" : "\xE4\xBF\x9D\xE5\xAD\x98", ImVec2(90, 0)) || enterKey) Accept(*c);
    ImGui::SameLine();
    // While the overwrite question is up, Escape belongs to it. The flag is read here before the
    // question clears it further down, so one press does not close both.
    if (ImGui::Button("\xE3\x82\xAD\xE3\x83\xA3\xE3\x83\xB3\xE3\x82\xBB\xE3\x83\xAB", ImVec2(90, 0)) ||
        (EscapePressed() && !c->confirmOverwrite)) {
        c->done = true;
        c->accepted = false;
    }
    // The flag decides whether the question is up, so the popup is asked for again in each frame
    // while it is set. The part from "###" on must match the popup's own title.
    if (c->confirmOverwrite) ImGui::OpenPopup("###overwrite");
    if (ImGui::BeginPopupModal("\xE4\xB8\x8A\xE6\x9B\xB8\xE3\x81\x8D###overwrite", nullptr,
                               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        std::string question = c->result.filename().string() +
                               " \xE3\x81\xAF\xE6\x97\xA2\xE3\x81\xAB\xE5\xAD\x98\xE5\x9C\xA8\xE3\x81\x97\xE3\x81\xBE"
                               "\xE3\x81\x99\xE3\x80\x82\xE4\xB8\x8A\xE6\x9B\xB8\xE3\x81\x8D\xE3\x81\x97\xE3\x81\xBE"
                               "\xE3\x81\x99\xE3\x81\x8B\xEF\xBC\x9F";
        ImGui::TextUnformatted(question.c_str());
        if (ImGui::Button("\xE3\x81\xAF\xE3\x81\x84", ImVec2(90, 0)) || ReturnPressed()) {
            c->done = c->accepted = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("\xE3\x81\x84\xE3\x81\x84\xE3\x81\x88", ImVec2(90, 0)) || EscapePressed()) {
            // Back to the chooser with the name kept; a later Accept of an existing file asks
            // again.
            c->confirmOverwrite = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    ImGui::End();
}

bool ChooserDone(void* context) { return static_cast<Chooser*>(context)->done; }

fs::path CurrentFolder() {
    std::error_code ec;
    // This fails when the working folder has been deleted, for instance; the root then serves as a
    // start.
    fs::path p = fs::current_path(ec);
    return ec ? fs::path("/") : p;
}

// The folder a chooser starts in: the one the given path names or lies in,
// else the current folder.
fs::path StartFolder(const std::string& enginePath, bool isFolder, std::string& name) {
    // For a save with "shots/a.png", an existing "shots" becomes the folder and "a.png" the name.
    // A bare "a.png" has no parent, so it keeps its name and starts in the current folder.
    name.clear();
    if (enginePath.empty()) return CurrentFolder();
    fs::path p(HostPath(enginePath));
    std::error_code ec;
    // An existing folder is used as it is, with the name left empty, in both kinds of chooser.
    if (fs::is_directory(p, ec)) return fs::absolute(p, ec);
    if (isFolder) return CurrentFolder();
    // Kept even if the parent turns out not to exist, so the suggested name survives the change of
    // folder.
    name = p.filename().string();
    fs::path parent = p.parent_path();
    if (!parent.empty() && fs::is_directory(parent, ec)) return fs::absolute(parent, ec);
    return CurrentFolder();
}

DialogEnd RunChooser(Chooser& c, WindowId owner, const char* kind, std::string& path) {
    bool shown = false;
    OnMain([&] { shown = RunModalOverlay(owner, {kind, DrawChooser, &c}, ChooserDone, 520, 380); });
    // Built after the run, so the folder is the one the chooser ended in, not the one it started
    // in.
    BoxEcho echo{kind, 0, c.title, c.folder.string(), {"ok", "cancel"}, {}, {}};
    echo.answer = c.accepted ? c.result.string() : "cancel";
    if (!shown) echo.notShown = "the dialog could not be shown or ended unanswered";
    EchoBox(echo);
    if (!shown) return DialogEnd::NotShown;
    if (!c.accepted) return DialogEnd::Cancelled;
    // Converted back to the engine's form of a path, the reverse of HostPath in StartFolder; on
    // the other ends path is left as it was.
    path = EnginePathFromHost(c.result.string());
    return DialogEnd::Accepted;
}

DialogEnd SdlSaveFileDialog(const SaveFileRequest& request, std::string& path) {
    Chooser c;
    c.title = Cp932ToUtf8(request.title);
    c.filter = Cp932ToUtf8(request.filterName);
    c.extension = "." + request.extension;
    // Also fills c.name with the suggested file name.
    c.folder = StartFolder(request.initial, false, c.name);
    return RunChooser(c, request.owner, "save", path);
}

DialogEnd SdlFolderDialog(const FolderRequest& request, std::string& path) {
    Chooser c;
    c.folders = true;
    c.title = Cp932ToUtf8(request.title);
    std::string unused;
    c.folder = StartFolder(request.start, true, unused);
    return RunChooser(c, request.owner, "folder", path);
}

// --- the edit box over the main window -------------------------------------------------

struct EditBox {
    // kNoOverlayClient means no box is open; setting the text and the focus then do nothing.
    OverlayClientId client = kNoOverlayClient;
    RectI rect;
    std::string text;  // UTF-8
    int limit = 256;
    int generation = 0;  // a new widget after the text is set from outside
    int focusFrames = 0;  // frames left to ask for the focus
    bool placeCaret = false;  // at the end, once the focus is taken
    bool unfocus = false;
};
EditBox g_editBox;  // main thread only

// The box keeps its text when it takes the focus: the caret goes to the
// end, nothing is selected (ImGui would select all on a focus by code).
int EditBoxCallback(ImGuiInputTextCallbackData* data) {
    EditBox& b = *static_cast<EditBox*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways) {
        // ImGui makes this callback while the field is active, so the flag waits here until the
        // focus has been taken.
        if (b.placeCaret) {
            // Putting the caret and both selection ends at the same place leaves the selection
            // empty.
            data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
            b.placeCaret = false;
        }
        return 0;
    }
    // LimitChars reads UserData as a pointer to the limit, so it is lent that and the box is put
    // back afterwards.
    data->UserData = &b.limit;
    LimitChars(data);
    data->UserData = &b;
    return 0;
}

void DrawEditBox(void*) {
    EditBox& b = g_editBox;
    ImGui::SetNextWindowPos(ImVec2(static_cast<float>(b.rect.x), static_cast<float>(b.rect.y)));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(std::max(b.rect.w, 1)), static_cast<float>(std::max(b.rect.h, 1))));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // Centres the line of text: height 24 with a 13 point font gives (24 - 13) / 2 - 1 = 4.5 above
    // it. A box lower than the font would give a negative padding, hence the bound.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(3.0f, std::max(0.0f, (static_cast<float>(b.rect.h) - ImGui::GetFontSize()) / 2 - 1)));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(255, 255, 255, 255));
    // NoFocusOnAppearing keeps a new box from taking the keyboard; SdlEditBoxFocus asks for that.
    ImGui::Begin("###talvek-editbox", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing);
    if (b.focusFrames > 0) {
        ImGui::SetKeyboardFocusHere();
        --b.focusFrames;
    }
    ImGui::SetNextItemWidth(static_cast<float>(std::max(b.rect.w, 1)));
    // While a field is edited ImGui works on its own copy of the text and would write it over a
    // text set from outside. A new generation gives a new ID, which leaves that copy behind.
    ImGui::PushID(b.generation);
    ImGui::InputText("##box", &b.text, ImGuiInputTextFlags_CallbackEdit | ImGuiInputTextFlags_CallbackAlways,
                     EditBoxCallback, &b);
    ImGui::PopID();
    // Done after the field is drawn, so ending its edit applies to the widget of this frame.
    if (b.unfocus) {
        ImGui::SetWindowFocus(nullptr);
        ImGui::ClearActiveID();
        b.unfocus = false;
    }
    ImGui::End();
    ImGui::PopStyleColor();
    // Must match the three style variables pushed above, as the colour pop matches its one push.
    ImGui::PopStyleVar(3);
}

void CloseBoxOnMain() {
    // The client goes first, since the reset below forgets its id. With no box open this merely
    // resets the state, so closing twice does no harm.
    if (g_editBox.client != kNoOverlayClient) RemoveOverlayClient(g_editBox.client);
    g_editBox = EditBox{};
}

bool SdlEditBoxCreate(const EditBoxRequest& request) {
    std::string text = KeepUtf8Chars(Cp932ToUtf8(request.text), request.maxChars);
    bool ok = false;
    OnMain([&] {
        // One box at a time: the new one closes the old.
        CloseBoxOnMain();
        g_editBox.rect = request.rect;
        g_editBox.text = text;
        g_editBox.limit = request.maxChars;
        // No context is passed, because DrawEditBox reads g_editBox itself.
        g_editBox.client = AddOverlayClient(request.owner, {"editbox", DrawEditBox, nullptr});
        ok = g_editBox.client != kNoOverlayClient;
        if (ok) SdlRepaint(request.owner);
    });
    return ok;
}

void SdlEditBoxClose() { OnMain([] { CloseBoxOnMain(); RequestOverlayRedraw(); }); }

void SdlEditBoxSetText(const std::string& cp932) {
    std::string text = Cp932ToUtf8(cp932);
    OnMain([&] {
        if (g_editBox.client == kNoOverlayClient) return;
        // Cut here because the edit callback does not run for a text set by code.
        g_editBox.text = KeepUtf8Chars(text, g_editBox.limit);
        ++g_editBox.generation;
        RequestOverlayRedraw();
    });
}

std::string SdlEditBoxGetText() {
    std::string text;
    // Copied on the main thread, where the box is edited, and converted afterwards on the
    // caller's. A closed box gives an empty string.
    OnMain([&] { text = g_editBox.text; });
    return Utf8ToCp932(text);
}

void SdlEditBoxFocus(bool focused) {
    OnMain([&] {
        if (g_editBox.client == kNoOverlayClient) return;
        if (focused) {
            // The request is left as state because ImGui takes focus calls while a frame is being
            // built; DrawEditBox carries it out and counts it down.
            g_editBox.focusFrames = 2;
            g_editBox.placeCaret = true;
        } else {
            // Drops a focus request still under way, which would otherwise take the keyboard back
            // in the next frame.
            g_editBox.focusFrames = 0;
            g_editBox.unfocus = true;
        }
        RequestOverlayRedraw();
    });
}

// Filled by position, so the order must follow the fields of DialogBackend.
const DialogBackend kSdlDialogs = {
    SdlInputDialog,   SdlEditDialog,     SdlSaveFileDialog, SdlFolderDialog, SdlEditBoxCreate,
    SdlEditBoxClose,  SdlEditBoxSetText, SdlEditBoxGetText, SdlEditBoxFocus,
};

}  // namespace

const DialogBackend& SdlDialogs() { return kSdlDialogs; }

}  // namespace plat
