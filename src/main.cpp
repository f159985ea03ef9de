// The process entry of the player.
#include "engine/entry.h"

int main(int argc, char** argv) { return TalvekMain(argc, argv); }
