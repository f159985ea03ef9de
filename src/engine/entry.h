// The player's process entry: command line, start-up, main loop, shutdown.
#pragma once

int TalvekMain(int argc, char** argv);
