// fuzzseeds: writes a seed corpus for every fuzz target, made by the
// project's own makers (images, packs, script sets), so a fuzz run starts
// from valid files instead of from nothing.
//
//   fuzzseeds OUTPUT_FOLDER      -> OUTPUT_FOLDER/<target>/seed-N
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/gif_maker.h"
#include "support/image_makers.h"
#include "support/jpeg_frames_builder.h"
#include "support/pack_builder.h"
#include "support/script_assembler.h"
#include "support/tcg_writer.h"
#include "support/theora_maker.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Set by Seed and read once at the end of main, so one failed write does not stop the remaining
// seeds but still makes the exit status 1.
bool g_failed = false;

// Takes the first free number in the target's folder, so call order decides the numbering. A
// second run into the same folder adds seeds beside the old ones instead of replacing them.
void Seed(const fs::path& root, const std::string& target, const Bytes& bytes) {
    fs::path folder = root / target;
    // With the error code this call does not throw. If the folder cannot be made, the file below
    // fails to open, and the stream test records that.
    std::error_code ec;
    fs::create_directories(folder, ec);
    size_t n = 0;
    while (fs::exists(folder / ("seed-" + std::to_string(n)))) ++n;
    std::ofstream out(folder / ("seed-" + std::to_string(n)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) g_failed = true;
}

// Puts one selector byte before the data: Prefixed(2, {A, B}) gives 02 A B. The numbering belongs
// to the target, so the same format can have different numbers in different targets.
Bytes Prefixed(uint8_t first, const Bytes& rest) {
    Bytes out{first};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Each part follows its length in two bytes, low byte first: 300 bytes start with 2C 01, and an
// empty part is just 00 00. A part must stay below 65536 bytes for its length to fit.
Bytes Framed(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.push_back(static_cast<uint8_t>(p.size() & 0xFF));
        out.push_back(static_cast<uint8_t>(p.size() >> 8));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Copies the characters without a terminating zero.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzzseeds OUTPUT_FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];
    // Both pictures are 8 by 6, and the same two numbers are repeated in each encoder call below.
    // They have to change together.
    const Bytes pixels = support::PatternPixels(8, 6, 255, 3);
    const Bytes alpha = support::PatternPixels(8, 6, 128, 5);

    support::BmpSpec bmp24;
    bmp24.width = 3;
    bmp24.height = 2;
    // Copied after the size is set, so the 8-bit picture is also 3 by 2 and needs six values.
    support::BmpSpec bmp8 = bmp24;
    bmp8.bitCount = 8;
    bmp8.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    const Bytes bmpA = support::MakeBmp(bmp24, {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x0F1E2D});
    // These values are palette indexes, not colours, and stay within the four entries above.
    const Bytes bmpB = support::MakeBmp(bmp8, {0, 1, 2, 3, 2, 1});
    const Bytes png = support::EncodePng(alpha, 8, 6, support::PngKind::Rgba);
    const Bytes jpeg = support::EncodeJpeg(pixels, 8, 6, false);
    const Bytes webp = support::EncodeWebp(alpha, 8, 6, true);
    support::GifSpec gifSpec;
    gifSpec.width = 4;
    gifSpec.height = 2;
    gifSpec.globalPalette = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00};
    support::GifFrameSpec frame;
    frame.width = 4;
    frame.height = 2;
    // Eight indexes for 4 by 2 pixels, all below the palette's four entries. Index 1, the
    // transparent one, occurs in both rows.
    frame.indexes = {0, 1, 2, 3, 3, 2, 1, 0};
    frame.transparentIndex = 1;
    gifSpec.frames = {frame};
    gifSpec.comment = "seed";
    gifSpec.loopCount = 0;
    const Bytes gif = support::EncodeGif(gifSpec);

    Seed(root, "fuzz_bmp", bmpA);
    Seed(root, "fuzz_bmp", bmpB);
    // The saver's picture: rows of 9 bytes padded to 12.
    Seed(root, "fuzz_saver_picture", bmpA);
    // In this target 0 goes with PNG, 1 with JPEG and 2 with WebP. The fuzz_decode_dispatch seeds
    // below number the same formats 2, 3 and 10.
    Seed(root, "fuzz_image_decoders", Prefixed(0, png));
    Seed(root, "fuzz_image_decoders", Prefixed(1, jpeg));
    Seed(root, "fuzz_image_decoders", Prefixed(2, webp));
    Seed(root, "fuzz_gif", gif);
    support::JpegFramesSpec frames;
    frames.alphaFlag = 1;
    frames.frames = {{jpeg, support::EncodeJpeg(alpha, 8, 6, true)}, {jpeg, support::EncodeJpeg(pixels, 8, 6, false)}};
    Seed(root, "fuzz_jpeg_frames", support::BuildJpegFrames(frames));
    support::TheoraSpec movie;
    movie.width = 16;
    movie.height = 16;
    movie.frames = 3;
    Seed(root, "fuzz_theora", support::MakeTheoraMovie(movie));
    // The spec is reused, so the second movie keeps the size and three frames of the first and
    // adds sound and 4:4:4 chroma.
    movie.audioRate = 8000;
    movie.chroma = support::Chroma::k444;
    Seed(root, "fuzz_theora", support::MakeTheoraMovie(movie));
    // One picture stored in four ways, each given bare to fuzz_tcg and behind selector 8 to
    // fuzz_decode_dispatch.
    for (int32_t c : {support::kTcgRaw, support::kTcgZlib, support::kTcgSnappy, support::kTcgWebp}) {
        Bytes tcg = support::MakeTcg(alpha, 8, 6, c);
        Seed(root, "fuzz_tcg", tcg);
        Seed(root, "fuzz_decode_dispatch", Prefixed(8, tcg));
    }
    Seed(root, "fuzz_decode_dispatch", Prefixed(1, bmpA));
    Seed(root, "fuzz_decode_dispatch", Prefixed(2, png));
    Seed(root, "fuzz_decode_dispatch", Prefixed(3, jpeg));
    Seed(root, "fuzz_decode_dispatch", Prefixed(4, gif));
    Seed(root, "fuzz_decode_dispatch", Prefixed(10, webp));

    // Packs: stored and zlib entries, an update pack hiding one of them, a duplicate.
    const Bytes main = packbuild::BuildPack({{"a.txt", Text("first"), -1, false}, {"cg\\b.png", png, -1, true}}).bytes;
    // Repeats the name a.txt from the first pack with other text, so the two packs only conflict
    // when a seed holds both.
    const Bytes update = packbuild::BuildPack({{"a.txt", Text("updated"), -1, true}}).bytes;
    const Bytes twice = packbuild::BuildPack({{"c.txt", Text("one"), -1, false}, {"d.txt", Text("two"), -1, false}}).bytes;
    Seed(root, "fuzz_pack_index", main);
    Seed(root, "fuzz_pack_index", update);
    // The empty third part puts a zero length between two real packs. The next seed holds the same
    // pack twice, so every name in it occurs twice.
    Seed(root, "fuzz_game_folder", Framed({main, update, Bytes{}, twice}));
    Seed(root, "fuzz_game_folder", Framed({main, main}));
    // Passed by address to the PE maker and then on to AppendPackToExe, so it belongs to this one
    // exe and the two calls must keep their order.
    uint64_t at = 0;
    Bytes exe = packbuild::BuildMinimalPe(4u, &at);
    packbuild::AppendPackToExe(exe, at, main);
    Seed(root, "fuzz_appended_pack", exe);
    // The counterpart of the seed above: an exe with no pack appended.
    Seed(root, "fuzz_appended_pack", packbuild::BuildMinimalPe(std::nullopt));

    // A script set: its tables, code file and error texts.
    tkasm::AssembleResult set = tkasm::Assemble(
        ".error 104060 \"[%s] is missing\"\n.error 900050 \"command %d is not built (%s)\"\n"
        ".var int a = 0\n.var string s = \"x\"\n*SYSTEM_START\na = a + 1\nif a > 2\ngoto DONE\nendif\nwait frames=1\n"
        "goto SYSTEM_START\n*DONE\nwait frames=1\ngoto DONE\n");
    // The seeds written so far stay on disk, but the run ends with status 1.
    if (!set.ok) {
        std::fprintf(stderr, "fuzzseeds: %s\n", set.error.c_str());
        return 1;
    }
    // The same set as the script compiler hands it over: a record count, then
    // each file's name with its terminator and its bytes.
    Bytes records(4, 0);
    // Only the low byte of the four-byte count is set, which is enough for up to 255 files: six
    // files give 06 00 00 00.
    records[0] = uint8_t(set.files.size());
    // Appends the low 32 bits, lowest byte first, so 300 becomes 2C 01 00 00.
    auto put32 = [&records](size_t v) {
        for (int i = 0; i < 4; ++i) records.push_back(uint8_t(v >> (8 * i)));
    };
    for (const tkasm::OutputFile& f : set.files) {
        // The stored length counts the zero pushed after the name: "tkbin\tkl.tbn" has 13
        // characters and is stored as 14.
        put32(f.path.size() + 1);
        records.insert(records.end(), f.path.begin(), f.path.end());
        records.push_back(0);
        put32(f.bytes.size());
        records.insert(records.end(), f.bytes.begin(), f.bytes.end());
    }
    Seed(root, "fuzz_compiler_records", records);
    // The second pass picks a target by file name. A file that matches no name gets no seed here,
    // but is still part of the records above.
    for (const tkasm::OutputFile& f : set.files) {
        const Bytes& b = f.bytes;
        if (f.path == "tkbin\\tke.tbn") Seed(root, "fuzz_error_texts", b);
        if (f.path == "tkbin\\tkc.tbn") Seed(root, "fuzz_script_tables", Prefixed(0, b));
        // The same bytes are seeded under two selectors, 1 and 3.
        if (f.path == "tkbin\\tkv.tbn") {
            Seed(root, "fuzz_script_tables", Prefixed(1, b));
            Seed(root, "fuzz_script_tables", Prefixed(3, b));
        }
        if (f.path == "tkbin\\tkt_list.tbn") Seed(root, "fuzz_script_tables", Prefixed(2, b));
        if (f.path == "tkbin\\tkl.tbn") Seed(root, "fuzz_script_tables", Prefixed(4, b));
        if (f.path == "tkbin\\tkcfg.tbn") Seed(root, "fuzz_script_tables", Prefixed(5, b));
        // Matches the text anywhere in the path, so several code files can each give a seed.
        // tkt_list.tbn does not match, having "_" where the "0" is looked for.
        if (f.path.find("tkt0") != std::string::npos) Seed(root, "fuzz_code_file", b);
    }
    return g_failed ? 1 : 0;
}
