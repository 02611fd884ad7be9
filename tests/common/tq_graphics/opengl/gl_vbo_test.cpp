/*
 * Tests the vertex buffer builders by letting them upload to a live GL context, reading the
 * buffers back and comparing them with vertices worked out by hand. The fixture installs release
 * queues of its own, so that buffer names given up by a rebuild or a destructor can be counted
 * before they are deleted. A call counter shows which builders stay away from GL when their inputs
 * are unchanged. The last test takes the context away to check that a failed build is reported and
 * is tried again later.
 */
#include "tq_graphics/gl_vbo.h"

#include "support/gl_call_counter.h"
#include "support/gl_harness.h"
#include "tq_core/util/tqreport.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_release.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The range must lie inside the buffer's store; GL rejects a longer one and the vector would keep
// its zeros. Leaves no array buffer bound.
std::vector<float> ReadFloats(GLuint buffer, size_t count)
{
    std::vector<float> v(count);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(count * sizeof(float)), v.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return v;
}

GLint BufferSize(GLuint buffer)
{
    GLint size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return size;
}

// Starts at -1 so that a failed query cannot pass for 0, which means that nothing is bound.
GLint BoundArrayBuffer()
{
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    return bound;
}

// The actual list may be longer; the extra floats are not compared. A size failure returns from
// this helper alone, and the calling test goes on.
void ExpectFloats(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what)
{
    ASSERT_GE(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6f) << what << ", float " << i;
}

// The record counts its holders, so the smart pointer gives up its share through Release instead
// of deleting the object.
struct TextureDeleter {
    void operator()(CGLDIB* t) const { t->Release(); }
};
using Texture = std::unique_ptr<CGLDIB, TextureDeleter>;

// A texture record of an image of width x height in a textureWidth x
// textureHeight texture; the builders read only its sizes and extents.
Texture FakeTexture(int width, int height, int textureWidth, int textureHeight)
{
    // The image size comes first, then the texture size: (100, 50, 128, 50) gives a u extent of
    // 100 / 128 and a v extent of 1.
    return Texture(new CGLDIB(0, width, height, textureWidth, textureHeight));
}

// Each test gets its own release queues, to see what the buffers hand over.
class VBOTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        previous = SetGLReleaseQueues(&queues);
    }
    void TearDown() override
    {
        // Must come before the old queues return and before the base class tears down, since
        // deleting the queued names needs the context.
        queues.FlushDeletes();
        SetGLReleaseQueues(previous);
        GLTest::TearDown();
    }
    CGLReleaseQueues queues;
    CGLReleaseQueues* previous = nullptr;
};

// Without a texture the far coordinates are 1. Orientation 0 is upright, 2 swaps u and v, 3 is a
// half turn, and 1 puts (0, 1) at the top-left vertex. An orientation outside 0 to 3, here 5,
// still writes the positions but leaves all texture coordinates at zero.
TEST_F(VBOTest, TexturedRectPlacesTheTextureCornersPerOrientation)
{
    // Vertices: top-left, bottom-left, top-right, bottom-right.
    struct Case {
        int orientation;
        float uv[8];
    } cases[] = {
        {0, {0, 0, 0, 1, 1, 0, 1, 1}}, {1, {0, 1, 1, 1, 0, 0, 1, 0}},
        {2, {0, 0, 1, 0, 0, 1, 1, 1}}, {3, {1, 1, 1, 0, 0, 1, 0, 0}}, // (1, 1) at the top-left vertex
        {5, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        CVBO vbo;
        vbo.SetTexturedRect(10, 20, 30, 40, nullptr, c.orientation, nullptr);
        EXPECT_EQ(vbo.m_vertexCount, 4);
        // The size is added to the origin: right is 10 + 30 = 40 and bottom is 20 + 40 = 60.
        ExpectFloats(ReadFloats(vbo.m_buffer, 20), {10, 20, 0, c.uv[0], c.uv[1], 10, 60, 0, c.uv[2], c.uv[3],
                                                    40, 20, 0, c.uv[4], c.uv[5], 40, 60, 0, c.uv[6], c.uv[7]},
                     "orientation " + std::to_string(c.orientation));
        EXPECT_EQ(BoundArrayBuffer(), 0);
    }

    // A source rectangle picks its part of the texture; without one the
    // texture's extents are the far coordinate.
    Texture t = FakeTexture(100, 50, 128, 50);
    CVBO part, whole;
    // In a 128 x 50 texture this spans u from 32 / 128 = 0.25 to 96 / 128 = 0.75 and v from 10 /
    // 50 = 0.2 to 30 / 50 = 0.6.
    const CTQRect source(32, 10, 64, 20);
    part.SetTexturedRect(0, 0, 64, 20, t.get(), 0, &source);
    ExpectFloats(ReadFloats(part.m_buffer, 20),
                 {0, 0, 0, 0.25f, 0.2f, 0, 20, 0, 0.25f, 0.6f, 64, 0, 0, 0.75f, 0.2f, 64, 20, 0, 0.75f, 0.6f},
                 "source rectangle");
    whole.SetTexturedRect(0, 0, 100, 50, t.get(), 0, nullptr);
    ExpectFloats(ReadFloats(whole.m_buffer, 20),
                 {0, 0, 0, 0, 0, 0, 50, 0, 0, 1, 100, 0, 0, 0.78125f, 0, 100, 50, 0, 0.78125f, 1}, "texture extents");
}

TEST_F(VBOTest, TextEffectQuadAndListVertices)
{
    CVBO text;
    // The far texture coordinates stop one texel short: u ends at (8 + 20 - 1) / 64 = 27 / 64 and
    // v at (2 + 10 - 1) / 16 = 11 / 16. The positions still span the full 20 x 10.
    text.BuildTextQuad(4, 6, 20, 10, 8, 2, 64, 16);
    ExpectFloats(ReadFloats(text.m_buffer, 20), {4,  6, 0, 0.125f,     0.125f, 4,  16, 0, 0.125f,     11.0f / 16,
                                                 24, 6, 0, 27.0f / 64, 0.125f, 24, 16, 0, 27.0f / 64, 11.0f / 16},
                 "text quad");

    CVBO effect;
    // Ordered as left u, top v, right u, bottom v.
    const float range[4] = {0.1f, 0.2f, 0.7f, 0.9f};
    effect.BuildEffectQuad(50, 30, range);
    ExpectFloats(ReadFloats(effect.m_buffer, 20),
                 {0, 0, 0, 0.1f, 0.2f, 0, 30, 0, 0.1f, 0.9f, 50, 0, 0, 0.7f, 0.2f, 50, 30, 0, 0.7f, 0.9f},
                 "effect quad");

    CVBO quad;
    quad.BuildQuad(8, 4, 0.5f, 0.25f);
    ExpectFloats(ReadFloats(quad.m_buffer, 20),
                 {0, 0, 0, 0, 0, 0, 4, 0, 0, 0.25f, 8, 0, 0, 0.5f, 0, 8, 4, 0, 0.5f, 0.25f}, "quad");

    const float u[] = {0, 1, 0.5f}, v[] = {1, 0, 0.25f}, x[] = {1, 2, 3}, y[] = {4, 5, 6};
    // The arrays come in as u, v, x, y but are stored as x, y, 0, u, v. Three vertices of 20 bytes
    // make the 60 bytes checked below.
    CVBO list(u, v, x, y, 3);
    EXPECT_EQ(list.m_vertexCount, 3);
    EXPECT_EQ(BufferSize(list.m_buffer), 60);
    ExpectFloats(ReadFloats(list.m_buffer, 15), {1, 4, 0, 0, 1, 2, 5, 0, 1, 0, 3, 6, 0, 0.5f, 0.25f}, "list");
}

// Widgets call the builders on every draw: an unchanged build must make no
// GL call, and a changed one must refill the same buffer.
TEST_F(VBOTest, UnchangedBuildsMakeNoGLCallAndChangesRefillInPlace)
{
    Texture t = FakeTexture(20, 10, 32, 10);
    Texture t2 = FakeTexture(30, 10, 32, 10);
    CVBO texturedRect, textQuad, effectQuad;
    CScrollBarVBO scrollBar;
    CTextureColorVBO textureColour;
    CRoundDIBVBO roundDib;
    CRoundRectVBO roundRect;
    CGradientVBO gradient;
    const CTQRect sourceA(0, 0, 4, 4), sourceB(8, 0, 4, 4);
    const float rangeA[4] = {0, 0, 1, 1}, rangeB[4] = {0, 0, 0.5f, 1};

    // The cases share the builders declared above through references. Variant 0 has to run first
    // on a fresh builder, because the loop expects that call to generate the buffer.
    struct Case {
        const char* name;
        std::function<void(int)> build; // variant 0: base, 1: one input changed
        std::function<GLuint()> buffer;
        // A further call that differs only in what the change test leaves out.
        std::function<void()> ignored;
    } cases[] = {
        {"textured rect", [&](int k) { texturedRect.SetTexturedRect(1, 2, 30 + k, 40, t.get(), 0, &sourceA); },
         [&] { return texturedRect.m_buffer; }, nullptr},
        {"text quad", [&](int k) { textQuad.BuildTextQuad(1, 2, 3, 4, 5 + k, 6, 64, 16); },
         [&] { return textQuad.m_buffer; }, nullptr},
        {"effect quad", [&](int k) { effectQuad.BuildEffectQuad(10, 10, k == 0 ? rangeA : rangeB); },
         [&] { return effectQuad.m_buffer; }, nullptr},
        {"scroll bar", [&](int k) { scrollBar.Build(100, 10, t.get(), true, 4, 4 + k); },
         [&] { return scrollBar.m_buffer; }, nullptr},
        {"texture colour",
         [&](int k) { textureColour.Build(CTQRect(0, 0, 8, 8), 1, 2, 3, 4 + k, 200, t.get(), &sourceA); },
         [&] { return textureColour.m_buffer; }, nullptr},
        {"round image", [&](int k) { roundDib.Build(40, 30, 10 + k, 15); }, [&] { return roundDib.m_buffer; }, nullptr},
        {"round rect", [&](int k) { roundRect.Build(40, 30, 8, 0xFF0000FF, 0xFFFF0000, 0, 1, 15 - k); },
         [&] { return roundRect.m_buffer; }, nullptr},
        {"gradient", [&](int k) { gradient.Build(CTQRect(0, 0, 8, 8), 1, 2, 3 + k, 4, k == 0); },
         [&] { return gradient.m_buffer; }, [&] { gradient.Build(CTQRect(0, 0, 8, 8), 1, 2, 4, 4, true); }},
    };
    for (const Case& c : cases) {
        GLCallCounter counter;
        c.build(0);
        EXPECT_EQ(counter.genBuffers, 1) << c.name;
        EXPECT_EQ(counter.bufferData, 1) << c.name;
        const GLuint name = c.buffer();
        ASSERT_NE(name, kGLNoName) << c.name;

        // Resetting before a build makes the counts cover that build alone.
        counter.Reset();
        c.build(0);
        EXPECT_EQ(counter.Total(), 0) << c.name << ": unchanged build called GL";

        counter.Reset();
        c.build(1);
        EXPECT_EQ(counter.genBuffers, 0) << c.name;
        // A refill goes through glBufferSubData into the existing store, so the buffer name held
        // by the builder stays the same.
        EXPECT_EQ(counter.bufferSubData, 1) << c.name << ": changed build did not refill";
        EXPECT_EQ(c.buffer(), name) << c.name;

        // Set for the gradient alone. Its last build used colours 1, 2, 4, 4 with alpha off; this
        // call repeats them with alpha on and makes no GL call, so a change of that switch alone
        // does not reach the vertices.
        if (c.ignored) {
            counter.Reset();
            c.ignored();
            EXPECT_EQ(counter.Total(), 0) << c.name << ": input outside the change test rebuilt";
        }
        EXPECT_EQ(BoundArrayBuffer(), 0) << c.name;
    }

    // A scroll bar without a texture changes nothing; the quad has no
    // change test and uploads every call.
    GLCallCounter counter;
    scrollBar.Build(5, 5, nullptr, true, 1, 1);
    EXPECT_EQ(counter.Total(), 0);
    // The width is still the 100 of the earlier builds, which shows that the call without a
    // texture returned before it stored its inputs.
    EXPECT_EQ(scrollBar.m_width, 100);
    CVBO quad;
    quad.BuildQuad(4, 4, 1, 1);
    quad.BuildQuad(4, 4, 1, 1);
    EXPECT_EQ(counter.Uploads(), 2);
    // Refilling in place gives up no names, so nothing has been queued so far.
    EXPECT_EQ(queues.GetQueuedBufferCount(), 0);
}

// A new part of the same texture on unchanged geometry (a sprite sheet, a
// scrolled source) must reach the vertices, not reuse the old corners.
TEST_F(VBOTest, NewSourceAreaOnTheSameGeometryRebuilds)
{
    Texture t = FakeTexture(20, 10, 32, 10);
    const CTQRect sourceA(0, 0, 4, 4), sourceB(8, 0, 4, 4);
    CVBO texturedRect;
    CTextureColorVBO textureColour;
    texturedRect.SetTexturedRect(1, 2, 31, 40, t.get(), 0, &sourceA);
    textureColour.Build(CTQRect(0, 0, 8, 8), 1, 2, 3, 5, 200, t.get(), &sourceA);

    GLCallCounter counter;
    // Position, size, texture and orientation are as before, so the refill can come only from
    // comparing the source area.
    texturedRect.SetTexturedRect(1, 2, 31, 40, t.get(), 0, &sourceB);
    EXPECT_EQ(counter.bufferSubData, 1) << "textured rect kept the old texture corners";
    counter.Reset();
    textureColour.Build(CTQRect(0, 0, 8, 8), 1, 2, 3, 5, 200, t.get(), &sourceB);
    EXPECT_EQ(counter.bufferSubData, 1) << "texture colour kept the old texture corners";

    // Left edge of the new source: x 8 of a 32-wide texture.
    EXPECT_FLOAT_EQ(texturedRect.m_texLeft, 8.0f / 32.0f);
    EXPECT_FLOAT_EQ(textureColour.m_texCorners[0], 8.0f / 32.0f);
}

TEST_F(VBOTest, ChangeTestsDoNotTrustAnotherBuildersVertices)
{
    // Same stored numbers, different shape: the effect quad starts at 0.
    CVBO vbo;
    // Both shapes are 10 x 10 with texture coordinates from 0 to 1. A change test that looked at
    // those numbers alone would keep these vertices, and the first float would stay 5 instead of
    // 0.
    vbo.BuildTexturedRect(5, 0, 10, 10, 1.0f, 1.0f, 0, nullptr, nullptr);
    const float range[4] = {0, 0, 1, 1};
    vbo.BuildEffectQuad(10, 10, range);
    EXPECT_EQ(ReadFloats(vbo.m_buffer, 1)[0], 0.0f);

    // And back: the textured rectangle is rebuilt at its own place.
    vbo.BuildTexturedRect(5, 0, 10, 10, 1.0f, 1.0f, 0, nullptr, nullptr);
    EXPECT_EQ(ReadFloats(vbo.m_buffer, 1)[0], 5.0f);
}

TEST_F(VBOTest, NinePatchKeepsCornerPixelsAndStretchesTheRest)
{
    Texture t = FakeTexture(30, 30, 32, 30); // u extent 30 / 32
    CVBO vbo;
    // Nine cells of two triangles give 9 * 6 = 54 vertices of five floats. With corners of 10, the
    // stretched middle is 100 - 20 = 80 wide and 40 - 20 = 20 high, while its source part stays 10
    // x 10.
    vbo.BuildNinePatch(0, 0, 100, 40, t.get(), 10);
    ASSERT_EQ(vbo.m_vertexCount, 54);
    EXPECT_EQ(BufferSize(vbo.m_buffer), 54 * 20);
    const std::vector<float> v = ReadFloats(vbo.m_buffer, 54 * 5);

    // Rectangles as x, y, width, height: where the cell lands and which image pixels it shows. The
    // order is part of the expected layout: top row, bottom row, middle row, and in each row left,
    // right, then centre.
    struct Cell {
        int dst[4];
        int src[4];
    } cells[9] = {
        {{0, 0, 10, 10}, {0, 0, 10, 10}},   {{90, 0, 10, 10}, {20, 0, 10, 10}},   {{10, 0, 80, 10}, {10, 0, 10, 10}},
        {{0, 30, 10, 10}, {0, 20, 10, 10}}, {{90, 30, 10, 10}, {20, 20, 10, 10}}, {{10, 30, 80, 10}, {10, 20, 10, 10}},
        {{0, 10, 10, 20}, {0, 10, 10, 10}}, {{90, 10, 10, 20}, {20, 10, 10, 10}}, {{10, 10, 80, 20}, {10, 10, 10, 10}},
    };
    // Image size divided by extent gives the texture size back: 30 / (30 / 32) = 32 across and 30
    // / 1 = 30 down. Image column 10 therefore has u = 10 / 32 = 0.3125.
    const float su = 30.0f / t->m_uExtent, sv = 30.0f / t->m_vExtent; // texture coordinate -> pixel
    for (int k = 0; k < 9; ++k) {
        // A cell takes 30 floats: six vertices of five.
        const float* c = &v[static_cast<size_t>(k) * 30];
        const Cell& e = cells[k];
        const float X = e.dst[0], Y = e.dst[1], W = e.dst[2], H = e.dst[3];
        const float ul = e.src[0] / su, vt = e.src[1] / sv;
        const float ur = (e.src[0] + e.src[2]) / su, vb = (e.src[1] + e.src[3]) / sv;
        // Two separate triangles: bottom-left, top-left, top-right, then top-right, bottom-right,
        // bottom-left.
        ExpectFloats(std::vector<float>(c, c + 30),
                     {X,     Y + H, 0, ul, vb, X,     Y,     0, ul, vt, X + W, Y,     0, ur, vt,
                      X + W, Y,     0, ur, vt, X + W, Y + H, 0, ur, vb, X,     Y + H, 0, ul, vb},
                     "cell " + std::to_string(k));
    }

    // Always a new buffer; the old one goes to the release queues.
    const GLuint first = vbo.m_buffer;
    // The inputs are unchanged, yet a new name is expected. The old buffer is only queued at this
    // point and still exists, so GL cannot hand out the same name again and the comparison is
    // reliable.
    vbo.BuildNinePatch(0, 0, 100, 40, t.get(), 10);
    EXPECT_NE(vbo.m_buffer, first);
    EXPECT_EQ(queues.GetQueuedBufferCount(), 1);
    queues.FlushDeletes();
    EXPECT_FALSE(glIsBuffer(first));
}

// Four columns of two vertices: the outer edges and the inner ends of the caps. Case 1 has caps of
// 8 + 8 on a width of 10, so they shrink to 5 and 4, giving columns 0, 5, 10 - 4 = 6 and 10. Their
// u values are 5 / 20 = 0.25 and (20 - 4) / 20 = 0.8.
TEST_F(VBOTest, ThreeSliceClampsItsCapsAndReportsBadTextureColumns)
{
    struct Case {
        int x, width, leftCap, rightCap, imageWidth;
        float uExtent;
        float xs[4], us[4];
        unsigned long reports;
    } cases[] = {
        {0, 10, 8, 8, 20, 1.0f, {0, 5, 6, 10}, {0, 0.25f, 0.8f, 1}, 0}, // l = 5, m = 4
        {3, 100, 10, 20, 50, 0.5f, {3, 13, 83, 103}, {0, 0.1f, 0.3f, 0.5f}, 0},
        // Caps wider than the image: the columns cross and run past the
        // extent (lines 740 and 754); the strip is uploaded anyway.
        {0, 10, 8, 8, 4, 1.0f, {0, 5, 6, 10}, {0, 1.25f, 0, 1}, 2},
    };
    for (const Case& c : cases) {
        CVBO vbo;
        // The report count is a running total, so the case is judged by the difference.
        const unsigned long before = GetReportCount();
        vbo.BuildThreeSlice(c.x, 7, c.width, 12, c.imageWidth, c.uExtent, 0.5f, c.leftCap, c.rightCap);
        EXPECT_EQ(GetReportCount() - before, c.reports) << "width " << c.width;
        EXPECT_EQ(vbo.m_vertexCount, 8);
        std::vector<float> expected;
        // Vertices go column by column, top before bottom. The rows are y = 7 and 7 + 12 = 19,
        // with v running from 0 to the extent 0.5.
        for (int col = 0; col < 4; ++col)
            for (float y : {7.0f, 19.0f})
                expected.insert(expected.end(), {c.xs[col], y, 0, c.us[col], y == 7.0f ? 0 : 0.5f});
        ExpectFloats(ReadFloats(vbo.m_buffer, 40), expected, "width " + std::to_string(c.width));
    }

    // Without a texture the given width stands for the image.
    CVBO plain;
    // The caps of 10 on an assumed image width of 40 put the inner columns at u = 10 / 40 = 0.25
    // and 30 / 40 = 0.75.
    plain.SetThreeSlice(0, 0, 40, 10, nullptr, 10, 10);
    EXPECT_EQ(plain.m_imageWidth, 40);
    ExpectFloats(ReadFloats(plain.m_buffer, 40),
                 {0,  0, 0, 0,     0, 0,  10, 0, 0,     1, 10, 0, 0, 0.25f, 0, 10, 10, 0, 0.25f, 1,
                  30, 0, 0, 0.75f, 0, 30, 10, 0, 0.75f, 1, 40, 0, 0, 1,     0, 40, 10, 0, 1,     1},
                 "no texture");
}

TEST_F(VBOTest, ScrollBarStripRunsAlongItsDirection)
{
    Texture h = FakeTexture(20, 10, 32, 10); // U = 0.625
    CScrollBarVBO across;
    // The end pieces keep their pixel size: the inner columns lie at 6 and 100 - 4 = 96. On the
    // 20-pixel image they map to pixels 6 and 16, scaled by the u extent to 0.1875 and 0.5.
    across.Build(100, 10, h.get(), true, 6, 4);
    EXPECT_EQ(across.m_vertexCount, 8);
    const float u1 = 6.0f / 20 * 0.625f, u2 = 16.0f / 20 * 0.625f;
    ExpectFloats(ReadFloats(across.m_buffer, 40),
                 {0,  0, 0, 0,  0, 0,  10, 0, 0,  1, 6,   0, 0, u1,     0, 6,   10, 0, u1,     1,
                  96, 0, 0, u2, 0, 96, 10, 0, u2, 1, 100, 0, 0, 0.625f, 0, 100, 10, 0, 0.625f, 1},
                 "horizontal");

    Texture v = FakeTexture(10, 20, 32, 20); // U = 0.3125, V = 1
    CScrollBarVBO down;
    // Passing false runs the strip down y, in pairs of left and right vertices. The cuts now show
    // in v, as 6 / 20 = 0.3 and 16 / 20 = 0.8, while u spans the full extent in every row.
    down.Build(10, 100, v.get(), false, 6, 4);
    ExpectFloats(ReadFloats(down.m_buffer, 40),
                 {0, 0,  0, 0, 0,    10, 0,  0, 0.3125f, 0,    0, 6,   0, 0, 0.3f, 10, 6,   0, 0.3125f, 0.3f,
                  0, 96, 0, 0, 0.8f, 10, 96, 0, 0.3125f, 0.8f, 0, 100, 0, 0, 1,    10, 100, 0, 0.3125f, 1},
                 "vertical");
}

// Reads cell k of a 9-float-per-vertex rounded-rectangle buffer.
struct RoundCell {
    // Position and size are taken from the cell's top-left and bottom-right vertices.
    float x, y, w, h;
    float vec[4][2]; // at top-left, top-right, bottom-left, bottom-right
    float upper[4], lower[4];
};

// A cell is six vertices of nine floats: x, y, z, the two-part corner vector, then four colour
// channels. The result holds copies, so it does not depend on the vector afterwards.
RoundCell ReadRoundCell(const std::vector<float>& v, int k)
{
    const float* c = &v[static_cast<size_t>(k) * 6 * 9];
    auto at = [&](int i) { return c + i * 9; }; // BL, TL, TR, BL, TR, BR
    RoundCell r{};
    r.x = at(1)[0];
    r.y = at(1)[1];
    r.w = at(5)[0] - r.x;
    r.h = at(5)[1] - r.y;
    // Picks the vertices for top-left, top-right, bottom-left and bottom-right out of the two
    // triangles; indices 3 and 4 only repeat corners.
    const int order[4] = {1, 2, 0, 5};
    for (int i = 0; i < 4; ++i) {
        r.vec[i][0] = at(order[i])[3];
        r.vec[i][1] = at(order[i])[4];
    }
    // Samples the left side alone: vertex 1 for the upper colour and vertex 0 for the lower.
    std::memcpy(r.upper, at(1) + 5, sizeof r.upper);
    std::memcpy(r.lower, at(0) + 5, sizeof r.lower);
    return r;
}

TEST_F(VBOTest, RoundRectCellsCarryCornerVectorsAndTheGradient)
{
    // Black with no alpha at the top, white at the bottom: at the corner
    // rows the gradient is a third (0x55) and two thirds (0xAA) of the way.
    CRoundRectVBO vbo;
    // The seventh argument, 2, grows the shape on all sides, so 40 x 30 becomes 44 x 34 starting
    // at (-2, -2). With corners of 10 the middle column is 24 wide and the middle row 14 high.
    vbo.Build(40, 30, 10, 0x00000000, static_cast<int>(0xFFFFFFFFu), 2, 1, 15);
    EXPECT_EQ(vbo.m_vertexCount, 54);
    // The centre cell comes last, so the eight cells around it form the first 8 * 6 = 48 vertices.
    EXPECT_EQ(vbo.m_edgeVertexCount, 48);
    EXPECT_EQ(BufferSize(vbo.m_buffer), 1944);
    const std::vector<float> v = ReadFloats(vbo.m_buffer, 54 * 9);

    // The colour steps are fixed thirds and do not follow the geometry: the first inner row lies
    // 10 of 34 down, yet it carries 85 / 255.
    const float c0 = 0, c1 = 85 / 255.0f, c2 = 170 / 255.0f, c3 = 1;
    // The vectors are zero at a corner cell's inner point and reach the radius, 10, along both
    // axes at its outer point. Side cells vary along one axis and the centre stays at zero.
    struct Expected {
        float x, y, w, h;
        float vec[4][2];
        float upper, lower;
    } cells[9] = {
        {-2, -2, 10, 10, {{-10, -10}, {0, -10}, {-10, 0}, {0, 0}}, c0, c1},
        {32, -2, 10, 10, {{0, -10}, {10, -10}, {0, 0}, {10, 0}}, c0, c1},
        {8, -2, 24, 10, {{0, -10}, {0, -10}, {0, 0}, {0, 0}}, c0, c1},
        {-2, 8, 10, 14, {{-10, 0}, {0, 0}, {-10, 0}, {0, 0}}, c1, c2},
        {32, 8, 10, 14, {{0, 0}, {10, 0}, {0, 0}, {10, 0}}, c1, c2},
        {-2, 22, 10, 10, {{-10, 0}, {0, 0}, {-10, 10}, {0, 10}}, c2, c3},
        {32, 22, 10, 10, {{0, 0}, {10, 0}, {0, 10}, {10, 10}}, c2, c3},
        {8, 22, 24, 10, {{0, 0}, {0, 0}, {0, 10}, {0, 10}}, c2, c3},
        {8, 8, 24, 14, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, c1, c2},
    };
    for (int k = 0; k < 9; ++k) {
        const RoundCell r = ReadRoundCell(v, k);
        const Expected& e = cells[k];
        EXPECT_EQ(r.x, e.x) << "cell " << k;
        EXPECT_EQ(r.y, e.y) << "cell " << k;
        EXPECT_EQ(r.w, e.w) << "cell " << k;
        EXPECT_EQ(r.h, e.h) << "cell " << k;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r.vec[i][0], e.vec[i][0]) << "cell " << k << " corner " << i;
            EXPECT_EQ(r.vec[i][1], e.vec[i][1]) << "cell " << k << " corner " << i;
            EXPECT_NEAR(r.upper[i], e.upper, 1e-6f) << "cell " << k << " channel " << i;
            EXPECT_NEAR(r.lower[i], e.lower, 1e-6f) << "cell " << k << " channel " << i;
        }
    }
}

// Counts are multiples of six. Four corners and four sides make 48, and the interior adds 6. With
// radius 0 the left and right sides drop out, which leaves six cells, or 36 vertices.
TEST_F(VBOTest, RoundRectCellCountsFollowRadiusInteriorAndCorners)
{
    struct Case {
        int radius, interior, corners;
        int total, edges;
    } cases[] = {
        {10, 1, 15, 54, 48}, {10, 0, 15, 48, 48}, // no fill: the total is the edge count
        {10, 1, 0, 54, 48},                       // square corners, same cells
        {0, 0, 15, 36, 36},                       // corners without area still written; no side edges
        {0, 1, 15, 42, 36},
    };
    for (const Case& c : cases) {
        CRoundRectVBO vbo;
        vbo.Build(40, 30, c.radius, 0x11223344, 0x11223344, 0, c.interior, c.corners);
        EXPECT_EQ(vbo.m_vertexCount, c.total) << c.radius << "/" << c.interior;
        EXPECT_EQ(vbo.m_edgeVertexCount, c.edges) << c.radius << "/" << c.interior;

        // Reads room for all 54 vertices in every case, so the store must have its full size even
        // when fewer are to be drawn. Only the first total / 6 cells are then examined.
        const std::vector<float> v = ReadFloats(vbo.m_buffer, 54 * 9);
        for (int k = 0; k < c.total / 6; ++k) {
            const RoundCell r = ReadRoundCell(v, k);
            // One colour everywhere when top and bottom agree (0x44 red ...).
            EXPECT_NEAR(r.upper[0], 0x44 / 255.0f, 1e-6f);
            EXPECT_NEAR(r.lower[3], 0x11 / 255.0f, 1e-6f);
            // Cells 0, 1, 5 and 6 are the four corners. With no corner flagged their vectors must
            // be zero at all four points.
            if (c.corners == 0 && (k == 0 || k == 1 || k == 5 || k == 6)) {
                for (int i = 0; i < 4; ++i)
                    EXPECT_TRUE(r.vec[i][0] == 0 && r.vec[i][1] == 0) << "square corner cell " << k;
            }
        }
    }
}

TEST_F(VBOTest, RoundImageRoundsOnlyTheFlaggedCorners)
{
    CRoundDIBVBO vbo;
    vbo.Build(40, 30, 10, kCornerTopLeft);
    EXPECT_EQ(vbo.m_vertexCount, 54);
    // 54 vertices of seven floats: x, y, z, u, v and the two-part corner vector, so 54 * 28 = 1512
    // bytes. Unlike the rounded rectangle's, these vectors have components of length 1 instead of
    // the radius.
    EXPECT_EQ(BufferSize(vbo.m_buffer), 1512);
    const std::vector<float> v = ReadFloats(vbo.m_buffer, 54 * 7);
    // Cell 0 (top-left): BL, TL, TR, BL, TR, BR with radial vectors.
    ExpectFloats(std::vector<float>(v.begin(), v.begin() + 42),
                 {0, 10, 0, 0, 10.0f / 30, -1, 0, 0,  0, 0, 0,     0, -1, -1, 10, 0,  0, 0.25f, 0,          0, -1,
                  0, 10, 0, 0, 10.0f / 30, -1, 0, 10, 0, 0, 0.25f, 0, 0,  -1, 10, 10, 0, 0.25f, 10.0f / 30, 0, 0},
                 "top-left cell");
    // Cell 1 (top-right) is not flagged: square.
    for (int i = 0; i < 6; ++i) {
        // Cell 0 fills the first 6 * 7 = 42 floats; offsets 5 and 6 within a vertex hold the
        // corner vector.
        EXPECT_EQ(v[static_cast<size_t>(42 + i * 7 + 5)], 0.0f);
        EXPECT_EQ(v[static_cast<size_t>(42 + i * 7 + 6)], 0.0f);
    }
    // Vertex 2 of a cell is its top-right point.
    EXPECT_EQ(v[42 + 2 * 7], 40.0f); // its top-right corner is the image's
    EXPECT_EQ(v[42 + 2 * 7 + 3], 1.0f);
}

TEST_F(VBOTest, TextureColourVerticesArePremultipliedWithInclusiveEnds)
{
    Texture t = FakeTexture(16, 8, 32, 8); // u extent 0.5
    CTextureColorVBO vbo;
    // The far edges are the last pixels covered: 2 + 10 - 1 = 11 and 3 + 5 - 1 = 7. The colours go
    // to the strip's vertices in the order given, with red in the low byte, and are multiplied by
    // 128 / 255. The fourth colour's own top byte is not multiplied in, as its vertex ends with
    // the same alpha as the others.
    vbo.Build(CTQRect(2, 3, 10, 5), 0x0000FF, 0x00FF00, 0xFF0000, static_cast<int>(0x80FFFFFFu), 128, t.get(), nullptr);
    const float a = 128 / 255.0f;
    ExpectFloats(ReadFloats(vbo.m_buffer, 36), {2,  3, 0, 0,    0, a, 0, 0, a, 2,  7, 0, 0,    1, 0, a, 0, a,
                                                11, 3, 0, 0.5f, 0, 0, 0, a, a, 11, 7, 0, 0.5f, 1, a, a, a, a},
                 "texture colour");
    // Four vertices of nine floats make 4 * 36 = 144 bytes.
    EXPECT_EQ(BufferSize(vbo.m_buffer), 144);

    CTextureColorVBO none;
    GLCallCounter counter;
    none.Build(CTQRect(0, 0, 4, 4), 1, 2, 3, 4, 255, nullptr, nullptr);
    EXPECT_EQ(counter.Total(), 0);
    EXPECT_EQ(none.m_buffer, kGLNoName);
}

TEST_F(VBOTest, GradientCornersTakeTheirColoursAndOptionalAlpha)
{
    // The four bytes differ within each colour, so a swapped channel shows up as well as a swapped
    // corner.
    const int colours[4] = {static_cast<int>(0x10203040u), static_cast<int>(0x50607080u), static_cast<int>(0x90A0B0C0u),
                            static_cast<int>(0xD0E0F001u)};
    for (bool useAlpha : {true, false}) {
        CGradientVBO vbo;
        vbo.Build(CTQRect(1, 2, 10, 20), colours[0], colours[1], colours[2], colours[3], useAlpha);
        // A vertex here is 16 bytes: three floats and one packed colour. The buffer is read as raw
        // bytes because the two kinds are mixed, and memcpy then takes the values out without any
        // alignment demands.
        uint8_t bytes[64];
        glBindBuffer(GL_ARRAY_BUFFER, vbo.m_buffer);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof bytes, bytes);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        // Strip order top-left, bottom-left, top-right, bottom-right holds
        // colours 0, 2, 1, 3.
        const float pos[4][2] = {{1, 2}, {1, 22}, {11, 2}, {11, 22}};
        // Colours are passed row by row but the strip runs column by column, so vertex 1 takes
        // colour 2 and vertex 2 takes colour 1.
        const int colourOf[4] = {0, 2, 1, 3};
        for (int i = 0; i < 4; ++i) {
            float xyz[3];
            std::memcpy(xyz, bytes + i * 16, sizeof xyz);
            EXPECT_EQ(xyz[0], pos[i][0]);
            EXPECT_EQ(xyz[1], pos[i][1]);
            EXPECT_EQ(xyz[2], 0.0f);
            uint32_t rgba;
            std::memcpy(&rgba, bytes + i * 16 + 12, 4);
            const uint32_t c = static_cast<uint32_t>(colours[colourOf[i]]);
            // Without alpha the top byte is forced to 0xFF, so 0x10203040 becomes 0xFF203040; the
            // other three bytes are kept.
            EXPECT_EQ(rgba, useAlpha ? c : (c | 0xFF000000u)) << "vertex " << i;
        }
    }
}

TEST_F(VBOTest, DestroyedBuffersGoToTheReleaseQueues)
{
    Texture t = FakeTexture(8, 8, 32, 8);
    {
        // Neither object is built, so their destructors have no buffer to hand over.
        CVBO never;
        CRoundRectVBO neverRound;
    }
    EXPECT_EQ(queues.GetQueuedBufferCount(), 0); // kGLNoName is ignored

    std::vector<GLuint> names;
    {
        CVBO a;
        a.SetTexturedRect(0, 0, 4, 4, nullptr, 0, nullptr);
        CScrollBarVBO b;
        b.Build(10, 4, t.get(), true, 1, 1);
        CTextureColorVBO c;
        c.Build(CTQRect(0, 0, 4, 4), 1, 2, 3, 4, 255, t.get(), nullptr);
        CRoundDIBVBO d;
        d.Build(8, 8, 2, 15);
        CRoundRectVBO e;
        e.Build(8, 8, 2, 1, 2, 0, 1, 15);
        CGradientVBO f;
        f.Build(CTQRect(0, 0, 4, 4), 1, 2, 3, 4, true);
        // The names are copied while the builders are alive, to ask GL about them after the
        // destructors have run at the end of this block.
        names = {a.m_buffer, b.m_buffer, c.m_buffer, d.m_buffer, e.m_buffer, f.m_buffer};
    }
    EXPECT_EQ(queues.GetQueuedBufferCount(), 6);
    for (GLuint n : names)
        EXPECT_TRUE(glIsBuffer(n)) << n; // not deleted by the destructor
    queues.FlushDeletes();
    for (GLuint n : names)
        EXPECT_FALSE(glIsBuffer(n)) << n;
}

// Kept at file level because the report hook is a plain function pointer and cannot carry any
// state.
std::vector<std::u16string> g_reports;
// Copies exactly the given number of units, so the list stays valid after the reporting call has
// returned.
void CaptureReport(const char16_t* text, size_t units)
{
    g_reports.emplace_back(text, units);
}

TEST_F(VBOTest, FailedGenerationIsReportedAtTheBuildersLineAndRetried)
{
    Texture t = FakeTexture(8, 8, 32, 8);
    CVBO rect, quad, text, effect;
    CTextureColorVBO colour;
    CRoundDIBVBO roundDib;
    CRoundRectVBO roundRect;
    const float range[4] = {0, 0, 1, 1};
    struct Case {
        // The text a report must start with. The number in it is specific to one builder, so a
        // report raised from another place does not match.
        const char16_t* line;
        std::function<void()> build;
        std::function<GLuint()> buffer;
    } cases[] = {
        {u"gl_vbo(line 367:", [&] { rect.SetTexturedRect(0, 0, 4, 4, nullptr, 0, nullptr); },
         [&] { return rect.m_buffer; }},
        {u"gl_vbo(line 430:", [&] { quad.BuildQuad(4, 4, 1, 1); }, [&] { return quad.m_buffer; }},
        {u"gl_vbo(line 510:", [&] { text.BuildTextQuad(0, 0, 4, 4, 0, 0, 8, 8); }, [&] { return text.m_buffer; }},
        {u"gl_vbo(line 226:", [&] { effect.BuildEffectQuad(4, 4, range); }, [&] { return effect.m_buffer; }},
        {u"gl_vbo(line 2243:", [&] { colour.Build(CTQRect(0, 0, 4, 4), 1, 2, 3, 4, 255, t.get(), nullptr); },
         [&] { return colour.m_buffer; }},
        {u"gl_vbo(line 1982:", [&] { roundDib.Build(8, 8, 2, 15); }, [&] { return roundDib.m_buffer; }},
        {u"gl_vbo(line 1689:", [&] { roundRect.Build(8, 8, 2, 1, 2, 0, 1, 15); }, [&] { return roundRect.m_buffer; }},
    };
    ReportSendHook before = SetReportSendHook(&CaptureReport);
    // The builders are still empty here, so the calls below need a new buffer name and cannot get
    // one.
    gl.Window().ReleaseCurrent(); // no context: no buffer can be made
    for (const Case& c : cases) {
        // Clearing in each round makes a size of 1 mean that this builder reported exactly once.
        g_reports.clear();
        c.build();
        ASSERT_EQ(g_reports.size(), 1u);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(g_reports[0].rfind(c.line, 0), 0u) << std::string(g_reports[0].begin(), g_reports[0].end());
        EXPECT_EQ(c.buffer(), kGLNoName);
    }
    ASSERT_TRUE(gl.Window().MakeCurrent());
    SetReportSendHook(before);
    // The same inputs build once a context is there.
    for (const Case& c : cases) {
        // The inputs equal those of the failed attempt. A builder that took them as already built
        // would skip the work here and remain without a buffer.
        c.build();
        EXPECT_NE(c.buffer(), kGLNoName);
    }
}

} // namespace
