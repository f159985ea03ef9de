// One label of the script set ("tkbin\tkl.tbn"), found by FindLabel.
#pragma once
#include <cstdint>

struct LabelRecord {
    char* mName;            // owned NUL-terminated copy
    uint32_t mHash;         // MurmurHash2 (seed 0) of the name, as stored
    int32_t mStart;         // start instruction in its file
    uint16_t mFile;         // script file index (checked below g_scriptFileCount)
    uint8_t mIfDepth;       // IF-stack depth at the label (checked below 64)
    uint8_t mLoopDepth;     // loop-stack depth at the label (checked below 64)
    uint8_t mNameLength;    // bytes, without the terminator
};
