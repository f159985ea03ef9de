// The player's process entry: `talvek [GAME] [ARG ...]`.
#pragma once

// Exit statuses: 0 a normal quit (or a handled switch), 1 the run ended on a
// fatal error, 2 a mistake on the command line or in the environment, 3
// start-up failed; 128 + N after signal N.
constexpr int kExitFatalError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStartupFailed = 3;

int TalvekMain(int argc, char** argv);
