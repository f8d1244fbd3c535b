// Scratch folders for tests.
#include "fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

std::string make_scratch_folder(const char* tag)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string("tavrole-") + tag + "-XXXXXX")).string();
    char* made = mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

void remove_tree(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string hex_bytes(const unsigned char* bytes, size_t count)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}
