// Reads one entry of a ZIP archive for the tests, checking the whole
// archive's consistency first, so a truncated or half-written archive reads
// as no archive at all.
#pragma once
#include <string>

// True with the entry's bytes when path is a complete archive holding name.
bool read_archive_entry(const std::string& path, const char* name, std::string* bytes);
