// Compiled code files, loaded on first use, and the label lookup every jump
// uses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/types/code_file_record.h"
#include "resource/pack_index.h"

// The four-byte key of the code files, g_codeKey, is built at start-up
// together with the pack name table (resource/pack_index.h); byte i of an
// area is xor-ed with key byte i mod 4.

// Unscrambles (or scrambles: the operation is its own inverse) one area in
// place, the key position starting at 0.
void ScrambleCodeArea(std::span<uint8_t> area, const uint8_t key[4]);

// 1 when the file is loaded (now or earlier), 0 when it cannot be read or is
// refused. A refused file has been reported; a missing one has not (callers
// report 104060 with CodeFilePath when they need the file to run).
// After a 0 the registered record stays without tables (mLoaded 0), and a
// later call returns 0 again without reading.
int LoadCodeFile(uint16_t index);
// "tkbin\tkt%05d.tbn" for the index, into a buffer of at least 20 bytes.
void CodeFilePath(uint16_t index, char out[20]);

// Label number (position in g_labels) or -1.
int32_t FindLabel(const char* name, size_t length);

// Decodes a code file image (header not scrambled, areas scrambled with
// `key`) into a fresh record's tables, without resolving labels or creating
// variables. 0 on success; otherwise an error code (nothing reported) and
// the record left without tables.
int DecodeCodeFileImage(std::span<const uint8_t> image, const uint8_t key[4], CodeFileRecord& out);
// Frees the tables of a record (not the record).
void FreeCodeFileTables(CodeFileRecord& file);
