// Placeholder until this unit is implemented: fails loudly, never pretends to succeed.
#include "driver/cli.h"
#include <cstdio>

void print_usage() {}
int run_command_line(int, char**) { std::fprintf(stderr, "tavrole-cook: not built yet\n"); return 1; }
