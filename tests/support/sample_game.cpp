// The generated game. Material k of the pool comes in one of three forms,
// so every kind of material input is planned: albedo with a height map
// (a relief of its own), albedo with a normal map and an occlusion mask, or
// albedo with occlusion and emission masks. Level L uses pool materials
// (5 L + 7 k) mod pool for k = 0 .. materials_per_level - 1 (7 is prime to
// the pool sizes used, so they are distinct) and, when it has a sky, sky
// L mod skies.
#include "sample_game.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/paths.h"
#include "exr_writer.h"
#include "material_samples.h"

namespace {

constexpr int kSkyWidth = 4096;
constexpr int kSkyHeight = 2048;

bool write_file(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
    return bool(file.flush());
}

// A hard link of a pool file, or a copy where links fail.
bool share_file(const std::string& from, const std::string& to)
{
    if (link(from.c_str(), to.c_str()) == 0) return true;
    std::error_code error;
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
}

std::string two_digits(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// The recipe entry of pool material k and the files it reads.
std::string material_entry(int k, std::vector<std::string>* files)
{
    const std::string name = "m" + two_digits(k);
    auto input = [&](const char* key, const char* kind) {
        files->push_back(name + "_" + kind + ".png");
        return std::string(", \"") + key + "\": \"src/" + name + "_" + kind + ".png\"";
    };
    std::string entry = "{\"name\": \"" + name + "\"" + input("albedo", "albedo");
    if (k % 3 == 0) {
        char relief[32];
        std::snprintf(relief, sizeof relief, "%.3f", 0.01 + 0.005 * (k % 5));
        entry += input("height", "height") + ", \"relief\": " + relief;
    } else if (k % 3 == 1) {
        entry += input("normal", "normal") + input("ao", "ao");
    } else {
        entry += input("ao", "ao") + input("emission", "emission");
    }
    return entry + "}";
}

bool write_pool(const std::string& pool, const SampleGameShape& shape)
{
    if (!make_directories(pool.c_str())) return false;
    for (int k = 0; k < shape.material_pool; ++k) {
        const std::string folder = pool + "/m" + two_digits(k);
        MaterialSamplePaths paths;
        if (!make_directories(folder.c_str()) || !write_material_samples(folder, 100 + uint32_t(k), &paths))
            return false;
    }
    for (int s = 0; s < shape.skies; ++s) {
        if (!write_sample_sky(pool + "/sky" + two_digits(s) + ".exr", uint32_t(s))) return false;
    }
    return true;
}

bool write_level(const std::string& folder, const std::string& pool, const SampleGameShape& shape, int level,
                 std::string* recipe_path)
{
    const std::string name = "level" + two_digits(level);
    const std::string dir = folder + "/levels/" + name;
    if (!make_directories((dir + "/src").c_str())) return false;
    std::string recipe = "{\n  \"version\": 1,\n  \"materials\": [\n";
    std::string level_file = "{\n  \"version\": 2,\n  \"title\": \"" + name + "\",\n  \"materials\": [\n";
    for (int k = 0; k < shape.materials_per_level; ++k) {
        const int m = (5 * level + 7 * k) % shape.material_pool;
        std::vector<std::string> files;
        recipe += std::string(k ? ",\n" : "") + "    " + material_entry(m, &files);
        for (const std::string& file : files) {
            const std::string kind = file.substr(4, file.size() - 8);  // after "mNN_", before ".png"
            if (!share_file(pool + "/m" + two_digits(m) + "/" + kind + ".png", dir + "/src/" + file)) return false;
        }
        const std::string material = "m" + two_digits(m);
        level_file += std::string(k ? ",\n" : "") + "    {\"color\": \"textures/" + material +
                      "_color.dds\", \"normal\": \"textures/" + material + "_normal.dds\"}";
    }
    recipe += "\n  ]";
    level_file += "\n  ]";
    if (shape.skies > 0 && level < shape.levels_with_sky) {
        const std::string sky = "sky" + two_digits(level % shape.skies);
        if (!share_file(pool + "/" + sky + ".exr", dir + "/src/" + sky + ".exr")) return false;
        recipe += ",\n  \"sky\": {\"name\": \"" + sky + "\", \"panorama\": \"src/" + sky + ".exr\"}";
        level_file += ",\n  \"skybox\": {\"sky\": \"sky/" + sky + "_sky.dds\", \"diffuse\": \"sky/" + sky +
                      "_diffuse.dds\", \"specular\": \"sky/" + sky + "_specular.dds\"}";
    }
    *recipe_path = dir + "/recipe.json";
    if (!write_file(*recipe_path, recipe + "\n}\n")) return false;
    if (!shape.level_files) return true;
    if (!write_file(dir + "/level.json", level_file + "\n}\n")) return false;
    // A tiny JPEG: start-of-image, end-of-image. The package checks only the marker.
    if (level % 2 == 0 && !write_file(dir + "/preview.jpg", std::string("\xFF\xD8\xFF\xD9", 4))) return false;
    return true;
}

}  // namespace

bool write_sample_sky(const std::string& path, uint32_t seed)
{
    std::vector<float> rgb(size_t(kSkyWidth) * kSkyHeight * 3);
    const float sun_x = float((seed * 977u) % kSkyWidth),
                sun_y = float(kSkyHeight / 4 + (seed * 131u) % (kSkyHeight / 4));
    for (int y = 0; y < kSkyHeight; ++y) {
        const float up = 1.0f - float(y) / float(kSkyHeight);
        for (int x = 0; x < kSkyWidth; ++x) {
            float* texel = &rgb[(size_t(y) * kSkyWidth + x) * 3];
            const float dx = float(x) - sun_x, dy = float(y) - sun_y;
            const float sun = 40.0f * std::exp(-(dx * dx + dy * dy) / 800.0f);
            texel[0] = 0.3f + 0.9f * up + sun;
            texel[1] = 0.4f + 0.8f * up + sun * 0.9f;
            texel[2] = 0.6f + 0.7f * up + sun * 0.7f;
        }
    }
    ExrWriteOptions options;
    options.compression = 3;
    return write_exr(path.c_str(), kSkyWidth, kSkyHeight, rgb.data(), options);
}

bool write_sample_game(const std::string& folder, const SampleGameShape& shape, std::vector<std::string>* recipes)
{
    const std::string pool = folder + "/pool";
    if (!write_pool(pool, shape)) return false;
    recipes->clear();
    for (int level = 0; level < shape.levels; ++level) {
        std::string recipe;
        if (!write_level(folder, pool, shape, level, &recipe)) return false;
        recipes->push_back(recipe);
    }
    return true;
}
