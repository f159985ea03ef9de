// The player's process entry: `talvek [GAME] [ARG ...]`.
#pragma once

int TalvekMain(int argc, char** argv);
