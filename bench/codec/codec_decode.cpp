// Placeholder until this sub-command is implemented: fails, never pretends to succeed.
#include <cstdio>

#include "codec_commands.h"

int codec_decode(int, char**)
{
    std::fprintf(stderr, "tavrole-codec decode: not built yet\n");
    return 1;
}
