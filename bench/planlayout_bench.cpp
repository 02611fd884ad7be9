// The floor-plan model: cutting a 2,000-point concave polygon into
// triangles, and building a floor of 5,000 entities from its record.
//
// Beside each, in the same process, a plain baseline:
// - a fan from the first point over the same 2,000 points (what the
//   cheapest triangulation costs; it is wrong for a concave polygon), and a
//   cut of a convex polygon of the same size (the ear search's best case);
// - copying the floor record's bytes (what touching the data costs).
// Building a floor is reported in steps: reading the record (entities,
// their blobs and the walls' outlines and openings), sorting for drawing,
// and making every entity's geometry on the CPU (fills cut, wall tops and
// sides, stairs, arcs, meshes) as the first draw would.
#include "tq_cfgdata/planlayout.h"
#include "tq_cfgdata/planlayout_arc.h"
#include "tq_cfgdata/planlayout_poly.h"
#include "tq_cfgdata/planlayout_stairs.h"
#include "tq_cfgdata/planlayout_wall.h"
#include "tq_cfgdata/tesselation.h"
#include "tq_core/msg/tqmsg.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <span>
#include <vector>

namespace {

constexpr int kPolygonPoints = 2000;
constexpr int kEntities = 5000;

// A star-shaped polygon with random radii: simple, counter-clockwise and
// concave at about half its points.
std::vector<CPlanPoint> Star(int n, bool convex)
{
    std::vector<CPlanPoint> p;
    uint32_t r = 12345;
    for (int i = 0; i < n; ++i) {
        r = r * 1103515245u + 12345u;
        const double radius = convex ? 10000 : 2000 + (r >> 8) % 8000;
        const double a = 2 * M_PI * i / n;
        p.push_back({int32_t(std::lround(radius * std::cos(a))), int32_t(std::lround(radius * std::sin(a)))});
    }
    return p;
}

void BM_Baseline_Fan2000(benchmark::State& state)
{
    const std::vector<CPlanPoint> p = Star(kPolygonPoints, false);
    std::vector<CTesselation::Triangle> out;
    for (auto _ : state) {
        out.clear();
        for (size_t i = 1; i + 1 < p.size(); ++i)
            out.push_back({{p[0], p[i], p[i + 1]}});
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPolygonPoints);
}
BENCHMARK(BM_Baseline_Fan2000)->Unit(benchmark::kMicrosecond);

void BM_TesselateConvex2000(benchmark::State& state)
{
    const std::vector<CPlanPoint> p = Star(kPolygonPoints, true);
    for (auto _ : state) {
        CTesselation t;
        if (!t.Triangulate(p.data(), int(p.size()), 0))
            state.SkipWithError("the convex polygon was refused");
        benchmark::DoNotOptimize(t.GetTriangles());
    }
    state.SetItemsProcessed(state.iterations() * kPolygonPoints);
}
BENCHMARK(BM_TesselateConvex2000)->Unit(benchmark::kMillisecond);

void BM_TesselateConcave2000(benchmark::State& state)
{
    const std::vector<CPlanPoint> p = Star(kPolygonPoints, false);
    int64_t work = 0;
    for (auto _ : state) {
        CTesselation t;
        if (!t.Triangulate(p.data(), int(p.size()), 0))
            state.SkipWithError("the polygon was refused");
        work = t.GetLastWork();
        benchmark::DoNotOptimize(t.GetTriangles());
    }
    state.counters["side_tests"] = double(work);
    state.SetItemsProcessed(state.iterations() * kPolygonPoints);
}
BENCHMARK(BM_TesselateConcave2000)->Unit(benchmark::kMillisecond);

// ---- a floor of 5,000 entities -------------------------------------------------------------

void U32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> Common(int group, uint32_t flags)
{
    std::vector<uint8_t> b;
    for (uint32_t v : {0u, 0u, flags, 0x336699u, 0x99CCFFu, 0x10000u, uint32_t(group), 255u, 200u})
        U32(b, v);
    b.insert(b.end(), {0, 40, 255, 255});
    return b;
}

void Record(std::vector<uint8_t>& out, uint32_t kind, const std::vector<uint8_t>& blob)
{
    U32(out, kind);
    U32(out, uint32_t(blob.size()));
    out.insert(out.end(), blob.begin(), blob.end());
    while (out.size() % 4 != 0)
        out.push_back(0);
}

// Rooms on a grid: per room an L-shaped floor polygon, its walls (a U of
// three steps), a door, a label, a lamp cone, a sensor field with two
// zones, stairs, a marker point and a plain arc: 10 entities a room.
std::vector<uint8_t> FloorRecord()
{
    std::vector<uint8_t> out;
    U32(out, kEntities);
    const int rooms = kEntities / 10;
    for (int i = 0; i < rooms; ++i) {
        const int x = (i % 25) * 400;
        const int y = (i / 25) * 400;
        std::vector<uint8_t> b = Common(0, 4);
        U32(b, 8);
        for (auto [px, py] :
             {std::pair{0, 0}, {300, 0}, {300, 150}, {150, 150}, {150, 300}, {0, 300}, {0, 200}, {-20, 100}})
            U32(b, uint32_t(x + px)), U32(b, uint32_t(y + py));
        Record(out, kPlanKindPolygon, b);

        b = Common(0, 0x84);
        U32(b, uint32_t(x)), U32(b, uint32_t(y));
        U32(b, 3);
        for (auto [v, a] : {std::pair{x + 300, 0}, {y + 300, 1}, {x, 0}})
            U32(b, uint32_t(v)), U32(b, uint32_t(a));
        Record(out, kPlanKindWall, b);

        b = Common(2, 0);
        U32(b, uint32_t(x + 100)), U32(b, uint32_t(y));
        U32(b, 1);
        U32(b, uint32_t(x + 180)), U32(b, 0);
        Record(out, kPlanKindWall, b);

        b = Common(0, 0);
        const char* name = "Living room";
        U32(b, uint32_t(std::strlen(name)));
        b.insert(b.end(), name, name + std::strlen(name));
        for (uint32_t v : {uint32_t(x + 150), uint32_t(y + 150), 0u, 0u})
            U32(b, v);
        Record(out, kPlanKindText, b);

        b = Common(12, 0);
        for (uint32_t v : {uint32_t(x + 200), uint32_t(y + 200), 120u, 30u, 150u})
            U32(b, v);
        Record(out, kPlanKindArc, b);

        b = Common(4, 4);
        for (auto [px, py] : {std::pair{20, 20}, {120, 20}, {120, 120}, {20, 120}})
            U32(b, uint32_t(x + px)), U32(b, uint32_t(y + py));
        U32(b, 2);
        for (uint32_t v : {1u, 250u, 250u, 500u, 20u, 0xFF0000FFu, 2u, 750u, 750u, 500u, 20u, 0xFF00FF00u})
            U32(b, v);
        Record(out, kPlanKindSensorField, b);

        b = Common(0, 0);
        for (uint32_t v : {uint32_t(x + 220), uint32_t(y + 220), 60u, 120u})
            U32(b, v);
        Record(out, kPlanKindStairs, b);

        b = Common(0, 0);
        for (uint32_t v : {uint32_t(x + 50), uint32_t(y + 250), 0u, 0u, 0u, 0u})
            U32(b, v);
        Record(out, kPlanKindPoint, b);

        b = Common(0, 4);
        for (uint32_t v : {uint32_t(x + 250), uint32_t(y + 50), 40u, 0u, 270u})
            U32(b, v);
        Record(out, kPlanKindArc, b);

        b = Common(0, 0);
        U32(b, 4);
        for (auto [px, py] : {std::pair{10, 10}, {60, 10}, {60, 60}, {10, 60}})
            U32(b, uint32_t(x + px)), U32(b, uint32_t(y + py));
        Record(out, kPlanKindPolygon, b);
    }
    U32(out, 0), U32(out, 320), U32(out, 0xFFFFFFFFu);
    return out;
}

// A received record over the bytes, as the dispatcher hands it on.
struct Received {
    std::vector<uint8_t> buffer;
    explicit Received(const std::vector<uint8_t>& data) : buffer(8 + data.size())
    {
        buffer[2] = uint8_t(20113 & 0xFF), buffer[3] = uint8_t(20113 >> 8);
        for (int i = 0; i < 4; ++i)
            buffer[size_t(4 + i)] = uint8_t(data.size() >> (8 * i));
        std::memcpy(buffer.data() + 8, data.data(), data.size());
    }
};

void BM_Baseline_CopyRecord(benchmark::State& state)
{
    const std::vector<uint8_t> data = FloorRecord();
    std::vector<uint8_t> copy(data.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), data.data(), data.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
    state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_Baseline_CopyRecord)->Unit(benchmark::kMicrosecond);

void BM_ReadFloor5000(benchmark::State& state)
{
    Received r(FloorRecord());
    for (auto _ : state) {
        CTQMSG msg{std::span<uint8_t>(r.buffer)};
        CPlanLayout floor;
        if (!floor.Load(msg, 0) || floor.GetEntityCount() != kEntities)
            state.SkipWithError("the floor did not read whole");
        benchmark::DoNotOptimize(&floor);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(r.buffer.size()));
    state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_ReadFloor5000)->Unit(benchmark::kMillisecond);

void BM_SortFloor5000(benchmark::State& state)
{
    Received r(FloorRecord());
    CTQMSG msg{std::span<uint8_t>(r.buffer)};
    CPlanLayout floor;
    floor.Load(msg, 0);
    int quadrant = 0;
    for (auto _ : state) {
        floor.SortForDrawing(quadrant);
        quadrant = (quadrant + 1) & 3;
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_SortFloor5000)->Unit(benchmark::kMillisecond);

// What the first draw computes for each entity before uploading it.
void MakeGeometry(CPlanLayout& floor)
{
    std::vector<float> a, b;
    bool normals = false;
    for (int i = 0; i < floor.GetEntityCount(); ++i) {
        CPlanLayoutEntity* e = floor.GetEntity(uint32_t(i));
        switch (e->kind) {
        case kPlanKindPolygon: {
            auto* p = static_cast<CPlanLayoutPolygon*>(e);
            a = p->MakeOutlineVertices(288);
            p->MakeFillVertices(288, &b);
            break;
        }
        case kPlanKindWall: {
            auto* w = static_cast<CPlanLayoutOrthoWall*>(e);
            a = w->MakeTopVertices(0, 320);
            b = w->MakeSideVertices(0, 320, &normals);
            break;
        }
        case kPlanKindArc:
            a = static_cast<CPlanLayoutArc*>(e)->MakeArcVertices(0, 320);
            break;
        case kPlanKindStairs:
            static_cast<CPlanLayoutStairs*>(e)->MakeVertices(0, 320, &a, &b);
            break;
        default:
            break;
        }
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
}

void BM_BuildFloor5000(benchmark::State& state)
{
    Received r(FloorRecord());
    for (auto _ : state) {
        CTQMSG msg{std::span<uint8_t>(r.buffer)};
        CPlanLayout floor;
        floor.Load(msg, 0);
        floor.SortForDrawing(0);
        MakeGeometry(floor);
        benchmark::DoNotOptimize(&floor);
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_BuildFloor5000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
