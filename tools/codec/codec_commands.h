// Sub-commands of the codec harness tavrole-codec.
#pragma once
#include <cstddef>
#include <cstdint>

#include "simd/simd_path.h"

int codec_bc7(int argc, char** argv);         // tavrole-codec bc7 IN OUT [--threads N] [--path P]
int codec_bc6h(int argc, char** argv);        // tavrole-codec bc6h IN OUT [--threads N] [--path P]
int codec_decode(int argc, char** argv);      // tavrole-codec decode FILE.dds OUT.png [...]
int codec_irradiance(int argc, char** argv);  // tavrole-codec irradiance PANORAMA DIFFUSE.dds

// Encodes one record (record_size input bytes) into a 16-byte block with
// the codec kernels of path.
using CodecRecordFn = void (*)(const uint8_t* record, uint8_t out[16], SimdPath path);

// Shared driver of the encode sub-commands: reads IN as fixed-size records,
// encodes them on the worker pool, writes OUT and prints the summary line.
// argv[2] = IN, argv[3] = OUT, then optional "--threads N" and "--path P"
// (scalar, sse2 or avx2; default the fastest the processor runs).
int run_block_command(int argc, char** argv, size_t record_size, CodecRecordFn encode);
