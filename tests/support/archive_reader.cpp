// Archive reader on libzip.
#include "archive_reader.h"

#include <zip.h>

bool read_archive_entry(const std::string& path, const char* name, std::string* bytes)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) return false;
    bool ok = false;
    zip_stat_t st;
    zip_file_t* file = nullptr;
    // The size in st only means something when its valid bit is set, so that is tested before the
    // entry is opened.
    if (zip_stat(archive, name, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 &&
        (file = zip_fopen(archive, name, 0)) != nullptr) {
        bytes->resize(st.size);
        // A short read and the -1 of an error both differ from the size; bytes stays resized even
        // then.
        ok = zip_fread(file, bytes->data(), st.size) == static_cast<zip_int64_t>(st.size);
        zip_fclose(file);
    }
    // Frees the archive without writing back, on success and failure alike.
    zip_discard(archive);
    return ok;
}
