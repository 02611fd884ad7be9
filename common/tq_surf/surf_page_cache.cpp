// CSurfPageCache: the rest of the page kept as one framebuffer while only
// live pictures change.
#include "tq_surf/surf_page_cache.h"

#include "tq_core/util/tqutil.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/opengl/shader_draw.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_draw_state.h"

#include <algorithm>
#include <cstring>

namespace {

// What a surf drawn anywhere covers.
const CDXYRect kEverywhere(-(1 << 29), -(1 << 29), 1 << 30, 1 << 30);

CDXYRect Union(const CDXYRect& a, const CDXYRect& b)
{
    if (RectIsEmpty(a))
        return b;
    if (RectIsEmpty(b))
        return a;
    const int64_t x1 = std::min<int64_t>(a.x, b.x), y1 = std::min<int64_t>(a.y, b.y);
    const int64_t x2 = std::max<int64_t>(int64_t(a.x) + a.dx, int64_t(b.x) + b.dx);
    const int64_t y2 = std::max<int64_t>(int64_t(a.y) + a.dy, int64_t(b.y) + b.dy);
    auto fit = [](int64_t v) { return int(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30)); };
    return CDXYRect(fit(x1), fit(y1), fit(x2 - x1), fit(y2 - y1));
}

// What a view's pixel costs against a copied one (three planes read and
// filtered, against one).
constexpr int64_t kViewPixelCost = 2;

// The pixels of a rectangle inside a width x height frame.
int64_t Pixels(const CDXYRect& r, int width, int height)
{
    const int64_t x1 = std::clamp<int64_t>(r.x, 0, width), y1 = std::clamp<int64_t>(r.y, 0, height);
    const int64_t x2 = std::clamp<int64_t>(int64_t(r.x) + r.dx, 0, width);
    const int64_t y2 = std::clamp<int64_t>(int64_t(r.y) + r.dy, 0, height);
    return x2 <= x1 || y2 <= y1 ? 0 : (x2 - x1) * (y2 - y1);
}

bool CanBlit()
{
    return glBlitFramebuffer != nullptr && glGenFramebuffers != nullptr && glGenRenderbuffers != nullptr;
}

} // namespace

CSurfPageCache::~CSurfPageCache()
{
    // Names made on the main thread go back through the release queues,
    // which that thread drains.
    GetGLReleaseQueues().ReleaseFramebuffer(m_framebuffer);
    GetGLReleaseQueues().ReleaseRenderbuffer(m_colour);
    GetGLReleaseQueues().ReleaseFramebuffer(m_screen);
    GetGLReleaseQueues().ReleaseRenderbuffer(m_screenColour);
    GetGLReleaseQueues().ReleaseRenderbuffer(m_screenDepth);
}

void CSurfPageCache::ReleaseGL()
{
    if (m_framebuffer != 0)
        glDeleteFramebuffers(1, &m_framebuffer);
    if (m_colour != 0)
        glDeleteRenderbuffers(1, &m_colour);
    if (m_screen != 0)
        glDeleteFramebuffers(1, &m_screen);
    for (GLuint* name : {&m_screenColour, &m_screenDepth})
        if (*name != 0)
            glDeleteRenderbuffers(1, name);
    m_framebuffer = 0;
    m_colour = 0;
    m_screen = 0;
    m_screenColour = 0;
    m_screenDepth = 0;
    m_screenValid = false;
    m_targetWidth = 0;
    m_targetHeight = 0;
    m_valid = false;
}

void CSurfPageCache::BeginPage(const float* pageMatrix, int width, int height, bool enabled)
{
    m_valid = false;
    m_changedOnly = false;
    m_screenValid = false;
    m_live.clear();
    m_after.clear();
    m_area = -1;
    m_usable = true;
    m_width = width;
    m_height = height;
    std::memcpy(m_matrix, pageMatrix, sizeof m_matrix);
    if (!enabled || width < 1 || height < 1 || !CanBlit())
        m_mode = kOff;
    else
        m_mode = m_blocked ? kProbe : kRecord;
    // What is drawn outside every surf, after the tree, lies anywhere once
    // a live surf was drawn.
    m_open.assign(1, Open{true, false});
    m_drawMark = shaderdraw::DrawCount();
}

bool CSurfPageCache::PlainMatrix(const float* matrix) const
{
    return matrix == m_matrix || std::memcmp(matrix, m_matrix, sizeof m_matrix) == 0;
}

bool CSurfPageCache::TakeLive(CSurf* surf, int alpha, CClipStack* clip, const float* parentMatrix,
                              const CSurfDrawState* ds)
{
    if (m_mode == kOff || m_mode == kReplay || m_mode == kLive)
        return false;
    // Whatever the surfs being drawn draw from now on comes after it.
    Flush();
    for (Open& open : m_open)
        open.afterLive = true;
    Live live{};
    live.surf = surf;
    live.id = surf->GetId();
    live.alpha = alpha;
    live.clipTop = clip->GetTop();
    std::memcpy(live.matrix, parentMatrix, sizeof live.matrix);
    live.ds = *ds;
    live.ds.budget = nullptr; // replayed in later frames, which never give way
    live.ds.damage = nullptr; // nor draw parts
    live.firstAfter = m_after.size();
    live.area = CDXYRect(0, 0, 0, 0);
    live.anywhere = false;
    live.taken = false;
    live.opaque = live.opaqueNow = CDXYRect(0, 0, 0, 0);
    // Drawn over the copy only where a replay gives the same pixels: the
    // page's own matrix, no stencil clip, reflection or layout blend, and
    // no ancestor that draws its subtree into a texture of its own.
    bool eligible = m_mode == kRecord && PlainMatrix(parentMatrix) && ds->stencilDepth == 0 &&
                    ds->transitionMode == 0 && clip->GetReflectionAlpha() == 0;
    for (CSurf* p = surf->GetParent(); p != nullptr && eligible; p = p->GetParent())
        eligible = !(p->GetStyle() & SURF_STYLE_RENDER_TO_TEXTURE);
    if (m_mode == kRecord && !eligible)
        m_usable = false;
    live.taken = eligible;
    m_live.push_back(live);
    if (!eligible)
        m_area = int(m_live.size()) - 1;
    return eligible;
}

void CSurfPageCache::EndLiveArea()
{
    if (m_mode != kReplay && m_mode != kLive) {
        Flush();
        m_area = -1;
    }
}

bool CSurfPageCache::Watching() const
{
    return m_mode == kRecord || m_mode == kProbe;
}

void CSurfPageCache::Flush()
{
    const uint64_t count = shaderdraw::DrawCount();
    if (count == m_drawMark)
        return;
    m_drawMark = count;
    // A live surf's own drawing is measured by its notes; what a surf
    // draws before any live surf of its subtree lies within the rectangle
    // it reported when it started. The rest must have been noted.
    if (!Watching() || m_area >= 0 || m_open.empty())
        return;
    const Open& top = m_open.back();
    if (top.afterLive && !top.declared)
        Record(kEverywhere, true);
}

void CSurfPageCache::Enter(CSurf* surf, const float* parentMatrix, CSurfDrawState* ds, const CClipStack* clip)
{
    if (Watching()) {
        Flush();
        m_open.push_back(Open{false, false});
    }
    const int l = ds->layout == 1 ? 1 : 0;
    const bool transformed =
        (surf->GetState() & SURF_STATE_TRANSFORMED) || surf->GetLayoutRotation(SURF_AXIS_X, l) != 0 ||
        surf->GetLayoutRotation(SURF_AXIS_Y, l) != 0 || surf->GetLayoutRotation(SURF_AXIS_Z, l) != 0;
    Record(surf->GetDrawRect(ds),
           transformed || !PlainMatrix(parentMatrix) || (clip != nullptr && clip->GetReflectionAlpha() != 0));
}

void CSurfPageCache::Leave()
{
    if (!Watching())
        return;
    Flush();
    if (m_open.size() > 1)
        m_open.pop_back();
    // The parent's next draws come after this child.
    m_open.back().declared = false;
}

void CSurfPageCache::NoteDrawn(const CDXYRect& rect, const float* matrix, bool transformed, const CClipStack* clip)
{
    Flush();
    Record(rect, transformed || !PlainMatrix(matrix) || (clip != nullptr && clip->GetReflectionAlpha() != 0));
    if (Watching() && !m_open.empty())
        m_open.back().declared = true;
}

void CSurfPageCache::Record(const CDXYRect& rect, bool anywhere)
{
    if (m_mode == kLive || m_mode == kOff)
        return;
    if (m_area >= 0) {
        Live& live = m_live[size_t(m_area)];
        live.anywhere = live.anywhere || anywhere;
        if (!rect.IsEqual(kEverywhere))
            live.area = Union(live.area, rect);
        return;
    }
    if (m_mode == kReplay || m_live.empty())
        return;
    m_after.push_back(anywhere ? kEverywhere : rect);
}

void CSurfPageCache::NoteOpaque(const CDXYRect& rect)
{
    if ((m_mode == kReplay || m_mode == kLive) && m_area >= 0)
        m_live[size_t(m_area)].opaqueNow = rect;
}

void CSurfPageCache::NoteDrawnAnywhere()
{
    Flush();
    Record(kEverywhere, true);
    if (Watching() && !m_open.empty())
        m_open.back().declared = true;
}

bool CSurfPageCache::Covered() const
{
    for (const Live& live : m_live) {
        for (size_t j = live.firstAfter; j < m_after.size(); ++j) {
            if (RectsOverlap(live.anywhere ? kEverywhere : live.area, m_after[j]))
                return true;
        }
    }
    return false;
}

bool CSurfPageCache::MakeTarget(int width, int height)
{
    if (m_framebuffer != 0 && width == m_targetWidth && height == m_targetHeight)
        return true;
    ReleaseGL();
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    auto storage = [&](GLuint* name, GLenum format) {
        glGenRenderbuffers(1, name);
        glBindRenderbuffer(GL_RENDERBUFFER, *name);
        glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    };
    // The page as kept, and the last frame of pictures (with the stencil
    // that a view's own clip writes).
    storage(&m_colour, GL_RGBA8);
    storage(&m_screenColour, GL_RGBA8);
    storage(&m_screenDepth, GL_DEPTH24_STENCIL8);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &m_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_colour);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glGenFramebuffers(1, &m_screen);
    glBindFramebuffer(GL_FRAMEBUFFER, m_screen);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_screenColour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_screenDepth);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_screenDepth);
    complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    if (!complete) {
        ReleaseGL();
        return false;
    }
    m_targetWidth = width;
    m_targetHeight = height;
    return true;
}

void CSurfPageCache::Copy(GLuint from, GLuint to, const CDXYRect& rect)
{
    // GL's rows count from the bottom.
    const int x1 = std::clamp(rect.x, 0, m_width), x2 = int(std::clamp<int64_t>(int64_t(rect.x) + rect.dx, 0, m_width));
    const int y1 = std::clamp(rect.y, 0, m_height);
    const int y2 = int(std::clamp<int64_t>(int64_t(rect.y) + rect.dy, 0, m_height));
    if (x2 <= x1 || y2 <= y1)
        return;
    shaderdraw::FlushHeldDraws();
    GLint draw = 0, read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    if (scissor)
        glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from == kBound ? GLuint(draw) : from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to == kBound ? GLuint(draw) : to);
    glBlitFramebuffer(x1, m_height - y2, x2, m_height - y1, x1, m_height - y2, x2, m_height - y1, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
}

void CSurfPageCache::AbandonPage()
{
    m_mode = kOff;
    m_open.clear();
    m_area = -1;
    m_live.clear();
    m_after.clear();
    m_valid = false;
    m_screenValid = false;
}

bool CSurfPageCache::EndPage()
{
    // The draws after the tree.
    Flush();
    m_open.clear();
    const Mode mode = m_mode;
    m_mode = kOff;
    m_area = -1;
    if (mode == kProbe) {
        // Live surfs drew in place; the next full frame takes them out if
        // nothing covered them.
        m_blocked = !m_usable || Covered();
        return true;
    }
    if (mode != kRecord)
        return true;
    const bool taken = std::any_of(m_live.begin(), m_live.end(), [](const Live& l) { return l.taken; });
    if (!taken)
        return true;
    if (!m_usable || !MakeTarget(m_width, m_height)) {
        m_blocked = true;
        return false;
    }
    Copy(kBound, m_framebuffer, CDXYRect(0, 0, m_width, m_height));
    // The live surfs over the copy, each measured as it draws.
    m_mode = kReplay;
    for (size_t i = 0; i < m_live.size(); ++i) {
        Live& live = m_live[i];
        m_area = int(i);
        CClipStack clip;
        clip.Init(live.clipTop);
        CSurfDrawState ds = live.ds;
        ds.pageCache = this;
        live.surf->Draw(live.alpha, &clip, live.matrix, &ds);
        live.opaque = live.opaqueNow;
    }
    m_area = -1;
    m_mode = kOff;
    if (Covered()) {
        m_blocked = true;
        return false;
    }
    // Frames of pictures redraw only the views that changed when no two
    // views share pixels; they start from this frame.
    m_disjoint = true;
    for (size_t i = 0; i < m_live.size(); ++i) {
        m_disjoint = m_disjoint && !m_live[i].anywhere;
        for (size_t j = i + 1; j < m_live.size(); ++j)
            m_disjoint = m_disjoint && !RectsOverlap(m_live[i].area, m_live[j].area);
    }
    m_changedOnly = ChangedOnlyPays();
    // Parts shown alone are drawn in the target: no last frame is kept.
    if (m_changedOnly && !m_partialPresent) {
        Copy(kBound, m_screen, CDXYRect(0, 0, m_width, m_height));
        m_screenValid = true;
    }
    m_valid = true;
    return true;
}

void CSurfPageCache::NoteDamaged(const std::vector<CDXYRect>& rects)
{
    if (!m_valid || m_framebuffer == 0)
        return;
    for (const Live& live : m_live) {
        for (const CDXYRect& r : rects) {
            if (live.anywhere || RectsOverlap(Union(live.area, live.opaque), r)) {
                m_valid = false;
                return;
            }
        }
    }
    for (const CDXYRect& r : rects)
        Copy(kBound, m_framebuffer, r);
    // The last frame of pictures is the bound framebuffer's now.
    m_screenValid = false;
}

bool CSurfPageCache::CanDrawLive(int width, int height) const
{
    return m_valid && m_framebuffer != 0 && width == m_width && height == m_height;
}

std::vector<CDXYRect> CSurfPageCache::Uncovered() const
{
    std::vector<CDXYRect> parts = {CDXYRect(0, 0, m_width, m_height)}, next;
    for (const Live& live : m_live) {
        if (RectIsEmpty(live.opaque))
            continue;
        next.clear();
        for (const CDXYRect& part : parts)
            SubtractRect(part, live.opaque, &next);
        parts.swap(next);
    }
    return parts;
}

bool CSurfPageCache::ChangedOnlyPays() const
{
    // Two ways to the same pixels: the changed views drawn into the last
    // frame, which then goes to the target whole; or the page copied where
    // no view covers it and every view over it. The first pays when one
    // view alone changing costs less than all of them: with one camera
    // filling the window it never does.
    if (!m_disjoint || m_live.empty())
        return false;
    // Sums of areas, each up to the window's: held at the limit (the
    // window's size is the caller's, and views may overlap).
    int64_t uncovered = 0, all = 0, least = -1;
    for (const CDXYRect& part : Uncovered())
        uncovered = SaturatingAdd(uncovered, Pixels(part, m_width, m_height));
    for (const Live& live : m_live) {
        const int64_t pixels = Pixels(Union(live.area, live.opaque), m_width, m_height);
        all = SaturatingAdd(all, pixels);
        least = least < 0 ? pixels : std::min(least, pixels);
    }
    const int64_t window = int64_t(std::max(m_width, 0)) * std::max(m_height, 0);
    const int64_t others = SaturatingAdd(uncovered, SaturatingMul(all, kViewPixelCost));
    // Where the window shows parts of a frame, the view is drawn straight
    // into the target and shown alone: one copy of its pixels against the
    // window's whole (the target shown).
    if (m_partialPresent)
        return SaturatingMul(least, kViewPixelCost + 1) < SaturatingAdd(others, window);
    return SaturatingAdd(SaturatingMul(least, kViewPixelCost), window) < others;
}

void CSurfPageCache::DrawLive(CSurf* root, const std::vector<uint32_t>* changed, std::vector<CDXYRect>* shown)
{
    if (shown != nullptr)
        shown->clear();
    if (changed != nullptr && m_changedOnly) {
        if (m_partialPresent && shown != nullptr && DrawChangedInPlace(root, *changed, shown))
            return;
        if (!m_partialPresent && m_screenValid) {
            DrawChanged(root, *changed);
            return;
        }
    }
    // The copy, except where live surfs cover it opaquely: a camera that
    // fills the window costs no copy at all.
    const std::vector<CDXYRect> parts = Uncovered();
    for (const CDXYRect& part : parts)
        Copy(m_framebuffer, kBound, part);
    m_mode = kLive;
    bool lost = false;
    auto drawAll = [&](CSurfPageCache* hook) {
        for (size_t i = 0; i < m_live.size(); ++i) {
            Live& live = m_live[i];
            m_area = int(i);
            live.opaqueNow = CDXYRect(0, 0, 0, 0);
            // A surf deleted since (and another made at its address) is not
            // drawn: found again by id, and the same one.
            if (root->FindSurf(live.id) == live.surf)
                DrawOne(live, hook);
            lost = lost || (!RectIsEmpty(live.opaque) && !live.opaqueNow.IsEqual(live.opaque));
        }
    };
    drawAll(this);
    if (lost) {
        // A surf no longer covers what the copy left out: the whole copy,
        // and every live surf over it again.
        Copy(m_framebuffer, kBound, CDXYRect(0, 0, m_width, m_height));
        drawAll(nullptr);
    }
    m_area = -1;
    m_mode = kOff;
    if (m_changedOnly && !m_partialPresent && m_screen != 0) {
        Copy(kBound, m_screen, CDXYRect(0, 0, m_width, m_height));
        m_screenValid = true;
    }
}

void CSurfPageCache::DrawOne(Live& live, CSurfPageCache* hook)
{
    CClipStack clip;
    clip.Init(live.clipTop);
    CSurfDrawState ds = live.ds;
    ds.pageCache = hook;
    live.surf->Draw(live.alpha, &clip, live.matrix, &ds);
}

void CSurfPageCache::DrawChanged(CSurf* root, const std::vector<uint32_t>& changed)
{
    // Into the last frame: each changed view over the page kept under it
    // (no two views share pixels), then the frame to the target.
    shaderdraw::FlushHeldDraws();
    GLint draw = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_screen);
    // The stencil last written was the target's.
    ResetSurfStencilCache();
    m_mode = kLive;
    for (size_t i = 0; i < m_live.size(); ++i) {
        Live& live = m_live[i];
        if (std::find(changed.begin(), changed.end(), live.id) == changed.end())
            continue;
        m_area = int(i);
        const CDXYRect under = Union(live.area, live.opaque);
        if (root->FindSurf(live.id) != live.surf) {
            Copy(m_framebuffer, kBound, under);
            continue;
        }
        if (RectIsEmpty(live.opaque))
            Copy(m_framebuffer, kBound, under);
        live.opaqueNow = CDXYRect(0, 0, 0, 0);
        DrawOne(live, this);
        if (!RectIsEmpty(live.opaque) && !live.opaqueNow.IsEqual(live.opaque)) {
            Copy(m_framebuffer, kBound, under);
            DrawOne(live, nullptr);
        }
    }
    m_area = -1;
    m_mode = kOff;
    ResetSurfStencilCache();
    shaderdraw::FlushHeldDraws();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    Copy(m_screen, kBound, CDXYRect(0, 0, m_width, m_height));
}

bool CSurfPageCache::DrawChangedInPlace(CSurf* root, const std::vector<uint32_t>& changed, std::vector<CDXYRect>* shown)
{
    // Nothing to show alone (no changed view is kept here): the whole
    // frame.
    const auto isChanged = [&](const Live& live) {
        return std::find(changed.begin(), changed.end(), live.id) != changed.end();
    };
    if (std::none_of(m_live.begin(), m_live.end(), isChanged))
        return false;
    // Each changed view straight into the target, over the page kept under
    // it wherever it does not cover the view's rectangle opaquely: the
    // target holds nothing of earlier frames (no two views share pixels).
    ResetSurfStencilCache();
    m_mode = kLive;
    std::vector<CDXYRect> bare;
    for (size_t i = 0; i < m_live.size(); ++i) {
        Live& live = m_live[i];
        if (!isChanged(live))
            continue;
        m_area = int(i);
        const CDXYRect under = Union(live.area, live.opaque);
        AddShown(under, shown);
        if (root->FindSurf(live.id) != live.surf) {
            Copy(m_framebuffer, kBound, under);
            continue;
        }
        bare.clear();
        if (RectIsEmpty(live.opaque))
            bare.push_back(under);
        else
            SubtractRect(under, live.opaque, &bare);
        for (const CDXYRect& part : bare)
            Copy(m_framebuffer, kBound, part);
        live.opaqueNow = CDXYRect(0, 0, 0, 0);
        DrawOne(live, this);
        if (!RectIsEmpty(live.opaque) && !live.opaqueNow.IsEqual(live.opaque)) {
            Copy(m_framebuffer, kBound, under);
            DrawOne(live, nullptr);
        }
    }
    m_area = -1;
    m_mode = kOff;
    return true;
}

void CSurfPageCache::AddShown(const CDXYRect& rect, std::vector<CDXYRect>* shown) const
{
    // Within the frame: what a view drew outside it is not on the screen.
    const int x1 = std::clamp(rect.x, 0, m_width), y1 = std::clamp(rect.y, 0, m_height);
    const int x2 = int(std::clamp<int64_t>(int64_t(rect.x) + rect.dx, 0, m_width));
    const int y2 = int(std::clamp<int64_t>(int64_t(rect.y) + rect.dy, 0, m_height));
    if (x2 > x1 && y2 > y1)
        shown->push_back(CDXYRect(x1, y1, x2 - x1, y2 - y1));
}
