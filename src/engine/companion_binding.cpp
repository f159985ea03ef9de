/*
 * Points three global tables of codec functions at the linked-in implementations and reports what
 * is absent in message boxes. Each bind step clears its table, calls the binder through a
 * replaceable pointer and sets the loaded flag only once the result is accepted. A table can count
 * as loaded while some entries are null, so the flag alone does not prove that an entry can be
 * called.
 */
#include "engine/companion_binding.h"

#include "core/errors.h"
#include "core/sjis_literal.h"
#include "platform/codecs/png_codec.h"
#include "platform/codecs/snappy_codec.h"
#include "platform/codecs/zlib_codec.h"

ZlibTable g_zlibLibrary{};
PngTable g_pngLibrary{};
SnappyTable g_snappyLibrary{};

namespace {

BindResult BindZlibDirect(ZlibTable& table, BindError&) {
    table.uncompress = plat::ZlibUncompress;
    table.compress2 = plat::ZlibCompress2;
    return BindResult::Bound;
}

BindResult BindPngDirect(PngTable& table, BindError&) {
    table.preload = plat::VAZOR_PRELOAD;
    table.load = plat::VAZOR_LOAD;
    table.save = plat::VAZOR_SAVE;
    table.end = plat::VAZOR_END;
    return BindResult::Bound;
}

BindResult BindSnappyDirect(SnappyTable& table, BindError&) {
    table.compressedLength = plat::SnappyCompressedLength;
    table.compress = plat::SnappyCompress;
    table.uncompressedLength = plat::SnappyUncompressedLength;
    table.uncompress = plat::SnappyUncompress;
    return BindResult::Bound;
}

void ShowLoadFailure(const char* format, const BindError& error) {
    ShowMessageBox("", format, error.number, error.text.c_str());
}

void ShowMissing(const char8_t* text) { ShowMessageBox(nullptr, Sj(text)); }

}  // namespace

ZlibBinder g_bindZlib = BindZlibDirect;
PngBinder g_bindPng = BindPngDirect;
SnappyBinder g_bindSnappy = BindSnappyDirect;

// Puts the direct binders back after a replacement; tables already filled keep their entries until
// the next bind.
void ResetCompanionBinders() {
    g_bindZlib = BindZlibDirect;
    g_bindPng = BindPngDirect;
    g_bindSnappy = BindSnappyDirect;
}

void BindZlibLibrary() {
    g_zlibLibrary = ZlibTable{};
    BindError error;
    BindResult r = g_bindZlib(g_zlibLibrary, error);
    // A wrapper that is not built is passed over without a box, unlike in the Snappy step.
    if (r == BindResult::NotBuilt) return;
    if (r == BindResult::Missing) {
        // The binder may have set some entries before it failed, so they are wiped and no
        // half-filled table remains.
        g_zlibLibrary = ZlibTable{};
        ShowLoadFailure(Sj(u8"ZIRUV.DLL エラーです。\r\n\r\nエラー番号 = %d\r\n\r\n%s"), error);
        return;
    }
    g_zlibLibrary.loaded = true;
    if (!g_zlibLibrary.uncompress) ShowMissing(u8"ZIRUV_PRELOAD が見つかりません。");
    if (!g_zlibLibrary.compress2) ShowMissing(u8"ZIRUV_PRELOAD が見つかりません。");
}

void BindPngLibrary() {
    g_pngLibrary = PngTable{};
    BindError error;
    BindResult r = g_bindPng(g_pngLibrary, error);
    if (r == BindResult::NotBuilt) return;
    if (r == BindResult::Missing) {
        g_pngLibrary = PngTable{};
        ShowLoadFailure(Sj(u8"VAZOR.DLL エラーです。\r\n\r\nエラー番号 = %d\r\n\r\n%s"), error);
        return;
    }
    g_pngLibrary.loaded = true;
    if (!g_pngLibrary.preload) ShowMissing(u8"VAZOR_PRELOAD が見つかりません。");
    if (!g_pngLibrary.load) ShowMissing(u8"VAZOR_LOAD が見つかりません。");
    if (!g_pngLibrary.save) ShowMissing(u8"VAZOR_SAVE が見つかりません。");
    if (!g_pngLibrary.end) ShowMissing(u8"VAZOR_END が見つかりません。");
}

void BindSnappyLibrary() {
    g_snappyLibrary = SnappyTable{};
    BindError error;
    BindResult r = g_bindSnappy(g_snappyLibrary, error);
    // NotBuilt counts as a failure here too; a binder that leaves the error untouched gives number
    // 0 and an empty text in the box.
    if (r != BindResult::Bound) {
        g_snappyLibrary = SnappyTable{};
        ShowLoadFailure(Sj(u8"REDED.DLL エラーです。\r\n\r\nエラー番号 = %d\r\n\r\n%s"), error);
        return;
    }
    g_snappyLibrary.loaded = true;
    if (!g_snappyLibrary.uncompress) ShowMissing(u8"REDed_Uncompress が見つかりません。");
    if (!g_snappyLibrary.compress) ShowMissing(u8"REDed_Compress が見つかりません。");
    if (!g_snappyLibrary.uncompressedLength) ShowMissing(u8"REDed_UncompressedLength が見つかりません。");
    // The save writer sizes its buffer with this entry, so it is required too.
    if (!g_snappyLibrary.compressedLength) ShowMissing(u8"REDed_CompressedLength が見つかりません。");
}

// Stricter than the loaded flag, which stays true after a missing entry was reported: one null
// entry out of the four makes this false.
bool SnappyLibraryUsable() {
    const SnappyTable& t = g_snappyLibrary;
    return t.loaded && t.compressedLength && t.compress && t.uncompressedLength && t.uncompress;
}

// Only empties the tables; the binder pointers stay, so the bind steps can fill them again.
void ReleaseCompanionLibraries() {
    g_snappyLibrary = SnappyTable{};
    g_pngLibrary = PngTable{};
    g_zlibLibrary = ZlibTable{};
}
