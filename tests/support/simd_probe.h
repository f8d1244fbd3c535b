// The vector layer's operations as one call over arrays of lanes, compiled
// once per vector path (tests/support/simd_probe.cpp through
// tavrole_path_objects), so that a test compiled for the baseline can hold
// every path's results against plain scalar code without any test
// framework code being compiled for another instruction set. Caller:
// tests/test_simd_paths.cpp.
#pragma once
#include <cstdint>

#include "simd/simd_path.h"

// Operations, named as in simd/simd.h. Unless said otherwise each takes
// lanes of a (and b, c) and writes one lane of out per lane; masks come in
// as bit 0 of a lane (mask operands) and go out as mask_as_int (-1 or 0).
enum class SimdProbeOp : uint8_t {
    add,  // float a op b
    sub,
    mul,
    div,
    min,
    max,
    negate,  // float op a
    abs,
    sqrt,
    clamp,  // clamp(a, b, c)
    less,   // float a op b as a mask
    less_equal,
    greater,
    greater_equal,
    equal,
    not_equal,
    is_nan,      // mask of a
    select,      // select(mask c, float a, float b)
    keep_where,  // keep_where(mask c, float a)
    nan_where,   // nan_where(mask c, float a)
    select_int,  // select(mask c, int a, int b)
    mask_and,    // mask a op mask b
    mask_or,
    mask_xor,
    mask_not,      // ~mask a
    mask_and_not,  // and_not(mask a, mask b)
    mask_bits,     // per vector of mask a, written to each of its lanes
    any,
    all,
    mask_from_bool,  // vmask(bool) of bit 0 of the vector's first lane of a
    int_add,         // int a op b
    int_sub,
    int_and,
    int_or,
    int_xor,
    int_min,
    int_max,
    int_equal,  // int a op b as a mask
    int_less,
    int_greater,
    shift_left,  // int a by the constant shift (0, 1, 6, 16 or 31)
    shift_right,
    shift_right_logical,
    int_to_float,  // conversions of a
    truncate_to_int,
    round_to_int,
    float_as_int,
    int_as_float,
    hadd,           // per vector of float a, written to each of its lanes
    transpose,      // four vectors of a at a time
    lanes_past,     // lanes_past of the vector's first lanes of int a (count) and b (first)
    lane_index,     // the int type's lane_index()
    load_bytes,     // the int type's load_bytes of the bytes of a's lanes (width bytes per vector)
    lanes,          // float a rebuilt from its lane<i>() values
    int_lanes,      // int a rebuilt from its lane<i>() values
    broadcast,      // float vector of the vector's first lane of a
    int_broadcast,  // int vector of the vector's first lane of a
    from_lanes,     // float vector built from its lanes as constructor arguments
    int_from_lanes,
    aligned_copy,  // float and int a through load and store at aligned addresses
    zero,          // float zero() and int zero() or-ed together
    swap_halves,   // eight lanes only: float a with its halves exchanged
    swap_int_halves,
    swap_mask_halves,
};

// Runs op over count lanes (a multiple of 32) of a, b, c at width 4 or 8
// with the kernels of one vector path, writing count lanes of out.
using SimdProbeFn = void (*)(SimdProbeOp op, int width, int shift, const uint32_t* a, const uint32_t* b,
                             const uint32_t* c, uint32_t* out, int count);

// The probe of a compiled path; null for a path the build does not hold.
SimdProbeFn simd_probe_of(SimdPath path);
