// Packs a BC6H block bit by bit from the generated header layout, then the
// indices of texels 0..15 with the anchors one bit shorter.
#include "codec/bc6h/bc6h_layout_internal.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

namespace {

// The 128 bits as two 64-bit words, bit i of the block in word i / 64.
struct BitWriter {
    uint64_t words[2];
    int position;
};

void put_bits(BitWriter* writer, uint32_t value, int count)
{
    const int at = writer->position;
    const uint64_t bits = value & ((1u << count) - 1u);
    writer->words[at >> 6] |= bits << (at & 63);
    if ((at & 63) + count > 64) writer->words[1] |= bits >> (64 - (at & 63));
    writer->position = at + count;
}

}  // namespace

void write_bc6h_block(uint8_t out[16], int row, int shape, const int32_t endpoints[4][3], const uint8_t indices[16])
{
    const Bc6hMode& mode = kBc6hModes[row];
    int32_t values[kBc6hFieldCount];
    values[kBc6hField_m] = mode.mode_value;
    values[kBc6hField_d] = mode.regions == 2 ? shape : 0;
    for (int e = 0; e < 4; ++e) {
        for (int c = 0; c < 3; ++c) values[kBc6hField_rw + e * 3 + c] = endpoints[e][c];
    }

    BitWriter writer = {{0, 0}, 0};
    for (int i = 0; i < mode.header_bit_count; ++i) {
        const Bc6hHeaderBit& source = mode.header_bits[i];
        // Arithmetic shift keeps the two's complement bits of negative differences.
        put_bits(&writer, static_cast<uint32_t>(values[source.field] >> source.bit) & 1u, 1);
    }
    const int anchor1 = mode.regions == 2 ? kBc6hAnchorRegion1[shape] : 0;
    for (int k = 0; k < 16; ++k) {
        const bool anchor = k == 0 || k == anchor1;
        put_bits(&writer, indices[k], mode.index_bits - (anchor ? 1 : 0));
    }
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(writer.words[i >> 3] >> (8 * (i & 7)));
}

}  // namespace TAVROLE_ISA
