/*
 * Answers a screen saver's command-line switches and, for a preview, runs a small event loop of
 * its own. HandleScreenSaverArgs acts on the choice made by ScreenSaverAction. For a preview it
 * stores the host's window number in g_previewParent, which CreatePreviewWindow needs to make the
 * embedded window; that step also reads the picture out of the executable, decodes it into
 * g_picture and paints it. The loop then repaints from g_picture until the window or the run ends,
 * and drops both window and picture.
 */
#include "window/screen_saver.h"

#include <cctype>
#include <cstdlib>

#include "core/byte_reader.h"
#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "platform/files.h"
#include "resource/appended_pack.h"

uint64_t g_previewParent = 0;
plat::WindowId g_previewWindow = plat::kNoWindow;

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
// 14 + 40 = 54. The decoder takes the rows from here and does not consult the offset field of the
// file header, so the embedded picture must have its pixels directly after a 40-byte info header.
constexpr size_t kPixelOffset = kFileHeaderBytes + kInfoHeaderBytes;
// The block's picture: its size at offset 8, the file image from offset 16.
constexpr uint64_t kPictureSizeAt = 8;
constexpr uint64_t kPictureAt = 16;

// The switch letter of an argument ("/p", "-P", ...), or 0.
char SwitchOf(const std::string& arg) {
    // Only the character after the prefix counts, in either case: "/Preview" and "-p" both give
    // 'p'. The unsigned cast below keeps tolower defined for bytes above 127.
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return 0;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
    return c == 'p' || c == 'a' || c == 'c' ? c : 0;
}

void ShowVersionBox() { ShowMessageBox(Sj(u8"情報"), Sj(u8"スクリーンセーバー\n\nVersion 1.00")); }

// Kept between paints so that an exposure redraws without reading the executable again; empty
// pixels mean a plain black preview.
EmbeddedPicture g_picture;

// The picture 1:1 at the top-left corner on the black of the window.
void PaintPreview(plat::WindowId window) {
    int w = 0, h = 0;
    const plat::WindowBackend& host = plat::Windows();
    if (!host.GetClientSize(window, w, h)) return;
    // The whole client is blacked first, because the picture covers only its own rectangle.
    host.FillBlack(window, plat::RectI{0, 0, w, h});
    if (g_picture.pixels.empty()) return;
    host.Present(window, g_picture.pixels.data(), g_picture.width, g_picture.height,
                 static_cast<size_t>(g_picture.width) * 4, plat::RectI{0, 0, g_picture.width, g_picture.height}, 0, 0);
}

}  // namespace

// The number of arguments counts as much as the letter: {"/p", "1234"} gives Preview with host
// 1234, while "/p" alone, or "/c" with a second argument, falls through to Run. `host` is written
// for Preview only.
SaverAction ScreenSaverAction(const std::vector<std::string>& args, uint64_t& host) {
    if (args.empty()) return SaverAction::VersionBox;
    const char s = SwitchOf(args[0]);
    if (args.size() == 2 && s == 'p') {
        host = std::strtoull(args[1].c_str(), nullptr, 10);
        return SaverAction::Preview;
    }
    if (args.size() == 2 && s == 'a') return SaverAction::Exit;
    if (args.size() == 1 && s == 'c') return SaverAction::VersionBox;
    return SaverAction::Run;
}

// `bmp` comes back empty from every failure, including a read that breaks off after the buffer was
// sized.
bool ReadEmbeddedBitmap(std::vector<uint8_t>& bmp) {
    bmp.clear();
    plat::File exe;
    if (!exe.OpenHost(g_exePathHost, plat::OpenMode::Read)) return false;
    const int64_t length = exe.Size();
    uint8_t sizeBytes[4];
    const uint64_t base = g_appendedBlockOffset;
    // A negative length is ruled out before the cast, which would turn it into a huge one. With
    // the block at 1000, a file of 1015 bytes is refused and one of 1016 goes on to the size
    // check.
    if (length < 0 || base + kPictureAt > static_cast<uint64_t>(length) ||
        !exe.ReadAt(base + kPictureSizeAt, sizeBytes, sizeof sizeBytes)) {
        return false;
    }
    core::ByteReader r(sizeBytes, sizeof sizeBytes);
    const uint32_t n = r.U32();
    // The size is checked against the file before anything is allocated.
    if (n == 0 || base + kPictureAt + n > static_cast<uint64_t>(length)) return false;
    bmp.resize(n);
    if (!exe.ReadAt(base + kPictureAt, bmp.data(), n)) {
        bmp.clear();
        return false;
    }
    return true;
}

bool DecodeEmbeddedPicture(std::span<const uint8_t> bmp, EmbeddedPicture& out) {
    out = EmbeddedPicture{};
    core::ByteReader r(bmp.data(), bmp.size());
    const uint16_t magic = r.U16();
    // The magic took 2 of the 14 bytes, so skipping 12 lands on the info header.
    r.Skip(kFileHeaderBytes - 2);
    const uint32_t infoSize = r.U32();
    const int32_t width = static_cast<int32_t>(r.U32());
    const int32_t height = static_cast<int32_t>(r.U32());
    r.Skip(2);
    const uint16_t bits = r.U16();
    // A negative height means top-down rows in a BMP and is refused, since the copy below assumes
    // bottom-up. The limit of 8192 caps the output at 8192 * 8192 * 4 bytes, 256 MiB.
    if (!r.ok() || magic != 0x4D42 || infoSize < kInfoHeaderBytes || bits != 24 || width <= 0 || height <= 0 ||
        width > 8192 || height > 8192) {
        return false;
    }
    // Rows as the file stores them: padded to four bytes, bottom-up.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    // A row of 5 pixels has 15 bytes and is stored as 16, so 3 rows need 54 + 48 = 102 bytes; the
    // loop below relies on this check.
    if (kPixelOffset + stride * static_cast<size_t>(height) > bmp.size()) return false;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * height * 4);
    for (int32_t y = 0; y < height; ++y) {
        // With height 3, output row 0 comes from stored row 2 and output row 2 from stored row 0.
        const uint8_t* src = bmp.data() + kPixelOffset + stride * static_cast<size_t>(height - 1 - y);
        uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * width * 4;
        for (int32_t x = 0; x < width; ++x) {
            dst[x * 4 + 0] = src[x * 3 + 0];
            dst[x * 4 + 1] = src[x * 3 + 1];
            dst[x * 4 + 2] = src[x * 3 + 2];
            dst[x * 4 + 3] = 255;
        }
    }
    return true;
}

int CreatePreviewWindow() {
    const plat::WindowBackend& host = plat::Windows();
    int w = 0, h = 0;
    // A back end may leave this function unset; that counts as a window that could not be made.
    g_previewWindow = host.CreateEmbeddedWindow ? host.CreateEmbeddedWindow(g_previewParent, w, h) : plat::kNoWindow;
    if (g_previewWindow == plat::kNoWindow) return 1;
    // Without a readable picture the preview stays black.
    std::vector<uint8_t> bmp;
    if (!ReadEmbeddedBitmap(bmp) || !DecodeEmbeddedPicture(bmp, g_picture)) g_picture = EmbeddedPicture{};
    PaintPreview(g_previewWindow);
    return 0;
}

int HandleScreenSaverArgs(const std::vector<std::string>& args) {
    uint64_t hostId = 0;
    switch (ScreenSaverAction(args, hostId)) {
        case SaverAction::Run: return 0;
        case SaverAction::Exit: return -1;
        case SaverAction::VersionBox: ShowVersionBox(); return -1;
        case SaverAction::Preview: break;
    }
    g_previewParent = hostId;
    // A host window that cannot be used ends the run at once, its locks
    // released by the caller, instead of waiting for ever without a window.
    if (CreatePreviewWindow() != 0) return -1;
    const plat::WindowBackend& host = plat::Windows();
    plat::WindowEvent e;
    while (host.IsAlive(g_previewWindow) && !QuitRequested()) {
        // A wait without an event goes back to the loop's conditions, so a window taken away by
        // its host ends the preview even if no event tells of it.
        if (!host.WaitEvent(e, 100)) continue;
        // Quit passes whatever window it names; other events must belong to the preview.
        if (e.window != g_previewWindow && e.type != plat::WindowEventType::Quit) continue;
        if (e.type == plat::WindowEventType::Exposed) PaintPreview(g_previewWindow);
        if (e.type == plat::WindowEventType::Close || e.type == plat::WindowEventType::Quit) break;
    }
    host.Destroy(g_previewWindow);
    g_previewWindow = plat::kNoWindow;
    g_picture = EmbeddedPicture{};
    return -1;
}
