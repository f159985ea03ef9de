#include "engine/entry.h"

#include <cstdio>

#include "platform/video.h"

int TalvekMain(int argc, char** argv) {
    (void)argc;
    (void)argv;
    plat::SelectVideoBackend();
    std::fprintf(stderr, "talvek: the engine start-up is not built yet\n");
    return 1;
}
