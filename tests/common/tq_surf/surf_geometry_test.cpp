// Root mapping, visibility, redraw requests and the rectangle setters.
#include "surf_test_util.h"

#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_root.h"

namespace {

// A surf whose dim and hidden children a test can set.
class CProbeSurf : public CSurf {
public:
    using CSurf::CSurf;
    // Writes the field directly, with no redraw or other side effect.
    void SetDim(int dim) { m_dim = dim; }
    int IsChildHidden(CSurf* child) override { return child->GetId() == m_hiddenId; }
    // The default matches none of the ids used in these tests, so nothing is hidden until a test
    // sets it.
    uint32_t m_hiddenId = 0xFFFFFFFF;
};

class SurfGeometryTest : public SurfFixture {
protected:
    // root
    //   A  layout 0 (100, 50), layout 1 (10, 20); scroll offset (5, 30)
    //     B  (10, 10) / (1, 2); style 0x80000000, scroll offset (3, 4)
    //       C  (7, 8) / (7, 8)
    void SetUp() override
    {
        a = Add(&root, 1, CTQRect(100, 50, 400, 300), CTQRect(10, 20, 400, 300));
        a->SetScrollOffset(5, 30);
        b = Add(a, 2, CTQRect(10, 10, 200, 100), CTQRect(1, 2, 200, 100));
        // This style makes B subtract its own scroll in GetRootX and GetRootY. A has a scroll
        // offset but lacks the style, so the two cases can be told apart.
        b->SetStyle(0x80000000u);
        b->SetScrollOffset(3, 4);
        c = Add(b, 3, CTQRect(7, 8, 20, 10), CTQRect(7, 8, 20, 10));
    }
    CSurf* a = nullptr;
    CSurf* b = nullptr;
    CSurf* c = nullptr;
};

TEST_F(SurfGeometryTest, RootMappingThroughNestedOffsetsAndScroll)
{
    enum Fn { ROOT_X, ROOT_Y, TO_ROOT_X, TO_ROOT_Y };
    struct Case {
        const char* what;
        CSurf* surf;
        Fn fn;
        // The value is a coordinate inside the surf, carried along by the mapping: 5 in C gives 5
        // more than C's origin, and the root returns 17 unchanged.
        int layout, value, expected;
    } cases[] = {
        // GetRootX subtracts a surf's own scroll only with style 0x80000000;
        // the ancestors' ToRootX always subtract theirs.
        {"A x", a, ROOT_X, 0, 0, 100},
        {"A y", a, ROOT_Y, 0, 0, 50},
        {"B x", b, ROOT_X, 0, 0, 10 - 3 + 100 - 5},
        {"B y", b, ROOT_Y, 0, 0, 10 - 4 + 50 - 30},
        {"C x", c, ROOT_X, 0, 0, 7 + 10 - 3 + 100 - 5},
        {"C y", c, ROOT_Y, 0, 0, 8 + 10 - 4 + 50 - 30},
        {"C x + 5", c, ROOT_X, 0, 5, 5 + 7 + 10 - 3 + 100 - 5},
        {"C x layout 1", c, ROOT_X, 1, 0, 7 + 1 - 3 + 10 - 5},
        {"C y layout 1", c, ROOT_Y, 1, 0, 8 + 2 - 4 + 20 - 30},
        {"A to root x", a, TO_ROOT_X, 0, 1, 1 + 100 - 5},
        {"A to root y", a, TO_ROOT_Y, 0, 1, 1 + 50 - 30},
        {"root", &root, ROOT_X, 0, 17, 17},
    };
    for (const Case& k : cases) {
        int got = 0;
        switch (k.fn) {
        case ROOT_X:
            got = k.surf->GetRootX(k.layout, k.value);
            break;
        case ROOT_Y:
            got = k.surf->GetRootY(k.layout, k.value);
            break;
        case TO_ROOT_X:
            got = k.surf->ToRootX(k.layout, k.value);
            break;
        case TO_ROOT_Y:
            got = k.surf->ToRootY(k.layout, k.value);
            break;
        }
        EXPECT_EQ(got, k.expected) << k.what;
    }
    // x is 7 + (10 - 3) + (100 - 5) = 109 and y is 8 + (10 - 4) + (50 - 30) = 34.
    EXPECT_RECT(c->GetRootRect(0), 109, 34, 20, 10);
    EXPECT_RECT(c->GetClientRect(1), 0, 0, 20, 10);
}

TEST_F(SurfGeometryTest, ExtremeCoordinatesSaturateInsteadOfOverflowing)
{
    a->SetRect(CTQRect(INT32_MAX - 10, INT32_MIN + 10, 1, 1), 0);
    // Adding C's offset of 7 already passes the limit. The result must be exactly INT32_MAX, so
    // the scroll offsets of B and A may not pull a clamped sum back below it.
    EXPECT_EQ(c->GetRootX(0, INT32_MAX), INT32_MAX);
    EXPECT_EQ(c->GetRootY(0, INT32_MIN), INT32_MIN);
}

TEST_F(SurfGeometryTest, VisibleRectIsTheRootAreaInTheAskersCoordinates)
{
    // Scroll offsets play no part here: x is -117, where the scrolled root mapping would give
    // -109.
    EXPECT_RECT(c->GetVisibleRect(0, CTQRect()), -(7 + 10 + 100), -(8 + 10 + 50), 1024, 576);
    EXPECT_RECT(c->GetVisibleRect(1, CTQRect()), -(7 + 1 + 10), -(8 + 2 + 20), 1024, 576);
    // The origin of the rectangle passed in is subtracted as well, so (3, 4) moves the result to
    // (-3, -4).
    EXPECT_RECT(root.GetVisibleRect(0, CTQRect(3, 4, 0, 0)), -3, -4, 1024, 576);
}

TEST_F(SurfGeometryTest, AnimatedRootRectAndFinalRectFollowRunningMoves)
{
    EXPECT_RECT(c->GetFinalRect(0), 7, 8, 20, 10);
    a->AnimateRect(0, 6, a->GetRect(0), CTQRect(200, 100, 400, 300), 0, 500, 0, SURF_CURVE_LINEAR, 0);
    // No time has passed since the move began, so this is the target of the animation and not its
    // current place.
    EXPECT_RECT(a->GetFinalRect(0), 200, 100, 400, 300);
    EXPECT_RECT(a->GetFinalRect(1), 10, 20, 400, 300); // the move belongs to layout 0
    // Adds up final positions and leaves scroll out: A counts with its target of 200, which gives
    // x = 217 and y = 118.
    EXPECT_RECT(c->GetAnimatedRootRect(0), 7 + 10 + 200, 8 + 10 + 100, 20, 10);
    EXPECT_RECT(c->GetAnimatedRootRect(1), 7 + 1 + 10, 8 + 2 + 20, 20, 10);
}

TEST_F(SurfGeometryTest, SetLayoutRectReportsChangeAndRequestsRedraw)
{
    a->SetStyle(8); // a cache root
    // C's changes now mark A, which is where the loop looks for the 0x10000 bit.
    c->SetCacheRoot(a);
    struct Case {
        const char* what;
        CTQRect rect;
        int noRedraw;
        int result;
        bool resized, redraw, cacheDirty;
    } cases[] = {
        {"equal", CTQRect(7, 8, 20, 10), 0, 0, false, false, false},
        {"moved", CTQRect(9, 8, 20, 10), 0, 1, false, true, true},
        {"resized", CTQRect(9, 8, 21, 10), 0, 1, true, true, true},
        {"moved quietly", CTQRect(1, 1, 21, 10), 1, 1, false, false, true},
    };
    // The order of the rows matters, because each starts from the rectangle the previous one left.
    // "resized" differs from "moved" only in its width, and "moved quietly" keeps the width of 21
    // so that it is not a resize.
    for (const Case& k : cases) {
        // State bits stay set once raised, so all three surfs are cleared to show what this one
        // call does.
        root.SetState(0);
        a->SetState(0);
        c->SetState(0);
        // The wake count keeps growing over the rows, so only the difference counts.
        int wakes = root.GetWakeCount();
        EXPECT_EQ(c->SetLayoutRect(0, k.rect, k.noRedraw), k.result) << k.what;
        EXPECT_RECT(c->GetRect(0), k.rect.x, k.rect.y, k.rect.dx, k.rect.dy);
        EXPECT_EQ((c->GetState() & 0x800) != 0, k.resized) << k.what;
        EXPECT_EQ((root.GetState() & 1) != 0, k.redraw) << k.what;
        EXPECT_EQ(root.GetWakeCount() > wakes, k.redraw) << k.what;
        // noRedraw holds back the redraw request and the wake, but the cache root is still marked.
        EXPECT_EQ((a->GetState() & 0x10000) != 0, k.cacheDirty) << k.what;
    }
    EXPECT_RECT(c->GetRect(1), 7, 8, 20, 10);
}

TEST_F(SurfGeometryTest, SetAlphaAndRedraw)
{
    ReportCounter reports;
    root.SetState(0);
    // 255 is the alpha C already has, so the call reports no change and asks for nothing.
    EXPECT_EQ(c->SetAlphaAndRedraw(255, 0), 0);
    EXPECT_EQ(root.GetState() & 1, 0u);
    // The second argument of 1 suppresses the redraw, while the result still reports the change.
    EXPECT_EQ(c->SetAlphaAndRedraw(100, 1), 1);
    EXPECT_EQ(root.GetState() & 1, 0u);
    EXPECT_EQ(c->SetAlphaAndRedraw(300, 0), 1); // reported, still used
    EXPECT_EQ(c->GetAlpha(), 300);
    EXPECT_EQ(root.GetState() & 1, 1u);
    // Only the 300 was reported; 255 and 100 passed without one.
    EXPECT_EQ(reports.Count(), 1u);
}

TEST_F(SurfGeometryTest, InvalidateMarksTheCacheRootAndAsksTheRootToRedraw)
{
    // The first bit repeats the style from SetUp, since SetStyle is given the whole value; 8 makes
    // B a cache root.
    b->SetStyle(0x80000000u | 8);
    c->SetCacheRoot(b);
    root.SetState(0);
    c->Invalidate();
    EXPECT_TRUE(b->GetState() & 0x10000);
    EXPECT_TRUE(root.GetState() & 1);

    // The cache root itself only asks for the redraw.
    b->SetState(0);
    // Clears the mark left by C's Invalidate, which would otherwise hide the difference.
    b->Invalidate();
    EXPECT_FALSE(b->GetState() & 0x10000);

    // Before a root exists nothing happens.
    SetSurfRoot(nullptr);
    root.SetState(0);
    c->Invalidate();
    // The root is global state, so it is put back before anything else runs.
    SetSurfRoot(&root);
    EXPECT_EQ(root.GetState(), 0u);
}

TEST_F(SurfGeometryTest, IsVisible)
{
    // The chain is root, p, q, s. The cases question s, set alpha on its parent q, and use p for
    // dimming and hiding.
    auto* p = new CProbeSurf(&root, 10, CTQRect(0, 0, 50, 50), CTQRect(0, 0, 50, 50), 0);
    root.AppendChild(p);
    auto* q = new CProbeSurf(p, 11, CTQRect(0, 0, 50, 50), CTQRect(0, 0, 50, 50), 0);
    p->AppendChild(q);
    CSurf* s = Add(q, 12);

    struct Case {
        const char* what;
        uint32_t style;
        int alpha;
        int parentAlpha;
        int grandparentDim;
        bool hiddenByGrandparent;
        int animateAlphaTo; // -1: no animation
        // Answers for the layout arguments 0, 1 and 2. No row makes 2 false, not even style 0x60
        // with alpha 0.
        bool visible[3];
    } cases[] = {
        {"plain", 0, 255, 255, 0, false, -1, {true, true, true}},
        {"hidden in layout 0", 0x20, 255, 255, 0, false, -1, {false, true, true}},
        {"hidden in both, alpha 0", 0x60, 0, 255, 0, false, -1, {false, false, true}},
        {"alpha 0", 0, 0, 255, 0, false, -1, {false, false, true}},
        {"fading in", 0, 0, 255, 0, false, 255, {true, true, true}},
        {"fading out", 0, 255, 255, 0, false, 0, {false, false, true}},
        {"parent alpha 0", 0, 255, 0, 0, false, -1, {false, false, true}},
        {"dimmable, grandparent dim 1", 0x4000, 255, 255, 1, false, -1, {false, false, true}},
        {"not dimmable, grandparent dim 1", 0, 255, 255, 1, false, -1, {true, true, true}},
        {"hidden by an ancestor", 0, 255, 255, 0, true, -1, {false, false, true}},
    };
    for (const Case& k : cases) {
        // The same surfs serve every row, so each property is set again, including those a row
        // leaves plain.
        s->SetStyle(k.style);
        s->SetAlpha(k.alpha);
        // Ends the fade of the previous row. A leftover fade to 0 could otherwise still count in
        // the later "not dimmable" row, which expects true.
        s->StopAnimation(SURF_ANIM_ALPHA, 2);
        // IsVisible is asked before any time passes, so a fade is judged by its target: 0 towards
        // 255 is visible at once, 255 towards 0 is not.
        if (k.animateAlphaTo >= 0)
            s->FadeTo(k.animateAlphaTo, 1000);
        q->SetAlpha(k.parentAlpha);
        p->SetDim(k.grandparentDim);
        // 11 is the id of q, so p hides s indirectly, through its parent.
        p->m_hiddenId = k.hiddenByGrandparent ? 11 : 0xFFFFFFFF;
        for (int layout = 0; layout < 3; ++layout)
            EXPECT_EQ(s->IsVisible(layout), k.visible[layout]) << k.what << ", layout " << layout;
    }
}

TEST_F(SurfGeometryTest, SetScaleRectTracksTheTransformedState)
{
    c->SetState(0);
    // Offsets of 0 with both scales at 1000 mean no transform, which is what C starts with, so
    // nothing changes.
    EXPECT_EQ(c->SetScaleRect(0, 0, 1000, 1000), 0);
    EXPECT_EQ(c->GetState(), 0u);
    EXPECT_EQ(c->SetScaleRect(5, 0, 1000, 1000), 1);
    // Two bits: 0x2000 holds while the surf is transformed, and 0x8000000 records that the
    // transform changed.
    EXPECT_EQ(c->GetState(), 0x8002000u);
    EXPECT_EQ(c->SetScaleRect(0, 0, 1000, 1000), 1);
    // Going back to no transform drops 0x2000 but leaves 0x8000000 set.
    EXPECT_EQ(c->GetState(), 0x8000000u);
    EXPECT_EQ(root.GetState() & 1, 0u); // no redraw request of its own
}

TEST_F(SurfGeometryTest, SetScrollPositionPlacesTheSurfInProportion)
{
    // Parent B is 200 wide, C 20: 180 pixels of room over a range of 1000.
    c->SetScrollPosition(0, 250, 99, 1000, 500, 2000, 900);
    // The range is 2000 - 1000 = 1000, so x becomes -45: the surf moves against the scroll
    // position. y keeps its 8.
    EXPECT_RECT(c->GetRect(0), -250 * 180 / 1000, 8, 20, 10);
    // No range: nothing moves.
    c->SetScrollPosition(0, 250, 0, 1000, 500, 1000, 900);
    // Still the -45 of the first call; with 1000 for both bounds the range is 0, and dividing by
    // it has to be avoided.
    EXPECT_EQ(c->GetRect(0).x, -45);
    EXPECT_EQ(c->GetRect(1).x, 7);
}

TEST_F(SurfGeometryTest, SmallAccessorsAndLayoutChecks)
{
    EXPECT_RECT(c->GetPropertyRect(6, 1), 7, 8, 20, 10);
    // A property without a rectangle yields an empty one, while 6 above returns the layout
    // rectangle.
    EXPECT_RECT(c->GetPropertyRect(62, 0), 0, 0, 0, 0);
    int w = 0, h = 0;
    c->GetSize(0, &w, &h);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(c->GetHeight(1, 500), 10);
    c->SetRotation(1, 45);
    c->SetRotation(3, 90);
    EXPECT_EQ(c->GetRotation(1), 45);
    EXPECT_EQ(c->GetLayoutRotation(1, 1), 45);
    // 3 is not a valid axis: the 90 set above is dropped and the read gives 0.
    EXPECT_EQ(c->GetRotation(3), 0);

    // Created after the axis calls, so it counts only what the layout read below reports.
    ReportCounter reports;
    EXPECT_RECT(c->GetRect(7), 7, 8, 20, 10); // read as layout 0
    EXPECT_EQ(reports.Count(), 1u);
}

} // namespace
