// The colour bars the camera tests' sources send (ffmpeg's smptebars at
// 320 x 240) and the checks that find them on the screen.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "viewer_harness.h"

namespace kestrel_e2e {

// The seven bars (100% colours), sampled 50 rows down at each bar's centre.
inline const std::vector<std::pair<int, uint32_t>> kBars = {
    {22, 0xFFFFFF}, {68, 0x00FFFF}, {114, 0xFFFF00}, {160, 0x00FF00}, {205, 0xFF00FF}, {251, 0x0000FF}, {297, 0xFF0000},
};

// The bars with a white square running along their bottom right (ffmpeg's
// lavfi source syntax), at 320 x 240 and scaled to width x height, so that
// the checks below find them in a 320 x 240 view whatever the size sent.
inline std::string BarsAndSquare(int width, int height)
{
    return "smptebars=size=320x240:rate=25,drawbox=x=240:y=180:w=80:h=60:color=black:t=fill[bg];"
           "color=c=white:size=10x10:rate=25[sq];[bg][sq]overlay=x=250+mod(t*100\\,60):y=200,scale=" +
           std::to_string(width) + ":" + std::to_string(height) + "[out0]";
}

// Each channel within `tolerance` levels of the other's.
inline bool Near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d < -tolerance || d > tolerance)
            return false;
    }
    return true;
}

// A bar's colour after coding, conversion and drawing: each channel of a
// full one stays high and each of an empty one low (the video matrix and
// range move the exact values by up to a fifth, and ffmpeg's bars are 75%
// ones).
inline bool BarColour(uint32_t seen, uint32_t bar)
{
    for (int shift = 0; shift < 24; shift += 8) {
        const int v = int((seen >> shift) & 0xFF);
        if (((bar >> shift) & 0xFF) != 0 ? v < 0x80 : v > 0x58)
            return false;
    }
    return true;
}

// Where the picture at (left, top) differs by more than 3 levels from
// `reference` (ffmpeg's own decode, RGB 320 x 240) at points of each band
// of the pattern that stand still: bar centres on rows 50 and 170, the
// bottom strip's -I, white, +Q and black on row 210. Empty when it matches.
inline std::string ColourDifferences(const Shot& shot, int left, int top, const std::vector<uint8_t>& reference)
{
    std::vector<std::pair<int, int>> points;
    for (const auto& bar : kBars) {
        points.push_back({bar.first, 50});
        points.push_back({bar.first, 170});
    }
    for (int x : {28, 86, 143, 200})
        points.push_back({x, 210});
    std::string seen;
    for (const auto& [x, y] : points) {
        const uint8_t* p = &reference[(size_t(y) * 320 + size_t(x)) * 3];
        const uint32_t want = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        const uint32_t got = shot.Pixel(left + x, top + y);
        if (Near(got, want, 3))
            continue;
        char text[64];
        std::snprintf(text, sizeof text, " (%d,%d) %06x want %06x", x, y, got, want);
        seen += text;
    }
    return seen;
}

} // namespace kestrel_e2e
