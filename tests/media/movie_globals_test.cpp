// The MPEG kind of a movie file, as the movie queries read it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "media/movie_globals.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace {

// Writes small files into a temporary folder, points g_exeFolder at it and checks the kind
// MpegKindOfFile returns for each name. After the bytes 00 00 01 BA, a fifth byte of 0x21 gives
// kMpeg1 and 0x44 gives kMpeg2. Other readable content gives kMpegOther, and a name that cannot be
// read as a file gives kMpegUnreadable.
TEST(MpegKind, PackStartCodeAndTheByteAfterIt) {
    const std::filesystem::path host = support::MakeTempFolder("mpegkind");
    ASSERT_FALSE(host.empty());
    const std::string saved = g_exeFolder;
    g_exeFolder = plat::EnginePathFromHost(host.string()) + "\\";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t kind;
    } cases[] = {
        {"mpeg1.mpg", {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00}, kMpeg1},
        {"mpeg2.mpg", {0x00, 0x00, 0x01, 0xBA, 0x44}, kMpeg2},
        {"fifth.mpg", {0x00, 0x00, 0x01, 0xBA, 0x84}, kMpegOther},
        {"nocode.mpg", {0x00, 0x00, 0x01, 0xB3, 0x21}, kMpegOther},
        {"short.mpg", {0x00, 0x00, 0x01, 0xBA}, kMpegOther},
        {"empty.mpg", {}, kMpegOther},
    };
    for (const Case& c : cases) {
        // Each temporary stream closes at the end of its statement, so the bytes are on disk
        // before the queries; empty.mpg is created even with nothing written.
        std::ofstream(host / c.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    }
    std::filesystem::create_directory(host / "Movies");
    // The length is explicit because the literal starts with a zero byte, where a C string would
    // end.
    std::ofstream(host / "Movies" / "Intro.MPG", std::ios::binary).write("\x00\x00\x01\xBA\x21", 5);
    for (const Case& c : cases) EXPECT_EQ(MpegKindOfFile(c.name), c.kind) << c.name;
    // The script's name is lower-cased and its "/" made "\".
    EXPECT_EQ(MpegKindOfFile("MOVIES/intro.mpg"), kMpeg1);
    EXPECT_EQ(MpegKindOfFile("missing.mpg"), kMpegUnreadable);
    EXPECT_EQ(MpegKindOfFile(""), kMpegUnreadable);  // the game folder itself
    // A failed EXPECT does not return, so the shared global is restored even then.
    g_exeFolder = saved;
    std::filesystem::remove_all(host);
}

}  // namespace
