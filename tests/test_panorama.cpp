// Panorama input: extension rule, size rule, OpenEXR storage variants
// (scanline and tiled, half, float and uint, data windows off the origin,
// extra and missing channels), Radiance HDR, and the radiance range check.
// Fixtures are near the smallest accepted size, 4096 x 2048, and the shared
// ones are written once per suite, so the suite stays quick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "capture_output.h"
#include "exr_writer.h"
#include "fixtures.h"
#include "hdr_writer.h"
#include "sky/panorama.h"

namespace {

// The pattern fixtures are a little larger than the smallest panorama so
// that 16- and 32-line chunks and 96-texel tiles end short at the edges.
constexpr int kWidth = 4100;
constexpr int kHeight = 2050;
constexpr int kMinWidth = 4096;
constexpr int kMinHeight = 2048;

const char kSizeLine[] = "Expected a 2:1 HDR panorama, 4096..32768 pixels wide\n";

// Every value is exact in a half, so half and float files decode alike.
// Red follows the column, green the row and blue both, so a chunk placed
// at the wrong column or row shows.
std::vector<float> make_pattern(int width, int height)
{
    std::vector<float> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            p[0] = float(x % 256) * 0.25f;
            p[1] = float(y % 1024) * 0.0625f;
            p[2] = float((x * 7 + y * 13) % 2048);
        }
    return rgb;
}

struct LoadResult {
    bool ok;
    std::string errors;
    Panorama pano;
};

LoadResult load(const std::string& path)
{
    LoadResult result{};
    OutputCapture captured_err(Stream::error);
    result.ok = load_panorama(path.c_str(), &result.pano);
    result.errors = captured_err.finish();
    return result;
}

void release(LoadResult& result)
{
    std::free(result.pano.pixels);
    result.pano.pixels = nullptr;
}

// Texels that differ from the expected image, counting each texel once.
size_t count_mismatches(const Panorama& pano, const std::vector<float>& expected)
{
    size_t bad = 0;
    for (size_t i = 0; i < expected.size(); i += 3)
        if (pano.pixels[i] != expected[i] || pano.pixels[i + 1] != expected[i + 1] ||
            pano.pixels[i + 2] != expected[i + 2])
            ++bad;
    return bad;
}

class PanoramaTest : public testing::Test {
protected:
    static void SetUpTestSuite() { folder_ = new std::string(make_scratch_folder("panorama")); }
    static void TearDownTestSuite()
    {
        remove_tree(*folder_);
        delete folder_;
        delete pattern_;
        pattern_ = nullptr;
        window_exr_.clear();
        pattern_hdr_.clear();
    }

    // Shared fixtures are made on first use: under ctest every test runs in
    // a process of its own and should pay only for what it reads.
    static const std::vector<float>& pattern()
    {
        if (!pattern_) pattern_ = new std::vector<float>(make_pattern(kWidth, kHeight));
        return *pattern_;
    }

    static const std::string& window_exr()
    {
        if (window_exr_.empty()) {
            // ZIP keeps 16 lines per chunk, so chunks are found by absolute
            // lines 50, 66, ... of the data window (-100, 50) .. (3999, 2099);
            // the last chunk holds two lines.
            ExrWriteOptions options;
            options.compression = 3;
            options.data_x = -100;
            options.data_y = 50;
            window_exr_ = exr("window.exr", options);
        }
        return window_exr_;
    }

    static const std::string& pattern_hdr()
    {
        if (pattern_hdr_.empty()) {
            HdrWriteOptions options;
            options.magic = "#?RGBE";
            options.header_extra = "EXPOSURE=1.0\n";
            pattern_hdr_ = hdr("pattern.hdr", kWidth, kHeight, options);
        }
        return pattern_hdr_;
    }

    static std::string path(const char* name) { return *folder_ + "/" + name; }

    static std::string exr(const char* name, const ExrWriteOptions& options, int width = kWidth, int height = kHeight,
                           const std::vector<float>* rgb = nullptr)
    {
        std::string p = path(name);
        std::vector<float> other;
        if (!rgb && (width != kWidth || height != kHeight)) {
            other = make_pattern(width, height);
            rgb = &other;
        }
        EXPECT_TRUE(write_exr(p.c_str(), width, height, (rgb ? *rgb : pattern()).data(), options)) << name;
        return p;
    }

    static std::string hdr(const char* name, int width = kWidth, int height = kHeight,
                           const HdrWriteOptions& options = HdrWriteOptions(), const std::vector<float>* rgb = nullptr)
    {
        std::string p = path(name);
        std::vector<float> other;
        if (!rgb && (width != kWidth || height != kHeight)) {
            other = make_pattern(width, height);
            rgb = &other;
        }
        EXPECT_TRUE(write_hdr(p.c_str(), width, height, (rgb ? *rgb : pattern()).data(), options)) << name;
        return p;
    }

    // Flat fixtures compress to almost nothing and are quick to write.
    static std::string flat_exr(const char* name, ExrWriteOptions options, int width = kMinWidth,
                                int height = kMinHeight)
    {
        options.compression = 1;  // RLE
        std::vector<float> flat(size_t(width) * size_t(height) * 3, 1.0f);
        return exr(name, options, width, height, &flat);
    }

    static std::string* folder_;
    static std::vector<float>* pattern_;
    static std::string window_exr_;
    static std::string pattern_hdr_;
};

std::string* PanoramaTest::folder_ = nullptr;
std::vector<float>* PanoramaTest::pattern_ = nullptr;
std::string PanoramaTest::window_exr_;
std::string PanoramaTest::pattern_hdr_;

}  // namespace

TEST(PanoramaSize, accepts_only_two_to_one_from_4096_to_32768_wide)
{
    const struct {
        int64_t width, height;
        bool accepted;
    } cases[] = {
        {4096, 2048, true},
        {32768, 16384, true},
        {8192, 4096, true},
        {4094, 2047, false},
        {4096, 2049, false},
        {4096, 2047, false},
        {32770, 16385, false},
        {65536, 32768, false},
        {-4096, -2048, false},
        {0, 0, false},
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() / 2, false},
        {8192, std::numeric_limits<int64_t>::max(), false},
    };
    for (auto& c : cases) {
        OutputCapture captured_err(Stream::error);
        bool accepted = check_panorama_size(c.width, c.height);
        std::string errors = captured_err.finish();
        EXPECT_EQ(accepted, c.accepted) << c.width << " x " << c.height;
        EXPECT_EQ(errors, c.accepted ? "" : kSizeLine) << c.width << " x " << c.height;
    }
}

TEST(PanoramaExtension, refuses_paths_without_exr_or_hdr_extension)
{
    const char* paths[] = {"sky.exr.bak", "sky", "sky.png", "folder.exr/sky", "sky.", ".exrx", "sky.hdr2"};
    for (const char* p : paths) {
        Panorama pano{};
        OutputCapture captured_err(Stream::error);
        EXPECT_FALSE(load_panorama(p, &pano)) << p;
        EXPECT_EQ(captured_err.finish(), std::string("Expected .exr or .hdr panorama: ") + p + "\n");
        EXPECT_EQ(pano.pixels, nullptr);
    }
}

TEST_F(PanoramaTest, accepts_extensions_in_any_letter_case)
{
    std::filesystem::create_hard_link(window_exr(), path("upper.EXR"));
    std::filesystem::create_hard_link(pattern_hdr(), path("mixed.Hdr"));
    for (const char* name : {"upper.EXR", "mixed.Hdr"}) {
        LoadResult r = load(path(name));
        EXPECT_TRUE(r.ok) << name << ": " << r.errors;
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(r.pano.width, kWidth);
        EXPECT_EQ(r.pano.height, kHeight);
        release(r);
    }
}

TEST_F(PanoramaTest, scanline_half_with_data_window_off_origin_decodes_exactly)
{
    LoadResult r = load(window_exr());
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(r.pano.width, kWidth);
    EXPECT_EQ(r.pano.height, kHeight);
    EXPECT_EQ(count_mismatches(r.pano, pattern()), 0u);
    release(r);
}

TEST_F(PanoramaTest, tiled_float_rgba_with_partial_edge_tiles_decodes_exactly)
{
    // 96 divides neither 4096 nor 2048: the last column and row of tiles
    // are narrower; alpha is present and ignored.
    ExrWriteOptions options;
    options.type = ExrSampleType::Float;
    options.tiled = true;
    options.tile_size = 96;
    options.compression = 1;
    options.alpha = true;
    options.data_x = 7;
    options.data_y = -3;
    LoadResult r = load(exr("tiled.exr", options));
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(count_mismatches(r.pano, pattern()), 0u);
    release(r);
}

TEST_F(PanoramaTest, uint_samples_in_32_line_chunks_decode_to_their_values)
{
    ExrWriteOptions options;
    options.type = ExrSampleType::Uint;
    options.compression = 4;  // PIZ: 32 lines per chunk
    LoadResult r = load(exr("uint.exr", options));
    ASSERT_TRUE(r.ok) << r.errors;
    std::vector<float> truncated(pattern());
    for (float& v : truncated) v = std::floor(v);
    EXPECT_EQ(count_mismatches(r.pano, truncated), 0u);
    release(r);
}

TEST_F(PanoramaTest, refuses_exr_without_full_resolution_r_g_b)
{
    struct Case {
        const char* name;
        const char* channels;
        int sampling;
    };
    const Case cases[] = {
        {"luma.exr", "Y,RY,BY", 1},
        {"layered.exr", "sky.B,sky.G,sky.R", 1},
        {"no_blue.exr", "G,R", 1},
        {"subsampled.exr", nullptr, 2},
    };
    for (const Case& c : cases) {
        ExrWriteOptions options;
        options.channels = c.channels;
        options.last_channel_sampling = c.sampling;
        LoadResult r = load(flat_exr(c.name, options));
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.errors, "Cannot decode EXR RGB channels\n") << c.name;
        release(r);
    }
}

TEST_F(PanoramaTest, wrong_size_prints_one_line_for_exr_and_two_for_hdr)
{
    const struct {
        const char* exr_name;
        const char* hdr_name;
        int width, height;
    } cases[] = {
        {"tall.exr", "tall.hdr", 4096, 2049},
        {"narrow.exr", "narrow.hdr", 4095, 2048},
    };
    for (auto& c : cases) {
        LoadResult r = load(flat_exr(c.exr_name, ExrWriteOptions(), c.width, c.height));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errors, kSizeLine) << c.exr_name;
        release(r);

        std::string hdr_file = hdr(c.hdr_name, c.width, c.height);
        r = load(hdr_file);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errors, std::string(kSizeLine) + "Invalid Radiance HDR: " + hdr_file + "\n") << c.hdr_name;
        release(r);
    }
}

TEST_F(PanoramaTest, radiance_hdr_decodes_within_rgbe_precision)
{
    LoadResult r = load(pattern_hdr());
    ASSERT_TRUE(r.ok) << r.errors;
    ASSERT_EQ(r.pano.width, kWidth);
    ASSERT_EQ(r.pano.height, kHeight);
    size_t bad = 0;
    for (size_t i = 0; i < pattern().size(); i += 3) {
        const float* want = &(pattern())[i];
        float largest = std::fmax(want[0], std::fmax(want[1], want[2]));
        for (int c = 0; c < 3; ++c)
            if (std::fabs(r.pano.pixels[i + c] - want[c]) > largest / 128.0f) ++bad;
    }
    EXPECT_EQ(bad, 0u);
    release(r);
}

TEST_F(PanoramaTest, refuses_unreadable_files_with_their_lines)
{
    std::string text = path("notes.hdr");
    ASSERT_TRUE(write_file(text, "not a radiance file\n"));
    LoadResult r = load(text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, "Invalid Radiance HDR: " + text + "\n");

    std::string missing_exr = path("missing.exr");
    r = load(missing_exr);
    EXPECT_FALSE(r.ok);
    // The library reports the cause on its own line first.
    std::string last_line = "Cannot open EXR: " + missing_exr + "\n";
    ASSERT_GE(r.errors.size(), last_line.size());
    EXPECT_EQ(r.errors.substr(r.errors.size() - last_line.size()), last_line);

    // The reader's own limits refuse the header before the size rule runs.
    for (auto size : {std::pair<int, int>{40000, 10}, std::pair<int, int>{10, 20000}}) {
        std::string too_big = flat_exr("too_big.exr", ExrWriteOptions(), size.first, size.second);
        r = load(too_big);
        EXPECT_FALSE(r.ok);
        last_line = "Cannot open EXR: " + too_big + "\n";
        ASSERT_GE(r.errors.size(), last_line.size());
        EXPECT_EQ(r.errors.substr(r.errors.size() - last_line.size()), last_line) << size.first;
    }

    std::string missing_hdr = path("missing.hdr");
    r = load(missing_hdr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, "Invalid Radiance HDR: " + missing_hdr + "\n");
}

TEST_F(PanoramaTest, truncated_exr_fails_without_success)
{
    std::string file = flat_exr("cut.exr", ExrWriteOptions());
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    LoadResult r = load(file);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.errors.find("Cannot decode EXR RGB channels\n"), std::string::npos) << r.errors;
    release(r);
}

TEST_F(PanoramaTest, radiance_range_check_stops_at_any_sample_outside_0_to_64512)
{
    // Float files keep the exact values; one or two samples per file are
    // changed in an otherwise flat image of the smallest accepted size.
    const struct {
        const char* name;
        float value;
        bool accepted;
    } cases[] = {
        {"above.exr", 64513.0f, false},
        {"negative.exr", -1.0f, false},
        {"infinite.exr", std::numeric_limits<float>::infinity(), false},
        {"nan.exr", std::numeric_limits<float>::quiet_NaN(), false},
        {"top.exr", 64512.0f, true},
    };
    std::vector<float> flat(size_t(kMinWidth) * kMinHeight * 3, 1.0f);
    size_t spot = (size_t(1234) * kMinWidth + 2345) * 3 + 2;
    flat[spot - 3] = -0.0f;  // passes in every file
    for (auto& c : cases) {
        flat[spot] = c.value;
        ExrWriteOptions options;
        options.type = ExrSampleType::Float;
        options.compression = 1;
        std::string file = exr(c.name, options, kMinWidth, kMinHeight, &flat);
        LoadResult r = load(file);
        EXPECT_EQ(r.ok, c.accepted) << c.name;
        EXPECT_EQ(r.errors, c.accepted ? "" : "Expected finite linear radiance in [0,64512]: " + file + "\n") << c.name;
        release(r);
    }

    flat[spot] = 65536.0f;  // RGBE has no negatives or NaNs, but large values
    std::string file = hdr("bright.hdr", kMinWidth, kMinHeight, HdrWriteOptions(), &flat);
    LoadResult r = load(file);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, "Expected finite linear radiance in [0,64512]: " + file + "\n");
    release(r);
}
