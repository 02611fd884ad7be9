// CSurfScroll: the scrolling container. Its children are the content, drawn
// shifted by the scroll position and clipped to the view; the user moves
// the content by dragging (with momentum after a fling), by the wheel, by
// the scroll bars and by paging, and the controller moves it by property,
// custom-animation, page and jog messages.
//
// Type codes and the record part each reads after the common surf record:
//   all      content width and height of layout 0, then of layout 1 (u32);
//            vertical bar, then horizontal bar, four u32 each: A thickness
//            (bits 24-31), margin (16-23), start inset (8-15), end inset
//            (0-7); B image id; C cap start (8-15), cap end (0-7); D report
//            step (0-15); with record flag 0x2: the initial x, y of layout
//            0, then of layout 1 (u32 each)
//   37       top and bottom clip margins (u16 each)
//   30       per layout: carousel half-width u16, falloff u16, shift u16,
//            alpha at the end u8, rotation u8, scale at the end u16, top
//            fade u16, bottom fade u16, four fade alphas u8; then mode u8,
//            four follower ids u32, dim u8
//   54       stencil corner radius, press delay ms, hold time ms (u32 each)
//
// Scroll positions run from lower = view - max(view, content) up to 0 per
// axis: 0 shows the content's top-left corner.
//
// Reports (first word 0, 32-bit fields): 20202 position (parent, id, the
// root's layout, x, y), 20235 extent after an auto-layout (parent, id,
// layout, width, height), 20204 pointer (parent, id, down, x, y), 20214 jog
// row (id, row, x, y).
//
// Threads: everything runs on the main thread under the root's render lock
// (drawing, input, timers, and the dispatcher's messages). Animation and
// timer calls take the root's animation and timer locks themselves; no lock
// is held across a call into a child. Followers and the header surf are
// kept by id and found again at each use: the controller may delete any
// surf at any time.
//
// Derived views (the desktop view, launcher pages) replace the vertical bar
// drawing (DrawVerticalScrollBar) and set the content size themselves
// (SetContentSize); the protected members are theirs to read.
#pragma once

#include <cstdint>

#include "platform/gfx/gl.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_velocity.h"

class CDIBDC32;
class CScrollBarVBO;
class CVBO;
class CTQMSG;

// Report codes.
constexpr uint16_t SURF_MSG_SCROLL_POSITION = 20202;
constexpr uint16_t SURF_MSG_SCROLL_ROW = 20214;
constexpr uint16_t SURF_MSG_SCROLL_EXTENT = 20235;

// Style bits of a scroll view.
enum : uint32_t {
    SCROLL_STYLE_VERTICAL_BAR = 0x10000,
    SCROLL_STYLE_HORIZONTAL_BAR = 0x20000,
    SCROLL_STYLE_CHILDREN_NO_CLIP = 0x40000,
    SCROLL_STYLE_NO_MOMENTUM = 0x200000,
    SCROLL_STYLE_FOLLOW_LAYOUT = 0x400000,
    SCROLL_STYLE_FOLLOW_PROPORTIONAL = 0x800000,
    SCROLL_STYLE_AUTO_LAYOUT = 0x1000000,
    SCROLL_STYLE_BARS_NO_TAPS = 0x2000000,
    SCROLL_STYLE_PAGING = 0x4000000,
    SCROLL_STYLE_ARROWS = 0x8000000,
    SCROLL_STYLE_BARS_MASTER_ONLY = 0x10000000,
    SCROLL_STYLE_STICKY_CHILD = 0x80000000u, // on a child: a section header
};

// State bits of a scroll view (and 0x40000000 on its children).
enum : uint32_t {
    SCROLL_STATE_RELAYOUT = 0x20000,
    SCROLL_STATE_TIMER = 0x40000,
    SCROLL_STATE_CHILD_PRESSED = 0x10000000,
    SCROLL_STATE_DRAGGED = 0x20000000,
    SCROLL_STATE_CAROUSEL_CHILD = 0x40000000,
};

// Animation kinds.
enum {
    kAnimScrollX0 = 2,
    kAnimScrollX1 = 3,
    kAnimScrollY0 = 4,
    kAnimScrollY1 = 5,
    kAnimBarMaster = 8,
    kAnimBarFade = 19,
    kAnimFadeTop0 = 35,
    kAnimFadeBottom0 = 36,
    kAnimFadeTop1 = 37,
    kAnimFadeBottom1 = 38,
    kAnimUpArrow = 63,
    kAnimDownArrow = 64,
};

// Tracking states of a press.
enum {
    kScrollIdle = 0,
    kScrollPressed = 1,
    kScrollDragging = 2,
    kScrollDragged = 3,
    kScrollThumbY = 4,
    kScrollThumbX = 5,
    kScrollHolding = 6,
};

// Bar fade levels: shown, and at rest (dim, not gone).
constexpr int kBarShown = 255;
constexpr int kBarRest = 64;

// One scroll bar. The vertical bar's thickness is its width and its length
// runs along y; the horizontal bar the other way round.
struct CScrollBarInfo {
    uint32_t imageId = 0;
    int thickness = 0;
    int margin = 0;
    int startInset = 0;
    int endInset = 0;
    int capStart = 0;
    int capEnd = 0;
    int reportStep = 0;
    int thumbLength = 0;
    int enabled = 0;
    CDIBDC32* image = nullptr;
    CScrollBarVBO* thumb = nullptr;
    CVBO* upArrow = nullptr;
    CVBO* downArrow = nullptr;
    CTQRect barRect;
    int thumbOffset = 0;
    int rebuild = 0;
    // Drawn without an image (the desktop view): the strip keeps its full
    // size.
    int drawnMode = 0;
};

// The carousel look of type 30 (per layout); halfWidth 0 = none.
struct CCarouselParams {
    int halfWidth = 0;
    int falloff = 0;
    int shift = 0;
    int rotation = 0;
    int alphaEnd = 0;
    int scaleEnd = 0;
};

// Faded top and bottom edges of type 30 (per layout): heights in pixels and
// alphas of the outer top, inner top, inner bottom and outer bottom edges.
struct CEdgeFadeParams {
    int top = 0;
    int bottom = 0;
    uint8_t alpha[4] = {};
};

// The three quads (top band, view, bottom band) that draw the content
// texture with the faded edges: 18 vertices of x, y, z, u, v, alpha.
class CEdgeFadeVBO {
public:
    static constexpr int kVertices = 18;
    static constexpr int kFloats = 6;

    CEdgeFadeVBO() = default;
    virtual ~CEdgeFadeVBO();
    CEdgeFadeVBO(const CEdgeFadeVBO&) = delete;
    CEdgeFadeVBO& operator=(const CEdgeFadeVBO&) = delete;

    // The vertices for the inputs; pure arithmetic, for the tests too.
    static void MakeVertices(int viewWidth, int viewHeight, int contentHeight, const CEdgeFadeParams& fade, int scrollY,
                             float* out);
    // Nothing when the buffer exists and every input is unchanged.
    void Build(int viewWidth, int viewHeight, int contentWidth, int contentHeight, const CEdgeFadeParams& fade,
               int scrollX, int scrollY);
    uint32_t GetBuffer() const { return m_buffer; }

private:
    uint32_t m_buffer = kGLNoName;
    int m_key[6] = {};
    CEdgeFadeParams m_fade;
};

class CSurfScroll : public CSurf {
public:
    static constexpr int kFollowers = 4;

    CSurfScroll(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);
    ~CSurfScroll() override;

    // CSurf
    int ToRootX(int layout, int x) override;
    int ToRootY(int layout, int y) override;
    int SetLayoutRect(int layout, const CTQRect& rect, int noRedraw) override;
    CDXYRect GetVisibleRect(int layout, const CTQRect& offset) override;
    // The view and its bars (the content draws itself).
    int GetPaintArea(int layout, CDXYRect* area) override;
    int Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds) override;
    int GetCursorKind(int layout, int x, int y, CClipStack* clip) override;
    int OnMouseWheel(int layout, int x, int y, int delta) override;
    int OnGestureMove(int layout, int x1, int y1, int x2, int y2, int value) override;
    int OnPointerMove(int layout, int x, int y, uint32_t buttons) override;
    int OnGestureBegin(int layout, int x1, int y1, int x2, int y2, int value, CClipStack* clip) override;
    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override;
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override;
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void AnimateCustom(uint32_t flags, int a, int b, uint32_t ms) override;
    int EnsureVisible(CSurf* descendant) override;
    bool LeavesOutChild(CSurf* child, int layout) override;
    void SetScrollPosition(int layout, int scrollX, int scrollY, int viewWidth, int viewHeight, int contentWidth,
                           int contentHeight) override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    CSurfAnimation* OnAnimationDone(CSurfAnimation* animation) override;
    int OnAnimationsFinished() override;
    void OnTimer() override;
    void OnGraphicsChanged() override;
    void ScrollTo(int layout, int where) override;
    void ControlPosition(int layout, int mode, int rowHeight, const CTQRect& rect) override;

    // The bars' own drawing, at the draw state's origin = the view's.
    virtual void DrawHorizontalScrollBar(int alpha, const float* matrix, CSurfDrawState* ds);
    virtual void DrawVerticalScrollBar(int alpha, const float* matrix, CSurfDrawState* ds);

    // Sets the content size of one layout and nothing else.
    void SetContentSize(int layout, int width, int height);

    int GetScrollX(int layout) const { return m_scrollX2[L(layout)]; }
    int GetScrollY(int layout) const { return m_scrollY2[L(layout)]; }
    int GetCommittedX(int layout) const { return m_committedX[L(layout)]; }
    int GetCommittedY(int layout) const { return m_committedY[L(layout)]; }
    int GetContentWidth(int layout) const { return m_contentW[L(layout)]; }
    int GetContentHeight(int layout) const { return m_contentH[L(layout)]; }
    int GetTracking() const { return m_tracking; }
    int GetMode() const { return m_mode; }
    int GetBarFade() const { return m_barFade; }
    const CScrollBarInfo& GetBar(int axis) const { return m_bars[axis == 1 ? 1 : 0]; }
    const CCarouselParams& GetCarousel(int layout) const { return m_carousel[L(layout)]; }
    const CEdgeFadeParams& GetEdgeFade(int layout) const { return m_fade[L(layout)]; }
    uint32_t GetFollowerId(int i) const { return i >= 0 && i < kFollowers ? m_followerIds[i] : 0; }
    int GetPressDelay() const { return m_pressDelay; }
    int GetHoldTime() const { return m_holdTime; }
    int GetStencilRadius() const { return m_stencilRadius; }

protected:
    static int L(int layout) { return layout == 1 ? 1 : 0; }
    static int RootLayout();
    // Tells the frame's page cache that a bar's next draw covers w x h at
    // (x, y) from the draw state's origin (the bars come after the
    // children).
    static void NoteBarDrawn(const float* matrix, CSurfDrawState* ds, int x, int y, int w, int h);
    static int XKind(int layout) { return layout == 1 ? kAnimScrollX1 : kAnimScrollX0; }
    static int YKind(int layout) { return layout == 1 ? kAnimScrollY1 : kAnimScrollY0; }

    int ViewW(int l) const { return m_rect[l].dx; }
    int ViewH(int l) const { return m_rect[l].dy; }
    // The lower end of an axis's scroll range (0 when the content fits).
    int LowerX(int l) const;
    int LowerY(int l) const;
    bool Wider(int l) const { return m_contentW[l] > ViewW(l); }
    bool Taller(int l) const { return m_contentH[l] > ViewH(l); }

    // The bar part of the record, and the bar layout for one axis (0
    // vertical, 1 horizontal).
    void ReadBars(CTQMSG* msg);
    void ReadInitialPositions(CTQMSG* msg);
    void LayoutScrollBar(int layout, int axis);
    void UpdateThumbOffset(int layout, int axis);
    void ReleaseBarImage(CScrollBarInfo& bar);
    void DeleteBarBuffers(CScrollBarInfo& bar);

    // Positions: set now (no animation), animate, stop.
    void SetX(int layout, int x);
    void SetY(int layout, int y);
    void AnimateX(int layout, int to, uint32_t ms, int curve);
    void AnimateY(int layout, int to, uint32_t ms, int curve, uint32_t flags = 1);
    bool IsScrollAnimating(int layout);
    void StopScrollAnimations();

    void SendScrollReport(int layout);
    void SendExtentReport(int layout);
    void FadeBars(int target);
    void UpdateArrows(int layout);
    void PinHeader(int layout);
    void MoveFollowers(int layout);
    void FollowOtherLayout(int layout);
    // After an x or y step: reports as the report steps and handshake say.
    void ReportStep(CSurfAnimation* animation, int axis);

    // Input helpers.
    CSurf* FindHeader();
    CDXYRect HitArea(int layout);
    int ChildLocalX(CSurf* child, int layout, int x);
    int ChildLocalY(CSurf* child, int layout, int y);
    void HeaderPoint(CSurf* header, int layout, int x, int y, int* hx, int* hy);
    int HitScrollBar(int layout, int x, int y, int axis);
    void SnapToPage(int layout, int axis, int velocity);
    void CancelChildren(int layout, int x, int y);
    void ReleaseChildren(int layout, int x, int y, bool cancel);
    void TapChildren(int layout);
    // The child whose centre is nearest the view's centre (carousel), or
    // null.
    CSurf* NearestToCentre(int layout);
    int DeliverPress();

    // Drawing helpers.
    void AutoLayout(int layout);
    // Draw's steps. The arrows follow the scroll position, and a layout
    // drawn first after the other one shows its arrows afresh and lays out
    // again.
    void FollowDrawnLayout(int l);
    // The auto-layout of the children and the bars' layout, when asked for.
    void RelayoutIfNeeded(int l);
    // The view's clip, taller by the clip margins when there are any; false
    // (and nothing left pushed) when nothing of it is visible.
    bool PushViewClip(CClipStack* clip, const CDXYRect& drawRect);
    // The content and the children moved by the scroll position (sx, sy),
    // inside the stencil clip when the style asks for one; the view's origin
    // is (originX, originY). 1 when a stencil clip was pushed.
    int DrawClipped(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds, int l, const CDXYRect& r,
                    int sx, int sy, int originX, int originY);
    // The stencil clip of the view when the clip style and the content's
    // overflow (or round corners) call for one; 1 when one was pushed.
    int PushViewStencil(const float* matrix, CSurfDrawState* ds, int l, const CDXYRect& r, int originX, int originY);
    // The children that reach into the view (or the carousel), the text
    // atlas, then the sticky headers over them.
    void DrawScrolledChildren(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds, int l,
                              const CDXYRect& r, int sx, int sy);
    // Whether a child (not sticky) lies wholly outside the area the view
    // of width x height, scrolled by sx, sy, draws its children into: its
    // clip margins above and below included.
    bool ScrolledOut(CSurf* child, int l, int width, int height, int sx, int sy) const;
    // The bars (or arrows) at the view's origin, faded as the bars fade.
    void DrawBars(int alpha, const float* matrix, CSurfDrawState* ds, int originX, int originY);
    void DrawCarousel(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds, int sx);
    void DrawSticky(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds, CSurf* last, int sy,
                    int bottom);
    bool DrawEdgeFaded(int alpha, const float* matrix, CSurfDrawState* ds);

    int m_scrollTypeCode;
    int m_pendingX = 0;
    int m_pendingY = 0;
    int m_scrollX2[2] = {};
    int m_scrollY2[2] = {};
    int m_committedX[2] = {};
    int m_committedY[2] = {};
    int m_contentW[2] = {};
    int m_contentH[2] = {};
    int m_clipTop = 0;
    int m_clipBottom = 0;
    int m_tracking = kScrollIdle;
    int m_trackLayout = 0;
    int m_pressX = 0;
    int m_pressY = 0;
    int m_pressScrollX = 0;
    int m_pressScrollY = 0;
    CSurfVelocity m_velocity;
    CScrollBarInfo m_bars[2]; // vertical, horizontal
    int m_barMaster = 255;
    int m_upAlpha = 0;
    int m_downAlpha = 0;
    uint32_t m_arrowFlags = 0;
    int m_arrowY = -1;
    int m_barFade = kBarRest;
    int m_barFadeTarget = kBarRest;
    int m_reportedX = 0;
    int m_reportedY = 0;
    int m_reportArmed = 1;
    uint32_t m_headerId = 0;
    CCarouselParams m_carousel[2];
    int m_mode = 0;
    uint32_t m_followerIds[kFollowers] = {};
    CEdgeFadeParams m_fade[2];
    CEdgeFadeVBO* m_pFadeBuffer = nullptr;
    int m_stencilRadius = 0;
    int m_pressDelay = 100;
    int m_holdTime = 0;
    uint32_t m_holdStart = 0;
    int m_lastDrawnLayout = -1;
};

// The factory's entries for 5, 30, 37 and 54.
void RegisterSurfScrollTypes();
