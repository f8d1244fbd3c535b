// The package command: which entries the map archive holds and in what
// order, the exact lines of every refusal, the byte limits of DDS files and
// of the whole archive, and that a failed run publishes nothing.
#include <gtest/gtest.h>

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "capture_output.h"
#include "common/stage.h"
#include "fixtures.h"
#include "posix_files.h"
#include "level/package.h"

namespace {

// Runs package_level on real folders and checks what it prints to stderr, whether it succeeds and
// what archive is left in out/. The Package fixture gives each test a scratch folder; a test
// writes a level file and textures, calls run(), then reads ok and the zip, both of which reflect
// the latest run. Archives are read in two ways: a hand-written header walk gives entry names and
// raw fields, and libzip gives the unpacked contents. PackageFailure sends a table of bad levels
// through the same fixture, with an earlier archive in place that has to survive.
constexpr size_t kMaxDdsBytes = 8388916;

// Lengths and packed stamps as stored in the headers. They come from the central directory, except
// local_extra, which the entry's local header records separately.
struct RawEntry {
    std::string name;
    uint16_t method;
    uint16_t flags;
    uint16_t local_extra;
    uint16_t central_extra;
    uint16_t comment;
    uint16_t dos_time;
    uint16_t dos_date;
};

// valid turns true only after the whole directory has been walked. An early return leaves it false
// and may leave some entries behind, so check it before relying on the other fields.
struct RawArchive {
    bool valid = false;
    uint16_t comment = 0;
    std::vector<RawEntry> entries;
};

uint16_t u16(const std::string& b, size_t at)
{
    // Zip fields are little-endian. Without the uint8_t casts a byte such as 0xFF could be a
    // negative char and its sign bits would fill the high half. There is no bounds check here;
    // callers make sure the bytes exist.
    return (uint16_t)((uint8_t)b[at] | (uint8_t)b[at + 1] << 8);
}
uint32_t u32(const std::string& b, size_t at)
{
    // The cast comes before the shift because a uint16_t would be promoted to signed int, which a
    // high half of 0x8000 or more would overflow. The bytes 50 4B 05 06 read as 0x06054b50.
    return u16(b, at) | (uint32_t)u16(b, at + 2) << 16;
}

// Walks the central directory and each local header by hand, so header
// fields libzip would hide (extra fields, comments, flags) can be checked.
RawArchive parse_archive(const std::string& bytes)
{
    RawArchive archive;
    // The end record takes 22 bytes when the archive has no comment. The check also keeps the
    // subtraction below from wrapping on short or empty input, which is what a missing archive may
    // give.
    if (bytes.size() < 22) return archive;
    size_t end = bytes.size() - 22;
    if (u32(bytes, end) != 0x06054b50) return archive;  // only archives without a comment end this way
    archive.comment = u16(bytes, end + 20);
    // The end record holds the entry count at offset 10 and the start of the central directory at
    // offset 16.
    uint16_t count = u16(bytes, end + 10);
    size_t at = u32(bytes, end + 16);
    for (uint16_t i = 0; i < count; ++i) {
        // 46 bytes is the fixed part of a central header; the name, extra field and comment follow
        // it.
        if (at + 46 > bytes.size() || u32(bytes, at) != 0x02014b50) return archive;
        RawEntry entry;
        entry.flags = u16(bytes, at + 8);
        entry.method = u16(bytes, at + 10);
        entry.dos_time = u16(bytes, at + 12);
        entry.dos_date = u16(bytes, at + 14);
        uint16_t name_length = u16(bytes, at + 28);
        entry.central_extra = u16(bytes, at + 30);
        entry.comment = u16(bytes, at + 32);
        // The central header stores where the entry's local header begins. That header has a fixed
        // part of 30 bytes and its own extra length, which can differ from the central one.
        size_t local = u32(bytes, at + 42);
        entry.name = bytes.substr(at + 46, name_length);
        if (local + 30 > bytes.size() || u32(bytes, local) != 0x04034b50) return archive;
        entry.local_extra = u16(bytes, local + 28);
        archive.entries.push_back(entry);
        // Steps over the three variable-length parts to the next header. For level.json without
        // extras that is 46 + 10 = 56 bytes.
        at += 46 + name_length + entry.central_extra + entry.comment;
    }
    archive.valid = true;
    return archive;
}

class Package : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Makes the level folder but not out/, which is left to the stage or to a test that needs
        // something in it beforehand. A fatal failure here keeps the test body from running.
        dir = make_scratch_folder("package");
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(mkdir(path("level").c_str(), 0777), 0);
        level_path = path("level/level.json");
        zip_path = path("out/map.zip");
    }
    void TearDown() override { remove_tree(dir); }

    std::string path(const std::string& rel) const { return dir + "/" + rel; }

    void write(const std::string& rel, const std::string& bytes) const
    {
        std::string full = path(rel);
        // Creates the missing parents one by one, starting after the scratch folder's own path:
        // level/t/0.dds makes level, then level/t. The mkdir result is ignored because the folder
        // often exists already; a real failure shows up when the file is written.
        for (size_t slash = full.find('/', dir.size() + 1); slash != std::string::npos;
             slash = full.find('/', slash + 1)) {
            mkdir(full.substr(0, slash).c_str(), 0777);
        }
        EXPECT_TRUE(write_file(full, bytes)) << full;
    }

    // A file the package takes for a DDS texture: the magic, then padding.
    void write_dds(const std::string& rel, size_t size = 148, char fill = 0) const
    {
        std::string bytes(size, fill);
        // Copies no more than size bytes, so a size below 4 stays inside the string and gives a
        // cut-off magic.
        std::memcpy(bytes.data(), "DDS ", size < 4 ? size : 4);
        write("level/" + rel, bytes);
    }

    void write_level(const std::string& json) const { write("level/level.json", json); }

    // Runs the package command's body with a fresh stage on out/ and
    // publishes (or discards) like the driver; returns its stderr lines.
    std::string run(const std::string& level = std::string())
    {
        auto stage = std::make_unique<OutputStage>();
        EXPECT_TRUE(create_output_stage(stage.get(), path("out").c_str()));
        // Capture begins once the stage exists, so the returned text holds what packaging and
        // publishing print. An empty level argument stands for the fixture's own level file.
        OutputCapture capture(Stream::error);
        ok = package_level(stage.get(), (level.empty() ? level_path : level).c_str(), "map.zip");
        // Publishing is told whether packaging succeeded, and a false value discards the staged
        // output. Its result must agree with ok, so a publish that fails after good packaging also
        // fails the test.
        bool published = publish_output_stage(stage.get(), ok);
        std::string lines = capture.finish();
        EXPECT_EQ(published, ok);
        return lines;
    }

    // Names come in central directory order, which is the order the tests compare. An archive that
    // cannot be parsed gives a short or empty list, so the mismatch shows up there.
    std::vector<std::string> entry_names() const
    {
        std::vector<std::string> names;
        for (const RawEntry& entry : parse_archive(read_file(zip_path)).entries) names.push_back(entry.name);
        return names;
    }

    // Returns a marker text instead of raising a failure, so the caller's comparison prints what
    // went wrong. ZIP_CHECKCONS asks libzip for stricter consistency checks while opening.
    std::string entry_bytes(const std::string& name) const
    {
        int error = 0;
        zip_t* archive = zip_open(zip_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (!archive) return "<no archive>";
        std::string bytes = "<no entry>";
        zip_stat_t st;
        zip_file_t* file = nullptr;
        // The entry is opened only if its size could be read, and file stays null otherwise, so
        // there is nothing to close on that path.
        if (zip_stat(archive, name.c_str(), 0, &st) == 0 && (file = zip_fopen(archive, name.c_str(), 0))) {
            bytes.assign(st.size, '\0');
            // zip_fread returns a signed count, -1 on error, so the size is cast to the signed
            // type before comparing.
            if (zip_fread(file, bytes.data(), st.size) != (zip_int64_t)st.size) bytes = "<short read>";
            zip_fclose(file);
        }
        zip_close(archive);
        return bytes;
    }

    bool zip_exists() const { return access(zip_path.c_str(), F_OK) == 0; }

    // The output folder holds nothing but what an earlier run left there.
    void expect_out_folder_holds(const std::vector<std::string>& names) const
    {
        // Directory iteration has no defined order and the list is not sorted. That works because
        // the callers expect a single name; a longer list would need sorting first. Leftover
        // temporary files would show up here too.
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path("out"))) {
            found.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(found, names);
    }

    std::string dir, level_path, zip_path;
    bool ok = false;
};

TEST_F(Package, version_1_without_textures_archives_only_the_level_file_and_preview)
{
    write_level("{\"version\": 1}");
    EXPECT_EQ(run(), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(entry_names(), std::vector<std::string>{"level.json"});

    // The explicit length is 4 signature bytes plus 10 characters. The second run also replaces
    // the archive of the first.
    write("level/preview.jpg", std::string("\xFF\xD8\xFF\xE0 jpeg body", 14));
    EXPECT_EQ(run(), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"level.json", "preview.jpg"}));
    EXPECT_EQ(entry_bytes("preview.jpg"), std::string("\xFF\xD8\xFF\xE0 jpeg body", 14));
}

TEST_F(Package, version_2_archives_materials_fluid_and_sky_in_order_each_path_once)
{
    for (const char* name :
         {"textures/rock_color.dds", "textures/rock_normal.dds", "textures/moss_color.dds", "textures/water_color.dds",
          "textures/water_normal.dds", "sky/alps_sky.dds", "sky/alps_diffuse.dds", "sky/alps_specular.dds"}) {
        // The fill byte is the first letter of the path, t or s, so sky files differ in content
        // from texture files and a mix-up between them shows in the byte comparison.
        write_dds(name, 300, name[0]);
    }
    // A byte-order mark, a repeated path, a texture object without keys,
    // and a version 1 "textures" key that version 2 ignores.
    const std::string level =
        "\xEF\xBB\xBF{\"version\": 2.0, \"name\": \"Forest\",\n"
        " \"textures\": [{\"color\": \"missing.dds\"}],\n"
        " \"materials\": [{\"color\": \"textures/rock_color.dds\", \"normal\": \"textures/rock_normal.dds\"},\n"
        "                {\"color\": \"textures/moss_color.dds\", \"normal\": \"textures/rock_normal.dds\"},\n"
        "                {\"roughness\": 0.5}],\n"
        " \"fluidMaterial\": {\"normal\": \"textures/water_normal.dds\", \"color\": \"textures/water_color.dds\"},\n"
        " \"skybox\": {\"specular\": \"sky/alps_specular.dds\", \"sky\": \"sky/alps_sky.dds\", "
        "\"diffuse\": \"sky/alps_diffuse.dds\"}}\n";
    write_level(level);
    EXPECT_EQ(run(), "");
    ASSERT_TRUE(ok);
    // The order follows fixed keys, not the JSON text: color precedes normal, and sky, diffuse,
    // specular come in that order although the level lists them differently. rock_normal.dds
    // appears once, at its first use. missing.dds does not exist, so reading the version 1 key
    // would fail the run.
    EXPECT_EQ(entry_names(), (std::vector<std::string>{
                                 "level.json", "textures/rock_color.dds", "textures/rock_normal.dds",
                                 "textures/moss_color.dds", "textures/water_color.dds", "textures/water_normal.dds",
                                 "sky/alps_sky.dds", "sky/alps_diffuse.dds", "sky/alps_specular.dds"}));
    // The level file is archived byte for byte, with its byte-order mark.
    EXPECT_EQ(entry_bytes("level.json"), level);
    EXPECT_EQ(entry_bytes("sky/alps_diffuse.dds"), read_file(path("level/sky/alps_diffuse.dds")));
    expect_out_folder_holds({"map.zip"});
}

TEST_F(Package, version_1_reads_textures_and_ignores_materials)
{
    write_dds("a.dds");
    // b.dds is not on disk, so the run could not succeed if version 1 looked at materials.
    write_level("{\"version\": 1, \"textures\": [{\"color\": \"a.dds\"}], \"materials\": [{\"color\": \"b.dds\"}]}");
    EXPECT_EQ(run(), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"level.json", "a.dds"}));
}

TEST_F(Package, archives_one_file_named_by_two_spellings_under_each_name)
{
#ifdef _WIN32
    GTEST_SKIP() << "file names that differ only in case name one file on Windows";
#endif
    write_dds("tex/a.dds");
    // The hard link gives one file two names. Duplicates are recognised by path text rather than
    // by file identity, so both names become entries.
    ASSERT_EQ(link(path("level/tex/a.dds").c_str(), path("level/tex/A.dds").c_str()), 0);
    write_level("{\"version\": 1, \"textures\": [{\"color\": \"tex/a.dds\", \"normal\": \"tex/A.dds\"}]}");
    EXPECT_EQ(run(), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"level.json", "tex/a.dds", "tex/A.dds"}));
}

TEST_F(Package, entries_are_deflated_stamped_with_the_packaging_time_and_carry_no_extras)
{
    write_dds("a.dds", 4096);
    write_dds("b.dds", kMaxDdsBytes, 'x');
    write("level/preview.jpg", "\xFF\xD8\xFF");
    write_level("{\"version\": 1, \"textures\": [{\"color\": \"a.dds\", \"normal\": \"b.dds\"}]}");
    // The clock is read on both sides of the run because the exact moment of stamping is unknown.
    time_t before = time(nullptr);
    EXPECT_EQ(run(), "");
    time_t after = time(nullptr);
    ASSERT_TRUE(ok);

    RawArchive archive = parse_archive(read_file(zip_path));
    ASSERT_TRUE(archive.valid);
    EXPECT_EQ(archive.comment, 0);
    // The level file, two textures and the preview.
    ASSERT_EQ(archive.entries.size(), 4u);
    for (const RawEntry& entry : archive.entries) {
        // Method 8 is deflate. It is expected even for the three-byte preview, where compression
        // gains nothing.
        EXPECT_EQ(entry.method, 8) << entry.name;
        EXPECT_EQ(entry.local_extra, 0) << entry.name;
        EXPECT_EQ(entry.central_extra, 0) << entry.name;
        EXPECT_EQ(entry.comment, 0) << entry.name;
        EXPECT_EQ(entry.flags & 0x0800, 0) << entry.name;  // plain ASCII names, no UTF-8 flag
        // DOS time of day has two-second steps; accept any stamp from before to after the run.
        bool stamped = false;
        // Two extra seconds at either end absorb the rounding: a file stamped at second 7 is
        // stored as 3 and reads back as second 6.
        for (time_t t = before - 2; t <= after + 2; ++t) {
            struct tm local;
            localtime_r(&t, &local);
            // Hours start at bit 11, minutes at bit 5, and the low five bits hold half the
            // seconds: 13:45:31 packs to 26624 + 1440 + 15 = 28079. The stamp is in local time.
            uint16_t dos_time = (uint16_t)(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
            // DOS years count from 1980 while tm_year counts from 1900, hence the 80; tm_mon
            // starts at 0 but DOS months start at 1.
            uint16_t dos_date = (uint16_t)((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
            stamped = stamped || (entry.dos_time == dos_time && entry.dos_date == dos_date);
        }
        EXPECT_TRUE(stamped) << entry.name;
    }
}

TEST_F(Package, accepts_dds_files_at_both_size_limits)
{
    write_dds("small.dds", 148);
    write_dds("large.dds", kMaxDdsBytes);
    write_level("{\"version\": 1, \"textures\": [{\"color\": \"small.dds\", \"normal\": \"large.dds\"}]}");
    EXPECT_EQ(run(), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(entry_bytes("large.dds").size(), kMaxDdsBytes);
}

TEST_F(Package, accepts_69_distinct_paths_and_refuses_the_70th)
{
    std::string list;
    for (int i = 0; i < 70; ++i) {
        std::string name = "t/" + std::to_string(i) + ".dds";
        write_dds(name);
        // Each object repeats t/0.dds as its normal. Repeats do not use up the limit, otherwise
        // the refusal would come long before t/69.dds.
        list += std::string(i ? "," : "") + "{\"color\": \"" + name + "\", \"normal\": \"t/0.dds\"}";
    }
    write_level("{\"version\": 1, \"textures\": [" + list + "]}");
    EXPECT_EQ(run(), "Invalid DDS path: t/69.dds\nCannot package level: " + level_path + "\n");
    EXPECT_FALSE(ok);

    // Cuts the last object off the list. The comma inside an object is followed by a space, so the
    // pattern matches only between objects.
    list.resize(list.rfind(",{"));
    write_level("{\"version\": 1, \"textures\": [" + list + "]}");
    EXPECT_EQ(run(), "");
    EXPECT_TRUE(ok);
    // 69 textures plus level.json.
    EXPECT_EQ(entry_names().size(), 70u);
}

TEST_F(Package, refuses_more_than_128_mib_of_entries)
{
    // Sixteen largest DDS files pass 128 MiB together; hard links keep the test's disk use small.
    write_dds("t/0.dds", kMaxDdsBytes);
    std::string list = "{\"color\": \"t/0.dds\"}";
    for (int i = 1; i < 16; ++i) {
        std::string name = "t/" + std::to_string(i) + ".dds";
        ASSERT_EQ(link(path("level/t/0.dds").c_str(), path("level/" + name).c_str()), 0);
        list += ",{\"color\": \"" + name + "\"}";
    }
    write_level("{\"version\": 1, \"textures\": [" + list + "]}");
    // Fifteen files come to 125833740 bytes and fit; the sixteenth brings the sum to 134222656,
    // which is 4928 over 128 MiB. The files are nearly all zeros and would deflate to very little,
    // so the limit counts unpacked sizes.
    EXPECT_EQ(run(), "Cannot package DDS: " + path("level") + "/t/15.dds\nCannot package level: " + level_path + "\n");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(zip_exists());
}

// One row of the refusal table. The pointers refer to string literals, which outlive the tests,
// and the label is printed when a row does not match.
struct FailureCase {
    const char* what;
    const char* level;  // level.json text
    const char* lines;  // expected stderr, with $L for the level file path and $D for the level folder
};

class PackageFailure : public Package, public ::testing::WithParamInterface<FailureCase> {};

std::string expand(std::string text, const std::string& level_path, const std::string& level_folder)
{
    // Each search starts again from the beginning, so a replacement path must not contain the
    // marker it replaces, or the loop would not end.
    for (size_t at; (at = text.find("$L")) != std::string::npos;) text.replace(at, 2, level_path);
    for (size_t at; (at = text.find("$D")) != std::string::npos;) text.replace(at, 2, level_folder);
    return text;
}

TEST_P(PackageFailure, prints_its_lines_and_publishes_nothing)
{
    const FailureCase& c = GetParam();
    // Every row gets the same set of files and its level picks the one it needs. The two sizes lie
    // one byte outside the accepted range, plain.dds has a valid size but no magic, folder.dds is
    // a directory, and file is a regular file that one row uses as a folder.
    write_dds("ok.dds");
    write_dds("short.dds", 147);
    write_dds("huge.dds", kMaxDdsBytes + 1);
    write("level/plain.dds", std::string(200, 'x'));
    write("level/folder.dds/x", "");
    write("level/file", "");
    // Where links cannot be made, only the rows that mention link.dds are skipped; the rest run
    // without the link.
    if (!kTestsCanMakeSymlinks && std::string(c.level).find("link.dds") != std::string::npos) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    if (kTestsCanMakeSymlinks) {
        ASSERT_EQ(symlink(path("level/ok.dds").c_str(), path("level/link.dds").c_str()), 0);
    }
    // The file exists under its non-ASCII name, so the refusal must come from the name and not
    // from a missing file.
    write_dds("\xC3\xA9t\xC3\xA9.dds");
    write_level(c.level);
    // Also creates out/, so the run starts with an archive that has to come through unchanged.
    write("out/map.zip", "previous archive");

    EXPECT_EQ(run(), expand(c.lines, level_path, path("level"))) << c.what;
    EXPECT_FALSE(ok);
    EXPECT_EQ(read_file(zip_path), "previous archive");
    expect_out_folder_holds({"map.zip"});
}

// Expected lines go from the most specific cause to the summary; a level with the wrong structure
// gets the summary alone. A key that is present but null is refused, though a material may leave
// it out. Files are checked as their paths are met: the folder.dds row lacks diffuse and specular,
// yet the error is about its sky file. Path rules come before opening, so TEXTURES/A.DDS is
// reported as invalid although no such file exists.
const FailureCase kFailures[] = {
    {"syntax error", "{\"version\": 1,", "Cannot package level: $L\n"},
    {"trailing text", "{\"version\": 1} {}", "Cannot package level: $L\n"},
    // One byte-order mark is skipped; a second one is not JSON.
    {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"version\": 1, \"textures\": [{\"color\": \"ok.dds\"}]}",
     "Cannot package level: $L\n"},
    {"root not an object", "[1]", "Cannot package level: $L\n"},
    {"version missing", "{\"textures\": []}", "Cannot package level: $L\n"},
    {"version a string", "{\"version\": \"1\"}", "Cannot package level: $L\n"},
    {"version 3", "{\"version\": 3}", "Cannot package level: $L\n"},
    {"version 1.5", "{\"version\": 1.5}", "Cannot package level: $L\n"},
    {"version 2 without materials", "{\"version\": 2, \"textures\": []}", "Cannot package level: $L\n"},
    {"texture array not an array", "{\"version\": 1, \"textures\": {}}", "Cannot package level: $L\n"},
    {"element not an object", "{\"version\": 1, \"textures\": [\"ok.dds\"]}", "Cannot package level: $L\n"},
    {"fluid material not an object", "{\"version\": 1, \"fluidMaterial\": []}", "Cannot package level: $L\n"},
    {"skybox not an object", "{\"version\": 1, \"skybox\": \"ok.dds\"}", "Cannot package level: $L\n"},
    {"color not a string", "{\"version\": 1, \"textures\": [{\"color\": 1}]}",
     "Expected a DDS path\nCannot package level: $L\n"},
    {"normal null", "{\"version\": 2, \"materials\": [{\"color\": \"ok.dds\", \"normal\": null}]}",
     "Expected a DDS path\nCannot package level: $L\n"},
    {"skybox without specular", "{\"version\": 1, \"skybox\": {\"sky\": \"ok.dds\", \"diffuse\": \"ok.dds\"}}",
     "Expected a DDS path\nCannot package level: $L\n"},
    {"upper-case extension", "{\"version\": 1, \"textures\": [{\"color\": \"TEXTURES/A.DDS\"}]}",
     "Invalid DDS path: TEXTURES/A.DDS\nCannot package level: $L\n"},
    {"extension alone", "{\"version\": 1, \"textures\": [{\"color\": \".dds\"}]}",
     "Invalid DDS path: .dds\nCannot package level: $L\n"},
    {"parent folder", "{\"version\": 1, \"textures\": [{\"color\": \"../ok.dds\"}]}",
     "Invalid relative path: ../ok.dds\nInvalid DDS path: ../ok.dds\nCannot package level: $L\n"},
    {"backslash", "{\"version\": 1, \"textures\": [{\"color\": \"t\\\\ok.dds\"}]}",
     "Invalid relative path: t\\ok.dds\nInvalid DDS path: t\\ok.dds\nCannot package level: $L\n"},
    {"file as a folder", "{\"version\": 1, \"textures\": [{\"color\": \"file/ok.dds\"}]}",
     "Unsafe directory: $D/file/ok.dds\nInvalid DDS path: file/ok.dds\nCannot package level: $L\n"},
    {"symbolic link", "{\"version\": 1, \"textures\": [{\"color\": \"link.dds\"}]}",
     "Unsafe file: $D/link.dds\nInvalid DDS path: link.dds\nCannot package level: $L\n"},
    {"non-ASCII path", "{\"version\": 1, \"textures\": [{\"color\": \"\xC3\xA9t\xC3\xA9.dds\"}]}",
     "Expected an ASCII DDS path: \xC3\xA9t\xC3\xA9.dds\nCannot package level: $L\n"},
    {"DDS of 147 bytes", "{\"version\": 1, \"textures\": [{\"color\": \"short.dds\"}]}",
     "Cannot package DDS: $D/short.dds\nCannot package level: $L\n"},
    {"DDS of 8388917 bytes", "{\"version\": 1, \"textures\": [{\"color\": \"ok.dds\", \"normal\": \"huge.dds\"}]}",
     "Cannot package DDS: $D/huge.dds\nCannot package level: $L\n"},
    {"DDS without magic", "{\"version\": 1, \"textures\": [{\"color\": \"plain.dds\"}]}",
     "Cannot package DDS: $D/plain.dds\nCannot package level: $L\n"},
    {"DDS missing", "{\"version\": 1, \"fluidMaterial\": {\"color\": \"gone.dds\"}}",
     "Cannot package DDS: $D/gone.dds\nCannot package level: $L\n"},
    {"DDS path a folder", "{\"version\": 1, \"skybox\": {\"sky\": \"folder.dds\"}}",
     "Cannot package DDS: $D/folder.dds\nCannot package level: $L\n"},
};

// Tests are named by row index, so inserting a row in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Rows, PackageFailure, ::testing::ValuesIn(kFailures));

TEST_F(Package, accepts_dds_paths_of_5_to_1023_bytes)
{
#ifdef _WIN32
    GTEST_SKIP() << "the narrow Windows file calls refuse paths past MAX_PATH (260 characters)";
#endif
    // Components stay under the file system's 255-byte name limit.
    std::string longest = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c') + "/" +
                          std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(14, 'f') + ".dds";
    // Five components of 200 letters with their slashes make 1005, then 14 letters and the four of
    // .dds make 1023.
    ASSERT_EQ(longest.size(), 1023u);
    write_dds(longest);
    write_dds("x.dds");
    write_level("{\"version\": 1, \"textures\": [{\"color\": \"x.dds\", \"normal\": \"" + longest + "\"}]}");
    EXPECT_EQ(run(), "");
    EXPECT_TRUE(ok);

    // One more letter makes 1024 bytes, while the first component has 201 and still fits the name
    // limit. The file is written as well, so length is the one reason left to refuse it.
    std::string too_long = "g" + longest;
    write_dds(too_long);
    write_level("{\"version\": 1, \"textures\": [{\"color\": \"" + too_long + "\"}]}");
    EXPECT_EQ(run(), "Invalid DDS path: " + too_long + "\nCannot package level: " + level_path + "\n");
    EXPECT_FALSE(ok);
}

TEST_F(Package, refuses_a_bad_preview_with_the_summary_line_only)
{
    write_level("{\"version\": 1}");
    // Empty, two bytes of the three-byte JPEG signature, a PNG signature, and 1 MiB of 0xFF.
    const std::string previews[] = {std::string(), std::string("\xFF\xD8"), std::string("\x89PNG\r\n\x1A\n", 8),
                                    std::string(1048576, '\xFF')};
    for (const std::string& preview : previews) {
        write("level/preview.jpg", preview);
        EXPECT_EQ(run(), "Cannot package level: " + level_path + "\n") << preview.size();
        EXPECT_FALSE(ok);
        EXPECT_FALSE(zip_exists());
    }
    // One byte under 1 MiB is accepted. Just the first three bytes are set, so the rest of the
    // preview need not be a valid image.
    std::string largest(1048575, '\0');
    std::memcpy(largest.data(), "\xFF\xD8\xFF", 3);
    write("level/preview.jpg", largest);
    EXPECT_EQ(run(), "");
    EXPECT_TRUE(ok);
}

TEST_F(Package, refuses_a_linked_preview_before_reading_the_level_file)
{
    // The target starts like a JPEG, so the link itself is what gets refused.
    write("elsewhere.jpg", "\xFF\xD8\xFF");
    SKIP_WITHOUT_SYMLINKS();
    ASSERT_EQ(symlink(path("elsewhere.jpg").c_str(), path("level/preview.jpg").c_str()), 0);
    // The level file does not exist either. Reading it first would have printed its own error, so
    // the single line proves the order, and no summary follows it.
    EXPECT_EQ(run(path("level/missing.json")), "Unsafe file: " + path("level") + "/preview.jpg\n");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(zip_exists());
}

TEST_F(Package, reports_an_unreadable_level_file_alone)
{
    // No level file has been written, so reading fails at once, and the summary line is not added.
    EXPECT_EQ(run(), "Cannot read level: " + level_path + "\n");
    EXPECT_FALSE(ok);
    // A level path that ends in a slash names a folder; the run fails without printing anything.
    EXPECT_EQ(run(path("level/")), "");
    EXPECT_FALSE(ok);
}

// A level file of exactly 32 MiB (a small level, then white space) is
// packaged whole; one byte more and it is not read at all.
TEST_F(Package, packages_a_level_file_of_32_mib_and_refuses_one_byte_more)
{
    constexpr size_t kLimit = 33554432;
    write_dds("ok.dds");
    const std::string level = "{\"version\": 1, \"textures\": [{\"color\": \"ok.dds\"}]}";
    // JSON allows white space after the root value, so the padding changes the size but not the
    // meaning.
    std::string padded = level + std::string(kLimit - level.size(), ' ');
    ASSERT_EQ(padded.size(), kLimit);
    write_level(padded);
    EXPECT_EQ(run(), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"level.json", "ok.dds"}));
    // Compares inside EXPECT_TRUE so that a mismatch does not print two 32 MiB strings.
    EXPECT_TRUE(entry_bytes("level.json") == padded);
    padded += ' ';
    write_level(padded);
    EXPECT_EQ(run(), "Cannot read level: " + level_path + "\n");
    EXPECT_FALSE(ok);
    // The refused run discards its stage, so the archive from the first run is still the one being
    // read.
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"level.json", "ok.dds"})) << "the earlier archive stays";
}

TEST_F(Package, fails_when_the_archive_name_is_taken_by_a_folder)
{
    write_level("{\"version\": 1}");
    // out/ has to exist before the folder inside it can be made. ok is package_level's own result,
    // so the clash is found during packaging, before anything is published.
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(zip_path.c_str(), 0777), 0);
    EXPECT_EQ(run(), "Cannot package level: " + level_path + "\n");
    EXPECT_FALSE(ok);
}

}  // namespace
