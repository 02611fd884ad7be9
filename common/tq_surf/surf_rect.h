// CSurfRect: a solid rectangle in one colour per layout, optionally with
// rounded corners, drawn as an outline only, with a vertical alpha fade, or
// blended additively or multiplicatively. Most page backgrounds, separators
// and frames are rectangle surfs; the same class is the level meter whose
// width follows the microphone level or the playback progress, and the root
// of the tree (surf id 0) is one that only sets the GL clear colour.
//
// Type codes (surf-record factory) and the record part each reads after the
// common surf record; colours are three bytes r, g, b:
//   1   colour 0, colour 1, radius (u8)
//   41  as 1, edge width (u32)
//   47  as 1, corner mask (u32)
//   58  as 1, edge width, corner mask, edge softness (u32 each): an outline ring
//   69  as 1, edge width, corner mask, top alpha, bottom alpha (u32 each)
//   39  no record part: a plain rectangle of colour 0xFF0000 whose own type
//       code is 0
//
// Threads: drawing, the meter timer and the record reading run on the main
// thread or under the root's render lock; the class adds no lock.
#pragma once

#include <cstdint>

#include "tq_surf/surf.h"

class CRoundRectVBO;

// Style bits of the rectangle.
enum : uint32_t {
    SURF_RECT_INPUT_METER = 0x10000,    // the width follows the microphone level
    SURF_RECT_PROGRESS_METER = 0x20000, // the width follows the playback progress
    SURF_RECT_ADDITIVE = 0x40000,
    SURF_RECT_OUTLINE = 0x80000,   // outline only, drawn outside the rectangle
    SURF_RECT_MULTIPLY = 0x200000, // plain rectangles only
};

// Where the level meters read their levels: the media code installs one
// (SetSurfLevelSource). Without one the meters stand still.
class CSurfLevelSource {
public:
    virtual ~CSurfLevelSource() = default;
    // The stream server's microphone recorder exists.
    virtual bool HasMicRecorder() = 0;
    // The audio player is playing.
    virtual bool IsPlayerActive() = 0;
    // Levels in percent; false when none was delivered.
    virtual bool GetMicLevel(int* percent) = 0;
    virtual bool GetDeviceLevel(int* percent) = 0;
    virtual bool GetPlaybackProgress(int* percent) = 0;
};

// Installed at start-up, before the first page (null: none); returns the
// previous one.
CSurfLevelSource* SetSurfLevelSource(CSurfLevelSource* source);

class CSurfRect : public CSurf {
public:
    // Both layouts take the colour (0x00BBGGRR).
    CSurfRect(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, uint32_t colour, int typeCode);
    ~CSurfRect() override;

    // A meter style starts the 125 ms meter timer.
    void SetStyle(uint32_t style) override;
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    // Its rectangle; a rounded one's ring may grow out by the edge width.
    int GetPaintArea(int layout, CDXYRect* area) override;
    // The meter step, then the base's held press and zoom report.
    void OnTimer() override;

    // The shape the record would give, for rectangles the viewer builds
    // itself.
    void SetShape(int radius, int edgeWidth, uint32_t cornerMask, int edgeSoftness);
    uint32_t GetColor(int layout) const { return m_color[layout == 1 ? 1 : 0]; }
    int GetRadius() const { return m_radius; }
    int GetEdgeWidth() const { return m_edgeWidth; }
    int GetEdgeSoftness() const { return m_edgeSoftness; }
    uint32_t GetCornerMask() const { return m_cornerMask; }
    int GetTopAlpha() const { return m_topAlpha; }
    int GetBottomAlpha() const { return m_bottomAlpha; }

    // The corner radius drawn for a w x h rectangle: at most half the
    // shorter side less one; below 2 the plain rectangle is drawn.
    static int EffectiveRadius(int radius, int w, int h);

private:
    void MeterStep();

    uint32_t m_color[2];
    int m_radius = 0;
    int m_edgeWidth = 0;
    int m_edgeSoftness = 0;
    CRoundRectVBO* m_pRounded = nullptr;
    uint32_t m_cornerMask = 0xFFFFFFFFu;
    int m_topAlpha = 255;
    int m_bottomAlpha = 255;
};

// Registers the rectangle's type codes (1, 39, 41, 47, 58, 69) with the
// surf-record factory. Called once at start-up.
void RegisterSurfRectTypes();
