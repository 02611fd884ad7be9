// CSurfMirror (type 9): a container that draws its children and has the
// image-drawing widgets among them (buttons, four-colour images) add a
// reflection of themselves: a second copy, upside down about a mirror line
// and at a reflection alpha, which the mirror hands down through the clip
// stack. The mirror draws nothing of its own.
//
// Record part after the common surf record: reflection alpha for layout 0
// (u8), for layout 1 (u8), mirror offset for layout 0 (i16), for layout 1
// (i16): the line's distance below the mirror's top edge; a colour (three
// bytes r, g, b), kept but not drawn.
//
// Threads: drawing on the main thread; the record under the root's render
// lock.
#pragma once

#include <cstdint>

#include "tq_surf/surf.h"

class CSurfMirror : public CSurf {
public:
    // Draws nothing of its own: its children and their reflections (drawn by them).
    int GetPaintArea(int, CDXYRect*) override { return SURF_PAINT_NONE; }
    CSurfMirror(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    // The children at the mirror's offset, with the reflection set on the
    // clip stack while they draw.
    int Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds) override;

    // The reflection alpha and mirror offset of this pass: the layout's, or
    // during a layout transition a blend of both by the transition's weight.
    void GetReflection(const CSurfDrawState* ds, int* alpha, int* offset) const;
    int GetReflectionAlpha(int layout) const { return m_reflectAlpha[layout == 1 ? 1 : 0]; }
    int GetOffset(int layout) const { return m_offset[layout == 1 ? 1 : 0]; }
    uint32_t GetColor() const { return m_color; }

private:
    int m_offset[2] = {};
    int m_reflectAlpha[2] = {};
    uint32_t m_color = 0;
};

// Registers type 9 with the surf-record factory.
void RegisterSurfMirrorTypes();
