// BC7 block encoder internals: the mode decisions of one block (opaque path:
// modes 6 and 1; alpha path: modes 6, 5 and 7), exposed with the chosen
// mode and its error for the tests and the harness. bc7_encode_block (bc7.h)
// with a vector path is the entry the cooks use; the one declared here is
// the encoder of the path this file is compiled for.
#pragma once
#include <cstdint>

#include "codec/bc7/bc7.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

struct Bc7BlockReport {
    uint32_t mode;          // chosen mode, 8 when nothing was written
    uint64_t raw_error;     // the chosen mode's error
    uint64_t scaled_error;  // the same after its mode factor
    bool alpha_path;
};

// bc7_encode_block (bc7.h) on the path this file is compiled for.
bool bc7_encode_block(uint8_t out[16], const uint8_t texels[64], const Bc7Params& params);

// bc7_encode_block that also reports what it chose.
void bc7_encode_block_report(uint8_t out[16], const uint8_t texels[64], const Bc7Params& params,
                             Bc7BlockReport* report);

// bc7_encode_block_report on the reference path: every stage texel by
// texel and channel by channel as plainly written, without the vector
// lanes, the candidates made ahead or the memory of scored candidates. It
// gives the same bytes and report, slower; the tests hold the two against
// each other.
void bc7_encode_block_reference(uint8_t out[16], const uint8_t texels[64], const Bc7Params& params,
                                Bc7BlockReport* report);

// The four effective channel weights of every error sum of a block.
void effective_channel_weights(const Bc7Params& params, uint32_t weights[4]);

}  // namespace TAVROLE_ISA
