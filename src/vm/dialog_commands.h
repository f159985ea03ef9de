// The commands that talk to the user or the desktop: clipboard text (5, 6),
// the cells of a comma-separated file and their count (7, 8), and the
// message box or one-line input dialog (10); the edit dialog that the
// system services open.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_host.h"

uint8_t CmdClipboardSetText();  // 5
uint8_t CmdClipboardGetText();  // 6
uint8_t CmdCsvReadCells();      // 7
uint8_t CmdCsvCountCells();     // 8
uint8_t CmdMessageBox();        // 10

// The host window that owns the dialogs (the main window); the window code
// sets it. The default has none, and a dialog then opens a window of its own.
using DialogOwnerHook = plat::WindowId (*)();
extern DialogOwnerHook g_dialogOwnerHook;

// The result texts of the dialogs are copied through buffers of this size,
// terminator included.
constexpr size_t kDialogResultBytes = 4096;

// The edit dialog of the system services: its initial text, the text of
// the last accepted run and whether the last run was accepted.
struct EditDialogState {
    std::string mInitial;
    std::string mResult;
    uint8_t mAccepted = 0;
};
extern EditDialogState g_editDialog;
// Runs the edit dialog on g_editDialog.mInitial: 1 accepted, 0 cancelled,
// -1 when it could not be shown.
int RunEditDialog();

// The clipboard walk: at most the first 1024 bytes, bytes 0-31 dropped,
// double-byte characters kept whole (one that would cross the limit, or
// whose lead byte is the last byte, ends the walk).
std::string FilterClipboardText(std::string_view text);

// The walk over a comma-separated file: the cells command 7 stores, in
// order, and the count command 8 stores.
std::vector<std::string> CsvCells(std::string_view bytes);
int64_t CsvCellCount(std::string_view bytes);
