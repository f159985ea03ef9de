// The libtheoradec functions the movie decoder calls, bound from the shared
// library when the first movie opens. Linking it instead would make every
// start of the player map it and what it needs (cairo and its own
// libraries), for movies that most runs never play.
#pragma once
#include <theora/theoradec.h>

#include <string>

namespace plat {

#define TALVEK_THEORA_FUNCTIONS(X) \
    X(th_comment_clear)            \
    X(th_comment_init)             \
    X(th_decode_alloc)             \
    X(th_decode_free)              \
    X(th_decode_headerin)          \
    X(th_decode_packetin)          \
    X(th_decode_ycbcr_out)         \
    X(th_granule_frame)            \
    X(th_info_clear)               \
    X(th_info_init)                \
    X(th_setup_free)

struct TheoraApi {
#define TALVEK_THEORA_MEMBER(name) decltype(&::name) name = nullptr;
    TALVEK_THEORA_FUNCTIONS(TALVEK_THEORA_MEMBER)
#undef TALVEK_THEORA_MEMBER
};

// The library the header belongs to (its major version fixes the binary
// interface).
extern const char* const kTheoraLibraryName;

// Opens the library and fills `api`; on failure says in `why` what is
// missing and leaves `api` as it was. The library stays loaded for the life
// of the process.
bool BindTheora(const char* library, TheoraApi& api, std::string& why);

// The table bound from kTheoraLibraryName on the first call, or null when
// that failed (said once on the error output). Any thread may call it.
const TheoraApi* Theora();

}  // namespace plat
