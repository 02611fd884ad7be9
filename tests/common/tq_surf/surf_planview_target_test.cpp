// The plan view drawn into an ancestor's texture (a scroll view with faded
// edges draws its whole content, unscrolled, into a texture of the
// content's size; a surf with the texture style its subtree into one of
// its size): its labels and touches land where they do on the plain window.
#include <cstdlib>

#include "support/ft_reference.h"
#include "surf_planview_fixture.h"
#include "surf_text_fixture.h"

namespace {

using namespace planview_test;

constexpr uint32_t kContainerId = 3;
constexpr uint32_t kOverlayId = 40;
constexpr uint32_t kTextId = 50;

class PlanViewTargetTest : public PlanViewTest {
protected:
    void SetUp() override
    {
        PlanViewTest::SetUp();
        delete SetFontServer(new CWindowsFontServer(kestrel_test::ArialFile()));
    }
    void TearDown() override
    {
        PlanViewTest::TearDown();
        delete SetFontServer(nullptr);
    }

    // A 50 x 50 view (one plan unit is 0.05 pixels) with the room (view
    // pixels (30, 20)-(45, 30)), a point on the plan's centre (view (25,
    // 25)) with a centred overlay, and one at (800, 200) (view (40, 10))
    // with a text. The floor has no height: at z = 0 a texture's projection
    // and the window's agree pixel for pixel; above it their perspective
    // differs with the target's size, and the labels follow what the
    // texture shows.
    static ViewSpec ViewAt(const CTQRect& rect)
    {
        ViewSpec desc;
        desc.rect = rect;
        desc.floors = {planbytes::Floor({Room(), Point(500, 500), Point(800, 200)}, 0, 0)};
        desc.children = 2;
        return desc;
    }
    static void PutLabels(PageWriter& w)
    {
        w.Record(kOverlayId, kPlanViewOverlayType, 0, CTQRect(0, 0, 30, 40), 0);
        w.U32(0).U32(1);
        w.Record(kTextId, kPlanViewTextType, 0, CTQRect(0, 0, 0, 0));
        w.U32(0).U32(2);
        PutRecordString(w, u"Hall", false);
        w.Color(0xFFFFFF).U8(20).U8(0).U8(0).U8(0);
        w.U8(0).U8(0).U8(0).Color(0);
    }

    // The containers that draw the view into a texture smaller than the
    // window, the view at (10, 12) in each.
    enum Container { kFadedScroll, kCachedSurf };
    CSurfPlanView1* BuildIn(Container container)
    {
        PageWriter page;
        if (container == kFadedScroll) {
            // A scroll view at (4, 8) showing 60 x 40 of a 64 x 64 content
            // with faded edges: the whole content goes into the texture.
            page.Item(0).Record(kContainerId, kSurfTypeScrollCarousel, 1, CTQRect(4, 8, 60, 40), 0);
            page.U32(64).U32(64).U32(64).U32(64);
            for (int i = 0; i < 8; ++i)
                page.U32(0);
            for (int l = 0; l < 2; ++l) // no carousel; fades of 10 at full alpha
                page.U16(0).U16(0).U16(0).U8(0).U8(0).U16(1000).U16(10).U16(10).U8(255).U8(255).U8(255).U8(255);
            page.U8(2).U32(0).U32(0).U32(0).U32(0).U8(0); // mode 2: presses go to the children
        } else {
            // A plain surf of 64 x 64 at (4, 8) kept in a texture.
            page.Item(0).Record(kContainerId, kSurfTypePlain, 1, CTQRect(4, 8, 64, 64), SURF_STYLE_RENDER_TO_TEXTURE);
        }
        PutViewRecord(page, ViewAt(CTQRect(10, 12, 50, 50)));
        PutLabels(page);
        auto msg = page.Message();
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
        if (container == kFadedScroll) // to its end: the texture is not drawn again
            root.FindSurf(kContainerId)->SetProperty(0x3000000, -24, 0);
        return dynamic_cast<CSurfPlanView1*>(root.FindSurf(kViewId));
    }

    struct Placed {
        CDXYRect text, overlay;
        int anchorX = 0, anchorY = 0;
    };
    static ::testing::AssertionResult Near(const CDXYRect& a, const CDXYRect& b)
    {
        if (std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && a.dx == b.dx && a.dy == b.dy)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.dx << ", " << a.dy << ") vs ("
                                             << b.x << ", " << b.y << ", " << b.dx << ", " << b.dy << ")";
    }
    Placed Labels()
    {
        auto* o = dynamic_cast<CSurfPlanViewOverlay*>(root.FindSurf(kOverlayId));
        EXPECT_NE(o, nullptr);
        Placed p;
        p.text = root.FindSurf(kTextId)->GetRect(0);
        p.overlay = o ? o->GetRect(0) : CDXYRect();
        p.anchorX = o ? o->GetAnchorX() : 0;
        p.anchorY = o ? o->GetAnchorY() : 0;
        return p;
    }
};

TEST_F(PlanViewTargetTest, LabelsAndTouchesMatchThePlainWindow)
{
    // The same view straight on the window.
    BuildView(ViewAt(CTQRect(10, 20, 50, 50)), PutLabels);
    Frame();
    Frame();
    const Placed plain = Labels();
    ASSERT_EQ(plain.text.x, 40 - plain.text.dx / 2) << "the point at view (40, 10)";
    ASSERT_EQ(plain.anchorX, 25);
    ASSERT_EQ(plain.anchorY, 25);
    root.DeleteChildren();

    struct Case {
        const char* name;
        Container container;
        int rootX, rootY; // the view's place in the window
    };
    const Case cases[] = {
        {"a scroll view with faded edges, scrolled", kFadedScroll, 14, -4},
        {"a surf kept in a texture", kCachedSurf, 14, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSurfPlanView1* view = BuildIn(c.container);
        ASSERT_NE(view, nullptr);
        Frame();
        Frame();
        ASSERT_NE(root.FindSurf(kContainerId)->GetCacheTexture(), kGLNoName) << "drawn through a texture";
        const CDXYRect own = view->GetRootRect(0);
        ASSERT_EQ(own.x, c.rootX);
        ASSERT_EQ(own.y, c.rootY);
        const Placed inside = Labels();
        // Within a pixel: the projection truncates towards the target's
        // centre, so a float's last bit may decide a pixel in either target.
        EXPECT_TRUE(Near(inside.text, plain.text));
        EXPECT_TRUE(Near(inside.overlay, plain.overlay));
        EXPECT_NEAR(inside.anchorX, plain.anchorX, 1);
        EXPECT_NEAR(inside.anchorY, plain.anchorY, 1);

        // The room's centre, view (37, 25): pressed and released on it, in
        // root pixels.
        const size_t before = Reports().size();
        const int x = own.x + 37, y = own.y + 25;
        Down(x, y);
        Up(x, y);
        const auto reports = Reports();
        EXPECT_EQ(reports.size(), before + 2);
        if (reports.size() == before + 2) {
            EXPECT_EQ(reports[before], Fields({kViewId, 4, 1, 0, x, y, 0, 0}));
            EXPECT_EQ(reports[before + 1], Fields({kViewId, 4, 0, 0, x, y, 0, 0}));
        }
        root.DeleteChildren();
    }
}

} // namespace
