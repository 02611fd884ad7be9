// Small PNG files for tests: 8-bit RGBA (straight alpha) written with zlib
// alone, so that any test program - the whole-program tests too - can make
// the images it sends.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace kestrel_test {

// pixels: width x height values of 0xAABBGGRR (red in the low byte), rows
// top-down. Empty when zlib fails.
inline std::vector<uint8_t> EncodeRGBAPng(int width, int height, const std::vector<uint32_t>& pixels)
{
    std::vector<uint8_t> raw;
    raw.reserve(size_t(height) * (size_t(width) * 4 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(1); // filter: each byte less the one a pixel to its left
        uint32_t left = 0;
        for (int x = 0; x < width; ++x) {
            uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
            for (int i = 0; i < 4; ++i)
                raw.push_back(uint8_t((p >> (8 * i)) - (left >> (8 * i))));
            left = p;
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 6) != Z_OK)
        return {};
    packed.resize(packedSize);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto be32 = [&png](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(uint8_t(v >> shift));
    };
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        be32(uint32_t(data.size()));
        size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        be32(uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
    };
    std::vector<uint8_t> header;
    auto headerBe32 = [&header](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(uint8_t(v >> shift));
    };
    headerBe32(uint32_t(width));
    headerBe32(uint32_t(height));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA, not interlaced
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

// A width x height PNG of one pixel value.
inline std::vector<uint8_t> SolidRGBAPng(int width, int height, uint32_t pixel)
{
    return EncodeRGBAPng(width, height, std::vector<uint32_t>(size_t(width) * size_t(height), pixel));
}

} // namespace kestrel_test
