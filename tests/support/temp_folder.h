// A folder of its own below the system's temporary folder, removed with
// everything in it when the object goes. Header-only, so programs that do not
// link the support library (the whole-program tests) can use it too.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace kestrel_test {

class TempFolder {
public:
    // prefix names the folder ("<prefix>-<random>-<random>") so a leftover
    // one can be traced to its test program.
    explicit TempFolder(const std::string& prefix = "kestrel-test")
    {
        // Test programs run side by side: the name must differ between
        // processes, not just within one.
        std::random_device random;
        for (;;) {
            m_path = std::filesystem::temp_directory_path() /
                     (prefix + "-" + std::to_string(random()) + "-" + std::to_string(random()));
            if (std::filesystem::create_directory(m_path))
                break;
        }
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string File(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace kestrel_test
