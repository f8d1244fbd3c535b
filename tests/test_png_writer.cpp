// The PNG fixture writer: every channel count and depth reads back exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "fixtures.h"
#include "png_writer.h"

namespace {

// Writes generated samples to a PNG with write_png, decodes the file with stb_image and compares
// every sample, for 1 to 4 channels at 8 and 16 bits in four image sizes. Each round overwrites
// the same file in a scratch folder, which is removed at the end.
TEST(PngWriter, every_layout_reads_back_sample_for_sample)
{
    std::string dir = make_scratch_folder("png-writer");
    ASSERT_FALSE(dir.empty());
    const int sizes[][2] = {{1, 1}, {3, 5}, {300, 7}, {64, 64}};
    for (int channels = 1; channels <= 4; ++channels) {
        for (int depth : {8, 16}) {
            for (const int* size : sizes) {
                const int w = size[0], h = size[1];
                std::vector<uint16_t> samples(size_t(w) * h * channels);
                for (size_t i = 0; i < samples.size(); ++i) {
                    // Runs of repeats (matches) mixed with noise (literals).
                    uint32_t v = (i / 37) % 3 == 0 ? uint32_t(i * 2654435761u >> 7) : uint32_t(i / 11);
                    samples[i] = uint16_t(depth == 8 ? v & 0xFF : v & 0xFFFF);
                }
                // Narrows each sample to one byte for the 8-bit case; at depth 16 this copy is cut
                // short and goes unused.
                std::vector<uint8_t> bytes(samples.begin(), samples.end());
                std::string path = dir + "/t.png";
                const void* data = depth == 8 ? static_cast<const void*>(bytes.data()) : samples.data();
                ASSERT_TRUE(write_png(path.c_str(), w, h, channels, depth, data));

                FILE* f = fopen(path.c_str(), "rb");
                ASSERT_NE(f, nullptr);
                int rw = 0, rh = 0, rc = 0;
                // Asking for the channel count just written avoids conversion, while rc still
                // reports the count stored in the file.
                stbi_us* back = stbi_load_from_file_16(f, &rw, &rh, &rc, channels);
                fclose(f);
                ASSERT_NE(back, nullptr) << channels << " channels, " << depth << " bits";
                EXPECT_EQ(rw, w);
                EXPECT_EQ(rh, h);
                EXPECT_EQ(rc, channels);
                for (size_t i = 0; i < samples.size(); ++i) {
                    // The 16-bit loader widens 8-bit samples by repeating the byte, which equals
                    // multiplying by 257: 0xAB becomes 0xABAB and 255 becomes 65535.
                    uint16_t expected = depth == 8 ? uint16_t(samples[i] * 257) : samples[i];
                    ASSERT_EQ(back[i], expected) << channels << " channels, " << depth << " bits, sample " << i;
                }
                stbi_image_free(back);
            }
        }
    }
    remove_tree(dir);
}

}  // namespace
