// Reads a small resource out of a Windows PE file's resource directory. The
// executable of a game is never run; it only carries such a resource.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class PeResourceResult {
    Found,
    NoFile,      // the file cannot be opened
    NotPe,       // not a PE file, or its headers are damaged
    NoResource,  // a PE file without that resource
};

// The bytes of the resource with a named type and a numeric id (first
// language). The type name is compared without regard to ASCII case.
// At most maxBytes are returned; fileOffset (when given) receives where the
// bytes lie in the file.
PeResourceResult ReadPeResource(const std::string& hostPath, std::string_view typeName, uint16_t id,
                                std::vector<uint8_t>& out, size_t maxBytes = 4096, uint64_t* fileOffset = nullptr);

