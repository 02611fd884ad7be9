// CLauncherScrollSurf: the launcher's scrolling list. A scroll view (type 5
// behaviour) built by the viewer itself rather than from a record: stencil
// clipped, presses going straight to the rows (mode 2), a vertical bar drawn
// as a plain white rounded thumb with no track and no arrows. It is placed
// like a launcher surf; a new size makes the view lay out and measure its
// bars again at the next draw.
//
// Threads: as CSurfScroll.
#pragma once

#include "tq_surf/surf_scroll.h"

class CRoundRectVBO;

class CLauncherScrollSurf : public CSurfScroll {
public:
    explicit CLauncherScrollSurf(CSurf* parent);
    ~CLauncherScrollSurf() override;

    // As CLauncherSurf::PlaceInRect, but a size change marks the view for a
    // new layout instead of placing children itself.
    virtual void PlaceInRect(const CTQRect& rect, int layout);

    // Scrolls by the least that shows the whole of `descendant` (a surf
    // under the view), at once: the keyboard's focus must be seen where it
    // lands. A row taller than the view shows its top. Nothing moves when
    // it shows already. true when the view moved.
    bool ScrollIntoView(CSurf* descendant, int layout);

    void DrawVerticalScrollBar(int alpha, const float* matrix, CSurfDrawState* ds) override;

private:
    CRoundRectVBO* m_pThumb = nullptr;
};
