// The link with the script compiler in development mode (no pack holds the
// compiled configuration): the player starts the compiler, which hands
// every compiled file over through two shared blocks; the files become the
// registered files that the resource lookup finds first, and the folder the
// compiler names becomes the data folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// Block 1: the handshake (512 bytes); block 2: the records (its size comes
// from block 1).
inline constexpr char kCompilerBlockName[] = "TALVEKCompilerFileMapObject";
inline constexpr char kCompilerRecordBlockName[] = "TALVEKCompilerFileMapObject2";
inline constexpr size_t kCompilerBlockBytes = 512;
inline constexpr size_t kCompilerReadyOffset = 0x00;
inline constexpr size_t kCompilerAckOffset = 0x04;
inline constexpr size_t kCompilerResultOffset = 0x0C;
inline constexpr size_t kCompilerRecordCountOffset = 0x10;
inline constexpr size_t kCompilerRecordBytesOffset = 0x14;
inline constexpr size_t kCompilerVersionOffset = 0x80;
inline constexpr size_t kCompilerFolderOffset = 0x84;
inline constexpr uint32_t kCompilerVersion = 555;
// "system\DUZor\DUZor.exe", relative to the current folder.
extern const char* const kCompilerProgram;

// 0 when the compiler's program exists; otherwise the licence notice
// (100000, fatal) and 1.
int CheckCompilerPresent();
// The whole exchange; 0 on success, nonzero when start-up must fail.
int LinkScriptCompiler();

// The records of a copy of block 2 as registered files (names and data point
// into `block`); false when a record runs past the block or its name is not
// a zero-terminated text its length counts.
bool RegisterCompiledFiles(std::span<const uint8_t> block, uint32_t records);

// The engine's one-time tables, built while the compiler works; installed by
// the engine (a second build does nothing).
using InitTablesHook = void (*)();
extern InitTablesHook g_initEngineTablesHook;
