// Generated HDR block content for the BC6H benchmark and the record writer
// make_bc6h_records: named kinds of 4 x 4 blocks, from plain sky gradients to
// the cube faces of detailed skies (painted clouds with sharp edges, a
// photographed sunrise with grain and a sun of thousands), plus the extreme
// values the encoder accepts. Every kind is made from a seed, so each run
// gives the same blocks on every machine. Callers: bench_bc6h,
// make_bc6h_records and the BC6H reference test.
#pragma once
#include <cstdint>
#include <vector>

#include "test_random.h"

// One block kind: its name and the maker of one block (16 texels of four
// floats R, G, B, 1).
struct Bc6hContentKind {
    const char* name;
    void (*make)(Random* random, float texels[64]);
};

// Every kind, in a fixed order: sky, noisy, edges, dark (the first
// benchmark set), clouds, sunrise, extremes.
const Bc6hContentKind* bc6h_content_kinds(int* count);

// The kind of that name, or null.
const Bc6hContentKind* find_bc6h_content_kind(const char* name);

// count blocks of one kind from the seed, 64 floats each.
std::vector<float> make_bc6h_blocks(const Bc6hContentKind& kind, uint64_t seed, int count);
