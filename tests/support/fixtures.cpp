// Scratch folders for tests.
#include "fixtures.h"

#include <cstdlib>
#include <filesystem>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

std::string make_scratch_folder(const char* tag)
{
#ifdef _WIN32
    // No mkdtemp: the process id and the first free counter make the name.
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const std::filesystem::path folder =
            temp / (std::string("tavrole-") + tag + "-" + std::to_string(_getpid()) + "-" + std::to_string(attempt));
        std::error_code error;
        if (std::filesystem::create_directory(folder, error)) return folder.string();
        if (error) return std::string();
    }
    return std::string();
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string("tavrole-") + tag + "-XXXXXX")).string();
    char* made = mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
#endif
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
