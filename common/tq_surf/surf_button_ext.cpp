/*
 * Draws a button as a ring, a filled body and a flash, with sizes and colours that InitFromMessage
 * reads from the surf's record. A picture takes its own path: OnControllerData decodes it and
 * marks it pending, and DrawContent uploads it and clears the mark. SetProperty starts a fade of
 * the picture's alpha, and ApplyAnimation stores its steps. The inherited amounts m_on and m_press
 * set the strength of the ring and the flash.
 */
#include "tq_surf/surf_button_ext.h"

#include <algorithm>
#include <vector>

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/jpegdecode.h"
#include "tq_graphics/opengl/render_object.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_graphics/pngdecode.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_root.h"

namespace {

// A new picture waits for its upload on the main thread.
constexpr uint32_t kPicturePending = 0x20;
constexpr int kAllCorners = kCornerBottomLeft | kCornerTopLeft | kCornerTopRight | kCornerBottomRight;

CSurf* CreateButtonExt(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int)
{
    return new CSurfButtonExt(parent, id, rect0, rect1);
}

// Each field is read in its own statement because the reads consume the message in order; as
// arguments of one call their order would not be fixed. The values are signed, so DrawContent has
// to cope with negative sizes.
CTQRect ReadRect16(CTQMSG* msg)
{
    CTQRect r;
    r.x = msg->GetS16();
    r.y = msg->GetS16();
    r.dx = msg->GetS16();
    r.dy = msg->GetS16();
    return r;
}

} // namespace

void RegisterSurfButtonExtTypes()
{
    RegisterSurfType(kSurfTypeButtonExt, CreateButtonExt);
}

// Until a record is read, the body fills the whole surf. The inner rects start at 0, 0 because
// they are relative to the surf, not to its parent.
CSurfButtonExt::CSurfButtonExt(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurfButton(parent, id, rect0, rect1, kSurfTypeButtonExt), m_inner{CTQRect(0, 0, rect0.dx, rect0.dy),
                                                                         CTQRect(0, 0, rect1.dx, rect1.dy)}
{}

CSurfButtonExt::~CSurfButtonExt()
{
    ReleasePicture();
    delete m_pRing;
    m_pRing = nullptr;
}

// Forgets the pointer and the pending mark together, so that a later draw does not try to upload a
// picture that has been given up. Without a picture the mark is already clear, since it is set
// just after a picture is stored.
void CSurfButtonExt::ReleasePicture()
{
    if (m_pPicture == nullptr)
        return;
    // Its texture goes on the main thread.
    if (CSurfRoot* root = GetSurfRoot())
        root->ReleaseRenderObjectLater(m_pPicture);
    else
        m_pPicture->Release();
    m_pPicture = nullptr;
    m_pictureFlags &= ~kPicturePending;
}

void CSurfButtonExt::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    m_radius = msg->GetS16();
    m_fillColour = msg->GetU32();
    m_pressColour = msg->GetU32();
    m_inner[0] = ReadRect16(msg);
    m_inner[1] = ReadRect16(msg);
    m_ringColour = msg->GetU32();
    // The cap is applied before the cast: 0xFFFFFFFF becomes 32767 instead of -1, and adding the
    // radius in DrawContent cannot overflow.
    m_ringWidth = static_cast<int>(std::min<uint32_t>(msg->GetU32(), 0x7FFF));
    // At most 255, so that the scaled value still fits the top byte of the ring's colour.
    m_ringAlpha = static_cast<int>(std::min<uint32_t>(msg->GetU32(), 255));
    Invalidate();
}

void CSurfButtonExt::OnControllerData(uint32_t flags, CTQMSG* msg)
{
    const uint32_t length = msg->GetU32();
    ReleasePicture();
    // The length comes from the message, so it is held against what is left before a buffer of
    // that size is allocated. A negative remainder counts as 0.
    if (msg->GetError() || length > uint32_t(std::max(0, msg->GetRemaining()))) {
        DebugTraceError("ERROR: surf_button_ext: picture of %u bytes, %d left in the message\n", length,
                        msg->GetRemaining());
        Invalidate();
        return;
    }
    std::vector<uint8_t> data(length);
    msg->GetBytes(data.data(), int(length));
    // The decoders refuse pictures with a side beyond the image cap.
    CTQDibDC* dib = nullptr;
    switch (flags & 0xFFFF) {
    case kButtonPictureJPEG:
        dib = JPEGToDIB(data.data(), data.size());
        break;
    case kButtonPicturePNG:
        dib = PNGToDIB(data.data(), data.size(), 0);
        break;
    default:
        break;
    }
    if (dib != nullptr) {
        m_pPicture = new CRGBDIB();
        m_pPicture->SetDIB(dib);
        // The upload is left to DrawContent; here the picture is just decoded and marked.
        m_pictureFlags |= kPicturePending;
    }
    Invalidate();
}

void CSurfButtonExt::SetProperty(int property, int value, uint32_t ms)
{
    if (property == kPropButtonPictureAlpha) {
        // Starts from the alpha shown now, so a change during a running fade goes on from there
        // without a jump.
        Animate(kAnimButtonPictureAlpha, m_pictureAlpha, std::clamp(value, 0, 255), ms, 0, SURF_CURVE_LINEAR, 1, 0, 0,
                nullptr);
        return;
    }
    CSurfButton::SetProperty(property, value, ms);
}

void CSurfButtonExt::ApplyAnimation(CSurfAnimation* animation)
{
    if (animation->GetKind() == kAnimButtonPictureAlpha) {
        m_pictureAlpha = std::clamp(animation->GetCurrent(), 0, 255);
        Invalidate();
        return;
    }
    CSurfButton::ApplyAnimation(animation);
}

void CSurfButtonExt::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    if (g_pShaderRoundRect == nullptr || alpha < 1)
        return;
    const int l = ds->layout == 1 ? 1 : 0;
    // Comes before the size tests below, so a picture is uploaded even when the body is too small
    // to draw. While alpha is below 1 it stays pending.
    if (m_pPicture != nullptr && (m_pictureFlags & kPicturePending)) {
        m_pPicture->UpdateGL();
        m_pictureFlags &= ~kPicturePending;
    }
    const CTQRect& inner = m_inner[l];
    const int r = m_radius;

    if (m_on > 0 && m_ringWidth > 0 && inner.dx > 0 && inner.dy > 0) {
        if (m_pRing == nullptr)
            m_pRing = new CRoundRectVBO();
        UpdateMatrixAt(matrix, ds, inner.x, inner.y);
        // The ring fades in with the on amount: with a ring alpha of 200 and m_on at 16 of 32 it
        // is 100.
        const uint32_t ringAlpha = uint32_t(m_ringAlpha * m_on / kButtonAmountFull);
        const int colour = static_cast<int>((ringAlpha << 24) | (m_ringColour & 0xFFFFFF));
        m_pRing->Build(inner.dx, inner.dy, r + m_ringWidth, colour, colour, m_ringWidth, 0, kAllCorners);
        g_pShaderRoundRect->DrawOutline(ds, m_model, alpha, COutlineRecord{r + m_ringWidth, 1, m_ringWidth, 1}, m_pRing,
                                        1);
    }

    // The shader gets the body without its rounded margin, and the radius separately. A width of
    // 100 with radius 20 gives 60, placed 20 further in. The sums run in 64 bits and are clamped,
    // so extreme values do not wrap.
    const int bodyW = ClampInt64ToInt(int64_t(inner.dx) - 2 * int64_t(r));
    const int bodyH = ClampInt64ToInt(int64_t(inner.dy) - 2 * int64_t(r));
    // A side no longer than twice the radius leaves no body and no flash; a ring drawn above
    // stays.
    if (bodyW <= 0 || bodyH <= 0)
        return;
    // The ring may have left the matrix at the inner rect's corner. The body and the flash both
    // use the one set here.
    UpdateMatrixAt(matrix, ds, ClampInt64ToInt(int64_t(inner.x) + r), ClampInt64ToInt(int64_t(inner.y) + r));
    // Rounds down at each division: alpha 255, m_alpha 128 and a fill alpha of 128 give 128, then
    // 64.
    const int fillAlpha = int(m_fillColour >> 24) * (alpha * m_alpha / 255) / 255;
    const int body = static_cast<int>((uint32_t(fillAlpha) << 24) | (m_fillColour & 0xFFFFFF));
    if (m_pPicture != nullptr)
        g_pShaderRoundRect->DrawImage(ds, m_model, body, m_pPicture, alpha * m_pictureAlpha / 255, bodyW, bodyH,
                                      float(r), 0);
    else
        g_pShaderRoundRect->DrawSolid(ds, m_model, body, bodyW, bodyH, float(r), 0);

    if (m_press > 0) {
        // Half pressed, 16 of 32, gives 127 at full alpha. Drawn last, the flash lies over the
        // picture too.
        const int flash = alpha * (m_press * 255 / kButtonAmountFull) / 255;
        const int colour = static_cast<int>((uint32_t(flash) << 24) | (m_pressColour & 0xFFFFFF));
        g_pShaderRoundRect->DrawSolid(ds, m_model, colour, bodyW, bodyH, float(r), 1);
    }
}
