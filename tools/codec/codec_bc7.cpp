// tavrole-codec bc7: encodes 64-byte RGBA records with the material cook's
// BC7 parameters.
#include "codec/bc7/bc7.h"
#include "codec_commands.h"
#include "material/material_cook.h"

namespace {

void encode_record(const uint8_t* record, uint8_t out[16], SimdPath path)
{
    static const Bc7Params params = material_bc7_params();
    bc7_encode_block(out, record, params, path);
}

}  // namespace

int codec_bc7(int argc, char** argv)
{
    bc7_init_tables();
    return run_block_command(argc, argv, 64, encode_record);
}
