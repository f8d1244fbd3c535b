// The fixed BC7 parameter record of the material colour texture.
#include "material/material_cook.h"

// Builds the record from constants alone, reading no input or shared state, so every call returns
// the same settings.
Bc7Params material_bc7_params()
{
    // The empty braces leave no field indeterminate, even one not assigned below.
    Bc7Params p = {};
    p.enabled_modes = 0xFFFFFFFFu;
    p.partition_limit = 64;
    p.channel_weights[0] = 1;
    p.channel_weights[1] = 1;
    p.channel_weights[2] = 1;
    // Outweighs the other three together: 4 against 1 + 1 + 1 = 3.
    p.channel_weights[3] = 4;
    p.search_level = 1;
    p.luma_chroma_metric = false;
    p.least_squares_refit = true;
    p.partition_prefilter = true;
    p.always_alpha_path = false;
    p.use_fixed_selectors = false;
    p.coarse_mode6_endpoints = false;
    p.mode1_pbit_from_brightness = false;
    p.pbit_one_factor = 1.0f;
    p.mode1_factor = 1.0f;
    p.mode5_factor = 1.0f;
    p.mode6_factor = 1.0f;
    p.mode7_factor = 1.0f;
    p.early_partition_factor = 1.0f;
    return p;
}
