// Reference decoders of BC7, BC5 and unsigned BC6H blocks, written straight
// from the published format rules so that encoder output can be checked
// against an independent reading of the block. Speed does not matter here;
// every step follows the format text in the order it is stated. The tables
// come from the format descriptions through scripts/gen_bc_decode_tables.py.
#include "reference/bc_decode.h"

#include <cstring>

namespace {

// One row of the mode table. A width of 0 means the mode lacks that field: read_bits then returns
// 0 and does not move, so the decoder can read each field without asking whether it exists.
struct Bc7ModeInfo {
    uint8_t subsets;
    uint8_t partition_bits;
    uint8_t rotation_bits;
    uint8_t index_selector_bits;
    uint8_t color_bits;
    uint8_t alpha_bits;
    uint8_t pbit_kind;  // 0 none, 1 one per endpoint, 2 one per subset
    uint8_t index_bits;
    uint8_t secondary_index_bits;
};

struct Bc6hHeaderBit {
    uint8_t field;
    uint8_t bit;
};

// One row per BC6H mode. Entry i of header_bits says which field block bit i belongs to and which
// bit of that field it is. The indices start right after the header: two regions need 16 x 3 - 2 =
// 46 index bits, which leaves 128 - 46 = 82 header bits, the size of the array.
struct Bc6hModeInfo {
    uint8_t mode_value;
    uint8_t mode_bits;
    uint8_t regions;
    uint8_t transformed;
    uint8_t endpoint_bits;
    uint8_t delta_bits[3];
    uint8_t header_bit_count;
    Bc6hHeaderBit header_bits[82];
};

#include "bc_decode_tables.inc"

// Reads fields of a 128-bit block from the lowest unread bit upward, each
// field least significant bit first.
struct BitReader {
    const uint8_t* block;
    // Next unread bit, counted from bit 0 of byte 0. Nothing checks it against the end, so the
    // widths read must add up to at most 128.
    unsigned position;
};

// Bit 10, for example, is bit 2 of byte 1.
unsigned read_bit_at(const uint8_t block[16], unsigned bit)
{
    return (block[bit >> 3] >> (bit & 7)) & 1u;
}

unsigned read_bits(BitReader& reader, unsigned count)
{
    unsigned value = 0;
    for (unsigned i = 0; i < count; ++i) value |= read_bit_at(reader.block, reader.position + i) << i;
    reader.position += count;
    return value;
}

// Any width other than 2 or 3 gets the 4-bit table, so the caller must pass 2, 3 or 4.
const uint8_t* bc7_weights(unsigned bits)
{
    return bits == 2 ? kBc7Weights2 : bits == 3 ? kBc7Weights3 : kBc7Weights4;
}

unsigned bc7_subset_of(const Bc7ModeInfo& mode, unsigned partition, unsigned texel)
{
    if (mode.subsets == 2) return kBc7Partitions2[partition][texel];
    if (mode.subsets == 3) return kBc7Partitions3[partition][texel];
    return 0;
}

// An anchor texel stores its index without the top bit, which is implied to be 0. Texel 0 anchors
// the first subset; the tables give the anchors of the others. A wrong answer here shifts every
// index after it.
bool bc7_is_anchor(const Bc7ModeInfo& mode, unsigned partition, unsigned texel)
{
    if (texel == 0) return true;
    if (mode.subsets == 2) return texel == kBc7Anchor2Subset1[partition];
    if (mode.subsets == 3) return texel == kBc7Anchor3Subset1[partition] || texel == kBc7Anchor3Subset2[partition];
    return false;
}

// Appends the p-bit (when there is one) and widens to 8 bits by replicating
// the top bits into the freed low bits.
unsigned bc7_expand(unsigned value, unsigned bits, int pbit)
{
    // A pbit of -1 means there is none. Otherwise it becomes the lowest bit and the value counts
    // as one bit wider.
    if (pbit >= 0) {
        value = (value << 1) | unsigned(pbit);
        ++bits;
    }
    // 5-bit 22 becomes 176, and 176 | (176 >> 5) gives 181. One copy fills the gap only if there
    // are at least 4 bits; at 8 bits both shifts leave the value as it is.
    value <<= 8 - bits;
    return (value | (value >> bits)) & 0xFFu;
}

// Weights are in 64ths and the 32 rounds to nearest. Weight 0 gives e0 and weight 64 gives e1
// exactly.
uint8_t bc7_interpolate(unsigned e0, unsigned e1, unsigned weight)
{
    return uint8_t(((64 - weight) * e0 + weight * e1 + 32) >> 6);
}

// Palette of one BC4 channel at 8 bits, rounded to nearest.
void bc4_palette(unsigned r0, unsigned r1, uint8_t palette[8])
{
    palette[0] = uint8_t(r0);
    palette[1] = uint8_t(r1);
    // The order of the endpoints selects the palette: r0 > r1 gives six values between them,
    // otherwise, equality included, four values plus fixed 0 and 255. Adding 3 or 2 before the
    // division rounds to nearest: 70 and 0 give (6 x 70 + 3) / 7 = 60 for entry 2.
    if (r0 > r1) {
        for (unsigned i = 1; i < 7; ++i) palette[i + 1] = uint8_t(((7 - i) * r0 + i * r1 + 3) / 7);
    } else {
        for (unsigned i = 1; i < 5; ++i) palette[i + 1] = uint8_t(((5 - i) * r0 + i * r1 + 2) / 5);
        palette[6] = 0;
        palette[7] = 255;
    }
}

void decode_bc4_channel(const uint8_t block[8], uint8_t* out, unsigned stride)
{
    uint8_t palette[8];
    bc4_palette(block[0], block[1], palette);
    // The 16 indices of 3 bits fill bytes 2 to 7, lowest first. Some straddle two bytes, as texel
    // 2 does with bits 6 to 8, so all 48 bits are gathered before any is extracted.
    uint64_t indices = 0;
    for (unsigned i = 0; i < 6; ++i) indices |= uint64_t(block[2 + i]) << (8 * i);
    for (unsigned texel = 0; texel < 16; ++texel) out[texel * stride] = palette[(indices >> (3 * texel)) & 7u];
}

// Reads the low bits as two's complement, for widths 1 to 31. With 5 bits, 22 gives (22 ^ 16) - 16
// = -10.
int32_t sign_extend(uint32_t value, unsigned bits)
{
    uint32_t sign = 1u << (bits - 1);
    value &= (1u << bits) - 1u;
    return int32_t(value ^ sign) - int32_t(sign);
}

// Widens an endpoint to the 16-bit range. The two ends are special cases because the formula
// misses them: at 10 bits it would turn 0 into 32 and 1023 into 65504 instead of 65535.
int32_t bc6h_unquantize_unsigned(int32_t value, unsigned bits)
{
    if (bits >= 15) return value;
    if (value == 0) return 0;
    if (value == int32_t((1u << bits) - 1u)) return 0xFFFF;
    return int32_t(((uint32_t(value) << 16) + 0x8000u) >> bits);
}

// Low bits 0 and 1 are complete 2-bit modes; 2 and 3 announce a 5-bit mode. The width is compared
// as well as the value, and a value absent from the table gives nullptr.
const Bc6hModeInfo* bc6h_find_mode(const uint8_t block[16])
{
    unsigned low2 = block[0] & 3u;
    unsigned value = low2 < 2 ? low2 : (block[0] & 31u);
    unsigned bits = low2 < 2 ? 2 : 5;
    for (const Bc6hModeInfo& mode : kBc6hModes)
        if (mode.mode_bits == bits && mode.mode_value == value) return &mode;
    return nullptr;
}

}  // namespace

void decode_bc7_block(const uint8_t block[16], uint8_t rgba[64])
{
    std::memset(rgba, 0, 64);
    // No mode bit is set, so the block decodes to zeros, alpha included. The search below also
    // relies on finding a set bit.
    if (block[0] == 0) return;
    unsigned mode_number = 0;
    while (!((block[0] >> mode_number) & 1u)) ++mode_number;
    const Bc7ModeInfo& mode = kBc7Modes[mode_number];

    // The mode is the position of the lowest set bit, and the fields start just above it: 0x50 is
    // mode 4, read from bit 5. Every read advances the same position, so the order of the reads
    // below is the block layout.
    BitReader reader = {block, mode_number + 1};
    unsigned partition = read_bits(reader, mode.partition_bits);
    unsigned rotation = read_bits(reader, mode.rotation_bits);
    unsigned index_selector = read_bits(reader, mode.index_selector_bits);

    // endpoints[subset][endpoint][channel], stored bits before any p-bit
    unsigned endpoints[3][2][4] = {};
    // Stored channel by channel: the reds of all endpoints, then the greens, the blues and last
    // the alphas.
    for (unsigned c = 0; c < 3; ++c)
        for (unsigned s = 0; s < mode.subsets; ++s)
            for (unsigned e = 0; e < 2; ++e) endpoints[s][e][c] = read_bits(reader, mode.color_bits);
    if (mode.alpha_bits)
        for (unsigned s = 0; s < mode.subsets; ++s)
            for (unsigned e = 0; e < 2; ++e) endpoints[s][e][3] = read_bits(reader, mode.alpha_bits);

    int pbits[3][2];
    for (unsigned s = 0; s < 3; ++s) pbits[s][0] = pbits[s][1] = -1;
    if (mode.pbit_kind == 1) {
        for (unsigned s = 0; s < mode.subsets; ++s)
            for (unsigned e = 0; e < 2; ++e) pbits[s][e] = int(read_bits(reader, 1));
    } else if (mode.pbit_kind == 2) {
        // Both endpoints of a subset share this single bit.
        for (unsigned s = 0; s < mode.subsets; ++s) pbits[s][0] = pbits[s][1] = int(read_bits(reader, 1));
    }

    unsigned colors[3][2][4];
    for (unsigned s = 0; s < mode.subsets; ++s)
        for (unsigned e = 0; e < 2; ++e) {
            for (unsigned c = 0; c < 3; ++c)
                colors[s][e][c] = bc7_expand(endpoints[s][e][c], mode.color_bits, pbits[s][e]);
            colors[s][e][3] = mode.alpha_bits ? bc7_expand(endpoints[s][e][3], mode.alpha_bits, pbits[s][e]) : 255u;
        }

    unsigned primary[16];
    for (unsigned t = 0; t < 16; ++t)
        primary[t] = read_bits(reader, mode.index_bits - (bc7_is_anchor(mode, partition, t) ? 1 : 0));
    unsigned secondary[16] = {};
    if (mode.secondary_index_bits)
        for (unsigned t = 0; t < 16; ++t)
            secondary[t] = read_bits(reader, mode.secondary_index_bits - (t == 0 ? 1 : 0));

    for (unsigned t = 0; t < 16; ++t) {
        unsigned s = bc7_subset_of(mode, partition, t);
        unsigned color_index = primary[t], color_bits = mode.index_bits;
        unsigned alpha_index = primary[t], alpha_bits = mode.index_bits;
        // With two index sets, selector 0 gives the secondary set to alpha and selector 1 gives it
        // to colour. The width must move along with the index, since it picks the weight table.
        if (mode.secondary_index_bits) {
            if (index_selector == 0) {
                alpha_index = secondary[t];
                alpha_bits = mode.secondary_index_bits;
            } else {
                color_index = secondary[t];
                color_bits = mode.secondary_index_bits;
            }
        }
        uint8_t* out = rgba + 4 * t;
        for (unsigned c = 0; c < 3; ++c)
            out[c] = bc7_interpolate(colors[s][0][c], colors[s][1][c], bc7_weights(color_bits)[color_index]);
        out[3] = bc7_interpolate(colors[s][0][3], colors[s][1][3], bc7_weights(alpha_bits)[alpha_index]);
        // Rotation 1, 2 or 3 swaps alpha with red, green or blue. This comes after interpolation
        // because each channel had to use the index set of its stored place.
        if (rotation) {
            uint8_t swap = out[3];
            out[3] = out[rotation - 1];
            out[rotation - 1] = swap;
        }
    }
}

void decode_bc5_block(const uint8_t block[16], uint8_t xy[32])
{
    decode_bc4_channel(block, xy, 2);
    decode_bc4_channel(block + 8, xy + 1, 2);
}

void decode_bc6h_block(const uint8_t block[16], uint16_t rgb[48])
{
    std::memset(rgb, 0, 48 * sizeof(uint16_t));
    const Bc6hModeInfo* found = bc6h_find_mode(block);
    if (!found) return;
    const Bc6hModeInfo& mode = *found;

    // fields[kBc6h_m .. kBc6h_bz]: mode, shape, then w, x, y, z as r, g, b
    uint32_t fields[14] = {};
    // Header fields are scattered over the block, so each is assembled bit by bit from the table.
    for (unsigned i = 0; i < mode.header_bit_count; ++i)
        fields[mode.header_bits[i].field] |= read_bit_at(block, i) << mode.header_bits[i].bit;
    unsigned shape = fields[kBc6h_d];

    int32_t endpoints[4][3];
    unsigned endpoint_count = mode.regions * 2u;
    uint32_t mask = (1u << mode.endpoint_bits) - 1u;
    for (unsigned e = 0; e < endpoint_count; ++e)
        for (unsigned c = 0; c < 3; ++c) {
            uint32_t stored = fields[kBc6h_rw + 3 * e + c];
            if (e == 0 || !mode.transformed) {
                endpoints[e][c] = int32_t(stored);
            } else {
                int32_t delta = sign_extend(stored, mode.delta_bits[c]);
                // The delta is added to the stored base in fields, because endpoints[0] is already
                // unquantized by now. The sum wraps at the endpoint width: at 10 bits, base 5 and
                // delta -10 give 1019.
                endpoints[e][c] = int32_t((uint32_t(delta) + fields[kBc6h_rw + c]) & mask);
            }
            endpoints[e][c] = bc6h_unquantize_unsigned(endpoints[e][c], mode.endpoint_bits);
        }

    unsigned index_bits = mode.regions == 2 ? 3u : 4u;
    const uint8_t* weights = index_bits == 3 ? kBc6hWeights3 : kBc6hWeights4;
    BitReader reader = {block, mode.header_bit_count};
    for (unsigned t = 0; t < 16; ++t) {
        bool anchor = t == 0 || (mode.regions == 2 && t == kBc6hAnchorRegion1[shape]);
        unsigned index = read_bits(reader, index_bits - (anchor ? 1 : 0));
        unsigned region = mode.regions == 2 ? kBc6hShapes[shape][t] : 0;
        const int32_t* u0 = endpoints[2 * region];
        const int32_t* u1 = endpoints[2 * region + 1];
        int32_t w = weights[index];
        for (unsigned c = 0; c < 3; ++c) {
            int32_t value = ((64 - w) * u0[c] + w * u1[c] + 32) >> 6;
            // Scales to half-float bit patterns: 0xFFFF becomes 0x7BFF, the largest finite half,
            // so no infinity or NaN can come out.
            rgb[3 * t + c] = uint16_t((value * 31) >> 6);
        }
    }
}

float half_to_float(uint16_t half)
{
    uint32_t sign = uint32_t(half & 0x8000u) << 16;
    uint32_t exponent = (half >> 10) & 31u;
    uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 31) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // 112 is the difference of the exponent biases, 127 - 15.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal half: shift the mantissa up until its leading one is the
        // implicit bit, lowering the exponent by one per step.
        exponent = 113;
        // For 0x0001 this takes ten steps and ends at exponent 103, which is 2^-24.
        while (!(mantissa & 0x400u)) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
