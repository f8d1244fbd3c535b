// Writes the seed corpus and the mutation dictionary of one fuzz target:
//   fuzz_seeds TARGET SEED_FOLDER DICTIONARY_FILE
// Seeds are generated rather than kept in the repository, so they follow the
// fixture writers. Panorama seeds are prefixed by one selector byte (even:
// the rest is an .exr file, odd: an .hdr file), the format fuzz_panorama reads.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exr_writer.h"
#include "fixtures.h"
#include "hdr_writer.h"
#include "png_writer.h"

namespace {

// Builds the starting inputs of a fuzzer from literal text and from small image encoders. main
// stores the folder here, then picks one generator by target name; the generator passes each input
// to seed, which numbers the files through the shared g_count, and finishes by writing the
// dictionary. Text targets take their strings directly, while panorama and PNG images are encoded
// to one scratch file, read back and prefixed with a selector byte. g_folder has to be set before
// the first call of seed. A failed write suppresses the later ones and becomes exit code 1.
std::string g_folder;
int g_count = 0;

// Files are named /seed-000, /seed-001 and so on in call order, so reordering the calls renames
// the corpus. The counter advances even when the write fails.
bool seed(const std::string& bytes)
{
    char name[32];
    std::snprintf(name, sizeof name, "/seed-%03d", g_count++);
    return write_file(g_folder + name, bytes);
}

// Writes one quoted word per line. Bytes outside printable ASCII, quotes and backslashes become
// \xNN escapes, so a word can't end its own line or quotation early: the two bytes C3 A9 come out
// as "\xC3\xA9".
bool write_dictionary(const char* path, const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) {
        text += '"';
        // The unsigned type matters: where plain char is signed, byte C3 would be negative and
        // print as FFFFFFC3, cut short by the small buffer.
        for (unsigned char c : word) {
            char escaped[8];
            if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                text += escaped;
            } else {
                text += char(c);
            }
        }
        text += "\"\n";
    }
    return write_file(path, text);
}

bool path_seeds(const char* dictionary)
{
    const char* paths[] = {"textures/rock_color.dds",
                           ".cache/x",
                           "a..b",
                           "d/e/new",
                           "d/g",
                           "f/x",
                           "l/x",
                           "d/m",
                           "p",
                           "../x",
                           "a//b",
                           "/abs",
                           "C:/x",
                           "a\\b",
                           "a./b",
                           "a /b",
                           "out/",
                           "d/e/"};
    for (const char* p : paths) {
        if (!seed(p)) return false;
    }
    // Very long names are given ready-made, once as a single component and once as a directory
    // with a short file name, since mutation would take long to grow them from the short seeds.
    if (!seed(std::string(4095, 'a')) || !seed(std::string(300, 'b') + "/c")) return false;
    // The zero byte needs the counted constructor; a plain "\0" literal would convert to an empty
    // word.
    return write_dictionary(dictionary, {"/", "..", ".", "d", "d/e", "f", "l", "p", "d/m", "d/g", "\\", ":", " ",
                                         std::string(1, '\0'), "\x7F", "\xC3\xA9"});
}

// Radiance HDR with run-length scanlines, the form in which a full-size
// panorama stays small enough to mutate. Rows are runs of one value with a
// short literal stretch, so the decoder meets both run kinds.
std::string rle_hdr(int width, int height, const char* magic)
{
    // The blank line ends the header, and -Y before +X declares rows from top to bottom, each from
    // left to right.
    std::string out = std::string(magic) + "\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                      std::to_string(width) + "\n";
    for (int y = 0; y < height; ++y) {
        // Each run-length scanline opens with 2, 2 and the width, high byte first: 4096 gives 2,
        // 2, 16, 0. A reader compares this width with the one in the header.
        out += char(2);
        out += char(2);
        out += char(width >> 8);
        out += char(width & 0xFF);
        // Three mantissas and a shared exponent. Exponent 129 makes a mantissa of 128 stand for
        // about 1.0, so red moves between roughly 0.75 and 1.24 over 64 rows while the other
        // channels stay constant.
        const unsigned char texel[4] = {static_cast<unsigned char>(96 + y % 64), 128, 160, 129};
        // The format stores the four components of a scanline one after another, not interleaved
        // by texel, so each pass writes a complete row of one component.
        for (int c = 0; c < 4; ++c) {
            int x = 0;
            // A count byte up to 128 announces that many literal bytes. On every 256th row the
            // first four texels are written this way, counting up from the base value, and x
            // starts at 4 so that the runs fill only the remainder.
            if (y % 256 == 0) {
                out += char(4);
                for (int i = 0; i < 4; ++i) out += char(texel[c] + i);
                x = 4;
            }
            while (x < width) {
                // A count byte above 128 means one value repeated count minus 128 times, which
                // limits a run to 127. A 4096-wide row takes 32 full runs and one of 32, or 66
                // bytes per component.
                int run = width - x < 127 ? width - x : 127;
                out += char(128 + run);
                out += char(texel[c]);
                x += run;
            }
        }
    }
    return out;
}

bool panorama_seeds(const char* dictionary)
{
    const std::string scratch = make_scratch_folder("fuzz-seeds");
    if (scratch.empty()) return false;
    const std::string exr = scratch + "/seed.exr";
    const std::string hdr = scratch + "/seed.hdr";
    // The selector bytes are prepended with std::string(1, k), because a zero byte inside a plain
    // literal would end the string.
    const char kExr = 0, kHdr = 1;

    struct ExrSeed {
        int width, height;
        ExrWriteOptions options;
        float spike;  // one texel at this value, 0 for none
    };
    // The option sets differ in compression, sample type, layout and channels, so that the seeds
    // lead into different parts of an EXR reader. The compression numbers follow the EXR format: 1
    // is RLE, 2 single-line ZIP, 3 ZIP and 4 PIZ.
    ExrWriteOptions zip_half;
    zip_half.compression = 3;
    ExrWriteOptions tiled_float;
    tiled_float.type = ExrSampleType::Float;
    tiled_float.tiled = true;
    tiled_float.tile_size = 256;
    tiled_float.compression = 2;
    // Moves the data window away from the origin, with a negative x, so that code which assumes it
    // starts at 0, 0 is exercised.
    tiled_float.data_x = -100;
    tiled_float.data_y = 50;
    ExrWriteOptions piz_alpha;
    piz_alpha.compression = 4;
    piz_alpha.alpha = true;
    ExrWriteOptions luma_chroma;
    luma_chroma.compression = 3;
    luma_chroma.channels = "Y,RY,BY";
    ExrWriteOptions small_plain;
    ExrWriteOptions rle_uint;
    rle_uint.compression = 1;
    rle_uint.type = ExrSampleType::Uint;
    // The 70000 spike is paired with the float option set because a half float reaches only 65504.
    const ExrSeed exr_seeds[] = {
        {4096, 2048, zip_half, 0.0f},    {4096, 2048, tiled_float, 70000.0f}, {4096, 2048, piz_alpha, 0.0f},
        {4096, 2048, luma_chroma, 0.0f}, {64, 32, small_plain, 0.0f},         {16, 8, rle_uint, 0.0f},
    };
    bool ok = true;
    for (const ExrSeed& s : exr_seeds) {
        std::vector<float> rgb(size_t(s.width) * s.height * 3, 0.5f);
        // The image is flat 0.5 except for red on every 97th row, which repeats 0 to 16. The
        // compressors thus get both long constant stretches and changing data, and the files stay
        // small.
        for (int y = 0; y < s.height; y += 97) {
            for (int x = 0; x < s.width; ++x) rgb[(size_t(y) * s.width + x) * 3] = float(x % 17);
        }
        // Index 12345 is 3 x 4115, the red sample of the texel at row 1, column 19 of a 4096-wide
        // image. The small images have fewer samples than that (64 x 32 has 6144), so a spike may
        // only be set on a large one.
        if (s.spike != 0.0f) rgb[12345] = s.spike;
        // The scratch file is reused by each image, so it has to be read back before the next is
        // written. After a failure the && chain skips further writes, yet the loop runs on to the
        // cleanup below instead of returning early.
        ok = ok && write_exr(exr.c_str(), s.width, s.height, rgb.data(), s.options) &&
             seed(std::string(1, kExr) + read_file(exr));
    }

    std::vector<float> small(16 * 8 * 3, 2.0f);
    ok = ok && write_hdr(hdr.c_str(), 16, 8, small.data()) && seed(std::string(1, kHdr) + read_file(hdr));
    ok = ok && seed(std::string(1, kHdr) + rle_hdr(4096, 2048, "#?RADIANCE"));
    // One row more than the seed before, so the width is no longer twice the height, and with the
    // other signature line.
    ok = ok && seed(std::string(1, kHdr) + rle_hdr(4096, 2049, "#?RGBE"));
    // A header with no scanlines behind it: it announces 16384 x 32768, or 536870912 texels, in a
    // few dozen bytes, which tests how a reader treats a declared size it can't fill.
    ok = ok && seed(std::string(1, kHdr) + "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16384 +X 32768\n");
    // Reached on success and failure alike, because nothing after the folder is made returns
    // early.
    remove_tree(scratch);
    return ok && write_dictionary(dictionary, {"#?RADIANCE\n",
                                               "#?RGBE\n",
                                               "FORMAT=32-bit_rle_rgbe\n",
                                               "-Y 2048 +X 4096\n",
                                               "+Y ",
                                               "-X ",
                                               "\x76\x2F\x31\x01",
                                               "channels",
                                               "chlist",
                                               "compression",
                                               "dataWindow",
                                               "box2i",
                                               "tiles",
                                               "tiledesc",
                                               "lineOrder",
                                               "R",
                                               "G",
                                               "B",
                                               "A",
                                               "half",
                                               "float"});
}

bool recipe_seeds(const char* dictionary)
{
    // Besides ordinary recipes the list has repeated keys, material names that differ only in
    // case, a relief given as a string, parent steps in a path, text after the closing brace and a
    // leading UTF-8 byte order mark. A new recipe feature needs a line here to be reached quickly.
    const char* recipes[] = {
        R"({"version": 1, "materials": [{"name": "rock", "albedo": "src/rock.png"}]})",
        R"({"version": 1.0, "materials": [{"name": "rock", "albedo": "src/rock.png", "height": "src/h.png",
            "ao": "src/ao.png", "emission": "src/e.png", "relief": 0.5},
           {"name": "Moss-2", "albedo": "src/moss.png", "normal": "src/n.png", "relief": 1}],
           "sky": {"name": "day", "panorama": "src/day.exr"}})",
        R"({"version": 1e0, "sky": {"name": "night_1", "panorama": "src/night.hdr"}})",
        R"({"version": 1, "materials": [], "sky": {"name": "s", "panorama": "link/x.hdr"}})",
        R"({"version": 1, "materials": [{"name": "a", "albedo": "../x.png"}, {"name": "A", "albedo": "x.png"}]})",
        R"({"version": 1, "materials": [{"name": "a", "albedo": "file/x.png"}, {"name": "b", "albedo": "src/root"}]})",
        R"({"version": 1, "materials": [{"name": "a", "albedo": "x.png", "relief": "0.1", "roughness": 1}]})",
        "\xEF\xBB\xBF{\"version\": 1, \"sky\": {\"name\": \"d\", \"panorama\": \"p.exr\"}} ",
        R"({"version": 2, "materials": {}})",
        R"({"version": 1, "version": 1, "sky": {"name": "d", "name": "e", "panorama": "p.exr"}} x)",
    };
    for (const char* r : recipes) {
        if (!seed(r)) return false;
    }
    // Builds materials m0 to m32, 33 in all, one more than the 32 per level that make_sample_game
    // allows. The comma goes before each entry but the first, and the closing brackets are added
    // when the seed is written.
    std::string many = R"({"version": 1, "sky": {"name": "sky", "panorama": "src/p.exr"}, "materials": [)";
    for (int i = 0; i < 33; ++i) {
        many += (i ? ", " : "") + std::string(R"({"name": "m)") + std::to_string(i) + R"(", "albedo": "src/a.png"})";
    }
    if (!seed(many + "]}")) return false;
    return write_dictionary(dictionary, {"\"version\"",  "\"materials\"", "\"sky\"",      "\"name\"",
                                         "\"albedo\"",   "\"normal\"",    "\"height\"",   "\"ao\"",
                                         "\"emission\"", "\"relief\"",    "\"panorama\"", "src/",
                                         "link/",        "file/",         "src/root",     "..",
                                         "//",           "\\u0000",       "1e0",          "-0",
                                         "null",         "true",          "[]",           "{}",
                                         "\xEF\xBB\xBF"});
}

bool package_seeds(const char* dictionary)
{
    const char* levels[] = {
        R"({"version": 1})",
        R"({"version": 1, "textures": [{"color": "textures/rock_color.dds", "normal": "textures/rock_normal.dds"},
            {"color": "textures/rock_color.dds"}, {"color": "textures/Rock_color.dds"}, {}],
            "fluidMaterial": {"normal": "textures/rock_normal.dds"},
            "skybox": {"sky": "sky/day_sky.dds", "diffuse": "sky/day_diffuse.dds", "specular": "sky/day_specular.dds"}})",
        R"({"version": 2.0, "materials": [{"color": "textures/rock_color.dds"}], "textures": 5})",
        R"({"version": 2, "textures": []})",
        R"({"version": 1, "skybox": {"sky": "sky/day_sky.dds", "diffuse": "sky/day_diffuse.dds"}})",
        R"({"version": 1, "textures": [{"color": "textures/short.dds"}, {"color": "textures/nomagic.dds"}]})",
        R"({"version": 1, "textures": [{"color": "textures/link.dds"}, {"color": "textures/dir.dds"}]})",
        R"({"version": 1, "textures": [{"color": "TEXTURES/A.DDS"}, {"color": "root/etc/x.dds"}, {"color": "t\u00e9.dds"}]})",
        R"({"version": 3, "textures": [{"color": "../level/textures/rock_color.dds"}]})",
        "\xEF\xBB\xBF{\"version\": 1, \"textures\": [{\"color\": \"textures/rock_color.dds\"}]}",
    };
    for (const char* l : levels) {
        if (!seed(l)) return false;
    }
    // Keys are quoted, but paths are bare so that they can be spliced inside an existing JSON
    // string.
    return write_dictionary(dictionary, {"\"version\"",
                                         "\"textures\"",
                                         "\"materials\"",
                                         "\"fluidMaterial\"",
                                         "\"skybox\"",
                                         "\"color\"",
                                         "\"normal\"",
                                         "\"sky\"",
                                         "\"diffuse\"",
                                         "\"specular\"",
                                         "textures/rock_color.dds",
                                         "textures/Rock_color.dds",
                                         "sky/day_sky.dds",
                                         "textures/short.dds",
                                         "textures/nomagic.dds",
                                         "textures/link.dds",
                                         "textures/dir.dds",
                                         "root/",
                                         ".dds",
                                         "..",
                                         "//",
                                         "\\u0000",
                                         "\\u007f",
                                         "2.0",
                                         "null",
                                         "[]",
                                         "{}"});
}

// PNG seeds are prefixed by one kind byte (0 albedo, 1 height, 2 normal, 3
// ao, 4 emission), the format fuzz_png reads.
bool png_seeds(const char* dictionary)
{
    const std::string scratch = make_scratch_folder("fuzz-seeds");
    if (scratch.empty()) return false;
    const std::string png = scratch + "/seed.png";
    struct PngSeed {
        char kind;
        int width, height, channels, bit_depth;
        uint16_t base[4];  // per channel; 16-bit seeds use it as is, 8-bit ones take the low byte
        int tinted;        // texels with a small tint in the first channel
    };
    // The rows combine kinds with 8 and 16 bits and one to four channels. Two depart from the 1024
    // x 1024 size: one is a single column short and one is only 16 x 16. Channels may not exceed
    // 4, the length of base.
    const PngSeed seeds[] = {
        {0, 1024, 1024, 3, 8, {200, 120, 40, 0}, 0},  {0, 1024, 1024, 4, 16, {50000, 1000, 65535, 3}, 0},
        {1, 1024, 1024, 1, 8, {128, 0, 0, 0}, 0},     {1, 1024, 1024, 3, 16, {30000, 30000, 30000, 0}, 200},
        {2, 1024, 1024, 3, 8, {128, 128, 255, 0}, 0}, {2, 1024, 1024, 3, 16, {32768, 32768, 32768, 0}, 0},
        {3, 1024, 1024, 2, 8, {255, 7, 0, 0}, 0},     {4, 1024, 1024, 3, 8, {10, 10, 10, 0}, 11000},
        {0, 1023, 1024, 3, 8, {1, 2, 3, 0}, 0},       {3, 16, 16, 1, 8, {9, 0, 0, 0}, 0},
    };
    bool ok = true;
    for (const PngSeed& s : seeds) {
        const size_t count = size_t(s.width) * s.height * s.channels;
        std::vector<uint16_t> wide(count);
        std::vector<uint8_t> narrow(count);
        for (size_t i = 0; i < count; ++i) {
            uint16_t v = s.base[i % s.channels];
            // Raises the first channel of the first tinted texels, by 20 at 8 bits or 5000 at 16.
            // The grey height seed thus has 200 texels of 35000, 30000, 30000, and the emission
            // seed 11000 texels of 30, 10, 10, about 1 percent of the image.
            if (i % s.channels == 0 && int(i / s.channels) < s.tinted) v = uint16_t(v + (s.bit_depth == 8 ? 20 : 5000));
            // Flips the lowest bit in all channels of texels 0, 1024, 2048 and 3072, as far as
            // they lie in the first four rows. At a width of 1024 that is the first column, so an
            // otherwise flat image isn't perfectly constant: 255 becomes 254 there.
            if ((i / s.channels) % 1024 == 0 && i / s.channels < size_t(s.width) * 4) v = uint16_t(v ^ 1);
            wide[i] = v;
            narrow[i] = uint8_t(v);
        }
        // The cast gives both branches a common type; pointers to uint8_t and uint16_t have none
        // of their own.
        const void* samples = s.bit_depth == 8 ? static_cast<const void*>(narrow.data()) : wide.data();
        ok = ok && write_png(png.c_str(), s.width, s.height, s.channels, s.bit_depth, samples) &&
             seed(std::string(1, s.kind) + read_file(png));
    }
    // Two inputs that aren't images: a bare PNG signature with no chunks under the albedo kind,
    // and under the ao kind bytes that don't begin with that signature.
    ok = ok && seed(std::string(1, 0) + "\x89PNG\r\n\x1a\n") && seed(std::string(1, 3) + "\xFF\xD8\xFF\xE0 not a png");
    remove_tree(scratch);
    // The explicit length 4 is needed since the word starts with a zero byte. Read high byte
    // first, as PNG stores its sizes, it is 4 x 256 = 1024, the side of most seeds.
    return ok && write_dictionary(dictionary, {"\x89PNG\r\n\x1A\n", "IHDR", "IDAT", "IEND", "PLTE", "tRNS", "gAMA",
                                               "iCCP", std::string("\x00\x00\x04\x00", 4)});
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: fuzz_seeds TARGET SEED_FOLDER DICTIONARY_FILE\n");
        return 1;
    }
    // Has to come before the dispatch, because seed builds its file names from this folder.
    g_folder = argv[2];
    const std::string target = argv[1];
    // Left unset because each known target assigns it and the unknown one returns before it is
    // read. A new target needs its own branch here and a matching generator.
    bool ok;
    if (target == "fuzz_paths") {
        ok = path_seeds(argv[3]);
    } else if (target == "fuzz_panorama") {
        ok = panorama_seeds(argv[3]);
    } else if (target == "fuzz_recipe") {
        ok = recipe_seeds(argv[3]);
    } else if (target == "fuzz_package") {
        ok = package_seeds(argv[3]);
    } else if (target == "fuzz_png") {
        ok = png_seeds(argv[3]);
    } else {
        std::fprintf(stderr, "fuzz_seeds: no seeds for %s\n", argv[1]);
        return 1;
    }
    // Seeds written before the failure stay in the folder, so the exit code, not the presence of
    // files, tells whether the corpus is complete.
    if (!ok) std::fprintf(stderr, "fuzz_seeds: could not write the seeds of %s\n", argv[1]);
    return ok ? 0 : 1;
}
