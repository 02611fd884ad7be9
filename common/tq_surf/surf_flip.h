// CSurfFlip (type 72): a card with a front and a back. A child belongs to
// the front when its style has bit 28 (0x10000000), to the back with bit 29
// (0x20000000), to both with both and to neither without them; only the
// side showing is drawn. Property 0x30000000 flips the card: it turns about
// its vertical axis to the given angle (degrees) and the side swaps at 90,
// so a flip from 0 to 180 turns the front away to 90 and then shows the
// back turning in from -90 to 0.
//
// Record part after the common surf record: the side showing (u32; 0
// front, 1 back).
//
// Threads: drawing on the main thread; the record and properties under the
// root's render lock; the animation under the animation lock.
#pragma once

#include <cstdint>

#include "tq_surf/surf.h"

enum : uint32_t {
    SURF_FLIP_FRONT = 0x10000000, // child style: shown on the front
    SURF_FLIP_BACK = 0x20000000,  // child style: shown on the back
};
// The property that flips the card, and its animation kind.
constexpr int kPropFlipAngle = 0x30000000;
constexpr int kAnimFlipAngle = 89;

class CSurfFlip : public CSurf {
public:
    // Draws nothing of its own: its children, one side at a time.
    int GetPaintArea(int, CDXYRect*) override { return SURF_PAINT_NONE; }
    CSurfFlip(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void DrawChildren(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    int IsChildHidden(CSurf* child) override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void ApplyAnimation(CSurfAnimation* animation) override;

    int GetSide() const { return m_side; }

private:
    bool OnShowingSide(const CSurf* child) const;

    int m_side = 0;
};

// Registers type 72 with the surf-record factory.
void RegisterSurfFlipTypes();
