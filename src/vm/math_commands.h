// The maths commands: one function, a random integer, a CRC-32 or the value
// of an arithmetic text into a variable element (60), and the projection of a
// point of a layered 2.5D scene (61).
#pragma once
#include <cstdint>
#include <string_view>

uint8_t CmdMath();       // 60
uint8_t CmdProject3D();  // 61

// lo + (r mod (hi - lo + 1)) with lo and hi the smaller and larger of a and
// b; the span is unsigned, so every range works (the full 64-bit range is
// lo + r).
int64_t RandomInRange(int64_t a, int64_t b, uint32_t r);

// The integer value of an arithmetic text: decimal numbers, + - * / % and
// parentheses, signed 64-bit with wrap-around; parsing stops at the first
// token that fits nowhere, and a division or remainder by zero leaves the
// left value. Only the first 1023 bytes are read.
int64_t EvalIntegerText(std::string_view text);

// ProjectLayerPoint on the values of the two arrays (ints[0..7],
// reals[0..30]); results in x, y, w, h.
struct ProjectedRect {
    double mX, mY, mW, mH;
};
ProjectedRect ProjectLayerPoint(const int64_t* ints, const double* reals);
