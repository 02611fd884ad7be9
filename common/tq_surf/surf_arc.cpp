/*
 * Draws three kinds of arc surface, all created by one factory function. Two of them render the
 * ring on the CPU into a texture and draw it on a quad: one stores plain coverage that is tinted
 * at draw time, the other bakes colour ranges into the texels. The third keeps a triangle fan in a
 * GL buffer and hands the ring's angles and edges to a shader as parameters. Records and
 * animations only change fields and mark the texture or fan stale; the next DrawContent rebuilds
 * it, so the GL objects are made while drawing.
 */
#include "tq_surf/surf_arc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"

namespace {

// The texture code of arcs 1 and 2 works with this value of pi; the ring's
// end angles depend on it to the last texel.
constexpr double kTexturePi = 3.1415915;
// Full precision is enough for the fan of CSurfArc3, whose angles need not agree with the texture
// code above.
constexpr double kPi = 3.14159265358979323846;

// Style bit that makes CSurfArc1 add its colour to what is behind it instead of covering it.
constexpr uint32_t kAdditiveStyle = 0x40000;
// A layout rectangle of the arc: texture and buffers are made for it.

CSurf* CreateArc(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    switch (typeCode) {
    case kSurfTypeArc:
        return new CSurfArc1(parent, id, rect0, rect1);
    case kSurfTypeArcRing:
        return new CSurfArc2(parent, id, rect0, rect1);
    case kSurfTypeArcGauge:
        return new CSurfArc3(parent, id, rect0, rect1);
    default:
        return nullptr;
    }
}

// Side of the square texture for radius R: 2R + 1 rounded up to a multiple
// of 4, with the centre at side / 2 - 1.
int TextureSide(int radius)
{
    // Radius 9 gives 20 with the centre at 9, radius 10 gives 24 with the centre at 11. Both leave
    // room for the ring on all sides, since the outer ramp has already reached 0 at a distance of
    // radius + 1.
    return (2 * radius + 1 + 3) & ~3;
}

// Coverage of a ring texel at distance d (sixteenths of a pixel) from the
// centre: full between the radii (sixteenths), a one-pixel ramp outside
// each edge.
int RingAlpha(int d, int outer, int inner)
{
    // With outer = 160 (10 pixels) and inner = 96, d = 120 is full. On the outer ramp d = 168
    // gives (160 - 168 + 16) * 16 = 128, and on the inner ramp d = 88 gives the same. At d equal
    // to a radius the ramp yields 256, hence the clamp to 255.
    if (inner < d && d < outer)
        return 255;
    if (outer <= d && d < outer + 16)
        return std::min(255, (outer - d + 16) * 16);
    if (inner - 16 < d && d <= inner)
        return std::min(255, (d - inner + 16) * 16);
    return 0;
}

// The same ramp around a disc: full inside `radius`, fading over one pixel.
int DiscAlpha(int d, int radius)
{
    if (d < radius)
        return 255;
    if (d < radius + 16)
        return std::min(255, (radius - d + 16) * 16);
    return 0;
}

// Maps any angle to 0..359. The second modulo is needed because % keeps the sign: -90 becomes -90
// + 360 = 270, while 360 becomes 0.
int NormalizeDegrees(int degrees)
{
    return ((degrees % 360) + 360) % 360;
}

// A round end: a disc of `radius16` sixteenths at angle `degrees` on the
// ring's mid radius, written over the image where it covers more.
void StampRoundEnd(CAlphaMAP* map, int centre, double mid, int radius16, double degrees)
{
    const double a = degrees * kTexturePi / 180.0;
    const double cx = centre + std::cos(a) * mid;
    // Image rows grow downwards, so the sine is subtracted; RenderRing flips dy in the same way,
    // which keeps the ends on the ring's own angles.
    const double cy = centre - std::sin(a) * mid;
    // Whole pixels of the radius, plus room for the one-pixel fade and for the truncation of the
    // centre to int. The loops clip this box to the map.
    const int reach = radius16 / 16 + 2;
    const int side = map->GetWidth();
    for (int y = std::max(0, int(cy) - reach); y <= std::min(side - 1, int(cy) + reach); ++y) {
        for (int x = std::max(0, int(cx) - reach); x <= std::min(side - 1, int(cx) + reach); ++x) {
            const double ex = (x - cx) * 16.0, ey = (y - cy) * 16.0;
            int alpha = DiscAlpha(int(std::sqrt(ex * ex + ey * ey)), radius16);
            uint8_t* p = map->PixelPtr(x, y);
            // Taking the larger coverage rather than the sum leaves no bright seam where the disc
            // overlaps the ring.
            if (alpha > *p)
                *p = uint8_t(alpha);
        }
    }
}

// Angle animations and records rebuild the texture of arcs 1 and 2.
void MarkTextureDirty(CSurf* surf)
{
    // The surface may be drawn through a cache higher up, which holds the old picture too, so both
    // are marked. GetCacheRoot may return null, and then only the surface itself is.
    if (CSurf* cache = surf->GetCacheRoot())
        cache->AddState(SURF_STATE_CACHE_DIRTY);
    surf->AddState(SURF_STATE_CACHE_DIRTY);
    surf->Invalidate();
}

// A texture of side x side in a CGLDIB whose used extent is side - 1.
CGLDIB* MakeRingTexture(uint32_t format, int side, const void* pixels)
{
    // `pixels` must hold side * side texels in `format`: one byte each for GL_ALPHA, four for
    // GL_RGBA.
    uint32_t name = CreateClampedTexture(format, side, side, pixels);
    if (name == kGLNoName)
        return nullptr;
    CGLDIB* texture = new CGLDIB(name, side - 1, side - 1, side, side);
    texture->m_flags |= CGLDIB::kFlagAlpha;
    return texture;
}

// Clears the caller's pointer as well, because PrepareRing takes null as the sign that a texture
// must be made. An already null pointer is fine.
void ReleaseRingTexture(CGLDIB** texture)
{
    if (*texture)
        (*texture)->Release();
    *texture = nullptr;
}

// Steps 1 and 2 of drawing arcs 1 and 2: a texture marked dirty (state
// 0x10000) goes, a missing one is made by `make` (null: nothing to draw),
// and the quad is set to the w x h rectangle. False when there is nothing
// to draw.
template <class Make>
bool PrepareRing(CSurf* surf, const CDXYRect& r, CGLDIB** texture, CVBO** quad, Make make)
{
    // The release must come before the null test below, so that a dirty texture is remade in the
    // same call.
    if (surf->GetState() & SURF_STATE_CACHE_DIRTY)
        ReleaseRingTexture(texture);
    if (!*texture) {
        *texture = make();
        if (!*texture)
            return false;
    }
    // The quad object is made once and then reset on every call, so it follows the current
    // rectangle even while the texture is kept.
    if (!*quad)
        *quad = new CVBO();
    (*quad)->SetTexturedRect(0, 0, r.dx, r.dy, *texture, 0, nullptr);
    // Cleared only on success. When `make` returns null the state stays set and the texture stays
    // null, so the next draw tries again.
    surf->ClearState(SURF_STATE_CACHE_DIRTY);
    return true;
}

// Red is taken from the lowest byte, and the top byte is ignored in favour of an alpha of 1. For
// example 0xFF8000 gives 0, 0.502, 1, 1.
void FloatColor(uint32_t colour, float* out)
{
    out[0] = float(colour & 0xFF) / 255.0f;
    out[1] = float((colour >> 8) & 0xFF) / 255.0f;
    out[2] = float((colour >> 16) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}

} // namespace

// One creator serves the three codes; CreateArc picks the class from the code it is given.
// Surfaces of these types can be made by code only after this has run.
void RegisterSurfArcTypes()
{
    for (int code : {kSurfTypeArc, kSurfTypeArcRing, kSurfTypeArcGauge})
        RegisterSurfType(code, CreateArc);
}

// ---- CSurfArc1 ----------------------------------------------------------------

CSurfArc1::CSurfArc1(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeArc)
{}

CSurfArc1::~CSurfArc1()
{
    ReleaseTexture();
    delete m_pQuad;
    m_pQuad = nullptr;
}

void CSurfArc1::ReleaseTexture()
{
    ReleaseRingTexture(&m_pTexture);
}

void CSurfArc1::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    uint32_t c0 = msg->GetColor();
    uint32_t c1 = msg->GetColor();
    int thickness = msg->GetU8();
    int start = msg->GetS16();
    int sweep = msg->GetS16();
    // An identical record keeps the texture and causes no redraw. The comparison comes after all
    // five reads, so the message is left at the same position either way.
    if (c0 == m_color[0] && c1 == m_color[1] && thickness == m_thickness && start == m_start && sweep == m_sweep)
        return;
    m_color[0] = c0;
    m_color[1] = c1;
    m_thickness = thickness;
    m_start = start;
    m_sweep = sweep;
    AddState(SURF_STATE_REDRAW | SURF_STATE_CACHE_DIRTY);
    if (GetState() & SURF_STATE_DRAWN)
        Invalidate();
}

// Start and sweep are not written here, even for ms = 0: the new value reaches the field through
// ApplyAnimation, which also marks the texture dirty.
void CSurfArc1::SetProperty(int property, int value, uint32_t ms)
{
    if (property == SURF_ARC_PROP_START)
        Animate(SURF_ARC_ANIM_START, m_start, value, ms, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
    else if (property == SURF_ARC_PROP_SWEEP)
        Animate(SURF_ARC_ANIM_SWEEP, m_sweep, value, ms, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
    else
        CSurf::SetProperty(property, value, ms);
}

void CSurfArc1::ApplyAnimation(CSurfAnimation* animation)
{
    switch (animation->GetKind()) {
    case SURF_ARC_ANIM_START:
        m_start = animation->GetCurrent();
        break;
    case SURF_ARC_ANIM_SWEEP:
        m_sweep = animation->GetCurrent();
        break;
    default:
        CSurf::ApplyAnimation(animation);
        return;
    }
    MarkTextureDirty(this);
}

// Renders coverage only, so the colour can change without a new image. Angles are in degrees,
// counter-clockwise from the right. Returns null for a radius below 2.
std::unique_ptr<CAlphaMAP> CSurfArc1::RenderRing(int w, int h, int thickness, int start, int sweep)
{
    int R = std::min(w, h) / 2;
    int t = thickness;
    constexpr int kMaxRadius = (kMaxTextureSide - 2) / 2;
    if (R > kMaxRadius) {
        // A radius above the cap is reduced and the thickness shrinks in the same proportion, so
        // the quad, stretched to the full rectangle, shows the ring with its intended proportions.
        // The 64-bit product avoids overflow.
        t = int(int64_t(thickness) * kMaxRadius / R);
        R = kMaxRadius;
    }
    if (R < 2)
        return nullptr;
    const int r = R - t;
    start = NormalizeDegrees(start);
    const int side = TextureSide(R);
    auto map = std::make_unique<CAlphaMAP>(side, side);
    const int c = side / 2 - 1;
    const double end = double(start) + double(sweep);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int dx = x - c, dy = c - y;
            // Multiplying the squared distance by 256 makes the root come out in sixteenths of a
            // pixel, the unit RingAlpha expects.
            int alpha = RingAlpha(ISqrt(256 * (dx * dx + dy * dy)), 16 * R, 16 * r);
            if (alpha == 0)
                continue;
            double a = std::atan2(double(dy), double(dx)) * 180.0 / kTexturePi;
            if (a < 0)
                a += 360.0;
            // `start` lies in 0..359 but `end` may pass 360. Start 300 with sweep 120 ends at 420,
            // so only angles between 60 and 300 are outside. With sweep 360 the end is 660, the
            // gap from 300 to 300 is empty, and the full ring is drawn.
            bool outside = end >= 360.0 ? (end - 360.0 < a && a < start) : (a < start || a > end);
            if (!outside)
                *map->PixelPtr(x, y) = uint8_t(alpha);
        }
    }
    // Round ends of half the thickness on the ring's middle line.
    const double mid = (R + r) / 2.0;
    // 8 * t sixteenths are t / 2 pixels: a thickness of 10 gets discs of radius 5, which span the
    // band exactly from r to R.
    StampRoundEnd(map.get(), c, mid, 8 * t, start);
    StampRoundEnd(map.get(), c, mid, 8 * t, end);
    return map;
}

void CSurfArc1::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    CDXYRect r = GetBlendedRect(ds);
    if (r.dx <= 0 || r.dy <= 0 || alpha <= 0)
        return;
    auto make = [&]() -> CGLDIB* {
        std::unique_ptr<CAlphaMAP> ring = RenderRing(r.dx, r.dy, m_thickness, m_start, m_sweep);
        return ring ? MakeRingTexture(GL_ALPHA, ring->GetWidth(), ring->GetBits()) : nullptr;
    };
    if (!PrepareRing(this, r, &m_pTexture, &m_pQuad, make))
        return;
    // From here on the texture and quad exist, as PrepareRing returned true.
    UpdateMatrix(matrix, ds);
    // The colour is chosen at draw time from the layout, so switching layouts needs no new
    // texture.
    const int dst = (m_style & kAdditiveStyle) ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA;
    if (g_pShaderText)
        g_pShaderText->Draw(ds, m_model, alpha, int(m_color[ds->layout == 1 ? 1 : 0]), m_pQuad->m_buffer,
                            m_pTexture->m_texture, GL_ONE, dst);
}

// ---- CSurfArc2 ----------------------------------------------------------------

CSurfArc2::CSurfArc2(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeArcRing)
{}

CSurfArc2::~CSurfArc2()
{
    ReleaseTexture();
    delete m_pQuad;
    m_pQuad = nullptr;
}

void CSurfArc2::ReleaseTexture()
{
    ReleaseRingTexture(&m_pTexture);
}

// Unlike CSurfArc1, every record marks the texture dirty, without comparing it with the current
// values.
void CSurfArc2::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    m_thickness = std::clamp(int(msg->GetU32()), -kMaxThickness, kMaxThickness);
    uint32_t count = msg->GetU32();
    m_rangeCount = 0;
    // Ranges beyond the 16 kept are read and dropped whole, so that the
    // records after this one are read from their own start. A count the
    // message cannot hold ends at the first short read.
    for (uint32_t i = 0; i < count && !msg->GetError(); ++i) {
        Range range;
        range.start = int(msg->GetU32());
        range.end = int(msg->GetU32());
        range.startColor = msg->GetColor();
        range.endColor = msg->GetColor();
        // The error test is repeated after the reads, so a range cut short by the end of the
        // message is not stored.
        if (!msg->GetError() && m_rangeCount < kMaxRanges)
            m_ranges[m_rangeCount++] = range;
    }
    AddState(SURF_STATE_REDRAW | SURF_STATE_CACHE_DIRTY);
    if (GetState() & SURF_STATE_DRAWN)
        Invalidate();
}

void CSurfArc2::SetProperty(int property, int value, uint32_t ms)
{
    // Range properties are spaced SURF_ARC_PROP_START apart; values between the steps or outside
    // the bounds go to the base class.
    if (property < SURF_ARC_PROP_RANGE_FIRST || property > SURF_ARC_PROP_RANGE_LAST ||
        property % SURF_ARC_PROP_START != 0) {
        CSurf::SetProperty(property, value, ms);
        return;
    }
    // Two animation kinds belong to each range, start then end. The property three steps after the
    // first gives index 3: range 1, its end. These bounds are the only check on the index, so
    // SURF_ARC_PROP_RANGE_LAST has to match the size of m_ranges.
    const int kind = SURF_ARC_ANIM_RANGE_FIRST + (property - SURF_ARC_PROP_RANGE_FIRST) / SURF_ARC_PROP_START;
    const int index = kind - SURF_ARC_ANIM_RANGE_FIRST;
    const Range& range = m_ranges[index / 2];
    Animate(kind, index % 2 ? range.end : range.start, value, ms, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
}

void CSurfArc2::ApplyAnimation(CSurfAnimation* animation)
{
    const int kind = animation->GetKind();
    if (kind < SURF_ARC_ANIM_RANGE_FIRST || kind > SURF_ARC_ANIM_RANGE_LAST) {
        CSurf::ApplyAnimation(animation);
        return;
    }
    // Reverses the mapping of SetProperty: an even index is a start, an odd one an end.
    const int index = kind - SURF_ARC_ANIM_RANGE_FIRST;
    Range& range = m_ranges[index / 2];
    (index % 2 ? range.end : range.start) = animation->GetCurrent();
    MarkTextureDirty(this);
}

// 3600 is kept as it is, so a range of 0 to 3600 stays a full circle instead of shrinking to 0 to
// 0. Other values wrap: -100 becomes 3500 and 3700 becomes 100.
int CSurfArc2::NormalizeTenths(int tenths)
{
    if (tenths >= 0 && tenths <= 3600)
        return tenths;
    return int(((int64_t(tenths) % 3600) + 3600) % 3600);
}

// Fills `pixels` with side * side texels, coverage in the top byte and colour below. Returns false
// for a radius below 2, leaving the outputs untouched. `table` belongs to the caller and carries
// over between calls.
bool CSurfArc2::RenderRing(int w, int h, int thickness, const Range* ranges, int count, DistanceTable* table,
                           std::vector<uint32_t>* pixels, int* side)
{
    int R = std::min(w, h) / 2;
    int t = thickness;
    if (R > 0) {
        t = int(int64_t(thickness) * std::min(R, kMaxRadius) / R);
        R = std::min(R, kMaxRadius);
    }
    if (R < 2)
        return false;
    // Every inner radius below 0 draws a disc, and every one beyond the
    // texture's corners no inner edge: held to those, the result is the
    // same for any thickness and 16 * r fits.
    const int r = int(std::clamp<int64_t>(int64_t(R) - t, -1, 4 * kMaxRadius));
    const int n = TextureSide(R);
    const int c = n / 2 - 1;
    // |dx| and |dy| reach n / 2 on the far edges.
    const int span = n / 2 + 1;
    // One quadrant of distances serves all four, as the lookup uses |dx| and |dy|. The table
    // depends on the size alone, so an animated angle rebuilds the pixels without new square
    // roots.
    if (table->side != span) {
        table->side = span;
        table->d.resize(size_t(span) * size_t(span));
        for (int row = 0; row < span; ++row) {
            for (int col = 0; col < span; ++col)
                table->d[size_t(row) * size_t(span) + size_t(col)] = ISqrt(256 * (col * col + row * row));
        }
    }

    int starts[kMaxRanges], ends[kMaxRanges];
    // Keeps the loops inside the two fixed arrays above, whatever count is passed.
    count = std::clamp(count, 0, int(kMaxRanges));
    for (int i = 0; i < count; ++i) {
        starts[i] = NormalizeTenths(ranges[i].start);
        ends[i] = NormalizeTenths(ranges[i].end);
    }

    // Texels that no range covers keep this 0 and stay transparent.
    pixels->assign(size_t(n) * size_t(n), 0);
    *side = n;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const int dx = x - c, dy = c - y;
            const int d = table->d[size_t(std::abs(dy)) * size_t(span) + size_t(std::abs(dx))];
            const int alpha = RingAlpha(d, 16 * R, 16 * r);
            if (alpha == 0)
                continue;
            // Tenths of a degree, the unit of the ranges, brought to 0..3599 by the next step.
            int a = int(std::atan2(double(dy), double(dx)) * 1800.0 / kTexturePi);
            if (a < 0)
                a += 3600;
            for (int i = 0; i < count; ++i) {
                const int s = starts[i], e = ends[i];
                int spanTenths, offset;
                if (e >= s) {
                    if (a < s || a > e)
                        continue;
                    spanTenths = e - s;
                    offset = a - s;
                } else {
                    // The range wraps past 0.
                    if (a > e && a < s)
                        continue;
                    // For a range from 3500 to 100 the span is 100 - 3500 + 3600 = 200. An angle
                    // of 50 lies 50 - 3500 + 3600 = 150 into it.
                    spanTenths = e - s + 3600;
                    offset = a < s ? a - s + 3600 : a - s;
                }
                // Position in the range as 0..255: 450 tenths into a span of 900 give 127. A range
                // whose start equals its end has span 0 and takes the start colour, which avoids
                // dividing by zero.
                const int l = spanTenths > 0 ? offset * 255 / spanTenths : 0;
                uint32_t colour = 0;
                for (int shift = 0; shift <= 16; shift += 8) {
                    const uint32_t from = (ranges[i].startColor >> shift) & 0xFF;
                    const uint32_t to = (ranges[i].endColor >> shift) & 0xFF;
                    // The weights add up to 255, so l = 0 gives the start colour exactly and l =
                    // 255 the end colour.
                    colour |= ((from * uint32_t(255 - l) + to * uint32_t(l)) / 255) << shift;
                }
                (*pixels)[size_t(y) * size_t(n) + size_t(x)] = (uint32_t(alpha) << 24) | colour;
                // The first range that contains the angle wins, so where ranges overlap the lower
                // index is seen.
                break;
            }
        }
    }
    return true;
}

void CSurfArc2::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    CDXYRect r = GetBlendedRect(ds);
    if (r.dx <= 0 || r.dy <= 0 || alpha <= 0)
        return;
    auto make = [&]() -> CGLDIB* {
        std::vector<uint32_t> pixels;
        int side = 0;
        if (!RenderRing(r.dx, r.dy, m_thickness, m_ranges, m_rangeCount, &m_distances, &pixels, &side))
            return nullptr;
        // `pixels` is local to the lambda, so the texture has to be filled from it before the
        // lambda returns.
        return MakeRingTexture(GL_RGBA, side, pixels.data());
    };
    if (!PrepareRing(this, r, &m_pTexture, &m_pQuad, make))
        return;
    UpdateMatrix(matrix, ds);
    // The texels hold colour that is not multiplied by coverage, so the blend has to apply the
    // source alpha itself.
    if (g_pShaderTexture)
        g_pShaderTexture->Draw(ds, m_model, alpha, m_pQuad->m_buffer, m_pTexture->m_texture, GL_TRIANGLE_STRIP, 4,
                               GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// ---- CSurfArc3 ----------------------------------------------------------------

CSurfArc3::CSurfArc3(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeArcGauge)
{}

CSurfArc3::~CSurfArc3()
{
    ReleaseBuffer();
}

// Queues the buffer for release instead of deleting it on the spot. The reset of m_buffer is what
// makes DrawContent build a new one.
void CSurfArc3::ReleaseBuffer()
{
    GetGLReleaseQueues().ReleaseBuffer(m_buffer);
    m_buffer = kGLNoName;
}

void CSurfArc3::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    uint32_t blend = msg->GetU32();
    // Kinds other than 1 and 2 are treated as 0.
    m_blendKind = blend == 1 ? 1 : (blend == 2 ? 2 : 0);
    m_flags = msg->GetU32();
    m_reserved = msg->GetS16();
    m_thickness = msg->GetS16();
    m_fade = msg->GetS16();
    // The record holds whole degrees and the fields hold tenths, so 90 is stored as 900.
    m_start = msg->GetS16() * 10;
    m_sweep = msg->GetS16() * 10;
    m_innerAlpha = msg->GetS16();
    int count = msg->GetS16();
    // A count of 0 or less has no stops; the record holds nothing more.
    m_stops.clear();
    for (int i = 0; i < count; ++i) {
        uint32_t colour = msg->GetColor();
        if (msg->GetError())
            break;
        m_stops.push_back(colour);
    }
    // Size, thickness, fade, flags and stops are built into the fan, so changing one of them needs
    // a rebuild. Start and sweep are passed to the shader on each draw and need only Invalidate.
    m_rebuild = true;
    Invalidate();
}

void CSurfArc3::SetProperty(int property, int value, uint32_t ms)
{
    switch (property) {
    case SURF_ARC_PROP_START:
    case SURF_ARC_PROP_SWEEP: {
        // Widened before the multiplication, so a large value is clamped to the int range instead
        // of overflowing.
        const int tenths = ClampInt64ToInt(int64_t(value) * 10);
        const bool start = property == SURF_ARC_PROP_START;
        int& field = start ? m_start : m_sweep;
        if (ms > 0) {
            Animate(start ? SURF_ARC_ANIM_START : SURF_ARC_ANIM_SWEEP, field, tenths, ms, 0, SURF_CURVE_LINEAR, 1, 0, 0,
                    nullptr);
        } else {
            field = tenths;
            Invalidate();
        }
        return;
    }
    case SURF_ARC_PROP_COLOR:
        if (int(ms) <= 0) {
            // An immediate change gives all stops the one colour but keeps their number, on which
            // the fan's angles depend.
            std::fill(m_stops.begin(), m_stops.end(), uint32_t(value));
            m_rebuild = true;
            Invalidate();
        } else if (!m_stops.empty()) {
            StopAnimation(SURF_ARC_ANIM_COLOR, 2);
            // The animation starts from the first stop's colour, and ApplyAnimation writes each
            // step to all stops, so a gradient becomes a single colour from the first step on.
            AnimateColor(SURF_ARC_ANIM_COLOR, m_stops[0], uint32_t(value), ms, 0);
        }
        break;
    default:
        break;
    }
    // Reached for colours too, which the base class therefore also sees; start and sweep have
    // returned above.
    CSurf::SetProperty(property, value, ms);
}

void CSurfArc3::ApplyAnimation(CSurfAnimation* animation)
{
    switch (animation->GetKind()) {
    case SURF_ARC_ANIM_START:
        m_start = animation->GetCurrent();
        break;
    case SURF_ARC_ANIM_SWEEP:
        m_sweep = animation->GetCurrent();
        break;
    case SURF_ARC_ANIM_COLOR:
        std::fill(m_stops.begin(), m_stops.end(), animation->GetCurrentColor());
        m_rebuild = true;
        break;
    default:
        CSurf::ApplyAnimation(animation);
        return;
    }
    Invalidate();
}

// Builds the centre vertex and one rim vertex per stop, so the shader blends neighbouring stops
// across each triangle. Each vertex holds position (3 floats), direction (2), offset from the
// centre in quarter units (2) and colour (4). Fewer than two stops give an empty result, which
// also keeps count - 1 above zero below.
std::vector<float> CSurfArc3::BuildFan(int w, int h, int thickness, int fade, uint32_t flags,
                                       const std::vector<uint32_t>& stops)
{
    const int count = int(stops.size());
    std::vector<float> out;
    if (count < 2)
        return out;
    out.reserve(size_t(count + 1) * kFloatsPerVertex);
    const int half = w / 2;
    float cy;
    int base, span;
    // The open gauge is tested first, so it wins when both flags are set.
    if (flags & kOpenGauge) {
        cy = float(half);
        base = -55;
        span = 290;
    } else if (flags & kHalfGauge) {
        cy = float(h);
        base = -10;
        span = 200;
    } else {
        cy = float(h / 2);
        base = 0;
        span = 360;
    }
    // The fan reaches a tenth beyond the ring's soft outer edge.
    const float o = float(half + thickness / 2 + fade) * 1.1f;
    float colour[4];
    FloatColor(stops[0], colour);
    const float centre[kFloatsPerVertex] = {float(half), cy, 0, 0, 0, 0, 0, colour[0], colour[1], colour[2], 1.0f};
    out.insert(out.end(), centre, centre + kFloatsPerVertex);
    for (int i = 0; i < count; ++i) {
        // Five stops on a full circle fall at 0, 90, 180, 270 and 360, the last meeting the first
        // to close it. Three stops on a half gauge fall at -10, 90 and 190.
        const int degrees = base + span * i / (count - 1);
        const double a = degrees * kPi / 180.0;
        const float cs = float(std::cos(a)), sn = float(std::sin(a));
        FloatColor(stops[size_t(i)], colour);
        const float v[kFloatsPerVertex] = {float(half) + cs * o, cy - sn * o, 0,         cs,        -sn, cs * o / 4.0f,
                                           -sn * o / 4.0f,       colour[0],   colour[1], colour[2], 1.0f};
        out.insert(out.end(), v, v + kFloatsPerVertex);
    }
    return out;
}

void CSurfArc3::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    const CTQRect& lr = m_rect[ds->layout == 1 ? 1 : 0];
    const int w = lr.dx, h = lr.dy;
    // The fan is built in pixels of the layout's rectangle, so a resize or a switch to a layout of
    // another size makes it stale.
    if (w != m_builtSize[0] || h != m_builtSize[1])
        m_rebuild = true;
    if (m_rebuild) {
        ReleaseBuffer();
        m_rebuild = false;
    }
    const int count = int(m_stops.size());
    if (count < 2)
        return;
    if (m_buffer == kGLNoName) {
        std::vector<float> fan = BuildFan(w, h, m_thickness, m_fade, m_flags, m_stops);
        GLuint name = 0;
        glGenBuffers(1, &name);
        // Without a name m_buffer stays empty, so the next draw tries again.
        if (name == 0)
            return;
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(fan.size() * sizeof(float)), fan.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        m_buffer = name;
        m_builtSize[0] = w;
        m_builtSize[1] = h;
    }
    UpdateMatrix(matrix, ds);
    // With a start of 900 and a sweep of 300 the backwards arc begins at 600, so it covers 60 to
    // 90 degrees and the sweep itself stays positive. The 64-bit subtraction cannot overflow.
    const int64_t start = (m_flags & kSweepBackwards) ? int64_t(m_start) - m_sweep : m_start;
    // The program divides by the fade: a record's fade of 0 (a hard edge)
    // is drawn with a sliver of one instead.
    const float fade = m_fade > 0 ? float(m_fade) / 4.0f : 1.0f / 64.0f;
    // Lengths go in as quarters, matching the offsets stored in the fan, and angles as degrees.
    // The vertex count comes from the current stops, so code that changes their number must set
    // m_rebuild, or the draw would not match the buffer.
    if (g_pShaderRoundRect)
        g_pShaderRoundRect->DrawArc(ds, m_model, alpha, m_innerAlpha, float(w / 2) / 4.0f, float(m_thickness) / 4.0f,
                                    fade, float(start) / 10.0f, float(m_sweep) / 10.0f, m_buffer, GL_TRIANGLE_FAN,
                                    count + 1, m_blendKind);
}
