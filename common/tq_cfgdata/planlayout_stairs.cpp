/*
 * Turns a rectangle into two kinds of plan geometry: a lit flight of stairs and a grid mesh that a
 * video source paints its picture on. For the stairs, one pass over the steps makes both the body
 * and the tread lines; Draw shows the lines and DrawAnimated the body, and whichever needs them
 * first uploads both. The video map keeps its grid in per mille of the rectangle and converts it
 * to plan units when the mesh is built. It refers to its source by id and looks it up through
 * m_host at each use. Moving either entity releases its buffers, since the vertices hold plan
 * positions.
 */
#include "tq_cfgdata/planlayout_stairs.h"

#include "tq_core/os/tqfile.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/opengl/shaders_shape.h"

#include <algorithm>
#include <cmath>

namespace {

// Failed check of the body alpha, as the controller knows it.
constexpr int kLineBodyAlpha = 496;
constexpr float kTreadLineWidth = 1.5f;

CDXYRect MovedRect(const CDXYRect& r, int dx, int dy)
{
    // Only the position moves and is clamped; the size stays as it is.
    return CDXYRect(ClampInt64ToInt(int64_t(r.x) + dx), ClampInt64ToInt(int64_t(r.y) + dy), r.dx, r.dy);
}

bool ReadRect(CTQFile& file, CDXYRect* r)
{
    // All four values are read before the target is written, so a failed read leaves the rectangle
    // unchanged.
    int32_t v[4];
    for (int32_t& x : v)
        if (!file.ReadValue(&x))
            return false;
    *r = CDXYRect(v[0], v[1], v[2], v[3]);
    return true;
}

bool WriteRect(CTQFile& file, const CTQRect& r)
{
    return file.WriteValue(int32_t(r.x)) && file.WriteValue(int32_t(r.y)) && file.WriteValue(int32_t(r.dx)) &&
           file.WriteValue(int32_t(r.dy));
}

} // namespace

// ---- stairs ----------------------------------------------------------------------------------

CPlanLayoutStairs::CPlanLayoutStairs() : CPlanLayoutEntity(kPlanKindStairs)
{
    elevation = 0;
    auxValue = 15 | 1 << 8 | 15 << 16; // 15 steps, all drawn
}

CPlanLayoutStairs::~CPlanLayoutStairs() = default;

bool CPlanLayoutStairs::ReadFields(CTQFile& file, int version, int flag)
{
    ResetGL();
    return ReadCommonFields(file, version, flag) && ReadRect(file, &stairsRect);
}

bool CPlanLayoutStairs::WriteFields(CTQFile& file, int version, int flag) const
{
    return WriteCommonFields(file, version, flag) && WriteRect(file, stairsRect);
}

void CPlanLayoutStairs::Offset(int dx, int dy)
{
    stairsRect = MovedRect(stairsRect, dx, dy);
    // Body and lines have to go together: BuildGeometry looks at the body buffer alone to decide
    // whether to build both.
    bodyBuffer.Release();
    lineBuffer.Release();
}

void CPlanLayoutStairs::ResetGL()
{
    bodyBuffer.Forget();
    lineBuffer.Forget();
    bodyVertexCount = 0;
    lineVertexCount = 0;
}

// Builds the steps in a local frame, with the width along x from 0 to v and the run along y from 0
// to u, then turns and moves each vertex into the rectangle. The first step drawn starts at y = u
// and the flight climbs towards y = 0.
bool CPlanLayoutStairs::MakeVertices(int baseZ, int height, std::vector<float>* body, std::vector<float>* lines) const
{
    body->clear();
    lines->clear();
    const int total = GetStepTotal();
    const int first = GetFirstStep();
    const int last = GetLastStep();
    // Also keeps the divisions by total and count below from dividing by zero.
    if (total == 0 || last < first)
        return false;
    const int count = last - first + 1;
    const float b = float(baseZ);
    const float h = float(height);
    // Base 0, height 3000, 15 steps in all, 4 to 9 drawn: t = 3000 x 3 / 15 = 600 and s = 1800 -
    // 600 = 1200, so each of the six steps rises 200.
    const float t = b + h * float(first - 1) / float(total); // bottom of the first step drawn
    const float s = b + h * float(last) / float(total) - t;  // rise of the steps drawn
    // linkId serves as the direction here; a value outside 0..3 counts as 0.
    const int direction = linkId >= 0 && linkId <= 3 ? linkId : 0;
    float u = float(stairsRect.dy); // run
    float v = float(stairsRect.dx); // width
    float n = -1.0f;
    // Directions 2 and 3 run along the rectangle's x axis, so width and run change places, and the
    // riser's normal changes sign.
    if (direction >= 2) {
        n = 1.0f;
        std::swap(u, v);
    }
    const float x = float(stairsRect.x);
    const float y = float(stairsRect.y);
    float angle = 0, ox = x, oy = y;
    // The turn is about the local origin and would swing the stairs out of the rectangle; ox and
    // oy bring them back. In direction 1 a local (v, u) turns to about (-v, -u), and adding (x +
    // v, y + u) puts it at (x, y).
    switch (direction) {
    case 1:
        angle = 180, ox = x + v, oy = y + u;
        break;
    case 2:
        angle = 90, ox = x, oy = y + v;
        break;
    case 3:
        angle = 270, ox = x + u, oy = y;
        break;
    default:
        break;
    }
    // The turn keeps the constant the controller's plans were laid out with.
    const double a = angle * 3.14159 / 180.0;
    const float ca = float(std::cos(a));
    const float sa = float(std::sin(a));
    auto turnX = [&](float px, float py) { return px * ca + py * sa; };
    auto turnY = [&](float px, float py) { return -px * sa + py * ca; };
    auto vertex = [&](std::vector<float>* out, float px, float py, float pz) {
        out->insert(out->end(), {turnX(px, py) + ox, turnY(px, py) + oy, pz});
    };
    // Writes two triangles, each vertex as position and normal. The normal is turned but not
    // shifted by ox and oy, being a direction.
    auto face = [&](const float(*corners)[3], float nx, float ny, float nz) {
        for (int i = 0; i < 6; ++i) {
            vertex(body, corners[i][0], corners[i][1], corners[i][2]);
            body->insert(body->end(), {turnX(nx, ny), turnY(nx, ny), nz});
        }
    };
    // Four faces of six vertices with six floats each per step, and eight line ends of three
    // floats: 15 steps make 2160 and 360 floats.
    body->reserve(size_t(count) * 24 * 6);
    lines->reserve(size_t(count) * 8 * 3);
    for (int i = 0; i < count; ++i) {
        // The drawn steps share the whole run. With a run of 1200 and six steps, the first spans
        // 1200 to 1000 and the last 200 to 0.
        const float c = float(count - i) * u / float(count);      // the riser along the run
        const float cn = float(count - 1 - i) * u / float(count); // the tread's far edge
        const float zb = t + float(i) * s / float(count);
        const float zt = t + float(i + 1) * s / float(count);
        const float riser[6][3] = {{0, c, zb}, {v, c, zb}, {0, c, zt}, {0, c, zt}, {v, c, zb}, {v, c, zt}};
        const float tread[6][3] = {{0, c, zt}, {v, c, zt}, {0, cn, zt}, {0, cn, zt}, {v, c, zt}, {v, cn, zt}};
        // The sides reach down to the base b, not just to the step below, so the flight is closed
        // to the floor even when its lower steps are left out.
        const float farSide[6][3] = {{v, c, zt}, {v, c, b}, {v, cn, b}, {v, cn, b}, {v, cn, zt}, {v, c, zt}};
        const float nearSide[6][3] = {{0, c, zt}, {0, c, b}, {0, cn, b}, {0, cn, b}, {0, cn, zt}, {0, c, zt}};
        face(riser, 0, n, 0);
        face(tread, 0, 0, -1);
        face(farSide, -1, 0, 0);
        face(nearSide, 1, 0, 0);
        // Pairs of line ends for GL_LINES: the four edges of the tread at its upper height.
        const float outline[8][2] = {{0, c}, {0, cn}, {0, cn}, {v, cn}, {v, cn}, {v, c}, {v, c}, {0, c}};
        for (const auto& p : outline)
            vertex(lines, p[0], p[1], zt);
    }
    return true;
}

void CPlanLayoutStairs::BuildGeometry(int baseZ, int height)
{
    if (bodyBuffer.IsBuilt())
        return;
    std::vector<float> body, lines;
    // With no steps to draw nothing is uploaded, and the next draw asks again.
    if (!MakeVertices(baseZ, height, &body, &lines))
        return;
    if (bodyBuffer.Upload(body))
        bodyVertexCount = int(body.size() / 6);
    if (lineBuffer.Upload(lines))
        lineVertexCount = int(lines.size() / 3);
}

void CPlanLayoutStairs::Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height)
{
    if (g_pShaderFill == nullptr)
        return;
    const int a = EntityAlpha(drawAlpha);
    // Line and fill alpha decide only whether the geometry is built here; the lines themselves are
    // drawn with the entity's alpha.
    if (LineAlpha(drawAlpha) > 0 || FillAlpha(drawAlpha) > 0)
        BuildGeometry(baseZ, height);
    if (a <= 0 || !lineBuffer.IsBuilt())
        return;
    glLineWidth(kTreadLineWidth);
    g_pShaderFill->Draw(ctx.state, ctx.view.matrix, a, int(LineColour()), lineBuffer.Get(), GL_LINES, lineVertexCount,
                        12, 0, 0);
}

void CPlanLayoutStairs::DrawAnimated(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height)
{
    if (g_pShaderLight == nullptr)
        return;
    // The division rounds down, so a faint result vanishes: 1 x 200 / 255 is 0 and the body is
    // skipped.
    int64_t d = int64_t(ClampPlanAlpha(drawAlpha)) * this->alpha / 255;
    if (d < 1)
        return;
    if (d > 255)
        ReportAssert("planlayout_stairs", kLineBodyAlpha, 1);
    BuildGeometry(baseZ, height);
    if (!bodyBuffer.IsBuilt())
        return;
    uint32_t colour = fillColor;
    // Applied after the visibility test, so a highlight cannot bring back a hidden body. It raises
    // both colour and alpha; the sum can pass 255 and is clamped in the draw call.
    if (fillHighlight > 0) {
        colour = RaisePlanColour(colour, fillHighlight);
        d += fillHighlight;
    }
    const float* l = ctx.light;
    g_pShaderLight->Draw(ctx.state, ctx.view.matrix, ClampPlanAlpha(d), int(colour), l[0], l[1], l[2], l[3], l[4], l[5],
                         l[6], l[7], bodyBuffer.Get(), GL_TRIANGLES, bodyVertexCount, 24, 0, 0);
}

// ---- video map ----------------------------------------------------------------------------------

CPlanLayoutVideoMap::CPlanLayoutVideoMap() : CPlanLayoutEntity(kPlanKindVideoMap)
{
    group = kPlanGroupVideoMap;
    elevation = 0;
    SetDefaultGrid();
}

CPlanLayoutVideoMap::~CPlanLayoutVideoMap()
{
    // The video surf may keep drawing into this map: tell it the map is gone.
    if (source != 0 && m_host != nullptr) {
        if (CPlanVideoSource* s = m_host->FindVideoSource(source))
            s->DetachRenderSink();
    }
}

void CPlanLayoutVideoMap::SetDefaultGrid()
{
    columns = 5;
    rows = 4;
    cells.clear();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            cells.push_back({c * 900 / (columns - 1) + 50, r * 900 / (rows - 1) + 50, 0, c * 1000 / (columns - 1),
                             r * 1000 / (rows - 1)});
}

bool CPlanLayoutVideoMap::ReadFields(CTQFile& file, int version, int flag)
{
    meshBuffer.Release();
    if (!ReadCommonFields(file, version, flag) || !ReadRect(file, &mapRect))
        return false;
    // Emptied together before the counts are read, so a failure further down leaves an empty grid.
    // GetGridPoint relies on cells holding columns x rows points.
    cells.clear();
    columns = 0;
    rows = 0;
    int32_t c = 0, r = 0;
    if (!file.ReadValue(&c) || !file.ReadValue(&r))
        return false;
    // Has to come before the conversion to size_t, where a negative count would become a huge one.
    if (c < 0 || c > kPlanMaxGridSide || r < 0 || r > kPlanMaxGridSide)
        return false;
    const size_t n = size_t(c) * size_t(r);
    // No more grid points than the blob holds.
    if (int64_t(n) * int64_t(sizeof(GridPoint)) > file.GetLength() - file.GetPosition())
        return false;
    // The points are read aside, so grid and counts change together and only after the last value
    // has arrived.
    std::vector<GridPoint> read(n);
    for (GridPoint& p : read)
        if (!file.ReadValue(&p.x) || !file.ReadValue(&p.y) || !file.ReadValue(&p.z) || !file.ReadValue(&p.u) ||
            !file.ReadValue(&p.v))
            return false;
    cells = std::move(read);
    columns = c;
    rows = r;
    return true;
}

bool CPlanLayoutVideoMap::WriteFields(CTQFile& file, int version, int flag) const
{
    bool ok = WriteCommonFields(file, version, flag) && WriteRect(file, mapRect) && file.WriteValue(columns) &&
              file.WriteValue(rows);
    for (const GridPoint& p : cells)
        ok = ok && file.WriteValue(p.x) && file.WriteValue(p.y) && file.WriteValue(p.z) && file.WriteValue(p.u) &&
             file.WriteValue(p.v);
    return ok;
}

void CPlanLayoutVideoMap::Offset(int dx, int dy)
{
    mapRect = MovedRect(mapRect, dx, dy);
    meshBuffer.Release();
}

void CPlanLayoutVideoMap::SetSource(uint32_t sourceSurfId)
{
    // Only the id is kept; the source itself is looked up at each draw and in the destructor.
    source = sourceSurfId;
}

CPlanLayoutVideoMap::GridPoint CPlanLayoutVideoMap::GetGridPoint(int col, int row) const
{
    if (col < 0 || row < 0 || col >= columns || row >= rows)
        return {};
    const GridPoint& p = cells[size_t(row) * size_t(columns) + size_t(col)];
    // A point at 275 in a rectangle at x 1000 with width 2000 lands at 550 + 1000 = 1550. z, u and
    // v pass through unscaled.
    return {ClampInt64ToInt(int64_t(p.x) * mapRect.dx / 1000 + mapRect.x),
            ClampInt64ToInt(int64_t(p.y) * mapRect.dy / 1000 + mapRect.y), p.z, p.u, p.v};
}

std::vector<float> CPlanLayoutVideoMap::MakeMeshVertices() const
{
    std::vector<float> v;
    if (columns < 2 || rows < 2)
        return v;
    // 30 floats per grid cell: two triangles of three vertices with five floats. The default 5 x 4
    // grid has 12 cells, hence 72 vertices.
    v.reserve(size_t(columns - 1) * size_t(rows - 1) * 30);
    auto put = [&v](const GridPoint& p) {
        v.insert(v.end(), {float(p.x), float(p.y), float(p.z), float(p.u) / 1000.0f, float(p.v) / 1000.0f});
    };
    for (int i = 0; i + 1 < rows; ++i) {
        for (int j = 0; j + 1 < columns; ++j) {
            const GridPoint p00 = GetGridPoint(j, i), p10 = GetGridPoint(j + 1, i);
            const GridPoint p01 = GetGridPoint(j, i + 1), p11 = GetGridPoint(j + 1, i + 1);
            // The two triangles share the diagonal from p10 to p01 and wind the same way.
            put(p00), put(p01), put(p10), put(p10), put(p01), put(p11);
        }
    }
    return v;
}

void CPlanLayoutVideoMap::DrawAnimated(int drawAlpha, const CPlanDrawContext& ctx, int, int)
{
    if (source == 0 || m_host == nullptr)
        return;
    CPlanVideoSource* s = m_host->FindVideoSource(source);
    // A source that is gone or has no frame ready leaves the map undrawn; a later draw looks it up
    // again.
    if (s == nullptr || !s->PrepareFrame())
        return;
    if (columns < 2 || rows < 2)
        return;
    // The mesh takes its heights from the grid points, not from the floor, so only a move or a new
    // read makes it stale.
    if (!meshBuffer.IsBuilt()) {
        const std::vector<float> v = MakeMeshVertices();
        if (meshBuffer.Upload(v))
            meshVertexCount = int(v.size() / 5);
    }
    if (meshBuffer.IsBuilt())
        s->DrawPicture(ctx.state, ctx.view.matrix, EntityAlpha(drawAlpha), meshBuffer.Get(), meshVertexCount);
}
