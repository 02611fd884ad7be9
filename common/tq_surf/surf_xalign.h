// CSurfXAlign (type code 10): lines its children up in one horizontal row,
// left to right in child order at their own widths (GetSize), around an
// anchor x that the controller gives per layout. A row that would cross an
// edge around the anchor is centred instead; a centred row wider than the
// surf takes the missing width from its shrinkable children (state bit
// 0x400, which text surfs set), in proportion to their widths.
//
// Record part: u16 anchor of layout 0, u16 anchor of layout 1 (signed).
//
// The row is laid out while drawing, when the anchors, the layout, the
// children or the surf's size changed since the last time.
//
// Threads: the record is read under the root's render lock, the row is laid
// out on the main thread while drawing; no lock of its own.
#pragma once

#include <cstdint>

#include "tq_surf/surf.h"

// Style bits of the row.
enum : uint32_t {
    SURF_XALIGN_FULL_HEIGHT = 0x10000,  // every child gets the row's height
    SURF_XALIGN_LEFT = 0x20000,         // from x 0, never centred or shrunk
    SURF_XALIGN_RIGHT = 0x40000,        // ends at the right edge
    SURF_XALIGN_STRETCH_LAST = 0x80000, // the last child reaches the right edge
    SURF_XALIGN_LIMIT_WIDTH = 0x100000, // no child wider than width x (style >> 28) / 16
};

// State bits: 0x80 makes child-list changes set 0x200 (re-align); 0x400 on a
// child marks it shrinkable.
enum : uint32_t {
    SURF_XALIGN_STATE_ROW = 0x80,
    SURF_XALIGN_STATE_REALIGN = 0x200,
    SURF_XALIGN_STATE_SHRINKABLE = 0x400,
};

class CSurfXAlign : public CSurf {
public:
    // Draws nothing of its own: its children.
    int GetPaintArea(int, CDXYRect*) override { return SURF_PAINT_NONE; }
    CSurfXAlign(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    int Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds) override;

    // Lays the children out for layout 0 or 1.
    void Align(int layout);
    int GetAnchor(int layout) const { return m_anchor[layout == 1 ? 1 : 0]; }

private:
    int m_anchor[2] = {0, 0};
    int m_lastLayout = -1;
};

// Registers type code 10 with the surf-record factory. Called once at
// start-up.
void RegisterSurfXAlignTypes();
