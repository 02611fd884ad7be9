// Colour gradients and ramps of the software drawing.
//
// CGradient2D: a vertical gradient over `length` rows between colour 0
// (row 0) and colour 1 (row length). Kind 2 has two colours, kind 3 three;
// colour 2 only takes part in the uniformity test. A uniform gradient is
// drawn as a plain fill with colour 0.
//
// CColorRamp: the linear colour ramp used to shade stored primitives.
//
// Colours are 0x00BBGGRR.
#pragma once

#include <cstdint>

class CGradient2D {
public:
    enum : int { kTwoColours = 2, kThreeColours = 3 };

    CGradient2D(int kind, int length, uint32_t colour0, uint32_t colour1, uint32_t colour2 = 0);
    virtual ~CGradient2D() = default;

    int GetKind() const { return m_kind; }
    int GetLength() const { return m_length; }
    uint32_t GetColour(int i) const { return m_colours[i < 0 ? 0 : (i > 2 ? 2 : i)]; }

    bool IsUniform() const;
    // Colour at a row (clamped to 0..length), top byte 0.
    uint32_t ColourAt(int position) const;
    // Fills rowCount rows of `width` pixels, `stride` pixels apart, starting
    // at gradient row firstRow. Opacity 100 or more writes the gradient,
    // below 100 mixes it over the old pixels; alpha becomes 255 either way.
    // The caller guarantees the rows lie inside its buffer; rows past the
    // gradient's length are not written. traceValue only reaches the trace.
    void FillRows(uint32_t* pixels, int traceValue, int firstRow, int width, int rowCount, int stride,
                  int opacity) const;

private:
    int m_length = 0;
    int m_kind = 0;
    uint32_t m_colours[3] = {0, 0, 0};
};

class CColorRamp {
public:
    CColorRamp(uint32_t start, uint32_t end);

    // Colour at position p of a ramp of n steps, alpha 255.
    uint32_t ShadeColourAt(int p, int n) const;
    // The same colour with a zero top byte.
    uint32_t GradientColourAt(int p, int n) const;

private:
    uint8_t m_start[3];
    uint8_t m_end[3];
};
