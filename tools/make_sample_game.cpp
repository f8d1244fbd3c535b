// Writes a generated game for the build planner: a pool of materials and
// skies and level folders that share them (see tests/support/sample_game.h),
// with a level.json in every level, and prints the recipe paths one a line.
//
// Usage: make_sample_game FOLDER LEVELS MATERIALS_PER_LEVEL MATERIAL_POOL SKIES
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sample_game.h"

namespace {

bool parse_count(const char* text, int low, int high, int* value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < low || parsed > high) return false;
    *value = int(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    SampleGameShape shape = {0, 0, 0, 0, 999, true};
    if (argc != 6 || !parse_count(argv[2], 1, 999, &shape.levels) ||
        !parse_count(argv[4], 1, 99, &shape.material_pool) ||
        !parse_count(argv[3], 1, shape.material_pool < 32 ? shape.material_pool : 32, &shape.materials_per_level) ||
        !parse_count(argv[5], 0, 99, &shape.skies)) {
        std::fprintf(stderr, "Usage: make_sample_game FOLDER LEVELS MATERIALS_PER_LEVEL MATERIAL_POOL SKIES\n");
        return 1;
    }
    std::vector<std::string> recipes;
    if (!write_sample_game(argv[1], shape, &recipes)) {
        std::fprintf(stderr, "Cannot write the sample game in %s\n", argv[1]);
        return 1;
    }
    for (const std::string& recipe : recipes) std::printf("%s\n", recipe.c_str());
    return 0;
}
