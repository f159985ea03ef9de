// Stand-in for the engine option bytes until the command that sets them is
// built: all options on, as at start-up. The real definition replaces it.
#include <cstdint>

#define TALVEK_ONES8 1, 1, 1, 1, 1, 1, 1, 1
#define TALVEK_ONES64 TALVEK_ONES8, TALVEK_ONES8, TALVEK_ONES8, TALVEK_ONES8, TALVEK_ONES8, TALVEK_ONES8, TALVEK_ONES8, TALVEK_ONES8
__attribute__((weak)) uint8_t g_optionFlags[128] = {TALVEK_ONES64, TALVEK_ONES64};
#undef TALVEK_ONES64
#undef TALVEK_ONES8
