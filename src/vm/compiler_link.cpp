/*
 * Runs the external script compiler as a child process and takes over the files it produces.
 * LinkScriptCompiler fills a shared block with version and folder, starts the child and waits for
 * its ready word, then creates a second block of the size the child asked for and acknowledges it.
 * Once the child has ended, the records are copied into process memory and RegisterCompiledFiles
 * publishes them through the global file table. Last, the data folder is taken from the first
 * block and made the current directory.
 */
#include "vm/compiler_link.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/shared_memory.h"
#include "resource/resource_file.h"

const char* const kCompilerProgram = "system\\DUZor\\DUZor.exe";

InitTablesHook g_initEngineTablesHook = [] {};

namespace {

constexpr uint32_t kPollMs = 10;
constexpr size_t kFolderBytes = kCompilerBlockBytes - kCompilerFolderOffset;

// The copy of block 2 and its table; they live until the process ends.
std::unique_ptr<uint8_t[]> g_compiledBlock;
// The entries point into the block given to RegisterCompiledFiles, and g_registeredFiles points at
// this vector's storage, so growing the vector or freeing the block would leave dangling pointers.
std::vector<RegisteredFile> g_compiledFiles;

int NoLink() {
    ShowMessageBox(nullptr, Sj(u8"TALVEKコンパイラとデータ通信が出来ませんでした。"));
    return -1;
}


}  // namespace

int CheckCompilerPresent() {
    plat::File program;
    if (program.Open(kCompilerProgram, plat::OpenMode::Read)) return 0;
    g_errorDialogCaption = "License Information";
    ReportErrorCode(100000, 1);
    return 1;
}

// Each record is a 4-byte name length, the name with its zero, a 4-byte data length and the data:
// "a.txt" with 10 data bytes takes 4 + 6 + 4 + 10 = 24. The list is built aside, so a broken
// record leaves the published table as it was.
bool RegisterCompiledFiles(std::span<const uint8_t> block, uint32_t records) {
    std::vector<RegisteredFile> files;
    core::ByteReader r(block);
    for (uint32_t i = 0; i < records; ++i) {
        const uint32_t nameBytes = r.U32();
        const std::span<const uint8_t> name = r.Bytes(nameBytes);
        const uint32_t dataBytes = r.U32();
        const std::span<const uint8_t> data = r.Bytes(dataBytes);
        // The name is used in place as a zero-terminated text.
        if (!r.ok() || name.empty() || name.back() != 0) return false;
        // An empty file still gets a pointer into the block.
        files.push_back(RegisteredFile{reinterpret_cast<const char*>(name.data()), dataBytes,
                                       dataBytes ? data.data() : name.data() + name.size() - 1});
    }
    g_compiledFiles = std::move(files);
    g_registeredFiles = g_compiledFiles.empty() ? nullptr : g_compiledFiles.data();
    g_registeredFileCount = int32_t(g_compiledFiles.size());
    return true;
}

// Returns 0 when start-up can go on, -1 after the message that communication failed, and 1 for the
// other ways to stop.
int LinkScriptCompiler() {
    if (CheckCompilerPresent() != 0) return 1;
    plat::SharedBlockHandle block = plat::CreateSharedBlock(kCompilerBlockName, kCompilerBlockBytes);
    if (!block) return NoLink();
    std::span<uint8_t> head = plat::SharedBlockBytes(block.get());
    std::memset(head.data(), 0, head.size());
    plat::StoreSharedWord(block.get(), kCompilerVersionOffset, kCompilerVersion);
    // The folder and its terminator must fit the field.
    if (g_exeFolder.size() >= kFolderBytes) return NoLink();
    std::memcpy(head.data() + kCompilerFolderOffset, g_exeFolder.c_str(), g_exeFolder.size() + 1);

    plat::ChildProcessHandle compiler = plat::StartChildProcess({plat::HostPath(kCompilerProgram), "tk"});
    if (!compiler) {
        block.reset();
        ShowMessageBox(nullptr, Sj(u8"TALVEKコンパイラを起動できませんでした。"));
        return 1;
    }
    plat::SleepMs(kPollMs);
    g_initEngineTablesHook();

    // No time limit: compiling a large game takes as long as it takes.
    while (plat::LoadSharedWord(block.get(), kCompilerReadyOffset) != 1) {
        if (!plat::ChildProcessRunning(compiler.get())) return 1;
        plat::SleepMs(kPollMs);
    }
    const uint32_t records = plat::LoadSharedWord(block.get(), kCompilerRecordCountOffset);
    uint32_t recordBytes = plat::LoadSharedWord(block.get(), kCompilerRecordBytesOffset);
    if (recordBytes == 0) recordBytes = 16;

    plat::SharedBlockHandle recordBlock = plat::CreateSharedBlock(kCompilerRecordBlockName, recordBytes);
    if (!recordBlock) return NoLink();
    std::span<uint8_t> body = plat::SharedBlockBytes(recordBlock.get());
    std::memset(body.data(), 0, body.size());
    // Sent after the second block exists and is cleared; with an earlier signal the memset could
    // wipe records already written.
    plat::StoreSharedWord(block.get(), kCompilerAckOffset, 1);
    while (plat::ChildProcessRunning(compiler.get())) plat::SleepMs(kPollMs);
    compiler.reset();

    if (records > 0) {
        // The registered names and data point into this copy, because the shared block is released
        // below.
        g_compiledBlock.reset(new (std::nothrow) uint8_t[body.size()]);
        if (!g_compiledBlock) return NoLink();
        std::memcpy(g_compiledBlock.get(), body.data(), body.size());
        if (!RegisterCompiledFiles({g_compiledBlock.get(), body.size()}, records)) return NoLink();
    }
    const uint8_t result = head[kCompilerResultOffset];
    // The compiler's folder, only when it ends inside the field.
    const void* end = std::memchr(head.data() + kCompilerFolderOffset, 0, kFolderBytes);
    if (!end) return NoLink();
    g_dataFolder.assign(reinterpret_cast<const char*>(head.data() + kCompilerFolderOffset));
    recordBlock.reset();
    block.reset();
    // By now the files and the data folder are already set; a result other than 1 just leaves the
    // current directory unchanged.
    if (result != 1) return 1;
    plat::SetCurrentDirectory(plat::HostPath(g_dataFolder));
    return 0;
}
