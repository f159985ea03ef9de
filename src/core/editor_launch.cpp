// Starting the user's text editor at a script line, from the error dialog.
#include <cstring>

#include "core/engine_globals.h"
#include "core/error_dialog.h"
#include "core/format.h"
#include "core/utilities.h"
#include "platform/files.h"
#include "platform/host.h"

namespace {

// The argument line each known editor takes; %c is a double quote, %s the
// script's full path and %d the line. The quotes only group: the command is
// an argument vector, so they are dropped and a path with spaces stays one
// argument.
struct EditorRow {
    const char* names[3];
    const char* format;
};
constexpr EditorRow g_editorArgumentFormats[] = {
    {{"apsaly.exe"}, " /j%d %s"},
    {{"EmEditor.exe"}, " %c%s%c /l %d"},
    {{"Ginnie.exe", "GinnieFE.exe", "Jcref.exe"}, " %c%s%c /r%d"},
    {{"JmEdit2.exe"}, " %c%s%c/%d"},
    {{"K2Editor.exe"}, " %s /j%d"},
    {{"MIW.exe"}, " %c%s+%d%c"},
    {{"oseditor2.exe"}, " /j%d %s"},
    {{"otbedit.exe"}, " %s /r%d"},
    {{"QXW32.exe"}, " -J%d %c%s%c"},
    {{"tepa.exe"}, " /j%d %c%s%c"},
    {{"TeraPad.exe"}, " /jl=%d %s"},
    {{"whinny.exe"}, " %c%s/%d%c"},
    {{"WZEDITOR.exe"}, " %s /j%d"},
    {{"sakura.exe"}, " %c%s%c -Y=%d"},
    {{"hidemaru.exe"}, " /j%d %c%s%c"},
};
// Editors outside the table: the "+line file" form of vi, Emacs, nano, gedit, Kate and others.
constexpr const char* kOtherEditorFormat = " +%d %s";

bool SameNameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

const char* FormatFor(std::string_view program) {
    std::string name;
    if (!GetFileNamePart(name, program)) name.assign(program);
    for (const EditorRow& row : g_editorArgumentFormats) {
        for (const char* n : row.names) {
            if (n && SameNameNoCase(name, n)) return row.format;
        }
    }
    return kOtherEditorFormat;
}

}  // namespace

std::vector<std::string> BuildEditorCommand(std::string_view program, std::string_view path, int line) {
    std::vector<std::string> argv;
    if (program.empty()) return argv;
    argv.emplace_back(program);
    std::string_view format = FormatFor(program);
    // Each blank-separated word of the format is one argument.
    size_t i = 0;
    while (i < format.size()) {
        while (i < format.size() && format[i] == ' ') ++i;
        if (i >= format.size()) break;
        std::string word;
        for (; i < format.size() && format[i] != ' '; ++i) {
            if (format[i] == '%' && i + 1 < format.size()) {
                char conv = format[++i];
                if (conv == 's') word.append(path);
                else if (conv == 'd') word += std::to_string(line);
                else if (conv != 'c') word += conv;  // %c: a grouping quote, not needed in a vector
            } else {
                word += format[i];
            }
        }
        argv.push_back(std::move(word));
    }
    return argv;
}

std::vector<std::string> FindUserEditor() {
    for (const char* variable : {"VISUAL", "EDITOR"}) {
        std::vector<std::string> words = SplitParameterLine(plat::GetEnv(variable));
        if (!words.empty() && !words[0].empty()) return words;
    }
    for (const EditorRow& row : g_editorArgumentFormats) {
        for (const char* n : row.names) {
            if (!n) continue;
            std::string found = plat::FindProgram(n);
            if (!found.empty()) return {found};
        }
    }
    return {};
}

bool OpenScriptInEditor(const std::string& file, int line) {
    if (file.empty()) return false;
    std::vector<std::string> editor = FindUserEditor();
    if (editor.empty()) return false;
    std::string path = plat::HostPath(g_exeFolder + file);
    // The editor's own words (from $EDITOR) come first, then the table's.
    std::vector<std::string> argv = BuildEditorCommand(editor[0], path, line);
    argv.insert(argv.begin() + 1, editor.begin() + 1, editor.end());
    return plat::SpawnProcess(argv, false).started;
}
