// CSurfScroll drawing: the auto-layout of the children, the clip, the
// children shifted by the scroll position with culling, the carousel of
// type 30, the faded edges drawn through a texture, sticky section headers
// and the bars or arrows.
//
// Main thread, GL context current, under the root's render lock.
#include <algorithm>
#include <cstring>

#include "platform/gfx/gl.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_surf/surf_damage.h"
#include "tq_surf/surf_page_cache.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_frame_budget.h"
#include "tq_surf/surf_scroll.h"
#include "tq_surf/surf_text_atlas.h"
#include "tq_core/util/tqrect.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqutil.h"

namespace {

// PushViewStencil compares the masked bits as one value, so only the exact combinations it lists
// ask for a stencil; 0x2100, for example, asks for none.
constexpr uint32_t kClipStyleMask = 0x2300;

// The draw state's origin, nesting, stencil depth and no-clip count, saved
// around the children.
struct SavedDrawState {
    explicit SavedDrawState(const CSurfDrawState* ds)
        : x(ds->offsetX), y(ds->offsetY), depth(ds->depth), stencil(ds->stencilDepth), noClip(ds->noClip)
    {}
    // May be called more than once on the same copy: Draw does so after the content and again
    // after the bars. The dim is not among the saved fields, so code that changes it, such as
    // DrawCarousel, puts it back itself.
    void Restore(CSurfDrawState* ds) const
    {
        ds->offsetX = x;
        ds->offsetY = y;
        ds->depth = depth;
        ds->stencilDepth = stencil;
        ds->noClip = noClip;
    }
    int x, y, depth, stencil, noClip;
};

} // namespace

// ---- Edge fade buffer ----------------------------------------------------------------

CEdgeFadeVBO::~CEdgeFadeVBO()
{
    // The name is handed to the release queues, so the destructor makes no GL call of its own.
    GetGLReleaseQueues().ReleaseBuffer(m_buffer);
}

// Writes three bands of two triangles each, 18 vertices of kFloats floats, which out must have
// room for. The middle band covers the view; the fade bands lie outside it, above y = 0 and below
// y = viewHeight. Each vertex carries its own alpha, so the shader can blend across a band.
void CEdgeFadeVBO::MakeVertices(int viewWidth, int viewHeight, int contentHeight, const CEdgeFadeParams& fade,
                                int scrollY, float* out)
{
    const float hv = float(viewHeight);
    const float hc = float(contentHeight);
    const float r = hc > 0.0f ? hv / hc : 1.0f;
    const float range = hc - hv;
    // The texture holds the whole content, so the view covers a share r of it, starting at vt.
    // With a view of 400, content of 1000 and scrollY -300, r is 0.4 and vt is 0.6 * 300 / 600 =
    // 0.3, which is row 300 of 1000. Content no taller than the view has no scroll range, and vt
    // stays 0 instead of dividing by zero.
    const float vt = range > 0.0f ? (1.0f - r) * (-float(scrollY) / range) : 0.0f;
    const float t = float(fade.top);
    const float b = float(fade.bottom);
    // The band's height as a share of the texture: a top fade of 20 in that view gives 20 / 400 *
    // 0.4 = 0.02, so the band shows the 20 content rows just above the view at their natural size.
    const float topBand = hv > 0.0f ? t / hv * r : 0.0f;
    const float bottomBand = hv > 0.0f ? b / hv * r : 0.0f;
    const float w = float(viewWidth);
    struct Band {
        float y0, y1, v0, v1, a0, a1;
    };
    // A framebuffer texture starts at the content's bottom row: v runs
    // upward.
    auto flip = [](float v) { return 1.0f - v; };
    const Band bands[3] = {
        {-t, 0.0f, vt - topBand, vt, fade.alpha[0] / 255.0f, fade.alpha[1] / 255.0f},
        {0.0f, hv, vt, vt + r, 1.0f, 1.0f},
        {hv, hv + b, vt + r, vt + r + bottomBand, fade.alpha[2] / 255.0f, fade.alpha[3] / 255.0f},
    };
    float* p = out;
    auto vertex = [&p](float x, float y, float u, float v, float a) {
        const float values[CEdgeFadeVBO::kFloats] = {x, y, 0.0f, u, v, a};
        std::memcpy(p, values, sizeof(values));
        p += CEdgeFadeVBO::kFloats;
    };
    for (const Band& band : bands) {
        const float v0 = flip(band.v0), v1 = flip(band.v1);
        vertex(0.0f, band.y0, 0.0f, v0, band.a0);
        vertex(0.0f, band.y1, 0.0f, v1, band.a1);
        vertex(w, band.y0, 1.0f, v0, band.a0);
        vertex(w, band.y0, 1.0f, v0, band.a0);
        vertex(0.0f, band.y1, 0.0f, v1, band.a1);
        vertex(w, band.y1, 1.0f, v1, band.a1);
    }
}

// Refills the buffer only when a size, a scroll position or a fade value has changed since the
// last upload. A caller checks GetBuffer afterwards, because the name can still be kGLNoName if GL
// gave none.
void CEdgeFadeVBO::Build(int viewWidth, int viewHeight, int contentWidth, int contentHeight,
                         const CEdgeFadeParams& fade, int scrollX, int scrollY)
{
    const int key[6] = {viewWidth, viewHeight, contentWidth, contentHeight, scrollX, scrollY};
    // The saved key means something only once a buffer exists, so the name is tested first.
    if (m_buffer != kGLNoName && std::equal(key, key + 6, m_key) && fade.top == m_fade.top &&
        fade.bottom == m_fade.bottom && std::memcmp(fade.alpha, m_fade.alpha, sizeof(fade.alpha)) == 0)
        return;
    float vertices[kVertices * kFloats];
    MakeVertices(viewWidth, viewHeight, contentHeight, fade, scrollY, vertices);
    if (m_buffer == kGLNoName) {
        GLuint name = 0;
        glGenBuffers(1, &name);
        if (name == 0) {
            // Returns before the key is saved, so the next call tries again to make the buffer.
            ReportAssert("surf_scroll", 4088, 1);
            return;
        }
        m_buffer = name;
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        // The vertex count is fixed, so new data always fits the storage made by the first upload.
        glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(vertices), vertices);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    std::copy(key, key + 6, m_key);
    m_fade = fade;
}

// ---- Auto-layout ------------------------------------------------------------------------

void CSurfScroll::AutoLayout(int layout)
{
    const int l = L(layout);
    int width = ViewW(l);
    m_contentW[l] = width;
    // Room for the vertical bar is taken from the children but not from the content width: in a
    // view of 320, a bar 10 thick with a margin of 2 leaves the children 308. A bar wider than the
    // view leaves 0, not a negative width.
    if (m_bars[0].enabled)
        width = ClampInt64ToInt(std::max<int64_t>(0, int64_t(width) - m_bars[0].thickness - m_bars[0].margin));
    int64_t y = 0;
    for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
        CTQRect r = c->GetRect(l);
        // The height is asked for at the new width, since a child's height may depend on the width
        // it is given.
        const int h = c->GetHeight(l, width);
        if (h != r.dy)
            r.dx = width;
        r.x = 0;
        r.y = ClampInt64ToInt(y);
        r.dy = h;
        c->SetLayoutRect(l, r, 0);
        // Summed in 64 bits and clamped when stored, so a long list cannot overflow. A negative
        // height adds nothing and so cannot pull the next child upwards.
        y += std::max(h, 0);
    }
    m_contentH[l] = ClampInt64ToInt(y);
    SendExtentReport(l);
}

// ---- The pass ---------------------------------------------------------------------------

namespace {

// The alpha after the dim and the layout transition's fade; false when the
// surf is hidden in the layout drawn.
bool ScrollAlpha(uint32_t style, const CSurfDrawState* ds, int weight, int* alpha)
{
    const int l = ds->layout;
    if (ds->dim != 0 && (style & SURF_STYLE_DIMMABLE))
        *alpha = SurfScaleAlpha(*alpha, 255 - int64_t(ds->dim), 255);
    if (ds->transitionMode != 0) {
        if (style & SURF_STYLE_HIDDEN_LAYOUT0)
            *alpha = SurfScaleAlpha(*alpha, weight, 1000);
        if (style & SURF_STYLE_HIDDEN_LAYOUT1)
            *alpha = SurfScaleAlpha(*alpha, 1000 - weight, 1000);
    } else if ((l == 0 && (style & SURF_STYLE_HIDDEN_LAYOUT0)) || (l == 1 && (style & SURF_STYLE_HIDDEN_LAYOUT1))) {
        return false;
    }
    return true;
}

} // namespace

// Settles the layout first, then pushes the clip, draws the content either through the fade
// texture or directly, and puts the bars on top. Returns 1 when it got as far as drawing and 0
// when it stopped early. After PushViewClip has succeeded, every way out must pop the clip exactly
// once.
int CSurfScroll::Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds)
{
    const CSurfDrawScope scope(this, parentMatrix, ds, clip);
    if (ds->layout != 0 && ds->layout != 1)
        return 0;
    const int l = ds->layout;
    // Comes before RelayoutIfNeeded because a change of layout sets the relayout state that the
    // latter acts on.
    FollowDrawnLayout(l);
    const int p = SurfLayoutWeight(ds);
    if (!ScrollAlpha(m_style, ds, p, &alpha))
        return 0;
    RelayoutIfNeeded(l);

    CDXYRect drawRect = GetDrawRect(ds);
    if (!PushViewClip(clip, drawRect))
        return 0;
    // Set only once the view is known to be inside the clip: a surf that is clipped away keeps its
    // redraw state for a later pass.
    SetState((GetState() & ~uint32_t(SURF_STATE_REDRAW)) | SURF_STATE_DRAWN);
    if (GetState() & SURF_STATE_NO_DRAW) {
        clip->Pop();
        return 0;
    }
    const int a = SurfScaleAlpha(alpha, m_alpha, 255);
    if (a < 1 || drawRect.dx < 1 || drawRect.dy < 1) {
        clip->Pop();
        return 0;
    }

    const CDXYRect r = GetBlendedRect(ds);
    int sx = m_scrollX2[l];
    int sy = m_scrollY2[l];
    if (ds->transitionMode != 0) {
        // During a transition the scroll position is blended like the rectangle: -100 in layout 0
        // and -300 in layout 1 at a weight of 250 give (-100 * 750 - 300 * 250) / 1000 = -150.
        sx = ClampInt64ToInt((int64_t(m_scrollX2[0]) * (1000 - p) + int64_t(m_scrollX2[1]) * p) / 1000);
        sy = ClampInt64ToInt((int64_t(m_scrollY2[0]) * (1000 - p) + int64_t(m_scrollY2[1]) * p) / 1000);
    }
    // Taken before anything shifts the origin. DrawClipped and the functions under it leave the
    // origin, depth, stencil depth and no-clip count changed and rely on this copy.
    const SavedDrawState saved(ds);
    const int originX = ClampInt64ToInt(int64_t(ds->offsetX) + r.x);
    const int originY = ClampInt64ToInt(int64_t(ds->offsetY) + r.y);

    int stencil = 0;
    const CEdgeFadeParams& fade = m_fade[l];
    // The texture is used only when the content is taller than the view and a fade is set. When
    // DrawEdgeFaded returns false nothing has been drawn to the view, and the direct way below
    // takes over.
    bool faded = ViewH(l) < m_contentH[l] && (fade.top != 0 || fade.bottom != 0) && DrawEdgeFaded(a, parentMatrix, ds);
    if (!faded)
        stencil = DrawClipped(a, clip, parentMatrix, ds, l, r, sx, sy, originX, originY);
    // The bars belong to the view and not to the content, so the scroll shift and the deeper
    // nesting must be gone before they are drawn.
    saved.Restore(ds);

    DrawBars(a, parentMatrix, ds, originX, originY);
    saved.Restore(ds);
    clip->Pop();
    if (stencil) {
        // The saved depth is from before the push: PopStencil takes off
        // the one this surf added.
        ds->stencilDepth = saved.stencil + 1;
        PopStencil(ds);
    }
    return 1;
}

// Brings the arrows and bars into line with the layout about to be drawn.
void CSurfScroll::FollowDrawnLayout(int l)
{
    if ((m_style & SCROLL_STYLE_ARROWS) && m_scrollY2[l] != m_arrowY) {
        UpdateArrows(l);
        m_arrowY = m_scrollY2[l];
    }
    // After a switch of layout the arrows that apply appear at full alpha at once. Bit 2 means
    // content remains below: a view of 400 over 1000 ends at -600, so a position of -300 sets the
    // bit and -600 does not. Bit 1 means content remains above, which is any negative position.
    if (l != m_lastDrawnLayout) {
        m_arrowFlags = 0;
        if (int64_t(ViewH(l)) - m_contentH[l] < m_scrollY2[l]) {
            m_downAlpha = 255;
            m_arrowFlags |= 2;
        }
        if (m_scrollY2[l] < 0) {
            m_upAlpha = 255;
            m_arrowFlags |= 1;
        }
        // One relayout state serves both layouts, so each switch asks again for the children and
        // bars of the layout now drawn.
        AddState(SCROLL_STATE_RELAYOUT);
        m_lastDrawnLayout = l;
    }
}

void CSurfScroll::RelayoutIfNeeded(int l)
{
    // The auto-layout sets the content size, so it runs before the bars are laid out, and the
    // state is cleared only when both are done.
    if ((m_style & SCROLL_STYLE_AUTO_LAYOUT) && (GetState() & SCROLL_STATE_RELAYOUT))
        AutoLayout(l);
    if (GetState() & SCROLL_STATE_RELAYOUT) {
        LayoutScrollBar(l, 0);
        LayoutScrollBar(l, 1);
        ClearState(SCROLL_STATE_RELAYOUT);
    }
}

// Returns true with one clip pushed, which the caller must pop. On false it has popped its own
// push already, and the caller must not pop again.
bool CSurfScroll::PushViewClip(CClipStack* clip, const CDXYRect& drawRect)
{
    if (m_clipTop != 0 || m_clipBottom != 0) {
        CDXYRect extended = drawRect;
        // The top moves up by m_clipTop and the height grows by both margins: y 100 and height 400
        // with margins of 20 and 30 become y 80 and height 450.
        extended.y = ClampInt64ToInt(int64_t(extended.y) - m_clipTop);
        extended.dy = ClampInt64ToInt(int64_t(extended.dy) + m_clipTop + m_clipBottom);
        clip->PushIfVisible(extended);
    } else {
        clip->Push(drawRect);
    }
    const CDXYRect top = clip->GetTop();
    if (top.dx < 1 || top.dy < 1) {
        clip->Pop();
        return false;
    }
    return true;
}

// Draws the surf's own content at the unscrolled origin and then the children at the scrolled one.
// Returns what PushViewStencil gave, so that Draw can pop the stencil after the bars.
int CSurfScroll::DrawClipped(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds, int l,
                             const CDXYRect& r, int sx, int sy, int originX, int originY)
{
    // A texture left from an earlier pass with faded edges is of no use on this way and is
    // released.
    if (m_frameBuffer != kGLNoName || m_texture != kGLNoName)
        ReleaseGL();
    const int stencil = PushViewStencil(matrix, ds, l, r, originX, originY);
    ds->offsetX = originX;
    ds->offsetY = originY;
    DrawContent(alpha, clip, matrix, ds);

    ds->offsetX = ClampInt64ToInt(int64_t(originX) + sx);
    ds->offsetY = ClampInt64ToInt(int64_t(originY) + sy);
    ++ds->depth;
    DrawScrolledChildren(alpha, clip, matrix, ds, l, r, sx, sy);
    return stencil;
}

// Returns 0 when no stencil was pushed; any other value obliges the caller to pop it.
int CSurfScroll::PushViewStencil(const float* matrix, CSurfDrawState* ds, int l, const CDXYRect& r, int originX,
                                 int originY)
{
    const uint32_t clipStyle = m_style & kClipStyleMask;
    bool wantStencil = false;
    if (clipStyle == 0x2000 || clipStyle == 0x300)
        wantStencil = !(m_stencilRadius == 0 && !Wider(l) && !Taller(l));
    else if ((clipStyle == 0x100 && l == 0) || (clipStyle == 0x200 && l == 1))
        wantStencil = true;
    if (!wantStencil)
        return 0;
    // Bit 1 stands for content wider than the drawn rectangle and bit 2 for content taller: 300 x
    // 1000 in a rectangle of 300 x 400 gives 2. With square corners and nothing sticking out there
    // is nothing to cut off.
    const int axes = (m_contentW[l] > r.dx ? 1 : 0) | (m_contentH[l] > r.dy ? 2 : 0);
    if (axes == 0 && m_stencilRadius <= 0)
        return 0;
    const int x = ds->offsetX;
    const int y = ds->offsetY;
    // The stencil shape must lie at the surf's own origin. The caller's origin is put back, as
    // DrawClipped sets its own afterwards.
    ds->offsetX = originX;
    ds->offsetY = originY;
    const int stencil = PushStencil(matrix, ds, axes, m_stencilRadius);
    ds->offsetX = x;
    ds->offsetY = y;
    return stencil;
}

// Draws in layers: the ordinary children, then the shared text atlas, then the sticky children,
// which so cover whatever scrolls beneath them. Expects the scroll shift to be in the draw state's
// origin already.
void CSurfScroll::DrawScrolledChildren(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds, int l,
                                       const CDXYRect& r, int sx, int sy)
{
    const int bottom = ClampInt64ToInt(int64_t(r.dy) + m_clipBottom);
    // Not counted down here; Draw's restore takes it back.
    if (m_style & SCROLL_STYLE_CHILDREN_NO_CLIP)
        ++ds->noClip;
    CSurf* lastSticky = nullptr;
    // The carousel draws sticky children along with the rest, so lastSticky stays null and
    // DrawSticky does not run after it.
    if (m_carousel[l].halfWidth != 0 && m_pFirstChild != nullptr) {
        DrawCarousel(alpha, clip, matrix, ds, sx);
    } else {
        for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
            if (c->GetStyle() & SCROLL_STYLE_STICKY_CHILD) {
                // The loop ends with the last sticky child in sibling order, from which DrawSticky
                // walks backwards.
                lastSticky = c;
                continue;
            }
            if (ScrolledOut(c, l, r.dx, r.dy, sx, sy))
                continue;
            c->Draw(alpha, clip, matrix, ds);
        }
    }
    // The atlas and the sticky children are drawn at stencil depth 0. Draw restores the saved
    // depth afterwards.
    ds->stencilDepth = 0;
    if (m_pTextAtlas != nullptr) {
        UpdateMatrix(matrix, ds);
        // The texts of the whole content, scrolled out of the view or not.
        if (ds->pageCache != nullptr)
            ds->pageCache->NoteDrawnAnywhere();
        SurfNoteAtlasArea(ds, m_pTextAtlas, m_model);
        m_pTextAtlas->Draw(ds, m_model, alpha);
    }
    if (lastSticky != nullptr)
        DrawSticky(alpha, clip, matrix, ds, lastSticky, sy, bottom);
}

// A child that only touches an edge still counts as inside. In a view 400 high with no clip
// margins, a child at y 500 is at 410 with sy -90 and is left out, and at 380 with sy -120 and is
// drawn. The clip margins widen the test at the top and bottom only, as in PushViewClip.
bool CSurfScroll::ScrolledOut(CSurf* child, int l, int width, int height, int sx, int sy) const
{
    const CTQRect& cr = child->GetRect(l);
    const int64_t cx = int64_t(cr.x) + sx;
    const int64_t cy = int64_t(cr.y) + sy;
    const int topEdge = -m_clipTop;
    const int bottom = ClampInt64ToInt(int64_t(height) + m_clipBottom);
    return cx > width || cx + cr.dx < 0 || cy > bottom || cy + cr.dy < topEdge;
}

// Tells ahead of a pass whether the child will be skipped, using the stored scroll position. False
// also covers the cases where this cannot be known, so it does not promise that the child will be
// drawn.
bool CSurfScroll::LeavesOutChild(CSurf* child, int layout)
{
    const int l = layout == 1 ? 1 : 0;
    // Known only where Draw's own test above decides: not for a carousel's
    // places or a sticky child (held at an edge), not while the children
    // wait to be laid out again (Draw does that first), and not where the
    // whole content goes into a texture for the faded edges.
    const CEdgeFadeParams& fade = m_fade[l];
    if (m_carousel[l].halfWidth != 0 || (child->GetStyle() & SCROLL_STYLE_STICKY_CHILD) ||
        (GetState() & SCROLL_STATE_RELAYOUT) || l != m_lastDrawnLayout ||
        (ViewH(l) < m_contentH[l] && (fade.top != 0 || fade.bottom != 0)))
        return false;
    return ScrolledOut(child, l, m_rect[l].dx, ViewH(l), m_scrollX2[l], m_scrollY2[l]);
}

// Sets the origin to the surf's unscrolled corner, to which the bar rectangles are relative. The
// horizontal bar goes first, so the vertical one lies on top where they cross.
void CSurfScroll::DrawBars(int alpha, const float* matrix, CSurfDrawState* ds, int originX, int originY)
{
    ds->offsetX = originX;
    ds->offsetY = originY;
    // The factors are divided out by shifts, 8 bits each: a fade of 128, a master of 256 and an
    // alpha of 255 give 128 * 256 * 255 >> 16 = 127. The product is made in 64 bits so that it
    // cannot overflow before the shift.
    const int barAlpha = (m_style & SCROLL_STYLE_BARS_MASTER_ONLY)
                             ? int((int64_t(m_barMaster) * alpha) >> 8)
                             : int((int64_t(m_barFade) * m_barMaster * alpha) >> 16);
    if (m_bars[1].enabled)
        DrawHorizontalScrollBar(barAlpha, matrix, ds);
    if (m_bars[0].enabled)
        DrawVerticalScrollBar(barAlpha, matrix, ds);
}

// Holds each sticky child at the top of the view once it has scrolled past it, until the next one
// pushes it out. Walks from the last child to the first, since the place left for a header depends
// on where the one after it was drawn. Sibling order must therefore follow the order down the
// content.
void CSurfScroll::DrawSticky(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds, CSurf* last, int sy,
                             int bottom)
{
    const int l = ds->layout == 1 ? 1 : 0;
    int64_t limit = bottom;
    const int baseY = ds->offsetY;
    for (CSurf* c = last; c != nullptr; c = c->GetPrevSibling()) {
        if (!(c->GetStyle() & SCROLL_STYLE_STICKY_CHILD))
            continue;
        const CTQRect& cr = c->GetRect(l);
        const int64_t top = int64_t(cr.y) + sy;
        const int64_t bot = top + cr.dy;
        if (top < bottom) {
            int64_t shift = 0;
            // With sy -180, a header at y 200 has its top at 20 and stays, so limit becomes 20. An
            // earlier header at y 0, 30 high, has its top at -180; a shift of -180 would put it at
            // 0 to 30, 10 past the limit. The shift becomes -170 and it is drawn from -10 to 20,
            // pushed up by its follower.
            if (top < 0) {
                shift = top;
                if (bot - shift > limit)
                    shift += bot - shift - limit;
            }
            c->SetScrollOffset(0, ClampInt64ToInt(shift));
            limit = std::min(limit, top - shift);
            // The origin already contains the scroll position, so taking off the negative shift
            // moves the header back down.
            ds->offsetY = ClampInt64ToInt(int64_t(baseY) - shift);
            c->Draw(alpha, clip, matrix, ds);
            ds->offsetY = baseY;
        } else {
            // A header still below the view loses any offset left from an earlier pass.
            c->SetScrollOffset(0, 0);
        }
    }
}

// Draws the children from the outside in, taking at each step whichever end of the remaining run
// lies farther from the view's centre, so that the central child comes last and overlaps its
// neighbours. This relies on sibling order following the order from left to right. There must be
// at least one child, which the caller has checked.
void CSurfScroll::DrawCarousel(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds, int sx)
{
    const int l = ds->layout == 1 ? 1 : 0;
    const CCarouselParams& cp = m_carousel[l];
    const int64_t g = ViewW(l) / 2;
    const int64_t f = cp.halfWidth;
    const int64_t h = cp.falloff;
    CSurf* first = m_pFirstChild;
    CSurf* last = m_pLastChild;
    auto centreOf = [&](CSurf* c) {
        const CTQRect& r = c->GetRect(l);
        return int64_t(r.x) + sx + r.dx / 2;
    };
    const int baseX = ds->offsetX;
    const int savedDim = ds->dim;
    for (;;) {
        // Noted before an end moves: the step that draws the last remaining child pushes one end
        // past the other, and the two can no longer be compared for equality.
        const bool lastStep = first == last;
        const int64_t d1 = std::llabs(centreOf(first) - g);
        const int64_t d2 = std::llabs(centreOf(last) - g);
        CSurf* c;
        if (d1 > d2) {
            c = first;
            first = first->GetNextSibling();
        } else {
            c = last;
            last = last->GetPrevSibling();
        }
        const int64_t x = centreOf(c);
        // e is the distance outside the flat middle zone, from 0 up to h. With a view of 300, g is
        // 150; with f 50 and h 100, a child centred at 225 has e = 225 - 200 = 25, and from 300
        // onwards e stays at 100.
        int64_t e = 0;
        if (x > g + f + h || x < g - f - h)
            e = h;
        else if (x > g + f)
            e = x - (g + f);
        else if (x < g - f)
            e = (g - f) - x;
        // What the controller set on the child; put back after the draw.
        const CDXYRect ownScale = c->GetScaleRect();
        const int ownRotation = c->GetRotation(SURF_AXIS_Y);
        // A falloff of 0 or less also goes this way, which keeps h from being a zero divisor
        // below.
        if (e == 0 || h <= 0) {
            c->ClearState(SCROLL_STATE_CAROUSEL_CHILD);
            c->Draw(alpha, clip, matrix, ds);
        } else {
            c->AddState(SCROLL_STATE_CAROUSEL_CHILD);
            int64_t childAlpha;
            // Past the falloff zone the alpha runs on from alphaEnd to 0 over another h. In the
            // example above with alphaEnd 100, a child centred at 350 is 50 beyond and gets 50 *
            // 100 / 100 = 50; from 400 on it gets 0.
            const int64_t beyond = x > g ? x - (g + f + h) : (g - f - h) - x;
            if (beyond > 0)
                childAlpha = beyond > h ? 0 : (h - beyond) * cp.alphaEnd / h;
            else
                childAlpha = (int64_t(cp.alphaEnd) * e + int64_t(alpha) * (h - e)) / h;
            // Blends from 1000, the full size, to scaleEnd: with scaleEnd 800, an e of 25 out of
            // 100 gives (800 * 25 + 1000 * 75) / 100 = 950.
            const int64_t scale = (int64_t(cp.scaleEnd) * e + 1000 * (h - e)) / h;
            int64_t rotation = int64_t(cp.rotation) * e / h;
            int64_t shift = -(int64_t(cp.shift) * e / h);
            // The right side mirrors the left: a rotation of 40 at a quarter of the falloff is 10
            // on the left and -10 on the right.
            if (x > g) {
                rotation = -rotation;
                shift = -shift;
            }
            // A scale of 0 is not set, and the child keeps its own.
            if (scale != 0)
                c->SetScaleRect(0, 0, int(scale), int(scale));
            c->SetRotation(SURF_AXIS_Y, int(rotation));
            ds->offsetX = ClampInt64ToInt(int64_t(baseX) + shift);
            // Only children outside the middle zone take on this surf's dim, and a stronger dim
            // already in force is kept.
            ds->dim = std::max(ds->dim, m_dim);
            c->Draw(int(std::clamp<int64_t>(childAlpha, 0, 255)), clip, matrix, ds);
            ds->dim = savedDim;
            ds->offsetX = baseX;
            c->SetRotation(SURF_AXIS_Y, ownRotation);
            c->SetScaleRect(ownScale.x, ownScale.y, ownScale.dx, ownScale.dy);
        }
        if (lastStep || first == nullptr || last == nullptr || first->GetPrevSibling() == last)
            break;
    }
}

// Draws the view from a texture of the whole content, so scrolling alone changes only the vertices
// and not the texture. Returning false asks Draw to draw the children directly instead.
bool CSurfScroll::DrawEdgeFaded(int alpha, const float* matrix, CSurfDrawState* ds)
{
    const int l = ds->layout == 1 ? 1 : 0;
    const int rootX = GetRootX(l, 0);
    const int rootY = GetRootY(l, 0);
    const int savedX = m_scrollX2[l];
    const int savedY = m_scrollY2[l];
    // The whole content, unscrolled, goes into the texture.
    m_scrollX2[l] = 0;
    // The position is zeroed only while the texture is drawn. It must be back before Build, which
    // picks the visible part of the texture by it.
    m_scrollY2[l] = 0;
    const int width = m_contentW[l];
    const int height = m_contentH[l];
    if (m_frameBuffer == kGLNoName) {
        // Content beyond the driver's texture limit is not made into a
        // texture: the view then draws without its fades.
        if (width <= GLMaxTextureSize() && height <= GLMaxTextureSize())
            CreateTexture(l, ds->dim, rootX, rootY, width, height, 0, 0, 0);
    } else if (GetState() & SURF_STATE_CACHE_DIRTY) {
        RedrawTexture(l, ds->dim, rootX, rootY, width, height, 0, 0);
    }
    m_scrollX2[l] = savedX;
    m_scrollY2[l] = savedY;
    ClearState(SURF_STATE_CACHE_DIRTY);
    // Covers content too large for a texture as well as one that could not be made.
    if (m_texture == kGLNoName || g_pShaderTexture == nullptr)
        return false;
    if (m_pFadeBuffer == nullptr)
        m_pFadeBuffer = new CEdgeFadeVBO();
    m_pFadeBuffer->Build(ViewW(l), ViewH(l), m_contentW[l], m_contentH[l], m_fade[l], m_scrollX2[l], m_scrollY2[l]);
    if (m_pFadeBuffer->GetBuffer() == kGLNoName)
        return false;
    // Reading the texture may wait for the driver (see CFrameBudget): a
    // frame that ends here draws nothing more.
    if (ds->budget != nullptr && ds->budget->BeforeDriverWait())
        return true;
    const CDXYRect r = GetBlendedRect(ds);
    UpdateMatrixAt(matrix, ds, r.x, r.y);
    const CFrameBudget::Clock::time_point start = CFrameBudget::Clock::now();
    // GL_ONE as the source factor takes the texture's colours as already multiplied by their
    // alpha.
    g_pShaderTexture->DrawVertexAlpha(ds, m_model, alpha, m_pFadeBuffer->GetBuffer(), m_texture, GL_TRIANGLES,
                                      CEdgeFadeVBO::kVertices, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    if (ds->budget != nullptr)
        ds->budget->DriverWaitEnded(start);
    return true;
}

// ---- Bars -------------------------------------------------------------------------------

void CSurfScroll::NoteBarDrawn(const float* matrix, CSurfDrawState* ds, int x, int y, int w, int h)
{
    // A pixel more on each side for the edges' blending.
    const CDXYRect bar(ClampInt64ToInt(int64_t(ds->offsetX) + x - 1), ClampInt64ToInt(int64_t(ds->offsetY) + y - 1),
                       ClampInt64ToInt(int64_t(w) + 2), ClampInt64ToInt(int64_t(h) + 2));
    if (ds->pageCache != nullptr)
        ds->pageCache->NoteDrawn(bar, matrix, false, nullptr);
    if (ds->damage != nullptr)
        ds->damage->NoteArea(bar, matrix);
}

// Gives the view joined with the enabled bars, relative to the surf's corner. A bar gets the same
// extra pixel on each side as in NoteBarDrawn: one at x 295 and 10 wide in a view of 300 moves the
// right edge to 306. Bars without a size are left out, and bars inside the view do not shrink the
// area.
int CSurfScroll::GetPaintArea(int layout, CDXYRect* area)
{
    const int l = L(layout);
    int64_t x1 = 0, y1 = 0, x2 = ViewW(l), y2 = ViewH(l);
    for (const CScrollBarInfo& bar : m_bars) {
        if (!bar.enabled || bar.barRect.dx < 1 || bar.barRect.dy < 1)
            continue;
        x1 = std::min<int64_t>(x1, int64_t(bar.barRect.x) - 1);
        y1 = std::min<int64_t>(y1, int64_t(bar.barRect.y) - 1);
        x2 = std::max<int64_t>(x2, int64_t(bar.barRect.x) + bar.barRect.dx + 1);
        y2 = std::max<int64_t>(y2, int64_t(bar.barRect.y) + bar.barRect.dy + 1);
    }
    *area = CDXYRect(ClampInt64ToInt(x1), ClampInt64ToInt(y1), ClampInt64ToInt(x2 - x1), ClampInt64ToInt(y2 - y1));
    return SURF_PAINT_AREA;
}

// Draws either the two arrows or a thumb, both from the bar's image. The arrows use their own
// alphas; the alpha passed in only decides whether they are drawn at all.
void CSurfScroll::DrawVerticalScrollBar(int alpha, const float* matrix, CSurfDrawState* ds)
{
    CScrollBarInfo& bar = m_bars[0];
    if (alpha < 1 || bar.image == nullptr || g_pShaderTexture == nullptr)
        return;
    CGLDIB* texture = bar.image->GetGLDIB();
    if (texture == nullptr || texture->m_texture == 0 || texture->m_texture == kGLNoName)
        return;
    const int l = ds->layout == 1 ? 1 : 0;
    if (m_style & SCROLL_STYLE_ARROWS) {
        // Centred across the view: an image 20 wide in a view of 300 stands at x 140. The up arrow
        // sits one margin below the top, the down arrow one margin above the bottom.
        const int x = (ViewW(l) - texture->m_width) / 2;
        if (m_upAlpha > 0) {
            if (bar.upArrow == nullptr)
                bar.upArrow = new CVBO();
            // Both arrows share one image; only the argument 3 here and 0 below sets their
            // rectangles apart.
            bar.upArrow->SetTexturedRect(0, 0, texture->m_width, texture->m_height, texture, 3, nullptr);
            UpdateMatrixAt(matrix, ds, x, bar.margin);
            NoteBarDrawn(matrix, ds, x, bar.margin, texture->m_width, texture->m_height);
            g_pShaderTexture->Draw(ds, m_model, m_upAlpha, bar.upArrow->m_buffer, texture->m_texture, GL_TRIANGLE_STRIP,
                                   bar.upArrow->m_vertexCount, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        }
        if (m_downAlpha > 0) {
            if (bar.downArrow == nullptr)
                bar.downArrow = new CVBO();
            bar.downArrow->SetTexturedRect(0, 0, texture->m_width, texture->m_height, texture, 0, nullptr);
            UpdateMatrixAt(matrix, ds, x, ViewH(l) - texture->m_height - bar.margin);
            NoteBarDrawn(matrix, ds, x, ViewH(l) - texture->m_height - bar.margin, texture->m_width, texture->m_height);
            g_pShaderTexture->Draw(ds, m_model, m_downAlpha, bar.downArrow->m_buffer, texture->m_texture,
                                   GL_TRIANGLE_STRIP, bar.downArrow->m_vertexCount, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        }
        return;
    }
    if (bar.thumbLength < 1)
        return;
    // A rebuild request throws the old thumb buffer away, and the code below makes a new one in
    // the same pass.
    if (bar.rebuild) {
        delete bar.thumb;
        bar.thumb = nullptr;
        bar.rebuild = 0;
    }
    if (bar.thumb == nullptr)
        bar.thumb = new CScrollBarVBO();
    bar.thumb->Build(bar.barRect.dx, bar.thumbLength, texture, false, bar.capStart, bar.capEnd);
    // The thumb starts at the strip's corner and moves along it by thumbOffset: a strip at y 10
    // with an offset of 50 puts it at y 60.
    UpdateMatrixAt(matrix, ds, bar.barRect.x, ClampInt64ToInt(int64_t(bar.barRect.y) + bar.thumbOffset));
    NoteBarDrawn(matrix, ds, bar.barRect.x, ClampInt64ToInt(int64_t(bar.barRect.y) + bar.thumbOffset), bar.barRect.dx,
                 bar.thumbLength);
    g_pShaderTexture->Draw(ds, m_model, alpha, bar.thumb->m_buffer, texture->m_texture, GL_TRIANGLE_STRIP,
                           bar.thumb->m_vertexCount, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// Works as the thumb part of the vertical bar with the axes exchanged: thumbLength is the width,
// the strip's dy the height, and thumbOffset moves the thumb along x. There is no arrow form here.
void CSurfScroll::DrawHorizontalScrollBar(int alpha, const float* matrix, CSurfDrawState* ds)
{
    CScrollBarInfo& bar = m_bars[1];
    if (alpha < 1 || bar.image == nullptr || bar.thumbLength < 1 || g_pShaderTexture == nullptr)
        return;
    CGLDIB* texture = bar.image->GetGLDIB();
    if (texture == nullptr || texture->m_texture == 0 || texture->m_texture == kGLNoName)
        return;
    if (bar.rebuild) {
        delete bar.thumb;
        bar.thumb = nullptr;
        bar.rebuild = 0;
    }
    if (bar.thumb == nullptr)
        bar.thumb = new CScrollBarVBO();
    bar.thumb->Build(bar.thumbLength, bar.barRect.dy, texture, true, bar.capStart, bar.capEnd);
    UpdateMatrixAt(matrix, ds, ClampInt64ToInt(int64_t(bar.barRect.x) + bar.thumbOffset), bar.barRect.y);
    NoteBarDrawn(matrix, ds, ClampInt64ToInt(int64_t(bar.barRect.x) + bar.thumbOffset), bar.barRect.y, bar.thumbLength,
                 bar.barRect.dy);
    g_pShaderTexture->Draw(ds, m_model, alpha, bar.thumb->m_buffer, texture->m_texture, GL_TRIANGLE_STRIP,
                           bar.thumb->m_vertexCount, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}
