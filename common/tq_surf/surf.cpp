#include "tq_surf/surf.h"

#include <algorithm>
#include <climits>
#include <tuple>
#include <vector>

#include "tq_core/util/tqtime.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_index.h"
#include "tq_surf/surf_root.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqutil.h"

namespace {

bool SameRect(const CTQRect& a, const CTQRect& b)
{
    return a.x == b.x && a.y == b.y && a.dx == b.dx && a.dy == b.dy;
}

// Next surf of a pre-order walk of the subtree of `top`, or null at its end.
CSurf* NextInSubtree(CSurf* s, CSurf* top)
{
    if (s->GetFirstChild())
        return s->GetFirstChild();
    while (s != top) {
        if (s->GetNextSibling())
            return s->GetNextSibling();
        s = s->GetParent();
    }
    return nullptr;
}

// ---- How many siblings enclose each child (SortChildren) ------------------
//
// A rectangle lies inside another (CTQRect::IsInside) exactly when each of
// (x, y, -right, -bottom) is at least the other's: counting the enclosers of
// every child is counting, for each point, the points at or below it in four
// dimensions. Compared pair by pair that is n^2 containment tests under the
// render lock (seconds for the 20,000 children a record can bring); divide
// and conquer on one coordinate after another counts them in n log^3 n.

struct NestPoint {
    int64_t x, y, negRight, negBottom;
    int weight = 0;        // children with exactly this rectangle
    int64_t enclosers = 0; // other points at or below this one in all four
};

// One side of a cross count: a point (left half, weight) or a query (right
// half, the index of the point it counts for).
struct NestItem {
    int64_t negRight;
    int bottomRank; // rank of -bottom among all points
    int weight;     // 0 for a query
    int point;
};

class NestCounter {
public:
    explicit NestCounter(std::vector<NestPoint>& points) : m_points(points)
    {
        std::vector<int64_t> bottoms;
        bottoms.reserve(points.size());
        for (const NestPoint& p : points)
            bottoms.push_back(p.negBottom);
        std::sort(bottoms.begin(), bottoms.end());
        bottoms.erase(std::unique(bottoms.begin(), bottoms.end()), bottoms.end());
        m_bottomRank.reserve(points.size());
        for (const NestPoint& p : points)
            m_bottomRank.push_back(
                int(std::lower_bound(bottoms.begin(), bottoms.end(), p.negBottom) - bottoms.begin()));
        m_tree.assign(bottoms.size() + 1, 0);
    }

    // The points are sorted by all four coordinates and distinct, so a point
    // can only be at or below one that comes after it: each half counts
    // itself, then the left half's points count toward the right half's.
    void CountByX(size_t lo, size_t hi)
    {
        if (hi - lo < 2)
            return;
        size_t mid = lo + (hi - lo) / 2;
        CountByX(lo, mid);
        CountByX(mid, hi);
        // x holds across the halves; y orders the items, and on equal y a
        // point comes before a query so that the query counts it.
        std::vector<std::pair<int64_t, NestItem>> byY;
        byY.reserve(hi - lo);
        for (size_t i = lo; i < hi; ++i) {
            const NestPoint& p = m_points[i];
            NestItem item{p.negRight, m_bottomRank[i], i < mid ? p.weight : 0, int(i)};
            byY.push_back({p.y, item});
        }
        std::sort(byY.begin(), byY.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second.weight > b.second.weight;
        });
        m_items.clear();
        for (const auto& e : byY)
            m_items.push_back(e.second);
        m_merged.resize(m_items.size());
        CountByY(0, m_items.size());
    }

private:
    // Items in y order: each half counts itself, then a merge by -right
    // lets every query of the right half count the left half's points whose
    // -bottom is at most its own. On equal -right the left item is taken
    // first, so a point counts toward a query with the same value. Leaves
    // the range sorted by -right.
    void CountByY(size_t lo, size_t hi)
    {
        if (hi - lo < 2)
            return;
        size_t mid = lo + (hi - lo) / 2;
        CountByY(lo, mid);
        CountByY(mid, hi);
        size_t a = lo, b = mid, out = lo;
        while (a < mid || b < hi) {
            if (b == hi || (a < mid && m_items[a].negRight <= m_items[b].negRight)) {
                if (m_items[a].weight > 0)
                    Add(m_items[a].bottomRank, m_items[a].weight);
                m_merged[out++] = m_items[a++];
            } else {
                if (m_items[b].weight == 0)
                    m_points[size_t(m_items[b].point)].enclosers += Sum(m_items[b].bottomRank);
                m_merged[out++] = m_items[b++];
            }
        }
        for (size_t i = lo; i < mid; ++i)
            if (m_items[i].weight > 0)
                Add(m_items[i].bottomRank, -m_items[i].weight);
        std::copy(m_merged.begin() + std::ptrdiff_t(lo), m_merged.begin() + std::ptrdiff_t(hi),
                  m_items.begin() + std::ptrdiff_t(lo));
    }

    // A Fenwick tree over the ranks of -bottom.
    void Add(int rank, int64_t v)
    {
        for (size_t i = size_t(rank) + 1; i < m_tree.size(); i += i & (~i + 1))
            m_tree[i] += v;
    }
    int64_t Sum(int rank) const
    {
        int64_t s = 0;
        for (size_t i = size_t(rank) + 1; i > 0; i -= i & (~i + 1))
            s += m_tree[i];
        return s;
    }

    std::vector<NestPoint>& m_points;
    std::vector<int> m_bottomRank;
    std::vector<int64_t> m_tree;
    std::vector<NestItem> m_items;
    std::vector<NestItem> m_merged;
};

// For each rectangle, how many of the others it lies inside.
std::vector<int> CountEnclosers(const std::vector<CDXYRect>& rects)
{
    const size_t n = rects.size();
    std::vector<NestPoint> keys(n);
    for (size_t i = 0; i < n; ++i) {
        const CDXYRect& r = rects[i];
        keys[i].x = r.x;
        keys[i].y = r.y;
        keys[i].negRight = -(int64_t(r.x) + r.dx - 1);
        keys[i].negBottom = -(int64_t(r.y) + r.dy - 1);
    }
    auto tuple = [](const NestPoint& p) { return std::tie(p.x, p.y, p.negRight, p.negBottom); };
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return tuple(keys[a]) < tuple(keys[b]); });

    // Equal rectangles become one point with a weight: each encloses the
    // others, which the halves could not see (neither comes first).
    std::vector<NestPoint> points;
    std::vector<size_t> pointOf(n);
    for (size_t i : order) {
        if (points.empty() || tuple(points.back()) != tuple(keys[i])) {
            points.push_back(keys[i]);
            points.back().weight = 0;
        }
        ++points.back().weight;
        pointOf[i] = points.size() - 1;
    }
    NestCounter(points).CountByX(0, points.size());

    std::vector<int> enclosers(n);
    for (size_t i = 0; i < n; ++i) {
        const NestPoint& p = points[pointOf[i]];
        enclosers[i] = int(p.enclosers + p.weight - 1);
    }
    return enclosers;
}

} // namespace

CSurf::CSurf(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
    : m_typeCode(typeCode), m_id(id), m_pParent(parent)
{
    m_rect[0] = rect0;
    m_rect[1] = rect1;
    m_creationTick = TQGetTickCount();
    if (parent) {
        uint32_t parentState = parent->GetState();
        if (parentState & 0x60)
            m_state |= 0x40;
        if (parentState & 0x80)
            m_state |= 0x100;
    }
}

CSurf::~CSurf()
{
    // A step running on this surf (a callback deleted it) must not touch it
    // again.
    for (StepGuard* guard = m_pStepGuard; guard; guard = guard->outer)
        guard->deleted = true;
    m_pStepGuard = nullptr;

    // Surfs are unlinked (and so leave the index) before they are deleted;
    // one deleted in place must not stay findable, and what it drew is
    // drawn over.
    if (m_pIndex) {
        m_pIndex->RemoveSubtree(this);
    }

    CSurfRoot* root = GetSurfRoot();
    if (root) {
        root->RemoveFrameRateClient(this);
        if (this != root->GetRootSurf()) {
            {
                CTQLock lock(&root->GetAnimationLock());
                root->RemoveAnimatingSurf(this);
                m_stepping = 0;
                DeleteAnimations();
            }
            // Widgets remove their own timers; a surf deleted any other way
            // (a descendant of a purged surf) must not leave one behind.
            root->RemoveTimers(this);
            root->ForgetSurf(this);
        }
    }

    CSurf* child = m_pFirstChild;
    m_pFirstChild = m_pLastChild = nullptr;
    while (child) {
        CSurf* next = child->m_pNext;
        child->m_pPrev = child->m_pNext = nullptr;
        delete child;
        child = next;
    }

    m_stepping = 0;
    DeleteAnimations();
    DeleteDrawObjects();
}

const CSurf::InputState& CSurf::GetInputState() const
{
    static const InputState kInitial;
    return m_pInput ? *m_pInput : kInitial;
}

CSurf::InputState& CSurf::EditInputState()
{
    if (!m_pInput)
        m_pInput = std::make_unique<InputState>();
    return *m_pInput;
}

int CSurf::LayoutIndex(int layout)
{
    if (layout == 0 || layout == 1)
        return layout;
    ReportAssert("surf", 101, 1);
    return 0;
}

// ---- State --------------------------------------------------------------

void CSurf::SetAlpha(int alpha)
{
    if (alpha != m_alpha)
        NoteChanged();
    m_alpha = alpha;
}

void CSurf::SetState(uint32_t state)
{
    if (state & SURF_STATE_REDRAW)
        NoteChanged();
    m_state = state;
}

uint32_t CSurf::GetState()
{
    return m_state;
}

void CSurf::SetPurgeFlags(uint32_t word)
{
    m_purge = word;
}

uint32_t CSurf::GetPurgeFlags()
{
    return m_purge;
}

void CSurf::SetStyle(uint32_t style)
{
    if (style != m_style)
        NoteChanged();
    m_style = style;
    if ((style & SURF_STYLE_ATLAS_ROOT) && m_typeCode == kSurfTypePlain) {
        // An atlas root draws its texts through the atlas, never through a
        // texture of its own.
        m_pAtlasRoot = this;
        m_style &= ~uint32_t(SURF_STYLE_RENDER_TO_TEXTURE);
    }
    if (m_style & SURF_STYLE_RENDER_TO_TEXTURE)
        m_pCacheRoot = this;
}

void CSurf::SetRotation(int axis, int degrees)
{
    if (axis < 0 || axis > 2)
        return;
    if (m_rotation[axis * 2] != degrees || m_rotation[axis * 2 + 1] != degrees)
        NoteChanged();
    m_rotation[axis * 2] = degrees;
    m_rotation[axis * 2 + 1] = degrees;
}

int CSurf::GetRotation(int axis)
{
    if (axis < 0 || axis > 2)
        return 0;
    return m_rotation[axis * 2];
}

int CSurf::GetLayoutRotation(int axis, int layout) const
{
    if (axis < 0 || axis > 2)
        return 0;
    return m_rotation[axis * 2 + LayoutIndex(layout)];
}

CSurf* CSurf::CreateChild(int typeCode, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
{
    return nullptr;
}

// ---- Geometry -----------------------------------------------------------

namespace {

// What the window shows of the tree under `top`, in root coordinates: the
// root's window area when `top` is the root's surf; for a tree no window
// shows (one being built, a test's), `top`'s own rectangle.
CDXYRect ShownArea(CSurf* top, int layout)
{
    CSurfRoot* root = GetSurfRoot();
    if (root != nullptr && root->GetRootSurf() == top)
        return root->GetWindowArea(layout);
    const CDXYRect r = top->GetRootRect(layout);
    return CDXYRect(r.x, r.y, std::max(r.dx, 0), std::max(r.dy, 0));
}

} // namespace

CDXYRect CSurf::GetRect(int layout) const
{
    return CDXYRect(m_rect[LayoutIndex(layout)]);
}

CDXYRect CSurf::GetClientRect(int layout) const
{
    const CTQRect& r = m_rect[LayoutIndex(layout)];
    return CDXYRect(0, 0, r.dx, r.dy);
}

int CSurf::ToRootX(int layout, int x)
{
    if (!m_pParent)
        return x;
    int l = LayoutIndex(layout);
    return m_pParent->ToRootX(l, ClampInt64ToInt(int64_t(x) + m_rect[l].x - m_scrollX));
}

int CSurf::ToRootY(int layout, int y)
{
    if (!m_pParent)
        return y;
    int l = LayoutIndex(layout);
    return m_pParent->ToRootY(l, ClampInt64ToInt(int64_t(y) + m_rect[l].y - m_scrollY));
}

int CSurf::GetRootX(int layout, int x)
{
    if (!m_pParent)
        return x;
    int l = LayoutIndex(layout);
    int64_t v = int64_t(x) + m_rect[l].x;
    if (m_style & SURF_STYLE_SCROLL_OFFSET)
        v -= m_scrollX;
    return m_pParent->ToRootX(l, ClampInt64ToInt(v));
}

int CSurf::GetRootY(int layout, int y)
{
    if (!m_pParent)
        return y;
    int l = LayoutIndex(layout);
    int64_t v = int64_t(y) + m_rect[l].y;
    if (m_style & SURF_STYLE_SCROLL_OFFSET)
        v -= m_scrollY;
    return m_pParent->ToRootY(l, ClampInt64ToInt(v));
}

CDXYRect CSurf::GetRootRect(int layout)
{
    int l = LayoutIndex(layout);
    return CDXYRect(GetRootX(l, 0), GetRootY(l, 0), m_rect[l].dx, m_rect[l].dy);
}

CDXYRect CSurf::GetFinalRect(int layout)
{
    int l = LayoutIndex(layout);
    CTQLock lock(GetRootAnimationLock());
    for (CSurfAnimation* a = m_pAnimations; a; a = a->m_pNext) {
        if (!a->m_removed && a->m_kind == SURF_ANIM_LAYOUT_RECT && a->m_layout == l)
            return a->GetTargetRect();
    }
    return CDXYRect(m_rect[l]);
}

CDXYRect CSurf::GetAnimatedRootRect(int layout)
{
    int l = LayoutIndex(layout);
    CDXYRect r = GetFinalRect(l);
    if (m_pParent) {
        CDXYRect p = m_pParent->GetAnimatedRootRect(l);
        r.x = ClampInt64ToInt(int64_t(r.x) + p.x);
        r.y = ClampInt64ToInt(int64_t(r.y) + p.y);
    }
    return r;
}

int CSurf::SetRect(const CTQRect& rect, int layout)
{
    return SetLayoutRect(layout, rect, 0);
}

int CSurf::SetLayoutRect(int layout, const CTQRect& rect, int noRedraw)
{
    int l = LayoutIndex(layout);
    CTQRect& own = m_rect[l];
    if (SameRect(own, rect))
        return 0;
    if (own.dx != rect.dx || own.dy != rect.dy)
        AddState(SURF_STATE_RESIZED);
    NoteChanged();
    own.x = rect.x;
    own.y = rect.y;
    own.dx = rect.dx;
    own.dy = rect.dy;
    if (!noRedraw)
        Invalidate();
    if (m_pCacheRoot)
        m_pCacheRoot->AddState(SURF_STATE_CACHE_DIRTY);
    return 1;
}

int CSurf::SetAlphaAndRedraw(int alpha, int noRedraw)
{
    if (alpha >= 256)
        ReportAssert("surf", 606, 1);
    if (alpha == m_alpha)
        return 0;
    if (!noRedraw)
        Invalidate();
    SetAlpha(alpha);
    if (m_pCacheRoot)
        m_pCacheRoot->AddState(SURF_STATE_CACHE_DIRTY);
    return 1;
}

CDXYRect CSurf::GetVisibleRect(int layout, const CTQRect& offset)
{
    int l = LayoutIndex(layout);
    if (m_pParent) {
        CDXYRect moved(ClampInt64ToInt(int64_t(offset.x) + m_rect[l].x),
                       ClampInt64ToInt(int64_t(offset.y) + m_rect[l].y), offset.dx, offset.dy);
        return m_pParent->GetVisibleRect(l, moved);
    }
    // What the window shows of the root, as seen from the asker.
    const CDXYRect shown = ShownArea(this, l);
    return CDXYRect(ClampInt64ToInt(int64_t(shown.x) - offset.x), ClampInt64ToInt(int64_t(shown.y) - offset.y),
                    shown.dx, shown.dy);
}

int CSurf::SetScaleRect(int offsetX, int offsetY, int scaleX, int scaleY)
{
    if (m_scale.x == offsetX && m_scale.y == offsetY && m_scale.dx == scaleX && m_scale.dy == scaleY)
        return 0;
    NoteChanged();
    m_scale.x = offsetX;
    m_scale.y = offsetY;
    m_scale.dx = scaleX;
    m_scale.dy = scaleY;
    uint32_t state = GetState() | SURF_STATE_SCALE_CHANGED;
    if (offsetX == 0 && offsetY == 0 && scaleX == 1000 && scaleY == 1000)
        state &= ~uint32_t(SURF_STATE_TRANSFORMED);
    else
        state |= SURF_STATE_TRANSFORMED;
    SetState(state);
    return 1;
}

void CSurf::SetScrollPosition(int layout, int scrollX, int scrollY, int viewWidth, int viewHeight, int contentWidth,
                              int contentHeight)
{
    int l = LayoutIndex(layout);
    int64_t range = int64_t(contentWidth) - viewWidth;
    if (range <= 0 || !m_pParent)
        return;
    int64_t room = int64_t(m_pParent->m_rect[l].dx) - m_rect[l].dx;
    const int x = ClampInt64ToInt(-int64_t(scrollX) * room / range);
    if (x != m_rect[l].x)
        NoteChanged();
    m_rect[l].x = x;
}

// ---- Hooks --------------------------------------------------------------

CRenderObject* CSurf::GetRenderObject()
{
    return nullptr;
}

void CSurf::ReleaseRenderObject()
{}

CRenderDelegate* CSurf::QueryAncestor(CSurf* asker)
{
    return m_pParent ? m_pParent->QueryAncestor(asker) : nullptr;
}

void CSurf::SetRenderSink(CRenderDelegate* target)
{}

int CSurf::IsChildHidden(CSurf* child)
{
    return 0;
}

void CSurf::InitFromMessage(CTQMSG* msg, uint32_t flags)
{}

void CSurf::SetPropertyRect(int kind, int layout, const CTQRect& rect, uint32_t ms)
{}

void CSurf::AnimateCustom(uint32_t flags, int a, int b, uint32_t ms)
{}

void CSurf::OnControllerData(uint32_t flags, CTQMSG* msg)
{}

void CSurf::OnImageData(CTQMSG* msg)
{}

void CSurf::UpdateVisibility()
{
    for (CSurf* c = m_pFirstChild; c; c = c->m_pNext)
        c->UpdateVisibility();
}

int CSurf::EnsureVisible(CSurf* descendant)
{
    return 0;
}

void CSurf::OnDisconnect()
{
    for (CSurf* c = m_pFirstChild; c; c = c->m_pNext)
        c->OnDisconnect();
}

void CSurf::OnStreamInfo(CTQMSG* msg)
{}

bool CSurf::IsVisible(int layout)
{
    if (layout == 2)
        return true;
    if ((layout == 0 && (m_style & SURF_STYLE_HIDDEN_LAYOUT0)) ||
        (layout == 1 && (m_style & SURF_STYLE_HIDDEN_LAYOUT1)))
        return false;
    for (CSurf *child = this, *p = m_pParent; p; child = p, p = p->m_pParent) {
        if (p->IsChildHidden(child))
            return false;
    }
    if (m_style & SURF_STYLE_DIMMABLE) {
        for (CSurf* p = m_pParent; p; p = p->m_pParent) {
            if (p->m_dim > 0)
                return false;
        }
    }
    int alpha = m_alpha;
    {
        CTQLock lock(GetRootAnimationLock());
        if (CSurfAnimation* a = FindAnimation(SURF_ANIM_ALPHA))
            alpha = a->m_to;
    }
    if (alpha < 1)
        return false;
    return m_pParent ? m_pParent->IsVisible(layout) : true;
}

bool CSurf::CanShowPixels(CSurf* top, int layout)
{
    const int l = LayoutIndex(layout);
    const uint32_t hiddenStyle = l == 0 ? SURF_STYLE_HIDDEN_LAYOUT0 : SURF_STYLE_HIDDEN_LAYOUT1;
    // Where the surf lands is known from the rectangles alone unless a
    // surf on the way draws it moved (a scale, a rotation, a morph, a
    // carousel's places) or again elsewhere (a mirror's reflection, the
    // wrapped copies of a spinner's rows).
    bool placeKnown = true;
    CSurf* s = this;
    for (;;) {
        // Draw returns before a surf's children in each of these cases.
        if ((s->m_style & hiddenStyle) || (s->GetState() & SURF_STATE_NO_DRAW) || s->m_alpha < 1)
            return false;
        if ((s->GetState() & SURF_STATE_TRANSFORMED) || s->GetLayoutRotation(SURF_AXIS_X, l) != 0 ||
            s->GetLayoutRotation(SURF_AXIS_Y, l) != 0 || s->GetLayoutRotation(SURF_AXIS_Z, l) != 0 ||
            s->GetTypeCode() == kSurfTypeMirror || s->GetTypeCode() == kSurfTypeSpinner ||
            s->GetTypeCode() == kSurfTypeScrollCarousel)
            placeKnown = false;
        CSurf* parent = s->m_pParent;
        if (parent == nullptr)
            break;
        if (parent->IsChildHidden(s) || parent->LeavesOutChild(s, l))
            return false;
        s = parent;
    }
    if (s != top)
        return false;
    if (!placeKnown || this == top)
        return true;
    // The window, not the root's rectangle: the controller may make the root
    // far larger than the window.
    const CDXYRect window = ShownArea(top, l);
    const CDXYRect own = GetRootRect(l);
    const CDXYRect shown = own.Intersect(window);
    return shown.dx > 0 && shown.dy > 0;
}

bool CSurf::LeavesOutChild(CSurf* child, int layout)
{
    return false;
}

int CSurf::GetMaxAlpha()
{
    return 255;
}

void CSurf::OnGraphicsChanged()
{
    for (CSurf* c = m_pFirstChild; c; c = c->m_pNext)
        c->OnGraphicsChanged();
}

void CSurf::PurgeChildren()
{
    CSurfRoot* root = GetSurfRoot();
    CSurf* c = m_pFirstChild;
    while (c) {
        CSurf* next = c->m_pNext;
        if (c->GetPurgeFlags() & 1) {
            if (root)
                root->RemoveTimers(c);
            RemoveChild(c);
            delete c;
        } else {
            c->PurgeChildren();
        }
        c = next;
    }
}

int CSurf::OnAnimationsFinished()
{
    return 0;
}

void CSurf::SetActive(int flag)
{
    for (CSurf* c = m_pFirstChild; c; c = c->m_pNext)
        c->SetActive(flag);
}

int CSurf::OnChildCommand(CSurf* child)
{
    return m_pParent ? (m_pParent->OnChildCommand(child) != 0) : 0;
}

int CSurf::OnChildNotify(CSurf* child)
{
    return m_pParent ? (m_pParent->OnChildNotify(child) != 0) : 0;
}

void CSurf::OnTextEntered(int code, const CTQString& text)
{}

void CSurf::GetSize(int layout, int* width, int* height)
{
    const CTQRect& r = m_rect[LayoutIndex(layout)];
    if (width)
        *width = r.dx;
    if (height)
        *height = r.dy;
}

int CSurf::GetHeight(int layout, int availableWidth)
{
    return m_rect[LayoutIndex(layout)].dy;
}

void CSurf::ScrollTo(int layout, int where)
{}

void CSurf::ControlPosition(int layout, int mode, int value, const CTQRect& rect)
{}

void CSurf::OnDataMessage(CTQMSG* msg)
{}

CDXYRect CSurf::GetPropertyRect(int kind, int layout)
{
    if (kind == SURF_ANIM_LAYOUT_RECT)
        return GetRect(layout);
    return CDXYRect();
}

// ---- Redraw -------------------------------------------------------------

void CSurf::Invalidate()
{
    CSurfRoot* root = GetSurfRoot();
    if (!root)
        return;
    if (m_pCacheRoot && m_pCacheRoot != this)
        m_pCacheRoot->AddState(SURF_STATE_CACHE_DIRTY);
    CSurf* top = root->GetRootSurf();
    if (!top)
        return;
    // The root's own look is the whole window.
    if (top == this || !(top->GetDamageFlags() & SURF_DAMAGE_TRACKING)) {
        top->AddState(SURF_STATE_REDRAW);
        return;
    }
    NoteChanged();
    // The first change since the frame took the marks wakes the loop; the
    // bit is not one the root's own wake-ups know.
    if (!(top->GetState() & SURF_STATE_DAMAGED)) {
        top->AddState(SURF_STATE_DAMAGED);
        root->Wake();
    }
}

bool CSurf::GetPaint(CDXYRect* paint) const
{
    const uint8_t flags = m_damage.load();
    if (!(flags & SURF_DAMAGE_PAINTED) || (flags & SURF_DAMAGE_ANYWHERE))
        return false;
    *paint = CDXYRect(m_paint.x, m_paint.y, m_paint.dx, m_paint.dy);
    return true;
}

void CSurf::SetDamageTracking(bool on)
{
    if (on)
        m_damage.fetch_or(SURF_DAMAGE_TRACKING);
    else
        m_damage.fetch_and(uint8_t(~SURF_DAMAGE_TRACKING));
}

// ---- Child tree ---------------------------------------------------------

void CSurf::LinkBetween(CSurf* prev, CSurf* next)
{
    if (prev)
        prev->m_pNext = next;
    else
        m_pFirstChild = next;
    if (next)
        next->m_pPrev = prev;
    else
        m_pLastChild = prev;
}

void CSurf::MarkChildrenChanged()
{
    uint32_t bits = SURF_STATE_CHILDREN_CHANGED;
    if (GetState() & 0x80)
        bits |= 0x200;
    AddState(bits);
}

static bool IsLinkedUnder(CSurf* parent, CSurf* child)
{
    return child && child->GetParent() == parent &&
           (child->GetPrevSibling() || child->GetNextSibling() || parent->GetFirstChild() == child);
}

// Null, itself, already in a child list (linking it again would corrupt
// both lists) or the top of an index (a root's surf).
static bool CannotLink(CSurf* parent, CSurf* child)
{
    if (!child || child == parent || child->GetPrevSibling() || child->GetNextSibling() || child->GetIndex())
        return true;
    CSurf* old = child->GetParent();
    return old && old->GetFirstChild() == child;
}

void CSurf::AppendChild(CSurf* child)
{
    if (CannotLink(this, child)) {
        ReportAssert("surf", 1001, 1);
        return;
    }
    child->m_pParent = this;
    child->m_pPrev = m_pLastChild;
    child->m_pNext = nullptr;
    if (m_pLastChild)
        m_pLastChild->m_pNext = child;
    else
        m_pFirstChild = child;
    m_pLastChild = child;
    if (m_pIndex)
        m_pIndex->AddSubtree(child);
    child->NoteChanged();
    MarkChildrenChanged();
}

void CSurf::PrependChild(CSurf* child)
{
    if (CannotLink(this, child)) {
        ReportAssert("surf", 1002, 1);
        return;
    }
    child->m_pParent = this;
    CSurf* oldFirst = m_pFirstChild;
    child->m_pPrev = nullptr;
    m_pFirstChild = child;
    child->m_pNext = oldFirst;
    if (oldFirst)
        oldFirst->m_pPrev = child;
    else
        m_pLastChild = child;
    if (m_pIndex)
        m_pIndex->AddSubtree(child);
    child->NoteChanged();
    MarkChildrenChanged();
}

CSurf* CSurf::RemoveChild(CSurf* child)
{
    if (!IsLinkedUnder(this, child)) {
        ReportAssert("surf", 1024, 1);
        return nullptr;
    }
    LinkBetween(child->m_pPrev, child->m_pNext);
    child->m_pPrev = child->m_pNext = nullptr;
    if (child->m_pIndex) {
        child->m_pIndex->RemoveSubtree(child);
    }
    MarkChildrenChanged();
    return child;
}

CSurf* CSurf::RemoveChildById(uint32_t id)
{
    if (m_pIndex) {
        CSurf* child = m_pIndex->FindChild(this, id);
        return child ? RemoveChild(child) : nullptr;
    }
    for (CSurf* c = m_pFirstChild; c; c = c->m_pNext) {
        if (c->m_id == id)
            return RemoveChild(c);
    }
    return nullptr;
}

void CSurf::DiscardChildren()
{
    CSurfRoot* root = GetSurfRoot();
    CSurf* c = m_pFirstChild;
    if (!c)
        return;
    if (m_pIndex) {
        for (CSurf* child = c; child; child = child->m_pNext) {
            m_pIndex->RemoveSubtree(child);
        }
    }
    m_pFirstChild = m_pLastChild = nullptr;
    MarkChildrenChanged();
    while (c) {
        CSurf* next = c->m_pNext;
        c->m_pPrev = c->m_pNext = nullptr;
        if (root) {
            root->AddToGarbage(c);
        } else {
            c->Detach();
            delete c;
        }
        c = next;
    }
}

void CSurf::DeleteChildren()
{
    CSurf* c = m_pFirstChild;
    if (!c)
        return;
    if (m_pIndex) {
        for (CSurf* child = c; child; child = child->m_pNext) {
            m_pIndex->RemoveSubtree(child);
        }
    }
    m_pFirstChild = m_pLastChild = nullptr;
    MarkChildrenChanged();
    while (c) {
        CSurf* next = c->m_pNext;
        c->m_pPrev = c->m_pNext = nullptr;
        delete c;
        c = next;
    }
}

CSurf* CSurf::FindSurf(uint32_t id)
{
    if (m_pIndex)
        return m_pIndex->Find(this, id);
    return FindSurfByWalk(id);
}

CSurf* CSurf::FindSurfByWalk(uint32_t id)
{
    for (CSurf* s = this; s; s = NextInSubtree(s, this)) {
        if (s->m_id == id)
            return s;
    }
    return nullptr;
}

int CSurf::SwapChildren(CSurf* a, CSurf* b)
{
    if (!IsLinkedUnder(this, a) || !IsLinkedUnder(this, b)) {
        ReportAssert("surf", 1100, 1);
        return 0;
    }
    if (a == b)
        return 1;
    // The two change places in the drawing order.
    a->NoteChanged();
    b->NoteChanged();
    if (b->m_pNext == a)
        std::swap(a, b);
    if (a->m_pNext == b) {
        CSurf* before = a->m_pPrev;
        CSurf* after = b->m_pNext;
        LinkBetween(before, b);
        LinkBetween(b, a);
        LinkBetween(a, after);
    } else {
        CSurf* aPrev = a->m_pPrev;
        CSurf* aNext = a->m_pNext;
        CSurf* bPrev = b->m_pPrev;
        CSurf* bNext = b->m_pNext;
        LinkBetween(aPrev, b);
        LinkBetween(b, aNext);
        LinkBetween(bPrev, a);
        LinkBetween(a, bNext);
    }
    return 1;
}

int CSurf::MoveChild(CSurf* child, int end, int n)
{
    if (!child || !m_pFirstChild || (end != 0 && end != 1))
        return 0;
    CSurf* target = end == 0 ? m_pFirstChild : m_pLastChild;
    for (int i = 0; i < n && target; ++i)
        target = end == 0 ? target->m_pNext : target->m_pPrev;
    if (!target)
        return 0;
    if (target == child)
        return 1;
    return SwapChildren(child, target);
}

void CSurf::SortChildren()
{
    CSurfRoot* root = GetSurfRoot();
    int layout = root ? LayoutIndex(root->GetLayoutIndex()) : 0;

    struct Entry {
        CSurf* surf;
        int enclosing;
    };
    std::vector<Entry> entries;
    std::vector<CDXYRect> rects;
    for (CSurf* c = m_pFirstChild; c; c = c->m_pNext) {
        entries.push_back({c, 0});
        rects.push_back(c->GetFinalRect(layout));
    }
    size_t n = entries.size();
    if (n < 2)
        return;

    // How many siblings enclose each child.
    std::vector<int> enclosers = CountEnclosers(rects);
    for (size_t i = 0; i < n; ++i)
        entries[i].enclosing = enclosers[i];

    // Front pass: the children that no sibling encloses go to the front.
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        if (entries[i].enclosing == 0) {
            if (i != k)
                std::swap(entries[i], entries[k]);
            ++k;
        }
    }

    // A child enclosed by a sibling is enclosed by everything that encloses
    // that sibling as well, so it counts strictly more enclosers: ordering by
    // the count puts every surf above the surfs that enclose it. The
    // containment test alone is no strict weak ordering (equal rectangles
    // contain each other), so it cannot drive a sort; the count can, and the
    // stable sort keeps ties in front-pass order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.enclosing < b.enclosing; });

    CSurf* prev = nullptr;
    for (Entry& e : entries) {
        e.surf->NoteChanged();
        e.surf->m_pPrev = prev;
        if (prev)
            prev->m_pNext = e.surf;
        else
            m_pFirstChild = e.surf;
        prev = e.surf;
    }
    prev->m_pNext = nullptr;
    m_pLastChild = prev;
}

void CSurf::MarkSubtree(uint32_t bits)
{
    for (CSurf* s = this; s; s = NextInSubtree(s, this))
        s->AddState(bits);
}

void CSurf::Detach()
{
    CSurfRoot* root = GetSurfRoot();
    {
        CTQLock lock(root ? &root->GetAnimationLock() : nullptr);
        for (CSurf* s = this; s; s = NextInSubtree(s, this)) {
            if (root)
                root->RemoveAnimatingSurf(s);
            s->DeleteAnimations();
        }
    }
    if (root) {
        for (CSurf* s = this; s; s = NextInSubtree(s, this))
            root->RemoveTimers(s);
    }
    for (CSurf* s = this; s; s = NextInSubtree(s, this))
        s->OnDetach();
}
