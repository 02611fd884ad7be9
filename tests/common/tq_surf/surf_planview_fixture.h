// A fixture for the plan view: pages holding one view built byte by byte,
// drawn into the 128 x 128 target, with input and timers on the manual
// clock and the reports read back from the test root.
//
// The default view sits at (10, 20), 100 x 100, and fits the 1000 x 1000
// plan area with zoom 1000: one plan unit is 0.1 pixels and the plan point
// (x, y) lands on root pixel (10 + x / 10, 20 + y / 10) while the camera
// is at rest.
#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "common/tq_cfgdata/plan_bytes.h"
#include "support/gl_harness.h"
#include "surf_widget_gl_fixture.h"
#include "tq_surf/surf_planview.h"
#include "tq_surf/surf_planview_labels.h"
#include "tq_surf/surf_types.h"

namespace planview_test {

using planbytes::Bytes;

constexpr uint32_t kViewId = 7;
constexpr uint32_t kRed = 0x0000FF; // 0x00BBGGRR
constexpr uint32_t kBlack = 0;

// The type part of a view record and its surroundings.
struct ViewSpec {
    int type = kPlanViewType2;
    uint32_t style = 0;
    CTQRect rect{10, 20, 100, 100};
    std::vector<Bytes> floors;
    std::vector<int32_t> floorAlpha; // type 60; 255 when missing
    CTQRect areas[2] = {{0, 0, 100, 100}, {0, 0, 100, 100}};
    int32_t panX = 0, panY = 0, tilt = 0, rotation = 0, zoom = 1000;
    std::vector<std::array<int32_t, 4>> overrides;
    int floorCountByte = -1; // -1: the number of floors
    int children = 0;
};

inline void PutBytes(PageWriter& w, const Bytes& b)
{
    for (uint8_t v : b)
        w.U8(v);
}

inline void PutViewRecord(PageWriter& w, const ViewSpec& v)
{
    w.Record(kViewId, v.type, v.children, v.rect, v.style);
    w.U8(uint32_t(v.floorCountByte >= 0 ? v.floorCountByte : int(v.floors.size())));
    for (size_t i = 0; i < v.floors.size(); ++i) {
        PutBytes(w, v.floors[i]);
        if (v.type == kPlanViewType2)
            w.U32(uint32_t(i < v.floorAlpha.size() ? v.floorAlpha[i] : 255));
    }
    for (const CTQRect& a : v.areas)
        w.U32(uint32_t(a.x)).U32(uint32_t(a.y)).U32(uint32_t(a.dx)).U32(uint32_t(a.dy));
    if (v.type == kPlanViewType2) {
        w.U32(uint32_t(v.panX)).U32(uint32_t(v.panY)).U32(uint32_t(v.tilt)).U32(uint32_t(v.rotation));
        w.U32(uint32_t(v.zoom)).U32(uint32_t(v.overrides.size()));
        for (const auto& o : v.overrides)
            for (int32_t x : o)
                w.U32(uint32_t(x));
    }
}

// A touchable polygon with a red fill and no outline, lying at the floor's
// base (elevation 0), so that it projects without height.
inline Bytes Polygon(const std::vector<CPlanPoint>& pts, int32_t linkId = 0, uint32_t fillColor = kRed)
{
    planbytes::Common c;
    c.flags = kPlanFlagTouchable | kPlanFlagPressFill;
    c.fillColor = fillColor;
    c.lineAlpha = 0;
    c.fillPressBoost = 60;
    c.elevation = 0;
    c.linkId = linkId;
    return planbytes::Record(kPlanKindPolygon, planbytes::Blob(c, planbytes::PolygonFields(pts)));
}

// The plan rectangle (x1, y1)-(x2, y2), wound as the fill expects.
inline std::vector<CPlanPoint> Rect(int x1, int y1, int x2, int y2)
{
    return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
}

// A point entity (an anchor for labels).
inline Bytes Point(int32_t x, int32_t y)
{
    planbytes::Common c;
    Bytes fields;
    planbytes::I32(fields, x);
    planbytes::I32(fields, y);
    for (int i = 0; i < 4; ++i)
        planbytes::I32(fields, 0);
    return planbytes::Record(kPlanKindPoint, planbytes::Blob(c, fields));
}

// The room the tests use: plan (600, 400)-(900, 600), pixels (70, 60)-(100, 80).
inline Bytes Room()
{
    return Polygon(Rect(600, 400, 900, 600));
}

class PlanViewTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterAllSurfTypes();
    }

    CSurfPlanView1* BuildView(const ViewSpec& desc, const std::function<void(PageWriter&)>& children = {})
    {
        PageWriter page;
        page.Item(0);
        PutViewRecord(page, desc);
        if (children)
            children(page);
        auto msg = page.Message();
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
        return dynamic_cast<CSurfPlanView1*>(root.FindSurf(kViewId));
    }

    // A data message (20185) to the view: the i32 fields after the id.
    void Data(CSurfPlanView1* view, std::initializer_list<int32_t> fields)
    {
        CTQMSG msg(0, 20185);
        for (int32_t f : fields)
            msg.PutU32(uint32_t(f));
        msg.Rewind();
        view->OnDataMessage(&msg);
    }

    // Runs timers and animations for ms in 10 ms steps.
    void Run(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; t += 10) {
            clock.AdvanceMs(10);
            root.RunTimers(clock.PerfCounter());
            root.StepAnimations(clock.PerfCounter());
        }
    }

    std::vector<std::vector<uint8_t>> Reports() { return root.Sent(20185); }

    static std::vector<uint8_t> Fields(std::initializer_list<int64_t> words)
    {
        std::vector<uint8_t> out;
        for (int64_t w : words)
            for (int i = 0; i < 4; ++i)
                out.push_back(uint8_t(uint32_t(w) >> (8 * i)));
        return out;
    }

    // Root events as the main window routes them.
    void Down(int x, int y, uint32_t buttons = 1)
    {
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kSide, kSide));
        root.OnPointerDown(0, x, y, buttons, &clip);
    }
    void Move(int x, int y, uint32_t buttons = 1) { root.OnPointerMove(0, x, y, buttons); }
    void Up(int x, int y) { root.OnPointerUp(0, x, y, 0); }
};

} // namespace planview_test
