// tavrole-codec bc6h: the harness writes the reference blocks for the
// reference inputs, with one thread and with two, and refuses a file of
// partial records with its line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture_output.h"
#include "fixtures.h"
#include "platform/files.h"

namespace {

// A record is 256 bytes of input, 16 texels of four floats, followed by the 16-byte block expected
// for them.
constexpr size_t kRecordSize = 272;
const std::string kHarness = TAVROLE_BINARY_DIR "/tavrole-codec";

class Bc6hHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing program is
        // reported here and not as a failed run.
        ASSERT_TRUE(is_program(kHarness)) << "build the tavrole-codec target first";
        dir = make_scratch_folder("bc6h-harness");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { remove_tree(dir); }
    std::string dir;
};

TEST_F(Bc6hHarness, writes_the_reference_blocks_with_one_and_two_threads)
{
    const std::vector<uint8_t> vectors = read_file_bytes(test_data_path("vectors/bc6h.bin"));
    // The loop below takes raw pointers up to byte 600 * 272 = 163200, so a short or unread file
    // has to stop the test here.
    ASSERT_EQ(vectors.size(), 600 * kRecordSize) << "cannot read tests/data/vectors/bc6h.bin";
    std::vector<uint8_t> input, expected;
    for (size_t i = 0; i < 600; ++i) {
        const uint8_t* record = vectors.data() + i * kRecordSize;
        input.insert(input.end(), record, record + 256);
        expected.insert(expected.end(), record + 256, record + kRecordSize);
    }
    const std::string in = dir + "/blocks.in";
    ASSERT_TRUE(write_file(in, input));

    // Each thread count writes its own output file, so the second run cannot pass on blocks left
    // by the first.
    for (const char* threads : {"1", "2"}) {
        const std::string out = dir + "/blocks-" + threads + ".out";
        const ProgramRun run = run_program(kHarness, {"bc6h", in, out, "--threads", threads});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string summary = std::string("encoded 600 blocks in ");
        // Only the start of the message is compared; what follows "in " may differ between runs.
        EXPECT_EQ(run.err.substr(0, summary.size()), summary) << run.err;
        const std::vector<uint8_t> blocks = read_file_bytes(out);
        // Equal sizes keep the iterators of the block-by-block comparison in range.
        ASSERT_EQ(blocks.size(), expected.size());
        for (size_t i = 0; i < 600; ++i) {
            EXPECT_TRUE(std::equal(blocks.begin() + i * 16, blocks.begin() + (i + 1) * 16, expected.begin() + i * 16))
                << "record " << i << " with " << threads << " threads";
        }
    }
}

TEST_F(Bc6hHarness, refuses_a_file_of_partial_records)
{
    const std::string in = dir + "/short.in";
    // 300 bytes are one whole 256-byte record and 44 bytes of a second.
    ASSERT_TRUE(write_file(in, std::vector<uint8_t>(300, 0)));
    const ProgramRun run = run_program(kHarness, {"bc6h", in, dir + "/short.out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Input size 300 is not a multiple of 256 bytes: " + in + "\n");
    // A refused input must leave no output file behind, not even an empty one.
    EXPECT_EQ(path_kind((dir + "/short.out").c_str()), PathKind::Absent);
}

}  // namespace
