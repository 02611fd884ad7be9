// Drawing of the surf tree: one depth-first pass from the root each frame.
//
// Around each widget's own drawing (CSurf::DrawContent) the base class does
// the layout visibility and transitions, alpha, dim and tint inheritance,
// clipping through the clip stack, the model matrix (scale rectangle,
// rotations, morph), stencil clipping, render-to-texture caching of a
// subtree and the text-atlas pass.
//
// Main thread only, GL context current, under the root's render lock.

#include <algorithm>
#include <climits>
#include <cstring>
#include <typeinfo>

#include "platform/gfx/gl.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/opengl/shader_draw.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_page_cache.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_damage.h"
#include "tq_surf/surf_draw_gl.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_frame_budget.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text_atlas.h"
#include "tq_core/util/tqrect.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"

namespace {

// Style bits that choose the clip of a surf: (style & mask) == stencil
// clips through the stencil buffer; == stencil | if-visible clips with
// PushIfVisible.
constexpr uint32_t kClipStyleMask = SURF_STYLE_STENCIL_CLIP | SURF_STYLE_NO_STENCIL | SURF_STYLE_CLIP_IF_VISIBLE;

// The last stencil write of the program (main thread only): the stencil
// buffer keeps its shape from frame to frame, so an unchanged clip is not
// written again. After a reset the buffer may hold any shape (another
// target's, or one written inside another scissor): the next write clears
// it first.
struct StencilWrite {
    bool written = false;
    bool unknown = false;
    float matrix[16] = {};
    int rect[4] = {};
};
StencilWrite g_stencil;

SurfTextAtlasFactory g_atlasFactory = nullptr;

bool HasValidLayout(const CSurfDrawState* ds)
{
    return ds->layout == 0 || ds->layout == 1;
}

// Offsets of the draw state saved around a surf.
struct SavedOffsets {
    explicit SavedOffsets(CSurfDrawState* ds) : x(ds->offsetX), y(ds->offsetY) {}
    void Restore(CSurfDrawState* ds) const
    {
        ds->offsetX = x;
        ds->offsetY = y;
    }
    int x;
    int y;
};

// The tree's Draw calls in progress (main thread): the rectangles held
// back to be drawn as one are drawn when the outermost returns, and the
// GL state the programs set is kept from its start to its end.
int g_drawDepth = 0;

struct DrawDepth {
    DrawDepth()
    {
        if (g_drawDepth++ == 0)
            shaderdraw::FrameStateBegin();
    }
    ~DrawDepth()
    {
        if (--g_drawDepth == 0) {
            shaderdraw::FlushHeldDraws();
            shaderdraw::FrameStateEnd();
        }
    }
    DrawDepth(const DrawDepth&) = delete;
    DrawDepth& operator=(const DrawDepth&) = delete;
};

// GL state a render-to-texture pass changes and gives back; what was held
// back lands in the target it was asked for. The scissor of a frame that
// redraws part of the window (surf_damage.h) is the window's: the texture
// is drawn whole.
struct TargetState {
    TargetState()
    {
        shaderdraw::FlushHeldDraws();
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        glGetIntegerv(GL_VIEWPORT, viewport);
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        if (scissor)
            glDisable(GL_SCISSOR_TEST);
    }
    void Restore() const
    {
        shaderdraw::FlushHeldDraws();
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        if (scissor)
            glEnable(GL_SCISSOR_TEST);
    }
    GLint framebuffer = 0;
    GLint viewport[4] = {};
    GLboolean scissor = GL_FALSE;
};

} // namespace

uint32_t TintColor(uint32_t tint, uint32_t colour)
{
    uint32_t s = tint >> 24;
    if (s == 0)
        return colour;
    uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    uint32_t grey = (r + g + b) / 3;
    uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t c = (colour >> shift) & 0xFF;
        uint32_t t = (tint >> shift) & 0xFF;
        uint32_t mixed = (c * (255 - s) + (t * grey / 255) * s) / 255;
        result |= (mixed & 0xFF) << shift;
    }
    return result;
}

bool SurfTreeDrawing()
{
    return g_drawDepth > 0;
}

SurfTextAtlasFactory SetSurfTextAtlasFactory(SurfTextAtlasFactory factory)
{
    SurfTextAtlasFactory previous = g_atlasFactory;
    g_atlasFactory = factory;
    return previous;
}

void ResetSurfStencilCache()
{
    g_stencil = StencilWrite();
    g_stencil.unknown = true;
}

// ---- Geometry of a pass ---------------------------------------------------------

int CSurf::GetPaintArea(int layout, CDXYRect* area)
{
    // A plain surf draws nothing of its own; a class that does not say
    // where it draws may draw anywhere.
    return typeid(*this) == typeid(CSurf) ? SURF_PAINT_NONE : SURF_PAINT_ANYWHERE;
}

CDXYRect CSurf::GetDrawRect(CSurfDrawState* ds)
{
    int l = HasValidLayout(ds) ? ds->layout : 0;
    if (ds->transitionMode == 0)
        return GetRootRect(l);
    if (m_style & SURF_STYLE_HIDDEN_LAYOUT0)
        return GetRootRect(1);
    if (m_style & SURF_STYLE_HIDDEN_LAYOUT1)
        return GetRootRect(0);
    return GetRootRect(0).Interpolate(GetRootRect(1), SurfLayoutWeight(ds));
}

CDXYRect CSurf::GetBlendedRect(CSurfDrawState* ds)
{
    int l = HasValidLayout(ds) ? ds->layout : 0;
    if (ds->transitionMode == 0)
        return CDXYRect(m_rect[l]);
    if (m_style & SURF_STYLE_HIDDEN_LAYOUT0)
        return CDXYRect(m_rect[1]);
    if (m_style & SURF_STYLE_HIDDEN_LAYOUT1)
        return CDXYRect(m_rect[0]);
    return m_rect[0].Interpolate(m_rect[1], SurfLayoutWeight(ds));
}

void CSurf::UpdateMatrix(const float* parentMatrix, CSurfDrawState* ds)
{
    if (ds->offsetX != 0 || ds->offsetY != 0)
        MatrixTranslate(float(ds->offsetX), float(ds->offsetY), 0.0f, parentMatrix, m_model);
    else if (parentMatrix != m_model)
        std::memcpy(m_model, parentMatrix, sizeof(m_model));
    if (ds->transitionMode == 0)
        return;
    // During a transition the content keeps the size of the layout it comes
    // from and grows (or shrinks) into the other one.
    auto ratio = [](int num, int den) { return den > 0 ? float(num) / float(den) : 1.0f; };
    float sx, sy;
    if (ds->transitionMode == 1) {
        sx = ratio(m_rect[1].dx, m_rect[0].dx);
        sy = ratio(m_rect[1].dy, m_rect[0].dy);
    } else {
        sx = ratio(m_rect[0].dx, m_rect[1].dx);
        sy = ratio(m_rect[0].dy, m_rect[1].dy);
    }
    float f = 1.0f - float(ds->transitionProgress) / 1000.0f;
    MatrixScale(sx * f + (1.0f - f), sy * f + (1.0f - f), 1.0f, m_model, m_model);
}

void CSurf::UpdateMatrixAt(const float* parentMatrix, CSurfDrawState* ds, int dx, int dy)
{
    SavedOffsets saved(ds);
    ds->offsetX = ClampInt64ToInt(int64_t(ds->offsetX) + dx);
    ds->offsetY = ClampInt64ToInt(int64_t(ds->offsetY) + dy);
    UpdateMatrix(parentMatrix, ds);
    saved.Restore(ds);
}

void CSurf::FlipMatrixY(int y)
{
    // Local y becomes 2y - y: the content lands mirrored on the other side
    // of the line, wherever the surf itself is drawn.
    MatrixTranslate(0.0f, float(int64_t(y) * 2), 0.0f, m_model, m_model);
    MatrixScale(1.0f, -1.0f, 1.0f, m_model, m_model);
}

float CSurf::GetNearPlane(int width, int height)
{
    return 500.0f * (float(width) / 1024.0f + float(height) / 576.0f) / 2.0f;
}

float CSurf::GetFarPlane(int width, int height)
{
    return 3000.0f * (float(width) / 1024.0f + float(height) / 576.0f) / 2.0f;
}

void CSurf::GetProjection(float* matrix, int width, int height)
{
    constexpr float kEyeZ = 1.5f;
    float view[16];
    MatrixLookAt(0.0f, 0.0f, kEyeZ, 0.0f, 0.0f, -5.0f, 0.0f, 1.0f, 0.0f, view);
    float projection[16];
    // One unit per texel, like the window's own projection.
    MatrixPageProjection(width, height, GetNearPlane(width, height), GetFarPlane(width, height), kEyeZ, projection);
    MatrixMultiply(matrix, projection, view);
}

uint32_t CSurf::ApplyTint(const CSurfDrawState* ds, uint32_t colour) const
{
    return ds ? TintColor(ds->tint, colour) : colour;
}

// ---- The pass -------------------------------------------------------------------

namespace {

// The steps of CSurf::Draw, in the order it takes them. Each works through
// the surf's public interface; what only Draw may touch (the scale and
// morph rectangles, the model matrix, the render-to-texture objects, the
// surf's own alpha) it lends them as arguments.

// The alpha after the layout transition's fade and the dim; false when the
// surf is hidden in the layout drawn.
bool ShownInLayout(uint32_t style, const CSurfDrawState* ds, int* alpha)
{
    if (ds->transitionMode != 0) {
        int w = SurfLayoutWeight(ds);
        if (style & SURF_STYLE_HIDDEN_LAYOUT0)
            *alpha = SurfScaleAlpha(*alpha, w, 1000);
        if (style & SURF_STYLE_HIDDEN_LAYOUT1)
            *alpha = SurfScaleAlpha(*alpha, 1000 - w, 1000);
    } else if ((ds->layout == 0 && (style & SURF_STYLE_HIDDEN_LAYOUT0)) ||
               (ds->layout == 1 && (style & SURF_STYLE_HIDDEN_LAYOUT1))) {
        return false;
    }
    if (ds->dim != 0 && (style & SURF_STYLE_DIMMABLE))
        *alpha = SurfScaleAlpha(*alpha, 255 - int64_t(ds->dim), 255);
    return true;
}

// Pushes the surf's clip; false (nothing left pushed) when nothing of it is
// visible.
bool PushSurfClip(uint32_t style, const CDXYRect& drawRect, CClipStack* clip)
{
    if ((style & kClipStyleMask) == (SURF_STYLE_STENCIL_CLIP | SURF_STYLE_CLIP_IF_VISIBLE))
        clip->PushIfVisible(drawRect);
    else
        clip->Push(drawRect);
    CDXYRect top = clip->GetTop();
    if (top.dx < 1 || top.dy < 1) {
        clip->Pop();
        return false;
    }
    return true;
}

// Marks the surf drawn this frame and returns the alpha it draws with; 0
// when it draws nothing (told not to, or fully transparent). A scale change
// since the last frame makes the stencil clips be written again.
int MarkDrawn(CSurf* surf, int alpha, CSurfDrawState* ds)
{
    surf->SetState((surf->GetState() & ~uint32_t(SURF_STATE_REDRAW)) | SURF_STATE_DRAWN);
    if (surf->GetState() & SURF_STATE_NO_DRAW)
        return 0;
    alpha = SurfScaleAlpha(alpha, surf->GetAlpha(), 255);
    if (alpha < 1)
        return 0;
    if (surf->GetState() & SURF_STATE_SCALE_CHANGED) {
        std::fill(std::begin(ds->stencilCache), std::end(ds->stencilCache), 0);
        surf->ClearState(SURF_STATE_SCALE_CHANGED);
    }
    return alpha;
}

// The rotations of the layout drawn, in degrees.
struct LayoutRotation {
    LayoutRotation(const CSurf* surf, int layout)
        : x(surf->GetLayoutRotation(SURF_AXIS_X, layout)), y(surf->GetLayoutRotation(SURF_AXIS_Y, layout)),
          z(surf->GetLayoutRotation(SURF_AXIS_Z, layout))
    {}
    bool Any() const { return x != 0 || y != 0 || z != 0; }
    int x, y, z;
};

// The model matrix of a transformed surf: about the centre of its rectangle
// r (moved by the scale rectangle's offset), either the morph that stretches
// the drawn rectangle onto the morph rectangle, or the scale and the
// rotations.
void TransformMatrix(CSurf* surf, const float* parentMatrix, CSurfDrawState* ds, const CDXYRect& r,
                     const CTQRect& scale, const CTQRect& morph, const LayoutRotation& rot, float* model)
{
    int64_t cx = int64_t(r.x) + r.dx / 2 + ds->offsetX + scale.x;
    int64_t cy = int64_t(r.y) + r.dy / 2 + ds->offsetY + scale.y;
    MatrixTranslate(float(cx), float(cy), 0.0f, parentMatrix, model);
    if (morph.dx != 0 && morph.dy != 0) {
        CDXYRect d = surf->GetDrawRect(ds);
        float sx = d.dx > 0 ? float(morph.dx) / float(d.dx) : 1.0f;
        float sy = d.dy > 0 ? float(morph.dy) / float(d.dy) : 1.0f;
        int64_t dcx = int64_t(d.x) + d.dx / 2, dcy = int64_t(d.y) + d.dy / 2;
        int64_t mcx = int64_t(morph.x) + morph.dx / 2, mcy = int64_t(morph.y) + morph.dy / 2;
        MatrixScale(sx, sy, 1.0f, model, model);
        MatrixTranslate(float(-(r.dx / 2)) - float(dcx - mcx) / sx, float(-(r.dy / 2)) - float(dcy - mcy) / sy, 0.0f,
                        model, model);
        return;
    }
    if (scale.dx != 1000 || scale.dy != 1000)
        MatrixScale(float(scale.dx) / 1000.0f, float(scale.dy) / 1000.0f, 1.0f, model, model);
    if (rot.x != 0)
        MatrixRotateX(float(rot.x), model, model);
    if (rot.y != 0)
        MatrixRotateY(float(rot.y), model, model);
    if (rot.z != 0)
        MatrixRotateZ(float(rot.z), model, model);
    MatrixTranslate(float(-(r.dx / 2)), float(-(r.dy / 2)), 0.0f, model, model);
}

// A render-to-texture surf's cache: the size the texture was made for,
// the framebuffer's name (read after the calls that make or release it)
// and the quad that shows the texture.
struct TextureCache {
    int* size;
    const uint32_t* frameBuffer;
    CVBO** quad;
};

// Draws a render-to-texture surf from its texture, made or drawn again
// first when out of date. True when that ends the surf's drawing (also for
// a cache without children that has nothing to show); false when the surf
// is drawn directly this frame.
bool DrawFromTexture(CSurf* surf, int alpha, const float* matrix, CSurfDrawState* ds, const TextureCache& cache)
{
    const int layout = ds->layout;
    if (!surf->GetFirstChild() && !surf->CachesWithoutChildren())
        return true;
    const CDXYRect rect = surf->GetRect(layout);
    int w = rect.dx;
    int h = rect.dy;
    int* size = cache.size;
    if (w != size[0] || h != size[1] || layout != size[2]) {
        surf->ReleaseGL();
        // A surf being moved (and perhaps resized) by an animation is
        // drawn directly until it stops, not re-rendered every frame.
        if (surf->FindAnimation(SURF_ANIM_LAYOUT_RECT) != nullptr)
            return false;
    }
    if (*cache.frameBuffer == kGLNoName) {
        surf->CreateTexture(layout, ds->dim, 0);
        size[0] = w;
        size[1] = h;
        size[2] = layout;
    } else if (surf->GetState() & SURF_STATE_CACHE_DIRTY) {
        surf->RedrawTexture(layout, ds->dim);
    }
    surf->ClearState(SURF_STATE_CACHE_DIRTY);
    // The subtree went into the texture, not to the window.
    if (ds->damage != nullptr)
        ds->damage->SkipDraws();
    if (*cache.frameBuffer == kGLNoName)
        return false;
    // Reading the texture may wait for the driver (see CFrameBudget).
    if (ds->budget != nullptr && ds->budget->BeforeDriverWait())
        return true;
    surf->UpdateMatrix(matrix, ds);
    if (ds->damage != nullptr)
        ds->damage->NoteArea(CDXYRect(0, 0, w, h), surf->GetModelMatrix());
    const CFrameBudget::Clock::time_point start = CFrameBudget::Clock::now();
    SurfDrawCacheQuad(ds, surf->GetModelMatrix(), alpha, cache.quad, w, h, surf->GetCacheTexture());
    if (ds->budget != nullptr)
        ds->budget->DriverWaitEnded(start);
    return true;
}

// The widget's own drawing, then its children's, with the surf's tint and
// dim passed down to them.
void DrawContentAndChildren(CSurf* surf, int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    uint32_t savedTint = ds->tint;
    if (surf->GetTintAmount() != 0)
        ds->tint = (uint32_t(surf->GetTintAmount()) << 24) | (surf->GetTintColor() & 0xFFFFFF);
    surf->DrawContent(alpha, clip, matrix, ds);
    ++ds->depth;
    int savedDim = ds->dim;
    ds->dim = std::max(surf->GetDim(), ds->dim);
    surf->DrawChildren(alpha, clip, matrix, ds);
    ds->dim = savedDim;
    ds->tint = savedTint;
    --ds->depth;
}

// Draws the texts of the subtree into the atlas's image, at full opacity:
// the surf's own alpha (lent as ownAlpha) is 255 meanwhile, as the atlas
// is drawn with the pass's alpha.
void BuildTextAtlas(CSurf* surf, CSurfTextAtlas* atlas, int layout, int* ownAlpha)
{
    CSurfTextBounds bounds;
    surf->MeasureTextBounds(layout, 0, 0, &bounds);
    bounds.x1 = 0;
    bounds.y1 = 0;
    if (bounds.found) {
        atlas->SetOrigin(0, 0);
        int iw = std::clamp(bounds.x2, 0, kMaxDibSide - 1) + 1;
        int ih = std::clamp(bounds.y2, 0, kMaxDibSide - 1) + 1;
        CAlphaDIB image(iw, ih, 0, 0, 1024, 0);
        if (image.IsValid()) {
            image.FillRect(0, CTQRect(0, 0, iw, ih));
            int savedAlpha = *ownAlpha;
            *ownAlpha = 255;
            surf->RenderTextToDib(layout, 0, 0, 255, &image);
            *ownAlpha = savedAlpha;
            atlas->SetImage(&image);
        }
    }
    atlas->SetBuilt(layout);
}

} // namespace

int CSurf::Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds)
{
    const DrawDepth depth;
    if (ds->budget != nullptr && ds->budget->Spent())
        return 0;
    // Wholly outside the part of the window this pass redraws.
    if (ds->damage != nullptr && ds->damage->Culls(this))
        return 0;
    const CSurfDrawScope scope(this, parentMatrix, ds, clip);
    if (ds->damage != nullptr)
        ds->damage->SetShown(false);
    if (!HasValidLayout(ds) || !ShownInLayout(m_style, ds, &alpha))
        return 0;
    const int layout = ds->layout;

    const bool clipping = ds->noClip == 0;
    CDXYRect drawRect;
    if (clipping) {
        drawRect = GetDrawRect(ds);
        if (!PushSurfClip(m_style, drawRect, clip))
            return 0;
    }
    auto popClip = [&] {
        if (clipping)
            clip->Pop();
    };
    alpha = MarkDrawn(this, alpha, ds);
    if (alpha < 1 || (clipping && (drawRect.dx < 1 || drawRect.dy < 1))) {
        popClip();
        return 0;
    }
    if (ds->budget != nullptr && clipping) {
        // What the driver will rasterise: the part of the window the surf
        // may cover. A surf that clips only when visible leaves its own
        // rectangle on the stack unclipped, and the controller may make
        // that 2^31 on a side: its area, summed over a few such surfs,
        // would pass any count.
        const CDXYRect shown = clip->GetTop().Intersect(clip->GetBase());
        ds->budget->NoteDrawn(int64_t(std::max(shown.dx, 0)) * std::max(shown.dy, 0));
    }

    // The model matrix, or the offsets of a surf drawn without one.
    SavedOffsets saved(ds);
    CDXYRect r = GetBlendedRect(ds);
    const LayoutRotation rot(this, layout);
    const bool transformed = (GetState() & SURF_STATE_TRANSFORMED) || rot.Any();
    const float* matrix = parentMatrix;
    if (transformed) {
        TransformMatrix(this, parentMatrix, ds, r, m_scale, m_morph, rot, m_model);
        ds->offsetX = 0;
        ds->offsetY = 0;
        matrix = m_model;
    } else {
        ds->offsetX = ClampInt64ToInt(int64_t(ds->offsetX) + r.x);
        ds->offsetY = ClampInt64ToInt(int64_t(ds->offsetY) + r.y);
    }
    if (ds->damage != nullptr)
        ds->damage->SetContentMatrix(matrix, ds);

    // Stencil clip of the children.
    int stencil = 0;
    if ((m_style & kClipStyleMask) == SURF_STYLE_STENCIL_CLIP && m_pFirstChild)
        stencil = PushStencil(matrix, ds, 3, 0);
    auto finish = [&] {
        saved.Restore(ds);
        if (stencil)
            PopStencil(ds);
    };

    if ((m_style & SURF_STYLE_RENDER_TO_TEXTURE) &&
        DrawFromTexture(this, alpha, matrix, ds, TextureCache{m_texSize, &m_frameBuffer, &m_pCacheQuad})) {
        popClip();
        finish();
        return 1;
    }
    if (ds->damage != nullptr)
        ds->damage->SetShown(true);
    DrawContentAndChildren(this, alpha, clip, matrix, ds);
    popClip();

    if (m_pTextAtlas) {
        if (m_pTextAtlas->GetLayout() != layout)
            m_pTextAtlas->Invalidate();
        if (m_pTextAtlas->IsDirty())
            BuildTextAtlas(this, m_pTextAtlas, layout, &m_alpha);
        UpdateMatrix(matrix, ds);
        if (ds->pageCache != nullptr)
            ds->pageCache->NoteDrawnAnywhere();
        SurfNoteAtlasArea(ds, m_pTextAtlas, m_model);
        m_pTextAtlas->Draw(ds, m_model, alpha);
    }

    // The saved drawing state back, and the children's stencil clip off.
    finish();
    return 1;
}

void CSurf::DrawChildren(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    for (CSurf* c = m_pFirstChild; c; c = c->m_pNext) {
        c->Draw(alpha, clip, matrix, ds);
        // A filter surf ends the children drawn here: it draws what lies below
        // it again through its effect, and the surfs after it are drawn by the
        // filter itself.
        if (c->GetTypeCode() == kSurfTypeFilter)
            break;
    }
}

void CSurf::DrawOverlay(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{}

void CSurf::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{}

// ---- Stencil clips ------------------------------------------------------------

int CSurf::PushStencil(const float* matrix, CSurfDrawState* ds, int flags, int radius)
{
    if (ds->stencilDepth > 0)
        return 0;
    int l = HasValidLayout(ds) ? ds->layout : 0;
    int64_t x1 = GetRootX(l, 0);
    int64_t y1 = GetRootY(l, 0);
    int64_t x2 = x1 + m_rect[l].dx;
    int64_t y2 = y1 + m_rect[l].dy;
    if (!(flags & 2) && radius == 0) {
        // A band across the whole height of the screen.
        ds->offsetY = ClampInt64ToInt(int64_t(ds->offsetY) - y1);
        y1 = 0;
        CSurf* top = GetRootSurf();
        y2 = top ? top->GetRect(l).dy : m_rect[l].dy;
    }
    float used[16];
    if (ds->offsetX != 0 || ds->offsetY != 0)
        MatrixTranslate(float(ds->offsetX), float(ds->offsetY), 0.0f, matrix, used);
    else
        std::memcpy(used, matrix, sizeof(used));

    int cache[4] = {ClampInt64ToInt(x1), ClampInt64ToInt(x2), ClampInt64ToInt(y1), ClampInt64ToInt(y2)};
    int w = ClampInt64ToInt(x2 - x1 + 1);
    int h = ClampInt64ToInt(y2 - y1 + 1);
    int record[4] = {0, w, 0, h};

    shaderdraw::FlushHeldDraws();
    glEnable(GL_STENCIL_TEST);
    bool sameMatrix = g_stencil.written && std::memcmp(used, g_stencil.matrix, sizeof(used)) == 0;
    bool cached = std::equal(cache, cache + 4, ds->stencilCache) && sameMatrix;
    if (!cached) {
        std::copy(cache, cache + 4, ds->stencilCache);
        bool sameRecord = g_stencil.written && std::equal(record, record + 4, g_stencil.rect);
        if (!sameMatrix || !sameRecord) {
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glStencilMask(1);
            if (g_stencil.written || g_stencil.unknown)
                glClear(GL_STENCIL_BUFFER_BIT);
            if (radius == 0)
                SurfDrawStencilRect(ds, used, w, h);
            else
                SurfDrawStencilShape(ds, used, &m_pStencilShape, ClampInt64ToInt(x2 - x1), ClampInt64ToInt(y2 - y1),
                                     radius);
            g_stencil.written = true;
            g_stencil.unknown = false;
            std::memcpy(g_stencil.matrix, used, sizeof(used));
            std::copy(record, record + 4, g_stencil.rect);
        }
    }
    shaderdraw::FlushHeldDraws();
    glStencilFunc(GL_EQUAL, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(0);
    ++ds->stencilDepth;
    // What is drawn from now on stays inside the shape (a rounded shape's
    // edge is grown by a pixel).
    if (ds->damage != nullptr) {
        CDXYRect inside;
        CDXYRect shape(0, 0, w, h);
        if (radius != 0)
            shape.Inset(-1, -1);
        if (ds->damage->ProjectNow(shape, used, &inside))
            ds->damage->PushStencil(inside);
    }
    return 1;
}

void CSurf::PopStencil(CSurfDrawState* ds)
{
    shaderdraw::FlushHeldDraws();
    if (ds->damage != nullptr)
        ds->damage->PopStencil();
    --ds->stencilDepth;
    if (ds->stencilDepth == 0) {
        glDisable(GL_STENCIL_TEST);
    } else if (ds->stencilDepth < 0) {
        ReportAssert("surf", 1331, 1);
        ds->stencilDepth = 0;
    }
}

// ---- Render-to-texture ----------------------------------------------------------

namespace {

// Draws the surf's content and children into the bound framebuffer.
void DrawIntoTexture(CSurf* surf, int layout, int dim, int rootX, int rootY, int width, int height, int offsetX,
                     int offsetY)
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(0, 0, width, height);
    float projection[16];
    surf->GetProjection(projection, width, height);
    CClipStack clip;
    clip.Init(CTQRect(rootX, rootY, width, height));
    CSurfDrawState ds;
    ds.dim = dim;
    ds.offsetX = offsetX;
    ds.offsetY = offsetY;
    ds.layout = layout;
    surf->DrawContent(255, &clip, projection, &ds);
    // Every child, a filter too: the texture holds the whole subtree.
    for (CSurf* c = surf->GetFirstChild(); c; c = c->GetNextSibling())
        c->Draw(255, &clip, projection, &ds);
}

} // namespace

void CSurf::CreateTexture(int layout, int dim, int rootX, int rootY, int width, int height, int offsetX, int offsetY,
                          int depthFlag)
{
    if (m_frameBuffer != kGLNoName) {
        DebugTraceError("ERROR: Frame Buffer already exists\n");
        // The old objects would be lost: give them back first.
        ReleaseGL();
    }
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    if (width < 1 || height < 1 || width > maxSide || height > maxSide) {
        DebugTraceError("ERROR: texture of %d x %d for surf 0x%08X, at most %d\n", width, height, m_id, maxSide);
        return;
    }
    TargetState target;

    GLuint framebuffer = 0, texture = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    m_frameBuffer = framebuffer;
    m_texture = texture;
    if (depthFlag) {
        GLuint depth = 0;
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        m_depthBuffer = depth;
    }
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // Read, not acted on: an incomplete target draws nothing and the
    // surf shows an empty texture.
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        DebugTraceError("ERROR: framebuffer of surf 0x%08X incomplete (0x%04X)\n", m_id, unsigned(status));

    DrawIntoTexture(this, layout, dim, rootX, rootY, width, height, offsetX, offsetY);

    target.Restore();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // Other cache roots may hold pixels drawn with the state this pass
    // changed: all of them render again.
    if (CSurf* top = GetRootSurf())
        top->MarkSubtree(SURF_STATE_CACHE_DIRTY);
}

void CSurf::CreateTexture(int layout, int dim, int depthFlag)
{
    int l = LayoutIndex(layout);
    CreateTexture(l, dim, GetRootX(l, 0), GetRootY(l, 0), m_rect[l].dx, m_rect[l].dy, 0, 0, depthFlag);
}

void CSurf::RedrawTexture(int layout, int dim, int rootX, int rootY, int width, int height, int offsetX, int offsetY)
{
    if (m_frameBuffer == kGLNoName)
        return;
    TargetState target;
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    if (m_depthBuffer != kGLNoName)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_depthBuffer);
    DrawIntoTexture(this, layout, dim, rootX, rootY, width, height, offsetX, offsetY);
    target.Restore();
}

void CSurf::RedrawTexture(int layout, int dim)
{
    int l = LayoutIndex(layout);
    RedrawTexture(l, dim, GetRootX(l, 0), GetRootY(l, 0), m_rect[l].dx, m_rect[l].dy, 0, 0);
}

void CSurf::ReleaseGL()
{
    // Off the main thread (a surf deleted by the dispatcher) the names go to
    // the release queues; none is ever left behind.
    bool current = (m_texture != kGLNoName || m_frameBuffer != kGLNoName || m_depthBuffer != kGLNoName ||
                    m_renderBuffer2 != kGLNoName) &&
                   GfxIsContextCurrent();
    CGLReleaseQueues& queues = GetGLReleaseQueues();
    if (m_frameBuffer != kGLNoName) {
        GLuint name = m_frameBuffer;
        if (current)
            glDeleteFramebuffers(1, &name);
        else
            queues.ReleaseFramebuffer(name);
    }
    for (GLuint name : {GLuint(m_depthBuffer), GLuint(m_renderBuffer2)}) {
        if (name == kGLNoName)
            continue;
        if (current)
            glDeleteRenderbuffers(1, &name);
        else
            queues.ReleaseRenderbuffer(name);
    }
    if (m_texture != kGLNoName) {
        GLuint name = m_texture;
        if (current)
            glDeleteTextures(1, &name);
        else
            queues.ReleaseTexture(name);
    }
    m_texture = m_frameBuffer = m_depthBuffer = m_renderBuffer2 = kGLNoName;
    if (m_pCacheQuad) {
        SurfDeleteCacheQuad(m_pCacheQuad);
        m_pCacheQuad = nullptr;
    }
}

void CSurf::DeleteDrawObjects()
{
    delete m_pTextAtlas;
    m_pTextAtlas = nullptr;
    if (m_pStencilShape) {
        SurfDeleteRoundRect(m_pStencilShape);
        m_pStencilShape = nullptr;
    }
    ReleaseGL();
}

// ---- Text atlas ---------------------------------------------------------------

void CSurf::AttachTextAtlas(CSurf* textSurf)
{
    if (!m_pTextAtlas && g_atlasFactory)
        m_pTextAtlas = g_atlasFactory();
}

void CSurf::UpdateTextAtlas()
{
    // The atlas draws the texts: its area is what changed.
    NoteChanged();
    if (m_pTextAtlas)
        m_pTextAtlas->Invalidate();
}

void CSurf::DetachTextAtlas(CSurf* textSurf)
{}

void CSurf::MeasureTextBounds(int layout, int x, int y, CSurfTextBounds* bounds)
{
    int l = LayoutIndex(layout);
    for (CSurf* c = m_pFirstChild; c; c = c->m_pNext)
        c->MeasureTextBounds(l, ClampInt64ToInt(int64_t(x) + c->m_rect[l].x),
                             ClampInt64ToInt(int64_t(y) + c->m_rect[l].y), bounds);
}

void CSurf::RenderTextToDib(int layout, int x, int y, int alpha, CAlphaDIB* image)
{
    int l = LayoutIndex(layout);
    int a = SurfScaleAlpha(alpha, m_alpha, 255);
    for (CSurf* c = m_pFirstChild; c; c = c->m_pNext)
        c->RenderTextToDib(l, ClampInt64ToInt(int64_t(x) + c->m_rect[l].x),
                           ClampInt64ToInt(int64_t(y) + c->m_rect[l].y), a, image);
}
