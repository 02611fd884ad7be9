// The records that the layout (ft_fontserver.cpp) hands to the drawing
// (ft_fontserver_raster.cpp) of CFT_FontServer. Private to those two files.
#pragma once

#include "tq_graphics/ft_fontserver.h"

#include <vector>

// The laid-out text of one request.
struct CFT_FontServer::Layout {
    SizeMetrics metrics; // the metrics in use
    int size = 0;        // the size in use (enlarged by a nominal size)
    std::vector<Item> items;
    std::vector<Line> lines; // one entry at least; a one-line text has all items in it
    int total = 0;           // width of the widest line
    int natural = 0;         // all items on one line, before cutting
};

// An 8-bit target: `pitch` bytes a row, of which `width` may be written,
// `height` rows.
struct CFT_FontServer::CoverageTarget {
    uint8_t* bits;
    int pitch;
    int width;
    int height;
};

// What a span writer draws into: the target buffer with its clip, where the
// current glyph's origin lies in it, and the colours of the pass.
struct CFT_FontServer::SpanTarget {
    void* bits = nullptr; // uint8_t (coverage) or uint32_t (RGBA) pixels
    int pitch = 0;        // pixels a row
    int width = 0;        // clip width and height
    int height = 0;
    int xOrigin = 0;     // the glyph origin's column
    int baseline = 0;    // the glyph origin's row
    uint32_t colour = 0; // 0x00BBGGRR
    uint32_t second = 0; // the outline colour the fill blends towards
    int alpha = 0;       // the outline alpha
};
