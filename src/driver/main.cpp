// Program entry of tavrole-cook.
#include "driver/cli.h"

int main(int argc, char** argv)
{
    return run_command_line(argc, argv);
}
