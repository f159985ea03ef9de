// A script variable: its class, type, dimensions and typed element arrays.
#pragma once
#include <cstdint>

constexpr int kMaxVarDims = 8;
constexpr int64_t kMaxVarElements = 4000000;
constexpr uint32_t kFirstUserVarId = 1000;

constexpr uint8_t kVarUndefined = 0, kVarInt = 1, kVarReal = 2, kVarText = 3;

struct VarRecord {
    uint8_t mClass;     // 1-4
    uint8_t mType;      // kVarUndefined, kVarInt, kVarReal, kVarText
    uint8_t mDimCount;  // 0-8
    uint32_t mSizes[kMaxVarDims];
    int64_t mCount;  // elements, the product of the sizes
    int64_t* mInts;
    double* mReals;
    char** mTexts;          // one owned NUL-terminated buffer per element
    uint16_t* mCapacities;  // bytes of each text buffer
    // Each array keeps its own length: a redefinition may leave the arrays of
    // a former type behind, and every access is bounded by the array it reads.
    int64_t mIntCount;
    int64_t mRealCount;
    int64_t mTextCount;
};
