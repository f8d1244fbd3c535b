// tavrole-codec bc6h: the harness writes the reference blocks for the
// reference inputs, with one thread and with two.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

constexpr size_t kRecordSize = 272;

bool read_file(const std::string& path, std::vector<uint8_t>* data)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    uint8_t buffer[4096];
    size_t got;
    data->clear();
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) data->insert(data->end(), buffer, buffer + got);
    std::fclose(file);
    return true;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    return std::fclose(file) == 0 && written;
}

class Bc6hHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_scratch_folder("bc6h-harness");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { remove_tree(dir); }
    std::string dir;
};

TEST_F(Bc6hHarness, writes_the_reference_blocks_with_one_and_two_threads)
{
    const std::string harness = TAVROLE_BINARY_DIR "/tavrole-codec";
    struct stat info;
    if (stat(harness.c_str(), &info) != 0) GTEST_SKIP() << "build the tavrole-codec target first";

    std::vector<uint8_t> vectors;
    ASSERT_TRUE(read_file(TAVROLE_SOURCE_DIR "/../shared/vectors/bc6h.bin", &vectors));
    ASSERT_EQ(vectors.size(), 600 * kRecordSize);
    std::vector<uint8_t> input, expected;
    for (size_t i = 0; i < 600; ++i) {
        const uint8_t* record = vectors.data() + i * kRecordSize;
        input.insert(input.end(), record, record + 256);
        expected.insert(expected.end(), record + 256, record + kRecordSize);
    }
    const std::string in = dir + "/blocks.in";
    ASSERT_TRUE(write_file(in, input));

    for (const char* threads : {"1", "2"}) {
        const std::string out = dir + "/blocks-" + threads + ".out";
        const std::string log = dir + "/log.txt";
        const std::string command =
            "'" + harness + "' bc6h '" + in + "' '" + out + "' --threads " + threads + " 2>'" + log + "'";
        const int status = std::system(command.c_str());
        std::vector<uint8_t> text;
        ASSERT_TRUE(read_file(log, &text));
        ASSERT_EQ(status, 0) << command << ": " << std::string(text.begin(), text.end());
        std::vector<uint8_t> blocks;
        ASSERT_TRUE(read_file(out, &blocks));
        ASSERT_EQ(blocks.size(), expected.size());
        for (size_t i = 0; i < 600; ++i) {
            EXPECT_TRUE(std::equal(blocks.begin() + i * 16, blocks.begin() + (i + 1) * 16, expected.begin() + i * 16))
                << "record " << i << " with " << threads << " threads";
        }
    }
}

TEST_F(Bc6hHarness, refuses_a_file_of_partial_records)
{
    const std::string harness = TAVROLE_BINARY_DIR "/tavrole-codec";
    struct stat info;
    if (stat(harness.c_str(), &info) != 0) GTEST_SKIP() << "build the tavrole-codec target first";
    const std::string in = dir + "/short.in";
    ASSERT_TRUE(write_file(in, std::vector<uint8_t>(300, 0)));
    const std::string command = "'" + harness + "' bc6h '" + in + "' '" + dir + "/short.out' 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0);
    EXPECT_NE(stat((dir + "/short.out").c_str(), &info), 0);
}

}  // namespace
