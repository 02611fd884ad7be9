/*
 * Interpolates between two packed colours and writes the result row by row into a pixel buffer. In
 * CGradient2D, ColourAt does the mixing; FillRows asks it once per row and then stores the colour
 * or blends it with the old pixels. CColorRamp works apart from that, channel by channel, and its
 * ShadeColourAt only adds alpha to GradientColourAt. The methods leave their objects unchanged
 * after construction.
 */
#include "tq_graphics/colormap.h"

#include "tq_core/util/tqtrace.h"

#include <algorithm>
#include <cstddef>

CGradient2D::CGradient2D(int kind, int length, uint32_t colour0, uint32_t colour1, uint32_t colour2)
    : m_length(length), m_kind(kind), m_colours{colour0, colour1, colour2}
{}

bool CGradient2D::IsUniform() const
{
    if (m_kind == kTwoColours) {
        return m_colours[0] == m_colours[1];
    }
    if (m_kind == kThreeColours) {
        return m_colours[0] == m_colours[1] && m_colours[1] == m_colours[2];
    }
    // Any other kind counts as uniform, whatever its colours.
    return true;
}

uint32_t CGradient2D::ColourAt(int position) const
{
    // Leaving early keeps zero out of the division below and a negative upper bound out of
    // std::clamp.
    if (m_length <= 1) {
        return m_colours[0] & 0xFFFFFF;
    }
    uint32_t p = static_cast<uint32_t>(std::clamp(position, 0, m_length));
    // t in 0..256; the pairs are computed in 64 bits since p x 256 may
    // pass 2^31 for long gradients.
    uint32_t t = static_cast<uint32_t>(uint64_t(p) * 256 / static_cast<uint32_t>(m_length));
    uint32_t c0 = m_colours[0];
    uint32_t c1 = m_colours[1];
    // Red and blue are mixed in one word: the weights add up to 256, so red stays below 2^16 and
    // cannot carry into blue. Halfway (t = 128) from 0 to 255 gives 32640 >> 8 = 127.
    uint32_t rb = (((c0 & 0xFF00FF) * (256 - t) + (c1 & 0xFF00FF) * t) >> 8) & 0xFF00FF;
    uint32_t g = (((c0 & 0xFF00) * (256 - t) + (c1 & 0xFF00) * t) >> 8) & 0xFF00;
    return rb | g;
}

void CGradient2D::FillRows(uint32_t* pixels, int traceValue, int firstRow, int width, int rowCount, int stride,
                           int opacity) const
{
    if (pixels == nullptr || width < 1) {
        return;
    }
    if (firstRow < 0) {
        firstRow = 0;
    }
    // Rows end at m_length - 1, so the last one stays a step short of colour 1: row 3 of 4 has t =
    // 192.
    rowCount = static_cast<int>(std::min<int64_t>(rowCount, int64_t(m_length) - firstRow));
    if (rowCount <= 0) {
        DebugTrace("FillRows: nothing to fill (%d rows from %d of %d, value %d)\n", rowCount, firstRow, m_length,
                   traceValue);
        return;
    }
    if (opacity >= 100) {
        for (int i = 0; i < rowCount; i++) {
            uint32_t c = ColourAt(firstRow + i) | 0xFF000000;
            std::fill_n(pixels + static_cast<ptrdiff_t>(i) * stride, width, c);
        }
        return;
    }
    // Opacity as a weight out of 256: 50 gives 128, 99 gives 253. Negative values count as 0,
    // which keeps the old colours but still sets alpha.
    uint32_t k = static_cast<uint32_t>(std::max(opacity, 0)) * 256 / 100;
    for (int i = 0; i < rowCount; i++) {
        uint32_t c = ColourAt(firstRow + i);
        uint32_t crb = (c & 0xFF00FF) * k;
        uint32_t cg = (c & 0xFF00) * k;
        uint32_t* row = pixels + static_cast<ptrdiff_t>(i) * stride;
        for (int j = 0; j < width; j++) {
            uint32_t old = row[j];
            uint32_t rb = ((crb + (old & 0xFF00FF) * (256 - k)) >> 8) & 0xFF00FF;
            uint32_t g = ((cg + (old & 0xFF00) * (256 - k)) >> 8) & 0xFF00;
            row[j] = rb | g | 0xFF000000;
        }
    }
}

CColorRamp::CColorRamp(uint32_t start, uint32_t end)
    : m_start{static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start >> 16)},
      m_end{static_cast<uint8_t>(end), static_cast<uint8_t>(end >> 8), static_cast<uint8_t>(end >> 16)}
{}

uint32_t CColorRamp::GradientColourAt(int p, int n) const
{
    // A ramp of no steps stays at its start colour.
    int64_t w = n > 0 ? int64_t(p) * 255 / n : 0;
    w = std::clamp<int64_t>(w, 0, 255);
    uint32_t out = 0;
    for (int c = 0; c < 3; c++) {
        // The weights add up to 255 while the shift divides by 256, so a channel that is 255 at
        // both ends gives 65025 >> 8 = 254.
        uint32_t v = static_cast<uint32_t>((m_start[c] * (255 - w) + m_end[c] * w) >> 8);
        out |= v << (8 * c);
    }
    return out;
}

uint32_t CColorRamp::ShadeColourAt(int p, int n) const
{
    return GradientColourAt(p, n) | 0xFF000000;
}
