// CSurf: the base of every element of the controller's user interface.
//
// A surf is a node of one retained tree: an id chosen by the controller, a
// type code, a parent and an ordered child list (first child drawn first, at
// the bottom; last child on top), a layout rectangle for each of the two
// layout indexes (in the parent's coordinates, on the 1024 x 576 reference
// screen of that layout), alpha, a style word from the controller, a state
// word kept by the viewer, rotations, a scale rectangle (thousandths) and the
// list of its running animations. Widgets derive from it and override the
// virtual operations; an override does its own part and calls the CSurf
// version for the rest.
//
// Threads: the tree belongs to the main thread while it draws and routes
// input, and to the thread that dispatches controller messages otherwise;
// controller messages that change the tree hold the root's render lock.
// Animation lists change only under the root's animation lock (the animation
// operations below take it themselves). A surf that other threads remove is
// handed to the root's deferred deletion and deleted on the main thread.
//
// Lifetime: parents own and delete their children. Deleting a surf removes
// its timers, its animations and its entry in the root's animating list and
// tells the root to forget it, so a callback (OnTimer, ApplyAnimation,
// OnAnimationDone, OnAnimationsFinished) may delete the surf that raised it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/gfx/gl_name.h"
#include "tq_core/util/tqrect.h"

class CTQMSG;
class CTQString;
class CSurfAnimation;
class CRenderObject;
class CRenderDelegate;
class CClipStack;
class CAlphaDIB;
class CVBO;
class CRoundRectVBO;
class CSurfTextAtlas;
class CSurfIndex;
struct CSurfDrawState;
struct CSurfTextBounds;

// Style bits (controller-chosen). The bits from 0x10000 to 0x40000000 that
// are not named here belong to the widget classes.
enum : uint32_t {
    SURF_STYLE_RENDER_TO_TEXTURE = 0x8,
    // The one low bit that belongs to the widget classes; an atlas root
    // clears it with render-to-texture.
    SURF_STYLE_WIDGET_LOW = 0x10,
    SURF_STYLE_HIDDEN_LAYOUT0 = 0x20,
    SURF_STYLE_HIDDEN_LAYOUT1 = 0x40,
    SURF_STYLE_CLIP_IF_VISIBLE = 0x100,
    SURF_STYLE_NO_STENCIL = 0x200,
    SURF_STYLE_POINTER_REPORTS = 0x400,
    SURF_STYLE_ZOOMABLE = 0x800,
    SURF_STYLE_CURSOR_KIND2 = 0x1000,
    SURF_STYLE_STENCIL_CLIP = 0x2000,
    SURF_STYLE_DIMMABLE = 0x4000,
    SURF_STYLE_CURSOR_KIND4 = 0x8000,
    SURF_STYLE_PRESS_PASSES = 0x80000,
    SURF_STYLE_ATLAS_ROOT = 0x100000,
    SURF_STYLE_SCROLL_OFFSET = 0x80000000u,
};

// State bits (viewer-kept).
enum : uint32_t {
    SURF_STATE_REDRAW = 0x1,
    // On the root: a surf of the tree changed, and a frame of the damage
    // (surf_damage.h) is asked for; the redraw bit asks for a whole frame.
    SURF_STATE_DAMAGED = 0x2,
    SURF_STATE_NO_DRAW = 0x4,
    SURF_STATE_DRAWN = 0x8,
    // 0x20, 0x40, 0x80, 0x100 and 0x200 belong to widget classes: a new
    // surf inherits 0x40 from a parent with 0x20 or 0x40 and 0x100 from one
    // with 0x80; a child-list change sets 0x200 on a surf with 0x80.
    SURF_STATE_RESIZED = 0x800,
    SURF_STATE_PRESSED = 0x1000,
    SURF_STATE_TRANSFORMED = 0x2000,
    SURF_STATE_FROZEN = 0x4000,
    SURF_STATE_CACHE_DIRTY = 0x10000,
    SURF_STATE_CHILDREN_CHANGED = 0x20000,
    SURF_STATE_JOG_FIRST = 0x80000,
    SURF_STATE_JOG_OWED = 0x100000,
    SURF_STATE_PRESS_HELD = 0x200000,
    SURF_STATE_TREE_CHANGED = 0x1000000,
    SURF_STATE_ZOOM_PENDING = 0x2000000,
    SURF_STATE_GESTURE = 0x4000000,
    SURF_STATE_SCALE_CHANGED = 0x8000000,
    SURF_STATE_CHECK_VISIBILITY = 0x40000000,
};

// A surf's damage flags (CSurf::GetDamageFlags; surf_damage.h).
enum : uint8_t {
    // Its look or place changed since a frame last took the marks.
    SURF_DAMAGE_MARKED = 0x1,
    // What its subtree drew in the last frame that drew it is kept ...
    SURF_DAMAGE_PAINTED = 0x2,
    // ... and it is not known where (drawn under a reflection, or by a class
    // that does not say where it draws).
    SURF_DAMAGE_ANYWHERE = 0x4,
    // On a root: changes ask for frames of the damage (SURF_STATE_DAMAGED).
    SURF_DAMAGE_TRACKING = 0x8,
    // While a frame is drawn: the surf was marked, and its subtree is
    // redrawn; a surf below it was marked.
    SURF_DAMAGE_TOP = 0x10,
    SURF_DAMAGE_PATH = 0x20,
};

// What a surf's own drawing covers (CSurf::GetPaintArea): nothing, the
// area given, or anywhere.
enum { SURF_PAINT_NONE = 0, SURF_PAINT_AREA = 1, SURF_PAINT_ANYWHERE = 2 };

// The id of a surf the viewer makes for itself and never looks up by id
// (the cursor, a page's backdrop, the camera preview): no controller
// message names it.
constexpr uint32_t kSurfIdUnnamed = 0xFFFFFFFFu;

// What a routed input handler (OnPointerDown, OnPointerUp ...) returns
// when the event is not its own: routing goes on to the next surf.
constexpr int kSurfNotHandled = 2;

// Modes of CSurf::Jog (a widget may read the mode its own way).
enum { SURF_JOG_STOP = -1, SURF_JOG_DOWN = 2, SURF_JOG_UP = 3 };

// Where ScrollTo moves the view: one page toward the top, the bottom, the
// left or the right end.
enum { SURF_SCROLL_PAGE_UP = 0, SURF_SCROLL_PAGE_DOWN = 1, SURF_SCROLL_PAGE_LEFT = 2, SURF_SCROLL_PAGE_RIGHT = 3 };

// Rotation axes of SetRotation and GetRotation.
enum { SURF_AXIS_X = 0, SURF_AXIS_Y = 1, SURF_AXIS_Z = 2 };

// Animation curves.
enum {
    SURF_CURVE_THREE_PHASE = 0,
    SURF_CURVE_DECELERATE = 1,
    SURF_CURVE_LINEAR = 2,
    SURF_CURVE_MOMENTUM = 3,
    SURF_CURVE_FOLLOW = 4,
};

class CSurf {
public:
    // Sets the fields to their initial values; does not link the surf into
    // the parent's child list (the creator does, with AppendChild or
    // PrependChild).
    CSurf(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);
    virtual ~CSurf();

    CSurf(const CSurf&) = delete;
    CSurf& operator=(const CSurf&) = delete;

    // ---- State -------------------------------------------------------
    virtual void SetAlpha(int alpha);
    virtual void SetState(uint32_t state);
    virtual uint32_t GetState();
    virtual void SetPurgeFlags(uint32_t word);
    virtual uint32_t GetPurgeFlags();
    virtual void SetStyle(uint32_t style);
    // Axis 0, 1, 2 = X, Y, Z, both layouts; other axes are ignored.
    virtual void SetRotation(int axis, int degrees);
    // The layout-0 rotation of the axis; 0 for other axes.
    virtual int GetRotation(int axis);

    // The factory's fallback for type codes it does not create itself
    // (widgets with private child types). Base: none.
    virtual CSurf* CreateChild(int typeCode, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);

    // ---- Geometry ----------------------------------------------------
    // (GetRootX (layout, 0), GetRootY (layout, 0), dx, dy).
    virtual CDXYRect GetRootRect(int layout);
    // The layout rectangle, or the target of a running kind-6 animation of
    // that layout, moved by the parent's animated root position.
    virtual CDXYRect GetAnimatedRootRect(int layout);
    // Map a coordinate of this surf to the root; the scroll offset is always
    // subtracted here (scrolling containers override).
    virtual int ToRootX(int layout, int x);
    virtual int ToRootY(int layout, int y);
    // SetLayoutRect with a redraw request.
    virtual int SetRect(const CTQRect& rect, int layout);
    // 1 when the rectangle changed.
    virtual int SetLayoutRect(int layout, const CTQRect& rect, int noRedraw);
    // 1 when the alpha changed.
    virtual int SetAlphaAndRedraw(int alpha, int noRedraw);
    // What the window shows of the root (CSurfRoot::GetWindowArea) in the
    // coordinates of the surf that asked; scrolling containers cut it to
    // their view.
    virtual CDXYRect GetVisibleRect(int layout, const CTQRect& offset);

    // ---- Render objects and their sinks: hooks of the picture widgets (base: none / nothing)
    virtual CRenderObject* GetRenderObject();
    virtual void ReleaseRenderObject();
    // A value asked up the parent chain; the parent's answer, none at the
    // root.
    virtual CRenderDelegate* QueryAncestor(CSurf* asker);
    virtual void SetRenderSink(CRenderDelegate* target);
    virtual int IsChildHidden(CSurf* child);

    // Reads the record part of the widget's type (the surf-record factory
    // calls it after the common record; message 20117 calls it again).
    // Base: reads nothing.
    virtual void InitFromMessage(CTQMSG* msg, uint32_t flags);
    virtual void SetPropertyRect(int kind, int layout, const CTQRect& rect, uint32_t ms);
    virtual void AnimateCustom(uint32_t flags, int a, int b, uint32_t ms);
    virtual void OnControllerData(uint32_t flags, CTQMSG* msg);
    virtual void OnImageData(CTQMSG* msg);
    // Broadcast.
    virtual void UpdateVisibility();
    // Scroll duration in ms that makes the descendant visible, or 0.
    virtual int EnsureVisible(CSurf* descendant);
    // Broadcast.
    virtual void OnDisconnect();
    // The surf leaves the tree for deferred deletion (Detach): work it
    // started that would outlive it ends now, not when the main loop
    // deletes it.
    virtual void OnDetach() {}
    virtual void OnStreamInfo(CTQMSG* msg);
    // Places the surf horizontally in proportion to a scrolling source.
    virtual void SetScrollPosition(int layout, int scrollX, int scrollY, int viewWidth, int viewHeight,
                                   int contentWidth, int contentHeight);
    // Layout 2 is always visible.
    virtual bool IsVisible(int layout);
    // Whether anything the surf draws reaches the window as the tree stands
    // now: false when it or a surf above it is hidden in the layout, told
    // not to draw, hidden or left out (LeavesOutChild) by its parent or
    // transparent, when it is not in `top`'s tree, or when its rectangle
    // lies wholly outside the part of `top` the window shows (the root's
    // window area, CSurfRoot::GetWindowArea, for the root's tree; judged
    // only where nothing above it turns, scales or reflects it).
    // Unlike IsVisible, a fade under way counts by the alpha it has now.
    // The caller holds the render lock (the tree's links and alphas).
    bool CanShowPixels(CSurf* top, int layout);
    // Whether Draw, as the surf stands now, leaves `child` out altogether
    // in the layout (a scroll view's child scrolled wholly out of what the
    // view draws into). False where that is not known before the draw.
    // The caller holds the render lock.
    virtual bool LeavesOutChild(CSurf* child, int layout);
    virtual int GetMaxAlpha();
    // Broadcast.
    virtual void OnGraphicsChanged();

    // ---- Animations (hooks) ------------------------------------------
    // Writes the animation's current value into the property of its kind.
    virtual void ApplyAnimation(CSurfAnimation* animation);
    // 1 while a foreground animation runs.
    virtual int IsAnimating();
    // Called when an animation ends; may return a follow-up that takes its
    // place.
    virtual CSurfAnimation* OnAnimationDone(CSurfAnimation* animation);
    // Deletes the children whose purge word has bit 0; recurses into the
    // others.
    virtual void PurgeChildren();
    virtual int OnAnimationsFinished();
    // Broadcast.
    virtual void SetActive(int flag);
    // Bubble to the parent; 0 at the root.
    virtual int OnChildCommand(CSurf* child);
    virtual int OnChildNotify(CSurf* child);
    virtual void OnTextEntered(int code, const CTQString& text);
    // Called by the root's timer list on the main thread.
    virtual void OnTimer();
    virtual void GetSize(int layout, int* width, int* height);
    virtual int GetHeight(int layout, int availableWidth);
    virtual void ScrollTo(int layout, int where);
    virtual void ControlPosition(int layout, int mode, int value, const CTQRect& rect);
    virtual void OnDataMessage(CTQMSG* msg);
    // Kind 6: the layout rectangle; other kinds: empty.
    virtual CDXYRect GetPropertyRect(int kind, int layout);

    // ---- Child tree --------------------------------------------------
    // Linking and unlinking keep the root's id index (surf_index.h): a
    // subtree linked under a surf of the root's tree joins the index, one
    // unlinked from it leaves. The caller holds the root's render lock.
    //
    // A child already in a child list, or the top of an index, is refused
    // (reported).
    void AppendChild(CSurf* child);
    void PrependChild(CSurf* child);
    // The child, unlinked, or null (reported) when it is not a child.
    CSurf* RemoveChild(CSurf* child);
    // The first child with the id, unlinked, or null.
    CSurf* RemoveChildById(uint32_t id);
    // Every child goes to the root's deferred deletion.
    void DiscardChildren();
    // Unlinks and deletes every child at once (main thread; the root's own
    // teardown).
    void DeleteChildren();
    // The first surf with the id in a depth-first, pre-order walk of the
    // subtree, the surf itself first. Through the root's index for a surf of
    // the root's tree; by walking for any other.
    CSurf* FindSurf(uint32_t id);
    // The index the surf is in (the root's, while it is linked in the root's
    // tree), or null.
    CSurfIndex* GetIndex() const { return m_pIndex; }
    int SwapChildren(CSurf* a, CSurf* b);
    // Swaps the child with the n-th child from the first (end 0) or last
    // (end 1) child.
    int MoveChild(CSurf* child, int end, int n);
    // Orders the children so that a surf draws above the surfs that enclose
    // it.
    void SortChildren();
    void MarkSubtree(uint32_t bits);
    // Prepares the subtree for deferred deletion: no animations, no entry
    // in the animating list, no timers; each surf's OnDetach.
    void Detach();

    // ---- Geometry (non-virtual) ----------------------------------------
    CDXYRect GetRect(int layout) const;
    CDXYRect GetClientRect(int layout) const;
    int GetRootX(int layout, int x);
    int GetRootY(int layout, int y);
    // Where a running kind-6 animation will put the surf, else the layout
    // rectangle.
    CDXYRect GetFinalRect(int layout);
    // 1 when the scale rectangle changed; no redraw request of its own.
    int SetScaleRect(int offsetX, int offsetY, int scaleX, int scaleY);
    CDXYRect GetScaleRect() const { return CDXYRect(m_scale); }

    // Marks the cache root dirty and the surf changed, and asks the root
    // for a frame: of the damage when the root keeps damage, else whole.
    void Invalidate();

    // Set or clear state bits. The main thread's animation steps and the
    // worker's records change one surf's word: each change is one atomic
    // step, so neither loses the other's bits. A root overrides both (it
    // wakes the main loop on a redraw request). A surf's own redraw bit
    // marks it changed.
    virtual void AddState(uint32_t bits)
    {
        if (bits & SURF_STATE_REDRAW)
            NoteChanged();
        m_state.fetch_or(bits);
    }
    virtual void ClearState(uint32_t bits) { m_state.fetch_and(~bits); }

    // ---- Animations ----------------------------------------------------
    void Animate(int kind, int from, int to, uint32_t ms, uint32_t delay, int curve, uint32_t flags, int key,
                 int background, const void* owner);
    void AnimateRect(int layout, int kind, const CTQRect& from, const CTQRect& to, uint32_t flags, uint32_t ms,
                     uint32_t delay, int curve, int background);
    void AnimateColor(int kind, uint32_t fromColor, uint32_t toColor, uint32_t ms, int key);
    void FadeTo(int to, uint32_t ms);
    void ZoomTo(int layout, const CTQRect& rect, uint32_t ms);
    void StartJog(int layout, int kind, int from, int to, int speed, int value);
    void StartDecel(int kind, int from, int velocity, float deceleration, int minimum, int maximum);
    // The caller holds the animation lock.
    void StartTransform(int layout, CSurf* other, int direction, uint32_t flags, uint32_t ms, uint32_t delay, int curve,
                        int background);
    // Layout 2 matches any layout.
    void StopAnimation(int kind, int layout);
    void StopKeyedAnimation(int kind, int key, int layout);
    CSurfAnimation* FindAnimation(int kind);
    CSurfAnimation* FindOtherAnimation(int kind, CSurfAnimation* animation);
    void SetAnimationStart(int64_t time);
    // 0: none left; 1: a foreground animation runs; 2: only background
    // animations remain. The caller (the root's animating list) holds the
    // animation lock.
    int StepAnimations(int64_t time);

    // ---- Surf-record factory (surf_factory.cpp) -------------------------
    // Reads `count` surf records at the message's read position and links
    // each finished subtree under this surf: first (linkFirst != 0) or last.
    // Returns 1 when all were read; 0 when the message cannot be read any
    // further (a record cut short, an absurd child count, nesting beyond
    // kMaxSurfDepth, a type code nothing can build): the caller ends the
    // message there. What was complete stays linked.
    int AddSubSurfaces(CTQMSG* msg, int linkFirst, int count);

    // ---- Drawing (surf_tree_draw.cpp) ----------------------------------
    // Main thread, GL context current, under the root's render lock. The
    // clip stack is in root coordinates; matrices are 4 x 4 column-major.
    //
    // Draws the surf, its content and its children; 1 when it was drawn.
    virtual int Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds);
    // Draw on each child, first to last; a filter surf (type 56) is the last
    // child drawn by this call.
    virtual void DrawChildren(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds);
    // Base: nothing.
    virtual void DrawOverlay(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds);
    // Whether a render-to-texture surf (style 8) without children still
    // draws its content through its texture; base: no, such a surf draws
    // nothing. Widgets whose content is the whole point say yes.
    virtual bool CachesWithoutChildren() const { return false; }
    // The widget's own drawing; base: nothing. The matrix is the surf's own
    // model matrix when it is transformed, else the parent's, with the draw
    // state's offsets still to apply.
    virtual void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds);
    // The surf's rectangle in root coordinates for this pass (blended
    // between the layouts during a transition).
    virtual CDXYRect GetDrawRect(CSurfDrawState* ds);
    // Text-atlas walks: extend the bounds with the text boxes of the
    // subtree, draw the texts into the atlas image (text surfs override).
    virtual void MeasureTextBounds(int layout, int x, int y, CSurfTextBounds* bounds);
    virtual void RenderTextToDib(int layout, int x, int y, int alpha, CAlphaDIB* image);
    // Projection x view for a target of width x height pixels, y downward.
    virtual void GetProjection(float* matrix, int width, int height);

    // GetDrawRect in parent coordinates.
    CDXYRect GetBlendedRect(CSurfDrawState* ds);
    // The model matrix: the parent's, moved by the draw state's offsets and
    // scaled during a layout transition.
    void UpdateMatrix(const float* parentMatrix, CSurfDrawState* ds);
    void UpdateMatrixAt(const float* parentMatrix, CSurfDrawState* ds, int dx, int dy);
    // Turns the model matrix upside down about the line `y` of the surf's
    // own coordinates: the reflection a mirror surf asks its children for.
    void FlipMatrixY(int y);
    // 1 when a stencil clip was pushed (only the outermost one applies).
    int PushStencil(const float* matrix, CSurfDrawState* ds, int flags, int radius);
    void PopStencil(CSurfDrawState* ds);
    // Render-to-texture of the subtree (content and children).
    void CreateTexture(int layout, int dim, int rootX, int rootY, int width, int height, int offsetX, int offsetY,
                       int depthFlag);
    void CreateTexture(int layout, int dim, int depthFlag);
    void RedrawTexture(int layout, int dim, int rootX, int rootY, int width, int height, int offsetX, int offsetY);
    void RedrawTexture(int layout, int dim);
    // The colour after the draw state's tint (unchanged without one).
    uint32_t ApplyTint(const CSurfDrawState* ds, uint32_t colour) const;
    // Deletes the render-to-texture objects (main thread).
    void ReleaseGL();
    const float* GetModelMatrix() const { return m_model; }
    uint32_t GetCacheTexture() const { return m_texture; }
    static float GetNearPlane(int width, int height);
    static float GetFarPlane(int width, int height);

    // Text atlas (on the atlas root, called by text surfs): created on the
    // first text surf that asks, marked for rebuild, nothing.
    void AttachTextAtlas(CSurf* textSurf);
    void UpdateTextAtlas();
    void DetachTextAtlas(CSurf* textSurf);
    CSurfTextAtlas* GetTextAtlas() const { return m_pTextAtlas; }

    // ---- Input routing (surf_input.cpp) --------------------------------
    // Main thread under the root's render lock. x and y are in the surf's
    // own coordinates (the wheel's in root coordinates). The routed handlers
    // return kSurfNotHandled: the event goes on to the next surf; any other
    // value ends the routing. Presses, releases and cancels go to the
    // children topmost first, moves bottom first.
    //
    // 0 none, 1 a reporting surf (style 0x400), 2 style 0x1000, 4 style 0x8000.
    virtual int GetCursorKind(int layout, int x, int y, CClipStack* clip);
    // 1 when a surf took the wheel, else 0.
    virtual int OnMouseWheel(int layout, int x, int y, int delta);
    virtual int OnGestureMove(int layout, int x1, int y1, int x2, int y2, int value);
    virtual int OnPointerMove(int layout, int x, int y, uint32_t buttons);
    virtual int OnGestureBegin(int layout, int x1, int y1, int x2, int y2, int value, CClipStack* clip);
    virtual int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip);
    virtual int OnPointerUp(int layout, int x, int y, uint32_t buttons);
    virtual int OnPointerCancel(int layout, int x, int y);
    // Base: clamps scale and offsets to the zoom limits, stores the scale
    // rectangle and reports it (at most one report per 250 ms). x and y
    // (thousandths of the size) are for overriding classes.
    virtual void SetZoom(int scale, int x, int y, int offsetX, int offsetY, int layout);
    // Four (min, max) pairs: scale x, scale y, x, y.
    virtual void ReadZoomLimits(CTQMSG* msg);
    // Undoes the scale rectangle.
    void UnscalePoint(int x, int y, int* outX, int* outY);
    // SURF_MSG_ZOOM (20223); nothing without a parent.
    void SendZoomReport(int moving);
    // SURF_MSG_POSITION (20207) with the layout rectangle's x and y.
    void SendPositionReport(int layout, int flag);

    // ---- Property messages, batches and jogs (surf_property.cpp) -------
    // Run on the thread that dispatches controller messages, which holds
    // the root's render lock (surf_property.h).
    virtual void SetProperty(int property, int value, uint32_t ms);
    // Axis 0, 1, 2: a linear rotation animation (kinds 20, 21, 22).
    virtual void AnimateRotation(int axis, int degrees, uint32_t ms, uint32_t flags);
    // Mode SURF_JOG_*: stop, down toward targetDown or up toward targetUp;
    // the position is reported each time it moved more than the threshold.
    virtual void Jog(int layout, int mode, int targetDown, int targetUp, int speed, int threshold);
    // Reads an animation batch at the message's read position and starts
    // its entries; returns the batch duration in ms. The caller holds the
    // animation lock.
    int AnimateAsync(CTQMSG* msg);
    // Message 20121: the batch, started together, then the calling thread
    // waits while it plays. Takes the locks itself; the caller must not
    // hold the render lock (the main loop could not draw the batch).
    void OnAnimateMessage(CTQMSG* msg);
    // The two halves of OnAnimateMessage: starting the batch (under the
    // render and animation locks, taken here) returns its duration;
    // waiting for it blocks the calling thread.
    int StartAnimateMessage(CTQMSG* msg);
    static void WaitForAnimateMessage(int durationMs);
    // The controller's answer to a position report (20154).
    void FinishTracking(int layout);

    // ---- Damage (surf_damage.h) -----------------------------------------
    // What the surf's own drawing (its content, and what its Draw adds
    // around the children) covers in the layout, in its own coordinates
    // (0, 0 is the top-left of its rectangle): SURF_PAINT_AREA with *area
    // set, SURF_PAINT_NONE (draws nothing itself) or SURF_PAINT_ANYWHERE.
    // Base: the client rectangle for the classes that draw only inside it
    // and say so by type code (kSurfTypesDrawInside), else none. A class
    // that draws while it says none counts as drawing anywhere.
    virtual int GetPaintArea(int layout, CDXYRect* area);
    // Whether the surf shows what other surfs hold (their pictures): it
    // counts as changed in every frame. Base: no.
    virtual bool ShowsOtherSurfs() { return false; }
    // Any thread: the surf's look or place changed (no frame asked for).
    void NoteChanged() { m_damage.fetch_or(SURF_DAMAGE_MARKED); }
    uint8_t GetDamageFlags() const { return m_damage.load(); }
    // What the subtree drew in the last frame that drew it, in window
    // pixels; false when that is not known (never drawn, or anywhere).
    bool GetPaint(CDXYRect* paint) const;
    // On a root surf: Invalidate asks for frames of the damage rather than
    // whole ones.
    void SetDamageTracking(bool on);

    // ---- Plain accessors -----------------------------------------------
    uint32_t GetId() const { return m_id; }
    int GetTypeCode() const { return m_typeCode; }
    CSurf* GetParent() const { return m_pParent; }
    CSurf* GetFirstChild() const { return m_pFirstChild; }
    CSurf* GetLastChild() const { return m_pLastChild; }
    CSurf* GetNextSibling() const { return m_pNext; }
    CSurf* GetPrevSibling() const { return m_pPrev; }
    int GetAlpha() const { return m_alpha; }
    uint32_t GetStyle() const { return m_style; }
    CSurf* GetCacheRoot() const { return m_pCacheRoot; }
    void SetCacheRoot(CSurf* surf) { m_pCacheRoot = surf; }
    CSurf* GetAtlasRoot() const { return m_pAtlasRoot; }
    void SetAtlasRoot(CSurf* surf) { m_pAtlasRoot = surf; }
    int GetDim() const { return m_dim; }
    int GetTintAmount() const { return m_tintAmount; }
    uint32_t GetTintColor() const { return m_tintColor; }
    void SetTintColor(uint32_t color)
    {
        if (color != m_tintColor)
            NoteChanged();
        m_tintColor = color;
    }
    CDXYRect GetMorphRect() const { return CDXYRect(m_morph); }
    int GetLayoutRotation(int axis, int layout) const;
    void SetScrollOffset(int x, int y)
    {
        if (x != m_scrollX || y != m_scrollY)
            NoteChanged();
        m_scrollX = x;
        m_scrollY = y;
    }
    int GetScrollOffsetX() const { return m_scrollX; }
    int GetScrollOffsetY() const { return m_scrollY; }
    uint32_t GetCreationTick() const { return m_creationTick; }
    CSurfAnimation* GetAnimations() const { return m_pAnimations; }

protected:
    // Checks a layout index from a caller; anything but 0 or 1 is reported
    // and read as 0.
    static int LayoutIndex(int layout);
    void LinkBetween(CSurf* prev, CSurf* next);
    void MarkChildrenChanged();
    void AddAnimation(CSurfAnimation* animation);
    // Deletes now, or marks while StepAnimations walks the list.
    void RemoveAnimation(CSurfAnimation* animation);
    void DeleteAnimations();
    void SweepAnimations();
    void ApplyRotationHalfway(CSurfAnimation* animation);
    // Jog tracking, after a jog animation wrote the x (kinds 23, 24).
    void TrackJog(CSurfAnimation* animation);
    // SURF_MSG_POINTER (20204); without buttons the report has five fields.
    void SendPointerReport(int down, int x, int y, const uint32_t* buttons);
    // Deletes the drawing objects: text atlas, stencil shape, cache quad and
    // the render-to-texture names (the destructor's last step).
    void DeleteDrawObjects();

    // The members are ordered so that no padding falls between them: a page
    // can hold tens of thousands of surfs, and their bytes are what a first
    // page costs in fresh memory.
    int m_typeCode;
    // Fixed for the surf's life: the root's index files surfs by it.
    const uint32_t m_id;
    // The tree links (m_pParent, m_pNext, m_pPrev, m_pFirstChild,
    // m_pLastChild) are written only by the child-tree functions above, which
    // keep the root's id index with them. m_pParent is set at construction
    // to the parent-to-be; the surf is in its child list only once linked.
    CSurf* m_pParent;
    CSurf* m_pCacheRoot = nullptr;
    CSurf* m_pAtlasRoot = nullptr;
    int m_alpha = 255;
    uint32_t m_style = 0;
    CTQRect m_rect[2];
    CSurf* m_pNext = nullptr;
    CSurf* m_pPrev = nullptr;
    CSurf* m_pFirstChild = nullptr;
    CSurf* m_pLastChild = nullptr;
    std::atomic<uint32_t> m_state{0};
    uint32_t m_purge = 0;
    CSurfAnimation* m_pAnimations = nullptr;
    CSurf* m_pNextAnimating = nullptr;
    CTQRect m_scale{0, 0, 1000, 1000};
    CTQRect m_morph;
    // X layout 0, X layout 1, Y layout 0, Y layout 1, Z layout 0, Z layout 1.
    int m_rotation[6] = {};
    int m_scrollX = 0;
    int m_scrollY = 0;
    int m_zoom[3] = {1000, 0, 0};
    uint32_t m_creationTick = 0;
    int m_dim = 0;
    uint32_t m_tintColor = 0;
    int m_tintAmount = 0;

    // Drawing objects kept between frames (main thread).
    float m_model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Width, height and layout the cached texture was made for (2: none).
    int m_texSize[3] = {0, 0, 2};
    // GL names of render-to-texture; kGLNoName while none exists.
    uint32_t m_frameBuffer = kGLNoName;
    uint32_t m_depthBuffer = kGLNoName;
    uint32_t m_texture = kGLNoName;
    uint32_t m_renderBuffer2 = kGLNoName;
    CRoundRectVBO* m_pStencilShape = nullptr;
    CVBO* m_pCacheQuad = nullptr;
    CSurfTextAtlas* m_pTextAtlas = nullptr;

    // Where a press, a pinch or a jog started, and the zoom limits: only
    // the few surfs that are pressed, zoomed or jogged need them, so they
    // are made on the first write rather than carried by every surf.
    struct InputState {
        int trackStartX = 0;
        int trackStartY = 0;
        int trackThreshold = 0;
        int gesture[4] = {};
        int zoomStart[3] = {1000, 0, 0};
        // (max, min) pairs: scale x, scale y, x, y.
        int zoomLimits[8] = {1000, 1000, 1000, 1000, 0, 0, 0, 0};
        int pinchRange[2] = {1000, 20000};
    };
    // The surf's input state, or the initial values before the first
    // write.
    const InputState& GetInputState() const;
    // The surf's input state, made on the first call.
    InputState& EditInputState();
    // Whether a write has made the input state.
    bool HasInputState() const { return m_pInput != nullptr; }

private:
    friend class CSurfAnimatingList;
    friend class CSurfIndex;
    friend class CSurfDamage;

    // FindSurf without the index.
    CSurf* FindSurfByWalk(uint32_t id);

    // Set while StepAnimations runs on this surf; the destructor marks it so
    // the step stops touching the surf.
    struct StepGuard {
        bool deleted = false;
        StepGuard* outer = nullptr;
    };

    std::unique_ptr<InputState> m_pInput;
    // Kept by CSurfIndex.
    CSurfIndex* m_pIndex = nullptr;
    StepGuard* m_pStepGuard = nullptr;
    int m_stepping = 0;
    bool m_animatingLinked = false;
    // SURF_DAMAGE_* (any thread), the frame pass that last wrote m_paint,
    // and what the subtree drew then (main thread, surf_damage.h).
    std::atomic<uint8_t> m_damage{0};
    uint16_t m_paintSerial = 0;
    struct Paint {
        int x = 0, y = 0, dx = 0, dy = 0;
    } m_paint;
};
