// The reference data in tests/data (block vectors and format descriptions)
// is a copy of the team's reference folder, ../shared beside the
// repository. Where that folder exists, every copied file must be the same
// to the byte; a clone that stands alone has no such folder and skips the
// comparison. This is the only place that looks outside the repository.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "platform/files.h"

namespace {

const char* const kCopiedFiles[] = {
    "vectors/bc7.bin",  "vectors/bc6h.bin",  "vectors/README.md",
    "formats/bc7.json", "formats/bc6h.json", "formats/README.md",
};

TEST(ReferenceData, copies_are_byte_identical_to_the_team_folder)
{
    const std::string originals = TAVROLE_SOURCE_DIR "/../shared";
    if (path_kind(originals.c_str()) != PathKind::Directory) {
        GTEST_SKIP() << "no reference folder at " << originals << "; the copies in tests/data cannot be compared";
    }
    for (const char* name : kCopiedFiles) {
        std::string original, copy;
        ASSERT_TRUE(read_file(originals + "/" + name, &original)) << "cannot read " << originals << "/" << name;
        ASSERT_TRUE(read_file(test_data_path(name), &copy)) << "cannot read tests/data/" << name;
        EXPECT_FALSE(copy.empty()) << name;
        EXPECT_EQ(copy.size(), original.size()) << name;
        EXPECT_TRUE(copy == original) << "tests/data/" << name << " differs from " << originals << "/" << name;
    }
}

// The copies must be there whether or not the originals are.
TEST(ReferenceData, every_copy_is_in_the_repository)
{
    const struct {
        const char* name;
        size_t size;
    } sizes[] = {{"vectors/bc7.bin", 2000 * 80}, {"vectors/bc6h.bin", 600 * 272}};
    for (const auto& s : sizes) EXPECT_EQ(read_file(test_data_path(s.name)).size(), s.size) << s.name;
    for (const char* name : kCopiedFiles) EXPECT_EQ(path_kind(test_data_path(name).c_str()), PathKind::File) << name;
}

}  // namespace
