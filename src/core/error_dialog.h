// The error dialog: the first report of the process, with an Edit button
// that opens the failing script at its line while the debug switch is on.
#pragma once
#include <string>
#include <string_view>
#include <vector>

constexpr int kErrorDialogTextId = 1032;
constexpr int kErrorDialogEditId = 1033;
constexpr int kErrorDialogExitId = 1034;

// Shows `message` unless a dialog was shown before in this process (the
// once-flag is an atomic test-and-set, so two reporting threads never open
// two dialogs). `file` is the script file of the report, empty when it had
// no location. Blocks the reporting thread until the dialog ends.
void ShowErrorDialog(const std::string& message, const std::string& file, int line);

// The editor command for a script: the program, then its arguments, built
// from the editor table row that matches the program's file name (without
// regard to case). Programs outside the table get "+line path", the form
// the usual Unix editors take. Empty when no editor is known.
std::vector<std::string> BuildEditorCommand(std::string_view program, std::string_view path, int line);
// The user's editor: $VISUAL, else $EDITOR (both may hold arguments), else the
// first program of the editor table found on PATH; empty when none.
std::vector<std::string> FindUserEditor();
// Opens the script (engine path below the game folder) at its line; false
// when no editor is known or it could not be started.
bool OpenScriptInEditor(const std::string& file, int line);

void ResetErrorDialogForTests();
