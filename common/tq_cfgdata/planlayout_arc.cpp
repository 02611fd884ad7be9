/*
 * Turns a centre, a radius and two angles into a list of plan points, then draws those points and
 * tests hits against them. Draw and HitGeometry both go through EnsurePoints, which fills
 * arcPoints when it is empty; Draw then uploads vertices made from that list if the buffers are
 * not built yet. Offset drops the points and the buffers, while ResetGL drops the buffers alone.
 */
#include "tq_cfgdata/planlayout_arc.h"

#include "tq_core/os/tqfile.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/opengl/shaders_shape.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
// The light cone's apex disc is drawn in this colour.
constexpr int kConeDiscColour = 0xFFC8C8;

} // namespace

CPlanLayoutArc::CPlanLayoutArc() : CPlanLayoutEntity(kPlanKindArc)
{}

CPlanLayoutArc::~CPlanLayoutArc() = default;

bool CPlanLayoutArc::ReadFields(CTQFile& file, int version, int flag)
{
    ResetGL();
    return ReadCommonFields(file, version, flag) && file.ReadValue(&centerX) && file.ReadValue(&centerY) &&
           file.ReadValue(&radius) && file.ReadValue(&startAngle) && file.ReadValue(&endAngle);
}

bool CPlanLayoutArc::WriteFields(CTQFile& file, int version, int flag) const
{
    return WriteCommonFields(file, version, flag) && file.WriteValue(centerX) && file.WriteValue(centerY) &&
           file.WriteValue(radius) && file.WriteValue(startAngle) && file.WriteValue(endAngle);
}

CDXYRect CPlanLayoutArc::GetExtent() const
{
    // A negative radius counts as 0, which leaves a box of 1 by 1 at the centre.
    const int64_t r = std::max(radius, 0);
    const int x1 = ClampInt64ToInt(int64_t(centerX) - r);
    const int y1 = ClampInt64ToInt(int64_t(centerY) - r);
    // The + 1 takes in the far edge: centre 100 with radius 50 gives x1 = 50 and a width of 101,
    // covering 50 to 150. The width is measured from the clamped x1.
    return CDXYRect(x1, y1, ClampInt64ToInt(int64_t(centerX) + r - x1 + 1),
                    ClampInt64ToInt(int64_t(centerY) + r - y1 + 1));
}

void CPlanLayoutArc::Offset(int dx, int dy)
{
    centerX = ClampInt64ToInt(int64_t(centerX) + dx);
    centerY = ClampInt64ToInt(int64_t(centerY) + dy);
    // Points and vertices hold absolute plan coordinates, so a move makes both stale. The next
    // Draw builds them again.
    arcPoints.clear();
    arcBuffer.Release();
    discBuffer.Release();
}

void CPlanLayoutArc::ResetGL()
{
    // arcPoints stays, since it holds plain coordinates and nothing that belongs to the GL
    // context.
    arcBuffer.Forget();
    discBuffer.Forget();
}

std::vector<CPlanPoint> CPlanLayoutArc::MakeArcPoints() const
{
    std::vector<CPlanPoint> pts;
    if (radius <= 0)
        return pts;
    // Larger arcs get finer steps: radius 50 gives 10 degrees, radius 200 gives 2, and from 500 up
    // it stays at 1, which also keeps the loops below from standing still on a step of 0.
    const int step = std::clamp(500 / radius, 1, 10);
    const bool full = startAngle == endAngle;

    // Start modulo 360; the sweep in 1..360 with its direction kept (a
    // downward run goes from the start towards smaller angles).
    const int64_t start = ((int64_t(startAngle) % 360) + 360) % 360;
    // The sign carries the direction: 350 to 10 is -340, a long run downwards, not a short one
    // across 0.
    int64_t sweep = full ? 360 : int64_t(endAngle) - startAngle;
    const bool down = sweep < 0;
    sweep = std::llabs(sweep);
    // Brings 370 down to 10 but keeps 360 as 360, where a plain modulo would make a whole turn
    // empty. The sweep is at least 1 here, as equal angles were given 360 above.
    sweep = (sweep - 1) % 360 + 1;
    const int64_t first = full ? 0 : start;
    // May leave 0..360, as with start 30 and a sweep of 90 downwards, which ends at -60; sine and
    // cosine take that as it is.
    const int64_t end = down ? first - sweep : first + sweep;

    // Room for the stepped points with the division rounded up, plus the centre and the end point.
    pts.reserve(size_t(sweep / step + 3));
    if (!full || IsLightCone())
        pts.push_back({centerX, centerY});
    auto at = [&](int64_t degrees) {
        const double a = double(degrees) * kDegreesToRadians;
        // Truncation works towards the centre on both sides, so radius 50 gives +35 at 45 degrees
        // and -35 at 135.
        return CPlanPoint{ClampInt64ToInt(int64_t(centerX) + int64_t(std::trunc(radius * std::cos(a)))),
                          ClampInt64ToInt(int64_t(centerY) + int64_t(std::trunc(radius * std::sin(a))))};
    };
    if (down) {
        // The end is left out here and added after the loop, since the step need not divide the
        // sweep: 95 degrees in steps of 10 stops at 90 and still needs 95.
        for (int64_t t = first; t > end; t -= step)
            pts.push_back(at(t));
    } else {
        for (int64_t t = first; t < end; t += step)
            pts.push_back(at(t));
    }
    const CPlanPoint last = at(end);
    // On small radii the end can round to the same point as the step before it, and is then not
    // repeated.
    if (pts.empty() || !(pts.back() == last))
        pts.push_back(last);
    return pts;
}

void CPlanLayoutArc::EnsurePoints()
{
    if (arcPoints.empty())
        arcPoints = MakeArcPoints();
}

float CPlanLayoutArc::ArcHeight(int baseZ, int height) const
{
    if (group >= 1 && group <= 3)
        return float(baseZ);
    return HitHeight(baseZ, height);
}

std::vector<float> CPlanLayoutArc::MakeArcVertices(int baseZ, int height) const
{
    // A const method cannot fill the cache, so it works on a list of its own when arcPoints is
    // empty.
    const std::vector<CPlanPoint> pts = arcPoints.empty() ? MakeArcPoints() : arcPoints;
    std::vector<float> v;
    if (pts.empty())
        return v;
    const float z = ArcHeight(baseZ, height);
    if (IsLightCone()) {
        // The centre raised at full colour, the rim on the floor at a fifth.
        v.reserve((pts.size() + 1) * 4);
        // Index 0 is the centre, because MakeArcPoints puts it first for a light cone even when
        // the circle is full.
        for (size_t i = 0; i < pts.size(); ++i) {
            if (i == 0)
                v.insert(v.end(), {float(pts[i].x), float(pts[i].y), z, 1.0f});
            else
                v.insert(v.end(), {float(pts[i].x), float(pts[i].y), float(baseZ), 0.2f});
        }
        v.insert(v.end(), v.begin(), v.begin() + 4);
    } else {
        v.reserve((pts.size() + 1) * 3);
        for (const CPlanPoint& p : pts)
            v.insert(v.end(), {float(p.x), float(p.y), z});
        v.insert(v.end(), v.begin(), v.begin() + 3);
    }
    return v;
}

std::vector<float> CPlanLayoutArc::MakeDiscVertices(int baseZ, int height) const
{
    // Integer division, as in Draw, so that the square and the disc radius agree: radius 50 gives
    // 12 in both.
    const float q = float(radius / 4);
    const float cx = float(centerX);
    const float cy = float(centerY);
    const float z = ArcHeight(baseZ, height);
    return {cx - q, cy + q, z, cx - q, cy - q, z, cx + q, cy + q, z, cx + q, cy - q, z};
}

void CPlanLayoutArc::Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height)
{
    const int lineA = LineAlpha(drawAlpha);
    const int fillA = FillAlpha(drawAlpha);
    if ((lineA <= 0 && fillA <= 0) || g_pShaderFill == nullptr)
        return;
    EnsurePoints();
    if (arcPoints.empty())
        return;
    if (!arcBuffer.IsBuilt())
        arcBuffer.Upload(MakeArcVertices(baseZ, height));
    const int count = int(arcPoints.size());
    if (IsLightCone()) {
        if (!discBuffer.IsBuilt())
            discBuffer.Upload(MakeDiscVertices(baseZ, height));
        // Stays in scope for both draws of the cone, up to the return.
        CPlanDepthWritesOff depth;
        if (fillA > 0 && arcBuffer.IsBuilt())
            g_pShaderFill->DrawWeighted(ctx.state, ctx.view.matrix, fillA, int(FillColour()), arcBuffer.Get(),
                                        GL_TRIANGLE_FAN, count, 16, 0, 1);
        if (lineA > 0 && discBuffer.IsBuilt() && g_pShaderDisc != nullptr) {
            const float q = float(radius / 4);
            g_pShaderDisc->DrawClipped(ctx.state, ctx.view.matrix, lineA, kConeDiscColour, float(centerX),
                                       float(centerY), q - 1.0f, q, discBuffer.Get(), 1);
        }
        // Cone vertices are 16 bytes each, so they must not reach the draws below, which step by
        // 12.
        return;
    }
    if (!arcBuffer.IsBuilt())
        return;
    if (lineA > 0) {
        glLineWidth(kPlanOutlineWidth);
        // count + 1 takes in the repeated first vertex, which for a sector draws the leg from the
        // arc's end back to the centre. The fill goes without it.
        g_pShaderFill->Draw(ctx.state, ctx.view.matrix, lineA, int(LineColour()), arcBuffer.Get(), GL_LINE_STRIP,
                            count + 1, 12, 0, BlendKind());
    }
    if (fillA > 0)
        g_pShaderFill->Draw(ctx.state, ctx.view.matrix, fillA, int(FillColour()), arcBuffer.Get(), GL_TRIANGLE_FAN,
                            count, 12, 0, BlendKind());
}

bool CPlanLayoutArc::HitGeometry(const CPlanViewport& view, int x, int y, int baseZ, int height)
{
    EnsurePoints();
    const float z = HitHeight(baseZ, height);
    std::vector<CPlanPoint> kept;
    kept.reserve(arcPoints.size());
    for (size_t i = 0; i < arcPoints.size(); ++i) {
        CPlanPoint s;
        // A single point that cannot be projected makes the whole arc a miss.
        if (!ProjectToScreen(view, float(arcPoints[i].x), float(arcPoints[i].y), z, &s.x, &s.y))
            return false;
        // The first point is always kept, so kept.back() is valid for the later ones. Closeness on
        // one axis is enough to drop a point: after (100, 100), (140, 102) goes and (101, 103)
        // stays.
        const bool ends = i == 0 || i + 1 == arcPoints.size();
        // Points crowding the previous kept one add nothing to the outline.
        if (!ends && (std::llabs(int64_t(s.x) - kept.back().x) < 1 || std::llabs(int64_t(s.y) - kept.back().y) < 3))
            continue;
        kept.push_back(s);
    }
    // The bounding box turns away most distant positions before the polygon is walked.
    if (!PlanPointBounds(kept.data(), int(kept.size())).Contains(x, y))
        return false;
    return PointInPolygon(kept.data(), int(kept.size()), x, y);
}
