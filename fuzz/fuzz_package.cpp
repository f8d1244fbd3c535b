// Fuzzes the level packager: the bytes are level.json in a scratch level
// folder holding small fake DDS textures, a file without the DDS magic, a
// short one, a folder and a link named like textures, a link out of the
// tree and a preview picture. After the run the output folder must hold
// either nothing (failure) or a ZIP whose "level.json" is the input byte for
// byte and whose other entries are "preview.jpg" and DDS files of the level
// folder under safe ASCII names, each once, each equal to its source.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "common/paths.h"
#include "common/stage.h"
#include "fixtures.h"
#include "fuzz_checks.h"
#include "level/package.h"

namespace {

std::string g_scratch;
std::string g_level_folder;
std::string g_level_path;
std::string g_output_folder;
OutputStage g_stage;

// A DDS file as far as the packager looks: the magic and at least 148 bytes.
std::string fake_dds(char fill, size_t size)
{
    std::string bytes(size, fill);
    std::memcpy(bytes.data(), "DDS ", 4);
    return bytes;
}

std::string entry_bytes(zip_t* archive, zip_int64_t index, zip_uint64_t size)
{
    std::string bytes(size, '\0');
    zip_file_t* entry = zip_fopen_index(archive, zip_uint64_t(index), 0);
    require(entry != nullptr, "archive entry cannot be opened");
    require(zip_fread(entry, bytes.data(), size) == zip_int64_t(size), "archive entry cannot be read");
    zip_fclose(entry);
    return bytes;
}

void check_archive(const std::string& zip_path, const uint8_t* data, size_t size)
{
    int error = 0;
    zip_t* archive = zip_open(zip_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    require(archive != nullptr, "published archive is not a valid ZIP");
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    require(count >= 1 && count <= 71, "archive entry count outside 1..71");
    std::set<std::string> names;
    bool level_seen = false;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        require(zip_stat_index(archive, zip_uint64_t(i), 0, &st) == 0, "archive entry without stat");
        const std::string name = st.name;
        require(names.insert(name).second, "archive entry named twice");
        const std::string bytes = entry_bytes(archive, i, st.size);
        if (name == "level.json") {
            level_seen = true;
            require(bytes == std::string(reinterpret_cast<const char*>(data), size), "level.json not archived as is");
            continue;
        }
        require(is_safe_relative_path(name.c_str()), "archive entry under an unsafe name");
        for (unsigned char c : name) require(c < 0x7F, "archive entry under a non-ASCII name");
        if (name == "preview.jpg") {
            require(bytes.size() >= 3 && std::memcmp(bytes.data(), "\xFF\xD8\xFF", 3) == 0, "preview is no JPEG");
        } else {
            require(name.size() >= 5 && name.compare(name.size() - 4, 4, ".dds") == 0, "entry is not a .dds");
            require(bytes.size() >= 148 && std::memcmp(bytes.data(), "DDS ", 4) == 0, "DDS entry without header");
        }
        std::string source;
        require(read_file(g_level_folder + "/" + name, &source) && bytes == source,
                "archive entry differs from its source");
    }
    require(level_seen, "archive without level.json");
    zip_close(archive);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_scratch = make_scratch_folder("fuzz-package");
    if (g_scratch.empty()) std::abort();
    g_level_folder = g_scratch + "/level";
    g_level_path = g_level_folder + "/level.json";
    g_output_folder = g_scratch + "/out";
    auto at = [](const char* name) { return g_level_folder + "/" + name; };
    mkdir(g_level_folder.c_str(), 0777);
    mkdir(at("textures").c_str(), 0777);
    mkdir(at("sky").c_str(), 0777);
    mkdir(at("textures/dir.dds").c_str(), 0777);
    write_input(at("textures/rock_color.dds"), fake_dds('c', 148));
    write_input(at("textures/rock_normal.dds"), fake_dds('n', 200));
    write_input(at("textures/Rock_color.dds"), fake_dds('C', 300));
    write_input(at("sky/day_sky.dds"), fake_dds('s', 148));
    write_input(at("sky/day_diffuse.dds"), fake_dds('d', 160));
    write_input(at("sky/day_specular.dds"), fake_dds('p', 170));
    write_input(at("textures/short.dds"), fake_dds('x', 147));
    write_input(at("textures/nomagic.dds"), std::string(400, 'm'));
    write_input(at("preview.jpg"), std::string("\xFF\xD8\xFF\xE0", 4) + std::string(60, 'j'));
    if (symlink("rock_color.dds", at("textures/link.dds").c_str()) != 0) std::abort();
    if (symlink("/", at("root").c_str()) != 0) std::abort();
    std::atexit([] { remove_tree(g_scratch); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    write_input(g_level_path, data, size);
    if (!create_output_stage(&g_stage, g_output_folder.c_str())) std::abort();
    const bool packaged = package_level(&g_stage, g_level_path.c_str(), "map.zip");
    const bool published = publish_output_stage(&g_stage, packaged);
    require(published == packaged, "publish disagrees with the package result");
    const std::string zip_path = g_output_folder + "/map.zip";
    if (packaged) {
        check_archive(zip_path, data, size);
        unlink(zip_path.c_str());
    }
    // Nothing else may be left in the output folder: no partial archive, no
    // staging folder.
    require(std::filesystem::is_empty(g_output_folder), "output folder not empty after the run");
    return 0;
}
