// CSurfDraw: the signature and sketch pad (type 17). The user draws strokes
// with the pointer; each stroke is rendered anti-aliased, three pixels
// across, into an 8-bit alpha bitmap (CAlphaMAP) that is shown in the pen
// colour, and when the pointer is lifted the stroke's points go to the
// controller in one message, in size-independent coordinates (0-2000 of the
// pad's width and height, plus 1).
//
// Record part (after the common surf record): pen colour (3 bytes r, g, b),
// edge margin (u8): strokes stay this far from the bitmap's edges.
//
// Reports:
//   20216 on release: parent id, surf id, point count n (u32 each), then n
//         pairs of u16 (x * 2000 / width + 1, y * 2000 / height + 1),
//         unpadded
//   20204 per move while drawing, with style 0x400: parent id, surf id, 1,
//         x, y
// Property 0x10000 clears the pad (the stroke in progress is drawn again).
//
// CAlphaMAP is also the scroll spinner's rounded-corner mask
// (RoundCorners).
//
// Threads: input and drawing on the main thread, records and properties on
// the thread that dispatches controller messages; both under the root's
// render lock. The class adds no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "tq_surf/surf.h"

// The stroke report, viewer -> controller.
constexpr uint16_t SURF_MSG_DRAW_STROKE = 20216;

// A new GL texture of width x height from tightly packed pixels (format
// GL_ALPHA: one byte a pixel; GL_RGBA: four), linear filtering, clamped to
// the edge; kGLNoName when none could be made (no size, beyond
// GL_MAX_TEXTURE_SIZE). Main thread, GL context current.
uint32_t CreateClampedTexture(uint32_t format, int width, int height, const void* pixels);

// 8-bit alpha bitmap, row by row; sides rounded up to multiples of 4 (a
// GL_ALPHA texture's rows then need no unpack padding).
class CAlphaMAP {
public:
    // Sides beyond this are held at it: the image cap of the program.
    static constexpr int kMaxSide = 8192;

    // Negative sides become 0, others are rounded up to a multiple of 4 and
    // held at kMaxSide. The bytes start at 0.
    CAlphaMAP(int width, int height);
    ~CAlphaMAP() = default;
    CAlphaMAP(const CAlphaMAP&) = delete;
    CAlphaMAP& operator=(const CAlphaMAP&) = delete;

    void Clear();
    // The pixel's byte; a point outside the bitmap is reported (source
    // surf_draw, line 57 for x, 58 for y) and gets null.
    uint8_t* PixelPtr(int x, int y);
    // A rounded-corner mask on a cleared map: corners of radius c (held
    // within 0 and half the shorter side) with a soft one-pixel edge, the
    // rest 255 except the outermost columns between the corners.
    void RoundCorners(int radius);

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    const uint8_t* GetBits() const { return m_bits.data(); }
    uint8_t GetAlpha(int x, int y) const;

private:
    int m_width;
    int m_height;
    std::vector<uint8_t> m_bits;
};

class CVBO;

class CSurfDraw : public CSurf {
public:
    // A 20216 record holds at most this many points: the parent id, the
    // surf id and the count, then four bytes a point, within the 1,000,000
    // data bytes of one record. A longer stroke stops growing there.
    static constexpr int kMaxStrokePoints = (1000000 - 12) / 4;

    CSurfDraw(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfDraw() override;

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    int GetCursorKind(int layout, int x, int y, CClipStack* clip) override;
    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override;
    int OnPointerMove(int layout, int x, int y, uint32_t buttons) override;
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override;
    // A release with no buttons.
    int OnPointerCancel(int layout, int x, int y) override;
    // 0x10000 clears the pad; every property then goes to the base.
    void SetProperty(int property, int value, uint32_t ms) override;

    // Draws one anti-aliased segment into the bitmap (the press draws a
    // segment from the point to itself).
    void DrawSegment(int x0, int y0, int x1, int y1);

    uint32_t GetPenColor() const { return m_penColor; }
    int GetEdgeMargin() const { return m_edgeMargin; }
    const CAlphaMAP* GetBitmap() const { return m_pBitmap; }
    int GetPointCount() const { return int(m_points.size()); }

private:
    struct Point {
        int x;
        int y;
    };
    void Plot(int x, int y, int distance);
    void AppendPoint(int layout, int x, int y);
    void SendStroke(int layout);
    void ReleaseTexture();

    uint32_t m_penColor = 0xFFFFFF;
    int m_edgeMargin = 3;
    CAlphaMAP* m_pBitmap = nullptr;
    std::vector<Point> m_points;
    uint32_t m_texture = kGLNoName;
    CVBO* m_pQuad = nullptr;
    int m_texSize[2] = {0, 0};
    bool m_uploadPending = false;
};

// Registers type 17 with the surf-record factory. Called once at start-up.
void RegisterSurfDrawTypes();
