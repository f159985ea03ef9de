// The path globals: the game executable and its folder as the engine sees
// them (CP932, lower case, "\" separators) and as the host names them.
#include <cstring>

#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/utilities.h"
#include "engine/process_entry.h"
#include "platform/files.h"
#include "window/window.h"

namespace {

// Index just past the last single-byte "\" (double-byte aware), 0 when none.
size_t FolderEnd(const std::string& path) {
    size_t end = 0;
    for (size_t i = 0; i < path.size();) {
        uint8_t b = static_cast<uint8_t>(path[i]);
        if (IsLeadByte(b) && i + 1 < path.size()) {
            i += 2;
            continue;
        }
        if (b == '\\' || b == '/') end = i + 1;
        ++i;
    }
    return end;
}

// Every single-byte "\" becomes ":"; a 0x5C trail byte stays.
std::string InstanceNameOf(const std::string& path) {
    std::string out = path;
    for (size_t i = 0; i < out.size();) {
        uint8_t b = static_cast<uint8_t>(out[i]);
        if (IsLeadByte(b) && i + 1 < out.size()) {
            i += 2;
            continue;
        }
        if (b == '\\') out[i] = ':';
        ++i;
    }
    return out;
}

std::string EngineFolderOf(plat::SpecialFolder which) {
    std::string host = plat::GetSpecialFolder(which);
    if (host.empty()) return std::string();
    std::string engine = plat::EnginePathFromHost(host);
    // The true host name is kept for opening, whatever survives the conversion.
    plat::SetEngineRoot(engine, host);
    return engine;
}

}  // namespace

int InitPaths(const std::string& exeHostPath) {
    std::string enginePath = plat::EnginePathFromHost(exeHostPath);
    LowerCasePath(enginePath);
    if (enginePath.size() > kMaxEnginePath) {
        // A cut path would name another folder and another instance.
        ShowMessageBox(Sj(u8"エラー"), Sj(u8"実行ファイルのパスが長すぎます。\r\n\r\n%s"), enginePath.c_str());
        return -1;
    }
    g_exePath = enginePath;
    g_exeFolder = g_exePath.substr(0, FolderEnd(g_exePath));
    for (size_t i = 0; i < g_exeFolder.size(); i += CharLength(g_exeFolder.c_str(), i)) {
        if (g_exeFolder[i] == '/') g_exeFolder[i] = '\\';
    }
    if (g_exeFolder.empty() || FolderEnd(g_exeFolder) != g_exeFolder.size()) g_exeFolder += '\\';

    g_exePathHost = exeHostPath;
    size_t slash = exeHostPath.rfind('/');
    g_exeFolderHost = slash == std::string::npos ? std::string("./") : exeHostPath.substr(0, slash + 1);
    plat::SetEngineRoot(g_exeFolder, g_exeFolderHost);

    std::string instance = InstanceNameOf(g_exePath);
    std::memcpy(g_instanceName, instance.c_str(), instance.size() + 1);  // fits: checked above
    g_folderInstanceName = InstanceNameOf(g_exeFolder);
    g_appDataFolder = EngineFolderOf(plat::SpecialFolder::AppData);
    g_documentsFolder = EngineFolderOf(plat::SpecialFolder::Documents);
    return 0;
}
