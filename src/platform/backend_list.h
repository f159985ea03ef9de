// One list of back ends per platform interface, tried in order the way SDL
// picks a video driver: the one named by the interface's variable first, then
// the others in list order; the first that starts wins. The last entry of a
// list is the headless or null back end, which always starts.
#pragma once
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace plat {

template <typename Table>
struct Backend {
    const char* name;
    // Starts the back end and returns its table, or null when it cannot run
    // here. `named` is true when the user asked for it by name: a back end
    // that needs a display or a device may then try harder than when it is
    // only tried in order.
    const Table* (*Start)(bool named);
};

// The start of a back end that needs nothing of the host: its table, always.
template <typename Table, const Table& kTable>
const Table* StartAlways(bool) {
    return &kTable;
}

template <typename Table>
struct BackendChoice {
    const char* name = nullptr;
    const Table* table = nullptr;
};

// `wanted` is the variable's value (empty: unset); `variable` names it in the
// notes printed when the named back end is unknown or cannot start.
template <typename Table>
BackendChoice<Table> ChooseBackend(std::span<const Backend<Table>* const> list, std::string_view wanted,
                                   const char* variable) {
    const Backend<Table>* named = nullptr;
    if (!wanted.empty()) {
        for (const Backend<Table>* b : list) {
            if (wanted == b->name) named = b;
        }
        if (!named) {
            std::string known;
            for (const Backend<Table>* b : list) known += std::string(known.empty() ? "" : ", ") + b->name;
            std::fprintf(stderr, "talvek: %s=%.*s names no back end (%s); trying them in order\n", variable,
                         static_cast<int>(wanted.size()), wanted.data(), known.c_str());
        } else if (const Table* t = named->Start(true)) {
            return {named->name, t};
        } else {
            std::fprintf(stderr, "talvek: %s=%s cannot start here; trying the others in order\n", variable,
                         named->name);
        }
    }
    for (const Backend<Table>* b : list) {
        if (b == named) continue;
        if (const Table* t = b->Start(false)) return {b->name, t};
    }
    return {};
}

}  // namespace plat
