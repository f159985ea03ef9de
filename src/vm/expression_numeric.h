// Integer and real arithmetic with one defined result for every input: 64-bit
// wrap-around, division by zero and INT64_MIN / -1, and double-to-integer
// truncation of NaN and out-of-range values (INT64_MIN, as the x86 conversion
// gives).
#pragma once
#include <cmath>
#include <cstdint>

namespace vm {

inline int64_t TruncToInt64(double v) {
    // -2^63 is exact as a double; 2^63 is the first value out of range.
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(v);
}
inline int64_t WrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t WrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t WrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t WrapNeg(int64_t a) { return static_cast<int64_t>(0u - static_cast<uint64_t>(a)); }
// Truncating division; the caller decides what a zero divisor means.
inline int64_t WrapDiv(int64_t a, int64_t b) {
    if (b == -1) return WrapNeg(a);  // INT64_MIN / -1 wraps to INT64_MIN
    return a / b;
}
// Remainder with the sign of a; the caller handles a zero divisor.
inline int64_t WrapRem(int64_t a, int64_t b) {
    if (b == -1) return 0;
    return a % b;
}

}  // namespace vm
