// Vector drawings: reading every primitive kind, every cut of a valid
// drawing, unknown kinds and counts beyond the message; the scaled
// rectangles worked out by hand; the vertex buffers read back and the
// pixels of rectangles, gradients, framed gradients, poly-lines and scaled
// outlines.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/tq_graphics/opengl/program_fixture.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/graphic_encoder.h"
#include "tq_graphics/opengl/drawstate.h"

namespace {

// Writes a drawing field by field.
class DrawingWriter {
public:
    // The header is 8 bytes: width and height as 16 bits, then a 32-bit count. The count is
    // written as given and not compared with the primitives added later, so a drawing can declare
    // more than it holds.
    DrawingWriter(int designWidth, int designHeight, uint32_t count)
    {
        U16(uint32_t(designWidth)).U16(uint32_t(designHeight)).U32(count);
    }
    // Keeps the low byte of v. U16, U32 and Color rely on that, as they pass shifted values
    // without masking them.
    DrawingWriter& U8(uint32_t v)
    {
        m_data.push_back(uint8_t(v));
        return *this;
    }
    // Low byte first: 0x1234 goes out as 34 12.
    DrawingWriter& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    DrawingWriter& U32(uint32_t v) { return U16(v).U16(v >> 16); }
    // Three bytes, lowest first: 0x0000FF becomes FF 00 00.
    DrawingWriter& Color(uint32_t c) { return U8(c).U8(c >> 8).U8(c >> 16); }
    // A 32-bit count, then 8 bytes a rectangle. A negative coordinate keeps its low 16 bits, so -3
    // is written as FFFD.
    DrawingWriter& Rects(std::initializer_list<CTQRect> rects)
    {
        U32(uint32_t(rects.size()));
        for (const CTQRect& r : rects)
            U16(uint32_t(r.x)).U16(uint32_t(r.y)).U16(uint32_t(r.dx)).U16(uint32_t(r.dy));
        return *this;
    }

    // Kinds with their fields.
    DrawingWriter& Fill(uint32_t colour, uint32_t alpha, std::initializer_list<CTQRect> rects)
    {
        return U16(1).Color(colour).U32(alpha).Rects(rects);
    }
    DrawingWriter& Gradient(uint32_t top, uint32_t bottom, std::initializer_list<CTQRect> rects)
    {
        return U16(2).Color(top).Color(bottom).Rects(rects);
    }
    DrawingWriter& Line(uint32_t colour, std::initializer_list<std::pair<int, int>> points)
    {
        // The byte after the colour belongs to the record; without it the point count would be
        // read one byte off. Three points make 2 + 3 + 1 + 4 + 12 = 22 bytes.
        U16(3).Color(colour).U8(0xAA).U32(uint32_t(points.size()));
        for (auto [x, y] : points)
            U16(uint32_t(x)).U16(uint32_t(y));
        return *this;
    }
    DrawingWriter& Framed(uint32_t top, uint32_t bottom, uint32_t frame, std::initializer_list<CTQRect> rects)
    {
        return U16(4).Color(top).Color(bottom).Color(frame).Rects(rects);
    }
    DrawingWriter& Scaled(uint32_t top, uint32_t bottom, std::initializer_list<CTQRect> rects)
    {
        // The 16-bit 7 stands between the colours and the rectangle count. No check here looks at
        // its value, but the fields after it depend on its two bytes.
        return U16(5).Color(top).Color(bottom).U16(7).Rects(rects);
    }
    DrawingWriter& Outlined(uint32_t top, uint32_t bottom, uint32_t outline, std::initializer_list<CTQRect> rects)
    {
        return U16(6).Color(top).Color(bottom).Color(outline).U16(7).Rects(rects);
    }

    // Copies the first `length` bytes into a new message owned by the caller; the default takes
    // them all. A shorter length gives a drawing cut at that byte.
    std::unique_ptr<CTQMSG> Message(size_t length = SIZE_MAX) const
    {
        auto msg = std::make_unique<CTQMSG>(0, 20140);
        for (size_t i = 0; i < std::min(length, m_data.size()); ++i)
            msg->PutByte(m_data[i]);
        // Reading has to start at the first byte, not where the writing stopped.
        msg->Rewind();
        return msg;
    }
    size_t Size() const { return m_data.size(); }

private:
    std::vector<uint8_t> m_data;
};

// One primitive for each kind from 1 to 6, 157 bytes in all. The kinds and counts expected in
// EveryKindInOrder follow this order and these list lengths, so change them together.
DrawingWriter EveryKind()
{
    DrawingWriter w(32, 32, 6);
    w.Fill(0x0000FF, 128, {CTQRect(10, 20, 30, 40)});
    w.Gradient(0xFFFFFF, 0x000000, {CTQRect(2, 2, 20, 51), CTQRect(0, 0, 1, 1)});
    w.Line(0x00FF00, {{5, 60}, {55, 60}, {55, 62}});
    w.Framed(0x0000FF, 0x0000FF, 0xFF0000, {CTQRect(40, 2, 10, 10)});
    w.Scaled(0x0000FF, 0x0000FF, {CTQRect(4, 4, 8, 8)});
    w.Outlined(0x0000FF, 0x0000FF, 0x00FF00, {CTQRect(4, 4, 8, 8), CTQRect(1, 1, 2, 2)});
    return w;
}

TEST(GraphicEncoderReadTest, EveryKindInOrder)
{
    CGraphicEncoder encoder;
    auto msg = EveryKind().Message();
    ASSERT_TRUE(encoder.Load(msg.get()));
    // Nothing left over means the fields read for the six kinds add up to the bytes written; a
    // field missed in one kind would shift what follows it.
    EXPECT_EQ(msg->GetRemaining(), 0);
    EXPECT_EQ(encoder.GetDesignWidth(), 32);
    EXPECT_EQ(encoder.GetDesignHeight(), 32);
    const int kinds[] = {1, 2, 3, 4, 5, 6};
    const int counts[] = {1, 2, 3, 1, 1, 2};
    int i = 0;
    for (CGraphicPrimitive* p = encoder.GetFirst(); p; p = p->m_pNext, ++i) {
        // Stops before the two arrays are read past their end if the list is longer than expected;
        // the check after the loop catches a list that is too short.
        ASSERT_LT(i, 6);
        EXPECT_EQ(p->GetKind(), kinds[i]);
        EXPECT_EQ(p->GetCount(), counts[i]);
    }
    EXPECT_EQ(i, 6);

    // A new drawing replaces the old one.
    DrawingWriter empty(10, 10, 0);
    auto none = empty.Message();
    EXPECT_TRUE(encoder.Load(none.get()));
    EXPECT_EQ(encoder.GetPrimitiveCount(), 0);
}

TEST(GraphicEncoderReadTest, EveryCutReadsWhatIsCompleteAndNoMore)
{
    DrawingWriter w = EveryKind();
    // Cuts run from 0 to 156 bytes, so the whole drawing is left out. At 29 bytes the header and
    // the first fill are complete, yet Load must still fail because six primitives were declared.
    for (size_t cut = 0; cut < w.Size(); ++cut) {
        CGraphicEncoder encoder;
        auto msg = w.Message(cut);
        EXPECT_FALSE(encoder.Load(msg.get())) << cut;
        EXPECT_LE(encoder.GetPrimitiveCount(), 6) << cut;
    }
}

TEST(GraphicEncoderReadTest, AnUnknownKindEndsTheDrawing)
{
    DrawingWriter w(10, 10, 3);
    w.Fill(0x0000FF, 255, {CTQRect(0, 0, 1, 1)});
    // A reader cannot tell how long a record of an unknown kind is, so it cannot step over it. The
    // valid fill behind it stays unread, while the one before it is kept: one primitive.
    w.U16(9).U32(1).U32(2);
    w.Fill(0x0000FF, 255, {CTQRect(0, 0, 1, 1)});
    CGraphicEncoder encoder;
    auto msg = w.Message();
    EXPECT_FALSE(encoder.Load(msg.get()));
    EXPECT_EQ(encoder.GetPrimitiveCount(), 1);
}

TEST(GraphicEncoderReadTest, CountsBeyondTheMessageAreRefused)
{
    // One rectangle or point follows each count, so 2 is just one too many. 0x20000000 rectangles
    // of 8 bytes make 2^32, which is 0 in 32 bits; a size check done in 32 bits would let that
    // count through.
    for (uint32_t count : {2u, 0xFFFFFFFFu, 0x20000000u}) {
        DrawingWriter rects(10, 10, 1);
        rects.U16(1).Color(0).U32(255).U32(count).U16(0).U16(0).U16(1).U16(1);
        DrawingWriter points(10, 10, 1);
        points.U16(3).Color(0).U8(0).U32(count).U16(1).U16(1);
        for (const DrawingWriter* w : {&rects, &points}) {
            CGraphicEncoder encoder;
            auto msg = w->Message();
            EXPECT_FALSE(encoder.Load(msg.get())) << count;
            EXPECT_EQ(encoder.GetPrimitiveCount(), 0) << count;
        }
    }
}

TEST(GraphicEncoderScaleTest, ScaledRectanglesWorkedByHand)
{
    struct Case {
        uint32_t flags;
        int designW, designH, w, h;
        CTQRect in, out;
    };
    // First case: x 10 x 200 / 100 = 20, y 10 x 50 / 100 = 5, width 1 x 2 = 2, height 1 x 50 / 100
    // = 0, raised to 1. In the last case 3 x 50 / 100 = 1.5 is cut to 1.
    const Case cases[] = {
        {0x10000, 100, 100, 200, 50, {10, 10, 1, 1}, {20, 5, 2, 1}}, // a side above 0 stays at least 1
        {0, 100, 100, 200, 50, {10, 10, 1, 1}, {10, 10, 1, 1}},      // not asked to follow
        {0x10000, 0, 100, 200, 50, {10, 10, 1, 1}, {10, 10, 1, 1}},  // no design size: no scaling
        {0x10000, -5, 100, 200, 50, {10, 10, 1, 1}, {10, 10, 1, 1}},
        {0x10000, 32, 32, 64, 64, {4, 4, 8, 8}, {8, 8, 16, 16}},
        {0x10000, 100, 100, 50, 50, {3, 3, 0, -4}, {1, 1, 0, -2}}, // 0 and below are not raised
    };
    for (const Case& c : cases) {
        // Design size first, then the drawn size. All four are ints, so swapping the pairs would
        // still compile.
        CGraphicSize size{c.flags, c.designW, c.designH, c.w, c.h};
        CTQRect r = CGradientPrimitiveFixDY::Scale(c.in, size);
        EXPECT_TRUE(r.x == c.out.x && r.y == c.out.y && r.dx == c.out.dx && r.dy == c.out.dy)
            << "(" << c.in.x << ", " << c.in.y << ", " << c.in.dx << ", " << c.in.dy << ") at " << c.w << " x " << c.h
            << " gave (" << r.x << ", " << r.y << ", " << r.dx << ", " << r.dy << ")";
    }
}

// ---- Drawn ------------------------------------------------------------------------

class GraphicEncoderDrawTest : public ProgramSetTest {
protected:
    // Clears to opaque black first, so a pixel found black afterwards shows that this draw left it
    // alone, whatever an earlier one painted there.
    void Draw(CGraphicEncoder& encoder, uint32_t flags, int w, int h, int offsetX = 0)
    {
        gl.Clear(0, 0, 0, 1);
        CSurfDrawState ds;
        ds.offsetX = offsetX;
        encoder.Draw(255, mvp, &ds, flags, w, h);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    // Reads from the start of the buffer, which must hold at least `count` floats. Unbinding
    // afterwards keeps this read from changing the binding later draws start with.
    std::vector<float> Floats(uint32_t buffer, int count)
    {
        std::vector<float> out(static_cast<size_t>(count));
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(count * sizeof(float)), out.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return out;
    }
    ::testing::AssertionResult Near(int x, int y, uint32_t expected, int tolerance = 2)
    {
        // Compares the three low bytes and ignores the top one. With the default tolerance an
        // expected 0x7F accepts 0x7D to 0x81 in each channel.
        uint32_t p = gl.Pixel(x, y);
        for (int shift = 0; shift <= 16; shift += 8) {
            int d = int((p >> shift) & 0xFF) - int((expected >> shift) & 0xFF);
            if (d < -tolerance || d > tolerance)
                return ::testing::AssertionFailure() << "(" << x << ", " << y << "): " << PixelText(p);
        }
        return ::testing::AssertionSuccess();
    }
    // The message is destroyed on return, so whatever the encoder draws later must not depend on
    // it.
    bool Load(CGraphicEncoder& encoder, const DrawingWriter& w)
    {
        auto msg = w.Message();
        return encoder.Load(msg.get());
    }
};

// Variadic so that the tolerance may be left out. It expands to one EXPECT_TRUE, so text can be
// streamed into it and a failure names the line of the caller.
#define EXPECT_NEAR_PIXEL(...) EXPECT_TRUE(Near(__VA_ARGS__))

TEST_F(GraphicEncoderDrawTest, FilledRectanglesAtTheirAlpha)
{
    DrawingWriter w(64, 64, 1);
    w.Fill(0x0000FF, 128, {CTQRect(10, 20, 30, 40)});
    CGraphicEncoder encoder;
    ASSERT_TRUE(Load(encoder, w));
    Draw(encoder, 0, 64, 64);
    // Six vertices from (10, 20) to (40, 60).
    const std::vector<float> expected = {10, 20, 0, 40, 20, 0, 10, 60, 0, 10, 60, 0, 40, 20, 0, 40, 60, 0};
    // Six vertices of three floats. Exact comparison works because whole numbers of this size have
    // exact float values.
    EXPECT_EQ(Floats(encoder.GetFirst()->GetBuffer(), 18), expected);
    EXPECT_NEAR_PIXEL(20, 30, 0x000080) << "half the surf's alpha over black";
    // (39, 59) is the last pixel inside; column 40 = 10 + 30 is already outside.
    EXPECT_NEAR_PIXEL(39, 59, 0x000080);
    EXPECT_NEAR_PIXEL(40, 30, 0x000000);
    EXPECT_NEAR_PIXEL(20, 19, 0x000000);

    // The draw state's offsets move the drawing.
    Draw(encoder, 0, 64, 64, 15);
    // Moved by 15 the rectangle covers columns 25 to 54, so the two probes swap roles: 20 was
    // inside before and 50 was not.
    EXPECT_NEAR_PIXEL(20, 30, 0x000000);
    EXPECT_NEAR_PIXEL(50, 30, 0x000080);
}

TEST_F(GraphicEncoderDrawTest, GradientsFramesAndPolyLines)
{
    DrawingWriter w(64, 64, 3);
    w.Gradient(0xFFFFFF, 0x000000, {CTQRect(2, 2, 20, 51)});
    w.Framed(0x0000FF, 0x0000FF, 0xFF0000, {CTQRect(40, 2, 10, 10)});
    w.Line(0x00FF00, {{30, 60}, {60, 60}});
    CGraphicEncoder encoder;
    ASSERT_TRUE(Load(encoder, w));
    Draw(encoder, 0, 64, 64);
    // White at the top to black at the bottom: row y at (y + 0.5 - 2) / 51
    // of the way.
    EXPECT_NEAR_PIXEL(10, 12, 0xCACACA) << "255 - 255 x 10.5 / 51 = 202";
    EXPECT_NEAR_PIXEL(10, 27, 0x7F7F7F) << "255 - 255 x 25.5 / 51 = 127";
    // A 1-pixel frame around an 8 x 8 gradient.
    EXPECT_NEAR_PIXEL(40, 2, 0xFF0000);
    // (49, 11) is the far corner, 40 + 10 - 1 and 2 + 10 - 1. The probes at (41, 3) and (48, 10)
    // are the inner corners and would show a frame thicker than one pixel.
    EXPECT_NEAR_PIXEL(49, 11, 0xFF0000);
    EXPECT_NEAR_PIXEL(45, 2, 0xFF0000);
    EXPECT_NEAR_PIXEL(41, 3, 0x0000FF);
    EXPECT_NEAR_PIXEL(48, 10, 0x0000FF);
    // A line 2 pixels wide over the rows either side of y 60.
    EXPECT_NEAR_PIXEL(45, 59, 0x00FF00);
    EXPECT_NEAR_PIXEL(45, 60, 0x00FF00);
    EXPECT_NEAR_PIXEL(45, 58, 0x000000);
    EXPECT_NEAR_PIXEL(45, 61, 0x000000);
}

TEST_F(GraphicEncoderDrawTest, ScaledGradientsAndOutlinesFollowTheSize)
{
    DrawingWriter w(32, 32, 1);
    w.Outlined(0x0000FF, 0x0000FF, 0x00FF00, {CTQRect(4, 4, 8, 8)});
    CGraphicEncoder encoder;
    ASSERT_TRUE(Load(encoder, w));

    // Twice the design size: (8, 8) to (24, 24), outlined along its edges.
    Draw(encoder, 0x10000, 64, 64);
    // The cast holds because the drawing's one primitive is of kind 6; another kind put first
    // would make it invalid.
    auto* p = static_cast<CGradientPrimitiveFixDY*>(encoder.GetFirst());
    const std::vector<float> outline = {8, 8, 0, 24, 8, 0, 24, 8, 0, 24, 24, 0, 24, 24, 0, 8, 24, 0, 8, 24, 0, 8, 8, 0};
    // Four separate segments of two points each, top, right, bottom and left, so every corner
    // appears twice: 8 points x 3 floats.
    EXPECT_EQ(Floats(p->GetOutlineBuffer(), 24), outline);
    EXPECT_NEAR_PIXEL(16, 16, 0x0000FF);
    EXPECT_NEAR_PIXEL(20, 21, 0x0000FF);
    EXPECT_NEAR_PIXEL(26, 16, 0x000000);
    // A one-pixel line on a pixel boundary lands on one side of it.
    auto green = [&](int x, int y) { return (gl.Pixel(x, y) & 0xFFFFFF) == 0x00FF00; };
    EXPECT_TRUE(green(7, 16) || green(8, 16)) << PixelText(gl.Pixel(7, 16)) << PixelText(gl.Pixel(8, 16));
    EXPECT_TRUE(green(16, 7) || green(16, 8));
    EXPECT_TRUE(green(23, 16) || green(24, 16));

    // Nothing at a size of 0.
    Draw(encoder, 0x10000, 0, 64);
    // The helper has cleared the earlier square, so black here means that nothing was drawn.
    EXPECT_NEAR_PIXEL(16, 16, 0x000000);

    // Without the style bit the design rectangle stays.
    CGraphicEncoder fixed;
    // A new encoder, so no buffer made for the doubled size can play a part.
    ASSERT_TRUE(Load(fixed, w));
    Draw(fixed, 0, 64, 64);
    // The design rectangle covers 4 to 12, so (16, 16), inside when doubled, is now outside and
    // (8, 8) is inside.
    EXPECT_NEAR_PIXEL(16, 16, 0x000000);
    EXPECT_NEAR_PIXEL(8, 8, 0x0000FF);
}

} // namespace
