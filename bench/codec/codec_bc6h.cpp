// Placeholder until this sub-command is implemented: fails, never pretends to succeed.
#include <cstdio>

#include "codec_commands.h"

int codec_bc6h(int, char**)
{
    std::fprintf(stderr, "tavrole-codec bc6h: not built yet\n");
    return 1;
}
