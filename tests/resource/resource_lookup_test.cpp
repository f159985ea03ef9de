/*
 * Checks where a resource name is found and what a read then does, with the same name placed in
 * several sources at once so that the content tells which source answered. LocateResource takes a
 * full name, while LocateResourceByBaseName first normalises the path and tries extensions. Either
 * one fills a ResourceFile, and ReadResource uses the source recorded there or looks the name up
 * itself when asked to. Names are in CP932, so the tests also cover double-byte characters whose
 * second byte looks like an ASCII letter or a backslash.
 */
#include <cstring>

#include "game_folder_fixture.h"
#include "platform/text.h"
#include "support/watchdog.h"

namespace {

class ResourceLookup : public GameFolderTest {};

// The same name as a loose file and as a pack entry: which one answers.
TEST_F(ResourceLookup, SourceOrderByModeAndLooseFirstBytes) {
    struct Case {
        const char* label;
        bool packed;       // tkcfg.tbn inside the pack
        bool inExe;        // packs appended to the executable
        uint8_t looseFirstUnpacked, looseFirstPacked;
        const char* expected;
    };
    // The presence of tkcfg.tbn in the pack selects the packed mode, and each mode has its own
    // loose-first byte. The first four rows set the two bytes to opposite values, so reading the
    // wrong one gives the wrong source. With the pack inside the executable neither byte matters.
    const Case cases[] = {
        {"unpacked, loose first", false, false, 1, 0, "loose"},
        {"unpacked, pack first", false, false, 0, 1, "pack"},
        {"packed, loose first", true, false, 0, 1, "loose"},
        {"packed, pack first", true, false, 1, 0, "pack"},
        {"in exe, both bytes set", true, true, 1, 1, "pack"},
        {"in exe, both bytes clear", true, true, 0, 0, "pack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ResetResourceState();
        std::error_code ec;
        // A pack left by the previous case would otherwise lie beside the executable. The error
        // code keeps the first case, where no pack exists yet, from throwing.
        std::filesystem::remove(mHost / "data.tpf", ec);
        Write("bg/a.png", "loose");
        std::vector<packbuild::PackFileInput> files = {File("bg\\a.png", "pack")};
        if (c.packed) files.push_back(File("tkbin\\tkcfg.tbn", "cfg"));
        if (c.inExe) {
            uint64_t valueAt = 0;
            std::vector<uint8_t> exe = packbuild::BuildMinimalPe(4u, &valueAt);
            packbuild::AppendPackToExe(exe, valueAt, packbuild::BuildPack(files).bytes);
            Write("game.exe", exe);
            // The payload check runs ahead of LoadPackIndex, which then takes its entries from the
            // executable, as no data.tpf exists in these cases.
            ASSERT_EQ(CheckAppendedPayload(), 1);
        } else {
            WritePack("data.tpf", files);
        }
        g_looseFirstUnpacked = c.looseFirstUnpacked;
        g_looseFirstPacked = c.looseFirstPacked;
        ASSERT_EQ(LoadPackIndex(), 0);
        EXPECT_EQ(g_packedMode, c.packed ? 1 : 0);
        auto [r, text] = Read("bg\\a.png");
        EXPECT_EQ(r, 0);
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(ResourceLookup, PreloadCacheAndRegisteredFilesComeFirst) {
    Write("bg/a.png", "loose");
    WritePack("data.tpf", {File("bg\\a.png", "pack"), File("tkbin\\tke.tbn", "pack")});
    ASSERT_EQ(LoadPackIndex(), 0);

    static const uint8_t regBytes[] = {'r', 'e', 'g'};
    // The global keeps a pointer to this array, so the array must live until the read is done. Its
    // upper-case name also shows that the match ignores case.
    RegisteredFile table[] = {{"TKBIN\\TKE.TBN", 3, regBytes}};
    g_registeredFiles = table;
    g_registeredFileCount = 1;
    auto [r, text] = Read("tkbin\\tke.tbn");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(text, "reg");

    // Returning 0 lets the lookup go on to the other sources; 4 ends it as a cache hit. The lambda
    // captures nothing, so it can serve as a plain function pointer.
    g_preloadLookupHook = [](ResourceFile& rec, std::string_view path) {
        if (path != "bg\\a.png") return 0;
        rec.mSource = kSourcePreload;
        rec.mType = kFilePng;
        return 4;
    };
    ResourceFile rec;
    EXPECT_EQ(LocateResource(rec, "bg\\a.png", 1), 4);
    EXPECT_EQ(rec.mSource, kSourcePreload);
    // A cache hit cannot be read as bytes.
    EXPECT_EQ(ReadResource(rec, "bg\\a.png", 1, 1), -1);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], U8(u8"キャッシュ読み込みエラーです。"));
}

// Registered names fold single-byte letters only: ア (83 41) is not ヂ (83 61).
TEST_F(ResourceLookup, RegisteredNamesFoldOnlySingleByteLetters) {
    static const uint8_t one[] = {'1'};
    RegisteredFile table[] = {{"\x83\x41.TXT", 1, one}};
    g_registeredFiles = table;
    g_registeredFileCount = 1;
    ResourceFile rec;
    EXPECT_EQ(FindRegisteredFile(rec, "\x83\x41.txt"), 3);
    EXPECT_EQ(rec.mRegIndex, 0);
    // Folding byte by byte would turn the second byte 0x41, an ASCII A, into 0x61 and make these
    // two names equal. The extension before it does fold, as .TXT matches .txt.
    EXPECT_EQ(FindRegisteredFile(rec, "\x83\x61.txt"), 0);
    EXPECT_TRUE(EqualsNoCaseSjis("BG\\Title.PNG", "bg\\title.png"));
    EXPECT_FALSE(EqualsNoCaseSjis("\x83\x41", "\x83\x61"));
}

TEST_F(ResourceLookup, ExtensionTrialFollowsConfiguredOrder) {
    // Two entries are set and the zeros after them add no further extension, so .bmp and .png
    // files are found below while other.jpg is missed.
    const uint8_t order[8] = {1, 2, 0, 0, 0, 0, 0, 0};
    std::copy(order, order + 8, g_imageExtOrder);
    Write("bg/title.bmp", "bmp");
    Write("bg/other.jpg", "jpg");
    Write("x.tcg.png", "tcgpng");
    Write("voice/a.ogg", "ogg");

    struct Case {
        const char* name;
        uint8_t mode;
        int result;
        const char* resolved;
        uint8_t type;
    };
    // Result 0 is a find, 1 a miss and -1 an unknown mode. A miss still hands back a path with an
    // extension added, here bg\other.bmp, but leaves the type at 0. Slashes, letter case and dot
    // segments are normalised in the resolved path.
    const Case cases[] = {
        {"BG/Title", LOOKUP_IMAGE, 0, "bg\\title.bmp", kFileBmp},
        {"bg\\other", LOOKUP_IMAGE, 1, "bg\\other.bmp", 0},  // .jpg is never tried
        {"x.tcg", LOOKUP_IMAGE, 0, "x.tcg.png", kFilePng},   // .tcg is no known image extension
        {"voice\\a.OGG", LOOKUP_SOUND, 0, "voice\\a.ogg", kFileOgg},
        {"voice/a", LOOKUP_SOUND, 0, "voice\\a.ogg", kFileOgg},
        {"./bg/../voice/a.ogg", LOOKUP_ANY, 0, "voice\\a.ogg", kFileOgg},
        {"bg/title.bmp", 5, -1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResourceFile rec;
        std::string resolved;
        EXPECT_EQ(LocateResourceByBaseName(rec, resolved, c.name, c.mode), c.result);
        EXPECT_EQ(resolved, c.resolved);
        EXPECT_EQ(rec.mType, c.type);
    }
}

// ソ is 83 5C: its second byte is no separator, on the engine side nor on the host.
TEST_F(ResourceLookup, DoubleByteNameWithBackslashSecondByte) {
    // The host file name is UTF-8 while the engine name stays in CP932, so the same character is
    // written in two encodings.
    std::string host = plat::Cp932ToUtf8("\x83\x5C.png");
    Write("dir/" + host, "so");
    ResourceFile rec;
    std::string resolved;
    ASSERT_EQ(LocateResourceByBaseName(rec, resolved, "DIR/\x83\x5C", LOOKUP_IMAGE), 0);
    EXPECT_EQ(resolved, "dir\\\x83\x5C.png");
    EXPECT_EQ(rec.mSource, kSourceLoose);
    auto [r, text] = Read(resolved);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(text, "so");
}

TEST_F(ResourceLookup, ReadResourceFailures) {
    ResourceFile rec;
    // The fourth argument permits a lookup when the record has no source yet. The third one asks
    // for a report: with 0 a missing file returns -1 quietly, with 1 it also sets the error code
    // and the quit flag.
    EXPECT_EQ(ReadResource(rec, "none.txt", 0, 0), -2);  // no source, no lookup
    EXPECT_EQ(ReadResource(rec, "none.txt", 0, 1), -1);
    EXPECT_EQ(LastErrorCode(), 0);
    EXPECT_EQ(g_quitFlag.load(), 0);
    EXPECT_EQ(ReadResource(rec, "none.txt", 1, 1), -1);
    EXPECT_EQ(LastErrorCode(), 104060);
    EXPECT_NE(LastErrorMessage().find("[none.txt]"), std::string::npos);
    EXPECT_EQ(g_quitFlag.load(), 1);
}

// A base name whose path would be too long simply is not found: the
// lookup by base name reports nothing of its own.
TEST_F(ResourceLookup, OverlongBaseNameFailsWithoutAReport) {
    ResourceFile rec;
    std::string path;
    const std::string name = std::string(300, 'a') + ".png";
    EXPECT_EQ(LocateResourceByBaseName(rec, path, name, LOOKUP_IMAGE), -1);
    EXPECT_EQ(LastErrorCode(), 0);
    EXPECT_EQ(g_quitFlag.load(), 0);
}

TEST_F(ResourceLookup, LooseFileGoneBetweenLookupAndRead) {
    support::Watchdog dog(60, "file-read thread lookup test");
    ASSERT_EQ(StartFileReadThread(), 0);
    Write("gone.txt", "x");
    ResourceFile rec;
    ASSERT_EQ(LocateResource(rec, "gone.txt", 1), 1);
    std::filesystem::remove(mHost / "gone.txt");
    // Without this a cached folder listing could still show the deleted file.
    plat::InvalidateListingCache();
    // No lookup is allowed here, so the read goes by the loose source found earlier and fails on
    // the file itself, which gives -3 instead of the -1 of a failed lookup.
    EXPECT_EQ(ReadResource(rec, "gone.txt", 1, 0), -3);
    EXPECT_EQ(rec.mData, nullptr);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], U8(u8"gone.txt ファイルを読み込めませんでした。"));
}

TEST_F(ResourceLookup, SmallRoutines) {
    struct Case {
        const char* path;
        uint8_t type;
    };
    const Case cases[] = {{"a.BMP", kFileBmp}, {"a.png", kFilePng}, {"a.jpg", kFileJpg}, {"a.gif", kFileGif},
                          {"a.psd", kFilePsd}, {"a.tcg", kFileTcg}, {"a.psb", kFilePsb}, {"a.WebP", kFileWebp},
                          {"a.wav", kFileWav}, {"a.ogg", kFileOgg}, {"a.jpeg", 0},      {"png", 0}};
    for (const Case& c : cases) EXPECT_EQ(FileTypeFromExtension(c.path), c.type) << c.path;
    EXPECT_EQ(EndsWithNoCase("A.PNG", ".png"), 1);
    // A text shorter than the suffix must be refused before any comparison from its end. An empty
    // suffix matches an empty text.
    EXPECT_EQ(EndsWithNoCase("png", ".png"), 0);
    EXPECT_EQ(EndsWithNoCase("", ""), 1);
    Write("sub/f.txt", "f");
    EXPECT_EQ(IsDirectory("SUB"), 1);
    EXPECT_EQ(IsDirectory("sub\\f.txt"), 0);
    EXPECT_EQ(IsLooseFile("sub"), 0);
    EXPECT_EQ(IsLooseFile("Sub\\F.txt"), 1);
}

}  // namespace
