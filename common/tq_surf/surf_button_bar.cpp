/*
 * Builds a bar whose buttons each draw their own slice of one shared image. The bar reads the
 * image ids from its record and makes its buttons through CreateChild; each button copies those
 * ids when its own record is read, so the bar's record has to be read first. From then on a button
 * runs as a CSurfButton, with BuildImageVBO replaced so that texture coordinates follow from the
 * button's place within the bar's rectangle of the same layout.
 */
#include "tq_surf/surf_button_bar.h"

#include <algorithm>

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_surf/surf_factory.h"

namespace {

CSurf* CreateBar(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int)
{
    return new CSurfButtonBar(parent, id, rect0, rect1);
}

} // namespace

void RegisterSurfButtonBarTypes()
{
    RegisterSurfType(kSurfTypeButtonBar, CreateBar);
}

// ---- CSurfButtonBar -----------------------------------------------------------------

CSurfButtonBar::CSurfButtonBar(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeButtonBar)
{}

void CSurfButtonBar::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    CSurfButton::ReadImageIds(msg, flags, m_style, m_imageIds);
}

CSurf* CSurfButtonBar::CreateChild(int typeCode, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
{
    if (typeCode != kSurfTypeButtonBarButton)
        return nullptr;
    return new CSurfButtonBarButton(this, id, rect0, rect1);
}

// ---- CSurfButtonBarButton ---------------------------------------------------------

CSurfButtonBarButton::CSurfButtonBarButton(CSurfButtonBar* bar, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurfButton(bar, id, rect0, rect1, kSurfTypeButton), m_pBar(bar)
{}

// Reads nothing from msg. The ids are copied rather than looked up later, so a change to the bar's
// ids would not reach buttons already initialised.
void CSurfButtonBarButton::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    for (int slot = kNormal; slot < kSlotCount; ++slot) {
        for (int l = 0; l < 2; ++l) {
            const bool noNormal = slot == kNormal && (m_style & SURF_BUTTON_ADDITIVE_LOOK);
            m_imageIds[slot * 2 + l] = noNormal ? 0 : m_pBar->GetImageId(slot, l);
        }
    }
    // Images taken under earlier ids must go, so that the next draw loads by the ids just copied.
    AddState(SURF_BUTTON_STATE_DROP_IMAGES);
}

// Calls CSurf's handler directly, passing over CSurfButton's, so whatever a button needs here has
// to be done in this body.
void CSurfButtonBarButton::OnGraphicsChanged()
{
    ReleaseImages();
    if (GetState() & SURF_STATE_DRAWN)
        AddState(SURF_STATE_REDRAW);
    CSurf::OnGraphicsChanged();
}

// Caps map one texel to one bar pixel and only the middle stretches. With a bar of 100, an image
// of 40 and caps of 10, b = 5 gives 5/40 = 0.125, b = 50 gives (10 + 40 * 20 / 80)/40 = 0.5, and b
// = 95 gives (30 + 5)/40 = 0.875.
float CSurfButtonBarButton::MapThreeSlice(int b, int barWidth, int imageWidth, int leftCap, int rightCap)
{
    if (imageWidth < 1 || barWidth < 1)
        return 0.0f;
    const double W = barWidth, T = imageWidth, L = leftCap, R = rightCap;
    const double pos = std::clamp<double>(b, 0, W);
    double texel;
    if (pos < L)
        texel = pos;
    else if (pos > W - R)
        texel = (T - R) + (pos - (W - R));
    else
        // Caps are clamped so that both middles are at least a pixel wide.
        texel = L + (pos - L) * (T - L - R) / std::max(1.0, W - L - R);
    return static_cast<float>(std::clamp(texel / T, 0.0, 1.0));
}

CVBO* CSurfButtonBarButton::BuildImageVBO(int layout, CDIBDC32* image)
{
    const int l = LayoutIndex(layout);
    const CTQRect& r = m_rect[l];
    const CGLDIB* texture = image != nullptr ? image->GetGLDIB() : nullptr;
    if (texture == nullptr || texture->m_texture == kGLNoName || r.dx < 1 || r.dy < 1)
        return nullptr;
    const CTQRect& bar = m_pBar->GetRect(l);
    // At least 1, because both are divisors below and a bar may have an empty rectangle.
    const float W = float(std::max(1, bar.dx)), H = float(std::max(1, bar.dy));
    const float uE = texture->m_uExtent, vE = texture->m_vExtent;
    const float w = float(r.dx), h = float(r.dy);

    // Plain stretch in both directions: in a bar 100 wide, a button at x 25 with width 25 samples
    // from 0.25 to 0.5 of uE. The three-slice paths below use the full height of the image instead
    // and ignore r.y.
    if (!(image->GetFlags() & kImageFlagPosition)) {
        const float u0 = float(r.x) / W * uE, u1 = (float(r.x) + w) / W * uE;
        const float v0 = float(r.y) / H * vE, v1 = (float(r.y) + h) / H * vE;
        const float us[4] = {u0, u0, u1, u1}, vs[4] = {v0, v1, v0, v1};
        const float xs[4] = {0, 0, w, w}, ys[4] = {0, h, 0, h};
        return new CVBO(us, vs, xs, ys, 4);
    }

    // A three-slice across the bar. No cap passes half of the image or of
    // the bar, so neither middle closes up.
    const int imageWidth = texture->m_width;
    // For an image of 40 on a bar of 100 this is (40 - 1) / 2 = 19, so two full caps still leave 2
    // texels between them. An empty bar gives 0, which also keeps the clamp bounds in order.
    const int limit = std::max(0, (std::min(imageWidth, bar.dx) - 1) / 2);
    const int left = std::clamp(image->GetX(), 0, limit);
    const int right = std::clamp(image->GetY(), 0, limit);
    // Summed in 64 bits so that a large position plus width cannot overflow.
    const int64_t x0 = r.x, x1 = int64_t(r.x) + r.dx;
    const int64_t leftEnd = left, rightStart = int64_t(bar.dx) - right;
    if (x0 < leftEnd && x1 > rightStart) {
        CVBO* vbo = new CVBO();
        vbo->SetThreeSlice(0, 0, r.dx, r.dy, texture, left, right);
        return vbo;
    }
    auto u = [&](int64_t b) { return MapThreeSlice(ClampInt64ToInt(b), bar.dx, imageWidth, left, right) * uE; };
    // Wholly within the middle the mapping is linear, so four vertices are enough.
    if (x0 >= leftEnd && x1 <= rightStart) {
        const float us[4] = {u(x0), u(x0), u(x1), u(x1)}, vs[4] = {0, vE, 0, vE};
        const float xs[4] = {0, 0, w, w}, ys[4] = {0, h, 0, h};
        return new CVBO(us, vs, xs, ys, 4);
    }
    // Across one cap's edge: split there.
    const int64_t edge = (x0 < leftEnd && x1 > leftEnd) ? leftEnd : rightStart;
    const float e = float(edge - x0);
    // The scale changes at the edge, and a single quad would smear the cap into the middle. With
    // the bar of 100, image of 40 and caps of 10, a button from 0 to 50 gets columns at x 0, 10
    // and 50 with u of 0, 0.25 and 0.5 times uE.
    const float us[6] = {u(x0), u(x0), u(edge), u(edge), u(x1), u(x1)};
    const float vs[6] = {0, vE, 0, vE, 0, vE};
    const float xs[6] = {0, 0, e, e, w, w}, ys[6] = {0, h, 0, h, 0, h};
    return new CVBO(us, vs, xs, ys, 6);
}
