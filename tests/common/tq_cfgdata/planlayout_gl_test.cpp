// Entities drawn into an FBO under Xvfb, with plan units mapped straight to
// the 64 x 64 target's pixels, and the GL buffers they hand back.
#include "tq_cfgdata/planlayout.h"
#include "tq_cfgdata/planlayout_arc.h"
#include "tq_cfgdata/planlayout_image.h"
#include "tq_cfgdata/planlayout_poly.h"
#include "tq_cfgdata/planlayout_sensor.h"
#include "tq_cfgdata/planlayout_stairs.h"
#include "tq_cfgdata/planlayout_wall.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/gl_release.h"

#include "common/tq_graphics/opengl/program_fixture.h"
#include "plan_bytes.h"

#include <gtest/gtest.h>

namespace {

// Draws single plan entities through Draw and DrawAnimated and judges them by a few pixels read
// back, or by the buffer names they hand over. The fixture sets up the matrix and the draw context
// before each test, so a plan coordinate in a test is also the pixel coordinate it reads. Where a
// test starts a new picture it clears the target first, since pixels left by the earlier draw
// would otherwise answer for the later one.
const uint32_t kClear = 0;
const uint32_t kRed = Rgba(255, 0, 0, 255);

class PlanDrawTest : public ProgramSetTest {
protected:
    void SetUp() override
    {
        ProgramSetTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before the set-up goes on.
        if (HasFatalFailure())
            return;
        planbytes::PixelMatrix(64, 64, matrix);
        ctx.view = {matrix, 64, 64};
    }

    // A 2 x 2 opaque picture of one colour.
    static CDIBDC32* Picture(uint32_t pixel)
    {
        auto* dib = new CTQDibDC(2, 2);
        // The stride serves as a count of 32-bit pixels here, so any padding at the end of a row
        // is filled too.
        for (int i = 0; i < dib->GetStride() * dib->GetDY(); ++i)
            dib->GetBits()[i] = pixel;
        return new CDIBDC32(dib);
    }

    // ctx.view points at this array instead of holding the values, so the array has to live as
    // long as the context.
    float matrix[16] = {};
    CPlanDrawContext ctx;
};

// A square from (16, 16) to (48, 48), counter-clockwise with y up.
std::vector<CPlanPoint> Square(int a, int b)
{
    // The turn matters: the same kind of square listed the other way round gets no fill, as
    // APolygonThatCannotBeCutDrawsItsOutline shows.
    return {{a, a}, {b, a}, {b, b}, {a, b}};
}

TEST_F(PlanDrawTest, AConcaveFillLeavesItsNotchOpen)
{
    CPlanLayoutPolygon p;
    p.points = {{8, 8}, {56, 8}, {56, 32}, {32, 32}, {32, 56}, {8, 56}};
    // Entity colours hold red in the low byte, so 0x0000FF comes out as kRed. With lineAlpha 0 the
    // outline adds nothing to the pixels read below.
    p.fillColor = 0x0000FF;
    p.lineAlpha = 0;
    p.Draw(255, ctx, 0, 320);
    // Six corners give 6 - 2 = 4 triangles.
    EXPECT_EQ(p.GetTriangleCount(), 4);
    EXPECT_TRUE(PixelNear(gl.Pixel(20, 20), kRed));
    EXPECT_TRUE(PixelNear(gl.Pixel(44, 20), kRed));
    EXPECT_TRUE(PixelNear(gl.Pixel(20, 44), kRed));
    EXPECT_TRUE(PixelNear(gl.Pixel(44, 44), kClear)) << "the notch";
    EXPECT_TRUE(PixelNear(gl.Pixel(60, 60), kClear));
}

TEST_F(PlanDrawTest, APolygonThatCannotBeCutDrawsItsOutline)
{
    CPlanLayoutPolygon p;
    p.points = {{16, 16}, {16, 48}, {48, 48}, {48, 16}}; // wound the other way
    p.lineColor = 0x00FF00;
    p.Draw(255, ctx, 0, 320);
    EXPECT_TRUE(p.HasFailedFill());
    EXPECT_TRUE(PixelNear(gl.Pixel(32, 32), kClear)) << "no fill";
    EXPECT_TRUE(PixelNear(gl.Pixel(32, 16), Rgba(0, 255, 0, 255))) << "the outline";
}

// A group-4 polygon does not write depth: a polygon drawn after it below
// it still shows. Heights reach the depth buffer here (clip z = -z / 1000).
TEST_F(PlanDrawTest, GroupFourDrawsWithoutDepthWrites)
{
    float deep[16];
    planbytes::PixelMatrix(64, 64, deep);
    deep[10] = -0.001f;
    ctx.view.matrix = deep;
    // Group 0 is the counter-check: at clip z -0.788 the high square stores its depth, so the low
    // one at -0.288 fails GL_LEQUAL and red stays. In group 4 no depth is stored and green covers
    // the red.
    for (int group : {0, 4}) {
        gl.Clear(0, 0, 0, 0);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        CPlanLayoutPolygon high, low;
        high.points = low.points = Square(16, 48);
        high.group = group;
        high.fillColor = 0x0000FF;
        low.fillColor = 0x00FF00;
        high.lineAlpha = low.lineAlpha = 0;
        high.Draw(255, ctx, 500, 320); // z 788: nearer
        GLboolean mask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        EXPECT_EQ(mask, GL_TRUE) << "depth writes back on after the draw";
        low.Draw(255, ctx, 0, 320); // z 288
        glDisable(GL_DEPTH_TEST);
        EXPECT_TRUE(PixelNear(gl.Pixel(32, 32), group == 4 ? Rgba(0, 255, 0, 255) : kRed)) << "group " << group;
    }
}

// The tops of a U-shaped wall meet at its corners: every part of the top,
// corners included, is covered exactly once (a second cover would show at
// alpha 128).
TEST_F(PlanDrawTest, WallTopsMeetWithoutOverlap)
{
    CPlanLayoutOrthoWall w;
    w.startX = 10, w.startY = 10;
    // A step is an end coordinate and an axis, 0 for x and 1 for y: from (10, 10) the wall runs to
    // (50, 10), (50, 50) and (10, 50), a U open to the left.
    w.steps = {{50, 0}, {50, 1}, {10, 0}};
    w.lineColor = 0xFF0000;
    w.lineAlpha = 128;
    w.BuildOutline();
    w.Draw(255, ctx, 0, 320);
    const uint32_t once = gl.Pixel(30, 10);
    // Blended over a cleared pixel, blue is 255 x 128 / 255 = 128 and alpha 128 x 128 / 255 = 64.
    // A second cover would lift blue to about 192.
    EXPECT_TRUE(PixelNear(once, Rgba(0, 0, 128, 64)));
    for (auto [x, y] : {std::pair{50, 10}, {55, 5}, {50, 30}, {50, 50}, {55, 55}, {44, 50}, {30, 50}, {10, 45}})
        EXPECT_TRUE(PixelNear(gl.Pixel(x, y), once)) << x << ", " << y;
    EXPECT_TRUE(PixelNear(gl.Pixel(30, 30), kClear)) << "inside the U";
    EXPECT_TRUE(PixelNear(gl.Pixel(58, 30), kClear)) << "beside it";
}

TEST_F(PlanDrawTest, PicturesOnPolygonsAndRectangles)
{
    const uint32_t green = Rgba(0, 255, 0, 255);
    CPlanLayoutPolygonImage poly;
    poly.points = Square(16, 48);
    poly.image = Picture(green);
    poly.Draw(255, ctx, 0, 320);
    EXPECT_TRUE(PixelNear(gl.Pixel(32, 32), green));
    EXPECT_TRUE(PixelNear(gl.Pixel(8, 8), kClear));

    gl.Clear(0, 0, 0, 0);
    CPlanLayoutImage image;
    // The larger corner comes first; the picture still has to cover 16 to 48 both ways.
    image.x1 = 48, image.y1 = 48, image.x2 = 16, image.y2 = 16;
    image.image = Picture(green);
    image.Draw(255, ctx, 0, 320);
    EXPECT_TRUE(PixelNear(gl.Pixel(32, 32), green));
    EXPECT_TRUE(PixelNear(gl.Pixel(50, 50), kClear));

    // Without a picture nothing is drawn.
    gl.Clear(0, 0, 0, 0);
    CPlanLayoutImage empty;
    empty.Draw(255, ctx, 0, 320);
    EXPECT_TRUE(PixelNear(gl.Pixel(32, 32), kClear));
}

TEST_F(PlanDrawTest, ArcsFillTheirCircle)
{
    CPlanLayoutArc a;
    a.centerX = 32, a.centerY = 32, a.radius = 20;
    // Equal angles mean a full circle, not an empty sector.
    a.startAngle = a.endAngle = 0;
    a.fillColor = 0x0000FF;
    a.lineAlpha = 0;
    a.Draw(255, ctx, 0, 320);
    EXPECT_TRUE(PixelNear(gl.Pixel(32, 32), kRed));
    EXPECT_TRUE(PixelNear(gl.Pixel(32, 14), kRed));
    // About 22.6 from the centre: past the radius of 20, yet inside the circle's bounding square.
    EXPECT_TRUE(PixelNear(gl.Pixel(48, 48), kClear));
    EXPECT_TRUE(PixelNear(gl.Pixel(4, 4), kClear));
}

TEST_F(PlanDrawTest, StairsOutlineTheirTreads)
{
    CPlanLayoutStairs s;
    s.stairsRect = CDXYRect(8, 8, 48, 48);
    s.auxValue = 4 | 1 << 8 | 4 << 16; // treads end at y 56, 44, 32, 20 and 8
    s.lineColor = 0xFFFFFF;
    s.Draw(255, ctx, 0, 320);
    // A line at y 44 runs on the border between pixel rows 43 and 44, so either row may receive
    // it.
    const bool line =
        PixelNear(gl.Pixel(30, 44), Rgba(255, 255, 255, 255)) || PixelNear(gl.Pixel(30, 43), Rgba(255, 255, 255, 255));
    EXPECT_TRUE(line);
    EXPECT_TRUE(PixelNear(gl.Pixel(30, 38), kClear)) << "inside a tread";
}

TEST_F(PlanDrawTest, SensorZonesDrawTurningBoxes)
{
    CPlanLayoutSensorField f;
    f.corners[0] = {12, 12}, f.corners[1] = {52, 12}, f.corners[2] = {52, 52}, f.corners[3] = {12, 52};
    CPlanLayoutEntity::Zone z;
    // u and v are thousandths of the field, so 500 is its middle: 12 + 40 / 2 = 32. The odd size
    // puts the box's sides at 32 - 10.5 = 21.5, through the centre of pixel row 21, while the
    // screen radius is cut to 10.
    z.u = 500, z.v = 500, z.size = 21, z.color = 0xFF0000FFu;
    f.AddZone(z);
    ctx.timeMs = 0;
    f.DrawAnimated(255, ctx, 0, 320);
    EXPECT_EQ(f.GetZone(0)->screenX, 32);
    EXPECT_EQ(f.GetZone(0)->screenRadius, 10);
    // Seen from above the box is the square (21.5, 21.5)-(42.5, 42.5).
    EXPECT_TRUE(PixelNear(gl.Pixel(32, 21), kRed, 2));
    EXPECT_TRUE(PixelNear(gl.Pixel(32, 32), kClear));

    // A zone whose colour is transparent draws nothing.
    gl.Clear(0, 0, 0, 0);
    // Field 6 is the top byte of the colour, its alpha.
    f.SetZoneValue(0, 6, 0);
    f.DrawAnimated(255, ctx, 0, 320);
    EXPECT_TRUE(PixelNear(gl.Pixel(32, 21), kClear));
}

TEST_F(PlanDrawTest, TheVideoMapHandsItsMeshToTheSource)
{
    // Declared before the floor, so it is destroyed after the floor that holds its address.
    planbytes::FakeHost host;
    CPlanLayout floor(&host);
    auto* map = static_cast<CPlanLayoutVideoMap*>(floor.CreateEntity(kPlanKindVideoMap));
    map->SetSource(planbytes::FakeHost::kSourceId);
    map->alpha = 128;
    host.video.hasPicture = false;
    map->DrawAnimated(200, ctx, 0, 320);
    EXPECT_EQ(host.video.drawn, 0);

    host.video.hasPicture = true;
    map->DrawAnimated(200, ctx, 0, 320);
    ASSERT_EQ(host.video.drawn, 1);
    EXPECT_EQ(host.video.lastCount, 72);
    // 25600 / 255 is cut to 100: the entity's own alpha scales the one passed in.
    EXPECT_EQ(host.video.lastAlpha, 200 * 128 / 255);
    EXPECT_NE(host.video.lastBuffer, kGLNoName);
    const GLuint mesh = host.video.lastBuffer;
    map->DrawAnimated(200, ctx, 0, 320);
    EXPECT_EQ(host.video.lastBuffer, mesh) << "the mesh is built once";
}

// Deleting an entity hands its buffer names to the release queues; after
// ResetGL (the context is gone) it forgets them instead.
TEST_F(PlanDrawTest, BuffersGoToTheReleaseQueues)
{
    CGLReleaseQueues queues;
    // The queues are a local object, so the former pointer must be put back before the test ends.
    // The checks in between are EXPECTs, which let the test run on to that line even when they
    // fail.
    CGLReleaseQueues* before = SetGLReleaseQueues(&queues);
    {
        auto p = std::make_unique<CPlanLayoutPolygon>();
        p->points = Square(16, 48);
        p->Draw(255, ctx, 0, 320);
        EXPECT_EQ(queues.GetQueuedBufferCount(), 0);
        p.reset();
        EXPECT_EQ(queues.GetQueuedBufferCount(), 2) << "outline and fill";
    }
    {
        auto w = std::make_unique<CPlanLayoutOrthoWall>();
        w->steps = {{30, 0}};
        w->BuildOutline();
        w->Draw(255, ctx, 0, 320);
        w->DrawAnimated(255, ctx, 0, 320);
        // Deleting the names later could hit buffers of a new context that reuses the same
        // numbers.
        w->ResetGL();
        w.reset();
        EXPECT_EQ(queues.GetQueuedBufferCount(), 2) << "forgotten, not queued";
    }
    queues.FlushDeletes();
    SetGLReleaseQueues(before);
}

} // namespace
