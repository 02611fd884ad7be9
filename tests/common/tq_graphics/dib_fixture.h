// Small helpers for pixel tests of the software images: fill a DIB from a
// table of values, read a row back, compare against a picture drawn as
// text ('#' = the given colour, '.' = the background).
#pragma once

#include "tq_graphics/dibdc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dibtest {

inline uint32_t At(CTQDibDC& dib, int x, int y)
{
    return dib.GetBits()[static_cast<size_t>(y) * static_cast<size_t>(dib.GetStride()) + static_cast<size_t>(x)];
}

inline void Set(CTQDibDC& dib, int x, int y, uint32_t v)
{
    dib.GetBits()[static_cast<size_t>(y) * static_cast<size_t>(dib.GetStride()) + static_cast<size_t>(x)] = v;
}

// Fills the whole buffer, padding included.
inline void FillAll(CTQDibDC& dib, uint32_t v)
{
    std::fill_n(dib.GetBits(), static_cast<size_t>(dib.GetStride()) * static_cast<size_t>(dib.GetDY()), v);
}

// Row y, columns 0 .. GetWidth() - 1.
inline std::vector<uint32_t> RowOf(CTQDibDC& dib, int y)
{
    std::vector<uint32_t> out;
    for (int x = 0; x < dib.GetWidth(); x++) {
        out.push_back(At(dib, x, y));
    }
    return out;
}

// The image as text: '#' where the pixel equals `ink`, '.' where it equals
// `paper`, '?' elsewhere; one string per row of the requested width.
inline std::vector<std::string> Picture(CTQDibDC& dib, uint32_t ink, uint32_t paper)
{
    std::vector<std::string> rows;
    for (int y = 0; y < dib.GetDY(); y++) {
        std::string s;
        for (int x = 0; x < dib.GetWidth(); x++) {
            uint32_t v = At(dib, x, y);
            s += v == ink ? '#' : (v == paper ? '.' : '?');
        }
        rows.push_back(s);
    }
    return rows;
}

// True when no pixel of the padding columns (GetWidth() .. GetStride() - 1)
// differs from `paper`.
inline bool PaddingIs(CTQDibDC& dib, uint32_t paper)
{
    for (int y = 0; y < dib.GetDY(); y++) {
        for (int x = dib.GetWidth(); x < dib.GetStride(); x++) {
            if (At(dib, x, y) != paper) {
                return false;
            }
        }
    }
    return true;
}

} // namespace dibtest
