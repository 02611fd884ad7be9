// The geometry sweep's pages: surfs of every type code the controller can
// name, each on rectangles at the ends of the 32-bit range, with each style
// bit, rotated or scaled now and then, with type parts whose words are
// drawn from a fixed seed among small, medium and extreme values (edge
// widths, bar thicknesses, insets, cell sizes and counts come from there).
// The whole-program sweep (tests/e2e/geometry_sweep_e2e_test.cpp) sends
// them to the viewer; the in-process one (tests/common/tq_media/media/
// surf_geometry_sweep_test.cpp) builds them under a test root and drives
// each surf's input as well. The codes are the wire's, written out; the
// in-process sweep checks that the factory builds none the tables leave
// out.
#pragma once

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "support/test_controller.h"

namespace geometry_sweep {

// x, y, width, height as the records carry them (32-bit).
struct SweepRect {
    int32_t x, y, dx, dy;
};

// Sums of any two of these pass the int range one way or the other: the
// far corners of the range, sizes of 2^31 - 1 that start inside, before or
// after the window, a row (and a column) 2^31 - 1 long that ends inside the
// window, no size, negative sizes (one from the far end back to 0), and the
// meter that once overflowed (no height, its right edge past 2^31). The last is ordinary: the children,
// the type parts and the animations bring the extremes to it.
constexpr SweepRect kRects[] = {
    {0, 0, INT32_MAX, INT32_MAX},
    {-INT32_MAX + 100, -INT32_MAX + 100, INT32_MAX, INT32_MAX},
    {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
    {-(1 << 30), -(1 << 30), INT32_MAX, INT32_MAX},
    {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
    {1140850688, 1140850688, 1056964608, 0},
    {1 << 30, 1 << 30, 1 << 30, 1 << 30},
    {-INT32_MAX + 100, 20, INT32_MAX, 100},
    {20, -INT32_MAX + 100, 100, INT32_MAX},
    {100, 100, INT32_MIN, INT32_MIN},
    {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
    {INT32_MAX, INT32_MAX, INT32_MIN + 1, INT32_MIN + 1},
    {0, 0, 0, 0},
    {50, 40, 200, 100},
};
constexpr int kRectCount = int(sizeof(kRects) / sizeof(kRects[0]));
constexpr int kOrdinaryRect = kRectCount - 1;

// Codes the factory builds under any parent: the plain surf (0) and every
// widget class.
constexpr int kRootCodes[] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 14, 15, 17, 18, 19, 20, 21, 22, 23, 24,
    25, 26, 27, 28, 29, 30, 31, 32, 36, 37, 39, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51,
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72,
};

// Codes only a parent builds (through its CreateChild), each with the
// parents that build it: the bar button under the button bar, the plan
// view's label and overlay under both plan views, the video text under the
// picture surfs and the camera view. Codes 11, 16, 33 and 40 build nothing
// under any parent.
struct ChildCode {
    int code;
    int parents[3];
};
constexpr ChildCode kChildCodes[] = {
    {13, {12, -1, -1}},
    {34, {32, 60, -1}},
    {35, {32, 60, -1}},
    {38, {3, 43, 19}},
};
constexpr int kCodesBuildingNothing[] = {11, 16, 33, 40};

// The tree leaves out a surf without width or height, but a scroll view
// with style 0x40000 draws its children without that test (those it finds
// scrolled out aside): every code is swept again in one that covers the
// window, on the rectangles of no size (kRects' others are drawn anyway).
constexpr int kCodeScroll = 5;
constexpr uint32_t kStyleChildrenUnclipped = 0x40000;
constexpr bool Unclipped(int rect)
{
    return kRects[rect].dx < 1 || kRects[rect].dy < 1;
}
// A parent's rectangle and style: the unclipped scroll view covers the
// window; any other is ordinary.
constexpr int ParentRect(int code)
{
    return code == kCodeScroll ? 0 : kRectCount - 1;
}
constexpr uint32_t ParentStyle(int code)
{
    return code == kCodeScroll ? kStyleChildrenUnclipped : 0;
}

// Style words: none, then each bit alone.
constexpr int kStyleCount = 33;
constexpr uint32_t Style(int i)
{
    return i == 0 ? 0 : 1u << (i - 1);
}

// Which styles a type meets on a rectangle: no style on every one, and
// each bit on one in `every` of them (a different share for each type and
// each `share` below `every`), so that a page stays small. The whole
// viewer takes one quarter, the in-process sweep an eighth of the others.
constexpr bool Swept(int code, int rect, int style, int every = 4, int share = 0)
{
    return style == 0 || (style + rect + code) % every == share;
}

// The ids of a page's surfs: 1 + (rect x kStyleCount + style).
constexpr uint32_t SurfId(int rect, int style)
{
    return 1 + uint32_t(rect * kStyleCount + style);
}

using kestrel_test::RecordWriter;

inline RecordWriter& PutRect(RecordWriter& w, const SweepRect& r)
{
    return w.Rect32(r.x, r.y, r.dx, r.dy);
}

// Type-word fields of a surf record.
constexpr uint32_t kScaleFollows = 1u << 18;
constexpr uint32_t kRotationsFollow = 1u << 19;
constexpr uint32_t kFullAlpha = 255u << 20;
constexpr uint32_t kWideRects = 1u << 28;

// Words of a type part: more than most types read, so that few records
// are cut short (and dropped) for want of bytes.
constexpr int kTypePartWords = 96;

// Type codes whose records name an address, a path or a relay.
constexpr int kCodeCamera = 19;
constexpr int kCodeRelayedPicture = 43;
constexpr int kCodeMovie = 50;
constexpr int kCodeSpectrum = 66;

// Values a type part's words take: small counts and sizes, medium ones,
// and the ends of the 16- and 32-bit ranges that edge widths, bar
// thicknesses, insets and cell sizes must survive.
inline uint32_t TypePartWord(std::mt19937& rng)
{
    static constexpr uint32_t kEdges[] = {0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x40000000, 0xC0000000,
                                          0x7FFF,     0x8000,     0xFFFF,     0x3FFFFFFF, 0x80000001};
    const uint32_t r = rng();
    switch (r % 8) {
    case 0:
    case 1:
    case 2:
    case 3:
        return (r >> 8) % 16;
    case 4:
    case 5:
        return (r >> 8) % 1000;
    default:
        return kEdges[(r >> 8) % (sizeof(kEdges) / sizeof(kEdges[0]))];
    }
}

// A type part for `code`; `zeros` makes it all zeros (a parent that must
// be built). The camera view and the movie read an address or a path
// first: theirs are all zeros (no camera, no file). The spectrum surf's
// source is no address (family 0), the relayed picture's relay a closed
// port on this machine; the rest of theirs is drawn as for any other.
inline void WriteTypePart(RecordWriter& w, int code, std::mt19937& rng, bool zeros = false)
{
    int words = kTypePartWords;
    if (zeros || code == kCodeCamera || code == kCodeMovie) {
        for (int i = 0; i < words; ++i)
            w.U32(0);
        return;
    }
    if (code == kCodeSpectrum) {
        for (int i = 0; i < 4; ++i)
            w.U32(0);
        words -= 4;
    } else if (code == kCodeRelayedPicture) {
        // Not used, port 9, a 64-byte key, the host as an 8-bit string.
        w.U32(0).U32(9);
        for (int i = 0; i < 16; ++i)
            w.U32(0);
        w.U32(9);
        for (char c : {'1', '2', '7', '.', '0', '.', '0', '.', '1', '\0', '\0', '\0'})
            w.U8(uint8_t(c));
        words -= 22;
    }
    for (int i = 0; i < words; ++i)
        w.U32(TypePartWord(rng));
}

// One surf record without children: layout 0 on kRects[rect0], layout 1 on
// kRects[rect1]; every third one rotated and every third one scaled, by
// extreme amounts; record flags drawn.
inline void WriteSurfRecord(RecordWriter& w, uint32_t id, int code, int rect0, int rect1, uint32_t style, int variant,
                            std::mt19937& rng, bool zeroPart = false)
{
    const uint32_t flags = (1u | (rng() & 0xEu)) << 28;
    const bool rotated = variant % 3 == 1;
    const bool scaled = variant % 3 == 2;
    w.U32(id).U32(uint32_t(code) | kFullAlpha | kWideRects | flags | (rotated ? kRotationsFollow : 0) |
                  (scaled ? kScaleFollows : 0));
    PutRect(PutRect(w, kRects[rect0]), kRects[rect1]);
    if (rotated) {
        static constexpr int32_t kDegrees[] = {0, 45, 90, -90, 180, 89, INT32_MAX, INT32_MIN};
        for (int axis = 0; axis < 3; ++axis)
            w.U32(uint32_t(kDegrees[rng() % 8]));
    }
    if (scaled) {
        static constexpr uint16_t kScale[] = {0, 1000, 0x7FFF, 0x8000, 0xFFFF, 1};
        for (int i = 0; i < 4; ++i)
            w.U16(kScale[rng() % 6]);
    }
    w.U32(style);
    WriteTypePart(w, code, rng, zeroPart);
}

// Two plain rectangles (type 1) inside surf `parent`, as the items of one
// tree message (parent id, record): extremes of their own, rounded or
// meters now and then.
inline void WriteChildItems(RecordWriter& w, uint32_t parent, int rect, std::mt19937& rng)
{
    static constexpr uint32_t kChildStyles[] = {0, 0x10000, 0x20000, 0x80000};
    for (uint32_t c = 0; c < 2; ++c) {
        const SweepRect& s = kRects[(rect + 3 + 5 * c) % kRectCount];
        w.U32(parent).U32(parent | (0x40000000u << c)).U32(1 | kFullAlpha | kWideRects);
        PutRect(PutRect(w, s), s);
        w.U32(kChildStyles[rng() % 4]);
        w.U8(0x40).U8(0x80).U8(0xC0).U8(0xC0).U8(0x80).U8(0x40).U8(rng() % 2 ? 12 : 255);
    }
}

} // namespace geometry_sweep
