/*
 * Turns a wall's path of steps into a closed outline, cuts openings where faces of other walls lie
 * on it, and draws and hit-tests the result. Reading fills only the path, so both draw methods
 * return at once until BuildOutline has run. ComputeOverlaps needs the finished outlines of this
 * wall and of the others, because its records name segments by index. The first draw bakes path,
 * outline and records into two GL buffers, which are kept until Offset or ResetGL drops them. Hit
 * tests use the path alone.
 */
#include "tq_cfgdata/planlayout_wall.h"

#include "tq_core/os/tqfile.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/opengl/shaders_shape.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

static_assert(std::endian::native == std::endian::little, "step blocks are copied as they lie in the blob");

namespace {

// Failed checks, as the controller knows them.
constexpr int kLineOverlapGone = 2681;
constexpr int kLineSideAlpha = 2776;

constexpr int kDoorHalfWidth = 4; // tops of door and window walls are narrower

bool IsOpeningGroup(int group)
{
    return group == kPlanGroupDoor || group == kPlanGroupWindow;
}

// Do the outline segments s (s1-s2) and o (o1-o2) overlap? A vertical s
// needs both ends of o on its x within its y span; otherwise o's ends need
// s's y values and x values within s's x span.
bool SegmentsOverlap(const CPlanPoint& s1, const CPlanPoint& s2, const CPlanPoint& o1, const CPlanPoint& o2)
{
    // The test is one-sided: o must lie wholly within s, shared ends included. With s from (0,6)
    // to (94,6), an o from (20,6) to (60,6) counts, but one from (80,6) to (120,6) does not.
    if (s1.x == s2.x) {
        const int32_t lo = std::min(s1.y, s2.y), hi = std::max(s1.y, s2.y);
        return o1.x == s1.x && o2.x == s1.x && o1.y >= lo && o1.y <= hi && o2.y >= lo && o2.y <= hi;
    }
    const int32_t lo = std::min(s1.x, s2.x), hi = std::max(s1.x, s2.x);
    return o1.y == s1.y && o2.y == s2.y && o1.x >= lo && o1.x <= hi && o2.x >= lo && o2.x <= hi;
}

int64_t Distance(const CPlanPoint& a, const CPlanPoint& b)
{
    // Widened to 64 bits before subtracting, since the difference of two far apart int32
    // coordinates can overflow.
    return std::llabs(int64_t(a.x) - b.x) + std::llabs(int64_t(a.y) - b.y);
}

// One side face: six vertices (x, y, z, nx, ny, nz), the normal pointing
// away from the side the path keeps on its left.
void AddFace(std::vector<float>& v, const CPlanPoint& a, const CPlanPoint& b, float top, float bottom)
{
    float nx = 0, ny = 0;
    if (a.x == b.x)
        nx = a.y < b.y ? -1.0f : 1.0f;
    else
        ny = a.x < b.x ? -1.0f : 1.0f;
    const float ax = float(a.x), ay = float(a.y), bx = float(b.x), by = float(b.y);
    v.insert(v.end(), {ax, ay, top, nx, ny, 0, ax, ay, bottom, nx, ny, 0, bx, by, top,    nx, ny, 0,
                       bx, by, top, nx, ny, 0, ax, ay, bottom, nx, ny, 0, bx, by, bottom, nx, ny, 0});
}

} // namespace

CPlanLayoutOrthoWall::CPlanLayoutOrthoWall() : CPlanLayoutEntity(kPlanKindWall)
{}

CPlanLayoutOrthoWall::~CPlanLayoutOrthoWall() = default;

bool CPlanLayoutOrthoWall::ReadFields(CTQFile& file, int version, int flag)
{
    // The buffers and everything derived from the old path go first, so a failed read cannot leave
    // them beside new fields.
    ResetGL();
    steps.clear();
    outline.clear();
    overlaps.clear();
    const bool ok = ReadWallFields(file, version, flag);
    // Runs after a failed read too. The outline is empty here, so the extent covers just the start
    // point until BuildOutline widens it.
    UpdateExtent();
    return ok;
}

bool CPlanLayoutOrthoWall::ReadWallFields(CTQFile& file, int version, int flag)
{
    // The chain stops at the first field that fails. Its order must stay the same as in
    // WriteFields.
    return ReadCommonFields(file, version, flag) && file.ReadValue(&startX) && file.ReadValue(&startY) &&
           ReadPlanPairs(file, &steps);
}

bool CPlanLayoutOrthoWall::WriteFields(CTQFile& file, int version, int flag) const
{
    return WriteCommonFields(file, version, flag) && file.WriteValue(startX) && file.WriteValue(startY) &&
           WritePlanPairs(file, steps);
}

CDXYRect CPlanLayoutOrthoWall::GetExtent() const
{
    return extent;
}

void CPlanLayoutOrthoWall::UpdateExtent()
{
    // Kept, since the overlap search asks every wall of a floor for it
    // once per full wall.
    int32_t x1 = startX, y1 = startY, x2 = startX, y2 = startY;
    for (const CPlanPoint& p : outline) {
        x1 = std::min(x1, p.x), y1 = std::min(y1, p.y);
        x2 = std::max(x2, p.x), y2 = std::max(y2, p.y);
    }
    extent = CX12Rect(x1, y1, x2, y2);
}

void CPlanLayoutOrthoWall::Offset(int dx, int dy)
{
    startX = ClampInt64ToInt(int64_t(startX) + dx);
    startY = ClampInt64ToInt(int64_t(startY) + dy);
    // Step values are absolute coordinates, not lengths, so each moves with its own axis. Steps of
    // another axis stay as they are.
    for (Step& s : steps) {
        if (s.axis == 0)
            s.value = ClampInt64ToInt(int64_t(s.value) + dx);
        else if (s.axis == 1)
            s.value = ClampInt64ToInt(int64_t(s.value) + dy);
    }
    for (CPlanPoint& p : outline)
        MovePlanPoint(p, dx, dy);
    // The records hold copies of coordinates, so they must move along with the outline; their
    // segment indices stay valid.
    for (Overlap& o : overlaps) {
        MovePlanPoint(o.otherStart, dx, dy);
        MovePlanPoint(o.otherEnd, dx, dy);
    }
    UpdateExtent();
    // The uploaded vertices hold the old position, and BuildGeometry fills only a buffer that is
    // not built.
    sideBuffer.Release();
    topBuffer.Release();
}

void CPlanLayoutOrthoWall::ResetGL()
{
    sideBuffer.Forget();
    topBuffer.Forget();
    // With the count at 0, DrawAnimated draws no sides until BuildGeometry has uploaded them
    // again.
    sideVertexCount = 0;
}

// ---- corners and directions ---------------------------------------------------------------

CPlanPoint CPlanLayoutOrthoWall::GetCorner(int i) const
{
    // Corner i is the end of step i - 1; corner 0 and any index out of range give the start point.
    if (i <= 0 || size_t(i) > steps.size())
        return {startX, startY};
    const Step& s = steps[size_t(i - 1)];
    if (i == 1) {
        if (s.axis == 0)
            return {s.value, startY};
        if (s.axis == 1)
            return {startX, s.value};
        return {s.value, s.value};
    }
    // A step stores one coordinate, and the other is the value of the step before it, whatever
    // that step's axis. This relies on the axes alternating: from (0,0), steps to x 100 and then y
    // 50 give corner 2 as (100,50).
    const int32_t previous = steps[size_t(i - 2)].value;
    if (s.axis == 0)
        return {s.value, previous};
    if (s.axis == 1)
        return {previous, s.value};
    return {s.value, s.value};
}

int CPlanLayoutOrthoWall::GetStepDirection(int i) const
{
    // BuildOutline asks for the step after the last one and relies on the 0 to add no turn there.
    if (i < 0 || size_t(i) >= steps.size())
        return 0;
    const Step& s = steps[size_t(i)];
    const CPlanPoint c = GetCorner(i);
    // Compared with the corner the step starts from. A step of no length counts as direction 1, or
    // 3 on the y axis.
    if (s.axis == 0)
        return s.value > c.x ? 2 : 1;
    if (s.axis == 1)
        return s.value > c.y ? 4 : 3;
    return 0;
}

int CPlanLayoutOrthoWall::GetOutlineDirection(int j) const
{
    // Segment j runs from point j to j + 1, so the last point has no direction.
    if (j < 0 || size_t(j) + 1 >= outline.size())
        return 0;
    const CPlanPoint& a = outline[size_t(j)];
    const CPlanPoint& b = outline[size_t(j) + 1];
    if (a.y == b.y)
        return b.x > a.x ? 2 : 1;
    return b.y > a.y ? 4 : 3;
}

CPlanPoint CPlanLayoutOrthoWall::GetOutlinePoint(int j) const
{
    if (j < 0 || size_t(j) >= outline.size())
        return {startX, startY};
    return outline[size_t(j)];
}

// ---- outline and overlaps -------------------------------------------------------------------

void CPlanLayoutOrthoWall::BuildOutline()
{
    // Walks once round the wall: start cap, one side forward, end cap, the other side back. From
    // (0,0) to x 100 and then y 50 the points are (0,-6), (0,6), (94,6), (94,50), (106,50),
    // (106,-6) and (0,-6) again.
    outline.clear();
    overlaps.clear(); // they name segments of the old outline
    firstSideCount = 0;
    if (steps.empty()) {
        UpdateExtent();
        return;
    }
    const int h = kHalfThickness;
    auto add = [this](int64_t x, int64_t y) { outline.push_back({ClampInt64ToInt(x), ClampInt64ToInt(y)}); };
    // A turn changes one coordinate and takes the other from the point before, which keeps each
    // side parallel to its step. The outline must not be empty here.
    auto addX = [&](int64_t v) { add(v, outline.back().y); };
    auto addY = [&](int64_t v) { add(outline.back().x, v); };

    const int count = int(steps.size());
    const CPlanPoint s = GetCorner(0);
    const CPlanPoint e = GetCorner(count);
    const bool closed = s == e;

    // The second point of the cap is where the forward side begins, so the order within each pair
    // matters.
    switch (GetStepDirection(0)) {
    case 1:
        add(s.x, int64_t(s.y) + h), add(s.x, int64_t(s.y) - h);
        break;
    case 2:
        add(s.x, int64_t(s.y) - h), add(s.x, int64_t(s.y) + h);
        break;
    case 3:
        add(int64_t(s.x) - h, s.y), add(int64_t(s.x) + h, s.y);
        break;
    case 4:
        add(int64_t(s.x) + h, s.y), add(int64_t(s.x) - h, s.y);
        break;
    default:
        break;
    }
    if (outline.empty())
        add(s.x, s.y); // a first step of another axis: the sides start at the point
    for (int i = 0; i < count; ++i) {
        const int dir = GetStepDirection(i);
        const int next = GetStepDirection(i + 1);
        const int64_t v = steps[size_t(i)].value;
        // The forward side ends short of the corner on the inside of a turn and beyond it on the
        // outside. Going to x 100, it stops at 94 if the path turns to greater y and at 106 if it
        // turns to smaller y.
        if (dir == 1 || dir == 2) {
            if (next == 3)
                addX(v + h);
            else if (next == 4)
                addX(v - h);
        } else if (dir == 3 || dir == 4) {
            if (next == 1)
                addY(v - h);
            else if (next == 2)
                addY(v + h);
        }
    }
    // Taken before the caps and the erase below: the start cap's two points plus the turns. Once
    // the first point is erased, the same count covers the forward side up to and including the
    // first point of the end cap.
    if (closed)
        firstSideCount = int(outline.size());
    const int last = GetStepDirection(count - 1);
    switch (last) {
    case 1:
        add(e.x, int64_t(e.y) - h), add(e.x, int64_t(e.y) + h);
        break;
    case 2:
        add(e.x, int64_t(e.y) + h), add(e.x, int64_t(e.y) - h);
        break;
    case 3:
        add(int64_t(e.x) + h, e.y), add(int64_t(e.x) - h, e.y);
        break;
    case 4:
        add(int64_t(e.x) - h, e.y), add(int64_t(e.x) + h, e.y);
        break;
    default:
        break;
    }
    int dir = last;
    for (int i = count - 1; i >= 1; --i) {
        const int previous = GetStepDirection(i - 1);
        const CPlanPoint k = GetCorner(i);
        // On the way back the offsets have the opposite sign, because this is the other face of
        // the same steps.
        if (dir == 1 || dir == 2) {
            if (previous == 3)
                addX(int64_t(k.x) - h);
            else if (previous == 4)
                addX(int64_t(k.x) + h);
        } else if (dir == 3 || dir == 4) {
            if (previous == 1)
                addY(int64_t(k.y) + h);
            else if (previous == 2)
                addY(int64_t(k.y) - h);
        }
        dir = previous;
    }
    outline.push_back(outline.front());
    // In a closed path both caps lie at the same place. Dropping the first point makes the list
    // begin with the forward side and end with the first cap point, so the start cap is left to
    // the wrap-around in MakeSideVertices.
    if (closed)
        outline.erase(outline.begin());
    UpdateExtent();
}

bool CPlanLayoutOrthoWall::ComputeOverlaps(const std::vector<CPlanLayoutOrthoWall*>& others, int64_t* work)
{
    const CDXYRect mine = GetExtent();
    bool withinCap = true;
    for (const CPlanLayoutOrthoWall* other : others) {
        if (other == this || other->outline.size() < 2)
            continue;
        // Walls whose bounds do not touch share no face.
        if (!mine.Overlaps(other->GetExtent()))
            continue;
        // The whole pair of walls is charged before any comparison; two outlines of 7 points cost
        // 36. A pair that would pass the cap is not begun and the remaining walls are skipped, but
        // the records found so far are kept and sorted.
        const int64_t pairs = int64_t(outline.size() - 1) * int64_t(other->outline.size() - 1);
        if (*work + pairs > kOverlapWorkCap) {
            withinCap = false;
            break;
        }
        *work += pairs;
        // Reaching kMaxOverlaps ends the recording but does not make the result false; only the
        // work cap does.
        for (size_t j = 0; j + 1 < outline.size() && overlaps.size() < kMaxOverlaps; ++j) {
            for (size_t k = 0; k + 1 < other->outline.size(); ++k) {
                const CPlanPoint& o1 = other->outline[k];
                const CPlanPoint& o2 = other->outline[k + 1];
                if (!SegmentsOverlap(outline[j], outline[j + 1], o1, o2))
                    continue;
                // Group and coordinates are copied, so the record does not refer to the other wall
                // afterwards.
                overlaps.push_back({int32_t(j), other->group, o1, o2});
                if (overlaps.size() >= kMaxOverlaps)
                    break;
            }
        }
    }
    // By segment, then along each segment's own direction.
    auto along = [this](const Overlap& o) -> int64_t {
        // Directions 1 and 3 run towards smaller values, so the key is negated. On a segment from
        // x 94 to 0, openings starting at 60 and 20 get keys -60 and -20, and 60 comes first.
        switch (GetOutlineDirection(o.segment)) {
        case 1:
            return -int64_t(o.otherStart.x);
        case 2:
            return o.otherStart.x;
        case 3:
            return -int64_t(o.otherStart.y);
        case 4:
            return o.otherStart.y;
        default:
            return 0;
        }
    };
    // MakeSideVertices goes through the records once with a single index and needs exactly this
    // order.
    std::stable_sort(overlaps.begin(), overlaps.end(), [&](const Overlap& a, const Overlap& b) {
        if (a.segment != b.segment)
            return a.segment < b.segment;
        return along(a) < along(b);
    });
    return withinCap;
}

// ---- geometry ----------------------------------------------------------------------------------

std::vector<float> CPlanLayoutOrthoWall::MakeTopVertices(int baseZ, int height) const
{
    // 18 floats are 6 vertices of 3. A step of another axis leaves its zeros, which draw nothing
    // but keep the count of 6 vertices per step that Draw passes.
    std::vector<float> v(steps.size() * 18, 0.0f);
    const float top = IsOpeningGroup(group) ? float(baseZ) + 0.9f * float(height) : float(int64_t(baseZ) + height);
    const int64_t w = IsOpeningGroup(group) ? kDoorHalfWidth : kHalfThickness;
    int64_t cx = startX;
    int64_t cy = startY;
    for (size_t i = 0; i < steps.size(); ++i) {
        const int64_t value = steps[i].value;
        const bool more = i + 1 < steps.size();
        float* out = &v[i * 18];
        auto put = [&out, top](int64_t x, int64_t y) {
            *out++ = float(x);
            *out++ = float(y);
            *out++ = top;
        };
        if (steps[i].axis == 0) {
            // Before a turn the quad runs on by the half width to fill the corner, and the next
            // one starts past it, so the two do not overlap. From (0,0) to x 100 and then y 50,
            // the first covers x 0 to 106 and y -6 to 6, the second x 94 to 106 and y 6 to 50.
            const int64_t end = more ? (value > cx ? value + w : value - w) : value;
            put(cx, cy + w), put(end, cy + w), put(cx, cy - w), put(cx, cy - w), put(end, cy + w), put(end, cy - w);
            cx = value;
            if (more)
                cy += steps[i + 1].value > cy ? w : -w;
        } else if (steps[i].axis == 1) {
            const int64_t end = more ? (value > cy ? value + w : value - w) : value;
            put(cx - w, cy), put(cx - w, end), put(cx + w, end), put(cx - w, cy), put(cx + w, end), put(cx + w, cy);
            cy = value;
            if (more)
                cx += steps[i + 1].value > cx ? w : -w;
        }
    }
    return v;
}

std::vector<float> CPlanLayoutOrthoWall::MakeSideVertices(int baseZ, int height, bool* withNormals) const
{
    const float b = float(baseZ);
    const float h = float(height);
    float bs = b;
    float hs = h;
    // Door and window walls fill the opening that the group 0 wall leaves for them. At height 300
    // a door reaches from 0 to 270 above the base and a window from 90 to 270.
    if (group == kPlanGroupDoor) {
        hs = 0.9f * h;
    } else if (group == kPlanGroupWindow) {
        hs = 0.6f * h;
        bs = b + 0.9f * h - 0.6f * h;
    }
    std::vector<float> v;
    *withNormals = !overlaps.empty() || (flags & kPlanFlagLitSides) != 0;
    if (!*withNormals) {
        // Two vertices per outline point, top and bottom, form the strip.
        v.reserve(outline.size() * 6);
        for (const CPlanPoint& p : outline)
            v.insert(v.end(), {float(p.x), float(p.y), bs + hs, float(p.x), float(p.y), bs});
        return v;
    }
    // A face is 36 floats. Each point gives one, and each record adds at most three: the wall
    // before the opening, a sill and a lintel.
    v.reserve((outline.size() + 3 * overlaps.size()) * 36);
    const float lintel = b + 0.9f * h;
    const float sill = b + 0.9f * h - 0.6f * h;
    size_t r = 0;
    for (size_t k = 0; k < outline.size(); ++k) {
        const CPlanPoint& start = outline[k];
        // Wraps at the last point. In an open wall that point repeats the first and the face has
        // no width; in a closed one this is the start cap.
        const CPlanPoint& end = outline[(k + 1) % outline.size()];
        CPlanPoint cur = start;
        for (; r < overlaps.size() && size_t(overlaps[r].segment) == k; ++r) {
            const Overlap& o = overlaps[r];
            CPlanPoint a = o.otherStart;
            CPlanPoint bp = o.otherEnd;
            // The other outline may run against this one. With cur at (0,6), a record from (60,6)
            // to (20,6) is swapped so that the nearer end comes first.
            if (Distance(bp, cur) < Distance(a, cur))
                std::swap(a, bp);
            // Only contained segments were recorded, so a failure means that outline and records
            // no longer belong together.
            if (!SegmentsOverlap(start, end, o.otherStart, o.otherEnd))
                ReportAssert("planlayout", kLineOverlapGone, 1);
            // A door from x 20 to 60 in a segment from 0 to 94 gives a full face from 0 to 20, a
            // lintel from 20 to 60, and a full face from 60 to 94. Other groups get no face across
            // the gap.
            AddFace(v, cur, a, bs + hs, bs);
            if (o.otherGroup == kPlanGroupDoor) {
                AddFace(v, a, bp, bs + hs, lintel);
            } else if (o.otherGroup == kPlanGroupWindow) {
                AddFace(v, a, bp, sill, b);
                AddFace(v, a, bp, bs + hs, lintel);
            }
            cur = bp;
        }
        AddFace(v, cur, end, bs + hs, bs);
    }
    return v;
}

void CPlanLayoutOrthoWall::BuildGeometry(int baseZ, int height)
{
    // The heights are baked into the vertices: once a buffer is built, another baseZ or height has
    // no effect until it is dropped.
    if (!topBuffer.IsBuilt() && !steps.empty())
        topBuffer.Upload(MakeTopVertices(baseZ, height));
    if (!sideBuffer.IsBuilt()) {
        const std::vector<float> v = MakeSideVertices(baseZ, height, &sideNormals);
        // The count depends on the layout just made, 6 floats per vertex with normals and 3
        // without, and is set only if the upload succeeds.
        if (sideBuffer.Upload(v))
            sideVertexCount = int(v.size() / (sideNormals ? 6 : 3));
    }
}

void CPlanLayoutOrthoWall::Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height)
{
    if (outline.empty() || g_pShaderFill == nullptr)
        return;
    // Each alpha scales the product by its share of 255: 255, 128 and 128 give 64.
    int d = int(int64_t(ClampPlanAlpha(drawAlpha)) * ClampPlanAlpha(this->alpha) / 255 * lineAlpha / 255);
    // Tested before the highlight is added, so a highlight cannot make an invisible wall appear.
    if (d < 1)
        return;
    BuildGeometry(baseZ, height);
    uint32_t colour = lineColor;
    if (lineHighlight > 0) {
        colour = RaisePlanColour(colour, lineHighlight);
        d = ClampPlanAlpha(int64_t(d) + lineHighlight);
    }
    if (topBuffer.IsBuilt())
        g_pShaderFill->Draw(ctx.state, ctx.view.matrix, ClampPlanAlpha(d), int(colour), topBuffer.Get(), GL_TRIANGLES,
                            6 * int(steps.size()), 12, 0, 0);
}

void CPlanLayoutOrthoWall::DrawAnimated(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height)
{
    if (outline.empty() || g_pShaderFill == nullptr)
        return;
    int64_t d = int64_t(ClampPlanAlpha(drawAlpha)) * ClampPlanAlpha(this->alpha) / 255 * fillAlpha / 255;
    if (d < 1)
        return;
    // Two of the factors are clamped, so only fillAlpha can push the product over 255. The excess
    // is reported here and cut off by the clamp below.
    if (d > 255)
        ReportAssert("planlayout", kLineSideAlpha, 1);
    BuildGeometry(baseZ, height);
    uint32_t colour = fillColor;
    if (fillHighlight > 0) {
        colour = RaisePlanColour(colour, fillHighlight);
        d += fillHighlight;
    }
    const int a = ClampPlanAlpha(d);
    if (!sideBuffer.IsBuilt() || sideVertexCount <= 0)
        return;
    // The same flag makes MakeSideVertices write normals, which lighting needs. Without a light
    // shader the sides fall through to the flat fill.
    if ((flags & kPlanFlagLitSides) != 0 && g_pShaderLight != nullptr) {
        const float* l = ctx.light;
        g_pShaderLight->Draw(ctx.state, ctx.view.matrix, a, int(colour), l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7],
                             sideBuffer.Get(), GL_TRIANGLES, sideVertexCount, 24, 0, 0);
    } else if (sideNormals) {
        // The fill takes no normals, but the stride of 24 bytes must still step over them.
        g_pShaderFill->Draw(ctx.state, ctx.view.matrix, a, int(colour), sideBuffer.Get(), GL_TRIANGLES, sideVertexCount,
                            24, 0, 0);
    } else {
        g_pShaderFill->DrawStrip(ctx.state, ctx.view.matrix, a, int(colour), sideBuffer.Get(), 12, GL_ONE,
                                 GL_ONE_MINUS_SRC_ALPHA, sideVertexCount);
    }
}

bool CPlanLayoutOrthoWall::HitGeometry(const CPlanViewport& view, int x, int y, int baseZ, int height)
{
    // Tests the wall as a thin curtain along its path: thickness is ignored, and doors and windows
    // count at full height.
    if (steps.empty())
        return false;
    const int count = int(steps.size());
    const float top = float(int64_t(baseZ) + height);
    const float bottom = float(baseZ);
    std::vector<CPlanPoint> screen;
    screen.reserve(size_t(2 * count + 3));
    auto project = [&](int corner, float z) {
        const CPlanPoint c = GetCorner(corner);
        CPlanPoint s;
        if (!ProjectToScreen(view, float(c.x), float(c.y), z, &s.x, &s.y))
            return false;
        screen.push_back(s);
        return true;
    };
    // Top corners forward, bottom corners back, then the first again to close the polygon: 2 *
    // count + 3 points, so 7 for two steps. If one corner cannot be projected, the wall is not
    // hit.
    for (int i = 0; i <= count; ++i)
        if (!project(i, top))
            return false;
    for (int i = count; i >= 0; --i)
        if (!project(i, bottom))
            return false;
    if (!project(0, top))
        return false;
    // The cheap bounds test spares most points the walk round the polygon.
    if (!PlanPointBounds(screen.data(), int(screen.size())).Contains(x, y))
        return false;
    return PointInPolygon(screen.data(), int(screen.size()), x, y);
}
