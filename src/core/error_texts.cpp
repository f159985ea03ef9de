// The texts of the error codes: fifteen built into the program, the rest from
// "tkbin\tke.tbn".
#include <cstring>
#include <mutex>

#include "core/byte_reader.h"
#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "platform/files.h"

// Codes and texts are parallel arrays: slot i of one belongs to slot i of the other. Only slots
// below g_errorCodeCount hold loaded entries.
int32_t g_errorCodes[kErrorTableSize];
const char* g_errorTexts[kErrorTableSize];
int32_t g_errorCodeCount = 0;
ReadResourceHook g_readResourceHook = nullptr;

namespace {

// The libraries this build links, with the notices their licences ask a
// binary to carry.
constexpr const char8_t* kLicenceNotice =
    u8"■ライセンスについて\n"
    u8"\n"
    u8"This program uses the following libraries.\n"
    u8"\n"
    u8"SDL2 - Simple DirectMedia Layer\n"
    u8"Copyright (C) 1997-2023 Sam Lantinga <slouken@libsdl.org>\n"
    u8"Used under the zlib licence.\n"
    u8"\n"
    u8"FreeType\n"
    u8"Portions of this software are copyright (C) 2022 The FreeType Project (www.freetype.org). "
    u8"All rights reserved. Used under the FreeType License.\n"
    u8"\n"
    u8"Fontconfig\n"
    u8"Copyright (C) 2000-2007 Keith Packard, (C) 2005 Patrick Lam, (C) 2009 Roozbeh Pournader, "
    u8"(C) 2008-2009 Red Hat, Inc., (C) 2008 Danilo Segan, (C) 2012 Google, Inc. "
    u8"Used under its MIT-style licence: permission to use, copy, modify, distribute and sell this "
    u8"software is granted provided that the copyright notice and this permission notice appear in "
    u8"supporting documentation. THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND.\n"
    u8"\n"
    u8"libjpeg-turbo\n"
    u8"This software is based in part on the work of the Independent JPEG Group.\n"
    u8"Copyright (C) 2009-2023 D. R. Commander. Copyright (C) 2015 Viktor Szathmary. "
    u8"Used under the IJG License and the Modified (3-clause) BSD License below.\n"
    u8"\n"
    u8"libpng\n"
    u8"Copyright (c) 1995-2022 The PNG Reference Library Authors. "
    u8"Copyright (c) 2018-2022 Cosmin Truta. Copyright (c) 1998-2018 Glenn Randers-Pehrson. "
    u8"Used under the PNG Reference Library License version 2.\n"
    u8"\n"
    u8"zlib\n"
    u8"Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler. Used under the zlib licence.\n"
    u8"\n"
    u8"Ogg Vorbis (libogg, libvorbis) and Theora (libtheora)\n"
    u8"Copyright (c) 2002-2020 Xiph.Org Foundation. Used under the BSD License below.\n"
    u8"\n"
    u8"libwebp\n"
    u8"Copyright (c) 2010, Google Inc. All rights reserved. Used under the BSD License below.\n"
    u8"\n"
    u8"Snappy\n"
    u8"Copyright 2011, Google Inc. All rights reserved. Used under the BSD License below.\n"
    u8"\n"
    u8"FFmpeg (libavformat, libavcodec, libavutil, libswscale, libswresample)\n"
    u8"This software uses libraries from the FFmpeg project (https://ffmpeg.org/) under the GNU "
    u8"Lesser General Public License version 2.1 or later. Their source code is available from "
    u8"https://ffmpeg.org/download.html.\n"
    u8"\n"
    u8"The BSD License of libjpeg-turbo, libogg, libvorbis, libtheora, libwebp and Snappy:\n"
    u8"Redistribution and use in source and binary forms, with or without modification, are "
    u8"permitted provided that the following conditions are met: (1) Redistributions of source "
    u8"code must retain the above copyright notice, this list of conditions and the following "
    u8"disclaimer. (2) Redistributions in binary form must reproduce the above copyright notice, "
    u8"this list of conditions and the following disclaimer in the documentation and/or other "
    u8"materials provided with the distribution. (3) Neither the name of the copyright holder nor "
    u8"the names of its contributors may be used to endorse or promote products derived from this "
    u8"software without specific prior written permission.\n"
    u8"THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS IS\" AND ANY EXPRESS "
    u8"OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF "
    u8"MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE "
    u8"COPYRIGHT HOLDER OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, "
    u8"EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF "
    u8"SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) "
    u8"HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR "
    u8"TORT (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS "
    u8"SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.";

// One row of the built-in table; the text is UTF-8 and goes through Sj before a caller gets it.
struct BuiltinText {
    int code;
    const char8_t* text;
};

// LookupErrorText searches these rows before the loaded table, so an entry of the file with one of
// these codes is never used. The conversions in a text are filled from the report's arguments in
// order: 104100 needs the pack file first, then the file inside it.
constexpr BuiltinText kBuiltinTexts[] = {
    {100000, kLicenceNotice},
    {100010, u8"メモリ不足です。"},
    {104010, u8"[%s]ファイルを\n読み込めませんでした。"},
    {104030, u8"メモリ不足のため[%s]ファイルを\n読み込めませんでした。"},
    {104060, u8"[%s]ファイルが\n存在しません。"},
    {104100, u8"パックファイル中に破損ファイルが見つかりました。\n\nPacFile = %s\nFile = %s"},
    {104110, u8"フォルダの数が多すぎます。"},
    {104111, u8"フォルダの階層が深すぎます。"},
    {104120, u8"パックファイル仕様が現在の仕様と一致しません。\n\n[%s]"},
    {104130, u8"パックファイルを同時に扱えるのは %d 個までです。"},
    {104140, u8"パックファイル内に含まれるファイルが、合計 %d 個を超えました。"},
    {104150, u8"パックファイル内のファイル\n[%s]が\n重複しています。"},
    {106010, u8"メモリ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {900040, u8"[内部エラー]\n\nバッファ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {901040, u8"[内部エラー]\n\nパックファイル[%s]が\nオープンできませんでした。"},
};
// The answer for a code found in neither table. It has no conversions, so it can be shown whatever
// arguments the report carried.
constexpr const char8_t* kInternalErrorText =
    u8"[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。";

// The loaded image of "tke.tbn"; the texts point into it.
std::vector<uint8_t> g_textImage;
// Has static storage, so slots may keep pointing at it for the whole run.
const char kEmptyText[] = "";

// Points every slot at the empty text and sets the count to 0, so no slot refers to g_textImage
// afterwards. It has to run before that buffer is replaced or emptied.
void ClearTable() {
    for (int i = 0; i < kErrorTableSize; ++i) {
        g_errorCodes[i] = 0;
        g_errorTexts[i] = kEmptyText;
    }
    g_errorCodeCount = 0;
}

// Until a file is loaded every slot points at an empty text.
const bool g_tableCleared = (ClearTable(), true);

// Used while no resource hook is set. The path is appended directly to g_exeFolder, which already
// ends with its separator.
bool DefaultReadResource(const char* path, std::vector<uint8_t>& bytes) {
    if (plat::ReadWholeFile(g_exeFolder + path, bytes)) return true;
    // 104010 is a built-in text, so this report can be worded even though the file that failed may
    // be the error table itself. It is fatal and so also sets the quit flag.
    ReportError(104010, 1, path);
    return false;
}

}  // namespace

// Tries the built-in rows, then the loaded entries, then the internal-error text, so an unknown
// code still gets a message. A pointer to a loaded text stays valid only until the next
// ParseErrorTexts or ForgetErrorTextsForTests.
const char* LookupErrorText(int code) {
    for (const BuiltinText& b : kBuiltinTexts) {
        if (b.code == code) return Sj(b.text);
    }
    // A linear scan in file order: if a code occurs twice in the file, the first entry wins.
    for (int i = 0; i < g_errorCodeCount; ++i) {
        if (g_errorCodes[i] == code) return g_errorTexts[i];
    }
    return Sj(kInternalErrorText);
}

// Replaces the whole table from an image: a header, then entries of a 32-bit code followed by a
// zero-terminated text. The previous texts are gone even when the new image yields no entries.
int ParseErrorTexts(std::span<const uint8_t> image) {
    (void)g_tableCleared;
    // Must come before the assignment below, which may free the buffer the old text pointers lead
    // into.
    ClearTable();
    // The texts are not copied one by one; the table points into this buffer. Anything that
    // resizes or reassigns it later must clear the table first.
    g_textImage.assign(image.begin(), image.end());
    core::ByteReader reader(g_textImage.data(), g_textImage.size());
    // The count sits behind 8 skipped bytes and is followed by 4 more, so the entries start at
    // offset 8 + 4 + 4 = 16.
    reader.Skip(8);
    int32_t count = reader.I32();
    reader.Skip(4);
    // A header cut short, or a count of zero or less, leaves the table empty.
    if (!reader.ok() || count <= 0) return 0;
    int taken = 0;
    // The count comes from the file and is not relied on alone: with a count of 300 the loop ends
    // after 256 entries, and with a count larger than the data it ends at the first failed read.
    for (int32_t i = 0; i < count && taken < kErrorTableSize; ++i) {
        int32_t code = reader.I32();
        std::string_view text = reader.CString();  // its terminator must lie inside the image
        // Tested before anything is stored, so an incomplete last entry is dropped while the
        // entries before it stay usable.
        if (!reader.ok()) break;
        g_errorCodes[taken] = code;
        // The view's length is dropped here. That works because the terminator is inside the
        // image, so the pointer reads as a C string.
        g_errorTexts[taken] = text.data();
        ++taken;
    }
    // Set to the entries really stored, not the file's count, since lookups scan up to this
    // number.
    g_errorCodeCount = taken;
    return taken;
}

// Success means only that the file was read: an image with no usable entries also gives 0. When
// reading fails, the parser is not called and the table keeps what it held.
int LoadErrorTexts() {
    std::vector<uint8_t> bytes;
    // The hook is chosen at each call, so one installed later takes effect on the next load.
    ReadResourceHook read = g_readResourceHook ? g_readResourceHook : DefaultReadResource;
    if (!read("tkbin\\tke.tbn", bytes)) return -1;
    ParseErrorTexts(bytes);
    return 0;
}

// The table is cleared before the image, so no slot is left pointing into emptied storage.
void ForgetErrorTextsForTests() {
    ClearTable();
    g_textImage.clear();
}
