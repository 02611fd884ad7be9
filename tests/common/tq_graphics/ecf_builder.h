// Hand-made ECF images for the decoder and primitive tests.
#pragma once

#include <cstdint>
#include <vector>

// Header, palette and a code stream written as 4-bit units (high half
// first; an odd count is padded with a 0 unit). declaredCount >= 0 puts
// that palette count into the header instead of the real one.
inline std::vector<uint8_t> MakeECF(int width, int height, const std::vector<uint32_t>& palette,
                                    const std::vector<uint8_t>& nibbles, int declaredCount = -1)
{
    std::vector<uint8_t> out;
    auto u16 = [&](unsigned v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    u16(static_cast<unsigned>(width));
    u16(static_cast<unsigned>(height));
    u16(0);
    u16(static_cast<unsigned>(declaredCount >= 0 ? declaredCount : static_cast<int>(palette.size())));
    for (uint32_t p : palette)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(p >> (8 * i)));
    for (size_t i = 0; i < nibbles.size(); i += 2) {
        uint8_t high = nibbles[i];
        uint8_t low = i + 1 < nibbles.size() ? nibbles[i + 1] : 0;
        out.push_back(static_cast<uint8_t>((high << 4) | low));
    }
    return out;
}

// A whole image of one palette entry: a width x height run of index 0.
inline std::vector<uint8_t> SolidECF(int width, int height, uint32_t pixel)
{
    const unsigned n = static_cast<unsigned>(width * height);
    std::vector<uint8_t> nibbles;
    for (unsigned left = n; left > 0;) {
        const unsigned run = left > 255 ? 255 : left;
        nibbles.insert(nibbles.end(), {3, static_cast<uint8_t>(run >> 4), static_cast<uint8_t>(run & 0xF), 0});
        left -= run;
    }
    nibbles.push_back(15);
    return MakeECF(width, height, {pixel}, nibbles);
}
