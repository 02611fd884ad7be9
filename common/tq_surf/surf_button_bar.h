// CSurfButtonBar (type 12) and its buttons (CSurfButtonBarButton, type 13,
// made only inside a bar): a row of buttons that together show one image
// stretched across the whole bar, each button drawing the slice under it in
// its normal, pressed and on looks. Presses, reports and sliding are the
// button's.
//
// Record parts after the common surf record:
//   12  the image ids exactly as a button's (CSurfButton::ReadImageIds)
//   13  nothing: the button takes the bar's pressed, on and fourth ids, and
//       its normal ids unless its own style has 0x40000 (then none)
//
// An image whose flag bit 0 is set (it carries two cap values) is a
// three-slice across the bar: left cap x, right cap y; otherwise each button
// shows the part of the image that lies under it.
//
// Threads: as CSurfButton.
#pragma once

#include <cstdint>

#include "tq_surf/surf_button.h"

class CSurfButtonBar : public CSurf {
public:
    CSurfButtonBar(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    // Type 13 makes a bar button; any other code nothing.
    CSurf* CreateChild(int typeCode, uint32_t id, const CTQRect& rect0, const CTQRect& rect1) override;

    uint32_t GetImageId(int slot, int layout) const { return m_imageIds[(slot & 3) * 2 + (layout == 1 ? 1 : 0)]; }

private:
    uint32_t m_imageIds[8] = {};
};

class CSurfButtonBarButton : public CSurfButton {
public:
    CSurfButtonBarButton(CSurfButtonBar* bar, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void OnGraphicsChanged() override;
    // The slice of the bar's image under the button.
    CVBO* BuildImageVBO(int layout, CDIBDC32* image) override;

    // Where bar position b (0..barWidth) samples the image across the bar,
    // as a fraction of the image's width, for a three-slice of the caps.
    static float MapThreeSlice(int b, int barWidth, int imageWidth, int leftCap, int rightCap);

private:
    CSurfButtonBar* m_pBar;
};

// Registers type 12 with the surf-record factory (13 is made by the bar).
void RegisterSurfButtonBarTypes();
