#include "tq_surf/surf_xalign.h"

#include <algorithm>
#include <vector>

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqutil.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"

namespace {

CSurf* CreateXAlign(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfXAlign(parent, id, rect0, rect1, typeCode);
}

} // namespace

void RegisterSurfXAlignTypes()
{
    RegisterSurfType(kSurfTypeXAlign, CreateXAlign);
}

CSurfXAlign::CSurfXAlign(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode)
{
    m_state |= SURF_XALIGN_STATE_ROW;
}

void CSurfXAlign::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    const int a0 = int16_t(msg->GetU16());
    const int a1 = int16_t(msg->GetU16());
    if (msg->GetError())
        return;
    if (a0 != m_anchor[0] || a1 != m_anchor[1]) {
        m_anchor[0] = a0;
        m_anchor[1] = a1;
        AddState(SURF_XALIGN_STATE_REALIGN);
    }
}

int CSurfXAlign::Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds)
{
    const int layout = ds->layout;
    if (layout == 0 || layout == 1) {
        if (layout != m_lastLayout) {
            m_state |= SURF_XALIGN_STATE_REALIGN;
            m_lastLayout = layout;
        }
        if (m_state & (uint32_t(SURF_XALIGN_STATE_REALIGN) | SURF_STATE_RESIZED)) {
            Align(layout);
            m_state &= ~(uint32_t(SURF_XALIGN_STATE_REALIGN) | SURF_STATE_RESIZED);
        }
    }
    return CSurf::Draw(alpha, clip, parentMatrix, ds);
}

void CSurfXAlign::Align(int layout)
{
    const int l = LayoutIndex(layout);
    if (!m_pFirstChild)
        return;
    struct Child {
        CSurf* surf;
        int width;
        CTQRect rect;
        bool shrinkable;
    };
    std::vector<Child> row;
    int64_t total = 0;
    for (CSurf* c = m_pFirstChild; c; c = c->GetNextSibling()) {
        int w = 0, h = 0;
        c->GetSize(l, &w, &h);
        CDXYRect r = c->GetRect(l);
        row.push_back({c, w, CTQRect(r.x, r.y, w, h), (c->GetState() & SURF_XALIGN_STATE_SHRINKABLE) != 0});
        total = SaturatingAdd(total, w);
    }

    const int64_t width = m_rect[l].dx;
    const int height = m_rect[l].dy;
    const bool limited = (m_style & SURF_XALIGN_LIMIT_WIDTH) != 0;
    const int64_t limit = width * int64_t(m_style >> 28) / 16;
    auto limitWidth = [&](int64_t w) { return limited ? std::min(w, limit) : w; };
    auto place = [&](Child& c, int64_t x, int64_t w) {
        CTQRect r = c.rect;
        r.x = ClampInt64ToInt(x);
        r.dx = ClampInt64ToInt(w);
        if (m_style & SURF_XALIGN_FULL_HEIGHT) {
            r.y = 0;
            r.dy = height;
        }
        c.surf->SetLayoutRect(l, r, 1);
    };

    const int64_t anchor = m_anchor[l];
    int64_t centre = anchor;
    if (!(m_style & SURF_XALIGN_LEFT) && (anchor < total / 2 || width - anchor < total / 2)) {
        centre = width / 2;
        if (width < total) {
            // The row does not fit: the shrinkable children share what the
            // others leave.
            int64_t shrinkable = 0, fixed = 0;
            for (const Child& c : row) {
                int64_t& sum = c.shrinkable ? shrinkable : fixed;
                sum = SaturatingAdd(sum, c.width);
            }
            const int64_t room = width - fixed;
            int64_t x = 0;
            for (Child& c : row) {
                // A width times what a few others leave passes 64 bits.
                int64_t w = c.shrinkable && shrinkable > 0 ? MulDivToInt(c.width, room, shrinkable) : c.width;
                w = limitWidth(std::max<int64_t>(w, 0));
                place(c, x, w);
                x += w;
            }
            return;
        }
    }

    int64_t x = centre - total / 2;
    if (m_style & SURF_XALIGN_LEFT)
        x = 0;
    else if (m_style & SURF_XALIGN_RIGHT)
        x = width - total;
    for (size_t i = 0; i < row.size(); ++i) {
        Child& c = row[i];
        const int64_t w = limitWidth(c.width);
        const bool last = i + 1 == row.size();
        place(c, x, last && (m_style & SURF_XALIGN_STRETCH_LAST) ? width - x : w);
        x += w;
    }
}
