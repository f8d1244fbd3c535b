// Program entry of tavrole-cook. The vector path of the codecs is chosen
// here, once, from what the processor runs.
#include "driver/cli.h"
#include "simd/simd_path.h"

int main(int argc, char** argv)
{
    return run_command_line(argc, argv, fastest_simd_path());
}
