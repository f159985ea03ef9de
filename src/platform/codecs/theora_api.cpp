/*
 * Loads the Theora decoder library at run time and collects its functions in a table that the
 * process shares. The binding is all or nothing: one absent function fails it.
 */
#include "platform/codecs/theora_api.h"

#include <dlfcn.h>

#include <cstdio>

namespace plat {

const char* const kTheoraLibraryName = "libtheoradec.so.1";

bool BindTheora(const char* library, TheoraApi& api, std::string& why) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        why = std::string("cannot load ") + library + (error ? std::string(": ") + error : "");
        return false;
    }
    // Filled as a local copy, so a function missing halfway through the list leaves the caller's
    // table untouched.
    TheoraApi bound;
// The listed name serves as both the member and the symbol text, so it must match the exported
// name exactly.
#define TALVEK_THEORA_BIND(name)                                                 \
    bound.name = reinterpret_cast<decltype(bound.name)>(dlsym(handle, #name));    \
    if (!bound.name) {                                                           \
        why = std::string(library) + " has no " #name;                          \
        dlclose(handle);                                                         \
        return false;                                                            \
    }
    TALVEK_THEORA_FUNCTIONS(TALVEK_THEORA_BIND)
#undef TALVEK_THEORA_BIND
    api = bound;
    return true;
}

const TheoraApi* Theora() {
    // Bound once; a failure is final, as a missing library stays missing.
    static const TheoraApi* const api = [] {
        // Static, because the pointer returned to callers outlives this lambda. Threads that
        // arrive during the first call wait for it to finish.
        static TheoraApi table;
        std::string why;
        if (BindTheora(kTheoraLibraryName, table, why)) return static_cast<const TheoraApi*>(&table);
        std::fprintf(stderr, "talvek: Theora movies cannot play: %s\n", why.c_str());
        return static_cast<const TheoraApi*>(nullptr);
    }();
    return api;
}

}  // namespace plat
