// Clipping arithmetic shared by the software drawing operations. Coordinates
// from callers are added to origins and extents in 64 bits, so no sum of
// caller values can overflow before it is clipped into a buffer.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tqdraw {

// Clips the span [pos, pos + len) to [lo, hi). A cut at the low end moves
// `follow` (a paired source coordinate) by the same amount. Returns whether
// anything is left.
inline bool ClipAxis(int64_t& pos, int64_t& len, int64_t lo, int64_t hi, int64_t* follow = nullptr)
{
    if (pos < lo) {
        int64_t d = lo - pos;
        len -= d;
        pos = lo;
        if (follow != nullptr) {
            *follow += d;
        }
    }
    len = std::min(len, hi - pos);
    return len > 0;
}

// A paired source coordinate below 0 has nothing to read there: the span
// then starts where the source does, `pos` moving on and `len` shrinking by
// the same amount, so no pixel is left without a source.
inline void SkipNegativeSource(int64_t& pos, int64_t& len, int64_t& src)
{
    if (src < 0) {
        pos -= src;
        len += src;
        src = 0;
    }
}

} // namespace tqdraw
