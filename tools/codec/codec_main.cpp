// Entry of the codec harness: encodes raw block files and decodes DDS
// textures to PNG so that cooked results can be checked and looked at.
#include <cstdio>
#include <cstring>

#include "codec_commands.h"

static void print_codec_usage()
{
    std::fprintf(stderr,
                 "usage: tavrole-codec bc7 IN OUT [--threads N] [--path scalar|sse2|avx2]\n"
                 "       tavrole-codec bc6h IN OUT [--threads N] [--path scalar|sse2|avx2]\n"
                 "       tavrole-codec decode FILE.dds OUT.png [--face F] [--level L] [--exposure E]\n"
                 "       tavrole-codec irradiance PANORAMA DIFFUSE.dds\n");
}

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "bc7") == 0) return codec_bc7(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "bc6h") == 0) return codec_bc6h(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "decode") == 0) return codec_decode(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "irradiance") == 0) return codec_irradiance(argc, argv);
    print_codec_usage();
    return 1;
}
