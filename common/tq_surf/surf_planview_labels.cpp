// Labels and overlays of the plan view, and the view's label placement.
#include "tq_surf/surf_planview_labels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_planview.h"
#include "tq_surf/surf_root.h"

namespace {

// Overlays move to a new place over this long.
constexpr uint32_t kOverlayMoveMs = 500;
// Half the width of the connector's soft band.
constexpr float kConnectorHalfWidth = 2.25f;

// Gives 0 when there is no root, and for a root layout index other than 1, so the result can index
// the two-element layout arrays.
int RootLayout()
{
    CSurfRoot* root = GetSurfRoot();
    return root && root->GetLayoutIndex() == 1 ? 1 : 0;
}

// Multiplies three alphas on the 0 to 255 scale, where 255 leaves the others unchanged: 255, 128
// and 128 give 64. The division rounds down.
int Alpha3(int a, int b, int c)
{
    return int(int64_t(a) * b / 255 * c / 255);
}

// The rectangle moved inside the area: the right edge first, then the
// left, the bottom, the top (an overlay larger than the area keeps its
// top-left corner inside).
CTQRect KeepInside(CTQRect r, const CTQRect& area)
{
    const int64_t right = int64_t(area.x) + area.dx;
    const int64_t bottom = int64_t(area.y) + area.dy;
    // The sums are 64-bit so that a rectangle near the int limits cannot wrap. In an area from 0
    // to 100, x = 90 with width 30 becomes 70; with width 150 it becomes -50 and the left test
    // then sets 0.
    if (int64_t(r.x) + r.dx > right)
        r.x = ClampInt64ToInt(right - r.dx);
    if (r.x < area.x)
        r.x = area.x;
    if (int64_t(r.y) + r.dy > bottom)
        r.y = ClampInt64ToInt(bottom - r.dy);
    if (r.y < area.y)
        r.y = area.y;
    return r;
}

} // namespace

// Returns the labels' centres along one edge in anchor order, not in input order: result i belongs
// to items[(*order)[i]]. Three labels of extent 20 at 100, 100 and 105 come out at 79, 100 and 121
// when there is room. An empty input gives an empty result.
std::vector<int> StackEdgeLabels(const std::vector<CPlanEdgeItem>& items, int lo, int hi, std::vector<int>* order)
{
    const size_t n = items.size();
    std::vector<int> idx(n, 0);
    std::iota(idx.begin(), idx.end(), 0);
    // A stable sort keeps labels with equal anchors in their input order, so they do not swap
    // places between layouts.
    std::stable_sort(idx.begin(), idx.end(),
                     [&](int a, int b) { return items[size_t(a)].anchor < items[size_t(b)].anchor; });
    std::vector<int64_t> p(n, 0), s(n, 0);
    int64_t cursor = lo;
    for (size_t i = 0; i < n; ++i) {
        const CPlanEdgeItem& it = items[size_t(idx[i])];
        s[i] = std::max(it.extent, 0);
        // Stacked items are packed from lo on and use their anchors only for the order. With lo =
        // 0, extents 20 and 30 get centres 10 and 35. The others start at their own anchor.
        if (it.stacked) {
            p[i] = cursor + s[i] / 2;
            cursor += s[i];
        } else {
            // std::clamp needs its upper limit to be no less than the lower, which the inner max
            // ensures when the area is empty and hi falls below lo.
            p[i] = std::clamp<int64_t>(it.anchor, lo, std::max(lo, hi));
        }
    }
    // Spread from the middle: the upper half moves up, the lower half down,
    // one pixel between neighbours.
    for (size_t i = n / 2; i >= 1; --i) {
        const int64_t need = p[i - 1] + s[i - 1] + 1;
        if (p[i] < need)
            p[i - 1] -= need - p[i];
    }
    for (size_t i = n / 2; i + 1 < n; ++i) {
        const int64_t need = p[i] + s[i] + 1;
        if (p[i + 1] < need)
            p[i + 1] = need;
    }
    // Then pushed back inside from the start and from the end.
    int64_t m = lo;
    // Walks from the start and stops at the first label that already fits. With lo = 0, centres 5
    // and 26 and extents of 20, the first moves to 10 and ends at 20, which pushes the second to
    // 30.
    for (size_t i = 0; i < n; ++i) {
        const int64_t start = p[i] - s[i] / 2;
        if (start >= m)
            break;
        p[i] += m - start;
        // An odd extent has its larger half after the centre: 21 covers 10 before and 11 from the
        // centre on. Taking s - s / 2 keeps that extra pixel.
        m = p[i] + s[i] - s[i] / 2;
    }
    m = hi;
    // The same walk from the far end. It runs last, so when the labels together are longer than
    // the edge, the end limit holds and the first labels run past lo.
    for (size_t i = n; i-- > 0;) {
        const int64_t end = p[i] + s[i] / 2;
        if (m >= end)
            break;
        p[i] -= end - m;
        m = p[i] + s[i] / 2 - s[i];
    }
    std::vector<int> out(n, 0);
    for (size_t i = 0; i < n; ++i)
        out[i] = ClampInt64ToInt(p[i]);
    if (order)
        *order = idx;
    return out;
}

// ---- the view's placement --------------------------------------------------------

void CSurfPlanView1::PlaceLabels(int layout)
{
    const int l = layout == 1 ? 1 : 0;
    std::vector<CSurfPlanViewOverlay*> overlays = Overlays();
    // The anchors are refreshed before anything else, since both the centre and the choice of edge
    // below are computed from them.
    for (CSurfPlanViewOverlay* o : overlays)
        o->UpdateAnchor(l);
    // With two or more overlays the centre is the mean of their anchors, which spreads them around
    // their own middle. A single overlay would be its own mean and have no direction, so the
    // centre of the view is used instead.
    if (overlays.size() >= 2) {
        int64_t sx = 0, sy = 0;
        for (CSurfPlanViewOverlay* o : overlays) {
            sx += o->GetAnchorX();
            sy += o->GetAnchorY();
        }
        m_labelCentreX = int(sx / int64_t(overlays.size()));
        m_labelCentreY = int(sy / int64_t(overlays.size()));
    } else {
        // The anchors are in the view's own coordinates; so is the centre.
        m_labelCentreX = m_rect[l].dx / 2;
        m_labelCentreY = m_rect[l].dy / 2;
    }
    const CTQRect& area = m_labelArea[l];
    std::vector<CSurfPlanViewOverlay*> edges[4];
    // The first pass places the free-standing modes at once and sorts the others into edge lists,
    // because an edge can only be laid out when its labels are known. A mode without a case keeps
    // its present rectangle.
    for (CSurfPlanViewOverlay* o : overlays) {
        const int mode = o->GetMode(l);
        const int64_t dx = int64_t(o->GetAnchorX()) - m_labelCentreX;
        const int64_t dy = int64_t(o->GetAnchorY()) - m_labelCentreY;
        const CDXYRect r = o->GetRect(l);
        int edge = -1;
        switch (mode) {
        case kPlanPlaceRight:
            edge = kPlanEdgeRight;
            break;
        case kPlanPlaceLeft:
        case kPlanPlaceLeftStacked:
            edge = kPlanEdgeLeft;
            break;
        case kPlanPlaceTop:
            edge = kPlanEdgeTop;
            break;
        case kPlanPlaceBottom:
            edge = kPlanEdgeBottom;
            break;
        case kPlanPlaceTopOrBottom:
        case kPlanPlaceNearestEdge:
            // The axis with the larger offset from the centre wins, and a tie goes to top or
            // bottom. An offset of dx = -30 and dy = 20 selects the left edge;
            // kPlanPlaceTopOrBottom looks at dy alone.
            if (std::llabs(dy) >= std::llabs(dx) || mode == kPlanPlaceTopOrBottom)
                edge = dy < 1 ? kPlanEdgeTop : kPlanEdgeBottom;
            else
                edge = dx < 1 ? kPlanEdgeLeft : kPlanEdgeRight;
            break;
        case kPlanPlaceBeside: {
            const int64_t dist = ISqrt64(dx * dx + dy * dy);
            // An anchor exactly on the centre has no direction to move in, and dist is the divisor
            // below. The overlay stays where it is.
            if (dist == 0)
                break;
            // Pushes the overlay's middle away from the centre by the mean of its width and
            // height. For a 60 by 20 overlay k is 40; an offset of (30, 40) has length 50, so the
            // middle lands 24 right and 32 below the anchor.
            const int64_t k = (int64_t(r.dx) + r.dy) / 2;
            CTQRect to(ClampInt64ToInt(o->GetAnchorX() + dx * k / dist - r.dx / 2),
                       ClampInt64ToInt(o->GetAnchorY() + dy * k / dist - r.dy / 2), r.dx, r.dy);
            o->SetLayoutRect(l, KeepInside(to, area), 0);
            break;
        }
        case kPlanPlaceCentredInside: {
            CTQRect to(ClampInt64ToInt(int64_t(o->GetAnchorX()) - r.dx / 2),
                       ClampInt64ToInt(int64_t(o->GetAnchorY()) - r.dy / 2), r.dx, r.dy);
            o->SetLayoutRect(l, KeepInside(to, area), 0);
            break;
        }
        default:
            break;
        }
        // Overlays beyond the limit of an edge are left out of this layout and keep the rectangle
        // they had.
        if (edge >= 0 && int(edges[edge].size()) < kPlanMaxEdgeLabels)
            edges[edge].push_back(o);
    }
    for (int edge = 0; edge < 4; ++edge) {
        const std::vector<CSurfPlanViewOverlay*>& list = edges[edge];
        if (list.empty())
            continue;
        const bool vertical = edge == kPlanEdgeLeft || edge == kPlanEdgeRight;
        std::vector<CPlanEdgeItem> items;
        for (CSurfPlanViewOverlay* o : list) {
            const CDXYRect r = o->GetRect(l);
            CPlanEdgeItem it;
            it.anchor = vertical ? o->GetAnchorY() : o->GetAnchorX();
            // A fading overlay takes its share of the edge with its alpha.
            it.extent = int(int64_t(o->EntityAlpha()) * (vertical ? r.dy : r.dx) / 255);
            it.stacked = o->GetMode(l) == kPlanPlaceLeftStacked;
            items.push_back(it);
        }
        const int64_t lo = vertical ? area.y : area.x;
        const int64_t hi = vertical ? int64_t(area.y) + area.dy - 1 : int64_t(area.x) + area.dx - 1;
        std::vector<int> order;
        const std::vector<int> p = StackEdgeLabels(items, ClampInt64ToInt(lo), ClampInt64ToInt(hi), &order);
        for (size_t i = 0; i < order.size(); ++i) {
            // Position i follows the sorted order, so the overlay has to be looked up through
            // order.
            CSurfPlanViewOverlay* o = list[size_t(order[i])];
            const CDXYRect r = o->GetRect(l);
            CTQRect to(0, 0, r.dx, r.dy);
            switch (edge) {
            case kPlanEdgeLeft:
                to.x = area.x;
                to.y = ClampInt64ToInt(int64_t(p[i]) - r.dy / 2);
                break;
            case kPlanEdgeRight:
                to.x = ClampInt64ToInt(int64_t(area.x) + area.dx - 1 - r.dx);
                to.y = ClampInt64ToInt(int64_t(p[i]) - r.dy / 2);
                break;
            case kPlanEdgeTop:
                to.x = ClampInt64ToInt(int64_t(p[i]) - r.dx / 2);
                to.y = area.y;
                break;
            default:
                to.x = ClampInt64ToInt(int64_t(p[i]) - r.dx / 2);
                to.y = ClampInt64ToInt(int64_t(area.y) + area.dy - 1 - r.dy);
                break;
            }
            o->MoveTo(l, to);
        }
    }
}

// ---- text label ------------------------------------------------------------------

CSurfPlanViewText::CSurfPlanViewText(CSurf* parent, uint32_t id)
    : CSurfText(parent, id, CTQRect(), CTQRect(), kSurfTypeTextOutlined)
{}

// Gives null when the parent is not a plan view, so callers must test the result.
CSurfPlanView1* CSurfPlanViewText::View() const
{
    return dynamic_cast<CSurfPlanView1*>(GetParent());
}

// Looks the entity up by its indices on each call instead of keeping a pointer, which would dangle
// once the view's floors are replaced.
CScreenCoordinateProvider* CSurfPlanViewText::Provider() const
{
    CSurfPlanView1* view = View();
    return view ? view->GetEntityScreenCoordinateProvider(m_floorIndex, m_entityIndex) : nullptr;
}

void CSurfPlanViewText::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    // The two indices come ahead of the text's own data in the message, so they must be read
    // before the base class takes over.
    m_floorIndex = msg->GetS32();
    m_entityIndex = msg->GetS32();
    CSurfText::InitFromMessage(msg, flags);
}

int CSurfPlanViewText::Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds)
{
    CScreenCoordinateProvider* provider = Provider();
    CSurfPlanView1* view = View();
    if (provider == nullptr || view == nullptr)
        return 0;
    const int l = ds->layout == 1 ? 1 : 0;
    // The text is measured again only after a change or while no width is known. The size goes
    // into both layouts because it does not depend on the position, which is computed below on
    // each draw.
    if ((GetState() & SURF_STATE_CACHE_DIRTY) || m_textWidth == 0) {
        GetSize(l, &m_textWidth, &m_textHeight);
        for (int i = 0; i < 2; ++i) {
            m_rect[i].dx = m_textWidth;
            m_rect[i].dy = m_textHeight;
        }
    }
    int x = 0, y = 0;
    provider->GetScreenPosition(&x, &y);
    // The label is the view's child: its place is in the view's own
    // coordinates, the entity's in the pixels of the view's target.
    m_rect[l].x = ClampInt64ToInt(int64_t(x) - view->GetInTargetX() - m_textWidth / 2);
    m_rect[l].y = ClampInt64ToInt(int64_t(y) - view->GetInTargetY() - m_textHeight / 2);
    // The label fades with its floor and with its entity, on top of the alpha passed down.
    const int a = Alpha3(alpha, view->GetFloorAlpha(m_floorIndex), provider->GetAlpha());
    return CSurfText::Draw(a, clip, parentMatrix, ds);
}

// ---- overlay ---------------------------------------------------------------------

CSurfPlanViewOverlay::CSurfPlanViewOverlay(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypePlanViewOverlay)
{}

CSurfPlanViewOverlay::~CSurfPlanViewOverlay()
{
    // The buffer is handed to the release queue instead of being deleted here, because deleting a
    // GL buffer needs a current context and a destructor cannot count on one.
    if (m_connectorBuffer != kGLNoName)
        GetGLReleaseQueues().ReleaseBuffer(m_connectorBuffer);
    // The remaining overlays are laid out again so that they can take up the space this one held.
    if (CSurfPlanView1* view = View())
        view->RequestLabelLayout();
}

CSurfPlanView1* CSurfPlanViewOverlay::View() const
{
    return dynamic_cast<CSurfPlanView1*>(GetParent());
}

CScreenCoordinateProvider* CSurfPlanViewOverlay::Provider() const
{
    CSurfPlanView1* view = View();
    return view ? view->GetEntityScreenCoordinateProvider(m_floorIndex, m_entityIndex) : nullptr;
}

void CSurfPlanViewOverlay::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    (void)flags;
    m_floorIndex = msg->GetS32();
    m_entityIndex = msg->GetS32();
}

// Answers with the render delegate of the overlay's entity, whoever asks. Without a plan view as
// parent the answer is null.
CRenderDelegate* CSurfPlanViewOverlay::QueryAncestor(CSurf* asker)
{
    (void)asker;
    CSurfPlanView1* view = View();
    return view ? view->GetEntityRenderDelegate(m_floorIndex, m_entityIndex) : nullptr;
}

// The style word holds one mode per layout: bits 16 to 23 for layout 0, the bits above for layout
// 1. A style of 0x00050000 gives mode 5 in layout 0. The report flag is masked out so that it
// cannot be read as part of the second mode.
int CSurfPlanViewOverlay::GetMode(int layout) const
{
    return layout == 1 ? int((m_style & ~kPlanOverlayReports) >> 24) : int((m_style >> 16) & 0xFF);
}

// The entity's alpha at this moment, which PlaceLabels uses to size the overlay's share of an
// edge. GetMaxAlpha returns the target alpha instead. Both fall back to 255 when the entity cannot
// be found.
int CSurfPlanViewOverlay::EntityAlpha() const
{
    CScreenCoordinateProvider* p = Provider();
    return p ? p->GetAlpha() : 255;
}

int CSurfPlanViewOverlay::GetMaxAlpha()
{
    CScreenCoordinateProvider* p = Provider();
    return p ? p->GetTargetAlpha() : 255;
}

int CSurfPlanViewOverlay::Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds)
{
    CScreenCoordinateProvider* p = Provider();
    CSurfPlanView1* view = View();
    if (p == nullptr || view == nullptr)
        return 0;
    return CSurf::Draw(Alpha3(alpha, view->GetFloorAlpha(m_floorIndex), p->GetAlpha()), clip, parentMatrix, ds);
}

// Turns the entity's place from target pixels into the view's own coordinates, for either layout.
// When the entity cannot be found the previous anchor stays.
void CSurfPlanViewOverlay::UpdateAnchor(int /*layout*/)
{
    CScreenCoordinateProvider* p = Provider();
    CSurfPlanView1* view = View();
    if (p == nullptr || view == nullptr)
        return;
    int x = 0, y = 0;
    p->GetScreenPosition(&x, &y);
    m_anchorX = ClampInt64ToInt(int64_t(x) - view->GetInTargetX());
    m_anchorY = ClampInt64ToInt(int64_t(y) - view->GetInTargetY());
}

void CSurfPlanViewOverlay::ReportPosition()
{
    if (Provider() == nullptr)
        return;
    UpdateAnchor(RootLayout());
    // Sends only when the anchor has moved since the last report. The m_reported flag lets the
    // first report through even if the anchor equals the initial values.
    if (m_reported && m_anchorX == m_reportedX && m_anchorY == m_reportedY)
        return;
    m_reported = true;
    m_reportedX = m_anchorX;
    m_reportedY = m_anchorY;
    CTQMSG msg(0, SURF_MSG_PLAN_TEXT_POSITION);
    msg.PutU32(GetId());
    // Coordinates can be negative when the entity lies outside the view. The cast sends -5 as
    // 0xFFFFFFFB, so the receiver has to read the value as signed.
    msg.PutU32(uint32_t(m_anchorX));
    msg.PutU32(uint32_t(m_anchorY));
    SendSurfReport(&msg);
}

void CSurfPlanViewOverlay::MoveTo(int layout, const CTQRect& rect)
{
    const int l = layout == 1 ? 1 : 0;
    const uint32_t placed = l == 0 ? 0x10000000u : 0x20000000u;
    // One state bit per layout records that the overlay has been placed. The first placement is
    // immediate, so a new overlay does not slide in from an old or empty rectangle.
    if (!(GetState() & placed)) {
        AddState(placed);
        m_lastRect = rect;
        SetLayoutRect(l, rect, 0);
        return;
    }
    // The same target again changes nothing, so a slide already under way is not restarted by
    // repeated layouts.
    if (rect.IsEqual(m_lastRect))
        return;
    m_lastRect = rect;
    // The slide starts from the present rectangle, so a new target in mid-move continues without a
    // jump. m_lastRect holds the target, and DrawConnector compares against it to tell whether the
    // overlay has arrived.
    AnimateRect(l, SURF_ANIM_LAYOUT_RECT, m_rect[l], rect, 0, kOverlayMoveMs, 0, SURF_CURVE_FOLLOW, 0);
}

// Property 0x10000 is the width and 0x20000 the height; others are ignored. The size runs from its
// present value to the new one over ms, and ApplyAnimation writes the steps into the rectangle.
void CSurfPlanViewOverlay::SetProperty(int property, int value, uint32_t ms)
{
    const int l = RootLayout();
    if (property == 0x10000)
        Animate(kPlanAnimOverlayWidth, m_rect[l].dx, value, ms, 0, SURF_CURVE_LINEAR, SURF_ANIM_FLAG_DEFAULT, 0, 0,
                nullptr);
    else if (property == 0x20000)
        Animate(kPlanAnimOverlayHeight, m_rect[l].dy, value, ms, 0, SURF_CURVE_LINEAR, SURF_ANIM_FLAG_DEFAULT, 0, 0,
                nullptr);
}

void CSurfPlanViewOverlay::ApplyAnimation(CSurfAnimation* animation)
{
    const int kind = animation->GetKind();
    if (kind != kPlanAnimOverlayWidth && kind != kPlanAnimOverlayHeight) {
        CSurf::ApplyAnimation(animation);
        return;
    }
    const int l = animation->GetLayout() == 1 ? 1 : 0;
    if (kind == kPlanAnimOverlayWidth)
        m_rect[l].dx = animation->GetCurrent();
    else
        m_rect[l].dy = animation->GetCurrent();
    // A changed size alters the room the overlay needs on its edge, so each step asks for a new
    // layout to keep the neighbours from overlapping.
    if (CSurfPlanView1* view = View())
        view->RequestLabelLayout();
    Invalidate();
}

void CSurfPlanViewOverlay::DrawOverlay(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    (void)clip;
    CScreenCoordinateProvider* p = Provider();
    CSurfPlanView1* view = View();
    if (p == nullptr || view == nullptr)
        return;
    const int l = ds->layout == 1 ? 1 : 0;
    UpdateAnchor(l);
    CTQRect& r = m_rect[l];
    // A centred overlay follows its anchor on each draw and covers it, so no connector is drawn.
    if (GetMode(l) == kPlanPlaceCentred) {
        r.x = ClampInt64ToInt(int64_t(m_anchorX) - r.dx / 2);
        r.y = ClampInt64ToInt(int64_t(m_anchorY) - r.dy / 2);
        return;
    }
    // Each value tells how far the anchor lies beyond one side of the rectangle: left, right, top,
    // bottom. With x = 100 and width 50, an anchor at 80 gives hl = 20, while one at 149, the last
    // column inside, gives hr = 0.
    const int64_t hl = int64_t(r.x) - m_anchorX;
    const int64_t hr = int64_t(m_anchorX) - r.x - r.dx + 1;
    const int64_t vt = int64_t(r.y) - m_anchorY;
    const int64_t vb = int64_t(m_anchorY) - r.y - r.dy + 1;
    // The line ends at the middle of the side facing the anchor. The axis with the greater
    // distance picks the side, and the other coordinate stays at the middle of the rectangle.
    int64_t ax = int64_t(r.x) + r.dx / 2;
    int64_t ay = int64_t(r.y) + r.dy / 2;
    const int64_t h = std::max(hl, hr), v = std::max(vt, vb);
    if (v < h)
        ax = hr < hl ? r.x : int64_t(r.x) + r.dx - 1;
    else
        ay = vb < vt ? r.y : int64_t(r.y) + r.dy - 1;
    if (h <= 0 && v <= 0)
        return; // the anchor lies inside: no line
    const int b = int(int64_t(Alpha3(alpha, view->GetFloorAlpha(m_floorIndex), p->GetAlpha())) * m_alpha / 255);
    DrawConnector(ds, matrix, b, l, m_anchorX, m_anchorY, ClampInt64ToInt(ax), ClampInt64ToInt(ay));
}

void CSurfPlanViewOverlay::DrawConnector(CSurfDrawState* ds, const float* matrix, int alpha, int layout, int c, int d,
                                         int e, int f)
{
    if (alpha < 1)
        return;
    if (CSurfPlanView1* view = View())
        view->DrawAnchorDot(ds, matrix, alpha, c, d);
    // The points are rebuilt only when an end has moved or no buffer exists yet. Otherwise the
    // stored buffer is drawn again as it is.
    const bool moved = e != m_lastAttachX || f != m_lastAttachY || c != m_lastAnchorX || d != m_lastAnchorY;
    if (moved || m_connectorBuffer == kGLNoName) {
        const int64_t ex = int64_t(e) - c, fy = int64_t(f) - d;
        const int64_t len = ISqrt64(ex * ex + fy * fy);
        // With both ends in one place the line has no direction, and len is the divisor below.
        if (len == 0)
            return;
        // l and m form a vector across the line, kConnectorHalfWidth long. For a horizontal line l
        // is 0 and m is 2.25, which puts the outer points 2.25 pixels above and below.
        const float l = float(fy) / float(len) * kConnectorHalfWidth;
        const float m = float(ex) / float(len) * kConnectorHalfWidth;
        // Three pairs of points, one side, the centre line, the other side, make a triangle strip
        // of two bands that share the centre. Only the centre pair is opaque, so interpolation
        // fades the line out toward both sides.
        const float pts[6][2] = {{c + l, d - m},       {e + l, f - m}, {float(c), float(d)},
                                 {float(e), float(f)}, {c - l, d + m}, {e - l, f + m}};
        for (int i = 0; i < 6; ++i) {
            m_connector[i] = Vertex{pts[i][0], pts[i][1], 0.0f, {0, 0, 0, 0}};
            if (i == 2 || i == 3)
                std::memset(m_connector[i].rgba, 0xFF, 4);
        }
        // The saved end points are left alone during a slide, so the next draw rebuilds the line,
        // and the buffer is filled only once the overlay has reached its target.
        if (!m_rect[layout].IsEqual(m_lastRect)) {
            // Still moving: drawn from memory until it settles.
            if (g_pShaderRGBA)
                g_pShaderRGBA->Draw(ds, matrix, alpha, kGLNoName, GL_TRIANGLE_STRIP, 6, 1, m_connector);
            return;
        }
        m_lastAttachX = e;
        m_lastAttachY = f;
        m_lastAnchorX = c;
        m_lastAnchorY = d;
        if (m_connectorBuffer == kGLNoName)
            glGenBuffers(1, &m_connectorBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, m_connectorBuffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof m_connector, m_connector, GL_DYNAMIC_DRAW);
        // Unbinding matters for the draw from memory above: with an array buffer bound, GL reads a
        // vertex pointer as an offset into that buffer.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    if (g_pShaderRGBA)
        g_pShaderRGBA->Draw(ds, matrix, alpha, m_connectorBuffer, GL_TRIANGLE_STRIP, 6, 1, nullptr);
}
