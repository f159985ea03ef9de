// Command 1 through assembled scripts run by the scheduler, headless: layers
// are created, moved and re-ordered, and the records are read back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "layer/cg_record.h"
#include "resource/decode_thread.h"
#include "resource/pack_index.h"
#include "support/image_makers.h"
#include "support/script_assembler.h"
#include "support/watchdog.h"
#include "vm/assign_ops.h"
#include "vm/expression.h"
#include "vm/scheduler.h"
#include "vm/script_files_fixture.h"
#include "vm/script_data.h"
#include "vm/variables.h"
#include "support/temp_folder.h"

namespace {

using scriptfiles::Served;
using scriptfiles::ServeErrorTexts;
using scriptfiles::ServeFromMemory;

CGRecord* Cg(const char* path, int mode = 0) {
    ObjectNode* node = FindNodeByPath(g_layerRoot, path, mode);
    return node ? static_cast<CGRecord*>(node->mPayload) : nullptr;
}

std::vector<std::string> Children(const char* group) {
    std::vector<std::string> names;
    ObjectNode* g = FindNodeByPath(g_layerRoot, group, 1);
    for (ObjectNode* c = g ? g->mFirstChild : nullptr; c; c = c->mNext) names.emplace_back(c->mName);
    return names;
}

class CgScript : public ::testing::Test {
protected:
    support::Watchdog mWatchdog{120, "layer script test"};

    void SetUp() override {
        ResetScriptDataForTests();
        ResetErrorStateForTests();
        g_quitFlag.store(0);
        Served().clear();
        mSavedReader = g_scriptFileReader;
        g_scriptFileReader = ServeFromMemory;
        g_readResourceHook = ServeErrorTexts;
        InitPackNameTableAndCodeKey();
        FillExprOpTable(1);
        FillAssignOpTable();
        ASSERT_TRUE(CreateObjectRoots(64, 48));
        // Images are loose files of a temporary game folder.
        mPrevious = std::filesystem::current_path();
        mDir = support::MakeTempFolder("talvek-cg-script-");
        ASSERT_FALSE(mDir.empty());
        std::filesystem::current_path(mDir);
        ASSERT_EQ(StartDecodeThread(), 0);
    }
    void TearDown() override {
        StopDecodeThread();
        // The scheduler's last task goes with the tree.
        g_curTask = nullptr;
        g_curTaskNode = nullptr;
        std::filesystem::current_path(mPrevious);
        std::filesystem::remove_all(mDir);
        DestroyObjectRoots();
        FreeVarTable();
        g_scriptFileReader = mSavedReader;
        g_readResourceHook = nullptr;
        ResetScriptDataForTests();
        g_quitFlag.store(0);
    }
    void Start(const std::string& text) {
        tkasm::AssembleResult r = tkasm::Assemble(text);
        ASSERT_TRUE(r.ok) << r.error;
        for (const tkasm::OutputFile& f : r.files) Served()[f.path] = f.bytes;
        ASSERT_EQ(LoadScriptData(), 0) << LastErrorMessage();
    }
    void RunPasses(int n) {
        for (int i = 0; i < n && !QuitRequested(); ++i) {
            ++g_passCount;
            RunScriptTasks(g_taskRoot);
        }
    }
    // A w x h 24-bit BMP whose pixel (x, y) is 0xRRGGBB = x * 16 + y.
    void WriteBmp(const char* name, int w, int h) {
        support::BmpSpec spec;
        spec.width = w;
        spec.height = h;
        std::vector<uint32_t> values;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) values.push_back(static_cast<uint32_t>(x * 16 + y));
        support::Bytes bytes = support::MakeBmp(spec, values);
        std::ofstream(mDir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
    }

    ScriptFileReader mSavedReader = nullptr;
    std::filesystem::path mDir, mPrevious;
};

}  // namespace

TEST_F(CgScript, CreateMoveAndReorder) {
    WriteBmp("bg.bmp", 8, 6);
    Start(R"(
*SYSTEM_START
cg name="bg", priority=1, image="bg.bmp"
cg name="chara", number=2, image="bg.bmp", x=10, y=4, opacity=300
cg name="ui/", priority=5, width=32, height=16
cg name="ui/button", priority=1, share="bg", visible=1
cg name="chara", number=2, x+=5, y100=250, opacity+=300
cg name="bg", priority=9
wait frames=1
cg name="chara", number=2, x=-3
*IDLE
wait frames=60
goto IDLE
)");
    RunPasses(1);
    EXPECT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    CGRecord* bg = Cg("W0/bg");
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->mWidth, 8);
    EXPECT_EQ(bg->mHeight, 6);
    ASSERT_NE(bg->mPixels, nullptr);
    // The decoded pixel (3, 2): 0x000032, opaque.
    uint32_t px;
    std::memcpy(&px, bg->mPixels + (2 * 8 + 3) * 4, 4);
    EXPECT_EQ(px, 0xFF000032u);
    CGRecord* chara = Cg("W0/chara.2");
    ASSERT_NE(chara, nullptr);
    EXPECT_EQ(chara->mX, 15);
    EXPECT_EQ(chara->mX100, 1500);
    EXPECT_EQ(chara->mY, 2);
    EXPECT_EQ(chara->mY100, 250);
    EXPECT_EQ(chara->mOpacity, 256);  // "=" stored 300, "+=" clamped
    CGRecord* ui = Cg("W0/ui", 1);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->mWidth, 32);
    EXPECT_EQ(Cg("W0/ui/button"), bg);
    EXPECT_EQ(bg->mRefCount, 2);
    // bg moved to the top of the set.
    EXPECT_EQ(Children("W0"), (std::vector<std::string>{"chara.2", "ui", "bg"}));
    RunPasses(2);
    EXPECT_EQ(chara->mX, -3);
}

TEST_F(CgScript, ErrorsEndTheRun) {
    struct Case {
        const char* line;
        int code;
    } cases[] = {
        {R"(cg name="new", priority=1)", 101230},
        {R"(cg name="new", image="x.bmp")", 100240},
        {R"(cg name="new", priority=1, share="nothing")", 101250},
        {R"(cg name="g/", priority=1, width=4, height=4, image="x.bmp")", 101280},
        {R"(cg name="g/", priority=1, width=8193, height=4)", 100010},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Start(std::string("*SYSTEM_START\n") + c.line + "\n*IDLE\nwait frames=1\ngoto IDLE\n");
        RunPasses(2);
        EXPECT_EQ(LastErrorCode(), c.code) << c.line;
        EXPECT_TRUE(QuitRequested()) << c.line;
        EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/new", 0), nullptr) << c.line;
    }
}
