// Drag widgets: surfs that let the user move or resize things by dragging.
//
//   CSurfDragSurf (type 70): a grip that moves one of its ancestors (a
//     panel's title strip dragging the panel). Record: u32 the ancestor's
//     id (the nearest ancestor with it, from the parent up). Sends nothing.
//   CSurfDragHandle (type 62): a bar that slides itself inside its parent
//     along one axis (1 x, 2 y) and reports where it was left (20185: own
//     id, 20, layout, x, y). Record: u32 axis, u32 (unused), colour and
//     active colour (0xAABBGGRR).
//   CSurfDragRect (type 64): a rectangle with nine handles (corners, edge
//     middles, centre) moved or resized inside its parent, optionally in
//     the parent's own reference units, with snap guides; reports the final
//     rectangle (20185: own id, 20, layout, x, y, width, height). Record:
//     u32 handle size, u32 (unused), colour, active colour, i32 reference
//     width, i32 reference height (0 = pixels), the rectangle as four i16.
//     Data (20185): kind 29 rectangle (four i16) and u32 handle mode (0 all
//     handles, 1 the centre only); kind 30 up to 64 x and 64 y snap values.
//
// The outlines are drawn with one-pixel lines in the colour blended toward
// the active colour by the highlight (0-32, animation kind 0), which rises
// at the press and fades out over 350 ms after the release.
//
// Threads: main thread under the root's render lock.
#pragma once

#include <cstdint>

#include "tq_surf/surf.h"

// Report sub-code of a finished drag.
constexpr uint32_t kDragEndEvent = 20;

class CSurfDragSurf : public CSurf {
public:
    CSurfDragSurf(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);

    int OnPointerMove(int layout, int x, int y, uint32_t buttons) override;
    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override;
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override;
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;

    // The ancestor with the target id, found again at each use.
    CSurf* FindTarget() const;

private:
    uint32_t m_targetId = 0;
    int m_dragging = 0;
    int m_pressX = 0;
    int m_pressY = 0;
};

class CSurfDragHandle : public CSurf {
public:
    CSurfDragHandle(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfDragHandle() override;

    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    int OnPointerMove(int layout, int x, int y, uint32_t buttons) override;
    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override;
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override;
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void ApplyAnimation(CSurfAnimation* animation) override;

    int GetHighlight() const { return m_highlight; }

private:
    int m_axis = 0;
    uint32_t m_colour = 0;
    uint32_t m_activeColour = 0xFFFFFFFFu;
    uint32_t m_outline = kGLNoName;
    int m_builtW = 0;
    int m_builtH = 0;
    int m_highlight = 0;
    int m_dragging = 0;
    int m_pressX = 0;
    int m_pressY = 0;
    int m_ownX = 0;
    int m_ownY = 0;
};

class CSurfDragRect : public CSurf {
public:
    static constexpr int kMaxSnaps = 64;

    CSurfDragRect(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfDragRect() override;

    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    int OnPointerMove(int layout, int x, int y, uint32_t buttons) override;
    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override;
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override;
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    void OnDataMessage(CTQMSG* msg) override;

    // Handle i (0-8) of the rectangle with handle size s.
    static CTQRect HandleRect(const CTQRect& r, int s, int i);

    CDXYRect GetCurrentRect() const { return CDXYRect(m_current); }
    int GetActiveHandle() const { return m_active; }
    uint32_t GetSnapFlags() const { return m_snapFlags; }
    int GetSnapCountX() const { return m_snapCountX; }

private:
    void UpdateSnapFlags();
    // The current rectangle in the parent's pixels.
    CTQRect ToPixels(int layout) const;
    void DeleteBuffers();

    int m_handleSize = 10;
    uint32_t m_colour = 0;
    uint32_t m_activeColour = 0xFFFFFFFFu;
    uint32_t m_lines = kGLNoName;
    int m_linesW = 0;
    int m_linesH = 0;
    int m_linesMode = -1;
    int m_lineCount = 0;
    uint32_t m_guides = kGLNoName;
    int m_highlight = 0;
    int m_active = -1;
    int m_pressX = 0;
    int m_pressY = 0;
    CTQRect m_pressRect;
    int m_refW = 0;
    int m_refH = 0;
    CTQRect m_current;
    int m_snapX[kMaxSnaps] = {};
    int m_snapY[kMaxSnaps] = {};
    int m_snapCountX = 0;
    int m_snapCountY = 0;
    uint32_t m_snapFlags = 0;
    int m_handleMode = 0;
};

void RegisterSurfDragTypes();
