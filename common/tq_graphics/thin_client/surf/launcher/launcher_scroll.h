// CLauncherScrollSurf: the launcher's scrolling list. A scroll view (type 5
// behaviour) built by the viewer itself rather than from a record: stencil
// clipped, presses going straight to the rows (mode 2), a vertical bar drawn
// as a plain white rounded thumb with no track and no arrows. It is placed
// like a launcher surf; a new size makes the view lay out and measure its
// bars again at the next draw.
//
// Threads: as CSurfScroll.
#pragma once

#include "tq_graphics/thin_client/surf/surf_scroll.h"

class CRoundRectVBO;

class CLauncherScrollSurf : public CSurfScroll {
public:
    explicit CLauncherScrollSurf(CSurf* parent);
    ~CLauncherScrollSurf() override;

    // As CLauncherSurf::PlaceInRect, but a size change marks the view for a
    // new layout instead of placing children itself.
    virtual void PlaceInRect(const CTQRect& rect, int layout);

    void DrawVerticalScrollBar(int alpha, const float* matrix, CSurfDrawState* ds) override;

private:
    CRoundRectVBO* m_pThumb = nullptr;
};
