// The highlight cursor: gliding between surfs, its look and shape, and the
// nine-grid strip. (Drawing is in surf_draw_test.cpp.)
#include "surf_test_util.h"

#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_cursor.h"

namespace {

// Holds two surfs of different place and size, ids 1 and 2, and a cursor appended after them that
// the tests send from one to the other.
class CursorTest : public SurfFixture {
protected:
    void SetUp() override
    {
        a = Add(&root, 1, CTQRect(100, 100, 200, 50));
        b = Add(&root, 2, CTQRect(500, 300, 100, 100));
        cursor = new CSurfCursor(&root, CTQRect(0, 0, 10, 10), CTQRect(0, 0, 10, 10));
        root.AppendChild(cursor);
    }
    // The clock moves first, since the step is given the time read from Now().
    void Step(uint32_t ms)
    {
        AdvanceMs(ms);
        root.StepAnimations(Now());
    }

    CSurf* a = nullptr;
    CSurf* b = nullptr;
    CSurfCursor* cursor = nullptr;
};

TEST_F(CursorTest, GlidesFromOneSurfToAnotherAndFollowsIt)
{
    cursor->MoveToSurf(0, 1, 0, 0);
    EXPECT_EQ(cursor->GetProgress(), 1000);
    EXPECT_RECT(cursor->GetRect(0), 100, 100, 200, 50);

    cursor->MoveToSurf(0, 2, 4, 300);
    EXPECT_EQ(cursor->GetTargetId(), 2u);
    EXPECT_EQ(cursor->GetProgress(), 0);
    // Stepping once before the clock moves makes the 150 ms below count from this moment.
    root.StepAnimations(Now());
    Step(150);
    // Decelerating: three quarters of the way at half the time.
    EXPECT_EQ(cursor->GetProgress(), 750);
    const CDXYRect from(100, 100, 200, 50);
    const CDXYRect to(504, 304, 92, 92); // the target less the inset
    CDXYRect mid = cursor->UpdatePosition(0);
    // At 750 of 1000 x is 100 + 404 * 3/4 = 403. Both sides round through Interpolate, so the test
    // does not depend on how it rounds.
    CDXYRect expected = from.Interpolate(to, 750);
    EXPECT_RECT(mid, expected.x, expected.y, expected.dx, expected.dy);

    Step(150);
    EXPECT_EQ(cursor->GetProgress(), 1000);
    EXPECT_RECT(cursor->UpdatePosition(0), 504, 304, 92, 92);

    // The target moves: the cursor goes with it.
    b->SetLayoutRect(0, CTQRect(600, 300, 100, 100), 0);
    // Progress is already 1000, yet the new place shows without another move: 600 + 4, still with
    // the inset.
    EXPECT_RECT(cursor->UpdatePosition(0), 604, 304, 92, 92);

    // The target goes: the cursor stays where it was last.
    delete root.RemoveChild(b);
    // RemoveChild hands the surf back to the caller, who deletes it. The cursor knows its target
    // by id and must cope when that id is no longer found.
    EXPECT_RECT(cursor->UpdatePosition(0), 604, 304, 92, 92);
}

TEST_F(CursorTest, MovingAgainWhileMovingGoesOnFromAQuarterIn150Ms)
{
    cursor->MoveToSurf(0, 1, 0, 0);
    cursor->MoveToSurf(0, 2, 0, 1000);
    root.StepAnimations(Now());
    Step(100);
    cursor->UpdatePosition(0);

    cursor->MoveToSurf(0, 1, 0, 1000);
    CSurfAnimation* move = cursor->FindAnimation(SURF_CURSOR_ANIM_MOVE);
    ASSERT_NE(move, nullptr);
    // The 1000 ms asked for are dropped because the first move was still running: the new one
    // starts at 250, not at 0, and is linear.
    EXPECT_EQ(move->GetFrom(), 250);
    EXPECT_EQ(move->GetDuration(), 150u);
    EXPECT_EQ(move->GetCurve(), SURF_CURVE_LINEAR);
    EXPECT_TRUE(move->IsBackground());
    root.StepAnimations(Now());
    Step(75);
    // Half of the 150 ms covers half of what was left: 250 + 750 / 2 = 625.
    EXPECT_EQ(cursor->GetProgress(), 625);
    Step(75);
    EXPECT_EQ(cursor->GetProgress(), 1000);
    EXPECT_RECT(cursor->UpdatePosition(0), 100, 100, 200, 50);
}

TEST_F(CursorTest, MoveToRectGlidesToTheRectangleLessTheInset)
{
    cursor->MoveToSurf(0, 0x7FFF, 3, 0); // no such surf: only the inset is taken
    // The inset of 3 outlives the reset, as the rectangle below shows: 20 + 3 for the corner and
    // 40 - 2 * 3 for the sides.
    cursor->Reset();
    cursor->MoveToRect(CTQRect(20, 20, 40, 40), 100);
    root.StepAnimations(Now());
    Step(100);
    EXPECT_RECT(cursor->UpdatePosition(0), 23, 23, 34, 34);
}

TEST_F(CursorTest, LookFadesOver250Ms)
{
    cursor->SetLook(0, 50, 0x0000FF, 0x00FF00);
    root.StepAnimations(Now());
    Step(125);
    // Halfway from 255 is 127.5, so a tolerance of 1 takes either rounding.
    EXPECT_NEAR(cursor->GetAlpha(), 128, 1);
    Step(125);
    EXPECT_EQ(cursor->GetAlpha(), 0);
    EXPECT_EQ(cursor->GetFillAlpha(), 50);
    EXPECT_EQ(cursor->GetFillColor(), 0x0000FFu);
    EXPECT_EQ(cursor->GetBorderColor(), 0x00FF00u);
}

TEST_F(CursorTest, ShapeChangesRebuildTheFrameAtEveryStep)
{
    cursor->SetShape(20, 20, 0x3);
    EXPECT_TRUE(cursor->GetState() & SURF_STATE_CACHE_DIRTY) << "corner flags at once";

    cursor->ClearState(SURF_STATE_CACHE_DIRTY);
    // Only the radius differs from the last call, so the flag cleared above can come back only
    // through the animation's steps.
    cursor->SetShape(40, 20, 0x3);
    EXPECT_FALSE(cursor->IsAnimating()) << "shape animations run in the background";
    root.StepAnimations(Now());
    for (int i = 0; i < 5; ++i) {
        // Cleared before every step, so that each of the five has to set the flag itself.
        cursor->ClearState(SURF_STATE_CACHE_DIRTY);
        Step(50);
        EXPECT_TRUE(cursor->GetState() & SURF_STATE_CACHE_DIRTY) << i;
    }
    EXPECT_EQ(cursor->GetBorderRadius(), 40);
}

TEST_F(CursorTest, FrameImageSizeFollowsTheShapeWithinItsCap)
{
    struct Case {
        int radius, width;
        int w, h;
    };
    const Case cases[] = {
        {20, 20, 120, 120}, // 3 x 40
        {2, 3, 32, 32},     // the smallest frame
        {5, 6, 36, 33},     // width rounded up to 4
        {100000, 100000, CSurfCursor::kMaxFrameSide, CSurfCursor::kMaxFrameSide},
        {-50, -50, 32, 32},
    };
    for (const Case& c : cases) {
        cursor->SetShape(c.radius, c.width, 0xFFFF);
        root.StepAnimations(Now());
        // 300 ms outlast the shape animation, which is at its end after 250 ms in the test above.
        // Each case starts from the shape the previous one left.
        Step(300);
        int w = 0, h = 0;
        cursor->GetFrameImageSize(&w, &h);
        EXPECT_EQ(w, c.w) << c.radius;
        EXPECT_EQ(h, c.h) << c.radius;
    }
}

TEST(ROIVBOTest, NineGridKeepsTheCornersAtTheirPixelSize)
{
    float v[CROIVBO::kVertexCount * CROIVBO::kFloatsPerVertex];
    // Each vertex is five floats: x, y, z, then u and v.
    auto at = [&](int i) { return std::vector<float>(v + i * 5, v + i * 5 + 5); };

    CROIVBO::ComputeVertices(v, 100, 60, 64, 64, 22, 22);
    EXPECT_EQ(at(0), (std::vector<float>{0, 0, 0, 0, 0}));
    EXPECT_EQ(at(3), (std::vector<float>{22, 22, 0, 22 / 64.0f, 22 / 64.0f}));
    EXPECT_EQ(at(8), (std::vector<float>{100, 38, 0, 1, 1 - 22 / 64.0f}));
    EXPECT_EQ(at(11), (std::vector<float>{22, 22, 0, 22 / 64.0f, 22 / 64.0f}));
    EXPECT_EQ(at(15), (std::vector<float>{0, 60, 0, 0, 1}));
    EXPECT_EQ(at(21), (std::vector<float>{100, 60, 0, 1, 1}));

    // A frame smaller than twice its border: the corners take at most half
    // of each side less one.
    CROIVBO::ComputeVertices(v, 30, 20, 64, 64, 22, 22);
    // Half of 30 less one is 14 and half of 20 less one is 9. Vertex 18 mirrors this from the far
    // corner: 30 - 14 = 16, 20 - 9 = 11, and u is 1 - 14 / 64 = 50 / 64.
    EXPECT_EQ(at(3), (std::vector<float>{14, 9, 0, 14 / 64.0f, 9 / 64.0f}));
    EXPECT_EQ(at(18), (std::vector<float>{16, 11, 0, 50 / 64.0f, 1 - 9 / 64.0f}));
}

} // namespace
