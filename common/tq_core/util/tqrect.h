// Integer rectangles, the dirty-rectangle list and the clip stack.
//
// A rectangle is (x, y, dx, dy): it covers the columns x .. x + dx - 1 and the
// rows y .. y + dy - 1. A rectangle with dx < 1 or dy < 1 covers nothing;
// several operations (Intersect in particular) return such rectangles with
// negative extents, and callers test dx < 1 || dy < 1 for "empty".
//
// Edge arithmetic is done in 64 bits, so rectangles from the controller with
// extreme values never overflow; a result that does not fit an int is held at
// the nearest int limit.
//
// Threads: none of these classes lock. A CRectList or CClipStack belongs to
// one drawing pass on one thread.
#pragma once

#include <cstdint>
#include <vector>

class CDXYRect;

class CTQRect {
public:
    CTQRect() = default;
    CTQRect(int x_, int y_, int dx_, int dy_) : x(x_), y(y_), dx(dx_), dy(dy_) {}
    CTQRect(const CTQRect&) = default;
    CTQRect& operator=(const CTQRect&) = default;
    virtual ~CTQRect() = default;

    // (0, 0, dx, dy)
    CDXYRect GetSizeRect() const;

    bool IsEqual(const CTQRect& r) const;
    // x <= px <= x + dx - 1 and y <= py <= y + dy - 1
    bool Contains(int px, int py) const;
    bool ContainsX(int px) const;
    bool ContainsY(int py) const;
    // At least one shared pixel.
    bool Overlaps(const CTQRect& r) const;
    // This rectangle's inclusive corners all lie within r's inclusive spans.
    bool IsInside(const CTQRect& r) const;

    void Offset(int a, int b);
    // x += a, y += b, dx -= 2a, dy -= 2b
    void Inset(int a, int b);
    // Centred shrink; nothing happens when w >= dx (h >= dy).
    void ShrinkWidth(int w);
    void ShrinkHeight(int h);
    void ShrinkSize(int w, int h);

    // Strips of this rectangle; the size is clamped to 0 .. dx (dy).
    CDXYRect TopPart(int h) const;
    CDXYRect BottomPart(int h) const;
    CDXYRect LeftPart(int w) const;
    CDXYRect RightPart(int w) const;

    // The strip of `size` at one side, less `gap` on its inner edge. With
    // `cut` this rectangle then loses the whole `size`.
    CDXYRect SplitTop(int size, int gap, bool cut);
    CDXYRect SplitBottom(int size, int gap, bool cut);
    CDXYRect SplitLeft(int size, int gap, bool cut);
    CDXYRect SplitRight(int size, int gap, bool cut);

    // Per-mille blend towards r: t = 0 gives this rectangle, 1000 gives r.
    CDXYRect Interpolate(const CTQRect& r, int t) const;
    // The largest rectangle of aspect w:h centred in this one.
    CDXYRect FitAspect(int w, int h) const;
    // r clipped to this rectangle. The extents are not clamped at 0: an r
    // wholly left of (above) this one gives a negative width (height).
    CDXYRect Intersect(const CTQRect& r) const;

    int x = 0;
    int y = 0;
    int dx = 0;
    int dy = 0;
};

// The form built from (x, y, dx, dy); every operation that makes a rectangle
// returns one.
class CDXYRect : public CTQRect {
public:
    CDXYRect() = default;
    CDXYRect(int x_, int y_, int dx_, int dy_) : CTQRect(x_, y_, dx_, dy_) {}
    CDXYRect(const CTQRect& r) : CTQRect(r) {}
};

// Built from two inclusive corners: dx = x2 - x1 + 1, dy = y2 - y1 + 1.
class CX12Rect : public CTQRect {
public:
    CX12Rect(int x1, int y1, int x2, int y2);
};

// Rectangle sets (what a frame redraws, what a page keeps). An empty
// rectangle overlaps nothing.
bool RectIsEmpty(const CTQRect& r);
bool RectsOverlap(const CTQRect& a, const CTQRect& b);
// The parts of `from` outside `cut` (up to four bands), appended to `out`.
void SubtractRect(const CTQRect& from, const CTQRect& cut, std::vector<CDXYRect>* out);

// Disjoint dirty rectangles of one software drawing pass. AddRect keeps the
// entries apart by cutting, merging or replacing them; the one exception is
// an added rectangle that swallows the first entry: it replaces that entry
// and removes the later entries it contains, but leaves later entries that it
// only partly covers as they are.
//
// Full: at kMaxRects entries a new rectangle (or a strip cut from an entry)
// is dropped.
class CRectList {
public:
    static constexpr int kMaxRects = 256;

    CRectList() = default;

    void AddRect(const CTQRect& r);
    // (0, 0, 0, 0), reported, for an index outside 0 .. count - 1.
    CDXYRect GetRect(int index) const;
    int GetCount() const { return m_count; }
    void RemoveAll() { m_count = 0; }

private:
    bool Append(int64_t x, int64_t y, int64_t dx, int64_t dy);
    void RemoveAt(int index);
    // Cuts r out of the entries. False when it stopped early at an entry
    // holding r (entries that overlap r may remain then).
    bool Subtract(const CTQRect& r);
    CDXYRect Entry(int i) const { return CDXYRect(m_x[i], m_y[i], m_dx[i], m_dy[i]); }
    void SetEntry(int i, const CTQRect& r);

    int m_x[kMaxRects] = {};
    int m_y[kMaxRects] = {};
    int m_dx[kMaxRects] = {};
    int m_dy[kMaxRects] = {};
    int m_count = 0;
};

// Clip rectangles (root coordinates) of the surf drawing walk, with the
// reflection a mirror surf sets for its children: the mirrored copy is drawn
// flipped about the mirror line (a root y) at alpha x reflection alpha / 255.
//
// A new stack holds one empty entry; Init sets the base entry. Push and
// PushIfVisible at kMaxDepth entries are reported and push nothing; Pop at
// the base entry is reported and keeps it.
class CClipStack {
public:
    static constexpr int kMaxDepth = 256;

    CClipStack() = default;

    void Init(const CTQRect& r);
    void SetReflection(int alpha, int mirrorY);
    int GetReflectionAlpha() const { return m_reflectAlpha; }
    int GetReflectionY() const { return m_reflectY; }

    CDXYRect GetTop() const;
    // The entry Init set: the window (or texture) the walk draws into.
    CDXYRect GetBase() const { return CDXYRect(m_x[0], m_y[0], m_dx[0], m_dy[0]); }
    int GetDepth() const { return m_depth; }

    // Pushes the top entry clipped by r.
    void Push(const CTQRect& r);
    // Pushes r itself, unclipped, when its intersection with the top entry
    // has a positive width or a positive height (either is enough);
    // otherwise pushes (0, 0, 0, 0).
    void PushIfVisible(const CTQRect& r);
    void Pop();

private:
    void Store(int i, const CTQRect& r);

    int m_x[kMaxDepth] = {};
    int m_y[kMaxDepth] = {};
    int m_dx[kMaxDepth] = {};
    int m_dy[kMaxDepth] = {};
    int m_depth = 1;
    int m_reflectAlpha = 0;
    int m_reflectY = 0;
};
