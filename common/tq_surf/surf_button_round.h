// CSurfRoundButton: a button drawn without images, as three rounded-
// rectangle layers (a fill and two edges) whose colours, radii and edges
// cross-fade between a normal, a pressed and an on look with the press and
// on amounts of CSurfButton. Presses, releases, reports and sliding are the
// button's. The launcher's round button derives from it.
//
// Type code 59. Record part after the common surf record: the three looks
// (normal, pressed, on), each a fill layer and two edge layers of 20 bytes
// (CRoundButtonLayer), 180 bytes in all; then the touch-area insets left,
// right, top, bottom (i16 each). No image ids.
//
// BlendColor32 mixes two colours byte by byte; the larger widgets of the
// surf widget library use it too.
//
// Threads: as CSurfButton.
#pragma once

#include <cstdint>

#include "tq_surf/surf_button.h"

class CRoundRectVBO;

// Each byte (alpha included) of (a x (32 - w) + b x w) / 32, rounded down;
// w runs 0-32.
uint32_t BlendColor32(uint32_t a, uint32_t b, int w);

// One layer of a look, laid out as on the wire (little-endian).
struct CRoundButtonLayer {
    uint32_t topColour = 0;    // 0xAABBGGRR
    uint32_t bottomColour = 0; // 0xAABBGGRR
    uint16_t radius = 0;
    uint16_t softness = 0; // edge softness code of the outline
    uint16_t fourth = 0;   // the outline record's last value
    uint16_t width = 0;    // edge width
    uint32_t flags = 0;    // kRoundLayerAdditive

    static constexpr int kWireBytes = 20;
};

// Layer flag: drawn additively.
constexpr uint32_t kRoundLayerAdditive = 0x40000;

// A look: fill, first edge, second edge.
struct CRoundButtonLook {
    static constexpr int kLayers = 3;
    CRoundButtonLayer layers[kLayers];
};

// Layer a toward layer b by w of 32: colours with BlendColor32, the four
// 16-bit values linearly, and b's flags where a shows nothing (its top
// colour has no alpha) or b takes over (its bottom colour has alpha and w
// is past half), else a's.
CRoundButtonLayer BlendRoundLayer(const CRoundButtonLayer& a, const CRoundButtonLayer& b, int w);
CRoundButtonLook BlendRoundLook(const CRoundButtonLook& a, const CRoundButtonLook& b, int w);

class CSurfRoundButton : public CSurfButton {
public:
    enum Look { kLookNormal = 0, kLookPressed = 1, kLookOn = 2, kLookCount = 3 };

    CSurfRoundButton(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfRoundButton() override;

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;

    // The look drawn for the press and on amounts: normal toward on by the
    // on amount, then toward pressed by the press amount.
    CRoundButtonLook GetDrawnLook() const;
    const CRoundButtonLook& GetLook(int look) const { return m_looks[look >= 0 && look < kLookCount ? look : 0]; }

protected:
    CRoundButtonLook m_looks[kLookCount];
    CRoundRectVBO* m_pLayerVBO[CRoundButtonLook::kLayers] = {};
};

// Registers type 59 with the factory.
void RegisterSurfRoundButtonTypes();
