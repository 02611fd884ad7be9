// The record parts of the pad, scope, arcs, vertex list and spectrum as the
// surf-record factory reads them: every type reads exactly its part, every
// cut of a valid page ends the message without harm, and the counts a
// record carries are checked against it. Also the controller's data
// messages (20185) of the vertex list and the spectrum.
#include <gtest/gtest.h>

#include <functional>

#include "surf_misc_parts.h"
#include "surf_page_writer.h"
#include "surf_test_util.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_arc.h"
#include "tq_surf/surf_audio_fft.h"
#include "tq_surf/surf_audio_fx.h"
#include "tq_surf/surf_draw.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_filter.h"
#include "tq_surf/surf_vbo.h"

namespace {

// TearDown goes through this list once a test has ended, so a type code newly used in AllTypes
// belongs here as well.
constexpr int kTypes[] = {17, 21, 29, 44, 56, 57, 66, 67};

// A spectrum source on this machine: nothing listens there, and nothing is
// sent anywhere else.
void SpectrumPart(PageWriter& w, uint32_t lag = 2, uint32_t depth = 3)
{
    // The defaults, lag 2 and depth 3, and the rotations that come with the rotated flag are read
    // back in EachTypeReadsItsOwnRecordPart: 1 for X of layout 0 and 6 for Z of layout 1.
    misc_parts::Spectrum s;
    s.lag = lag;
    s.depth = depth;
    s.rotated = true;
    misc_parts::SpectrumPart(w, s);
}

void VertexPart(PageWriter& w, uint32_t count)
{
    // EachTypeReadsItsOwnRecordPart repeats these numbers as its expected values, so the two have
    // to change together.
    misc_parts::Shape s;
    s.depthMode = 1;
    s.primitive = 2;
    s.blendKind = 1;
    s.radius = 4;
    s.haloAlpha = 128;
    s.haloSize = 10;
    s.haloFade = 3;
    // The third value of a vertex is its x and the fifth its colour, both derived from the index:
    // vertex 2 gets x = 200 and colour 0x80FF0002. A vertex read from the wrong offset therefore
    // shows in the test.
    std::vector<CSurfVBO::Vertex> vertices;
    for (uint32_t i = 0; i < count; ++i)
        vertices.push_back({int32_t(i % 3), 2, int32_t(100 * i), 500, 0x80FF0000u + i, 0});
    misc_parts::VertexList(w, s, vertices);
}

// Shared ground for the record tests: AllTypes or a test writes a page, Build feeds it to the
// factory under root, and Find fetches the resulting surf by id and class.
class MiscRecordTest : public SurfFixture {
protected:
    void SetUp() override
    {
        SetSurfSpectrumLoopbackOnly(true);
        RegisterSurfDrawTypes();
        RegisterSurfAudioFXTypes();
        RegisterSurfArcTypes();
        RegisterSurfVBOTypes();
        RegisterSurfAudioFFTTypes();
        RegisterSurfFilterTypes();
    }
    void TearDown() override
    {
        // The tree is emptied before the registrations change, so no surf of these types is still
        // in it at that point.
        root.DeleteChildren();
        root.ProcessGarbage();
        for (int code : kTypes)
            RegisterSurfType(code, nullptr);
    }

    // One item of each type, each followed by a plain surf (id + 100), so
    // that a part read one byte too long or too short shows.
    static PageWriter AllTypes()
    {
        // Sixteen items in one message, all with parent id 0. Type 0 has no part of its own, so
        // the next item starts right after its common record. If a type part were read with the
        // wrong length, the following parent id and record would be taken from shifted bytes and
        // the surf 100 higher would not be found.
        PageWriter w;
        const CTQRect r(0, 0, 60, 40);
        w.Item(0).Record(1, 17, 0, r);
        misc_parts::Pad(w, 0x0000FF, 5);
        w.Item(0).Record(101, 0, 0, r);
        w.Item(0).Record(2, 21, 0, r);
        misc_parts::Scope(w, 0x00FF00, 64);
        w.Item(0).Record(102, 0, 0, r);
        w.Item(0).Record(3, 29, 0, r);
        misc_parts::Arc1(w, 0x010203, 0x040506, 7, -30, 270);
        w.Item(0).Record(103, 0, 0, r);
        w.Item(0).Record(4, 44, 0, r);
        misc_parts::Arc2(w, 6, {{10, 20, 0x111111, 0x222222}, {3500, 100, 0x333333, 0x444444}});
        w.Item(0).Record(104, 0, 0, r);
        w.Item(0).Record(5, 57, 0, r);
        VertexPart(w, 3);
        w.Item(0).Record(105, 0, 0, r);
        w.Item(0).Record(6, 66, 0, r);
        SpectrumPart(w);
        w.Item(0).Record(106, 0, 0, r);
        w.Item(0).Record(7, 67, 0, r);
        // The -9 and 27 given here are read back from the surf as a start of -90 and a sweep of
        // 270.
        misc_parts::Arc3(w, 1, 5, 12, 3, -9, 27, 64, {0x0000FF, 0xFF0000});
        w.Item(0).Record(107, 0, 0, r);
        w.Item(0).Record(8, 56, 0, r);
        misc_parts::Filter(w, 2, 0x0A0B0C, 300);
        w.Item(0).Record(108, 0, 0, r);
        return w;
    }

    template <class T>
    T* Find(uint32_t id)
    {
        // The result is null both when the id is absent and when the surf has another class, so a
        // null check in a test covers both.
        return dynamic_cast<T*>(root.FindSurf(id));
    }
    void Build(const PageWriter& w, int expected = 1)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which is why callers
        // check the surf they look up before using it. With an expected result of 0 the message
        // was refused, and what is left in it is not examined.
        auto msg = w.Message(20114);
        ASSERT_EQ(AddSurfTrees(&root, msg.get(), 0), expected);
        if (expected == 1) {
            EXPECT_EQ(msg->GetRemaining(), 0);
            EXPECT_FALSE(msg->GetError());
        }
    }
};

TEST_F(MiscRecordTest, EachTypeReadsItsOwnRecordPart)
{
    Build(AllTypes());
    // The plain surfs come first because they show whether reading stayed aligned. The values
    // below mean little if one of them is missing.
    for (uint32_t id = 101; id <= 108; ++id)
        EXPECT_NE(root.FindSurf(id), nullptr) << id;

    CSurfDraw* pad = Find<CSurfDraw>(1);
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->GetPenColor(), 0x0000FFu);
    EXPECT_EQ(pad->GetEdgeMargin(), 5);

    CSurfAudioFX* scope = Find<CSurfAudioFX>(2);
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->GetLineColor(), 0x00FF00u);
    EXPECT_EQ(scope->GetPointCount(), 64);

    CSurfArc1* arc1 = Find<CSurfArc1>(3);
    ASSERT_NE(arc1, nullptr);
    EXPECT_EQ(arc1->GetColor(0), 0x010203u);
    EXPECT_EQ(arc1->GetColor(1), 0x040506u);
    EXPECT_EQ(arc1->GetThickness(), 7);
    EXPECT_EQ(arc1->GetStart(), -30);
    EXPECT_EQ(arc1->GetSweep(), 270);

    CSurfArc2* arc2 = Find<CSurfArc2>(4);
    ASSERT_NE(arc2, nullptr);
    EXPECT_EQ(arc2->GetThickness(), 6);
    ASSERT_EQ(arc2->GetRangeCount(), 2);
    EXPECT_EQ(arc2->GetRange(1).start, 3500);
    EXPECT_EQ(arc2->GetRange(1).endColor, 0x444444u);

    CSurfVBO* shape = Find<CSurfVBO>(5);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->GetTypeCode(), 57);
    EXPECT_EQ(shape->GetDepthMode(), 1);
    EXPECT_EQ(shape->GetPrimitive(), 2);
    EXPECT_EQ(shape->GetBlendKind(), 1);
    EXPECT_EQ(shape->GetCornerRadius(), 4);
    EXPECT_EQ(shape->GetHaloAlpha(), 128);
    EXPECT_EQ(shape->GetHaloSize(), 10);
    EXPECT_EQ(shape->GetHaloFade(), 3);
    ASSERT_EQ(shape->GetVertexCount(), 3);
    EXPECT_EQ(shape->GetVertex(2).x, 200);
    EXPECT_EQ(shape->GetVertex(2).colour, 0x80FF0002u);

    CSurfAudioFFT* fft = Find<CSurfAudioFFT>(6);
    ASSERT_NE(fft, nullptr);
    EXPECT_EQ(fft->GetLag(), 2);
    EXPECT_EQ(fft->GetDepth(), 3);
    EXPECT_EQ(fft->GetLayoutRotation(SURF_AXIS_X, 0), 1);
    EXPECT_EQ(fft->GetLayoutRotation(SURF_AXIS_Z, 1), 6);

    CSurfArc3* arc3 = Find<CSurfArc3>(7);
    ASSERT_NE(arc3, nullptr);
    EXPECT_EQ(arc3->GetBlendKind(), 1);
    EXPECT_EQ(arc3->GetFlags(), 5u);
    EXPECT_EQ(arc3->GetStart(), -90);
    EXPECT_EQ(arc3->GetSweep(), 270);
    ASSERT_EQ(arc3->GetStopCount(), 2);
    EXPECT_EQ(arc3->GetStopColor(1), 0xFF0000u);

    CSurfFilter* filter = Find<CSurfFilter>(8);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->GetMode(), 2u);
    EXPECT_EQ(filter->GetColor(), 0x0A0B0Cu);
    EXPECT_EQ(filter->GetValue(), 300u);
}

TEST_F(MiscRecordTest, EveryCutEndsTheMessageWithoutHarm)
{
    PageWriter w = AllTypes();
    // The message header counts items independently of the cut, so all sixteen stay announced even
    // at cut 0 or at a cut exactly between two items. Each of these must give 0. The full size is
    // left out because that page is valid.
    for (size_t cut = 0; cut < w.Size(); ++cut) {
        auto msg = w.Message(20114, cut);
        ReportCounter reports;
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 0) << "cut at " << cut;
        EXPECT_EQ(reports.Count(), 0u) << "cut at " << cut;
        // Every pass uses the same ids, so nothing from the items in front of this cut may stay
        // for the next one.
        root.DeleteChildren();
        root.ProcessGarbage();
    }
}

TEST_F(MiscRecordTest, SurplusArcRangesAreReadWhole)
{
    PageWriter w;
    // Twenty ranges are announced and sixteen are kept. A range takes 4 + 4 + 3 + 3 = 14 bytes, so
    // the last four, 56 bytes, still have to be consumed or the next item's parent id would be
    // read from inside range 16.
    w.Item(0).Record(1, 44, 0, CTQRect(0, 0, 50, 50)).U32(4).U32(20);
    for (uint32_t i = 0; i < 20; ++i)
        w.U32(i).U32(i + 1).Color(i).Color(i);
    w.Item(0).Record(2, 0, 0, CTQRect(0, 0, 1, 1));
    Build(w);
    CSurfArc2* arc = Find<CSurfArc2>(1);
    ASSERT_NE(arc, nullptr);
    EXPECT_EQ(arc->GetRangeCount(), 16);
    // Range i starts at i, so 15 here means the first sixteen were kept. Keeping the last sixteen
    // would give 19.
    EXPECT_EQ(arc->GetRange(15).start, 15);
    EXPECT_NE(root.FindSurf(2), nullptr) << "the record after it is read from its own start";

    // A count the message cannot hold ends the message.
    PageWriter huge;
    // Only one range of 14 bytes follows the announced count.
    huge.Item(0).Record(3, 44, 0, CTQRect(0, 0, 50, 50)).U32(4).U32(0xFFFFFFFFu);
    huge.U32(1).U32(2).Color(3).Color(4);
    Build(huge, 0);
    EXPECT_EQ(root.FindSurf(3), nullptr);
}

TEST_F(MiscRecordTest, AnArcWithoutAPositiveStopCountHasNoStops)
{
    // The count travels as 16 bits and is signed: -1 is written as FF FF. Read as unsigned it
    // would be 65535 stops, far more than the message holds.
    for (int count : {0, -1, -32768}) {
        PageWriter w;
        w.Item(0).Record(1, 67, 0, CTQRect(0, 0, 50, 50)).U32(0).U32(0);
        // The stop count is the last field of the part and no colours follow it, so the next item
        // begins directly behind it.
        w.U16(10).U16(1).U16(1).U16(0).U16(180).U16(0).U16(uint32_t(count));
        w.Item(0).Record(2, 0, 0, CTQRect(0, 0, 1, 1));
        Build(w);
        ASSERT_NE(Find<CSurfArc3>(1), nullptr) << count;
        EXPECT_EQ(Find<CSurfArc3>(1)->GetStopCount(), 0) << count;
        EXPECT_NE(root.FindSurf(2), nullptr) << count;
        root.DeleteChildren();
    }
}

TEST_F(MiscRecordTest, VertexCountsAreCheckedAgainstTheRecord)
{
    // Four is one vertex too many: 96 bytes wanted, 72 present. The last value aims at a size
    // computed in 32 bits: 0x0AAAAAAB x 24 is 2^32 + 8, which wraps to 8 and would pass a check
    // against those 72 bytes.
    for (uint32_t count : {4u, 1000u, 0xFFFFFFFFu, 0x0AAAAAABu}) {
        PageWriter w;
        w.Item(0).Record(1, 57, 0, CTQRect(0, 0, 50, 50));
        VertexPart(w, 3);
        // Announce more vertices than the three that follow.
        auto msg = w.Message(20114);
        std::vector<uint8_t> data(msg->GetData(), msg->GetData() + msg->GetLength());
        // The vertex list ends the record, so its 4-byte count sits just before three vertices of
        // 24 bytes, 76 bytes from the end. It is overwritten low byte first, as PageWriter::U32
        // writes it.
        const size_t countAt = data.size() - 3 * 24 - 4;
        for (int i = 0; i < 4; ++i)
            data[countAt + size_t(i)] = uint8_t(count >> (8 * i));
        PageWriter patched;
        // Item writes the parent id itself and makes the header count one item, so the copy skips
        // the first four bytes of the old data.
        patched.Item(0);
        for (size_t i = 4; i < data.size(); ++i)
            patched.U8(data[i]);
        Build(patched, 0);
        EXPECT_EQ(root.FindSurf(1), nullptr) << count;
        root.ProcessGarbage();
    }
}

TEST_F(MiscRecordTest, ScopePointCountsAreCapped)
{
    // Zero selects the default of 200 points, and 8192 and 8193 stand on either side of the cap.
    // 0xFFFFFFFF must end at the cap too, not be taken as -1 and fall back to the default.
    const std::pair<uint32_t, int> cases[] = {{64, 64}, {0, 200}, {8192, 8192}, {8193, 8192}, {0xFFFFFFFFu, 8192}};
    for (auto [points, expected] : cases) {
        PageWriter w;
        w.Item(0).Record(1, 21, 0, CTQRect(0, 0, 50, 50));
        misc_parts::Scope(w, 1, points);
        Build(w);
        ASSERT_NE(Find<CSurfAudioFX>(1), nullptr);
        EXPECT_EQ(Find<CSurfAudioFX>(1)->GetPointCount(), expected) << points;
        root.DeleteChildren();
    }
}

TEST_F(MiscRecordTest, SpectrumLagAndDepthStayWithinTheRing)
{
    struct Case {
        uint32_t lag, depth;
        int expectLag, expectDepth;
    };
    // Lag wraps modulo 64: 64 gives 0, 70 gives 6 and 0xFFFFFFFF gives 63. Depth is clamped to 1
    // to 64 instead, with 0xFFFFFFFF counting as -1 and so giving 1.
    const Case cases[] = {{12, 4, 12, 4}, {64, 0, 0, 1}, {70, 100, 6, 64}, {0xFFFFFFFFu, 0xFFFFFFFFu, 63, 1}};
    for (const Case& c : cases) {
        PageWriter w;
        w.Item(0).Record(1, 66, 0, CTQRect(0, 0, 50, 50));
        SpectrumPart(w, c.lag, c.depth);
        Build(w);
        CSurfAudioFFT* fft = Find<CSurfAudioFFT>(1);
        ASSERT_NE(fft, nullptr);
        EXPECT_EQ(fft->GetLag(), c.expectLag) << c.lag;
        EXPECT_EQ(fft->GetDepth(), c.expectDepth) << c.depth;
        root.DeleteChildren();
    }
}

// ---- 20185 --------------------------------------------------------------------

class DataMessageTest : public MiscRecordTest {
protected:
    // Runs the data part of one item on the surf; returns the bytes left.
    int Data(CSurf* s, const std::function<void(PageWriter&)>& part)
    {
        // No Item call here: the surf is called directly, so the data begins with the kind and
        // carries no id in front.
        PageWriter w;
        part(w);
        auto msg = w.Message(20185);
        s->OnDataMessage(msg.get());
        return msg->GetRemaining();
    }
};

TEST_F(DataMessageTest, VertexUpdatesApplyInsideTheListOnly)
{
    PageWriter page;
    page.Item(0).Record(5, 57, 0, CTQRect(0, 0, 50, 50));
    VertexPart(page, 3);
    Build(page);
    CSurfVBO* shape = Find<CSurfVBO>(5);
    ASSERT_NE(shape, nullptr);
    // Both flags are cleared so that finding them set further down proves the update set them.
    shape->ClearState(SURF_STATE_CACHE_DIRTY);
    root.ClearState(SURF_STATE_REDRAW);

    // Kind 27: x of vertices 1 and 2; kind 28: y of vertex 0.
    EXPECT_EQ(Data(shape, [](PageWriter& w) { w.U32(27).U32(2).U32(1).U16(uint32_t(-7)).U16(8).U32(0xAB); }), 4);
    // After the kind come the count, the first index and one signed 16-bit value per vertex. The
    // trailing 0xAB is not part of the update, and its 4 bytes must be left unread.
    EXPECT_EQ(shape->GetVertex(1).x, -7);
    EXPECT_EQ(shape->GetVertex(2).x, 8);
    EXPECT_EQ(shape->GetVertex(0).x, 0);
    EXPECT_TRUE(shape->GetState() & SURF_STATE_CACHE_DIRTY);
    EXPECT_TRUE(root.GetState() & SURF_STATE_REDRAW);
    EXPECT_EQ(Data(shape, [](PageWriter& w) { w.U32(28).U32(1).U32(0).U16(33); }), 0);
    EXPECT_EQ(shape->GetVertex(0).y, 33);

    // Past the end, also when first + count wraps 32 bits: read, not applied,
    // no redraw.
    shape->ClearState(SURF_STATE_CACHE_DIRTY);
    root.ClearState(SURF_STATE_REDRAW);
    // First 2 plus count 2 ends at 4, past the three vertices. In the second update 0xFFFFFFFF + 2
    // wraps to 1, which looks in range, and its second value would land on vertex 0.
    EXPECT_EQ(Data(shape, [](PageWriter& w) { w.U32(27).U32(2).U32(2).U16(1).U16(2); }), 0);
    EXPECT_EQ(Data(shape, [](PageWriter& w) { w.U32(28).U32(2).U32(0xFFFFFFFFu).U16(1).U16(2); }), 0);
    // Vertex 2 lies inside the list but keeps its 8: an update that reaches past the end is
    // dropped as a whole, not trimmed.
    EXPECT_EQ(shape->GetVertex(2).x, 8);
    EXPECT_EQ(shape->GetVertex(0).y, 33);
    EXPECT_FALSE(shape->GetState() & SURF_STATE_CACHE_DIRTY);
    EXPECT_FALSE(root.GetState() & SURF_STATE_REDRAW);

    // A count beyond the message ends at the first short read.
    PageWriter cut;
    // Two values are announced and one is present. That value, 5, arrives whole, yet vertex 0 must
    // not take it, so all values have to be read before the first is applied.
    cut.U32(27).U32(2).U32(0).U16(5);
    auto msg = cut.Message(20185);
    shape->OnDataMessage(msg.get());
    EXPECT_TRUE(msg->GetError());
    EXPECT_EQ(shape->GetVertex(0).x, 0) << "nothing applied from a short message";

    // Another kind redraws.
    EXPECT_EQ(Data(shape, [](PageWriter& w) { w.U32(3); }), 0);
    EXPECT_TRUE(root.GetState() & SURF_STATE_REDRAW);
}

TEST_F(DataMessageTest, SpectrumRotationsAnimate)
{
    PageWriter page;
    page.Item(0).Record(6, 66, 0, CTQRect(0, 0, 50, 50));
    SpectrumPart(page);
    Build(page);
    CSurfAudioFFT* fft = Find<CSurfAudioFFT>(6);
    ASSERT_NE(fft, nullptr);
    // The fields are the kind, the layout, the X, Y and Z targets and the duration in
    // milliseconds.
    EXPECT_EQ(Data(fft, [](PageWriter& w) { w.U32(1).U32(1).U32(30).U32(60).U32(90).U32(100); }), 0);
    EXPECT_EQ(Data(fft, [](PageWriter& w) { w.U32(1).U32(2).U32(30).U32(60).U32(90).U32(100); }), 0)
        << "layout 2 is read and ignored";
    // The clock moves by the full duration before the step, so a single step reaches the exact
    // targets.
    AdvanceMs(100);
    root.StepAnimations(Now());
    EXPECT_EQ(fft->GetLayoutRotation(SURF_AXIS_X, 1), 30);
    EXPECT_EQ(fft->GetLayoutRotation(SURF_AXIS_Y, 1), 60);
    EXPECT_EQ(fft->GetLayoutRotation(SURF_AXIS_Z, 1), 90);
    EXPECT_EQ(fft->GetLayoutRotation(SURF_AXIS_X, 0), 1) << "layout 0 keeps its own";
}

} // namespace
