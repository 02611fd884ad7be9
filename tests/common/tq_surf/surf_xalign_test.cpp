// The alignment row: where it puts its children for each anchor and style,
// and when it lays them out again. No GL: plain children draw nothing.
#include "surf_page_writer.h"
#include "surf_test_util.h"

#include "tq_graphics/gl_matrix.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_xalign.h"

namespace {

// Checks where an alignment row places its children, using rows built from page messages as the
// surf factory reads them. The row works out positions while it is drawn and for the drawn layout
// alone, so a test has to call Draw for a layout before it reads that layout with Placed. Changes
// made between two draws show whether the row sees a reason to lay out again.
class XAlignTest : public SurfFixture {
protected:
    // Type 10 has to be registered before a page is read, or its records would not become
    // alignment rows. The registration outlives the fixture, so TearDown takes it out again.
    void SetUp() override { RegisterSurfXAlignTypes(); }
    void TearDown() override { RegisterSurfType(10, nullptr); }

    // A row of 1000 x 50 (layout 0) and 500 x 40 (layout 1) with children
    // of the given widths (negative: shrinkable), each 20 high at y 5.
    CSurfXAlign* Row(std::initializer_list<int> widths, uint32_t style, int anchor0, int anchor1 = 0)
    {
        PageWriter w;
        // The row's record is followed by its own data, two 16-bit anchors, and then by the child
        // records, whose number it has announced. Writing them in another order would make the
        // reader take anchors for a child.
        w.Item(0).Record(1, 10, int(widths.size()), CTQRect(0, 0, 1000, 50), CTQRect(0, 0, 500, 40), style, 255);
        w.U16(uint32_t(anchor0)).U16(uint32_t(anchor1));
        uint32_t id = 2;
        for (int width : widths)
            w.Record(id++, 0, 0, CTQRect(0, 5, width < 0 ? -width : width, 20));
        auto msg = w.Message();
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
        // Nothing may be left over: this shows that the row read exactly its two anchors and the
        // children were read from the right place.
        EXPECT_EQ(msg->GetRemaining(), 0);
        auto* row = dynamic_cast<CSurfXAlign*>(root.FindSurf(1));
        // Ids start at 2 again to match the records. The shrinkable bit is set after the build,
        // which is early enough because the row is not laid out before its first draw.
        id = 2;
        for (int width : widths) {
            CSurf* c = row->FindSurf(id++);
            if (width < 0)
                c->AddState(SURF_XALIGN_STATE_SHRINKABLE);
        }
        return row;
    }

    void Draw(int layout)
    {
        CClipStack clip;
        clip.Init(CTQRect(0, 0, 1024, 576));
        float identity[16];
        MatrixLoadIdentity(identity);
        CSurfDrawState ds;
        ds.layout = layout;
        root.Draw(255, &clip, identity, &ds);
    }

    // x and width of each child in the layout.
    static std::vector<std::pair<int, int>> Placed(CSurf* row, int layout)
    {
        std::vector<std::pair<int, int>> out;
        for (CSurf* c = row->GetFirstChild(); c; c = c->GetNextSibling())
            out.emplace_back(c->GetRect(layout).x, c->GetRect(layout).dx);
        return out;
    }
    using Row_ = std::vector<std::pair<int, int>>;
};

TEST_F(XAlignTest, PlacesTheRowForEachAnchorAndStyle)
{
    struct Case {
        const char* what;
        std::initializer_list<int> widths;
        uint32_t style;
        int anchor;
        Row_ expected;
    };
    // With the limit at 8 in the top four bits, the 600 wide child is cut to 500, half of the row.
    // The start still comes from the full widths, 500 - 700 / 2 = 150, and the next child follows
    // at 150 + 500 = 650.
    const uint32_t limitHalf = SURF_XALIGN_LIMIT_WIDTH | (8u << 28);
    // The row is centred on the anchor if it fits there: 500 - 300 / 2 = 350. At anchor 100 it
    // would start at -50, so it is centred in the row instead, (1000 - 300) / 2 = 350. Shrinkable
    // children share what the others leave, by width: 1000 - 400 = 600, split 600 to 200, gives
    // 450 and 150.
    const Case cases[] = {
        {"centred on the anchor", {100, 200}, 0, 500, {{350, 100}, {450, 200}}},
        {"crossing the left edge: centred", {100, 200}, 0, 100, {{350, 100}, {450, 200}}},
        {"crossing the right edge: centred", {100, 200}, 0, 900, {{350, 100}, {450, 200}}},
        {"touching the left edge stays", {100, 200}, 0, 150, {{0, 100}, {100, 200}}},
        {"left-aligned ignores the anchor", {100, 200}, SURF_XALIGN_LEFT, 500, {{0, 100}, {100, 200}}},
        {"right-aligned ends at the edge", {100, 200}, SURF_XALIGN_RIGHT, 500, {{700, 100}, {800, 200}}},
        {"last child stretched", {100, 200}, SURF_XALIGN_STRETCH_LAST, 500, {{350, 100}, {450, 550}}},
        {"shrinkable text gives up width", {-800, 400}, 0, 500, {{0, 600}, {600, 400}}},
        {"two shrinkables share the room", {-600, -200, 400}, 0, 500, {{0, 450}, {450, 150}, {600, 400}}},
        {"nothing shrinkable overruns", {800, 400}, 0, 500, {{0, 800}, {800, 400}}},
        {"no room: shrinkables become 0", {-100, 1200}, 0, 500, {{0, 0}, {0, 1200}}},
        {"left-aligned never shrinks", {-800, 400}, SURF_XALIGN_LEFT, 500, {{0, 800}, {800, 400}}},
        {"width limit", {600, 100}, limitHalf, 500, {{150, 500}, {650, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSurfXAlign* row = Row(c.widths, c.style, c.anchor);
        Draw(0);
        EXPECT_EQ(Placed(row, 0), c.expected);
        for (CSurf* child = row->GetFirstChild(); child; child = child->GetNextSibling()) {
            EXPECT_EQ(child->GetRect(0).y, 5);
            EXPECT_EQ(child->GetRect(0).dy, 20);
        }
        root.DeleteChildren();
    }
}

TEST_F(XAlignTest, FullHeightChildrenAndTheSecondLayout)
{
    // Layout 1 uses the second anchor: 200 - 200 / 2 = 100. Full height replaces y 5 and height 20
    // with 0 and the row's 40.
    CSurfXAlign* row = Row({100, 100}, SURF_XALIGN_FULL_HEIGHT, 500, 200);
    Draw(1);
    EXPECT_EQ(Placed(row, 1), (Row_{{100, 100}, {200, 100}}));
    for (CSurf* c = row->GetFirstChild(); c; c = c->GetNextSibling()) {
        EXPECT_EQ(c->GetRect(1).y, 0);
        EXPECT_EQ(c->GetRect(1).dy, 40);
    }
    // Layout 0 is laid out when it is drawn.
    EXPECT_EQ(Placed(row, 0), (Row_{{0, 100}, {0, 100}}));
    Draw(0);
    EXPECT_EQ(Placed(row, 0), (Row_{{400, 100}, {500, 100}}));
}

TEST_F(XAlignTest, RealignsOnNewAnchorsAndSizeButNotOnTheSameRecord)
{
    CSurfXAlign* row = Row({100, 200}, 0, 500);
    Draw(0);
    ASSERT_EQ(Placed(row, 0), (Row_{{350, 100}, {450, 200}}));

    // Moved by hand: only a reason to re-align puts them back.
    auto moveFirst = [&] { row->GetFirstChild()->SetLayoutRect(0, CTQRect(7, 5, 100, 20), 1); };
    // x = 7 is a place the row would never choose, so it survives a draw just when the row was not
    // laid out again.
    moveFirst();
    PageWriter same;
    same.U16(500).U16(0);
    row->InitFromMessage(same.Message().get(), 0);
    Draw(0);
    EXPECT_EQ(row->GetFirstChild()->GetRect(0).x, 7);

    PageWriter moved;
    // -1 is written as 65535 and must be read back as a signed 16-bit value. A row centred there
    // would cross the left edge, so it is centred at 350 again, and the first child leaving x = 7
    // proves the new layout.
    moved.U16(uint32_t(-1 & 0xFFFF)).U16(0);
    auto msg = moved.Message();
    row->InitFromMessage(msg.get(), 0);
    EXPECT_EQ(row->GetAnchor(0), -1);
    Draw(0);
    EXPECT_EQ(Placed(row, 0), (Row_{{350, 100}, {450, 200}}));

    moveFirst();
    // The narrower row gives (600 - 300) / 2 = 150; with the extra child below it is (600 - 400) /
    // 2 = 100.
    row->SetLayoutRect(0, CTQRect(0, 0, 600, 50), 1);
    Draw(0);
    EXPECT_EQ(Placed(row, 0), (Row_{{150, 100}, {250, 200}}));

    // A new child re-aligns the row.
    CSurf* extra = Add(row, 9, CTQRect(0, 0, 100, 10));
    (void)extra;
    Draw(0);
    EXPECT_EQ(Placed(row, 0), (Row_{{100, 100}, {200, 200}, {400, 100}}));
}

TEST_F(XAlignTest, CutRecordsLeaveTheAnchorsAlone)
{
    PageWriter w;
    w.U16(300).U16(400);
    // The message is cut after 0 to 3 of its 4 bytes. With 2 or 3 bytes the first anchor is
    // complete, yet it must stay 0 too: both are taken or neither.
    for (size_t n = 0; n < w.Size(); ++n) {
        CSurfXAlign row(&root, 1, CTQRect(0, 0, 10, 10), CTQRect(0, 0, 10, 10), 10);
        row.InitFromMessage(w.Message(20113, n).get(), 0);
        EXPECT_EQ(row.GetAnchor(0), 0);
        EXPECT_EQ(row.GetAnchor(1), 0);
    }
}

} // namespace
