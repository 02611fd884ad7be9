// Test helpers: the committed image files under tests/data/images.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace imagefiles {

inline std::string DataDir()
{
    const char* dir = std::getenv("KESTREL_TEST_DATA");
    return dir != nullptr ? dir : "../../data";
}

inline std::string ImageDir()
{
    return DataDir() + "/images";
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One line of manifest.txt.
struct ImageCase {
    std::string file;
    std::string kind; // png, gif, jpeg
    int width = 0;
    int height = 0;
    bool alpha = false;
};

inline void PrintTo(const ImageCase& c, std::ostream* os)
{
    *os << c.file;
}

inline std::vector<ImageCase> ReadManifest()
{
    std::vector<ImageCase> cases;
    std::ifstream in(ImageDir() + "/manifest.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        ImageCase c;
        int alpha = 0;
        fields >> c.file >> c.kind >> c.width >> c.height >> alpha;
        c.alpha = alpha != 0;
        cases.push_back(c);
    }
    return cases;
}

// The reference pixels of a case (width x height x 4 bytes, straight RGBA),
// empty when the file is missing or damaged.
inline std::vector<uint8_t> ReadReference(const ImageCase& c)
{
    std::vector<uint8_t> packed = ReadFile(ImageDir() + "/" + c.file + ".rgba.z");
    std::vector<uint8_t> pixels(size_t(c.width) * size_t(c.height) * 4);
    uLongf length = pixels.size();
    if (packed.empty() || uncompress(pixels.data(), &length, packed.data(), packed.size()) != Z_OK ||
        length != pixels.size()) {
        return {};
    }
    return pixels;
}

} // namespace imagefiles
