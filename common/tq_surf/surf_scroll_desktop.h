// CSurfScrollDeskTop (type 61): a scroll view in the manner of a desktop
// list. The content is not dragged: presses go straight to the children
// (mode 2), and the content moves by the vertical bar (tap to page, drag
// the thumb), the wheel and the controller's commands. Its vertical bar is
// drawn without an image: a rounded thumb over an optional coloured track.
//
// Record part after the common surf record: content width and height of
// layout 0, then of layout 1 (u32); the vertical and horizontal bar words
// (four u32 each, as CSurfScroll); u32 stencil corner radius; i32 thumb
// corner radius, i32 thumb colour (0x00BBGGRR, passed whole), i32 track
// colour (bits 0-23 colour, 24-31 alpha, 0 = no track); with record flag 0x2
// the initial x, y of layout 0 and of layout 1.
//
// Threads: as CSurfScroll.
#pragma once

#include "tq_surf/surf_scroll.h"

class CRoundRectVBO;

class CSurfScrollDeskTop : public CSurfScroll {
public:
    CSurfScrollDeskTop(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfScrollDeskTop() override;

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void DrawVerticalScrollBar(int alpha, const float* matrix, CSurfDrawState* ds) override;

    int GetThumbRadius() const { return m_thumbRadius; }
    uint32_t GetThumbColour() const { return uint32_t(m_thumbColour); }
    uint32_t GetTrackColour() const { return m_trackColour; }

private:
    CRoundRectVBO* m_pThumb = nullptr;
    int m_thumbRadius = 4;
    int m_thumbColour = -1;
    uint32_t m_trackColour = 0xFF0000FFu;
};

void RegisterSurfScrollDeskTopTypes();
