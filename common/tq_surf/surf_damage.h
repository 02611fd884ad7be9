// CSurfDamage: the part of the window that changed since the last frame
// shown, so that a frame redraws and shows only that part.
//
// Every frame used to draw the whole tree. On a graphics card that costs
// little; on the software renderer (virtual machines, thin clients, every
// test here) a frame costs what the whole page covers, whatever changed: a
// page of hundreds of translucent layers took over a second for one small
// square. A damaged frame draws the whole tree as a whole frame does, in
// the same order and with the same clip stack, but with the GL scissor
// around each changed rectangle, over the last frame kept in the target
// (the window's back buffer where it shows parts of a frame, which is then
// never swapped), and skips the surfs whose drawing lies wholly outside.
// Every pixel inside the scissor is drawn exactly as a whole frame draws
// it; every pixel outside is the last frame's. So the frame equals a whole
// frame of the same tree as long as the rectangles hold everything that
// changed: what follows is how they are found, and how a frame finds out
// that they did not.
//
// What a surf drew. While a frame draws, each surf's drawing is a scope
// (CSurfDrawScope, opened by CSurf::Draw and by every Draw that does not
// call it). The GL layer counts draw calls (shaderdraw::DrawCount); the
// draws made while a surf is the innermost open scope are its own. A surf
// that made draws covered the area its class declares (GetPaintArea: its
// rectangle, or more for outlines, or SURF_PAINT_ANYWHERE), or the area it
// noted just before (NoteArea: a text atlas, a texture's quad). The area is
// taken through the matrix the surf drew with (its own under a scale,
// rotation or morph, the parent's translated by the draw offsets
// otherwise) to window pixels, as the rasteriser does, and cut to the
// stencil clip in force. A surf drew "anywhere" when its class does not say
// where it draws (the base's answer for every class but the plain surf,
// which draws nothing itself), when it made draws while its class says it
// draws nothing, and under a mirror's reflection or a layout blend. When
// the scope closes, the surf keeps, until it is drawn again, what its
// subtree drew: its own area with every child's and with what the surfs a
// widget draws itself drew inside its scope (CSurf::m_paint; "anywhere" as
// a flag). A surf that returned before drawing its children (hidden,
// transparent, cut away) keeps only its own.
//
// What changed. A change marks the surf (CSurf::NoteChanged): Invalidate,
// which ~120 places of the widgets call when their look changes, and the
// base class itself for every property the drawing reads (rectangle, alpha,
// style, rotation, scale and morph, scroll offset, tint and dim, the
// widget's own redraw bit, a link into a parent, a change of order). A
// surf unlinked from the tree leaves its last paint with the tree's index
// (CSurfIndex::NoteDeparted). A change of a text inside a text atlas marks
// the atlas root, which draws it. A surf that shows what another surf holds
// (a panel of a camera's picture) counts as marked in every frame, and the
// owner of the frame marks the surfs drawn continuously (frame-rate
// clients) and what it draws over the tree. Invalidate asks the root for a
// frame of the damage (SURF_STATE_DAMAGED) instead of a whole one, once
// the root keeps damage (SetDamageTracking); a redraw asked for any other
// way (SURF_STATE_REDRAW on the root: fonts replaced, caches dropped,
// images reloaded) stays a whole frame.
//
// The frame's rectangles (Begin). One walk over the tree takes the marks.
// A marked surf inside a render-to-texture surf stands for that surf (its
// pixels reach the window through the texture). For each marked surf: what
// its subtree drew last (m_paint) and what it will draw now, worked out
// from the tree's geometry without drawing (each surf's declared area at
// its root position, the text atlas at its measured size); under a scale,
// rotation or morph that is not known. The surfs above a marked one are
// never skipped: a moved child may now draw where they never did. Add what
// departed, the surfs drawn over the tree (cursor, preview, panels) that
// came, went or changed, and the frame's rectangles are these cut to the
// window and merged into at most kMaxRects (each marked surf's old and new
// area in one rectangle where that costs little, so that one surf is drawn
// in one pass). A frame is whole instead when any of them is not known,
// or when they cover most of the window.
//
// The passes. Each rectangle is one pass over the tree with the scissor
// on it, after the caller cleared it; the stencil cache is forgotten
// before and after (a clip shape written inside one scissor is not in the
// stencil buffer elsewhere). A surf is skipped when its last paint is
// known and lies outside the rectangle, and neither it, an ancestor nor a
// descendant was marked.
//
// The check. While a damaged frame draws, every surf of a marked subtree
// must draw inside the frame's rectangles, and every other surf drawn must
// draw inside what it drew before (it was left out of the passes that
// missed that); otherwise something changed without a mark, or was worked
// out wrong, and the frame is drawn again whole (End says so, and the trace
// names the surf). A frame that gives way (the budget) keeps its
// rectangles and what its marked surfs drew so far for the next frame.
//
// Left whole: the first frame, a new window size, an expose, the filters
// (they read the drawn frame), a marked subtree under a scale, rotation or
// morph or with a surf that draws "anywhere" (the 3D plan view, a mirror's
// reflections, the widgets that do not say where they draw), and a window
// that cannot show parts of a frame. Such surfs cost only their own
// changes: while they do not change they are drawn in every pass, and the
// rest of the page keeps its damage.
//
// Threads: marks and the departed paint come from any thread that changes
// the tree (under the render lock, or the main thread's timers); the rest
// runs on the main thread with the GL context current, under the render
// lock, from Begin to End.
#pragma once

#include <cstdint>
#include <vector>

#include "tq_core/util/tqrect.h"

class CClipStack;
class CSurf;
class CSurfPageCache;
struct CSurfDrawState;

class CSurfDamage {
public:
    // Passes per frame at most: each walks the tree once.
    static constexpr int kMaxRects = 4;
    // A frame whose rectangles cover this share of the window (in
    // thousandths) or more is drawn whole: the passes would cost as much.
    static constexpr int kWholeShare = 700;

    CSurfDamage() = default;
    CSurfDamage(const CSurfDamage&) = delete;
    CSurfDamage& operator=(const CSurfDamage&) = delete;

    // ---- a frame (main thread, render lock) ------------------------------
    // Takes the marks of `tree` and of the surfs drawn over it this frame
    // (`over`, in drawing order; null entries are skipped) and plans a
    // frame of width x height pixels in the layout: whole when `whole` is
    // set or the damage is not known, else the rectangles (none: nothing
    // to draw). The marks are taken either way.
    void Begin(CSurf* tree, const std::vector<CSurf*>& over, int width, int height, int layout, bool whole);
    bool IsWhole() const { return m_whole; }
    const std::vector<CDXYRect>& GetRects() const { return m_rects; }
    // Before and after each pass of a damaged frame (rectangle i): the
    // scissor on it, the stencil cache forgotten. A whole frame is one pass
    // without a rectangle (index -1).
    void BeginPass(int index);
    void EndPass();
    // After the frame. `completed` false: it gave way before it was done;
    // what it was to redraw is kept for the next frame. Returns false when
    // a damaged frame drew outside its rectangles: it must be drawn again
    // whole (Begin with `whole`, which the caller does at once).
    bool End(bool completed);

    // ---- while a frame draws (ds->damage) -------------------------------
    // Whether the surf (not yet drawn) is left out of this pass.
    bool Culls(CSurf* surf);
    void Enter(CSurf* surf, const float* parentMatrix, CSurfDrawState* ds, const CClipStack* clip);
    void Leave();
    // CSurf::Draw, once the surf's matrix and offsets are set: its content
    // and children draw with `matrix` moved by the draw state's offsets.
    void SetContentMatrix(const float* matrix, const CSurfDrawState* ds);
    // CSurf::Draw, when it goes on to draw the surf (false until then):
    // whether its children are drawn to the window in this scope.
    void SetShown(bool childrenOnScreen);
    // What the surf being drawn draws next (until the next scope event)
    // lies in `rect`, in the coordinates `matrix` takes to clip space.
    void NoteArea(const CDXYRect& rect, const float* matrix);
    // The same when where is not known.
    void NoteAnywhere();
    // The draws since the last event went to another target (a texture):
    // they are nobody's.
    void SkipDraws();
    // Project on this frame's window; false outside a frame.
    bool ProjectNow(const CDXYRect& rect, const float* matrix, CDXYRect* out) const
    {
        return m_active && Project(rect, matrix, m_width, m_height, out);
    }
    // The stencil clip pushed by the surf being drawn (root coordinates;
    // what is drawn inside it stays inside it), and its end.
    void PushStencil(const CDXYRect& rect);
    void PopStencil();

    // ---- figures (tests, traces) ------------------------------------------
    // The last surf that drew outside the rectangles (type code, id).
    void GetLastEscape(int* typeCode, uint32_t* id) const
    {
        *typeCode = m_escapeType;
        *id = m_escapeId;
    }

    // Window pixels covered by the local rectangle `rect` drawn with
    // `matrix` (column-major, to clip space) on a width x height target,
    // rows from the top; false when that is not known (a corner behind the
    // eye). The bounds of the transformed corners, as the rasteriser
    // covers them.
    static bool Project(const CDXYRect& rect, const float* matrix, int width, int height, CDXYRect* out);

private:
    struct Entry {
        CSurf* surf;
        float matrix[16];     // the content's matrix (a copy: draws change
        bool hasMatrix;       // the surf's own) and whether it is known,
        int originX, originY; // and the content's origin under it
        uint64_t mark;        // DrawCount at the last event
        bool noted;           // the draws since `mark` lie in what was noted
        bool own;             // own paint recorded
        bool anywhere;        // own paint not known
        bool anyPlace;        // drawn under a reflection or a layout blend
        bool shown;           // children drawn to the window in this scope
        bool marked;          // in a marked subtree
        bool onPath;          // a marked surf lies below
        CDXYRect paint;       // own paint, window pixels
        CDXYRect stencil;     // the stencil clip in force
        bool stencilled;
        CDXYRect nested;     // what the surfs drawn inside this scope drew
        bool nestedAnywhere; // (children, or surfs a widget draws itself)
    };

    // The draws since the last event, as the open surf's.
    void Flush();
    void AddOwn(Entry& e, const CDXYRect& r);
    void AddDeclared(Entry& e);
    // Takes the marks of `top`'s subtree.
    void TakeMarks(CSurf* top);
    // A marked surf: its subtree is redrawn, the surfs above it are never
    // left out, and what it drew and will draw is damage.
    void MarkTop(CSurf* surf);
    // What a marked surf's subtree will draw; false when not known.
    bool Predict(CSurf* surf, CDXYRect* out);
    void AddRect(const CDXYRect& r);
    // The damage is not known: the frame is whole.
    void Unknown();
    void Plan();
    bool Inside(const CDXYRect& r) const;
    // Whether an unmarked surf drew within what it drew before.
    bool Unchanged(const CDXYRect& paint, bool anywhere, const CDXYRect& old, bool hadPaint, bool hadAnywhere) const;
    void Escape(CSurf* surf, const CDXYRect& paint, bool marked);
    void ClearFrameBits();

    bool m_active = false;
    bool m_whole = true;
    int m_width = 0;
    int m_height = 0;
    int m_layout = 0;
    int m_pass = -1;
    uint16_t m_serial = 0;
    std::vector<CDXYRect> m_raw;
    std::vector<CDXYRect> m_rects;
    std::vector<CSurf*> m_flagged; // frame bits to clear at End
    std::vector<Entry> m_stack;
    bool m_escaped = false;
    int m_escapeType = -1;
    uint32_t m_escapeId = 0;
    // What a frame that gave way was to redraw, for the next one.
    std::vector<CDXYRect> m_carried;
    bool m_carriedUnknown = false;
    // What marked surfs drew in the frame so far (window pixels).
    std::vector<CDXYRect> m_drawnMarked;
    // The surfs drawn over the tree in the last frame and what they drew.
    struct Over {
        CSurf* surf;
        CDXYRect paint;
        bool anywhere;
    };
    std::vector<Over> m_lastOver;
    std::vector<CSurf*> m_over;
};

class CSurfTextAtlas;
// A text atlas is about to be drawn with `matrix` by the surf being drawn:
// the damage learns where (nothing without ds->damage).
void SurfNoteAtlasArea(CSurfDrawState* ds, const CSurfTextAtlas* atlas, const float* matrix);

// The scope of one surf's drawing for the frame's page cache and damage
// (ds->pageCache, ds->damage; either may be null). Every Draw opens one
// before it draws, unless it calls CSurf::Draw, which does.
class CSurfDrawScope {
public:
    CSurfDrawScope(CSurf* surf, const float* parentMatrix, CSurfDrawState* ds, const CClipStack* clip);
    ~CSurfDrawScope();
    CSurfDrawScope(const CSurfDrawScope&) = delete;
    CSurfDrawScope& operator=(const CSurfDrawScope&) = delete;

private:
    CSurfPageCache* m_cache;
    CSurfDamage* m_damage;
};
