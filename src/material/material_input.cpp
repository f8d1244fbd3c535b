// Loading one material input. The file must be a real PNG (by its
// signature) of exactly 1024 x 1024: the size is asked before anything is
// decoded, so an oversized image never costs a full decode, and nothing is
// ever scaled or converted from another format even where the image library
// could. stb_image hands back 16-bit R, G, B whatever the file's depth,
// palette or alpha, so 8- and 16-bit files with the same nominal levels load
// to the same values.
//
// Masks must be grey: a pixel whose channels spread more than 0.15 refuses
// the file, and so do more than 1 % of pixels spreading more than 0.05
// (mild tints from colour management pass, a colour image handed in by
// mistake does not). Normals must face out of the surface (z > 0).
#include "material/material_input.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <stb/stb_image.h>

#include "common/paths.h"
#include "math/float_math.h"
#include "platform/expect.h"
#include "platform/owned.h"

namespace {

struct StbImageFreer {
    void operator()(uint16_t* samples) const { stbi_image_free(samples); }
};

// Samples decoded by stb_image, freed with its own free.
using DecodedSamples = std::unique_ptr<uint16_t[], StbImageFreer>;

const uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Checks the signature and the size, then decodes to 16-bit RGB; null on
// any failure. The file position is back at 0 before the size query.
DecodedSamples decode_native_png(FILE* file)
{
    uint8_t signature[8];
    if (fread(signature, 1, 8, file) != 8 || std::memcmp(signature, kPngSignature, 8) != 0) return nullptr;
    if (fseek(file, 0, SEEK_SET) != 0) return nullptr;
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_file(file, &width, &height, &channels)) return nullptr;
    if (width != int(kMaterialSize) || height != int(kMaterialSize)) return nullptr;
    int decoded_width = 0, decoded_height = 0;
    DecodedSamples samples(stbi_load_from_file_16(file, &decoded_width, &decoded_height, &channels, 3));
    if (decoded_width != int(kMaterialSize) || decoded_height != int(kMaterialSize)) return nullptr;
    return samples;
}

// Albedo: sRGB-encoded colour to linear light. Three million samples take
// at most 65,536 distinct values (an 8-bit file only 256), so each value's
// conversion is made the first time it is met and kept in a table (NaN
// marks a value not met yet: the conversion never gives NaN); the values
// are the same either way.
void decode_albedo(const uint16_t* samples, MaterialTexel* surface)
{
    const HeapBuffer<float> table = allocate_buffer<float>(65536);
    if (table) {
        for (uint32_t v = 0; v < 65536; ++v) table[v] = NAN;
        for (uint32_t i = 0; i < kMaterialTexelCount; ++i) {
            for (int c = 0; c < 3; ++c) {
                const uint16_t sample = samples[i * 3 + c];
                float linear = table[sample];
                if (std::isnan(linear)) {
                    linear = srgb_to_linear(float(sample) / 65535.0f);
                    table[sample] = linear;
                }
                surface[i].albedo[c] = linear;
            }
        }
        return;
    }
    for (uint32_t i = 0; i < kMaterialTexelCount; ++i) {
        for (int c = 0; c < 3; ++c) surface[i].albedo[c] = srgb_to_linear(float(samples[i * 3 + c]) / 65535.0f);
    }
}

// A 16-bit sample as v / 65535: from the table of every value's quotient
// when the loader could make one (the division once per value instead of
// once per sample), else divided here; the same float either way.
inline float sample_unit(const float* unit, uint16_t v)
{
    return unit ? unit[v] : float(v) / 65535.0f;
}

// Normal map: 0..1 to -1..1, renormalised; false at the first pixel that
// does not face outward.
bool decode_normals(const uint16_t* samples, const float* unit, MaterialTexel* surface)
{
    for (uint32_t i = 0; i < kMaterialTexelCount; ++i) {
        float x = 2.0f * sample_unit(unit, samples[i * 3 + 0]) - 1.0f;
        float y = 2.0f * sample_unit(unit, samples[i * 3 + 1]) - 1.0f;
        float z = 2.0f * sample_unit(unit, samples[i * 3 + 2]) - 1.0f;
        if (!(z > 0.0f)) return false;
        float length = sqrtf(x * x + y * y + z * z);
        surface[i].normal[0] = x / length;
        surface[i].normal[1] = y / length;
        surface[i].normal[2] = z / length;
    }
    return true;
}

// Grey mask: the channel mean goes to heights[i] when heights is given,
// else to the field of surface[i]; false when the mask is too colourful to
// be meant as grey.
bool decode_grey_mask(const uint16_t* samples, const float* unit, float* heights, MaterialTexel* surface,
                      float MaterialTexel::*field)
{
    uint32_t tinted = 0;
    for (uint32_t i = 0; i < kMaterialTexelCount; ++i) {
        float r = sample_unit(unit, samples[i * 3 + 0]);
        float g = sample_unit(unit, samples[i * 3 + 1]);
        float b = sample_unit(unit, samples[i * 3 + 2]);
        float hi = r > g ? r : g;
        hi = hi > b ? hi : b;
        float lo = r < g ? r : g;
        lo = lo < b ? lo : b;
        float spread = hi - lo;
        if (spread > 0.05f) ++tinted;
        float mean = (r + g + b) / 3.0f;
        if (heights)
            heights[i] = mean;
        else
            surface[i].*field = mean;
        if (spread > 0.15f) return false;
    }
    return tinted <= kMaxTintedPixels;
}

}  // namespace

float srgb_to_linear(float v)
{
    if (v <= 0.04045f) return v / 12.92f;
    return cr_powf((v + 0.055f) / 1.055f, 2.4f);
}

bool load_material_input(const char* path, MaterialInputKind kind, MaterialTexel* surface, float* heights)
{
    if (!path) return true;
    OwnedHandle file;
    if (open_input_file(path, &file) == OpenStatus::Unsafe) return false;
    return load_opened_material_input(file.get(), path, kind, surface, heights);
}

bool load_opened_material_input(FileHandle file, const char* path, MaterialInputKind kind, MaterialTexel* surface,
                                float* heights)
{
    TAVROLE_EXPECT(path != nullptr);
    TAVROLE_EXPECT(kind == MaterialInputKind::Height ? heights != nullptr : surface != nullptr);
    DecodedSamples samples;
    {
        OwnedStream stream(file != kNoHandle ? open_stream(file, "rb") : nullptr);
        if (!stream) return print_error("Cannot open PNG", path);
        samples = decode_native_png(stream.get());
    }
    if (!samples) return print_error("Expected a native 1024 x 1024 PNG", path);

    HeapBuffer<float> unit;
    if (kind != MaterialInputKind::Albedo) {
        unit = allocate_buffer<float>(65536);
        if (unit) {
            for (uint32_t v = 0; v < 65536; ++v) unit[v] = float(v) / 65535.0f;
        }
    }
    bool accepted = true;
    switch (kind) {
    case MaterialInputKind::Albedo: decode_albedo(samples.get(), surface); break;
    case MaterialInputKind::Normal: accepted = decode_normals(samples.get(), unit.get(), surface); break;
    case MaterialInputKind::Height:
        accepted = decode_grey_mask(samples.get(), unit.get(), heights, nullptr, nullptr);
        break;
    case MaterialInputKind::Ao:
        accepted = decode_grey_mask(samples.get(), unit.get(), nullptr, surface, &MaterialTexel::ao);
        break;
    case MaterialInputKind::Emission:
        accepted = decode_grey_mask(samples.get(), unit.get(), nullptr, surface, &MaterialTexel::emission);
        break;
    }
    if (accepted) return true;
    if (kind == MaterialInputKind::Normal) return print_error("Normals must have positive Z", path);
    return print_error("Expected grayscale mask", path);
}
