// Record parts of the pad, scope, arc, vertex-list, spectrum and filter
// surfs for PageWriter (field by field, as the controller writes them).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "surf_page_writer.h"
#include "tq_surf/surf_vbo.h"

namespace misc_parts {

// 17: pen colour, edge margin.
inline void Pad(PageWriter& w, uint32_t pen, int margin)
{
    w.Color(pen).U8(uint32_t(margin));
}

// 21: line colour, two unused values, point count, one unused value.
inline void Scope(PageWriter& w, uint32_t colour, uint32_t points)
{
    w.Color(colour).U32(1).U32(2).U32(points).U32(3);
}

// 29: colours of both layouts, thickness, start, sweep.
inline void Arc1(PageWriter& w, uint32_t colour0, uint32_t colour1, int thickness, int start, int sweep)
{
    w.Color(colour0).Color(colour1).U8(uint32_t(thickness)).U16(uint32_t(start)).U16(uint32_t(sweep));
}

struct ArcRange {
    uint32_t start, end, startColour, endColour;
};

// 44: thickness, ranges.
inline void Arc2(PageWriter& w, uint32_t thickness, std::initializer_list<ArcRange> ranges)
{
    w.U32(thickness).U32(uint32_t(ranges.size()));
    for (const ArcRange& r : ranges)
        w.U32(r.start).U32(r.end).Color(r.startColour).Color(r.endColour);
}

// 67: blend kind, flags, reserved, thickness, fade, start, sweep (degrees),
// inner alpha, the stops.
inline void Arc3(PageWriter& w, uint32_t blend, uint32_t flags, int thickness, int fade, int start, int sweep,
                 int innerAlpha, std::initializer_list<uint32_t> stops)
{
    w.U32(blend).U32(flags).U16(10).U16(uint32_t(thickness)).U16(uint32_t(fade)).U16(uint32_t(start));
    w.U16(uint32_t(sweep)).U16(uint32_t(innerAlpha)).U16(uint32_t(stops.size()));
    for (uint32_t c : stops)
        w.Color(c);
}

struct Shape {
    uint32_t depthMode = 0;
    uint32_t primitive = 0;
    uint32_t blendKind = 0;
    uint32_t radius = 0;
    uint32_t haloAlpha = 0;
    uint32_t haloSize = 0;
    uint32_t haloFade = 0;
};

// 57: the shape's settings, then the vertices.
inline void VertexList(PageWriter& w, const Shape& s, const std::vector<CSurfVBO::Vertex>& vertices)
{
    w.U32(99).U32(s.depthMode).U32(s.primitive).U32(s.blendKind).U32(s.radius);
    w.U32(s.haloAlpha).U32(s.haloSize).U32(s.haloFade).U32(uint32_t(vertices.size()));
    for (const CSurfVBO::Vertex& v : vertices)
        w.U32(uint32_t(v.xMode)).U32(uint32_t(v.yMode)).U32(uint32_t(v.x)).U32(uint32_t(v.y)).U32(v.colour).U32(0);
}

// A rectangle over the whole surf as a strip of four vertices: corners
// placed by the modes (1 with value 0: the far edge).
inline void FullRect(PageWriter& w, Shape s, uint32_t colour)
{
    s.primitive = 1;
    VertexList(w, s,
               {{0, 0, 0, 0, colour, 0}, {1, 0, 0, 0, colour, 0}, {0, 1, 0, 0, colour, 0}, {1, 1, 0, 0, colour, 0}});
}

struct Spectrum {
    uint16_t port = 9;
    uint8_t firstAddressByte = 127; // 127.0.0.1
    uint8_t lastAddressByte = 1;
    uint32_t lag = 2;
    uint32_t depth = 3;
    bool rotated = false; // rotations 1-6 (x, y, z of layout 0, then 1)
    uint32_t low = 0x102030;
    uint32_t high = 0x405060;
    uint32_t backdrop = 90;
    uint32_t led = 100;
};

// 66: the source, lag, depth, the rotations, colours, backdrop alpha, LED
// parameter.
inline void SpectrumPart(PageWriter& w, const Spectrum& s)
{
    w.U16(2).U8(s.port >> 8).U8(s.port & 0xFF).U8(s.firstAddressByte).U8(0).U8(0).U8(s.lastAddressByte).U32(0).U32(0);
    w.U32(s.lag).U32(s.depth).U32(77);
    for (int r : {1, 2, 3, 4, 5, 6})
        w.U16(s.rotated ? uint32_t(r) : 0);
    w.Color(s.low).Color(s.high).U32(s.backdrop).U32(s.led);
}

// 56: mode, colour, value, two unused values.
inline void Filter(PageWriter& w, uint32_t mode, uint32_t colour, uint32_t value)
{
    w.U32(mode).Color(colour).U32(value).U32(0).U32(0);
}

} // namespace misc_parts
