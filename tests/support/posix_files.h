// The POSIX file calls the tests use, for the Windows build too: mkdir with
// a mode, hard links and localtime_r map to their Windows counterparts there.
// Symbolic links cannot be made by a test on Windows (Wine reports success
// but makes none, and plain Windows accounts lack the privilege), so the
// cases that need one are skipped there or use a stand-in.
// Callers: the tests of paths, the stage, recipes and packages.
#pragma once
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

inline int mkdir(const char* path, int)
{
    return _mkdir(path);
}

inline int link(const char* existing, const char* name)
{
    std::error_code error;
    std::filesystem::create_hard_link(existing, name, error);
    return error ? -1 : 0;
}

inline struct tm* localtime_r(const time_t* time, struct tm* out)
{
    return localtime_s(out, time) == 0 ? out : nullptr;
}

inline int symlink(const char*, const char*)
{
    return -1;
}

constexpr bool kTestsCanMakeSymlinks = false;

// Wine finds the folder a handle names by the path it was opened with, so
// a folder renamed after it was opened is not followed there as Windows
// follows it.
inline bool running_under_wine()
{
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
#include <unistd.h>

constexpr bool kTestsCanMakeSymlinks = true;
#endif

// Ends the current test as skipped where symbolic links cannot be made.
#define SKIP_WITHOUT_SYMLINKS() \
    if (!kTestsCanMakeSymlinks) GTEST_SKIP() << "symbolic links cannot be made here"
