// A page sent as 20,000 one-surf items of one surf-tree message, each item
// naming its parent by id, is built whole and drawn: every pixel shows the
// rectangle that the tree's order puts on top there.
#include "surf_widget_gl_fixture.h"

#include <cstdlib>
#include <vector>

#include "tq_surf/surf_rect.h"

namespace {

constexpr int kItems = 20000;
constexpr int kGroups = 100;
constexpr uint32_t kPageId = 1;
constexpr uint32_t kGroupId = 0x100;
constexpr uint32_t kItemId = 0x10000;

// A colour of its own for each item (0x00BBGGRR), four levels apart in
// every channel.
uint32_t ItemColour(int i)
{
    uint32_t r = uint32_t(i & 0x3F) * 4;
    uint32_t g = uint32_t((i >> 6) & 0x3F) * 4;
    uint32_t b = uint32_t((i >> 12) & 0x7) * 32 + 16;
    return r | (g << 8) | (b << 16);
}

class PageItemsTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterSurfRectTypes();
    }
    void TearDown() override
    {
        WidgetGLTest::TearDown();
        RegisterSurfType(1, nullptr);
    }
};

TEST_F(PageItemsTest, TwentyThousandOneSurfItemsAreBuiltAndDrawn)
{
    // Item 0: the page and its group surfs. Then one 1 x 1 rectangle per
    // item, under group i % kGroups, at pixel i % (kSide x kSide): the last
    // 3,616 items cover pixels of earlier ones.
    PageWriter w;
    w.Item(0).Record(kPageId, 0, kGroups, CTQRect(0, 0, kSide, kSide));
    for (int g = 0; g < kGroups; ++g)
        w.Record(kGroupId + uint32_t(g), 0, 0, CTQRect(0, 0, kSide, kSide));
    for (int i = 0; i < kItems; ++i) {
        int pixel = i % (kSide * kSide);
        w.Item(kGroupId + uint32_t(i % kGroups))
            .Record(kItemId + uint32_t(i), 1, 0, CTQRect(pixel % kSide, pixel / kSide, 1, 1))
            .Color(ItemColour(i))
            .Color(ItemColour(i))
            .U8(0);
    }
    auto msg = w.Message(20114);
    ASSERT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
    EXPECT_EQ(root.GetSurfIndex().GetCount(), size_t(1 + 1 + kGroups + kItems));
    CSurf* last = root.FindSurf(kItemId + kItems - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetParent()->GetId(), kGroupId + uint32_t((kItems - 1) % kGroups));
    EXPECT_EQ(last->GetParent()->GetLastChild(), last);

    Frame();

    // Groups draw in order, each group's items in order: on a pixel, the
    // item of the highest group wins, and within a group the later one.
    std::vector<int> top(size_t(kSide * kSide), -1);
    for (int i = 0; i < kItems; ++i) {
        int& winner = top[size_t(i % (kSide * kSide))];
        if (winner < 0 || i % kGroups > winner % kGroups || (i % kGroups == winner % kGroups && i > winner))
            winner = i;
    }
    std::vector<uint32_t> pixels = gl.ReadPixels();
    ASSERT_EQ(pixels.size(), top.size());
    int wrong = 0;
    for (size_t p = 0; p < pixels.size() && wrong < 10; ++p) {
        uint32_t want = ItemColour(top[p]);
        bool same = true;
        for (int shift = 0; shift <= 16; shift += 8)
            same = same && std::abs(int((pixels[p] >> shift) & 0xFF) - int((want >> shift) & 0xFF)) <= 1;
        if (!same) {
            ADD_FAILURE() << "pixel (" << p % kSide << ", " << p / kSide << ") of item " << top[p] << ": got "
                          << PixelText(pixels[p]) << ", expected " << std::hex << want;
            ++wrong;
        }
    }
    // The last item is on top of its pixel.
    int lastPixel = (kItems - 1) % (kSide * kSide);
    EXPECT_PIXEL(lastPixel % kSide, lastPixel / kSide, ItemColour(kItems - 1), 1);
}

} // namespace
