// CSurfButtonExt (type 71): a button drawn as a rounded body in one colour,
// with an optional picture that the controller sends as JPEG or PNG data
// (20125), a glow ring round the body while it is switched on and a flash
// over it while it is pressed. Presses, reports and sliding are the
// button's.
//
// Record part after the common surf record: radius (i16), fill colour
// (u32 0xAABBGGRR), press colour (u32; its alpha is replaced by the
// flash's), the body's rectangle for layout 0 and for layout 1 (four i16
// each: x, y, width, height, in the surf's own coordinates), ring colour
// (u32 0x00BBGGRR), ring width (u32), ring alpha at full on amount (u32).
//
// Picture data (20125, CSurf::OnControllerData): u32 length, then that many
// bytes; the low 16 bits of the flags say 2 for JPEG, 5 for PNG. The old
// picture goes first; data that does not decode leaves none. The picture
// shows at the picture alpha, 0 until property 0x10000 raises it.
//
// Threads: as CSurfButton. The picture is decoded on the thread that
// dispatches controller messages and uploaded at the next draw on the main
// thread.
#pragma once

#include <cstdint>

#include "tq_surf/surf_button.h"

class CRGBDIB;
class CRoundRectVBO;

// The property that animates the picture alpha, and its animation kind.
constexpr int kPropButtonPictureAlpha = 0x10000;
constexpr int kAnimButtonPictureAlpha = 28;
// Data kinds of the picture.
constexpr uint32_t kButtonPictureJPEG = 2;
constexpr uint32_t kButtonPicturePNG = 5;

class CSurfButtonExt : public CSurfButton {
public:
    CSurfButtonExt(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfButtonExt() override;

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    void OnControllerData(uint32_t flags, CTQMSG* msg) override;

    int GetRadius() const { return m_radius; }
    uint32_t GetFillColour() const { return m_fillColour; }
    uint32_t GetPressColour() const { return m_pressColour; }
    uint32_t GetRingColour() const { return m_ringColour; }
    int GetRingWidth() const { return m_ringWidth; }
    int GetRingAlpha() const { return m_ringAlpha; }
    CTQRect GetInnerRect(int layout) const { return m_inner[layout == 1 ? 1 : 0]; }
    CRGBDIB* GetPicture() const { return m_pPicture; }
    int GetPictureAlpha() const { return m_pictureAlpha; }

private:
    void ReleasePicture();

    int m_radius = 0;
    uint32_t m_fillColour = 0;
    uint32_t m_pressColour = 0;
    CRGBDIB* m_pPicture = nullptr;
    uint32_t m_pictureFlags = 0;
    int m_pictureAlpha = 0;
    uint32_t m_ringColour = 0;
    int m_ringWidth = 0;
    int m_ringAlpha = 0;
    CRoundRectVBO* m_pRing = nullptr;
    CTQRect m_inner[2];
};

// Registers type 71 with the surf-record factory.
void RegisterSurfButtonExtTypes();
