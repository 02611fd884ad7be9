/*
 * Shows one set of children at a time, chosen by style bits, and turns the card through an
 * animation. SetProperty only starts that animation; ApplyAnimation later sets both the side and
 * the rotation from its current angle. Drawing and IsChildHidden share one test, so they agree on
 * which children show.
 */
#include "tq_surf/surf_flip.h"

#include "tq_core/msg/tqmsg.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_factory.h"

namespace {

CSurf* CreateFlip(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int)
{
    return new CSurfFlip(parent, id, rect0, rect1);
}

} // namespace

void RegisterSurfFlipTypes()
{
    RegisterSurfType(kSurfTypeFlip, CreateFlip);
}

CSurfFlip::CSurfFlip(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeFlip)
{}

void CSurfFlip::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    m_side = msg->GetU32() != 0 ? 1 : 0;
    Invalidate();
}

bool CSurfFlip::OnShowingSide(const CSurf* child) const
{
    return (child->GetStyle() & (m_side == 1 ? SURF_FLIP_BACK : SURF_FLIP_FRONT)) != 0;
}

void CSurfFlip::DrawChildren(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
        // Tested before the filter check, so a filter on the hidden side does not end the pass.
        if (!OnShowingSide(c))
            continue;
        c->Draw(alpha, clip, matrix, ds);
        // A filter surf takes everything drawn before it: the children after
        // it are not drawn.
        if (c->GetTypeCode() == kSurfTypeFilter)
            break;
    }
}

int CSurfFlip::IsChildHidden(CSurf* child)
{
    return child != nullptr && !OnShowingSide(child) ? 1 : 0;
}

void CSurfFlip::SetProperty(int property, int value, uint32_t ms)
{
    if (property != kPropFlipAngle) {
        CSurf::SetProperty(property, value, ms);
        return;
    }
    // The turn starts from the flat angle of the side showing: 0 for the front, 180 for the back.
    Animate(kAnimFlipAngle, m_side == 1 ? 180 : 0, value, ms, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
}

void CSurfFlip::ApplyAnimation(CSurfAnimation* animation)
{
    if (animation->GetKind() != kAnimFlipAngle) {
        CSurf::ApplyAnimation(animation);
        return;
    }
    const int angle = animation->GetCurrent();
    // At exactly 90 the front still shows. At 135 the back shows, turned to 135 - 180 = -45, so it
    // is not mirrored when it comes to rest at 180.
    m_side = angle > 90 ? 1 : 0;
    SetRotation(SURF_AXIS_Y, angle > 90 ? angle - 180 : angle);
    Invalidate();
}
