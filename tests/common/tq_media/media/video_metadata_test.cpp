// Metadata boxes: the items they are read from, their outlines, and an
// image surf drawing them over its picture into a framebuffer.
#include "tq_media/media/video_metadata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/gl_harness.h"
#include "support/png_writer.h"
#include "support/test_root.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqrect.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_media/media/surf_image_local.h"
#include "tq_surf/surf_draw_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One 26-byte box record.
Bytes BoxRecord(const std::string& label, int16_t value, int16_t left, int16_t right, int16_t top, int16_t bottom)
{
    Bytes b(26, 0);
    std::memcpy(b.data(), label.data(), std::min<size_t>(label.size(), 16));
    const int16_t v[5] = {value, left, right, top, bottom};
    for (int i = 0; i < 5; ++i) {
        b[size_t(16 + 2 * i)] = uint8_t(uint16_t(v[i]));
        b[size_t(17 + 2 * i)] = uint8_t(uint16_t(v[i]) >> 8);
    }
    return b;
}

// A metadata item as the data handler sees it: u32 length, the bytes.
std::unique_ptr<CTQMSG> Item(const Bytes& boxes, uint32_t length)
{
    auto msg = std::make_unique<CTQMSG>(0, 20125, 0, 1);
    msg->PutU32(length);
    msg->PutBytes(boxes.data(), int(boxes.size()));
    msg->Rewind();
    return msg;
}

class VideoMetaDataTest : public ::testing::Test {
protected:
    CTestRoot root{64, 64};
};

TEST_F(VideoMetaDataTest, ItemsGiveBoxesAndLabels)
{
    Bytes two = BoxRecord("person", 87, 100, 300, 200, 600);
    Bytes second = BoxRecord("sixteen-letters!", -5, 0, 1000, 0, 1000);
    two.insert(two.end(), second.begin(), second.end());

    CVideoMetaData m;
    ASSERT_TRUE(m.Update(Item(two, 52).get()));
    ASSERT_EQ(m.GetCount(), 2);
    EXPECT_EQ(m.GetBox(0).left, 100);
    EXPECT_EQ(m.GetBox(0).bottom, 600);
    EXPECT_EQ(m.LabelText(0), u"person (87)");
    EXPECT_EQ(m.LabelText(1), u"sixteen-letters! (-5)") << "a full label has no terminator of its own";

    // Four lines per box, scaled to the rectangle.
    const std::vector<float> v = m.Outlines(200, 100);
    ASSERT_EQ(v.size(), 2u * 8 * 3);
    const std::vector<float> first(v.begin(), v.begin() + 24);
    const std::vector<float> want = {20, 20, 0, 20, 60, 0, 20, 60, 0, 60, 60, 0,
                                     60, 60, 0, 60, 20, 0, 60, 20, 0, 20, 20, 0};
    EXPECT_EQ(first, want);
    EXPECT_EQ(m.Outlines(0, 100)[0], 0.0f) << "no width: x is 0";

    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t length;
        bool read;
        int count;
    };
    Bytes seventeen;
    for (int i = 0; i < 17; ++i) {
        Bytes b = BoxRecord("b", int16_t(i), 0, 10, 0, 10);
        seventeen.insert(seventeen.end(), b.begin(), b.end());
    }
    const Case cases[] = {
        {"no boxes", {}, 0, true, 0},
        {"a part box is not a box", Bytes(30, 0), 30, true, 1},
        {"past 416 bytes: the first 16 boxes", seventeen, uint32_t(seventeen.size()), true, 16},
        {"longer than the record: unchanged", Bytes(26, 0), 52, false, 16},
    };
    CVideoMetaData cut;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto msg = Item(c.bytes, c.length);
        EXPECT_EQ(cut.Update(msg.get()), c.read);
        EXPECT_EQ(cut.GetCount(), c.count);
        if (c.read) {
            EXPECT_EQ(msg->GetRemaining(), 0);
        }
    }
}

class VideoMetaDataDrawTest : public VideoMetaDataTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.Init(64, 64)) << "no GL 2.0 context (run under xvfb-run)";
        CreateShaderPrograms();
    }
    void TearDown() override
    {
        root.DeleteChildren();
        DeleteShaderPrograms();
        gl.Shutdown();
    }
    void Frame()
    {
        gl.Bind();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, 64, 64));
        float projection[16];
        gl.PixelProjection(projection);
        CSurfDrawState ds;
        root.Draw(255, &clip, projection, &ds);
    }
    GLHarness gl;
};

TEST_F(VideoMetaDataDrawTest, BoxesAreOutlinedInRedOverThePicture)
{
    // A grey 64 x 64 picture filling a 64 x 64 surf; a box from 260 to 740
    // per mille each way: lines at 16.64 and 47.36, inside pixel columns
    // (and rows) 16 and 47.
    auto* s = new CSurfImageLocal(&root, 7, CTQRect(0, 0, 64, 64), CTQRect(0, 0, 64, 64), 3);
    root.AppendChild(s);
    const Bytes png = kestrel_test::SolidRGBAPng(64, 64, 0xFF404040u);
    CTQMSG picture(0, 20125, 0, 1);
    picture.PutU32(uint32_t(png.size()));
    picture.PutBytes(png.data(), int(png.size()));
    picture.Rewind();
    s->OnControllerData(5, &picture);
    const Bytes box = BoxRecord("car", 1, 260, 740, 260, 740);
    s->OnControllerData(18, Item(box, 26).get());
    ASSERT_NE(s->GetMetaData(), nullptr);
    EXPECT_EQ(s->GetEncoderMode(), 5) << "a bare metadata item changes nothing else";
    Frame();

    auto red = [](uint32_t p) { return (p & 0xFF) > 200 && ((p >> 8) & 0xFF) < 40 && ((p >> 16) & 0xFF) < 40; };
    auto grey = [](uint32_t p) {
        for (int shift = 0; shift <= 16; shift += 8)
            if (std::abs(int((p >> shift) & 0xFF) - 0x40) > 2)
                return false;
        return true;
    };
    // The left and right edges (below the label's 14 rows), the bottom edge.
    EXPECT_TRUE(red(gl.Pixel(16, 40))) << std::hex << gl.Pixel(16, 40);
    EXPECT_TRUE(red(gl.Pixel(47, 40))) << std::hex << gl.Pixel(47, 40);
    EXPECT_TRUE(red(gl.Pixel(40, 47))) << std::hex << gl.Pixel(40, 47);
    // Inside and outside the box: the picture.
    EXPECT_TRUE(grey(gl.Pixel(32, 40))) << std::hex << gl.Pixel(32, 40);
    EXPECT_TRUE(grey(gl.Pixel(8, 56))) << std::hex << gl.Pixel(8, 56);

    // No boxes: nothing drawn over the picture.
    s->OnControllerData(18, Item({}, 0).get());
    Frame();
    EXPECT_TRUE(grey(gl.Pixel(16, 40))) << std::hex << gl.Pixel(16, 40);
}

TEST_F(VideoMetaDataDrawTest, ExtremeBoxesOverHugePicturesDrawCleanly)
{
    // Boxes at the far ends of the per mille range over pictures as wide as
    // a wide-rect surf can be: the labels' corners stay in range (the
    // sanitizers of the test build see any overflow).
    Bytes boxes = BoxRecord("far", 1, 32767, 32767, 32767, 32767);
    const Bytes second = BoxRecord("near", -1, -32768, -32768, -32768, -32768);
    boxes.insert(boxes.end(), second.begin(), second.end());
    CVideoMetaData m;
    ASSERT_TRUE(m.Update(Item(boxes, uint32_t(boxes.size())).get()));
    const struct {
        int width;
        int height;
    } sizes[] = {{2147483647, 2147483647}, {65538, 70000}, {1, 2147483647}, {-2147483647 - 1, 64}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        gl.Bind();
        CClipStack clip;
        clip.Init(CTQRect(0, 0, 64, 64));
        float projection[16];
        gl.PixelProjection(projection);
        CSurfDrawState ds;
        m.Draw(&clip, projection, &ds, size.width, size.height);
        EXPECT_EQ(clip.GetDepth(), 1);
    }
}

} // namespace
