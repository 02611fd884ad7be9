// Clipping arithmetic shared by the software drawing operations. Coordinates
// from callers are added to origins and extents in 64 bits, so no sum of
// caller values can overflow before it is clipped into a buffer.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tqdraw {

inline int ClampInt(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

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

}  // namespace tqdraw
