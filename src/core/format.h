// The one bounded formatter: printf-style conversions over arguments that are
// passed with their types, so a conversion never reads an argument that was
// not given, and the output never passes its buffer. There is no %n.
//
// A conversion without an argument left is copied to the output as written.
// The output is cut on a character boundary (double-byte aware) and always
// terminated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace core {

struct FormatArg {
    enum class Kind : uint8_t { Int, UInt, Real, Text, Pointer };
    Kind kind;
    union {
        int64_t i;
        uint64_t u;
        double d;
        const char* s;
        const void* p;
    };

    template <class T>
    static FormatArg From(const T& v) {
        FormatArg a{};
        using U = std::decay_t<T>;
        if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
            a.kind = Kind::Text;
            a.s = v;
        } else if constexpr (std::is_same_v<U, std::string>) {
            a.kind = Kind::Text;
            a.s = v.c_str();
        } else if constexpr (std::is_floating_point_v<U>) {
            a.kind = Kind::Real;
            a.d = static_cast<double>(v);
        } else if constexpr (std::is_pointer_v<U>) {
            a.kind = Kind::Pointer;
            a.p = v;
        } else if constexpr (std::is_enum_v<U>) {
            a.kind = Kind::Int;
            a.i = static_cast<int64_t>(v);
        } else if constexpr (std::is_signed_v<U>) {
            a.kind = Kind::Int;
            a.i = static_cast<int64_t>(v);
        } else {
            static_assert(std::is_unsigned_v<U>, "unsupported format argument");
            a.kind = Kind::UInt;
            a.u = static_cast<uint64_t>(v);
        }
        return a;
    }
};

// Formats into out[0..capacity); returns the length written (without the NUL).
size_t FormatBounded(char* out, size_t capacity, std::string_view format, std::span<const FormatArg> args);

template <class... Args>
size_t Format(char* out, size_t capacity, std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatBounded(out, capacity, format, {});
    } else {
        const FormatArg packed[] = {FormatArg::From(args)...};
        return FormatBounded(out, capacity, format, packed);
    }
}

std::string FormatToString(std::string_view format, std::span<const FormatArg> args, size_t capacity = 4096);

template <class... Args>
std::string FormatString(std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatToString(format, {});
    } else {
        const FormatArg packed[] = {FormatArg::From(args)...};
        return FormatToString(format, packed);
    }
}

// Cuts `length` down so that text[0..result) does not end inside a
// double-byte character.
size_t CharBoundaryBefore(const char* text, size_t length);

}  // namespace core
