/*
 * Draws a button from three stacked layers whose look is worked out anew at each draw.
 * InitFromMessage fills the three looks, GetDrawnLook blends them by the inherited amounts m_on
 * and m_press, and DrawContent turns each visible layer of the result into a vertex buffer and
 * draws it. The blend works from the look down to the layer and then to single colour bytes and
 * 16-bit values. The stored looks are not changed by it, so any mix of the two amounts can be
 * drawn from them.
 */
#include "tq_surf/surf_button_round.h"

#include <cstring>

#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"

namespace {

constexpr int kAllCorners = kCornerBottomLeft | kCornerTopLeft | kCornerTopRight | kCornerBottomRight;

CSurf* CreateRoundButton(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int)
{
    return new CSurfRoundButton(parent, id, rect0, rect1);
}

// Expects w within 0 to kButtonAmountFull and does not clamp it. The products are formed as int,
// which holds 65535 x 32, and the result rounds down: 10 and 21 at w 16 give 496 / 32 = 15.
uint16_t Mix16(uint16_t a, uint16_t b, int w)
{
    return static_cast<uint16_t>((int(a) * (kButtonAmountFull - w) + int(b) * w) / kButtonAmountFull);
}

} // namespace

uint32_t BlendColor32(uint32_t a, uint32_t b, int w)
{
    // The clamp keeps both weights from going negative, which the unsigned arithmetic below would
    // turn into huge factors.
    w = w < 0 ? 0 : (w > kButtonAmountFull ? kButtonAmountFull : w);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        // Each byte is mixed apart from the others, so nothing carries into the next one. 255
        // toward 0 at w 8 gives 255 x 24 / 32 = 191. The ends are exact: w 0 returns a and w 32
        // returns b.
        out |= ((ca * uint32_t(kButtonAmountFull - w) + cb * uint32_t(w)) / kButtonAmountFull) << shift;
    }
    return out;
}

CRoundButtonLayer BlendRoundLayer(const CRoundButtonLayer& a, const CRoundButtonLayer& b, int w)
{
    CRoundButtonLayer out;
    out.topColour = BlendColor32(a.topColour, b.topColour, w);
    out.bottomColour = BlendColor32(a.bottomColour, b.bottomColour, w);
    out.radius = Mix16(a.radius, b.radius, w);
    out.softness = Mix16(a.softness, b.softness, w);
    out.fourth = Mix16(a.fourth, b.fourth, w);
    out.width = Mix16(a.width, b.width, w);
    // A layer that shows nothing takes the look it fades into; past half
    // way a layer that shows something takes over.
    const bool aEmpty = (a.topColour & 0x7F000000u) == 0;
    const bool bShows = (b.bottomColour & 0x7F000000u) != 0;
    // Flags are bits and cannot be averaged, so one side's set is taken whole. Between two layers
    // that both show something, w 16 still keeps a's flags and w 17 switches to b's.
    out.flags = (aEmpty || (bShows && w > kButtonAmountFull / 2)) ? b.flags : a.flags;
    return out;
}

// Layers are paired by index, so a fill fades into a fill and an edge into the same edge.
CRoundButtonLook BlendRoundLook(const CRoundButtonLook& a, const CRoundButtonLook& b, int w)
{
    CRoundButtonLook out;
    for (int i = 0; i < CRoundButtonLook::kLayers; ++i)
        out.layers[i] = BlendRoundLayer(a.layers[i], b.layers[i], w);
    return out;
}

void RegisterSurfRoundButtonTypes()
{
    RegisterSurfType(kSurfTypeRoundButton, CreateRoundButton);
}

// The looks start with all colours zero, so nothing is drawn until a record has been read.
CSurfRoundButton::CSurfRoundButton(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurfButton(parent, id, rect0, rect1, kSurfTypeRoundButton)
{}

// A layer that was never visible has no buffer; deleting its null pointer does nothing.
CSurfRoundButton::~CSurfRoundButton()
{
    for (CRoundRectVBO*& vbo : m_pLayerVBO) {
        delete vbo;
        vbo = nullptr;
    }
}

void CSurfRoundButton::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    // Reads the looks in the order of the Look enum, field by field, so the padding and byte order
    // of the struct in memory do not matter. The insets must follow, as the message is consumed in
    // sequence.
    for (CRoundButtonLook& look : m_looks) {
        for (CRoundButtonLayer& layer : look.layers) {
            layer.topColour = msg->GetU32();
            layer.bottomColour = msg->GetU32();
            layer.radius = msg->GetU16();
            layer.softness = msg->GetU16();
            layer.fourth = msg->GetU16();
            layer.width = msg->GetU16();
            layer.flags = msg->GetU32();
        }
    }
    for (int& inset : m_hitInsets)
        inset = msg->GetS16();
    Invalidate();
}

CRoundButtonLook CSurfRoundButton::GetDrawnLook() const
{
    // The press blend comes second, so a full press shows the pressed colours whatever the on
    // amount. With m_on at 32 and m_press at 16 the colours lie half way between on and pressed.
    if (m_press > 0 && m_on > 0)
        return BlendRoundLook(BlendRoundLook(m_looks[kLookNormal], m_looks[kLookOn], m_on), m_looks[kLookPressed],
                              m_press);
    if (m_press > 0)
        return BlendRoundLook(m_looks[kLookNormal], m_looks[kLookPressed], m_press);
    // Also covers the button at rest: with m_on at 0 the blend returns the normal colours exactly.
    return BlendRoundLook(m_looks[kLookNormal], m_looks[kLookOn], m_on);
}

void CSurfRoundButton::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    const int l = ds->layout == 1 ? 1 : 0;
    const int w = m_rect[l].dx;
    const int h = m_rect[l].dy;
    if (w < 1 || h < 1 || alpha < 1 || g_pShaderRoundRect == nullptr)
        return;
    UpdateMatrix(matrix, ds);
    const CRoundButtonLook look = GetDrawnLook();
    for (int i = 0; i < CRoundButtonLook::kLayers; ++i) {
        const CRoundButtonLayer& layer = look.layers[i];
        // Both ends of the gradient must be transparent to skip a layer; one that fades from
        // nothing to a colour is still drawn.
        if ((layer.topColour >> 24) == 0 && (layer.bottomColour >> 24) == 0)
            continue;
        // Made when the layer is first visible and kept until the destructor. Each layer has its
        // own, since their radii, widths and colours differ.
        if (m_pLayerVBO[i] == nullptr)
            m_pLayerVBO[i] = new CRoundRectVBO();
        CRoundRectVBO* vbo = m_pLayerVBO[i];
        const int blend = (layer.flags & kRoundLayerAdditive) ? 1 : 0;
        const int top = static_cast<int>(layer.topColour);
        const int bottom = static_cast<int>(layer.bottomColour);
        if (i == 0) {
            const int radius = layer.radius + 1;
            vbo->Build(w, h, radius, top, bottom, 0, 1, kAllCorners);
            g_pShaderRoundRect->DrawOutlineAndFill(ds, m_model, alpha, COutlineRecord{radius, 0, 1, 1}, vbo, blend);
        } else {
            // The outline's radius includes the edge's width: radius 10 with width 3 is built with
            // 13.
            const int radius = layer.radius + layer.width;
            vbo->Build(w, h, radius, top, bottom, layer.width, 0, kAllCorners);
            g_pShaderRoundRect->DrawOutline(
                ds, m_model, alpha, COutlineRecord{radius, layer.softness, layer.width, layer.fourth}, vbo, blend);
        }
    }
}
