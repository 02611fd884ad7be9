// CSurfDamage: the changed part of the window and the passes that redraw it.
#include "tq_surf/surf_damage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/gfx/gl.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/opengl/shader_draw.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_index.h"
#include "tq_surf/surf_page_cache.h"
#include "tq_surf/surf_text_atlas.h"

namespace {

int64_t Right(const CDXYRect& r)
{
    return int64_t(r.x) + r.dx;
}

int64_t Bottom(const CDXYRect& r)
{
    return int64_t(r.y) + r.dy;
}

CDXYRect FromEdges(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    return CDXYRect(ClampInt64ToInt(x1), ClampInt64ToInt(y1), ClampInt64ToInt(x2 - x1), ClampInt64ToInt(y2 - y1));
}

CDXYRect Union(const CDXYRect& a, const CDXYRect& b)
{
    if (RectIsEmpty(a))
        return b;
    if (RectIsEmpty(b))
        return a;
    return FromEdges(std::min<int64_t>(a.x, b.x), std::min<int64_t>(a.y, b.y), std::max(Right(a), Right(b)),
                     std::max(Bottom(a), Bottom(b)));
}

CDXYRect Intersection(const CDXYRect& a, const CDXYRect& b)
{
    const int64_t x1 = std::max<int64_t>(a.x, b.x), y1 = std::max<int64_t>(a.y, b.y);
    const int64_t x2 = std::min(Right(a), Right(b)), y2 = std::min(Bottom(a), Bottom(b));
    if (x2 <= x1 || y2 <= y1)
        return CDXYRect(0, 0, 0, 0);
    return FromEdges(x1, y1, x2, y2);
}

int64_t Area(const CDXYRect& r)
{
    return RectIsEmpty(r) ? 0 : int64_t(r.dx) * r.dy;
}

// Whether the rectangles cover all of `r`.
bool CoveredBy(const CDXYRect& r, const std::vector<CDXYRect>& rects)
{
    std::vector<CDXYRect> left = {r}, next;
    for (const CDXYRect& cut : rects) {
        next.clear();
        for (const CDXYRect& part : left)
            SubtractRect(part, cut, &next);
        left.swap(next);
        if (left.empty())
            return true;
    }
    return left.empty();
}

bool Transformed(CSurf* surf, int layout)
{
    return (surf->GetState() & SURF_STATE_TRANSFORMED) || surf->GetLayoutRotation(SURF_AXIS_X, layout) != 0 ||
           surf->GetLayoutRotation(SURF_AXIS_Y, layout) != 0 || surf->GetLayoutRotation(SURF_AXIS_Z, layout) != 0;
}

bool HiddenInLayout(const CSurf* surf, int layout)
{
    const uint32_t style = surf->GetStyle();
    return (layout == 0 && (style & SURF_STYLE_HIDDEN_LAYOUT0)) || (layout == 1 && (style & SURF_STYLE_HIDDEN_LAYOUT1));
}

CDXYRect Moved(const CDXYRect& r, int64_t x, int64_t y)
{
    return CDXYRect(ClampInt64ToInt(int64_t(r.x) + x), ClampInt64ToInt(int64_t(r.y) + y), r.dx, r.dy);
}

// More raw rectangles than this are folded into their bounds before they
// are merged pair by pair (which costs the cube of their number).
constexpr size_t kMaxRaw = 48;

// Whether one surf's old and new areas go into one rectangle: when they
// overlap, or their bounds are not much more than the two.
bool JoinCheaply(const CDXYRect& a, const CDXYRect& b)
{
    if (RectIsEmpty(a) || RectIsEmpty(b) || RectsOverlap(a, b))
        return true;
    return Area(Union(a, b)) <= SaturatingMul(SaturatingAdd(Area(a), Area(b)), 2);
}

} // namespace

// ---- geometry ---------------------------------------------------------------------

bool CSurfDamage::Project(const CDXYRect& rect, const float* m, int width, int height, CDXYRect* out)
{
    if (RectIsEmpty(rect)) {
        *out = CDXYRect(0, 0, 0, 0);
        return true;
    }
    const double xs[2] = {double(rect.x), double(Right(rect))};
    const double ys[2] = {double(rect.y), double(Bottom(rect))};
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int i = 0; i < 4; ++i) {
        const double x = xs[i & 1], y = ys[i >> 1];
        const double cx = double(m[0]) * x + double(m[4]) * y + double(m[12]);
        const double cy = double(m[1]) * x + double(m[5]) * y + double(m[13]);
        const double cw = double(m[3]) * x + double(m[7]) * y + double(m[15]);
        // A corner behind the eye: the rasteriser clips, the bounds of the
        // corners say nothing.
        if (!(cw > 1e-6))
            return false;
        const double wx = (cx / cw + 1.0) * 0.5 * width;
        const double wy = (1.0 - cy / cw) * 0.5 * height;
        if (!std::isfinite(wx) || !std::isfinite(wy))
            return false;
        x1 = i == 0 ? wx : std::min(x1, wx);
        x2 = i == 0 ? wx : std::max(x2, wx);
        y1 = i == 0 ? wy : std::min(y1, wy);
        y2 = i == 0 ? wy : std::max(y2, wy);
    }
    // A pixel is drawn when its centre is inside: the bounds' pixels,
    // with room for the float error of a plain translation.
    constexpr double kSlack = 1e-3;
    constexpr double kLimit = double(1 << 30);
    auto edge = [&](double v) { return int64_t(std::clamp(v, -kLimit, kLimit)); };
    *out = FromEdges(edge(std::floor(x1 + kSlack)), edge(std::floor(y1 + kSlack)), edge(std::ceil(x2 - kSlack)),
                     edge(std::ceil(y2 - kSlack)));
    return true;
}

// ---- a frame ------------------------------------------------------------------------

void CSurfDamage::Begin(CSurf* tree, const std::vector<CSurf*>& over, int width, int height, int layout, bool whole)
{
    ClearFrameBits();
    m_active = true;
    m_whole = whole;
    m_width = width;
    m_height = height;
    m_layout = layout == 1 ? 1 : 0;
    m_pass = -1;
    // A frame drawn whole is one pass of its own.
    if (++m_serial == 0)
        m_serial = 1;
    m_raw.clear();
    m_rects.clear();
    m_stack.clear();
    m_escaped = false;
    m_drawnMarked.clear();
    if (m_carriedUnknown)
        Unknown(); // a frame that gave way
    m_raw.insert(m_raw.end(), m_carried.begin(), m_carried.end());
    m_carried.clear();
    m_carriedUnknown = false;

    if (tree != nullptr) {
        TakeMarks(tree);
        if (CSurfIndex* index = tree->GetIndex()) {
            if (!index->TakeDeparted(&m_raw))
                Unknown(); // a surf that drew anywhere left
        }
    }
    // The surfs drawn over the tree: those that went leave what they drew;
    // new ones count as marked.
    m_over.clear();
    for (CSurf* s : over)
        if (s != nullptr)
            m_over.push_back(s);
    for (const Over& last : m_lastOver) {
        if (std::find(m_over.begin(), m_over.end(), last.surf) != m_over.end())
            continue;
        if (last.anywhere)
            Unknown(); // a surf over the tree went
        else
            m_raw.push_back(last.paint);
    }
    for (CSurf* s : m_over) {
        const bool known =
            std::any_of(m_lastOver.begin(), m_lastOver.end(), [s](const Over& o) { return o.surf == s; });
        if (!known)
            s->NoteChanged();
        TakeMarks(s);
    }
    Plan();
}

void CSurfDamage::TakeMarks(CSurf* top)
{
    struct Visit {
        CSurf* surf;
        CSurf* texture; // the render-to-texture surf it is drawn into
        bool inMarked;  // an ancestor's subtree is redrawn
    };
    std::vector<Visit> stack;
    stack.push_back({top, nullptr, false});
    while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        CSurf* s = v.surf;
        const bool marked =
            (s->m_damage.fetch_and(uint8_t(~SURF_DAMAGE_MARKED)) & SURF_DAMAGE_MARKED) != 0 || s->ShowsOtherSurfs();
        bool inMarked = v.inMarked;
        if (marked && !inMarked) {
            // Inside a texture the surf's pixels reach the window through
            // the texture's surf.
            CSurf* target = v.texture != nullptr ? v.texture : s;
            if (!(target->m_damage.load() & SURF_DAMAGE_TOP))
                MarkTop(target);
            inMarked = target == s;
        }
        CSurf* texture = v.texture;
        if (texture == nullptr && (s->GetStyle() & SURF_STYLE_RENDER_TO_TEXTURE))
            texture = s;
        for (CSurf* c = s->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
            stack.push_back({c, texture, inMarked});
    }
}

void CSurfDamage::MarkTop(CSurf* surf)
{
    surf->m_damage.fetch_or(SURF_DAMAGE_TOP);
    m_flagged.push_back(surf);
    // The surfs above are drawn: a moved child may now draw where they
    // never did.
    for (CSurf* p = surf->GetParent(); p != nullptr && !(p->m_damage.load() & SURF_DAMAGE_PATH); p = p->GetParent()) {
        p->m_damage.fetch_or(SURF_DAMAGE_PATH);
        m_flagged.push_back(p);
    }
    if (m_whole)
        return;
    CDXYRect old(0, 0, 0, 0);
    const uint8_t flags = surf->m_damage.load();
    if (flags & SURF_DAMAGE_PAINTED) {
        if (flags & SURF_DAMAGE_ANYWHERE) {
            Unknown(); // a changed surf drew anywhere
            return;
        }
        old = CDXYRect(surf->m_paint.x, surf->m_paint.y, surf->m_paint.dx, surf->m_paint.dy);
    }
    for (CSurf* p = surf->GetParent(); p != nullptr; p = p->GetParent()) {
        if (Transformed(p, m_layout)) {
            Unknown(); // a changed surf under a scale or rotation
            return;
        }
    }
    CDXYRect now(0, 0, 0, 0);
    if (!Predict(surf, &now)) {
        Unknown(); // a changed surf's new place is not known
        return;
    }
    const CDXYRect window(0, 0, m_width, m_height);
    old = Intersection(old, window);
    now = Intersection(now, window);
    if (JoinCheaply(old, now)) {
        AddRect(Union(old, now));
    } else {
        AddRect(old);
        AddRect(now);
    }
}

bool CSurfDamage::Predict(CSurf* top, CDXYRect* out)
{
    const int l = m_layout;
    CDXYRect all(0, 0, 0, 0);
    std::vector<CSurf*> stack = {top};
    while (!stack.empty()) {
        CSurf* s = stack.back();
        stack.pop_back();
        // What draws nothing now: hidden in the layout, told not to draw,
        // fully transparent.
        if (HiddenInLayout(s, l) || (s->GetState() & SURF_STATE_NO_DRAW) || s->GetAlpha() < 1)
            continue;
        if (Transformed(s, l))
            return false;
        const int64_t x = s->GetRootX(l, 0), y = s->GetRootY(l, 0);
        CDXYRect area;
        const int kind = s->GetPaintArea(l, &area);
        if (kind == SURF_PAINT_ANYWHERE)
            return false;
        if (kind == SURF_PAINT_AREA)
            all = Union(all, Moved(area, x, y));
        // A texture's quad, and an atlas's texts.
        if (s->GetStyle() & SURF_STYLE_RENDER_TO_TEXTURE)
            all = Union(all, Moved(s->GetClientRect(l), x, y));
        if (CSurfTextAtlas* atlas = s->GetTextAtlas()) {
            CSurfTextBounds bounds;
            s->MeasureTextBounds(l, 0, 0, &bounds);
            if (bounds.found)
                all = Union(all, Moved(CDXYRect(0, 0, std::max(bounds.x2, 0) + 1, std::max(bounds.y2, 0) + 1), x, y));
            CDXYRect shown;
            if (!atlas->GetArea(&shown))
                return false;
            all = Union(all, Moved(shown, x, y));
        }
        for (CSurf* c = s->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
            stack.push_back(c);
    }
    *out = all;
    return true;
}

void CSurfDamage::AddRect(const CDXYRect& r)
{
    if (!RectIsEmpty(r))
        m_raw.push_back(r);
}

void CSurfDamage::Unknown()
{
    m_whole = true;
}

void CSurfDamage::Plan()
{
    m_rects.clear();
    if (m_whole)
        return;
    const CDXYRect window(0, 0, m_width, m_height);
    std::vector<CDXYRect> rects;
    for (const CDXYRect& r : m_raw) {
        const CDXYRect cut = Intersection(r, window);
        if (!RectIsEmpty(cut))
            rects.push_back(cut);
    }
    if (rects.size() > kMaxRaw) {
        CDXYRect all(0, 0, 0, 0);
        for (const CDXYRect& r : rects)
            all = Union(all, r);
        rects.assign(1, all);
    }
    // Pairs merged, cheapest first, while a merge costs no more pixels than
    // it saves or there are more than kMaxRects.
    while (rects.size() > 1) {
        size_t bi = 0, bj = 1;
        int64_t best = INT64_MAX;
        for (size_t i = 0; i < rects.size(); ++i) {
            for (size_t j = i + 1; j < rects.size(); ++j) {
                const int64_t cost = Area(Union(rects[i], rects[j])) - Area(rects[i]) - Area(rects[j]) +
                                     Area(Intersection(rects[i], rects[j]));
                if (cost < best) {
                    best = cost;
                    bi = i;
                    bj = j;
                }
            }
        }
        if (best > 0 && rects.size() <= size_t(kMaxRects))
            break;
        rects[bi] = Union(rects[bi], rects[bj]);
        rects.erase(rects.begin() + std::ptrdiff_t(bj));
    }
    // The window is the controller's to size through the root: its area,
    // and the sum of the rectangles' (which may overlap), are held at the
    // limit rather than wrapped.
    int64_t covered = 0;
    for (const CDXYRect& r : rects)
        covered = SaturatingAdd(covered, Area(r));
    if (SaturatingMul(covered, 1000) >= SaturatingMul(Area(window), kWholeShare)) {
        Unknown(); // most of the window changed
        return;
    }
    m_rects = rects;
}

void CSurfDamage::BeginPass(int index)
{
    m_pass = index;
    if (++m_serial == 0)
        m_serial = 1;
    if (index < 0 || size_t(index) >= m_rects.size())
        return;
    // A clip shape written within another rectangle is not in the stencil
    // buffer here.
    shaderdraw::FlushHeldDraws();
    ResetSurfStencilCache();
    const CDXYRect& r = m_rects[size_t(index)];
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x, m_height - r.y - r.dy, r.dx, r.dy);
}

void CSurfDamage::EndPass()
{
    if (m_pass >= 0) {
        shaderdraw::FlushHeldDraws();
        glDisable(GL_SCISSOR_TEST);
        // The stencil buffer holds this rectangle's shapes only.
        ResetSurfStencilCache();
    }
    m_pass = -1;
}

bool CSurfDamage::End(bool completed)
{
    const bool damaged = !m_whole;
    m_stack.clear();
    if (!completed) {
        // What it was to redraw, and what its changed surfs drew so far,
        // is redrawn by the next frame.
        if (damaged) {
            m_carried = m_rects;
            m_carried.insert(m_carried.end(), m_drawnMarked.begin(), m_drawnMarked.end());
            m_carriedUnknown = m_escaped;
        }
        ClearFrameBits();
        m_active = false;
        return true;
    }
    m_lastOver.clear();
    for (CSurf* s : m_over) {
        const uint8_t flags = s->m_damage.load();
        if (!(flags & SURF_DAMAGE_PAINTED))
            continue;
        m_lastOver.push_back({s, CDXYRect(s->m_paint.x, s->m_paint.y, s->m_paint.dx, s->m_paint.dy),
                              (flags & SURF_DAMAGE_ANYWHERE) != 0});
    }
    ClearFrameBits();
    m_active = false;
    if (!damaged)
        return true;
    if (m_escaped) {
        DebugTrace("damaged frame drew outside its rectangles (surf 0x%08X, type %d): drawn again whole\n", m_escapeId,
                   m_escapeType);
        return false;
    }
    return true;
}

void CSurfDamage::ClearFrameBits()
{
    for (CSurf* s : m_flagged)
        s->m_damage.fetch_and(uint8_t(~(SURF_DAMAGE_TOP | SURF_DAMAGE_PATH)));
    m_flagged.clear();
}

// ---- while a frame draws ---------------------------------------------------------

bool CSurfDamage::Culls(CSurf* surf)
{
    if (!m_active || m_whole || m_pass < 0)
        return false;
    const uint8_t flags = surf->m_damage.load();
    if (flags & (SURF_DAMAGE_TOP | SURF_DAMAGE_PATH | SURF_DAMAGE_MARKED | SURF_DAMAGE_ANYWHERE))
        return false;
    if (!(flags & SURF_DAMAGE_PAINTED))
        return false;
    if (!m_stack.empty() && m_stack.back().marked)
        return false;
    const CDXYRect paint(surf->m_paint.x, surf->m_paint.y, surf->m_paint.dx, surf->m_paint.dy);
    if (RectsOverlap(paint, m_rects[size_t(m_pass)]))
        return false;
    return true;
}

void CSurfDamage::Enter(CSurf* surf, const float* parentMatrix, CSurfDrawState* ds, const CClipStack* clip)
{
    if (!m_active)
        return;
    Flush();
    Entry e{};
    e.surf = surf;
    e.mark = shaderdraw::DrawCount();
    e.shown = true;
    const uint8_t flags = surf->m_damage.load();
    const Entry* parent = m_stack.empty() ? nullptr : &m_stack.back();
    e.marked = (parent != nullptr && parent->marked) || (flags & SURF_DAMAGE_TOP);
    e.onPath = (flags & SURF_DAMAGE_PATH) != 0;
    if (parent != nullptr) {
        e.stencil = parent->stencil;
        e.stencilled = parent->stencilled;
    }
    // Under a mirror's reflection a surf draws its content a second time
    // elsewhere; during a layout blend the content is scaled.
    e.anyPlace = (clip != nullptr && clip->GetReflectionAlpha() != 0) || ds->transitionMode != 0;
    if (!e.anyPlace && parentMatrix != nullptr && !Transformed(surf, ds->layout == 1 ? 1 : 0)) {
        // Until the surf's Draw says otherwise: drawn at its place under the
        // parent's matrix.
        std::memcpy(e.matrix, parentMatrix, sizeof e.matrix);
        e.hasMatrix = true;
        const CDXYRect r = surf->GetBlendedRect(ds);
        e.originX = ClampInt64ToInt(int64_t(ds->offsetX) + r.x);
        e.originY = ClampInt64ToInt(int64_t(ds->offsetY) + r.y);
    }
    m_stack.push_back(e);
}

void CSurfDamage::SetContentMatrix(const float* matrix, const CSurfDrawState* ds)
{
    if (!m_active || m_stack.empty())
        return;
    Flush();
    Entry& e = m_stack.back();
    if (e.anyPlace)
        return;
    std::memcpy(e.matrix, matrix, sizeof e.matrix);
    e.hasMatrix = true;
    e.originX = ds->offsetX;
    e.originY = ds->offsetY;
}

void CSurfDamage::SetShown(bool childrenOnScreen)
{
    if (m_active && !m_stack.empty())
        m_stack.back().shown = childrenOnScreen;
}

void CSurfDamage::NoteArea(const CDXYRect& rect, const float* matrix)
{
    if (!m_active || m_stack.empty())
        return;
    Flush();
    Entry& e = m_stack.back();
    e.noted = true;
    CDXYRect window;
    if (e.anyPlace || !Project(rect, matrix, m_width, m_height, &window))
        e.anywhere = true;
    else
        AddOwn(e, window);
}

void CSurfDamage::NoteAnywhere()
{
    if (!m_active || m_stack.empty())
        return;
    Flush();
    m_stack.back().noted = true;
    m_stack.back().anywhere = true;
}

void CSurfDamage::SkipDraws()
{
    if (m_active && !m_stack.empty())
        m_stack.back().mark = shaderdraw::DrawCount();
}

void CSurfDamage::PushStencil(const CDXYRect& rect)
{
    if (!m_active || m_stack.empty())
        return;
    Flush();
    Entry& e = m_stack.back();
    e.stencil = e.stencilled ? Intersection(e.stencil, rect) : rect;
    e.stencilled = true;
}

void CSurfDamage::PopStencil()
{
    if (!m_active || m_stack.empty())
        return;
    Flush();
    Entry& e = m_stack.back();
    const Entry* parent = m_stack.size() > 1 ? &m_stack[m_stack.size() - 2] : nullptr;
    e.stencilled = parent != nullptr && parent->stencilled;
    e.stencil = parent != nullptr ? parent->stencil : CDXYRect(0, 0, 0, 0);
}

void CSurfDamage::Flush()
{
    if (m_stack.empty())
        return;
    Entry& e = m_stack.back();
    const bool noted = e.noted;
    e.noted = false;
    const uint64_t count = shaderdraw::DrawCount();
    if (count == e.mark)
        return;
    e.mark = count;
    if (!noted)
        AddDeclared(e);
}

void CSurfDamage::AddDeclared(Entry& e)
{
    CDXYRect area;
    if (e.anyPlace || !e.hasMatrix || e.surf->GetPaintArea(m_layout, &area) != SURF_PAINT_AREA) {
        e.anywhere = true;
        return;
    }
    CDXYRect window;
    if (!Project(Moved(area, e.originX, e.originY), e.matrix, m_width, m_height, &window)) {
        e.anywhere = true;
        return;
    }
    AddOwn(e, window);
}

void CSurfDamage::AddOwn(Entry& e, const CDXYRect& r)
{
    const CDXYRect cut = e.stencilled ? Intersection(r, e.stencil) : r;
    e.paint = e.own ? Union(e.paint, cut) : cut;
    e.own = true;
}

bool CSurfDamage::Inside(const CDXYRect& r) const
{
    const CDXYRect cut = Intersection(r, CDXYRect(0, 0, m_width, m_height));
    return RectIsEmpty(cut) || CoveredBy(cut, m_rects);
}

bool CSurfDamage::Unchanged(const CDXYRect& paint, bool anywhere, const CDXYRect& old, bool hadPaint,
                            bool hadAnywhere) const
{
    if (hadAnywhere)
        return true; // never left out
    if (anywhere)
        return false;
    const CDXYRect now = Intersection(paint, CDXYRect(0, 0, m_width, m_height));
    return RectIsEmpty(now) || (hadPaint && now.IsInside(old));
}

void CSurfDamage::Escape(CSurf* surf, const CDXYRect& paint, bool marked)
{
    if (!m_escaped) {
        m_escapeType = surf->GetTypeCode();
        m_escapeId = surf->GetId();
        DebugTrace("damage: %s surf 0x%08X (type %d, style 0x%X) drew (%d, %d, %d x %d) outside the frame's "
                   "rectangles\n",
                   marked ? "changed" : "unchanged", m_escapeId, m_escapeType, unsigned(surf->GetStyle()), paint.x,
                   paint.y, paint.dx, paint.dy);
    }
    m_escaped = true;
}

void CSurfDamage::Leave()
{
    if (!m_active || m_stack.empty())
        return;
    Flush();
    const Entry e = m_stack.back();
    m_stack.pop_back();
    CSurf* s = e.surf;
    const uint8_t flags = s->m_damage.load();
    const bool hadPaint = (flags & SURF_DAMAGE_PAINTED) != 0;
    const bool hadAnywhere = (flags & SURF_DAMAGE_ANYWHERE) != 0;
    const CDXYRect old(s->m_paint.x, s->m_paint.y, s->m_paint.dx, s->m_paint.dy);

    bool anywhere = e.anywhere || e.nestedAnywhere;
    CDXYRect paint = e.own ? Union(e.paint, e.nested) : e.nested;
    if (e.shown) {
        for (CSurf* c = s->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            const uint8_t cf = c->m_damage.load();
            if (!(cf & SURF_DAMAGE_PAINTED))
                continue;
            if (cf & SURF_DAMAGE_ANYWHERE)
                anywhere = true;
            else
                paint = Union(paint, CDXYRect(c->m_paint.x, c->m_paint.y, c->m_paint.dx, c->m_paint.dy));
        }
    }
    // Drawn a second time in this pass (a mirror's children): both count.
    const bool again = hadPaint && s->m_paintSerial == m_serial;
    if (again) {
        anywhere = anywhere || hadAnywhere;
        if (!hadAnywhere)
            paint = Union(paint, old);
    }

    if (!m_whole && m_pass >= 0 && !again) {
        if (e.marked) {
            // A changed surf draws inside the rectangles.
            if (e.anywhere || (e.own && !Inside(e.paint)))
                Escape(s, e.paint, true);
            else if (e.own && !RectIsEmpty(e.paint))
                m_drawnMarked.push_back(e.paint);
        } else if (!e.onPath && !Unchanged(paint, anywhere, old, hadPaint, hadAnywhere)) {
            // Any other surf draws where it drew before: it was left out
            // of the passes whose rectangles that misses.
            Escape(s, paint, false);
        }
    }

    s->m_paint = {paint.x, paint.y, paint.dx, paint.dy};
    s->m_paintSerial = m_serial;
    // The scope around this one learns what was drawn inside it (a surf
    // a widget draws itself is no child of it); the draws so far were
    // this surf's.
    if (!m_stack.empty()) {
        Entry& outer = m_stack.back();
        outer.mark = shaderdraw::DrawCount();
        if (anywhere)
            outer.nestedAnywhere = true;
        else
            outer.nested = Union(outer.nested, paint);
    }
    s->m_damage.fetch_or(SURF_DAMAGE_PAINTED | (anywhere ? SURF_DAMAGE_ANYWHERE : 0));
    if (!anywhere)
        s->m_damage.fetch_and(uint8_t(~SURF_DAMAGE_ANYWHERE));
}

void SurfNoteAtlasArea(CSurfDrawState* ds, const CSurfTextAtlas* atlas, const float* matrix)
{
    if (ds->damage == nullptr)
        return;
    CDXYRect area;
    if (atlas->GetArea(&area))
        ds->damage->NoteArea(area, matrix);
    else
        ds->damage->NoteAnywhere();
}

// ---- the scope ----------------------------------------------------------------------

CSurfDrawScope::CSurfDrawScope(CSurf* surf, const float* parentMatrix, CSurfDrawState* ds, const CClipStack* clip)
    : m_cache(ds->pageCache), m_damage(ds->damage)
{
    if (m_cache != nullptr)
        m_cache->Enter(surf, parentMatrix, ds, clip);
    if (m_damage != nullptr)
        m_damage->Enter(surf, parentMatrix, ds, clip);
}

CSurfDrawScope::~CSurfDrawScope()
{
    if (m_damage != nullptr)
        m_damage->Leave();
    if (m_cache != nullptr)
        m_cache->Leave();
}
