// A cache folder of the fuzz process's own below the temporary folder
// (XDG_CACHE_HOME points at it), for the programs whose inputs make the
// viewer cache files: each input empties it, so that the next input does
// not see what an earlier one left, and it goes when the process ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fuzz_cache {

class CacheHome {
public:
    // `stem` starts the folder's name; the process id ends it.
    explicit CacheHome(const char* stem)
        : m_path(std::filesystem::temp_directory_path() / (stem + std::to_string(::getpid())))
    {
        std::error_code ec;
        std::filesystem::create_directories(m_path, ec);
        setenv("XDG_CACHE_HOME", m_path.c_str(), 1);
    }
    ~CacheHome()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CacheHome(const CacheHome&) = delete;
    CacheHome& operator=(const CacheHome&) = delete;
    // Deletes what one input cached.
    void Empty() const
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path, ec))
            if (entry.is_regular_file(ec))
                std::filesystem::remove(entry.path(), ec);
    }

private:
    std::filesystem::path m_path;
};

} // namespace fuzz_cache
