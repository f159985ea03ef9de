// Shared by the script-set tests: an assembled set served from memory
// through the loaders' file reader.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/engine_globals.h"
#include "resource/pack_index.h"
#include "support/script_assembler.h"
#include "vm/script_data.h"
#include "vm/variables.h"
#include "engine/command_table.h"
#include "vm/script_data.h"

namespace scriptfiles {

inline std::map<std::string, std::vector<uint8_t>>& Served() {
    static std::map<std::string, std::vector<uint8_t>> files;
    return files;
}
inline int& ReadCount() {
    static int n = 0;
    return n;
}

inline std::vector<std::string>& ReadLog() {
    static std::vector<std::string> paths;
    return paths;
}

inline bool ServeFromMemory(const char* path, bool reportMissing, std::vector<uint8_t>& out) {
    ++ReadCount();
    ReadLog().push_back(path);
    auto it = Served().find(path);
    if (it == Served().end()) {
        if (reportMissing) ReportError(104060, 1, path);
        return false;
    }
    out = it->second;
    return true;
}

inline bool ServeErrorTexts(const char* path, std::vector<uint8_t>& out) {
    return ServeFromMemory(path, true, out);
}

class ScriptFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetScriptDataForTests();
        // The engine installs the handlers at start-up; these tests run without it.
        g_commandHandlerInstaller = InstallCommandHandlers;
        ResetErrorStateForTests();
        g_quitFlag.store(0);
        Served().clear();
        ReadCount() = 0;
        ReadLog().clear();
        mSavedReader = g_scriptFileReader;
        g_scriptFileReader = ServeFromMemory;
        g_readResourceHook = ServeErrorTexts;
        InitPackNameTableAndCodeKey();
    }
    void TearDown() override {
        FreeVarTable();
        ParseErrorTexts(tkasm::BuildErrorTexts({}));  // the set's texts do not outlive the test
        g_scriptFileReader = mSavedReader;
        g_readResourceHook = nullptr;
        ResetScriptDataForTests();
        g_quitFlag.store(0);
    }
    // Assembles the text and serves its files; fails the test on an error.
    tkasm::AssembleResult Serve(const std::string& text) {
        tkasm::AssembleResult r = tkasm::Assemble(text);
        EXPECT_TRUE(r.ok) << r.error;
        for (const tkasm::OutputFile& f : r.files) Served()[f.path] = f.bytes;
        return r;
    }
    void ServeFiles(const std::vector<tkasm::OutputFile>& files) {
        for (const tkasm::OutputFile& f : files) Served()[f.path] = f.bytes;
    }

    ScriptFileReader mSavedReader = nullptr;
};

}  // namespace scriptfiles
