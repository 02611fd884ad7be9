/*
 * Stores four corners and a list of zones, and draws the field's outline, a turning wire box per
 * zone and a disc per zone on top. Draw handles the cached outline, while the zones are worked out
 * anew in each frame from the corners and their per mille positions. DrawAnimated projects every
 * zone and leaves the result in its screen fields, which DrawOverlay reads, so the animated pass
 * has to run first in a frame. Moving the corners therefore moves the zones with them, and only
 * the outline buffer needs releasing.
 */
#include "tq_cfgdata/planlayout_sensor.h"

#include "tq_core/os/tqfile.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/opengl/shaders_shape.h"

#include <algorithm>
#include <cstdlib>

namespace {

// From 100 to 300 at t 250: (300 x 250 + 100 x 750) / 1000 = 150. The products are 64 bits wide,
// and a t outside 0..1000 is not clamped but runs on past the ends.
int32_t Lerp(int32_t p, int32_t q, int32_t t)
{
    return ClampInt64ToInt((int64_t(q) * t + int64_t(p) * (1000 - int64_t(t))) / 1000);
}

CPlanPoint Lerp(const CPlanPoint& p, const CPlanPoint& q, int32_t t)
{
    return {Lerp(p.x, q.x, t), Lerp(p.y, q.y, t)};
}

// A zone's alpha: the draw's alpha (view and floor) times the colour's top
// byte; the entity's own alphas do not apply to zones.
int ZoneAlpha(int alpha, uint32_t color)
{
    // A draw alpha of 200 with a top byte of 128 gives 200 x 128 / 255 = 100, rounded down.
    return int(int64_t(ClampPlanAlpha(alpha)) * (color >> 24) / 255);
}

} // namespace

CPlanLayoutSensorField::CPlanLayoutSensorField() : CPlanLayoutEntity(kPlanKindSensorField)
{}

bool CPlanLayoutSensorField::ReadFields(CTQFile& file, int version, int flag)
{
    outlineBuffer.Release();
    if (!ReadCommonFields(file, version, flag))
        return false;
    // The corners are read aside and copied only when all four have arrived, so a short blob
    // leaves the old ones.
    CPlanPoint read[4];
    if (!file.Read(read, sizeof read))
        return false;
    std::copy(read, read + 4, corners);
    // Cleared before the flag is looked at; otherwise the zones of an earlier read would survive
    // in a record that carries none.
    ClearZones();
    if (flag == 1)
        return true; // records with a value list carry no zones
    uint32_t n = 0;
    if (!file.ReadValue(&n))
        return false;
    // No more zones than the blob holds.
    if (int64_t(n) * kZoneRecordBytes > file.GetLength() - file.GetPosition())
        return false;
    // The check above bounds n, so a damaged count cannot ask for a huge block: with 48 bytes
    // left, at most 2 zones pass.
    zones.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        Zone z;
        if (!file.ReadValue(&z.zoneTag) || !file.ReadValue(&z.u) || !file.ReadValue(&z.v) ||
            !file.ReadValue(&z.zoneHeight) || !file.ReadValue(&z.size) || !file.ReadValue(&z.color))
            return false;
        AddZone(z);
    }
    return true;
}

bool CPlanLayoutSensorField::WriteFields(CTQFile& file, int version, int flag) const
{
    bool ok = WriteCommonFields(file, version, flag) && file.WriteBytes(corners, sizeof corners);
    // The zone list is left out under the same flag as in ReadFields; the two have to agree or the
    // next record would be read from the wrong place.
    if (flag == 1)
        return ok;
    ok = ok && file.WriteValue(uint32_t(zones.size()));
    for (const Zone& z : zones)
        ok = ok && file.WriteValue(z.zoneTag) && file.WriteValue(z.u) && file.WriteValue(z.v) &&
             file.WriteValue(z.zoneHeight) && file.WriteValue(z.size) && file.WriteValue(z.color);
    return ok;
}

CDXYRect CPlanLayoutSensorField::GetBounds(const CPlanRotation& rotation) const
{
    return PlanRotatedBounds(rotation, corners, 4);
}

CDXYRect CPlanLayoutSensorField::GetExtent() const
{
    return PlanPointBounds(corners, 4);
}

void CPlanLayoutSensorField::Offset(int dx, int dy)
{
    for (CPlanPoint& c : corners)
        MovePlanPoint(c, dx, dy);
    outlineBuffer.Release();
}

void CPlanLayoutSensorField::AddZone(const Zone& zone)
{
    // Only the six stored values are taken over. The screen fields start at their defaults until
    // ProjectZone fills them.
    Zone z;
    z.u = zone.u;
    z.v = zone.v;
    z.zoneHeight = zone.zoneHeight;
    z.color = zone.color;
    z.zoneTag = zone.zoneTag;
    z.size = zone.size;
    zones.push_back(z);
}

const CPlanLayoutEntity::Zone* CPlanLayoutSensorField::GetZone(int index) const
{
    // The pointer leads into the vector, so it is good only until zones are added or cleared.
    return index >= 0 && size_t(index) < zones.size() ? &zones[size_t(index)] : nullptr;
}

int CPlanLayoutSensorField::GetZoneValue(int index, int field) const
{
    const Zone* z = GetZone(index);
    if (z == nullptr)
        return 0;
    switch (field) {
    case 0:
        return z->u;
    case 1:
        return z->v;
    case 2:
        return z->zoneHeight;
    case 3:
    case 4:
    case 5:
    case 6:
        // For the colour 0x80112233, field 3 gives 0x33, field 4 gives 0x22, field 5 gives 0x11
        // and field 6 gives 0x80.
        return int((z->color >> (8 * (field - 3))) & 0xFF);
    default:
        return 0;
    }
}

void CPlanLayoutSensorField::SetZoneValue(int index, int field, int value)
{
    if (index < 0 || size_t(index) >= zones.size())
        return;
    Zone& z = zones[size_t(index)];
    switch (field) {
    case 0:
        z.u = value;
        break;
    case 1:
        z.v = value;
        break;
    case 2:
        z.zoneHeight = value;
        break;
    case 3:
    case 4:
    case 5:
    case 6: {
        const int shift = 8 * (field - 3);
        // Only the low byte of value counts: field 4 of 0x80112233 set to 0x1FF gives 0x8011FF33.
        z.color = (z.color & ~(0xFFu << shift)) | (uint32_t(value & 0xFF) << shift);
        break;
    }
    default:
        break;
    }
}

CPlanPoint CPlanLayoutSensorField::ZoneCentre(const Zone& zone) const
{
    // With the default corners, u 250 and v 500: a is (25, 100), c is (25, 0) and the centre is
    // (25, 50).
    const CPlanPoint a = Lerp(corners[3], corners[2], zone.u);
    const CPlanPoint c = Lerp(corners[0], corners[1], zone.u);
    return Lerp(a, c, zone.v);
}

bool CPlanLayoutSensorField::ProjectZone(Zone& zone, const CPlanViewport& view, int baseZ, int height) const
{
    const CPlanPoint c = ZoneCentre(zone);
    // The zone height is per mille of the floor's height: base 1000, height 2500 and zone height
    // 400 give 2000.
    const float z = float(int64_t(baseZ) + int64_t(height) * zone.zoneHeight / 1000);
    int sx = 0, sy = 0;
    if (!ProjectToScreen(view, float(c.x), float(c.y), z, &sx, &sy))
        return false;
    const float half = float(zone.size) / 2.0f;
    // The radius comes from two points half a size away along x and y. Both x results start at sx,
    // so a projection that fails without writing its result adds nothing.
    int ax = sx, ay = 0, bx = sx, by = 0;
    ProjectToScreen(view, float(c.x) + half, float(c.y), z, &ax, &ay);
    ProjectToScreen(view, float(c.x), float(c.y) + half, z, &bx, &by);
    zone.screenX = sx;
    zone.screenY = sy;
    // Only horizontal distances are compared. The larger is taken because a turned view can put
    // one of the two points straight above or below the centre.
    zone.screenRadius = ClampInt64ToInt(std::max(std::llabs(int64_t(ax) - sx), std::llabs(int64_t(bx) - sx)));
    return true;
}

void CPlanLayoutSensorField::ZoneMatrix(const Zone& zone, const float* view, uint32_t timeMs, float* out) const
{
    const CPlanPoint c = ZoneCentre(zone);
    const float half = float(zone.size) / 2.0f;
    // The order matters: move to the centre, turn, then step back by half the size. Without the
    // last step the box would turn about its corner.
    MatrixTranslate(float(c.x), float(c.y), 0.0f, view, out);
    // One degree per 10 ms: at 12345 ms the angle is 1234 mod 360 = 154.
    MatrixRotateZ(float((timeMs / 10) % 360), out, out);
    MatrixTranslate(-half, -half, 1.0f, out, out);
}

void CPlanLayoutSensorField::Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height)
{
    const int lineA = LineAlpha(drawAlpha);
    if ((lineA <= 0 && FillAlpha(drawAlpha) <= 0) || g_pShaderFill == nullptr)
        return;
    if (!outlineBuffer.IsBuilt()) {
        const float z = FlatHeight(baseZ, height);
        std::vector<float> v;
        // i % 4 comes back to corner 0, so the strip of five vertices closes.
        for (int i = 0; i <= 4; ++i)
            v.insert(v.end(), {float(corners[i % 4].x), float(corners[i % 4].y), z});
        outlineBuffer.Upload(v);
    }
    // A visible fill alone gets as far as building the buffer but draws nothing; the field has no
    // fill.
    if (lineA <= 0 || !outlineBuffer.IsBuilt())
        return;
    CPlanDepthWritesOff depth(group == kPlanGroupNoDepth);
    glLineWidth(kPlanOutlineWidth);
    g_pShaderFill->Draw(ctx.state, ctx.view.matrix, lineA, int(LineColour()), outlineBuffer.Get(), GL_LINE_STRIP, 5, 12,
                        0, BlendKind());
}

void CPlanLayoutSensorField::DrawAnimated(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height)
{
    if (zones.empty() || g_pShaderFill == nullptr || ctx.view.matrix == nullptr)
        return;
    CPlanDepthWritesOff depth;
    for (Zone& zone : zones) {
        // Done before the alpha test, so that even a zone not drawn here has current screen
        // fields. When it fails, the last position stays.
        ProjectZone(zone, ctx.view, baseZ, height);
        const int a = ZoneAlpha(drawAlpha, zone.color);
        if (a <= 0)
            continue;
        float m[16];
        ZoneMatrix(zone, ctx.view.matrix, ctx.timeMs, m);
        const float zh = float(int64_t(height) * zone.zoneHeight / 1000);
        g_pShaderFill->DrawBoxEdges(nullptr, m, a, float(zone.size), float(zone.size), zh, int(zone.color & 0xFFFFFF),
                                    GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
}

void CPlanLayoutSensorField::DrawOverlay(int drawAlpha, const CPlanDrawContext& ctx)
{
    if (g_pShaderDisc == nullptr || ctx.view.matrix == nullptr)
        return;
    for (const Zone& zone : zones) {
        const int a = ZoneAlpha(drawAlpha, zone.color);
        if (a <= 0)
            continue;
        float m[16];
        // The screen fields are view pixels, so this pass needs a matrix that takes pixels, not
        // plan units.
        MatrixTranslate(float(zone.screenX), float(zone.screenY), 0.0f, ctx.view.matrix, m);
        g_pShaderDisc->Draw(ctx.state, m, a, int(zone.color & 0xFFFFFF), float(zone.screenRadius), 0);
    }
}

bool CPlanLayoutSensorField::HitGeometry(const CPlanViewport& view, int x, int y, int baseZ, int height)
{
    const float z = HitHeight(baseZ, height);
    CPlanPoint screen[4];
    for (int i = 0; i < 4; ++i)
        if (!ProjectToScreen(view, float(corners[i].x), float(corners[i].y), z, &screen[i].x, &screen[i].y))
            return false;
    // The box test is the quick way out before the edges are walked.
    if (!PlanPointBounds(screen, 4).Contains(x, y))
        return false;
    return PointInPolygon(screen, 4, x, y);
}
