// YUV frames: the frame buffer's planes, the render object's textures and
// quad, and whole frames of odd sizes drawn and compared with ffmpeg's
// conversion of the same planes (tests/data/video/make_yuv_references.py).
#include "tq_graphics/opengl/yuv.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/gl_harness.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_graphics/opengl/shaders_image.h"

namespace {

// ---- the planes of make_yuv_references.py ------------------------------------

int Tri(int v, int period)
{
    // A triangle wave for v of 0 or more, running from period / 2 down to 0 and back. With period
    // 400, v = 0 gives 200, 200 gives 0 and 399 gives 199.
    return std::abs(v % period - period / 2);
}

uint8_t PlaneValue(int plane, int x, int y, int width, int height)
{
    // The wave adds 0 to 200 and the checkerboard of 8 by 8 blocks adds 0 or 24, so luma stays
    // within 16 to 240 and never wraps in the byte.
    if (plane == 0)
        return uint8_t(16 + Tri(5 * x + 2 * y, 400) + (((x >> 3) ^ (y >> 3)) & 1) * 24);
    // The outermost two chroma samples on each side repeat the third one in, so the chroma is flat
    // along the picture's edges. std::clamp needs its low bound no higher than its high one, so a
    // plane must be at least 5 samples wide and high; the 33 by 9 frame, with 5 chroma rows, just
    // meets that.
    const int xc = std::clamp(x, 2, YUVChromaWidth(width) - 3);
    const int yc = std::clamp(y, 2, YUVChromaHeight(height) - 3);
    // U runs from 32 to 224, as the wave reaches 12, and V from 48 to 224, as its wave reaches 11.
    if (plane == 1)
        return uint8_t(32 + 16 * Tri(xc + yc, 24));
    return uint8_t(48 + 16 * Tri(2 * xc + yc + 5, 22));
}

// Picks the rows held in a reference file: the first two, the last two and one in every 16. For
// 1080 visible rows these are 0, 1, 7, 23 and so on up to 1078 and 1079, 71 in all; row 1079 meets
// two of the conditions but is listed once. The order must match the file, because the comparison
// uses the position in this list as the row number there.
std::vector<int> ReferenceRows(int visible)
{
    std::vector<int> rows;
    for (int y = 0; y < visible; ++y)
        if (y < 2 || y >= visible - 2 || y % 16 == 7)
            rows.push_back(y);
    return rows;
}

// A decoder's frame: each plane in rows of its own stride, the bytes past
// the width filled with a value the picture never shows.
struct DecodedFrame {
    std::vector<uint8_t> planes[3];
    // Points into the vectors above, so it is valid only while this object lives and the vectors
    // keep their storage.
    YUVFrame frame;

    DecodedFrame(int width, int height, const int strides[3])
    {
        const int cw = YUVChromaWidth(width), ch = YUVChromaHeight(height);
        const int widths[3] = {width, cw, cw}, heights[3] = {height, ch, ch};
        for (int p = 0; p < 3; ++p) {
            // Each stride must be at least the plane's width, or the writes below would run into
            // the next row. The bytes between width and stride keep 0xEE, so an upload that
            // ignored the stride would show up as wrong pixels.
            planes[p].assign(size_t(strides[p]) * size_t(heights[p]), 0xEE);
            for (int y = 0; y < heights[p]; ++y)
                for (int x = 0; x < widths[p]; ++x)
                    planes[p][size_t(y) * size_t(strides[p]) + size_t(x)] = PlaneValue(p, x, y, width, height);
        }
        frame.y = planes[0].data();
        frame.u = planes[1].data();
        frame.v = planes[2].data();
        frame.yStride = strides[0];
        frame.uStride = strides[1];
        frame.vStride = strides[2];
        frame.width = width;
        frame.height = height;
    }
};

std::string DataDir()
{
    // Without the environment variable the path is relative, so the result depends on the
    // directory the test is started from.
    const char* dir = std::getenv("KESTREL_TEST_DATA");
    return dir != nullptr ? dir : "../../../data";
}

// The reference rows, deltas undone; empty when the file is missing.
std::vector<uint8_t> ReadReference(const std::string& name, int width, int rows)
{
    std::ifstream in(DataDir() + "/video/" + name + ".rgb.z", std::ios::binary);
    std::vector<uint8_t> packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> rgb(size_t(width) * 3 * size_t(rows));
    // The length goes in as the room available and comes back as the bytes written. Data for more
    // rows than expected fails in uncompress, and data for fewer fails the length comparison, so a
    // file made for another set of rows is refused.
    uLongf length = rgb.size();
    if (packed.empty() || uncompress(rgb.data(), &length, packed.data(), packed.size()) != Z_OK || length != rgb.size())
        return {};
    const size_t row = size_t(width) * 3;
    // Each byte is stored as the difference from the same channel one pixel to the left, modulo
    // 256, and each row starts afresh with a whole first pixel. The loop must run left to right,
    // since it adds a value already restored: 250 followed by a stored 10 gives 260, which wraps
    // to 4.
    for (int r = 0; r < rows; ++r)
        for (size_t i = 3; i < row; ++i)
            rgb[size_t(r) * row + i] = uint8_t(rgb[size_t(r) * row + i] + rgb[size_t(r) * row + i - 3]);
    return rgb;
}

// Opening is left to each test because the size of the target varies. A test must call Open and
// check its result before drawing, since mvp is not filled in until then.
class YUVDrawTest : public ::testing::Test {
protected:
    bool Open(int width, int height)
    {
        if (!gl.Init(width, height))
            return false;
        // The programs need a current context, so they are made only after Init has succeeded.
        CreateShaderPrograms();
        gl.PixelProjection(mvp);
        return true;
    }
    void TearDown() override
    {
        // The programs go first, while the context that owns them still exists.
        DeleteShaderPrograms();
        gl.Shutdown();
    }

    GLHarness gl;
    float mvp[16];
};

// ---- whole frames against ffmpeg ------------------------------------------------

struct FrameCase {
    const char* reference;
    // The height counts decoded rows, including the cropBottom rows that are never shown: 1088 - 8
    // leaves 1080 visible.
    int width, height, cropBottom;
    int strides[3]; // Y, U, V: each plane with its own padding
};

class YUVReferenceTest : public YUVDrawTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(YUVReferenceTest, MatchesFFmpegWithinTwo)
{
    const FrameCase& c = GetParam();
    const int visible = c.height - c.cropBottom;
    ASSERT_TRUE(Open(c.width, visible)) << "no GL 2.0 context (run under xvfb-run)";
    const std::vector<int> rows = ReferenceRows(visible);
    const std::vector<uint8_t> reference = ReadReference(c.reference, c.width, int(rows.size()));
    ASSERT_FALSE(reference.empty()) << "missing or damaged reference " << c.reference;

    DecodedFrame decoded(c.width, c.height, c.strides);
    decoded.frame.cropBottom = c.cropBottom;
    CYUVDIB yuv;
    yuv.SetFrame(&decoded.frame);
    // The decoder reuses its buffers at once: the object kept its own copy.
    for (auto& plane : decoded.planes)
        std::fill(plane.begin(), plane.end(), 0);
    yuv.UpdateGL();
    EXPECT_EQ(yuv.GetTextureWidth(), c.width);
    EXPECT_EQ(yuv.GetTextureHeight(), c.height);

    gl.Clear(0, 0, 0, 0);
    CDrawOptions options;
    // The target rectangle has the size of the visible picture, so each screen pixel falls on one
    // luma texel and can be compared directly with the reference.
    ASSERT_EQ(yuv.DrawCropped(CTQRect(0, 0, c.width, visible), kOrientUpright, nullptr, mvp, &options), 1);
    const std::vector<uint32_t> pixels = gl.ReadPixels();

    int worst = 0, bad = 0;
    std::string first;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int x = 0; x < c.width; ++x) {
            // The screen holds every row but the reference only the chosen ones, so the first is
            // indexed by rows[r] and the second by r: the third reference row, r = 2, is screen
            // row 7.
            const uint32_t got = pixels[size_t(rows[r]) * size_t(c.width) + size_t(x)];
            const uint8_t* want = &reference[(r * size_t(c.width) + size_t(x)) * 3];
            for (int ch = 0; ch < 3; ++ch) {
                // Red is the lowest byte of a pixel, so shifting by 0, 8 and 16 follows the R, G,
                // B order of the reference bytes.
                const int d = std::abs(int((got >> (8 * ch)) & 0xFF) - int(want[ch]));
                worst = std::max(worst, d);
                // The counter moves only when the difference exceeds 2, and the text is built only
                // for the first such channel, so a wholly wrong frame still gives a short message.
                if (d > 2 && bad++ == 0)
                    first = "(" + std::to_string(x) + ", " + std::to_string(rows[r]) + ") " + PixelText(got) +
                            " channel " + std::to_string(ch) + " wants " + std::to_string(want[ch]);
            }
        }
    }
    EXPECT_EQ(bad, 0) << "largest difference " << worst << "; first: " << first;
}

INSTANTIATE_TEST_SUITE_P(OddSizes, YUVReferenceTest,
                         ::testing::Values(
                             // 683-byte chroma rows; the V plane's stride differs from the U plane's.
                             FrameCase{"yuv_1366x768", 1366, 768, 0, {1366, 683, 691}},
                             // Decoded 1088 rows, 8 cropped; padded rows of every plane.
                             FrameCase{"yuv_1920x1088_crop8", 1920, 1088, 8, {1984, 1003, 960}}),
                         [](const ::testing::TestParamInfo<FrameCase>& c) { return std::string(c.param.reference); });

// ---- the object ------------------------------------------------------------------

TEST(YUVBufferTest, AllocateGivesPlanesWithSpareRows)
{
    CYUVBuffer buffer;
    EXPECT_EQ(buffer.Frame().spare2, -1);
    ASSERT_TRUE(buffer.Allocate(640, 480));
    // The luma plane has 32 rows beyond the 480 asked for and each chroma plane 16 beyond its 240.
    // The odd size further down gives 241 + 16 = 257 chroma rows, so the spare rows are added
    // rather than rounded up to.
    EXPECT_EQ(buffer.YBytes(), 640u * 512u);
    EXPECT_EQ(buffer.ChromaBytes(), 320u * 256u);
    EXPECT_EQ(buffer.Frame().yStride, 640);
    EXPECT_EQ(buffer.Frame().uStride, 320);
    EXPECT_EQ(buffer.Frame().vStride, 320);
    EXPECT_EQ(buffer.Frame().y, buffer.Y());
    uint8_t* y = buffer.Y();
    EXPECT_TRUE(buffer.Allocate(640, 480));
    EXPECT_EQ(buffer.Y(), y) << "the same size keeps the planes";
    // An odd width keeps its last chroma column; the frame is one a YUV
    // object takes.
    ASSERT_TRUE(buffer.Allocate(641, 481));
    EXPECT_EQ(buffer.Frame().uStride, 321);
    EXPECT_EQ(buffer.ChromaBytes(), 321u * 257u);
    CYUVDIB yuv;
    yuv.SetFrame(&buffer.Frame());
    EXPECT_EQ(yuv.GetFramesTaken(), 1);
    // A refused size also drops the planes of the earlier allocation, so pointers taken from the
    // buffer before the call must not be used after it.
    EXPECT_FALSE(buffer.Allocate(0, 480));
    EXPECT_EQ(buffer.Frame().y, nullptr);
    EXPECT_FALSE(buffer.Allocate(640, kYUVMaxStride + 1));
}

// Fixes the target at 64 by 64 pixels; the expected positions and the half-pixel offset in these
// tests rely on that size.
class YUVObjectTest : public YUVDrawTest {
protected:
    void SetUp() override { ASSERT_TRUE(Open(64, 64)) << "no GL 2.0 context (run under xvfb-run)"; }
};

TEST_F(YUVObjectTest, TexturesTakeThePictureSize)
{
    const int tight[3] = {1920, 960, 960};
    DecodedFrame hd(1920, 1080, tight);
    CYUVDIB yuv;
    yuv.SetFrame(&hd.frame);
    yuv.UpdateGL();
    ASSERT_NE(yuv.GetTexture(), kGLNoName);
    EXPECT_EQ(yuv.GetTextureWidth(), 1920);
    EXPECT_EQ(yuv.GetTextureHeight(), 1080);
    int w = 0, h = 0;
    yuv.GetSize(&w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    // The chroma sizes are asked of GL itself, which shows what was really allocated for the
    // texture: half of 1920 by 1080 is 960 by 540.
    GLint size[2] = {};
    glBindTexture(GL_TEXTURE_2D, yuv.GetUTexture());
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &size[0]);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &size[1]);
    EXPECT_EQ(size[0], 960);
    EXPECT_EQ(size[1], 540);

    // A frame of the same size reuses the textures; another size remakes
    // them.
    const GLuint y = yuv.GetTexture();
    yuv.SetFrame(&hd.frame);
    yuv.UpdateGL();
    EXPECT_EQ(yuv.GetTexture(), y);
    // Odd sizes round up so the last column and row keep their chroma: 33 gives 17 and 9 gives 5.
    const int small[3] = {33, 17, 17};
    DecodedFrame odd(33, 9, small);
    yuv.SetFrame(&odd.frame);
    yuv.UpdateGL();
    EXPECT_EQ(yuv.GetTextureWidth(), 33);
    glBindTexture(GL_TEXTURE_2D, yuv.GetVTexture());
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &size[0]);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &size[1]);
    EXPECT_EQ(size[0], 17);
    EXPECT_EQ(size[1], 5);
}

TEST_F(YUVObjectTest, FramesOutsideTheLimitsAreDropped)
{
    const int ok[3] = {64, 32, 32};
    DecodedFrame good(64, 48, ok);
    CYUVDIB yuv;
    // This accepted frame is the picture that must survive all the refusals below.
    yuv.SetFrame(&good.frame);
    struct Case {
        const char* name;
        int width, height;
        int strides[3];
    } cases[] = {
        {"width 4097", 4097, 16, {4097, 2049, 2049}},
        {"height 2501", 64, 2501, {64, 32, 32}},
        {"width 0", 0, 16, {64, 32, 32}},
        {"a Y stride below the width", 64, 16, {63, 32, 32}},
        {"a U stride below the chroma width", 64, 16, {64, 31, 32}},
        {"a V stride below the chroma width", 64, 16, {64, 32, 31}},
        {"a stride beyond the limit", 64, 16, {kYUVMaxStride + 1, 32, 32}},
    };
    for (const Case& c : cases) {
        // Only the description changes, while the pointers still lead to the planes of a 64 by 48
        // frame. The refusal therefore has to come before any plane is read at the claimed size.
        YUVFrame frame = good.frame;
        frame.width = c.width;
        frame.height = c.height;
        frame.yStride = c.strides[0];
        frame.uStride = c.strides[1];
        frame.vStride = c.strides[2];
        const int refused = yuv.GetFramesRefused();
        yuv.SetFrame(&frame);
        EXPECT_EQ(yuv.GetFramesRefused(), refused + 1) << c.name;
        int w = 0, h = 0;
        yuv.GetSize(&w, &h);
        EXPECT_EQ(w, 64) << c.name << ": the previous frame stays";
        EXPECT_EQ(h, 48) << c.name;
    }
    YUVFrame noPlane = good.frame;
    noPlane.v = nullptr;
    yuv.SetFrame(&noPlane);
    // Still only the first frame: the seven cases and the one without a V plane all left the count
    // alone.
    EXPECT_EQ(yuv.GetFramesTaken(), 1);
}

TEST_F(YUVObjectTest, QuadFollowsCropOrientationAndView)
{
    const int strides[3] = {64, 32, 32};
    DecodedFrame decoded(64, 64, strides);
    decoded.frame.cropBottom = 8;
    CYUVDIB yuv;
    yuv.SetFrame(&decoded.frame);
    yuv.UpdateGL();
    ASSERT_EQ(yuv.DrawCropped(CTQRect(0, 0, 64, 56), kOrientUpright, nullptr, mvp, nullptr), 1);
    const CQuadVertex* q = yuv.GetQuad();
    // Corners 0 and 1 are the top and bottom of the left edge. The 8 cropped rows stay in the
    // texture, so the bottom coordinate stops at 56 / 64 = 0.875.
    EXPECT_FLOAT_EQ(q[0].t, 0.0f);
    EXPECT_FLOAT_EQ(q[1].t, 56.0f / 64.0f);
    EXPECT_FLOAT_EQ(q[3].s, 1.0f);
    const GLuint first = yuv.GetVertexBuffer();

    // The same inputs keep the buffer; orientation 1 repeats the last one.
    yuv.DrawCropped(CTQRect(0, 0, 64, 56), kOrientSame, nullptr, mvp, nullptr);
    EXPECT_EQ(yuv.GetVertexBuffer(), first);
    // A half turn rebuilds it with the corners swapped.
    yuv.DrawCropped(CTQRect(0, 0, 64, 56), kOrientHalfTurn, nullptr, mvp, nullptr);
    EXPECT_NE(yuv.GetVertexBuffer(), kGLNoName);
    // Only the positions turn: corner 0 still samples the picture's left edge but now lies at the
    // bottom right of the rectangle.
    EXPECT_FLOAT_EQ(yuv.GetQuad()[0].x, 64.0f);
    EXPECT_FLOAT_EQ(yuv.GetQuad()[0].y, 56.0f);
    EXPECT_FLOAT_EQ(yuv.GetQuad()[0].s, 0.0f);

    // The options' crop: the middle quarter of the visible picture.
    CDrawOptions options;
    // The crop is given in thousandths of the visible 64 by 56 picture. That takes 16 columns from
    // each side and 14 rows from the top and bottom; the bottom inset also includes the 8 hidden
    // rows, giving 22. The last texture row used is then 64 - 22 = 42.
    options.cropLeft = options.cropTop = 250;
    options.cropRight = options.cropBottom = 750;
    yuv.DrawCropped(CTQRect(0, 0, 64, 56), kOrientUpright, nullptr, mvp, &options);
    EXPECT_EQ(yuv.GetLastInsets(), (CFrameInsets{16, 16, 14, 22}));
    EXPECT_FLOAT_EQ(yuv.GetQuad()[0].s, 0.25f);
    EXPECT_FLOAT_EQ(yuv.GetQuad()[3].t, 42.0f / 64.0f);

    // A view change marks the quad for rebuilding.
    yuv.SetView(2000, 500, 500);
    EXPECT_TRUE(yuv.IsDirty());
    yuv.DrawCropped(CTQRect(0, 0, 64, 56), kOrientUpright, nullptr, mvp, nullptr);
    EXPECT_FALSE(yuv.IsDirty());
    EXPECT_FLOAT_EQ(yuv.GetQuad()[0].s, 0.25f);
    EXPECT_FLOAT_EQ(yuv.GetQuad()[3].s, 0.75f);
}

TEST_F(YUVObjectTest, LumaSampledNearestOnlyWhereTexelsMeetPixels)
{
    const int strides[3] = {48, 24, 24};
    DecodedFrame decoded(48, 32, strides);
    CYUVDIB yuv;
    yuv.SetFrame(&decoded.frame);
    yuv.UpdateGL();
    float halfPixel[16];
    std::copy(mvp, mvp + 16, halfPixel);
    // Clip space spans 2 units over 64 pixels, so one pixel is 2 / 64 and half of one is 1 / 64.
    // Element 12 is the x translation of a column-major matrix.
    halfPixel[12] += 1.0f / 64.0f; // half a pixel of the 64-pixel target
    struct Case {
        const char* name;
        CTQRect rect;
        int orientation;
        int zoom;
        int degrees;
        const float* matrix;
        GLint want;
    };
    // Nearest sampling is expected only where the 48 by 32 picture lands on whole pixels at its
    // own scale. A quarter turn keeps that scale in a 32 by 48 rectangle, but in a 48 by 32 one it
    // squeezes one axis and stretches the other.
    const Case cases[] = {
        {"own size", CTQRect(0, 0, 48, 32), kOrientUpright, 1000, 0, mvp, GL_NEAREST},
        {"own size moved", CTQRect(7, 3, 48, 32), kOrientUpright, 1000, 0, mvp, GL_NEAREST},
        {"half turn", CTQRect(5, 5, 48, 32), kOrientHalfTurn, 1000, 0, mvp, GL_NEAREST},
        {"quarter turn", CTQRect(0, 0, 32, 48), kOrientCode3, 1000, 0, mvp, GL_NEAREST},
        {"stretched", CTQRect(0, 0, 64, 32), kOrientUpright, 1000, 0, mvp, GL_LINEAR},
        {"shrunk", CTQRect(0, 0, 24, 16), kOrientUpright, 1000, 0, mvp, GL_LINEAR},
        {"quarter turn unswapped", CTQRect(0, 0, 48, 32), kOrientCode3, 1000, 0, mvp, GL_LINEAR},
        {"zoomed", CTQRect(0, 0, 48, 32), kOrientUpright, 2000, 0, mvp, GL_LINEAR},
        {"turned 10 degrees", CTQRect(0, 0, 48, 32), kOrientUpright, 1000, 10, mvp, GL_LINEAR},
        {"half a pixel off", CTQRect(0, 0, 48, 32), kOrientUpright, 1000, 0, halfPixel, GL_LINEAR},
    };
    for (const Case& c : cases) {
        // Zoom and rotation stay with the object between draws, so both are set again for every
        // case.
        yuv.SetView(c.zoom, 500, 500);
        yuv.SetRotation(c.degrees);
        ASSERT_EQ(yuv.DrawCropped(c.rect, c.orientation, nullptr, c.matrix, nullptr), 1) << c.name;
        EXPECT_EQ(yuv.GetLumaFilter(), c.want) << c.name;
        GLint filter = 0;
        // The filter belongs to the texture object, so binding it on whichever unit is active is
        // enough to read it back.
        glBindTexture(GL_TEXTURE_2D, yuv.GetTexture());
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
        EXPECT_EQ(filter, c.want) << c.name;
    }

    // At its own size the nearest texel is what bilinear filtering gives:
    // the same pixels either way.
    yuv.SetView(1000, 500, 500);
    yuv.SetRotation(0);
    gl.Clear(0, 0, 0, 0);
    yuv.DrawCropped(CTQRect(0, 0, 48, 32), kOrientUpright, nullptr, mvp, nullptr);
    ASSERT_EQ(yuv.GetLumaFilter(), GL_NEAREST);
    const std::vector<uint32_t> nearest = gl.ReadPixels();
    // The filter is forced behind the object's back and the quad is drawn through the shader
    // directly, because DrawCropped would choose nearest again. The vertex buffer is the one the
    // last DrawCropped used, so only the filter differs between the two pictures.
    glBindTexture(GL_TEXTURE_2D, yuv.GetTexture());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.Clear(0, 0, 0, 0);
    g_pShaderYUV422->DrawThreePlane(nullptr, mvp, 255, yuv.GetVertexBuffer(), yuv.GetTexture(), yuv.GetUTexture(),
                                    yuv.GetVTexture(), GL_TRIANGLE_STRIP, 4);
    EXPECT_EQ(gl.ReadPixels(), nearest);

    // The caller's own triangles may lie anywhere: bilinear again.
    yuv.Draw(nullptr, mvp, 255, yuv.GetVertexBuffer(), 4);
    EXPECT_EQ(yuv.GetLumaFilter(), GL_LINEAR);
}

// Each picture is drawn with its own description, taken when it is
// uploaded: a grey of Y 235 is white in limited range and 235 in full
// range; a picture that arrives but is not uploaded yet changes nothing.
TEST_F(YUVObjectTest, EachPictureDrawnWithItsOwnColourDescription)
{
    // Chroma of 128 is neutral, so red, green and blue come out equal and the choice of matrix
    // does not matter. Limited range stretches 16 to 235 over the whole scale: (235 - 16) * 255 /
    // 219 = 255.
    std::vector<uint8_t> y(64 * 64, 235), c(32 * 32, 128);
    YUVFrame frame;
    frame.width = frame.height = 64;
    frame.y = y.data();
    frame.u = frame.v = c.data();
    frame.yStride = 64;
    frame.uStride = frame.vStride = 32;
    // The steps share one object and build on each other. An unknown description is drawn as
    // limited range, and the third step, which is not uploaded, must still show the 235 of the
    // second.
    struct Step {
        int matrix, range;
        bool upload;
        uint8_t want;
    } steps[] = {
        {kYUVMatrixUnknown, kYUVRangeUnknown, true, 255},
        {kYUVMatrixBT601, kYUVRangeFull, true, 235},
        {kYUVMatrixBT709, kYUVRangeLimited, false, 235},
        {kYUVMatrixBT709, kYUVRangeLimited, true, 255},
    };
    CYUVDIB yuv;
    for (const Step& s : steps) {
        frame.matrix = s.matrix;
        frame.range = s.range;
        yuv.SetFrame(&frame);
        if (s.upload)
            yuv.UpdateGL();
        gl.Clear(0, 0, 0, 0);
        ASSERT_EQ(yuv.DrawCropped(CTQRect(0, 0, 64, 64), kOrientUpright, nullptr, mvp, nullptr), 1);
        const uint32_t pixel = gl.Pixel(20, 20);
        SCOPED_TRACE(::testing::Message() << s.matrix << " " << s.range << " " << std::hex << pixel);
        // Visits the three colour channels and leaves out alpha; a difference of 1 allows for
        // rounding.
        for (int shift = 0; shift < 24; shift += 8)
            EXPECT_NEAR(int((pixel >> shift) & 0xFF), s.want, 1);
    }
}

TEST_F(YUVObjectTest, NothingToDrawBeforeTheFirstFrame)
{
    CYUVDIB yuv;
    // An update without a frame must be harmless, and both ways of drawing then report 0 rather
    // than 1.
    yuv.UpdateGL();
    EXPECT_EQ(yuv.DrawCropped(CTQRect(0, 0, 8, 8), 0, nullptr, mvp, nullptr), 0);
    EXPECT_EQ(yuv.Draw(nullptr, mvp, 255, 0, 4), 0);
}

} // namespace
