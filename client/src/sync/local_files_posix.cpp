/*
 * Answers what stat finds at a path and opens files for binary writing.
 */
#include <sys/stat.h>

#include "sync/local_files.hpp"

namespace brenmoor {

LocalLook look_at(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    LocalLook look;
    look.exists = true;
    look.regular = S_ISREG(st.st_mode);
    if (look.regular) {
        look.size = static_cast<std::uint64_t>(st.st_size);
        // A time before 1970 becomes 0, because casting -1 to unsigned would give a huge value.
        look.mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
    }
    return look;
}

FileHandle create_for_writing(const std::filesystem::path& path) {
    return FileHandle(std::fopen(path.c_str(), "wbe"));
}

}  // namespace brenmoor
