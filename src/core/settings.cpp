// "tkcfg.dat": the player's machine-level settings, written by the settings tool.
#include "core/settings.h"

#include <utility>

#include <cstdio>

#include "core/byte_reader.h"
#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "platform/files.h"

uint8_t g_useVmr9 = 1;
uint8_t g_settingsUnused1 = 1;
uint8_t g_allowSse = 1;
uint8_t g_allowSse2 = 1;
uint8_t g_maxWorkers = 4;
uint8_t g_settingsUnused5 = 0;
uint8_t g_bestDisplayMode = 0;
int32_t g_scaleMode = 1;
int32_t g_presentFilter = 0;
uint8_t g_cpuBilinear = 1;
uint8_t g_titleDblClickMaximize = 0;
uint8_t g_settingsSysVar = 0;
uint8_t g_noHardwareVertexProcessing = 0;
uint8_t g_textures16Bit = 0;
int32_t g_textureFormat = kTextureFormatA8R8G8B8;
uint8_t g_ditherTextures = 1;
uint8_t g_settingsUnused15 = 0;
uint8_t g_dwmOff = 0;
int32_t g_scriptSetting = 0;

int32_t g_tileMaxWidth = 512;
int32_t g_tileMaxHeight = 256;
int32_t g_samplerMagFilter = 1;
int32_t g_samplerMinFilter = 1;
int32_t g_samplerMipFilter = 0;
int32_t g_mipLevels = 0;
uint8_t g_gpuPresent = 0;

namespace {

bool IsBit(int32_t v) { return v == 0 || v == 1; }

void SetByte(uint8_t& setting, int32_t v) {
    if (IsBit(v)) setting = static_cast<uint8_t>(v);
}

}  // namespace

void ResetSettingsToDefaults() {
    g_useVmr9 = 1;
    g_settingsUnused1 = 1;
    g_allowSse = 1;
    g_allowSse2 = 1;
    g_maxWorkers = 4;
    g_settingsUnused5 = 0;
    g_bestDisplayMode = 0;
    g_scaleMode = 1;
    g_presentFilter = 0;
    g_cpuBilinear = 1;
    g_titleDblClickMaximize = 0;
    g_settingsSysVar = 0;
    g_noHardwareVertexProcessing = 0;
    g_textures16Bit = 0;
    g_textureFormat = kTextureFormatA8R8G8B8;
    g_ditherTextures = 1;
    g_settingsUnused15 = 0;
    g_dwmOff = 0;
    g_scriptSetting = 0;
}

void ApplySettingsWords(const int32_t (&w)[kSettingsWords]) {
    // In the loader's order: 0, 22, 1-10, 12-15, 23. A value outside a word's
    // set leaves its setting as it was.
    SetByte(g_useVmr9, w[0]);
    SetByte(g_dwmOff, w[22]);
    SetByte(g_settingsUnused1, w[1]);
    SetByte(g_allowSse, w[2]);
    SetByte(g_allowSse2, w[3]);
    if (w[4] == 0) g_maxWorkers = 1;
    SetByte(g_settingsUnused5, w[5]);
    SetByte(g_bestDisplayMode, w[6]);
    static constexpr int32_t kScaleModes[4] = {1, 2, 3, 0};  // fit, cover, stretch, 1:1
    if (w[7] >= 0 && w[7] <= 3) g_scaleMode = kScaleModes[w[7]];
    static constexpr int32_t kFilters[4] = {3, 2, 1, 0};
    static constexpr uint8_t kBilinear[4] = {1, 1, 1, 0};
    if (w[8] >= 0 && w[8] <= 3) {
        g_presentFilter = kFilters[w[8]];
        g_cpuBilinear = kBilinear[w[8]];
    }
    SetByte(g_titleDblClickMaximize, w[9]);
    SetByte(g_settingsSysVar, w[10]);
    SetByte(g_noHardwareVertexProcessing, w[12]);
    if (IsBit(w[13])) {
        g_textures16Bit = static_cast<uint8_t>(w[13]);
        g_textureFormat = w[13] ? kTextureFormatA4R4G4B4 : kTextureFormatA8R8G8B8;
    }
    SetByte(g_ditherTextures, w[14]);
    if (w[15] >= 0 && w[15] <= 2) g_settingsUnused15 = static_cast<uint8_t>(w[15]);
    if (w[23] >= 0 && w[23] <= 3) g_scriptSetting = w[23];

    g_tileMaxWidth = 512;
    g_tileMaxHeight = 256;
    g_samplerMagFilter = 1;
    g_samplerMinFilter = 1;
    g_samplerMipFilter = 0;
    g_mipLevels = 0;
    g_gpuPresent = 0;
    if (g_cpuBilinear > 1) g_cpuBilinear = 1;
}

int LoadSettingsFile() {
    plat::File file;
    if (!file.Open(g_exeFolder + "tkcfg.dat", plat::OpenMode::Read)) {
        ShowMessageBox(nullptr, Sj(u8"設定データファイル [ tkcfg.dat ] を読み込めませんでした。"));
        // The box names the file only; the user also needs the folder.
        std::fprintf(stderr, "talvek: no settings file tkcfg.dat in %s (tools/tkcfg writes one)\n",
                     plat::HostPath(g_exeFolder).c_str());
        return -1;
    }
    // Up to 32 words; a short file reads as zeros in its missing words.
    uint8_t bytes[kSettingsWords * 4] = {};
    int64_t got = file.Read(bytes, sizeof bytes);
    if (got < 0) got = 0;
    core::ByteReader reader(bytes, sizeof bytes);
    int32_t words[kSettingsWords];
    for (int32_t& w : words) w = reader.I32();
    ApplySettingsWords(words);
    return 0;
}

int WriteScriptSettingWord() {
    const std::string path = g_exeFolder + "tkcfg.dat";
    uint8_t bytes[kSettingsWords * 4] = {};
    {
        plat::File file;
        if (!file.Open(path, plat::OpenMode::Read)) {
            ShowMessageBox(nullptr, Sj(u8"設定データファイル [ tkcfg.dat ] を読み込めませんでした。"));
            // A file that is there but cannot be read is never replaced; a
            // missing one is written with the start-up defaults.
            if (plat::PathExists(path)) return -1;
            static constexpr std::pair<int, uint32_t> kDefaultWords[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1},
                                                                          {4, 4}, {14, 1}};
            for (auto [word, value] : kDefaultWords) core::PutU32(bytes + word * 4, value);
        } else {
            file.Read(bytes, sizeof bytes);
        }
    }
    // Only the values the start-up accepts are kept in the file.
    if (g_scriptSetting >= 0 && g_scriptSetting <= 3)
        core::PutU32(bytes + 23 * 4, static_cast<uint32_t>(g_scriptSetting));
    // Through a temporary file: a failed write leaves the old settings whole.
    if (!plat::WriteFileAtomic(path, bytes)) {
        ShowMessageBox(nullptr, Sj(u8"設定データファイルに設定を保存できませんでした。\r\n\r\n[ tkcfg.dat ]ファイルが読み取り専用になっている可能性があります。"));
        return -1;
    }
    return 0;
}
