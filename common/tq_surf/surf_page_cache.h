// CSurfPageCache: a frame in which only live pictures changed (a camera
// view's new picture) is drawn from a copy of the rest of the page.
//
// A full frame draws the tree with the cache's hook in the draw state. The
// live surfs (camera views) hand themselves to the cache instead of
// drawing; once the tree and everything over it are drawn, the target is
// copied into the cache's framebuffer and the live surfs are drawn over it
// with the parameters they were given. A frame of new pictures then copies
// the page back (one blit) and draws the live surfs again: the same pixels
// as a full frame, without the rest of the tree.
//
// That holds only while nothing drawn after a live surf covers it. Every
// surf's drawing is a scope (CSurfDrawScope, opened by CSurf::Draw
// and by every Draw that does not call it), which reports the surf's
// rectangle; a surf drawn through a matrix other than the page's, under a
// mirror's reflection, a text atlas, filters and the shell's overlays
// count as drawn anywhere. What a surf draws after a live surf among its
// children (a scroll view's bars, a text atlas, a field's text over its
// caret) may lie anywhere: the cache counts the program's draws
// (shaderdraw::DrawCount) and takes every draw made there as drawn
// anywhere, unless the surf said where with NoteDrawn just before. The
// same holds for draws after the tree (the shell's overlays). A live surf drawn inside a
// stencil clip, a transform, a reflection, a layout transition or a
// render-to-texture ancestor is not taken. When the frame turns out to be
// covered, it must be drawn again without the cache (EndPage says so), and
// later full frames draw live surfs in place and only watch (a probe) until
// one finds nothing over them.
//
// The copy is dropped by the owner on every other change: a full frame
// replaces it.
//
// Threads: the main thread, GL context current, under the root's render
// lock.
#pragma once

#include "platform/gfx/gl.h"
#include "tq_core/util/tqrect.h"
#include "tq_graphics/opengl/drawstate.h"

#include <cstdint>
#include <vector>

class CSurf;

class CSurfPageCache {
public:
    CSurfPageCache() = default;
    ~CSurfPageCache();
    CSurfPageCache(const CSurfPageCache&) = delete;
    CSurfPageCache& operator=(const CSurfPageCache&) = delete;

    // ---- a full frame -----------------------------------------------------
    // Before the tree is drawn into the bound framebuffer (width x height
    // pixels) with the page's matrix. `enabled` false: the frame is drawn
    // as if there were no cache, and the copy is dropped.
    void BeginPage(const float* pageMatrix, int width, int height, bool enabled = true);
    // What the draw state's hook must be for this frame (null: none).
    CSurfPageCache* Hook() { return m_mode == kOff ? nullptr : this; }
    // After the tree and everything over it. True: the frame is complete.
    // False: live surfs were taken out but something drawn later covers
    // them: clear the target and draw the frame again (BeginPage, tree,
    // EndPage): it is drawn without taking them out.
    bool EndPage();
    // Instead of EndPage for a frame left unfinished (never shown): no copy
    // is kept; the next full frame makes one.
    void AbandonPage();

    // ---- a frame of new pictures --------------------------------------------
    // Whether DrawLive can draw a width x height frame.
    bool CanDrawLive(int width, int height) const;
    // The copy into the bound framebuffer, then every live surf that is
    // still in the tree under `root` (found again by id). With `changed`
    // (the ids of the live surfs with new pictures), when no two live
    // surfs share pixels and the views are small beside the window, only
    // those are drawn again, into the cache's copy of the last frame, which
    // then goes to the bound framebuffer.
    //
    // With `shown` as well, when the window can show parts of a frame
    // (SetPartialPresent), only the changed views are drawn, straight into
    // the bound framebuffer (over the page where they do not cover it
    // opaquely), and *shown lists their rectangles (root coordinates,
    // within the frame): the window must show exactly those, over the
    // frame it shows, for the new frame to be on the screen; the rest of
    // the bound framebuffer is left as it was, and no last frame is kept.
    // A window that then cannot show them needs the whole frame: DrawLive
    // again without `changed`. Otherwise *shown is empty and the whole
    // frame is in the bound framebuffer.
    void DrawLive(CSurf* root, const std::vector<uint32_t>* changed = nullptr, std::vector<CDXYRect>* shown = nullptr);
    // Whether the window can show parts of the bound framebuffer alone;
    // taken by the next full frame.
    void SetPartialPresent(bool on) { m_partialPresent = on; }
    // Forgets the copy.
    void Invalidate() { m_valid = false; }
    // A frame drew these rectangles of the bound framebuffer again over
    // the last one (surf_damage.h), with the live surfs in place: the copy
    // takes them where no live surf drew, and is forgotten otherwise.
    void NoteDamaged(const std::vector<CDXYRect>& rects);
    // Whether full frames only watch the live surfs (something was drawn
    // over one): frames of pictures are then whole frames.
    bool IsBlocked() const { return m_blocked; }
    // Deletes the GL names (context current).
    void ReleaseGL();
    int GetLiveCount() const { return int(m_live.size()); }
    // What live surf i covered opaquely when the copy was made.
    CDXYRect GetLiveOpaque(int i) const { return m_live[size_t(i)].opaque; }
    bool IsValid() const { return m_valid; }

    // ---- called while a page is drawn ---------------------------------------
    // A surf starts and ends drawing (CSurfDrawScope, surf_damage.h).
    void Enter(CSurf* surf, const float* parentMatrix, CSurfDrawState* ds, const CClipStack* clip);
    void Leave();
    // A live surf about to draw with these parameters. True: it was taken
    // out of the pass and must draw nothing now. False: it draws in place
    // in place and calls EndLiveArea once it is drawn.
    bool TakeLive(CSurf* surf, int alpha, CClipStack* clip, const float* parentMatrix, const CSurfDrawState* ds);
    void EndLiveArea();
    // What the surf being drawn draws next, until it notes again or a
    // child starts or ends: within this rectangle in root coordinates,
    // drawn with this matrix, moved by a transform of its own or not.
    void NoteDrawn(const CDXYRect& rect, const float* matrix, bool transformed, const CClipStack* clip);
    // The same, for what is drawn anywhere.
    void NoteDrawnAnywhere();
    // The live surf being drawn covered this rectangle (root coordinates)
    // with opaque pixels: a frame of new pictures copies nothing there.
    void NoteOpaque(const CDXYRect& rect);

private:
    enum Mode { kOff, kRecord, kProbe, kReplay, kLive };
    struct Live {
        CSurf* surf;
        uint32_t id;
        int alpha;
        CDXYRect clipTop;
        float matrix[16];
        CSurfDrawState ds;
        size_t firstAfter; // index into m_after of the first rectangle drawn after it
        CDXYRect area;     // what it drew (empty until it drew)
        bool anywhere;
        bool taken;         // out of the pass, drawn over the copy
        CDXYRect opaque;    // covered opaquely when the copy was made
        CDXYRect opaqueNow; // the same, for the draw in progress
    };

    // A surf being drawn; bottom entry: the pass itself (draws after the
    // tree).
    struct Open {
        bool afterLive; // a live surf of its subtree was drawn or taken out
        bool declared;  // its draws since the last event were noted
    };

    bool PlainMatrix(const float* matrix) const;
    // Whether this pass records what is drawn after live surfs.
    bool Watching() const;
    // Adds what was drawn at a place (kEverywhere: anywhere).
    void Record(const CDXYRect& rect, bool anywhere);
    // Takes the draws made since the last event as the open surf's.
    void Flush();
    // Whether a surf drawn after a live surf covers what it drew.
    bool Covered() const;
    bool MakeTarget(int width, int height);
    // Copies a rectangle (root coordinates, y down) between framebuffers;
    // kBound is the one bound for drawing.
    static constexpr GLuint kBound = 0xFFFFFFFFu;
    void Copy(GLuint from, GLuint to, const CDXYRect& rect);
    void DrawOne(Live& live, CSurfPageCache* hook);
    void DrawChanged(CSurf* root, const std::vector<uint32_t>& changed);
    // The changed views into the bound framebuffer alone, listed in
    // *shown; false when none of them is kept here.
    bool DrawChangedInPlace(CSurf* root, const std::vector<uint32_t>& changed, std::vector<CDXYRect>* shown);
    // Adds a rectangle, cut to the frame, to what a partial frame shows.
    void AddShown(const CDXYRect& rect, std::vector<CDXYRect>* shown) const;
    // The page's parts that no live surf covers opaquely.
    std::vector<CDXYRect> Uncovered() const;
    // Whether drawing only the changed views (into the last frame, or
    // shown alone) costs less than drawing every view over the page.
    bool ChangedOnlyPays() const;

    Mode m_mode = kOff;
    bool m_blocked = false; // full frames probe
    bool m_valid = false;
    bool m_usable = true; // this pass
    int m_width = 0;
    int m_height = 0;
    float m_matrix[16] = {};
    std::vector<Live> m_live;
    std::vector<CDXYRect> m_after; // drawn after the first live surf
    int m_area = -1;               // index of the live surf whose area is being drawn
    bool m_disjoint = false;       // no two live surfs share pixels
    bool m_changedOnly = false;    // frames of pictures draw only the changed views
    bool m_screenValid = false;    // m_screen holds the last frame (no parts shown alone)
    bool m_partialPresent = false; // the window can show parts of a frame
    GLuint m_framebuffer = 0;
    GLuint m_colour = 0;
    GLuint m_screen = 0;
    GLuint m_screenColour = 0;
    GLuint m_screenDepth = 0;
    int m_targetWidth = 0;
    int m_targetHeight = 0;
    std::vector<Open> m_open;
    uint64_t m_drawMark = 0; // shaderdraw::DrawCount() at the last event
};
