// tavrole-codec bc6h IN OUT [--threads N] [--path P]: encodes 256-byte records (16
// texels of four little-endian floats R, G, B, ignored) into unsigned BC6H
// blocks.
#include <cstring>

#include "codec/bc6h/bc6h.h"
#include "codec_commands.h"

namespace {

void encode_record(const uint8_t* record, uint8_t out[16], SimdPath path)
{
    float texels[64];
    std::memcpy(texels, record, sizeof texels);
    encode_bc6h_block(out, false, texels, path);
}

}  // namespace

int codec_bc6h(int argc, char** argv)
{
    return run_block_command(argc, argv, 256, encode_record);
}
