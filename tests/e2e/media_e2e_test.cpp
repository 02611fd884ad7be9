// The real viewer with image surfs fed by the controller: a PNG sent in
// chunks (20140) and a JPEG sent in chunks with a cache key (20165) show at
// hand-checked pixels, and JPEG data items (20125) in YUV mode report the
// picture size (20221) once per change. A type 43 surf opens its own
// relayed stream through the fake relay, shows the picture that comes on
// it, and closes the stream when the controller removes the surf.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/os/socket.h"
#include "support/e2e_codes.h"
#include "support/fake_relay.h"
#include "support/media_files.h"
#include "support/png_writer.h"
#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::Shot;
using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;

using kestrel_e2e::ColorBytes;
using kestrel_e2e::SurfRecord;

class MediaTest : public kestrel_e2e::ViewerTest {
protected:
    MediaTest() : ViewerTest("kestrel-e2e-media") {}

    void SetUp() override
    {
        for (const char* tool : {"convert", "cjpeg"}) {
            if (!kestrel_test::HaveTool(tool))
                GTEST_SKIP() << tool << " not installed";
        }
        ASSERT_NO_FATAL_FAILURE(StartViewer());
    }
    // The viewer echoes a ping once it has handled everything sent before.
    // A picture in `parts` chunks of 20140 (or 20165 with the key).
    void SendChunked(uint32_t id, const std::vector<uint8_t>& picture, int parts, const std::vector<uint8_t>& key = {})
    {
        const size_t step = (picture.size() + size_t(parts) - 1) / size_t(parts);
        for (size_t offset = 0; offset < picture.size(); offset += step) {
            const size_t n = std::min(step, picture.size() - offset);
            RecordWriter w;
            w.U32(id).U32(uint32_t(offset)).U32(uint32_t(n)).U32(uint32_t(picture.size()));
            w.Bytes(picture.data() + offset, n);
            if (!key.empty())
                w.Bytes(key.data(), key.size());
            controller.SendRecord(0, key.empty() ? kMsgImageData : kMsgImageDataKeyed, w.Data());
        }
    }
    // One JPEG data item (mode 2) for the surf.
    void SendJpegItem(uint32_t id, const std::vector<uint8_t>& jpeg)
    {
        RecordWriter w;
        w.U32(id).U32(2).U32(uint32_t(jpeg.size())).Bytes(jpeg.data(), jpeg.size());
        controller.SendRecord(0, kMsgSurfData, w.Data());
    }
    // A JPEG from ImageMagick's drawing (convert arguments before the name).
    std::vector<uint8_t> Jpeg(const std::string& name, const std::string& draw)
    {
        const std::string ppm = m_temp.File(name + ".ppm");
        const std::string jpg = m_temp.File(name + ".jpg");
        EXPECT_TRUE(kestrel_test::RunTool("convert " + draw + " '" + ppm + "' && cjpeg -quality 95 -outfile '" + jpg +
                                              "' '" + ppm + "'",
                                          m_temp.File("tool.log")))
            << kestrel_test::ReadText(m_temp.File("tool.log"));
        return kestrel_test::ReadWholeFile(jpg);
    }
    bool WaitForPixels(const kestrel_e2e::PixelList& want, Shot* shot)
    {
        return kestrel_e2e::WaitForShot(
            *desk, window, kWidth, kHeight, [&](const Shot& s) { return kestrel_e2e::ShowsPixels(s, want, 4); }, shot,
            [this] { Sync(); });
    }
    static bool Near(uint32_t a, uint32_t b) { return kestrel_e2e::PixelNear(a, b, 4); }
};

TEST_F(MediaTest, ChunkedPicturesShowAndVideoSizesAreReported)
{
    // A dark page, an RGB image surf at (100, 100) and a YUV one (style
    // 0x800000) at (500, 100), both 320 x 240, placeholder 0, options 0.
    RecordWriter items;
    SurfRecord(items.U32(0), 1, kSurfRect, 0, 0, kWidth, kHeight);
    ColorBytes(ColorBytes(items, 0x202020), 0x202020).U8(0);
    SurfRecord(items.U32(0), 5, kSurfPicture, 100, 100, 320, 240);
    items.U32(0).U8(0);
    SurfRecord(items.U32(0), 6, kSurfPicture, 500, 100, 320, 240, 0x800000);
    items.U32(0).U8(0);
    controller.SendRecord(2, kMsgTreeAppend, items.Data());
    Sync();

    // Four quadrants: red, green / blue, white, sent in three chunks.
    std::vector<uint32_t> pixels(320 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            pixels[size_t(y) * 320 + size_t(x)] =
                y < 120 ? (x < 160 ? 0xFF0000FFu : 0xFF00FF00u) : (x < 160 ? 0xFFFF0000u : 0xFFFFFFFFu);
    SendChunked(5, kestrel_test::EncodeRGBAPng(320, 240, pixels), 3);
    Shot shot;
    EXPECT_TRUE(WaitForPixels({{{180, 160}, 0x0000FF},
                               {{340, 160}, 0x00FF00},
                               {{180, 280}, 0xFF0000},
                               {{340, 280}, 0xFFFFFF},
                               {{99, 99}, 0x202020},
                               {{420, 340}, 0x202020}},
                              &shot))
        << std::hex << shot.Pixel(180, 160);

    // A JPEG in two chunks with a cache key: grey halves.
    const std::vector<uint8_t> halves =
        Jpeg("halves", "-size 320x240 xc:'#404040' -fill '#c0c0c0' -draw 'rectangle 160,0 319,239'");
    SendChunked(5, halves, 2, std::vector<uint8_t>(16, 0xA5));
    EXPECT_TRUE(WaitForPixels({{{180, 220}, 0x404040}, {{340, 220}, 0xC0C0C0}}, &shot))
        << std::hex << shot.Pixel(180, 220) << " " << shot.Pixel(340, 220);

    // The YUV surf: two pictures of one size, then one of another; the
    // size goes to the controller once per change.
    // (Noise keeps each picture above the 1 KiB below which data is not
    // taken for a JPEG.)
    const std::vector<uint8_t> big =
        Jpeg("big", "-size 320x240 xc:'#808080' -region 160x240+160+0 +noise Gaussian +region");
    const std::vector<uint8_t> small = Jpeg("small", "-size 160x120 xc:'#606060' +noise Gaussian -attenuate 0.2");
    SendJpegItem(6, big);
    SendJpegItem(6, big);
    EXPECT_TRUE(WaitForPixels({{{580, 220}, 0x808080}}, &shot)) << std::hex << shot.Pixel(580, 220);
    SendJpegItem(6, small);
    Sync();
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (const WireRecord& rec : controller.GetRecords()) {
        if (rec.code != kMsgVideoSize)
            continue;
        RecordReader r(rec.data);
        EXPECT_EQ(r.U32(), 0u) << "parent";
        EXPECT_EQ(r.U32(), 6u) << "surf";
        const uint32_t w = r.U32();
        sizes.emplace_back(w, r.U32());
    }
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{320, 240}, {160, 120}};
    EXPECT_EQ(sizes, want);
}

TEST_F(MediaTest, AStreamedSurfShowsWhatItsOwnRelayedStreamCarries)
{
    kestrel_test::CFakeRelay relay;
    ASSERT_TRUE(relay.Start());
    std::vector<uint8_t> key(64);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(0x40 + i);

    // A dark page and a type 43 surf at (100, 100), 320 x 240, whose record
    // names its stream: the relay's port on 127.0.0.1 and the key.
    // (Two records: the writer pads its blocks from the record's start.)
    RecordWriter page;
    SurfRecord(page.U32(0), 1, kSurfRect, 0, 0, kWidth, kHeight);
    ColorBytes(ColorBytes(page, 0x202020), 0x202020).U8(0);
    controller.SendRecord(kestrel_demo::ItemWord(1), kMsgTreeAppend, page.Data());
    RecordWriter streamed;
    SurfRecord(streamed.U32(0), 9, kSurfStreamedPicture, 100, 100, 320, 240);
    streamed.U32(0).U32(platform::NetToHost16(relay.TurnAddress().port)).Bytes(key.data(), key.size());
    streamed.Str8("127.0.0.1").U32(0).U8(0);
    controller.SendRecord(kestrel_demo::ItemWord(1), kMsgTreeAppend, streamed.Data());
    ASSERT_TRUE(relay.WaitForKeyedStreams(1, kWaitMs));

    // On the stream: a data item for the surf, a PNG of two halves.
    std::vector<uint32_t> pixels(320 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            pixels[size_t(y) * 320 + size_t(x)] = x < 160 ? 0xFF0000FFu : 0xFFFF0000u;
    const std::vector<uint8_t> png = kestrel_test::EncodeRGBAPng(320, 240, pixels);
    RecordWriter item;
    item.U32(9).U32(5).U32(uint32_t(png.size())).Bytes(png.data(), png.size());
    ASSERT_TRUE(relay.SendOnKeyedStream(0, kestrel_test::EncodeRecord(0, kMsgSurfData, item.Data())));
    Shot shot;
    EXPECT_TRUE(WaitForPixels({{{180, 220}, 0x0000FF}, {{340, 220}, 0xFF0000}, {{99, 99}, 0x202020}}, &shot))
        << std::hex << shot.Pixel(180, 220) << " " << shot.Pixel(340, 220);

    // Removed by the controller: the stream closes and the viewer goes on.
    controller.SendRecord(kestrel_demo::ItemWord(1), kMsgSurfRemove, kestrel_demo::RemoveItems(0, {9}));
    EXPECT_TRUE(relay.WaitForKeyedStreamClosed(0, kWaitMs));
    Sync();
    EXPECT_TRUE(WaitForPixels({{{180, 220}, 0x202020}}, &shot)) << std::hex << shot.Pixel(180, 220);
}

} // namespace
