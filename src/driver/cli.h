// Command line and dispatch: the four commands, their options, the usage
// text and the exit status. The only unit that knows about arguments.
// Caller: the program entry (main.cpp); the tests call the parser directly.
#pragma once
#include <cstdint>

#include "common/paths.h"
#include "material/material_cook.h"
#include "simd/simd_path.h"

// One bit per command; the option table lists the commands that accept each option.
enum CommandBit : uint32_t {
    kCommandMaterial = 1,
    kCommandSky = 2,
    kCommandBuild = 4,
    kCommandPackage = 8,
};

constexpr uint32_t kOptionCount = 10;

// The parse state of one run. Every string points into the argument vector.
struct CommandLine {
    uint32_t command;                // one CommandBit
    const char* input;               // position 2: the recipe of build, the level file of package
    const char* output;              // --out, or --output for package
    const char* panorama;            // --panorama
    MaterialSpec material;           // --name, --albedo, --normal, --height, --ao, --emission, --relief
    uint32_t used_options;           // one bit per option table row
    char zip_folder[kPathCapacity];  // package: the folder of the ZIP ("." when none)
    const char* zip_name;            // package: the ZIP's last path component, inside output
};

enum class ParseResult {
    Run,     // the command line is complete; run the command
    Help,    // the usage was printed on request: exit 0
    Failed,  // the usage or an error line was printed (or, for --relief, nothing): exit 1
};

// Reads the whole command line into line, printing the usage or an error line
// where the command line is refused. Touches nothing on disk.
ParseResult parse_command_line(int argc, char** argv, CommandLine* line);

// Runs one command line, encoding with the codec kernels of path; returns
// the exit status (0 or 1).
int run_command_line(int argc, char** argv, SimdPath path);

// Writes the five usage lines to stdout.
void print_usage();
