// BC7 block writer. The anchor texel of each subset stores its index with
// one bit fewer, so its top bit must be clear; a subset whose anchor index
// has the top bit set is flipped (endpoints exchanged, indices mirrored),
// which leaves the decoded texels unchanged. Then every field is appended
// least significant bit first from bit 0 of byte 0.
#include "codec/bc7/bc7_writer_internal.h"

#include <bit>
#include <cstring>

#include "codec/bc7/bc7_tables_internal.h"
#include "simd/isa.h"

inline namespace TAVROLE_ISA {

namespace {

// Appends fields least significant bit first into a 128-bit BC7 block.
struct Bc7BitWriter {
    uint64_t word[2];
    uint32_t position;

    void put(uint32_t value, uint32_t bits)
    {
        const uint64_t v = static_cast<uint64_t>(value) & ((1ull << bits) - 1);
        const uint32_t index = position >> 6, shift = position & 63;
        word[index] |= v << shift;
        if (shift + bits > 64) word[1] |= v >> (64 - shift);
        position += bits;
    }

    // A field of 1 to 64 bits, least significant bit first.
    void put_wide(uint64_t value, uint32_t bits)
    {
        const uint64_t v = bits == 64 ? value : value & ((1ull << bits) - 1);
        const uint32_t index = position >> 6, shift = position & 63;
        word[index] |= v << shift;
        if (shift != 0 && shift + bits > 64) word[1] |= v >> (64 - shift);
        position += bits;
    }

    // The block bytes are the two words' bytes, least significant first.
    void store(uint8_t out[16]) const
    {
        static_assert(std::endian::native == std::endian::little, "block words stored as little-endian bytes");
        std::memcpy(out, word, 16);
    }
};

uint32_t subset_of(const Bc7ModeInfo& info, uint32_t partition, uint32_t texel)
{
    if (info.subsets == 2) return kBc7Partitions2[partition][texel];
    if (info.subsets == 3) return kBc7Partitions3[partition][texel];
    return 0;
}

uint32_t anchor_of(const Bc7ModeInfo& info, uint32_t partition, uint32_t subset)
{
    if (subset == 0) return 0;
    if (info.subsets == 2) return kBc7Anchor2Subset1[partition];
    return subset == 1 ? kBc7Anchor3Subset1[partition] : kBc7Anchor3Subset2[partition];
}

// Mode 4's index selector decides which index set is the 2-bit one.
uint32_t colour_index_bits(const Bc7ModeInfo& info, const Bc7BlockSolution& s)
{
    return s.mode == 4 && s.index_selector ? info.secondary_index_bits : info.index_bits;
}

uint32_t alpha_index_bits(const Bc7ModeInfo& info, const Bc7BlockSolution& s)
{
    return s.mode == 4 && s.index_selector ? info.index_bits : info.secondary_index_bits;
}

// Flips every subset whose anchor colour index has its top bit set, and in
// modes 4 and 5 the alpha indices when texel 0's has.
void normalise_anchor_indices(const Bc7ModeInfo& info, uint32_t partition, Bc7BlockSolution& s)
{
    const bool separate_alpha = info.secondary_index_bits != 0;
    const uint32_t color_count = 1u << colour_index_bits(info, s);
    const uint32_t swapped_channels = separate_alpha ? 3 : 4;
    for (uint32_t subset = 0; subset < info.subsets; ++subset) {
        const uint32_t anchor = anchor_of(info, partition, subset);
        if (s.selectors[anchor] < color_count / 2) continue;
        for (uint32_t c = 0; c < swapped_channels; ++c) {
            const uint8_t t = s.low[subset][c];
            s.low[subset][c] = s.high[subset][c];
            s.high[subset][c] = t;
        }
        if (info.pbit == Bc7PbitKind::per_endpoint) {
            const uint32_t t = s.pbits[subset][0];
            s.pbits[subset][0] = s.pbits[subset][1];
            s.pbits[subset][1] = t;
        }
        for (uint32_t k = 0; k < 16; ++k) {
            if (subset_of(info, partition, k) == subset) {
                s.selectors[k] = static_cast<uint8_t>(color_count - 1 - s.selectors[k]);
            }
        }
    }
    if (!separate_alpha) return;
    const uint32_t alpha_count = 1u << alpha_index_bits(info, s);
    if (s.alpha_selectors[0] < alpha_count / 2) return;
    const uint8_t t = s.low[0][3];
    s.low[0][3] = s.high[0][3];
    s.high[0][3] = t;
    for (uint32_t k = 0; k < 16; ++k) {
        s.alpha_selectors[k] = static_cast<uint8_t>(alpha_count - 1 - s.alpha_selectors[k]);
    }
}

// The endpoints channel by channel, subset by subset, low before high, then
// the p-bits.
void put_endpoints(const Bc7ModeInfo& info, const Bc7BlockSolution& s, Bc7BitWriter& w)
{
    for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t subset = 0; subset < info.subsets; ++subset) {
            w.put(s.low[subset][c], info.color_bits);
            w.put(s.high[subset][c], info.color_bits);
        }
    }
    if (info.alpha_bits) {
        for (uint32_t subset = 0; subset < info.subsets; ++subset) {
            w.put(s.low[subset][3], info.alpha_bits);
            w.put(s.high[subset][3], info.alpha_bits);
        }
    }
    if (info.pbit == Bc7PbitKind::per_endpoint) {
        for (uint32_t subset = 0; subset < info.subsets; ++subset) {
            w.put(s.pbits[subset][0], 1);
            w.put(s.pbits[subset][1], 1);
        }
    } else if (info.pbit == Bc7PbitKind::shared_per_subset) {
        for (uint32_t subset = 0; subset < info.subsets; ++subset) w.put(s.pbits[subset][0], 1);
    }
}

// The index fields of texels 0..15, one bit shorter at each anchor; in modes
// 4 and 5 then the second index set, one bit shorter at texel 0.
void put_indices(const Bc7ModeInfo& info, uint32_t partition, const Bc7BlockSolution& s, Bc7BitWriter& w)
{
    const uint8_t* primary = s.mode == 4 && s.index_selector ? s.alpha_selectors : s.selectors;
    const uint8_t* secondary = s.mode == 4 && s.index_selector ? s.selectors : s.alpha_selectors;
    uint32_t anchors = 1;  // bit k: texel k is an anchor
    for (uint32_t subset = 1; subset < info.subsets; ++subset) anchors |= 1u << anchor_of(info, partition, subset);
    // Each index set is at most 63 bits long, so it is packed into one word
    // first and appended as one field.
    uint64_t field = 0;
    uint32_t length = 0;
    for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t bits = info.index_bits - ((anchors >> k) & 1u);
        field |= static_cast<uint64_t>(primary[k] & ((1u << bits) - 1)) << length;
        length += bits;
    }
    w.put_wide(field, length);
    if (info.secondary_index_bits != 0) {
        field = 0;
        length = 0;
        for (uint32_t k = 0; k < 16; ++k) {
            const uint32_t bits = k == 0 ? info.secondary_index_bits - 1u : info.secondary_index_bits;
            field |= static_cast<uint64_t>(secondary[k] & ((1u << bits) - 1)) << length;
            length += bits;
        }
        w.put_wide(field, length);
    }
}

}  // namespace

void write_bc7_block(uint8_t out[16], Bc7BlockSolution s)
{
    const Bc7ModeInfo& info = kBc7Modes[s.mode];
    const uint32_t partition = info.subsets > 1 ? s.partition : 0;
    normalise_anchor_indices(info, partition, s);
    Bc7BitWriter w = {{0, 0}, 0};
    w.put(1u << s.mode, s.mode + 1);
    w.put(s.partition, info.partition_bits);
    w.put(s.rotation, info.rotation_bits);
    w.put(s.index_selector, info.index_selector_bits);
    put_endpoints(info, s, w);
    put_indices(info, partition, s, w);
    w.store(out);
}

}  // namespace TAVROLE_ISA
