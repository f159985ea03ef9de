// Start-up and shutdown: which step ends start-up with which result, the
// quit flag from the loader threads on, and a shutdown that always completes.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <thread>

#include "core/object_tree.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "engine/startup_sequence.h"
#include "engine_test_support.h"
#include "platform/headless/video_headless_test_controls.h"
#include "pixel/row_kernels.h"
#include "platform/files.h"
#include "platform/host.h"
#include "window/display_state.h"
#include "support/temp_folder.h"

namespace {

using namespace enginetest;

// Drives StartEngine and ShutdownEngine with entries of the global hook table and the library
// binders swapped out, and checks how far start-up got. A test sets its hooks first, starts, then
// reads what it needs of the result, the name of the ending step, the quit flag and the recorded
// boxes. Tests that loop over cases call ResetEngineState before each one, since hooks, libraries
// and flags are process-wide. The replacement hooks capture nothing, so what they share with a
// test lies in statics.
class StartupTest : public EngineTest {};

bool BoxShown(const std::string& text) {
    for (const plat::RecordedBox& b : plat::RecordedBoxes()) {
        if (b.text.find(text) != std::string::npos) return true;
    }
    return false;
}

// A report of the ending step names it, so no two steps share a name.
TEST_F(StartupTest, EveryStepHasItsOwnName) {
    for (const auto& steps : {std::span<const SequenceStep>(kStartSteps), std::span<const SequenceStep>(kShutdownSteps)}) {
        // The set is new for each table, so a start step and a shutdown step may share a name;
        // only a repeat within one table fails.
        std::set<std::string> names;
        for (const SequenceStep& step : steps) {
            ASSERT_NE(step.name, nullptr);
            EXPECT_NE(std::string(step.name), "");
            EXPECT_TRUE(names.insert(step.name).second) << step.name;
        }
    }
}

// The position of a start step in the table, by name.
int StartStepIndex(const std::string& name) {
    // Steps are told apart by name alone, so the first match is the position. An unknown name
    // fails the test as well as giving -1, which keeps a misspelt case from passing quietly.
    for (int i = 0; i < kStartStepCount; ++i) {
        if (name == kStartSteps[i].name) return i;
    }
    ADD_FAILURE() << "no start step " << name;
    return -1;
}

// The binders in place before recording began; they sit outside the function because the recording
// lambdas, which capture nothing, still have to call them.
ZlibBinder s_realZlib;
PngBinder s_realPng;
SnappyBinder s_realSnappy;

// Every action the sequences take through a hook, recorded in the order it is
// taken, with each conditional step's condition met. Queries (sizes, modes,
// states) answer without a record: only what the player does is ordered.
void RecordEverything() {
    EngineHooks& h = g_engineHooks;
    h.CopyCommandLineArgs = [] { Record("CopyCommandLineArgs"); };
    h.LoadSettingsFile = [] { Record("LoadSettingsFile"); return 0; };
    h.LoadSaveLocation = [] { Record("LoadSaveLocation"); };
    h.InstallRowKernels = [] { Record("InstallRowKernels"); };
    h.OsCode = [] { Record("QuerySystemInfo"); return 90; };  // late enough for E-mote and touch
    h.InitPackNameTableAndCodeKey = [] { Record("InitPackNameTableAndCodeKey"); return 0; };
    h.FirstCommandLineArg = [] { Record("switches"); return ""; };
    // Saved before the binders are replaced; taken afterwards, each wrapper would find itself here
    // and call itself without end.
    s_realZlib = g_bindZlib;
    s_realPng = g_bindPng;
    s_realSnappy = g_bindSnappy;
    g_bindZlib = [](ZlibTable& t, BindError& e) { Record("zlib"); return s_realZlib(t, e); };
    g_bindPng = [](PngTable& t, BindError& e) { Record("PNG"); return s_realPng(t, e); };
    g_bindSnappy = [](SnappyTable& t, BindError& e) { Record("Snappy"); return s_realSnappy(t, e); };
    h.LoadPackIndex = [] { Record("LoadPackIndex"); return 0; };
    h.PacksInsideExecutable = [] { return true; };
    h.IsPackedMode = [] { return true; };
    h.BuildOpacityTables = [] { Record("opacity tables"); };
    h.BuildBlendTables = [] { Record("BuildBlendTables"); };
    h.InitExprEvalTable = [] { Record("expression entries"); };
    h.InstallKeyTransitions = [] { Record("InstallKeyTransitions"); };
    h.FillAssignOpTable = [] { Record("FillAssignOpTable"); };
    // Folds the argument into the record, so a wrong mode shows up as a mismatch in the order
    // list.
    h.FillExprOpTable = [](int mode) { Record(mode == 1 ? "FillExprOpTable 1" : "FillExprOpTable ?"); };
    h.SetAllOptionFlags = [] { Record("option flags"); };
    h.CreateTextState = [] { Record("CreateTextState"); };
    h.BuildFontList = [] { Record("BuildFontList"); };
    h.StartDecodeThread = [] { Record("StartDecodeThread"); return 0; };
    h.StartFileReadThread = [] { Record("StartFileReadThread"); return 0; };
    h.StartPreloadThread = [] { Record("StartPreloadThread"); return 0; };
    h.AllocWindowRecords = [] { Record("AllocWindowRecords"); return 0; };
    h.LoadEngineConfig = [] { Record("LoadEngineConfig"); return 0; };
    h.DwmOffRequested = [] { return true; };
    h.DisableDwmComposition = [] { Record("DisableDwmComposition"); };
    h.IsScreenSaverBuild = [] { return true; };
    h.ConfigureMainWindow = [] { Record("sizes"); };
    h.InitDisplaySizes = [](int, int) { Record("frame buffer"); return 0; };
    h.CreateMainWindow = [] { Record("CreateMainWindow"); return 0; };
    h.DisableInputMethod = [] { Record("no input method"); };
    h.SetFullscreenBitDepth = [](int) { Record("fullscreen bit depth"); };
    h.CreateMenuBarWindow = [] { Record("CreateMenuBarWindow"); };
    h.CreateObjectRoots = [](int, int) { Record("CreateObjectRoots"); return true; };
    h.InitJoysticks = [] { Record("InitJoysticks"); return uint8_t{0}; };
    h.LoadEmoteLibrary = [] { Record("LoadEmoteLibrary"); return true; };
    h.EnableGpuLayerPath = [] { Record("GPU layer path"); };
    h.RegisterTouchWindow = [] { Record("touch"); return true; };
    h.LoadWebpLibrary = [] { Record("LoadWebpDll"); };
    h.GpuLayersOn = [] { return true; };
    h.LoadScriptData = [] { Record("LoadScriptData"); return 0; };
    h.StartWorkerThreads = [] { Record("StartWorkerThreads"); return 0; };
    h.StartSoundEngine = [] { Record("StartSoundEngine"); return 0; };
    h.ResetTimerBases = [] { Record("timer bases"); };
    h.ClearMemorySaveRows = [] { Record("ClearMemorySaveRows"); };
    h.InitDirect3D = [] { Record("InitDirect3D"); return 0; };
    // Recorded although the expected list lacks it: InitDirect3D answers 0 above, so a fall-back
    // would show as a surplus entry.
    h.FallBackToCpuDrawing = [] { Record("CPU drawing"); };

    // Reads the flag at the moment of the call, which proves it was raised before the workers are
    // stopped and not merely by the end.
    h.StopWorkerThreads = [] { Record(g_quitFlag.load() == 1 ? "workers, after the quit flag" : "workers"); };
    h.StopFileReadThread = [] { Record("file-read thread"); };
    h.StopDecodeThread = [] { Record("decode thread"); };
    h.EmoteAvailable = [] { return true; };
    h.ReleaseEmotePlayers = [] { Record("ReleaseEmotePlayers"); };
    h.ReleaseDirect3D = [] { Record("ReleaseDirect3D"); };
    h.CloseDirectShowMovie = [] { Record("CloseDirectShowMovie"); };
    h.DestroyMenus = [] { Record("DestroyMenu"); };
    h.LeaveFullscreenIfNeeded = [] { Record("LeaveFullscreen"); };
    h.ShowCursor = [] { Record("ShowCursor"); };
    h.ReleaseGlyphGdi = [] { Record("ReleaseGlyphGdi"); };
    h.FreeSaveSlots = [](int slot) { Record(slot == -1 ? "FreeSaveSlots -1" : "FreeSaveSlots ?"); };
    h.ReleaseFlashControl = [] { Record("ReleaseFlashControl"); };
    h.UnregisterTouchWindow = [] { Record("TKTCH_UnregisterTouchWindow"); };
}

TEST_F(StartupTest, StepsRunInTheirOrder) {
    RecordEverything();
    WithinSeconds(20, [] {
        ASSERT_EQ(StartEngine(), 0);
        const std::vector<std::string> start = {
            "CopyCommandLineArgs", "LoadSettingsFile", "LoadSaveLocation", "InstallRowKernels", "QuerySystemInfo",
            "InitPackNameTableAndCodeKey", "switches", "zlib", "PNG", "Snappy", "LoadPackIndex",
            // the engine tables
            "opacity tables", "BuildBlendTables", "expression entries", "InstallKeyTransitions",
            "FillAssignOpTable", "FillExprOpTable 1", "option flags", "CreateTextState", "BuildFontList",
            "StartDecodeThread", "StartFileReadThread", "StartPreloadThread", "AllocWindowRecords",
            "LoadEngineConfig", "DisableDwmComposition", "sizes", "frame buffer", "CreateMainWindow",
            "no input method", "fullscreen bit depth", "CreateMenuBarWindow", "CreateObjectRoots",
            "InitJoysticks", "LoadEmoteLibrary", "GPU layer path", "touch", "LoadWebpDll", "LoadScriptData",
            "StartWorkerThreads", "StartSoundEngine", "timer bases", "ClearMemorySaveRows", "InitDirect3D"};
        EXPECT_EQ(Calls(), start);
        ClearCalls();
        ShutdownEngine();
        const std::vector<std::string> shutdown = {
            "workers, after the quit flag", "file-read thread", "decode thread", "ReleaseEmotePlayers",
            "ReleaseDirect3D", "CloseDirectShowMovie", "DestroyMenu", "LeaveFullscreen", "ShowCursor",
            "ReleaseGlyphGdi", "FreeSaveSlots -1", "ReleaseFlashControl", "TKTCH_UnregisterTouchWindow"};
        EXPECT_EQ(Calls(), shutdown);
    });
}

TEST_F(StartupTest, RunsThroughAndShutsDown) {
    WithinSeconds(20, [] {
        EXPECT_EQ(StartEngine(), 0);
        EXPECT_STREQ(LastEndingStartStep(), "");
        EXPECT_EQ(g_quitFlag.load(), 0);
        // The companion libraries are linked directly, so their tables are whole.
        EXPECT_TRUE(SnappyLibraryUsable());
        EXPECT_TRUE(g_zlibLibrary.loaded && g_zlibLibrary.uncompress && g_zlibLibrary.compress2);
        EXPECT_TRUE(g_pngLibrary.loaded && g_pngLibrary.preload && g_pngLibrary.load && g_pngLibrary.save &&
                    g_pngLibrary.end);
        const uint8_t text[] = "companion companion companion";
        uint8_t packed[128], back[64];
        size_t packedLength = sizeof packed, backLength = sizeof back;
        // Both length arguments go in as room and come back as bytes used. The text has 3 times 9
        // letters, 2 spaces and the closing zero, so 30 bytes must return.
        ASSERT_EQ(g_zlibLibrary.compress2(packed, &packedLength, text, sizeof text, 9), 0);
        ASSERT_EQ(g_zlibLibrary.uncompress(back, &backLength, packed, packedLength), 0);
        EXPECT_EQ(backLength, sizeof text);
        EXPECT_EQ(g_directXVersion, 9);
        EXPECT_EQ(g_osCode, 255);
        ShutdownEngine();
        EXPECT_EQ(g_quitFlag.load(), 1);
        EXPECT_FALSE(SnappyLibraryUsable());
    });
    EXPECT_TRUE(plat::RecordedBoxes().empty());
}

// The player's own kernel hook takes the processor's features, so nothing
// composes with the plain forms on a host that has SIMD; the settings words
// that turn SSE and SSE2 off still bring the floor back.
TEST_F(StartupTest, StartedEngineInstallsTheFastestKernelsTheSettingsAllow) {
    const plat::CpuFeatureBits cpu = plat::QueryCpuFeatures();
    // Each later line overrides the one before, so the order of these lines matters. The two AVX
    // forms are checked for null even where the processor has AVX2, and when one is null the
    // previous choice stands.
    const RowKernels* fastest = GetRowKernelForm(RowKernelForm::MmxReference);
    if (cpu.sse) fastest = GetRowKernelForm(RowKernelForm::SseReference);
    if (cpu.sse2) fastest = GetRowKernelForm(RowKernelForm::SseFast);
    if (cpu.avx2 && GetRowKernelForm(RowKernelForm::SseAvx2)) fastest = GetRowKernelForm(RowKernelForm::SseAvx2);
    if (cpu.avx2 && GetRowKernelForm(RowKernelForm::SseAvx512)) fastest = GetRowKernelForm(RowKernelForm::SseAvx512);
    struct Case {
        int32_t allowSse, allowSse2;  // settings words 2 and 3
        bool floor;
    };
    // Static because the settings hook below captures nothing and still needs the words of the
    // running case.
    static Case current;
    // Either word left on is enough for the fastest form, except that 0,1 on a processor without
    // SSE2 has nothing left to use and gets the floor. Only 0,0 gives the floor everywhere.
    for (const Case& c : {Case{1, 1, false}, Case{0, 1, !cpu.sse2}, Case{1, 0, false}, Case{0, 0, true}}) {
        SCOPED_TRACE(testing::Message() << "words " << c.allowSse << "," << c.allowSse2);
        ResetEngineState();
        ResetSettingsToDefaults();
        g_cpuHasMmx = g_cpuHasSse = g_cpuHasSse2 = g_cpuHasAvx2 = 0;  // as at load
        // Puts the floor back first, so kernels left by the previous case cannot pass for ones
        // installed by this start.
        g_rowKernels = *GetRowKernelForm(RowKernelForm::MmxReference);
        g_rowKernelLevel = 0;
        current = c;
        g_engineHooks.LoadSettingsFile = [] {
            int32_t words[kSettingsWords] = {};
            for (int32_t& w : words) w = -1;  // leaves every other setting alone
            words[2] = current.allowSse;
            words[3] = current.allowSse2;
            ApplySettingsWords(words);
            return 0;
        };
        // The entry from the default table runs the real installation, which is what this test is
        // about.
        g_engineHooks.InstallRowKernels = kDefaultEngineHooks.InstallRowKernels;
        WithinSeconds(20, [&] {
            ASSERT_EQ(StartEngine(), 0);
            const RowKernels* expected = c.floor ? GetRowKernelForm(RowKernelForm::MmxReference) : fastest;
            EXPECT_EQ(g_rowKernels.RowKernelOverAlpha, expected->RowKernelOverAlpha);
            EXPECT_EQ(g_rowKernels.RowKernelOverAlphaOpacity, expected->RowKernelOverAlphaOpacity);
            EXPECT_EQ(g_rowKernels.RowKernelCopy, expected->RowKernelCopy);
            EXPECT_EQ(g_zeroFill, g_rowKernels.RowKernelZero);
            ShutdownEngine();
        });
    }
    // The last case ends with both words at 0 and so with the floor installed. Settings come back
    // first, then the features, then the kernels, because the choice rests on both.
    ResetSettingsToDefaults();
    DetectCpuFeatures();
    InstallRowKernels();
}

// One way to end start-up. inject runs after ResetEngineState and changes only what the case
// needs; a null box means no box is checked, not that none may appear.
struct FailureCase {
    const char* name;
    std::function<void()> inject;
    const char* step;  // the step that ends start-up
    int result;
    const char* box;  // UTF-8 text a box shows, or null
};

BindResult SnappyMissing(SnappyTable&, BindError& error) {
    error.number = 126;
    error.text = "not found";
    return BindResult::Missing;
}

// Sets three entries and still answers Bound, so the absent one must be noticed by the start-up
// step and not by the binder.
BindResult SnappyWithoutLength(SnappyTable& table, BindError&) {
    table.compress = [](const char*, size_t, char*, size_t*) { return 0; };
    table.uncompressedLength = [](const char*, size_t, size_t*) { return 0; };
    table.uncompress = [](const char*, size_t, char*, size_t*) { return 0; };
    return BindResult::Bound;
}

// Pairs each injected fault with the step it must end. The hook's value and start-up's result are
// separate: LoadPackIndex giving 1 ends in -1, while LoadScriptData giving 1 ends in 1. The
// lambdas run after this function has returned, which works because h refers to the global table.
std::vector<FailureCase> FailureCases() {
    EngineHooks& h = g_engineHooks;
    return {
        {"settings file", [&] { h.LoadSettingsFile = [] { return -1; }; }, "settings file", -1, nullptr},
        {"old system", [&] { h.OsCode = [] { return 13; }; }, "refuse old systems", -1, "Windows95/NT3.5/NT4 では起動できません。"},
        {"pack names", [&] { h.InitPackNameTableAndCodeKey = [] { return -1; }; }, "pack names and code key", -1, nullptr},
        {"settings tool switch", [&] { h.FirstCommandLineArg = [] { return "/tkcfg"; }; }, "settings-tool and licence switches", -1, nullptr},
        {"licence switch", [&] { h.FirstCommandLineArg = [] { return "/info"; }; }, "settings-tool and licence switches", -1, "ライセンスについて"},
        {"pack index", [&] { h.LoadPackIndex = [] { return 1; }; }, "pack index", -1, nullptr},
        {"Snappy missing", [] { g_bindSnappy = SnappyMissing; }, "Snappy required", -1, "REDED.DLL エラーです。"},
        {"Snappy entry missing", [] { g_bindSnappy = SnappyWithoutLength; }, "Snappy required", -1,
         "REDed_CompressedLength が見つかりません。"},
        {"compiler link",
         [&] {
             h.IsPackedMode = [] { return false; };
             h.LinkScriptCompiler = [] { return -1; };
         },
         "data folder or compiler link", -1, nullptr},
        {"decode thread", [&] { h.StartDecodeThread = [] { return -1; }; }, "loader threads", -1, nullptr},
        {"preload thread", [&] { h.StartPreloadThread = [] { return -1; }; }, "loader threads", -1, nullptr},
        {"window records", [&] { h.AllocWindowRecords = [] { return -1; }; }, "window records", -1, nullptr},
        {"engine configuration", [&] { h.LoadEngineConfig = [] { return 1; }; }, "engine configuration", -1, nullptr},
        {"frame buffer", [&] { h.InitDisplaySizes = [](int, int) { return -1; }; }, "sizes and frame buffer", -1, nullptr},
        {"main window", [&] { h.CreateMainWindow = [] { return 1; }; }, "main window", -1, "ウィンドウが生成できませんでした。"},
        {"script data", [&] { h.LoadScriptData = [] { return 1; }; }, "script data", 1, nullptr},
        {"image workers", [&] { h.StartWorkerThreads = [] { return -1; }; }, "image workers", -1, nullptr},
        {"sound engine", [&] { h.StartSoundEngine = [] { return -1; }; }, "sound engine", -1, nullptr},
        {"Direct3D fatal",
         [&] {
             h.GpuLayersOn = [] { return true; };
             // A negative answer is fatal; 1 would mean falling back to CPU drawing and a start
             // that goes on, as LibraryWarningsDoNotEndStartUp shows.
             h.InitDirect3D = [] { return -1; };
         },
         "Direct3D", -1, nullptr},
    };
}

TEST_F(StartupTest, EachEndingStepGivesItsResult) {
    for (const FailureCase& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        ResetEngineState();
        c.inject();
        WithinSeconds(20, [&] {
            EXPECT_EQ(StartEngine(), c.result);
            EXPECT_STREQ(LastEndingStartStep(), c.step);
            // From the loader threads on, the threads must be told to end.
            if (StartStepIndex(c.step) >= StartStepIndex("loader threads")) {
                // The loader step itself counts: the decode thread is started before the preload
                // thread, so a failure inside this step can leave one running.
                EXPECT_EQ(g_quitFlag.load(), 1);
            }
            if (c.box) {
                EXPECT_TRUE(BoxShown(c.box));
            }
            ShutdownEngine();
        });
    }
}

TEST_F(StartupTest, SettingsToolSwitchStartsTheTool) {
    // The tool is looked for in the working folder; this stand-in writes
    // down the arguments it was started with.
    const std::filesystem::path folder = support::MakeTempFolder("talvek-settings-tool-");
    ASSERT_FALSE(folder.empty());
    const std::filesystem::path tool = folder / u8"エンジン設定.exe";
    {
        std::ofstream out(tool);
        // Each argument goes on a line of its own. Writing to a temporary name and renaming it
        // means the polling loop below never reads half a file.
        out << "#!/bin/sh\nprintf '%s\\n' \"$@\" > started.tmp && mv started.tmp started.txt\n";
    }
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    // The working folder belongs to the whole process, so the old one is kept here and put back
    // ahead of the final check and the removal.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    g_engineHooks.FirstCommandLineArg = [] { return "/tkcfg"; };
    EXPECT_EQ(StartEngine(), -1);
    EXPECT_STREQ(LastEndingStartStep(), "settings-tool and licence switches");
    // The result is -1 as for a failure, and this is what tells a wanted end from an error.
    EXPECT_TRUE(StartEndedWithoutFailure());
    std::string args;
    // The tool runs as a process of its own, so its file may come late: up to 1000 tries with 10
    // ms between them, about 10 seconds.
    for (int i = 0; i < 1000 && args.empty(); ++i) {
        std::ifstream in(folder / "started.txt");
        // The text holds no zero byte, so reading up to one takes the entire file, line ends
        // included.
        if (in) std::getline(in, args, '\0');
        if (args.empty()) plat::SleepMs(10);
    }
    std::filesystem::current_path(before);
    EXPECT_EQ(args, "/tkcfg\n") << "the settings tool was not started with its switch";
    // With an error code the removal does not throw, so a leftover folder cannot fail the test.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

TEST_F(StartupTest, EarlyFailuresLeaveTheQuitFlagAlone) {
    // The pack index is read before the loader threads start, so there is no such thread yet that
    // would have to be told to end.
    g_engineHooks.LoadPackIndex = [] { return 1; };
    EXPECT_EQ(StartEngine(), -1);
    EXPECT_EQ(g_quitFlag.load(), 0);
}

TEST_F(StartupTest, ScriptDataFailureRequestsTheClose) {
    g_engineHooks.LoadScriptData = [] { return 1; };
    // Unlike the other failures in the table of cases, this one returns 1, and it also asks for
    // the close, as a flag and as a message in the queue.
    EXPECT_EQ(StartEngine(), 1);
    EXPECT_TRUE(CloseRequested());
    EngineMessage m;
    ASSERT_TRUE(PeekEngineMessage(&m));
    EXPECT_EQ(m.kind, MessageKind::Close);
    ShutdownEngine();
}

TEST_F(StartupTest, LicenceDialogHasItsCaption) {
    g_engineHooks.FirstCommandLineArg = [] { return "/info"; };
    EXPECT_EQ(StartEngine(), -1);
    auto boxes = plat::RecordedBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().caption, "License Information");
}

// Like FailureCase, but start-up must finish with 0, so there is no step or result to name and a
// box is required.
struct NonEndingCase {
    const char* name;
    std::function<void()> inject;
    const char* box;
};

TEST_F(StartupTest, LibraryWarningsDoNotEndStartUp) {
    const NonEndingCase cases[] = {
        {"zlib missing",
         [] {
             // Missing zlib or PNG warns and goes on, where a missing Snappy ends start-up.
             g_bindZlib = [](ZlibTable&, BindError& e) {
                 e.number = 126;
                 return BindResult::Missing;
             };
         },
         "ZIRUV.DLL エラーです。"},
        {"PNG missing",
         [] {
             g_bindPng = [](PngTable&, BindError& e) {
                 e.number = 126;
                 return BindResult::Missing;
             };
         },
         "VAZOR.DLL エラーです。"},
        {"PNG save entry missing",
         [] {
             // Fills three entries, leaves save alone and answers Bound; the box must name the
             // entry that is absent.
             g_bindPng = [](PngTable& t, BindError&) {
                 t.preload = [](const char*, const uint8_t*, size_t, int32_t*, int32_t*, uint8_t*) { return 0; };
                 t.load = [](uint8_t*, int32_t, int32_t) { return 0; };
                 t.end = [] {};
                 return BindResult::Bound;
             };
         },
         "VAZOR_SAVE が見つかりません。"},
        {"Direct3D falls back",
         [] {
             g_engineHooks.GpuLayersOn = [] { return true; };
             g_engineHooks.InitDirect3D = [] { return 1; };
         },
         "GPU描画が出来ませんでした。CPU描画に移行します。"},
    };
    for (const NonEndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetEngineState();
        c.inject();
        WithinSeconds(20, [&] {
            EXPECT_EQ(StartEngine(), 0);
            EXPECT_TRUE(BoxShown(c.box));
            EXPECT_EQ(g_quitFlag.load(), 0);
            ShutdownEngine();
        });
    }
    // A missing PNG entry stays null, so it can never be called.
    EXPECT_EQ(g_pngLibrary.save, nullptr);
}

TEST_F(StartupTest, FolderLockRefusesASecondExecutableInTheFolder) {
    g_folderInstanceName = ":tmp:talvek-folder-lock-test:";
    // Takes the place of the other executable: while it holds the lock, start-up must stop at the
    // folder step.
    plat::NamedLockHandle held;
    ASSERT_EQ(plat::AcquireNamedLock(g_folderInstanceName, held), plat::LockResult::Created);
    EXPECT_EQ(StartEngine(), -1);
    EXPECT_STREQ(LastEndingStartStep(), "folder lock");
    held.reset();
    // Free again: the folder lock replaces the per-game lock.
    ASSERT_EQ(CreateMutexSlot(1, "talvek-folder-lock-test-game"), 0);
    // The reset comes between, so the lock name and the per-game slot are both set again before
    // the second start.
    ResetEngineState();
    g_folderInstanceName = ":tmp:talvek-folder-lock-test:";
    ASSERT_EQ(CreateMutexSlot(1, "talvek-folder-lock-test-game"), 0);
    EXPECT_EQ(StartEngine(), 0);
    // The folder lock sits in slot 2 after start-up, and the per-game lock in slot 1 has been
    // given up.
    EXPECT_TRUE(g_mutexSlots[2]);
    EXPECT_FALSE(g_mutexSlots[1]);
    ShutdownEngine();
}

TEST_F(StartupTest, EngineTablesAreBuiltOnce) {
    // Shared with the hook, which captures nothing. The separate assignment sets it back when the
    // test is repeated in one process, as a static is initialised only once.
    static int fills = 0;
    fills = 0;
    g_engineHooks.FillExprOpTable = [](int mode) {
        EXPECT_EQ(mode, 1);
        ++fills;
    };
    InitEngineTables();
    InitEngineTables();
    EXPECT_EQ(fills, 1);
}

TEST_F(StartupTest, ReadOnlyDataFolderIsNoticedAndNothingIsLeft) {
    const std::string host = support::MakeTempFolder("talvek-writable-test-").string();
    ASSERT_FALSE(host.empty());
    g_dataFolder = plat::EnginePathFromHost(host) + "\\";
    TestFolderWritable();
    EXPECT_EQ(g_readOnlyFolder, 0);
    std::vector<plat::FolderEntry> entries;
    // An empty listing shows that whatever the check wrote was removed again.
    ASSERT_TRUE(plat::ListFolder(g_dataFolder, entries));
    EXPECT_TRUE(entries.empty());
    // A folder that does not exist takes no file either, so it stands for a read-only one without
    // changing any permissions.
    g_dataFolder = plat::EnginePathFromHost(host) + "\\missing\\";
    TestFolderWritable();
    EXPECT_EQ(g_readOnlyFolder, 1);
    std::system(("rm -rf " + host).c_str());
}

// A thread that, like the preload thread, ends only when it sees the quit flag.
std::atomic<uint8_t> s_fakePreloadState{255};

TEST_F(StartupTest, ShutdownSetsTheQuitFlagBeforeItWaits) {
    // Set before the thread exists, so shutdown finds a thread that is running and not the 255 the
    // variable starts with.
    s_fakePreloadState = 0;
    std::thread fake([] {
        while (!QuitRequested()) plat::SleepMs(1);
        // Reached only once the flag is seen, so a shutdown that waited first and raised the flag
        // later would run into the 10 second limit.
        s_fakePreloadState = 9;
    });
    g_engineHooks.PreloadThreadState = [] { return s_fakePreloadState.load(); };
    // The loop ended without the flag (a window destroyed by the host).
    WithinSeconds(10, [] { ShutdownEngine(); });
    // Must be joined before it goes out of scope, since destroying a joinable std::thread ends the
    // process.
    fake.join();
    EXPECT_EQ(s_fakePreloadState.load(), 9);
}

TEST_F(StartupTest, EngineThreadIsRunningWhenStartUpReturns) {
    g_engineThreadMode = 1;
    WithinSeconds(20, [] {
        EXPECT_EQ(StartEngine(), 0);
        // The starter wrote the state, so a shutdown now waits for the thread.
        EXPECT_NE(g_engineThreadState.load(), 255);
        SetQuitFlag();
        ShutdownEngine();
        EXPECT_EQ(g_engineThreadState.load(), 9);
    });
}

}  // namespace

namespace {

TEST_F(StartupTest, DesktopFactsAndAGameLargerThanTheDesktop) {
    g_engineHooks.DesktopMode = [](int& w, int& h, int& bits, int& hz) {
        w = 1280;
        h = 720;
        bits = 32;
        hz = 50;
        return true;
    };
    // Only the width exceeds the 1280 by 720 desktop; the height of 600 would fit. One side too
    // large is enough to shrink both.
    g_engineHooks.MainGameSize = [](int& w, int& h) {
        w = 1600;
        h = 600;
    };
    // The real function is put in because the frame sizes it works out are what is checked.
    g_engineHooks.InitDisplaySizes = InitDisplaySizes;
    WithinSeconds(20, [] {
        EXPECT_EQ(StartEngine(), 0);
        EXPECT_EQ(g_monitorWidth, 1280);
        EXPECT_EQ(g_monitorRefreshRate, -1);  // below 60
        // Wider than the desktop: half the desktop in each direction.
        EXPECT_EQ(g_presentWidth, 640);
        // Half of 720, although the game's own height is 600: the size comes from the desktop, not
        // from scaling the game.
        EXPECT_EQ(g_presentHeight, 360);
        EXPECT_EQ(g_outputWidth, 1600);
        // For 640 by 360 that is 640 times 4 bytes times 361 rows, one more than the present
        // height, plus 4: 924164 bytes at least.
        EXPECT_GE(g_scaledFrameBufferBytes, size_t{640} * 4 * 361 + 4);
        ShutdownEngine();
    });
}

}  // namespace
