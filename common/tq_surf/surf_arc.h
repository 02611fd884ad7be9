// Arc surfs: rings and arcs for gauges, dials and progress indicators.
//
//   CSurfArc1 (type 29)  one arc of a ring in one colour per layout, with
//                        round ends, drawn from an alpha texture built in
//                        software
//   CSurfArc2 (type 44)  a full ring coloured by up to 16 angular ranges,
//                        each a gradient between two colours, drawn from an
//                        RGBA texture built in software
//   CSurfArc3 (type 67)  a ring segment cut by the arc program from a fan
//                        of colour stops (colour-gradient gauges)
//
// Angles of arcs 1 and 2 run counter-clockwise from the positive x axis,
// y up; arc 1 in degrees, arc 2 in tenths of a degree. Arc 3 hands its
// angles (tenths) to the arc program, which measures them clockwise from
// the top. Start and sweep are animatable through properties.
//
// Record parts (colours three bytes r, g, b):
//   29  colour 0, colour 1, thickness (u8), start (i16), sweep (i16)
//   44  thickness (u32), range count n (u32), n ranges of start (u32), end
//       (u32), start colour, end colour; the first 16 ranges are kept
//   67  blend kind (u32), flags (u32), reserved, thickness, fade, start,
//       sweep, inner alpha, stop count (i16 each), the stop colours
//
// Threads: records and properties on the thread that dispatches controller
// messages, drawing on the main thread, both under the root's render lock;
// animations under the animation lock. The classes add no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tq_surf/surf.h"

class CAlphaMAP;
class CGLDIB;
class CVBO;

// Animation kinds of the arcs.
enum {
    SURF_ARC_ANIM_START = 32,
    SURF_ARC_ANIM_SWEEP = 33,
    SURF_ARC_ANIM_COLOR = 39,
    SURF_ARC_ANIM_RANGE_FIRST = 56, // 56-61: start and end of ranges 0-2
    SURF_ARC_ANIM_RANGE_LAST = 61,
};

// Properties of the arcs.
enum {
    SURF_ARC_PROP_START = 0x1000000,
    SURF_ARC_PROP_SWEEP = 0x2000000,
    SURF_ARC_PROP_COLOR = 0x3000000,       // arc 3
    SURF_ARC_PROP_RANGE_FIRST = 0x3000000, // arc 2: 0x3000000-0x8000000
    SURF_ARC_PROP_RANGE_LAST = 0x8000000,
};

class CSurfArc1 : public CSurf {
public:
    // The texture's side follows the surf's size up to this (a ring wider
    // than the side is drawn from it stretched): every rebuild during an
    // angle animation walks every texel.
    static constexpr int kMaxTextureSide = 1024;

    CSurfArc1(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfArc1() override;

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;

    // The ring's alpha image for a w x h surf: side 2R + 1 rounded up to a
    // multiple of 4 (R half the shorter side, held so that the side stays
    // within kMaxTextureSide); null when R is below 2.
    static std::unique_ptr<CAlphaMAP> RenderRing(int w, int h, int thickness, int start, int sweep);

    uint32_t GetColor(int layout) const { return m_color[layout == 1 ? 1 : 0]; }
    int GetThickness() const { return m_thickness; }
    int GetStart() const { return m_start; }
    int GetSweep() const { return m_sweep; }
    const CGLDIB* GetTexture() const { return m_pTexture; }

private:
    void ReleaseTexture();

    uint32_t m_color[2] = {0, 0};
    int m_thickness = 0;
    CGLDIB* m_pTexture = nullptr;
    CVBO* m_pQuad = nullptr;
    int m_start = 0;
    int m_sweep = 0;
};

class CSurfArc2 : public CSurf {
public:
    static constexpr int kMaxRanges = 16;
    // The ring is rendered at most this radius and stretched beyond.
    static constexpr int kMaxRadius = 128;
    // Read thicknesses are held to +-this many pixels: no surf a page lays
    // out comes near a million pixels across (a ring thicker than its
    // radius is a disc), and the ring's radii in sixteenths of a pixel
    // stay far inside an int.
    static constexpr int kMaxThickness = 1 << 20;

    // Angles in tenths of a degree; colours 0x00BBGGRR.
    struct Range {
        int start = 0;
        int end = 0;
        uint32_t startColor = 0;
        uint32_t endColor = 0;
    };

    // Distances from the centre in sixteenths of a pixel by |dx|, |dy|,
    // kept between rebuilds of the same side.
    struct DistanceTable {
        int side = 0; // entries per row and per column
        std::vector<int> d;
    };

    CSurfArc2(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfArc2() override;

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;

    // The ring's RGBA pixels ((alpha << 24) | colour, not premultiplied)
    // for a w x h surf into `pixels`, side x side; false when the radius is
    // below 2.
    static bool RenderRing(int w, int h, int thickness, const Range* ranges, int count, DistanceTable* table,
                           std::vector<uint32_t>* pixels, int* side);
    // Into 0-3600 by whole turns (3600 itself stays: a range can end a full
    // turn after 0).
    static int NormalizeTenths(int tenths);

    int GetThickness() const { return m_thickness; }
    int GetRangeCount() const { return m_rangeCount; }
    const Range& GetRange(int i) const { return m_ranges[i]; }

private:
    void ReleaseTexture();

    Range m_ranges[kMaxRanges];
    int m_rangeCount = 0;
    int m_thickness = 0;
    CGLDIB* m_pTexture = nullptr;
    CVBO* m_pQuad = nullptr;
    DistanceTable m_distances;
};

class CSurfArc3 : public CSurf {
public:
    // Floats per fan vertex: position x, y, z; direction x, y; offset x, y;
    // colour r, g, b, a.
    static constexpr int kFloatsPerVertex = 11;

    // Flags of the record.
    enum : uint32_t {
        kSweepBackwards = 1, // the sweep ends at the start
        kHalfGauge = 2,      // centre on the bottom edge, 200 degrees
        kOpenGauge = 4,      // centre at half the width, 290 degrees
    };

    CSurfArc3(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfArc3() override;

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;

    // The fan's count + 1 vertices for a w x h surf.
    static std::vector<float> BuildFan(int w, int h, int thickness, int fade, uint32_t flags,
                                       const std::vector<uint32_t>& stops);

    int GetStopCount() const { return int(m_stops.size()); }
    uint32_t GetStopColor(int i) const { return m_stops[size_t(i)]; }
    int GetStart() const { return m_start; }
    int GetSweep() const { return m_sweep; }
    int GetBlendKind() const { return m_blendKind; }
    uint32_t GetFlags() const { return m_flags; }
    uint32_t GetBuffer() const { return m_buffer; }

private:
    void ReleaseBuffer();

    std::vector<uint32_t> m_stops;
    int m_reserved = 10;
    int m_thickness = 1;
    int m_innerAlpha = 0;
    int m_fade = 1;
    int m_start = 0;
    int m_sweep = 1800;
    int m_builtSize[2] = {0, 0};
    uint32_t m_buffer = kGLNoName;
    bool m_rebuild = false;
    int m_blendKind = 0;
    uint32_t m_flags = 0;
};

// Registers types 29, 44 and 67 with the surf-record factory. Called once at
// start-up.
void RegisterSurfArcTypes();
