// Material inputs: loads one 1024 x 1024 PNG (albedo, height, normal, ambient
// occlusion or emission) into the material's working buffers, with the
// checks that keep non-PNG files, other sizes, back-facing normals and
// tinted masks out of a cook. Caller: the material cook, on the main thread,
// once per input kind before any synthesis starts.
#pragma once
#include <cstdint>

#include "platform/files.h"

constexpr uint32_t kMaterialSize = 1024;
constexpr uint32_t kMaterialTexelCount = kMaterialSize * kMaterialSize;

// One texel of the working surface: linear albedo, unit tangent-space
// normal (z > 0), ambient occlusion (0 occluded .. 1 open), emission 0..1.
struct MaterialTexel {
    float albedo[3];
    float normal[3];
    float ao;
    float emission;
};
static_assert(sizeof(MaterialTexel) == 32, "MaterialTexel is eight floats");

// The kinds in the order the cook loads them.
enum class MaterialInputKind { Albedo, Height, Normal, Ao, Emission };

// The default texel every surface starts from: black, flat, open, not emissive.
constexpr MaterialTexel kDefaultMaterialTexel = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 1.0f, 0.0f};

// A grey mask may hold at most this many tinted pixels (1 % of the image).
constexpr uint32_t kMaxTintedPixels = 10485;

// Loads the PNG at path into surface (1024 x 1024 texels, row-major) or, for
// Height, into heights (1024 x 1024 floats). A null path is an input not
// given: true at once, nothing touched. On failure prints one line with the
// path and returns false; the destination may then be partly written.
// The file is opened once, without blocking; a FIFO, device or socket is
// refused with "Unsafe file" and the path instead.
bool load_material_input(const char* path, MaterialInputKind kind, MaterialTexel* surface, float* heights);

// load_material_input of a file the caller opened already (the recipe build
// opens each source as it checks it); file is kNoHandle when it could not be
// opened ("Cannot open PNG"). path names the file in the lines.
bool load_opened_material_input(FileHandle file, const char* path, MaterialInputKind kind, MaterialTexel* surface,
                                float* heights);

// The sRGB decoding transfer function, single precision.
float srgb_to_linear(float v);
