// Layer commands through assembled scripts run by the scheduler, headless:
// a fresh tree, the decode thread, loose images in a temporary game folder.
#pragma once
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
#include "engine/command_table.h"
#include "vm/script_data.h"

namespace cgscript {

using scriptfiles::Served;
using scriptfiles::ServeErrorTexts;
using scriptfiles::ServeFromMemory;

// Gives null both for a path that is not found and for a node without a record. The record still
// belongs to its node, so the pointer is good only until that node is freed.
inline CGRecord* Cg(const char* path, int mode = 0) {
    ObjectNode* node = FindNodeByPath(g_layerRoot, path, mode);
    return node ? static_cast<CGRecord*>(node->mPayload) : nullptr;
}

// Lists direct children in sibling order without descending into groups. A missing group gives the
// same empty list as a group without children.
inline std::vector<std::string> Children(const char* group) {
    std::vector<std::string> names;
    ObjectNode* g = FindNodeByPath(g_layerRoot, group, 1);
    for (ObjectNode* c = g ? g->mFirstChild : nullptr; c; c = c->mNext) names.emplace_back(c->mName);
    return names;
}

// A test writes its images, calls `Start` to assemble and load a script, then `RunPasses` to
// advance it, and inspects the tree between passes.
class CgScript : public ::testing::Test {
protected:
    // As a member it lives from before `SetUp` until after `TearDown`, so a hang while starting or
    // stopping the decode thread is covered too.
    support::Watchdog mWatchdog{120, "layer script test"};

    void SetUp() override {
        ResetScriptDataForTests();
        // The engine installs the handlers at start-up; these tests run without it.
        g_commandHandlerInstaller = InstallCommandHandlers;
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
        // The thread starts last, once the tree and the image folder exist, and is stopped first
        // in `TearDown`, so it does not run while the tree is being destroyed.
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
    // The assembled files must be in the served map before `LoadScriptData` reads them. A failed
    // assertion only leaves this function; the calling test goes on with the failure recorded.
    void Start(const std::string& text) {
        tkasm::AssembleResult r = tkasm::Assemble(text);
        ASSERT_TRUE(r.ok) << r.error;
        for (const tkasm::OutputFile& f : r.files) Served()[f.path] = f.bytes;
        ASSERT_EQ(LoadScriptData(), 0) << LastErrorMessage();
    }
    void RunPasses(int n) {
        // May run fewer than n passes, because a quit request ends the loop before the next one.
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
        // Pixel (2, 3) gets 2 * 16 + 3 = 0x23. Values are unique only while y stays below 16: (0,
        // 16) equals (1, 0).
        std::vector<uint32_t> values;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) values.push_back(static_cast<uint32_t>(x * 16 + y));
        support::Bytes bytes = support::MakeBmp(spec, values);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a script can load it.
        std::ofstream(mDir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
    }

    ScriptFileReader mSavedReader = nullptr;
    std::filesystem::path mDir, mPrevious;
};

}  // namespace cgscript
