// CSurfCursor: the root's highlight cursor, a glowing frame that glides
// from one surf to another to show the current selection (remote-control
// style navigation). The root creates it (surf id -1), moves it on the
// controller's cursor messages and draws it over the tree.
//
// The frame is an image 3 x (width + radius) pixels square (a rounded inner
// area in the fill colour, with a border that fades outward) stretched over
// the target as a nine-grid (CROIVBO) and drawn additively. The image is
// never made: the shader works out each pixel's texel of it from the shape
// (CShaderSoftFrame), so that a large cursor, or one whose shape animates,
// costs what a small one does. Only the colours of its rings and of the
// inner area are drawn in software, into a palette texture as wide as the
// border. The grid's middle cell, when it shows only the inner area, is
// drawn as that one colour (as cheap per pixel as the image was).
//
// Threads: moves and looks are set under the root's animation lock (they
// start animations); drawing runs on the main thread with the GL context
// current.
#pragma once

#include <cstdint>

#include "tq_surf/surf.h"

class CGLDIB;

// Animation kinds of the cursor.
enum {
    SURF_CURSOR_ANIM_RADIUS = 13,
    SURF_CURSOR_ANIM_WIDTH = 14,
    SURF_CURSOR_ANIM_FILL_ALPHA = 15,
    SURF_CURSOR_ANIM_FILL_COLOR = 16,
    SURF_CURSOR_ANIM_BORDER_COLOR = 17,
    SURF_CURSOR_ANIM_MOVE = 18,
};

// The nine-grid strip: 22 vertices (x, y, z, u, v) that keep the frame's
// corners at their pixel size while the edges and the centre stretch.
class CROIVBO {
public:
    static constexpr int kVertexCount = 22;
    static constexpr int kFloatsPerVertex = 5;

    CROIVBO() = default;
    ~CROIVBO();
    CROIVBO(const CROIVBO&) = delete;
    CROIVBO& operator=(const CROIVBO&) = delete;

    // Builds (or rebuilds) the strip for a width x height frame from an
    // image of textureWidth x textureHeight with borders of borderX and
    // borderY pixels; nothing happens when the inputs equal the last
    // build's and the buffer exists. uExtent is the part of the GL texture's
    // width the image covers (its rows are padded to 32 pixels), so the
    // right-hand column samples the image's edge and not the padding. Main
    // thread, GL context current.
    void Build(int width, int height, int textureWidth, int textureHeight, int borderX, int borderY,
               float uExtent = 1.0f);
    // The vertices of a build, without GL.
    static void ComputeVertices(float* out, int width, int height, int textureWidth, int textureHeight, int borderX,
                                int borderY, float uExtent = 1.0f);

    uint32_t GetBuffer() const { return m_buffer; }
    // The last build's six inputs and texture extent.
    const int* GetInputs() const { return m_last; }
    float GetExtent() const { return m_lastExtent; }

private:
    uint32_t m_buffer = kGLNoName;
    int m_last[6] = {};
    float m_lastExtent = 1.0f;
};

class CSurfCursor : public CSurf {
public:
    // The target id meaning "none".
    static constexpr uint32_t kNoTarget = 0x7FFF;
    // The frame image's side is held at this: the shape comes from the
    // controller (radius and width up to 65535 in a batch), and the image is
    // 3 x (width + radius) pixels square.
    static constexpr int kMaxFrameSide = 2048;
    // Radius and width are each held to this (SetShape).
    static constexpr int kMaxFrameShape = kMaxFrameSide / 3;

    CSurfCursor(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfCursor() override;

    // Over 250 ms: the surf alpha, the fill alpha and the two colours.
    void SetLook(int alpha, int fillAlpha, uint32_t fillColor, uint32_t borderColor);
    // Corner flags at once (rebuilding the frame); radius and width over
    // 250 ms.
    void SetShape(int radius, int width, int cornerFlags);
    // Follows no surf any more.
    void Reset();
    // Glides to a rectangle (root coordinates) less the inset.
    void MoveToRect(const CTQRect& rect, uint32_t ms);
    // Glides to a surf and follows it; ms 0 jumps there.
    void MoveToSurf(int layout, uint32_t surfId, int inset, uint32_t ms);

    void ApplyAnimation(CSurfAnimation* animation) override;
    // Draws the frame only; the cursor has no children to draw.
    int Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds) override;

    uint32_t GetTargetId() const { return m_targetId; }
    int GetProgress() const { return m_progress; }
    int GetInset() const { return m_inset; }
    int GetBorderRadius() const { return m_radius; }
    int GetBorderWidth() const { return m_width; }
    int GetFillAlpha() const { return m_fillAlpha; }
    uint32_t GetFillColor() const { return m_fillColor; }
    uint32_t GetBorderColor() const { return m_borderColor; }
    int GetCornerFlags() const { return m_cornerFlags; }
    CDXYRect GetStartRect() const { return CDXYRect(m_start); }
    CDXYRect GetTargetRect() const { return CDXYRect(m_target); }
    // Side of the frame image for the current shape: width x height.
    void GetFrameImageSize(int* width, int* height) const;
    // Whether the frame's palette is made (it goes when the look changes).
    bool HasFrameTexture() const { return m_pFrame != nullptr; }

    // Where the cursor is in a layout at this moment, as the draw places it
    // (the target followed, the glide blended by progress); stores it as the
    // cursor's rectangle of that layout.
    CDXYRect UpdatePosition(int layout);

private:
    // The strip's vertices of the nine-grid's middle cell.
    static constexpr int kMiddleFirst = 9;
    static constexpr int kMiddleCount = 4;

    void ReleaseFrame();
    void BuildFrame();
    // Brings the middle cell's own buffer up to the grid as built with
    // corners of `border` pixels; false without a buffer.
    bool UpdateMiddle(int border);

    // The palette of the frame's colours (BuildFrame).
    CGLDIB* m_pFrame = nullptr;
    CROIVBO* m_pGrid = nullptr;
    int m_cornerFlags = 0xFFFF;
    int m_width = 20;
    int m_radius = 20;
    uint32_t m_fillColor = 0xFF6464;
    uint32_t m_borderColor = 0xFF0000;
    int m_fillAlpha = 111;
    uint32_t m_targetId = kNoTarget;
    int m_inset = 0;
    int m_progress = 1000;
    CTQRect m_start;
    CTQRect m_target;
    // The middle cell drawn in the fill's colour alone (UpdateMiddle).
    uint32_t m_middleBuffer = kGLNoName;
    float m_middle[kMiddleCount * CROIVBO::kFloatsPerVertex] = {};
    // Size of the frame image the palette was made for.
    int m_frameWidth = 0;
    int m_frameHeight = 0;
};
