/*
 * Carries text and answers between script variables and the desktop or a comma-separated file. The
 * command handlers fetch their arguments first, call the platform or resource layer, and then
 * store the outcome in the variable a target parameter names. A store that fails ends the task's
 * turn only when the program is about to quit; otherwise the script goes on. The edit dialog is no
 * command: it takes its text from g_editDialog and leaves its result there.
 */
#include "vm/dialog_commands.h"

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/types/var_record.h"
#include "core/utilities.h"
#include "platform/dialogs.h"
#include "platform/lead_byte.h"
#include "platform/video.h"
#include "platform/window_host.h"
#include "resource/resource_file.h"
#include "vm/command_args.h"
#include "vm/file_commands.h"
#include "vm/variables.h"

namespace {

plat::WindowId NoOwner() { return plat::kNoWindow; }

// Parameters of command 10.
enum : uint8_t {
    kCaption = 0,
    kMessage = 1,
    kInitial = 9,
    kTextTarget = 10,
    kButtonTarget = 11,
    // The button choices and the two dialog switches are tested only for being given; their values
    // are not read.
    kOkCancel = 13,
    kYesNo = 14,
    kYesNoCancel = 15,
    kInputDialog = 16,
    kMaxLength = 17,
    kDefaultButton = 18,
    kIcon = 19,
    kNothing = 20,
};

constexpr size_t kClipboardBytes = 1024;
constexpr size_t kCellBytes = 4095;  // the cell buffer, terminator excluded

bool IsLineEnd(uint8_t b) { return b == '\r' || b == '\n'; }

// One walk for both commands: cells (when asked) and the count.
void WalkCsv(std::string_view bytes, std::vector<std::string>* cells, int64_t* count) {
    // Quotes switch a state and stay in the cell, and a comma inside them is plain text. The line
    // `a,"b,c"` gives the cells `a` and `"b,c"`, the second with its quotes, and a count of 2 at
    // the line end.
    bool doubleQuoted = false, singleQuoted = false;
    bool started = false;      // the cell has met its first non-blank byte
    bool lineComma = false;    // the line held a comma
    bool lineContent = false;  // ... or a byte other than blanks and quotes
    std::string cell;
    auto endCell = [&] {
        if (cells) cells->push_back(cell);
        cell.clear();
        started = false;
    };
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t b = static_cast<uint8_t>(bytes[i]);
        if (IsLineEnd(b)) {
            if (cells && (lineComma || !lineContent)) cells->push_back(lineComma ? cell : std::string());
            if (count && (lineComma || lineContent)) ++*count;
            // A CR followed by LF is one line end; taken singly, the LF would close a second,
            // empty line.
            i += (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
            doubleQuoted = false;
            cell.clear();
            started = lineComma = lineContent = false;
            continue;
        }
        if (b == ',' && !doubleQuoted && !singleQuoted) {
            endCell();
            if (count) ++*count;
            lineComma = true;
            ++i;
            continue;
        }
        // Only blanks before the first other byte of a cell are dropped; inner and trailing ones
        // are kept.
        if (!started && (b == ' ' || b == '\t')) {
            ++i;
            continue;
        }
        started = true;
        if (b == '"') doubleQuoted = !doubleQuoted;
        else if (b == '\'') singleQuoted = !singleQuoted;
        else if (b != ' ' && b != '\t') lineContent = true;
        // A lead byte takes its trail byte along, but never one past the data.
        const size_t n = IsLeadByte(b) && i + 1 < bytes.size() ? 2 : 1;
        // A character that does not fit is dropped whole: at 4094 bytes a double-byte one would
        // make 4096 and is left out. The walk goes on, so later commas still separate cells.
        if (cell.size() + n <= kCellBytes) cell.append(bytes.substr(i, n));
        i += n;
    }
}

// Reads the file a CSV command names; false after ReadResource's report.
bool ReadCsvFile(std::string& bytes) {
    const std::string path = PrepareScriptPath(ArgText(0));
    ResourceFile file{};
    const bool ok = ReadResource(file, path, 1, 1) == 0;
    // The bytes are copied out before the release below, which also runs after a failed read.
    if (ok) bytes.assign(reinterpret_cast<const char*>(file.mData), file.mSize);
    ReleaseResourceData(file);
    return ok;
}

plat::MessageButtons ButtonsOf() {
    // When a script gives several choices, the one tested first wins; with none the box has a
    // single OK button.
    if (ArgGiven(kYesNoCancel)) return plat::MessageButtons::YesNoCancel;
    if (ArgGiven(kYesNo)) return plat::MessageButtons::YesNo;
    if (ArgGiven(kOkCancel)) return plat::MessageButtons::OkCancel;
    return plat::MessageButtons::Ok;
}

plat::MessageIcon IconOf(int64_t icon) {
    switch (icon) {
        case 1: return plat::MessageIcon::Info;
        case 2: return plat::MessageIcon::Question;
        case 3: return plat::MessageIcon::Warning;
        case 4: return plat::MessageIcon::Error;
        default: return plat::MessageIcon::None;
    }
}

// The script's number for the pressed button: OK and Yes 1, Cancel of an
// OK box and No 2, Cancel of a Yes/No/Cancel box 3.
int64_t AnswerNumber(plat::MessageButtons buttons, int result) {
    switch (result) {
        case plat::kResultOk:
        case plat::kResultYes: return 1;
        case plat::kResultNo: return 2;
        case plat::kResultCancel: return buttons == plat::MessageButtons::YesNoCancel ? 3 : 2;
        default: return 0;
    }
}

// Stores a number answer as the variable's own kind; a text variable is
// 101140 (fatal). True when the command goes on.
bool StoreAnswer(uint8_t param, int64_t value) {
    ArgTarget t;
    if (!ArgVarTarget(param, &t)) return true;
    const VarRecord* v = FindVar(t.mId);
    // A missing variable and a text variable also take the number path; a fatal error there shows
    // only through QuitRequested.
    if (v && v->mType == kVarReal) SetVarElementReal(t.mId, t.mElement, static_cast<double>(value));
    else SetVarElementNumber(t.mId, t.mElement, value);
    return !QuitRequested();
}

// A hook set to null acts like the default one and gives no owner.
plat::WindowId DialogOwner() { return g_dialogOwnerHook ? g_dialogOwnerHook() : plat::kNoWindow; }

uint8_t RunInputDialog() {
    plat::InputDialogRequest request;
    request.owner = DialogOwner();
    request.caption = ArgText(kCaption);
    request.message = ArgText(kMessage);
    request.initial = ArgText(kInitial);
    const int64_t limit = ArgInt(kMaxLength);
    // The limit is held to 1048576 before the cast, so a 64-bit value such as 5000000000 cannot
    // overflow the int. Zero and negative limits become 0.
    request.maxChars = limit > 0 ? static_cast<int>(std::min<int64_t>(limit, 1 << 20)) : 0;
    std::string text;
    if (plat::Dialogs().InputDialog(request, text) == plat::DialogEnd::NotShown) return kHandlerStop;
    // The cut leaves 4095 bytes at most, because kDialogResultBytes counts the terminator.
    text = plat::CutCp932(text, kDialogResultBytes - 1);
    if (!StoreAnswer(kButtonTarget, 1)) return kHandlerStop;
    ArgTarget t;
    if (ArgVarTarget(kTextTarget, &t) && SetVarElementString(t.mId, t.mElement, text.c_str()) != 0 && QuitRequested()) {
        return kHandlerStop;
    }
    return kHandlerContinue;
}

}  // namespace

DialogOwnerHook g_dialogOwnerHook = NoOwner;
EditDialogState g_editDialog;

std::string FilterClipboardText(std::string_view text) {
    // The text comes from the host converted to CP932, so CP932's own lead
    // bytes mark its characters (a half-width katakana is one byte).
    std::string out;
    const size_t end = std::min(text.size(), kClipboardBytes);
    for (size_t i = 0; i < end;) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        if (plat::IsCp932LeadByte(b)) {
            // A lead byte at index 1023 of a longer text has its trail byte outside the limit, so
            // the result ends before it.
            if (i + 1 >= end) break;
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        // The byte is compared unsigned; as a signed char, a half-width katakana would be negative
        // and be dropped with the control bytes.
        if (b >= 32) out.push_back(static_cast<char>(b));
        ++i;
    }
    return out;
}

std::vector<std::string> CsvCells(std::string_view bytes) {
    std::string withEnd(bytes);
    // WalkCsv stores the last cell of a line only at a line end. Without the added one, `a,b`
    // would give `a` alone.
    withEnd += "\r\n";
    std::vector<std::string> cells;
    WalkCsv(withEnd, &cells, nullptr);
    return cells;
}

int64_t CsvCellCount(std::string_view bytes) {
    int64_t count = 0;
    WalkCsv(bytes, nullptr, &count);
    return count;
}

int RunEditDialog() {
    plat::EditDialogRequest request;
    request.owner = DialogOwner();
    request.caption = Sj(u8"編集");
    request.initial = g_editDialog.mInitial;
    request.maxChars = 256;
    std::string text;
    // A cancelled run keeps the mResult of an earlier accepted one. A dialog that was not shown
    // changes neither field, so mAccepted may be stale and the return value has to be tested.
    switch (plat::Dialogs().EditDialog(request, text)) {
        case plat::DialogEnd::Accepted:
            g_editDialog.mAccepted = 1;
            g_editDialog.mResult = plat::CutCp932(text, kDialogResultBytes - 1);
            return 1;
        case plat::DialogEnd::Cancelled: g_editDialog.mAccepted = 0; return 0;
        case plat::DialogEnd::NotShown: break;
    }
    return -1;
}

uint8_t CmdClipboardSetText() {
    if (!FetchCommandArgs(kCmdClipboardSetText)) return kHandlerStop;
    if (!ArgGiven(0) || !ArgGiven(1)) return kHandlerContinue;
    // A clipboard the host cannot take is not reported.
    plat::Windows().SetClipboardText(ArgText(1));
    return kHandlerContinue;
}

uint8_t CmdClipboardGetText() {
    if (!FetchCommandArgs(kCmdClipboardGetText)) return kHandlerStop;
    if (!ArgGiven(0)) return kHandlerContinue;
    std::string text;
    // No text on the clipboard ends the task's turn.
    if (!plat::Windows().GetClipboardText(text) || text.empty()) return kHandlerStop;
    ArgTarget t;
    if (!ArgVarTarget(1, &t)) return kHandlerContinue;
    const std::string kept = FilterClipboardText(text);
    if (SetVarElementString(t.mId, t.mElement, kept.c_str()) != 0 && QuitRequested()) return kHandlerStop;
    return kHandlerContinue;
}

uint8_t CmdCsvReadCells() {
    if (!FetchCommandArgs(kCmdCsvReadCells)) return kHandlerStop;
    if (!ArgGiven(0)) return kHandlerContinue;
    std::string bytes;
    if (!ReadCsvFile(bytes)) return kHandlerStop;
    ArgTarget t;
    if (!ArgVarTarget(1, &t)) return kHandlerContinue;
    const VarRecord* v = FindVar(t.mId);
    // Cells go to elements 0, 1, 2 and so on, whatever element the target names. Elements beyond
    // the last cell keep their values.
    const std::vector<std::string> cells = CsvCells(bytes);
    for (size_t i = 0; i < cells.size(); ++i) {
        // Elements outside the array are not stored.
        if (!v || static_cast<int64_t>(i) >= v->mCount) break;
        if (SetVarElementString(t.mId, static_cast<int64_t>(i), cells[i].c_str()) != 0 && QuitRequested()) {
            return kHandlerStop;
        }
    }
    return kHandlerContinue;
}

uint8_t CmdCsvCountCells() {
    if (!FetchCommandArgs(kCmdCsvCountCells)) return kHandlerStop;
    if (!ArgGiven(0) || !ArgGiven(1)) return kHandlerContinue;
    std::string bytes;
    if (!ReadCsvFile(bytes)) return kHandlerStop;
    ArgTarget t;
    if (ArgVarTarget(2, &t) && SetVarElementNumber(t.mId, t.mElement, CsvCellCount(bytes)) != 0 && QuitRequested()) {
        return kHandlerStop;
    }
    return kHandlerContinue;
}

uint8_t CmdMessageBox() {
    if (!FetchCommandArgs(kCmdMessageBox)) return kHandlerStop;
    if (ArgGiven(kNothing)) return kHandlerContinue;
    // The cursor is shown at once, hidden or not, so the user can answer.
    if (g_showCursorHook) g_showCursorHook();
    // The input dialog takes over before the button, icon and default-button parameters are looked
    // at.
    if (ArgGiven(kInputDialog)) return RunInputDialog();
    plat::MessageBoxRequest request;
    request.owner = DialogOwner();
    request.caption = ArgText(kCaption);
    request.text = ArgText(kMessage);
    request.buttons = ButtonsOf();
    const int64_t defaultButton = ArgInt(kDefaultButton);
    // Numbers other than 2 and 3 select the first button.
    request.defaultButton = defaultButton == 2 || defaultButton == 3 ? static_cast<int>(defaultButton) : 1;
    request.icon = IconOf(ArgInt(kIcon));
    request.systemModal = false;
    const int result = plat::Video().MessageBox(request);
    if (!StoreAnswer(kButtonTarget, AnswerNumber(request.buttons, result))) return kHandlerStop;
    return kHandlerContinue;
}
