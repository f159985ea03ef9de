// "tksfs.dat" and the folder save files go to.
#include "core/byte_reader.h"
#include "core/engine_globals.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "platform/files.h"
#include "platform/host.h"

int32_t g_saveLocation = 0;
std::string g_saveFolder = "save\\";

namespace {

// "\%s_SaveData\%s\save\" with the brand and the title identifier.
constexpr const char* kSaveSuffix = "\\Duskmere_SaveData\\lumora_arc_xb\\save\\";

std::string EngineFolder(const std::string& host) {
    std::string engine = plat::EnginePathFromHost(host);
    while (!engine.empty() && engine.back() == '\\') engine.pop_back();
    return engine;
}

}  // namespace

std::string BuildSaveFolder(int32_t location, const std::string& appDataHost, const std::string& documentsHost) {
    std::string folder;
    switch (location) {
        case 1:
            if (!appDataHost.empty()) folder = EngineFolder(appDataHost) + kSaveSuffix;
            break;
        case 2:
            if (!documentsHost.empty()) folder = EngineFolder(documentsHost) + kSaveSuffix;
            break;
        case 3:
            if (!documentsHost.empty()) folder = EngineFolder(documentsHost) + "\\My Games" + kSaveSuffix;
            break;
        default:
            break;
    }
    // No special folder (or a path that does not fit the path buffers): the
    // program folder, rather than a folder at the file-system root.
    if (folder.empty() || folder.size() > kMaxSaveFolderBytes) folder = "save\\";
    return folder;
}

void LoadSaveLocation() {
    g_saveLocation = 0;
    plat::File file;
    if (file.Open(g_exeFolder + "tksfs.dat", plat::OpenMode::Read)) {
        uint8_t bytes[kSettingsWords * 4] = {};
        file.Read(bytes, sizeof bytes);
        core::ByteReader reader(bytes, sizeof bytes);
        reader.Seek(21 * 4);
        int32_t location = reader.I32();
        if (location >= 0 && location <= 3) g_saveLocation = location;
    }
    std::string appData, documents;
    if (g_saveLocation == 1) appData = plat::GetSpecialFolder(plat::SpecialFolder::AppData);
    if (g_saveLocation >= 2) documents = plat::GetSpecialFolder(plat::SpecialFolder::Documents);
    g_saveFolder = BuildSaveFolder(g_saveLocation, appData, documents);
    // A home folder whose name has characters outside CP932 does not survive
    // the trip to engine form; the files interface maps the engine form back
    // to the real folder.
    const std::string& host = g_saveLocation == 1 ? appData : documents;
    if (g_saveLocation != 0 && g_saveFolder != "save\\" && !host.empty()) {
        plat::SetEngineRoot(EngineFolder(host), host);
    }
}
