// CSurfGradient: a rectangle filled with a vertical two-colour gradient,
// one pair of colours per layout. The controller sends it as type 7; the
// editable text builds its own as the backdrop of its selection and caret
// (SetColors).
//
// Record part after the common surf record (colours three bytes r, g, b):
// layout 0 top, bottom, third; layout 1 top, bottom, third; mode (u8). The
// third colours and the mode are kept and compared (a record that changes
// only them still redraws) but not drawn.
//
// Threads: drawing on the main thread; the record and SetColors under the
// root's render lock. The vertex buffer is made and used on the main thread.
#pragma once

#include <cstdint>

#include "tq_surf/surf.h"

class CGradientVBO;

class CSurfGradient : public CSurf {
public:
    CSurfGradient(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfGradient() override;

    // Both layouts take (top, bottom, bottom) and the mode 1. Colours
    // 0x00BBGGRR.
    void SetColors(uint32_t top, uint32_t bottom);

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    // Its rectangle.
    int GetPaintArea(int layout, CDXYRect* area) override;

    // Colour i (0-2) of the layout: top, bottom, third.
    uint32_t GetColor(int layout, int i) const { return m_colors[(layout == 1 ? 3 : 0) + (i >= 0 && i < 3 ? i : 0)]; }
    int GetMode() const { return m_mode; }
    const CGradientVBO* GetBuffer() const { return m_pBuffer; }

private:
    uint32_t m_colors[6] = {};
    int m_mode = 1;
    CGradientVBO* m_pBuffer = nullptr;
};

// Registers type 7 with the surf-record factory.
void RegisterSurfGradientTypes();
