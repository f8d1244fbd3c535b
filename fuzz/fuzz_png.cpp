// Fuzzes the material PNG input loader. The first byte picks the input kind
// (albedo, height, normal, ao, emission), the rest is written to a scratch
// .png file. The destination starts filled with NaN; an accepted input must
// have written every texel of its field with a value the later stages can
// take: albedo and masks in [0, 1], normals of unit length with z > 0.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures.h"
#include "fuzz_checks.h"
#include "material/material_input.h"

namespace {

std::string g_folder;
std::string g_path;
MaterialTexel* g_surface;
float* g_heights;

bool in_unit_range(float v)
{
    return v >= 0.0f && v <= 1.0f;
}

void check_accepted(MaterialInputKind kind)
{
    for (uint32_t i = 0; i < kMaterialTexelCount; ++i) {
        const MaterialTexel& t = g_surface[i];
        switch (kind) {
        case MaterialInputKind::Albedo:
            require(in_unit_range(t.albedo[0]) && in_unit_range(t.albedo[1]) && in_unit_range(t.albedo[2]),
                    "albedo outside [0, 1]");
            break;
        case MaterialInputKind::Height: require(in_unit_range(g_heights[i]), "height outside [0, 1]"); break;
        case MaterialInputKind::Normal: {
            const float length =
                std::sqrt(t.normal[0] * t.normal[0] + t.normal[1] * t.normal[1] + t.normal[2] * t.normal[2]);
            require(t.normal[2] > 0.0f && std::fabs(length - 1.0f) < 1e-4f, "normal not unit length with z > 0");
            break;
        }
        case MaterialInputKind::Ao: require(in_unit_range(t.ao), "ao outside [0, 1]"); break;
        case MaterialInputKind::Emission: require(in_unit_range(t.emission), "emission outside [0, 1]"); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_folder = make_scratch_folder("fuzz-png");
    if (g_folder.empty()) std::abort();
    g_path = g_folder + "/input.png";
    g_surface = static_cast<MaterialTexel*>(std::malloc(sizeof(MaterialTexel) * kMaterialTexelCount));
    g_heights = static_cast<float*>(std::malloc(sizeof(float) * kMaterialTexelCount));
    if (!g_surface || !g_heights) std::abort();
    std::atexit([] {
        std::free(g_surface);
        std::free(g_heights);
        remove_tree(g_folder);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const MaterialInputKind kind = static_cast<MaterialInputKind>(data[0] % 5);
    write_input(g_path, data + 1, size - 1);

    const float nan = std::nanf("");
    for (uint32_t i = 0; i < kMaterialTexelCount; ++i) {
        g_surface[i] = {{nan, nan, nan}, {nan, nan, nan}, nan, nan};
        g_heights[i] = nan;
    }
    if (load_material_input(g_path.c_str(), kind, g_surface, kind == MaterialInputKind::Height ? g_heights : nullptr)) {
        check_accepted(kind);
    }
    unlink(g_path.c_str());
    return 0;
}
