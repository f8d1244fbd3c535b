// Inputs that once made a fuzz target fail, rebuilt here as fixtures so the
// normal suite keeps them fixed: each case names the fault it caught.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture_output.h"
#include "fixtures.h"
#include "sky/panorama.h"

namespace {

// A Radiance HDR file with run-length scanlines: each of the four
// components is one run of its byte, cut into runs of at most 127.
std::string rle_hdr(int width, int height, const unsigned char texel[4])
{
    std::string out =
        "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
    for (int y = 0; y < height; ++y) {
        out += "\x02\x02";
        out += char(width >> 8);
        out += char(width & 0xFF);
        for (int c = 0; c < 4; ++c) {
            for (int x = 0; x < width; x += 127) {
                const int run = width - x < 127 ? width - x : 127;
                out += char(128 + run);
                out += char(texel[c]);
            }
        }
    }
    return out;
}

class FuzzRegression : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_scratch_folder("fuzz-regressions");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { remove_tree(dir); }
    std::string write(const std::string& name, const std::string& bytes) const
    {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(write_file(path, bytes)) << path;
        return path;
    }
    std::string dir;
};

// RGBE (128, 128, 128, 129): every channel decodes to 128 * 2^(129 - 136) = 1.
const unsigned char kGrey[4] = {128, 128, 128, 129};

// The same texels without run-length encoding: four bytes each.
std::string flat_hdr(int width, int height, const unsigned char texel[4])
{
    std::string out =
        "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
    const std::string one(reinterpret_cast<const char*>(texel), 4);
    out.reserve(out.size() + size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) out += one;
    return out;
}

TEST_F(FuzzRegression, radiance_file_cut_short_fails_instead_of_hanging_or_loading_black_rows)
{
    // The image library reads zeros past the end. Inside a run-length
    // scanline a zero count makes no progress, so those cuts used to keep
    // the loader spinning; the others loaded with black rows as success.
    const std::string rle = rle_hdr(4096, 2048, kGrey);
    const size_t scanline = 4 + 4 * (2 * ((4096 + 126) / 127));
    const size_t header = rle.size() - 2048 * scanline;
    const std::string flat = flat_hdr(4096, 2048, kGrey);
    struct Cut {
        const std::string* file;
        size_t length;
        const char* where;
    };
    const Cut cuts[] = {
        {&rle, header + 4, "right after the first scanline's length"},
        {&rle, header + 10 * scanline + 4 + 1, "after a run's count, before its value"},
        {&rle, header + 2047 * scanline + 4 + 3 * 66, "at the last component of the last row"},
        {&rle, header + 1024 * scanline, "at a scanline boundary"},
        {&rle, rle.size() - 1, "before the very last byte"},
        {&flat, flat.size() / 2, "half way through flat texels"},
        {&flat, flat.size() - 1, "inside the last flat texel"},
    };
    for (const Cut& cut : cuts) {
        const std::string path = write("cut.hdr", cut.file->substr(0, cut.length));
        Panorama pano = {};
        OutputCapture captured_err(Stream::error);
        const bool ok = load_panorama(path.c_str(), &pano);
        const std::string errors = captured_err.finish();
        std::free(pano.pixels);
        EXPECT_FALSE(ok) << cut.where;
        EXPECT_EQ(errors, "Cannot decode Radiance HDR: " + path + "\n") << cut.where;
    }
}

TEST_F(FuzzRegression, complete_radiance_files_still_load)
{
    for (bool run_length : {true, false}) {
        const std::string bytes = run_length ? rle_hdr(4096, 2048, kGrey) : flat_hdr(4096, 2048, kGrey);
        const std::string path = write("full.hdr", bytes);
        Panorama pano = {};
        OutputCapture captured_err(Stream::error);
        const bool ok = load_panorama(path.c_str(), &pano);
        EXPECT_EQ(captured_err.finish(), "");
        ASSERT_TRUE(ok) << (run_length ? "run-length" : "flat");
        EXPECT_EQ(pano.width, 4096);
        EXPECT_EQ(pano.height, 2048);
        const size_t count = size_t(4096) * 2048 * 3;
        size_t wrong = 0;
        for (size_t i = 0; i < count; ++i) wrong += pano.pixels[i] != 1.0f;
        EXPECT_EQ(wrong, 0u);
        std::free(pano.pixels);
    }
}

}  // namespace
