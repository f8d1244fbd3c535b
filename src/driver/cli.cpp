// Command line and dispatch. The command line is checked completely before
// anything touches the disk: help scan, command word, argument count, the
// option table, then the per-command requirements. Only then is the output
// stage prepared, the worker pool started around the cooking commands, the
// command run, and its outputs published or discarded.
#include "driver/cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/stage.h"
#include "level/package.h"
#include "level/recipe.h"
#include "pool/pool.h"
#include "sky/sky_cook.h"

namespace {

const char kUsage[] =
    "TAVROLE level cooker\n"
    "  material --name NAME --albedo RGB.png [--height H.png | --normal N.png] [--relief METRES] [--ao AO.png] "
    "[--emission E.png] --out DIR\n"
    "  sky --name NAME --panorama SCENE.exr|SCENE.hdr --out DIR\n"
    "  build RECIPE.json --out LEVEL_FOLDER\n"
    "  package LEVEL.json --output MAP.zip";

struct CommandWord {
    const char* word;
    uint32_t bit;
    int first_option;  // argument position of the first option, the program name being 0
};

const CommandWord kCommands[] = {
    {"material", kCommandMaterial, 2},
    {"sky", kCommandSky, 2},
    {"build", kCommandBuild, 3},
    {"package", kCommandPackage, 3},
};

enum OptionRow : uint32_t {
    kOptionOut,
    kOptionOutput,
    kOptionName,
    kOptionAlbedo,
    kOptionNormal,
    kOptionHeight,
    kOptionAo,
    kOptionEmission,
    kOptionRelief,
    kOptionPanorama,
};

struct OptionEntry {
    const char* option;
    uint32_t commands;  // CommandBits of the commands that accept it
};

// The row index is the option's bit in CommandLine::used_options.
const OptionEntry kOptions[kOptionCount] = {
    {"--out", kCommandMaterial | kCommandSky | kCommandBuild},
    {"--output", kCommandPackage},
    {"--name", kCommandMaterial | kCommandSky},
    {"--albedo", kCommandMaterial},
    {"--normal", kCommandMaterial},
    {"--height", kCommandMaterial},
    {"--ao", kCommandMaterial},
    {"--emission", kCommandMaterial},
    {"--relief", kCommandMaterial},
    {"--panorama", kCommandSky},
};

ParseResult fail_with_usage()
{
    print_usage();
    return ParseResult::Failed;
}

void reset_command_line(CommandLine* line)
{
    line->command = 0;
    line->input = nullptr;
    line->output = nullptr;
    line->panorama = nullptr;
    line->material = MaterialSpec{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kDefaultRelief};
    line->used_options = 0;
    line->zip_folder[0] = '\0';
    line->zip_name = nullptr;
}

// Whole-value conversion; the program never changes its locale, so the
// decimal point is always ".".
bool parse_relief(const char* text, float* relief)
{
    if (text[0] == '\0') return false;
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    if (end == nullptr || *end != '\0') return false;
    *relief = value;
    return true;
}

// Looks the option up, marks its row and stores its value. Returns Run, or
// Failed after the option line (or silently for a bad relief).
ParseResult store_option(CommandLine* line, const char* option, const char* value)
{
    uint32_t row = kOptionCount;
    for (uint32_t i = 0; i < kOptionCount; ++i) {
        if (std::strcmp(option, kOptions[i].option) == 0) {
            row = i;
            break;
        }
    }
    if (row == kOptionCount || (kOptions[row].commands & line->command) == 0 ||
        (line->used_options & (1u << row)) != 0) {
        print_error("Unknown or duplicate option", option);
        return ParseResult::Failed;
    }
    line->used_options |= 1u << row;
    switch (row) {
    case kOptionOut:
    case kOptionOutput: line->output = value; break;
    case kOptionName: line->material.name = value; break;
    case kOptionAlbedo: line->material.albedo = value; break;
    case kOptionNormal: line->material.normal = value; break;
    case kOptionHeight: line->material.height = value; break;
    case kOptionAo: line->material.ao = value; break;
    case kOptionEmission: line->material.emission = value; break;
    case kOptionRelief:
        if (!parse_relief(value, &line->material.relief)) return ParseResult::Failed;
        break;
    case kOptionPanorama: line->panorama = value; break;
    default: break;
    }
    return ParseResult::Run;
}

bool find_zip_parts(CommandLine* line)
{
    const char* last = nullptr;
    if (!split_parent(line->output, line->zip_folder, &last)) return false;
    const char* extension = std::strrchr(last, '.');
    if (extension == nullptr || !equals_ignore_case(extension, ".zip")) return false;
    line->zip_name = last;
    return true;
}

// Runs one of the cooking commands on the started pool.
bool run_cook(const CommandLine& line, WorkerPool* pool, SimdPath path, OutputStage* stage)
{
    if (line.command == kCommandBuild) return cook_recipe(pool, path, stage, line.input);
    if (line.command == kCommandSky) return cook_sky(pool, path, stage, line.material.name, line.panorama, false);
    return cook_material(pool, path, stage, line.material, false);
}

bool run_command(const CommandLine& line, SimdPath path, OutputStage* stage)
{
    if (line.command == kCommandPackage) return package_level(stage, line.input, line.zip_name);

    // Too large for the stack; value-initialised, so it starts zeroed.
    const std::unique_ptr<WorkerPool> pool(new (std::nothrow) WorkerPool());
    if (pool == nullptr || !pool_start(pool.get(), 0)) return false;
    const bool cooked = run_cook(line, pool.get(), path, stage);
    pool_stop(pool.get());  // also after a failed cook
    return cooked;
}

// The one output stage of the process.
OutputStage g_stage;

}  // namespace

void print_usage()
{
    std::printf("%s\n", kUsage);
}

ParseResult parse_command_line(int argc, char** argv, CommandLine* line)
{
    if (argc < 2) return fail_with_usage();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            print_usage();
            return ParseResult::Help;
        }
    }
    const CommandWord* command = nullptr;
    for (const CommandWord& candidate : kCommands) {
        if (std::strcmp(argv[1], candidate.word) == 0) command = &candidate;
    }
    if (command == nullptr) return fail_with_usage();

    reset_command_line(line);
    line->command = command->bit;
    const int first = command->first_option;
    const bool has_input = command->bit == kCommandBuild || command->bit == kCommandPackage;
    if (has_input && argc < 3) return fail_with_usage();
    if ((argc - first) % 2 != 0 || first >= argc) return fail_with_usage();
    if (has_input) line->input = argv[2];

    for (int i = first; i < argc; i += 2) {
        if (store_option(line, argv[i], argv[i + 1]) != ParseResult::Run) return ParseResult::Failed;
    }

    if (line->output == nullptr) return fail_with_usage();
    if (command->bit == kCommandMaterial || command->bit == kCommandSky) {
        if (!is_valid_asset_name(line->material.name)) return fail_with_usage();
    }
    if (command->bit == kCommandSky && line->panorama == nullptr) return fail_with_usage();
    if (command->bit == kCommandPackage && !find_zip_parts(line)) {
        print_error("Expected ZIP output", line->output);
        return ParseResult::Failed;
    }
    return ParseResult::Run;
}

int run_command_line(int argc, char** argv, SimdPath path)
{
    CommandLine line;
    const ParseResult parsed = parse_command_line(argc, argv, &line);
    if (parsed == ParseResult::Help) return 0;
    if (parsed != ParseResult::Run) return 1;

    // A fresh stage for every run, also when one process runs several
    // command lines (the tests do).
    OutputStage* stage = &g_stage;
    std::memset(stage, 0, sizeof *stage);
    const char* folder = line.command == kCommandPackage ? line.zip_folder : line.output;
    if (!create_output_stage(stage, folder)) return 1;

    const bool ran = run_command(line, path, stage);
    return publish_output_stage(stage, ran) ? 0 : 1;
}
