// The entry function of the floor-plan fuzz program: the floor-plan reader
// and everything that works on what it read without GL.
//
// The input is the plan part of a plan-view record: one byte (bits 0-2:
// floors - 1, bit 3: the reader's flag), then the floors one after another,
// as the view reads them. Each floor that was read is then sorted in every
// quadrant, measured, hit at a few points through a tilted camera, turned
// into geometry (fills cut into triangles, wall tops and sides, stairs,
// arc points, video meshes, zone positions), written back and read again.
// Checked on every input: the draw order holds every entity once, a cut
// fill covers exactly its polygon's area, and writing a floor that was
// read, reading it and writing it again gives the same bytes.
//
// The fuzz program (planlayout_fuzz.cpp) and the corpus replay test
// (tests/corpus/corpus_replay_test.cpp) both run it. Seeds:
// tests/fuzz/make_planlayout_corpus.py.
#pragma once

#include "tq_cfgdata/planlayout.h"
#include "tq_cfgdata/planlayout_anchor.h"
#include "tq_cfgdata/planlayout_arc.h"
#include "tq_cfgdata/planlayout_camera.h"
#include "tq_cfgdata/planlayout_image.h"
#include "tq_cfgdata/planlayout_poly.h"
#include "tq_cfgdata/planlayout_sensor.h"
#include "tq_cfgdata/planlayout_stairs.h"
#include "tq_cfgdata/planlayout_wall.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/gl_matrix.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace planlayout_fuzz {

// A received record over the input's bytes (header built here).
struct Record {
    std::vector<uint8_t> bytes;
    std::unique_ptr<CTQMSG> msg;

    Record(const uint8_t* data, size_t size) : bytes(8 + size)
    {
        bytes[2] = uint8_t(20113 & 0xFF);
        bytes[3] = uint8_t(20113 >> 8);
        for (int i = 0; i < 4; ++i)
            bytes[size_t(4 + i)] = uint8_t(size >> (8 * i));
        if (size > 0)
            std::memcpy(bytes.data() + 8, data, size);
        msg = std::make_unique<CTQMSG>(std::span<uint8_t>(bytes));
    }
};

inline std::vector<uint8_t> Saved(const CPlanLayout& floor, int flag)
{
    CTQMSG out(0, 20113);
    if (!floor.Save(out, flag))
        return {};
    const uint8_t* d = out.GetData();
    return d ? std::vector<uint8_t>(d, d + out.GetLength()) : std::vector<uint8_t>();
}

inline void Fail(int line)
{
    std::fprintf(stderr, "planlayout_fuzz: check at line %d failed\n", line);
    std::abort();
}

#define CHECK(ok) ((ok) ? void(0) : Fail(__LINE__))

inline void CheckCover(const std::vector<CPlanPoint>& points, const std::vector<float>& fill)
{
    // Coordinates are floats in the buffer: exact up to 2^24, so only
    // small polygons are checked by their vertices.
    for (const CPlanPoint& p : points)
        if (std::llabs(p.x) > (1 << 23) || std::llabs(p.y) > (1 << 23))
            return;
    __int128 sum = 0;
    for (size_t i = 0; i + 9 <= fill.size(); i += 9) {
        const double ax = fill[i], ay = fill[i + 1], bx = fill[i + 3], by = fill[i + 4], cx = fill[i + 6],
                     cy = fill[i + 7];
        const __int128 a2 =
            __int128(int64_t(bx - ax)) * int64_t(cy - ay) - __int128(int64_t(by - ay)) * int64_t(cx - ax);
        CHECK(a2 > 0);
        sum += a2;
    }
    CHECK(sum == PlanPolygonArea2(points.data(), int(points.size())));
}

inline void Exercise(CPlanLayout& floor, int flag)
{
    const int count = floor.GetEntityCount();
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        floor.SortForDrawing(quadrant);
        std::vector<CPlanLayoutEntity*> order(floor.GetDrawOrder().begin(), floor.GetDrawOrder().end());
        CHECK(int(order.size()) == count);
        std::sort(order.begin(), order.end());
        CHECK(std::adjacent_find(order.begin(), order.end()) == order.end());
    }
    floor.GetBounds();
    for (float angle : {0.0f, 37.0f, 90.0f, -1e30f})
        floor.GetRotatedBounds(angle);

    // A tilted, turned camera over a 640 x 480 view.
    float root[16], camera[16];
    MatrixLoadIdentity(root);
    root[0] = 2.0f / 640;
    root[5] = -2.0f / 480;
    root[10] = -0.0001f;
    root[12] = -1.0f;
    root[13] = 1.0f;
    CPlanCamera cam;
    cam.rotation = 30;
    cam.tilt = 40;
    cam.zoomScale = 800;
    CHECK(BuildPlanCameraMatrix(root, 0, 0, 640, 480, floor.GetBounds(), cam, camera));
    const CPlanViewport view = {camera, 640, 480};
    CPlanDrawContext ctx;
    ctx.view = view;

    for (int i = 0; i < count; ++i) {
        CPlanLayoutEntity* e = floor.GetEntity(uint32_t(i));
        e->flags |= kPlanFlagTouchable;
        for (auto [x, y] : {std::pair{320, 240}, {10, 10}, {600, 400}}) {
            e->HitTest(view, x, y, floor.baseZ, floor.height);
            e->PointerDown(view, x, y, floor.baseZ, floor.height);
            e->PointerUp(view, x + 3, y, floor.baseZ, floor.height);
        }
        e->GetExtent();
        e->GetFrameInterval();
        for (int z = 0; z < e->GetZoneCount(); ++z)
            e->GetZoneValue(z, z % 8);
        switch (e->kind) {
        case kPlanKindPolygon:
        case kPlanKindPolygonImage: {
            auto* p = static_cast<CPlanLayoutPolygon*>(e);
            p->MakeOutlineVertices(1);
            std::vector<float> fill;
            if (p->MakeFillVertices(1, &fill))
                CheckCover(p->points, fill);
            break;
        }
        case kPlanKindText:
        case kPlanKindPoint:
            e->Draw(255, ctx, floor.baseZ, floor.height); // projects the anchor; no GL
            break;
        case kPlanKindWall: {
            auto* w = static_cast<CPlanLayoutOrthoWall*>(e);
            bool normals = false;
            w->MakeTopVertices(floor.baseZ, floor.height);
            w->MakeSideVertices(floor.baseZ, floor.height, &normals);
            break;
        }
        case kPlanKindArc: {
            auto* a = static_cast<CPlanLayoutArc*>(e);
            CHECK(a->MakeArcPoints().size() <= 363);
            a->MakeArcVertices(floor.baseZ, floor.height);
            a->MakeDiscVertices(floor.baseZ, floor.height);
            break;
        }
        case kPlanKindImage:
            static_cast<CPlanLayoutImage*>(e)->MakeQuadVertices(floor.baseZ, floor.height, 1, 1);
            break;
        case kPlanKindStairs: {
            std::vector<float> body, lines;
            static_cast<CPlanLayoutStairs*>(e)->MakeVertices(floor.baseZ, floor.height, &body, &lines);
            break;
        }
        case kPlanKindVideoMap:
            static_cast<CPlanLayoutVideoMap*>(e)->MakeMeshVertices();
            break;
        case kPlanKindSensorField: {
            auto* f = static_cast<CPlanLayoutSensorField*>(e);
            for (CPlanLayoutEntity::Zone& z : f->zones) {
                f->ProjectZone(z, view, floor.baseZ, floor.height);
                float m[16];
                f->ZoneMatrix(z, camera, 123456, m);
            }
            break;
        }
        default:
            Fail(__LINE__); // the factory made a kind it does not know
        }
    }

    // Written, read and written again: the same bytes.
    const std::vector<uint8_t> first = Saved(floor, flag);
    Record again(first.data(), first.size());
    CPlanLayout copy;
    CHECK(copy.Load(*again.msg, flag));
    CHECK(copy.GetEntityCount() == count);
    CHECK(Saved(copy, flag) == first);
}

inline void RunInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const int floors = 1 + (data[0] & 7);
    const int flag = (data[0] >> 3) & 1;
    Record record(data + 1, size - 1);
    CPlanLayoutHost host; // no pictures, no video
    for (int i = 0; i < floors; ++i) {
        CPlanLayout floor(&host);
        floor.Load(*record.msg, flag);
        Exercise(floor, flag);
        if (record.msg->GetError())
            break;
    }
}

} // namespace planlayout_fuzz

#undef CHECK
