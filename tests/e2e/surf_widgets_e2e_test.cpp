// The real viewer with the pad, an arc, a vertex list and a spectrum fed
// over loopback UDP: a stroke drawn with xdotool comes back as the stroke
// and pointer reports, and each widget shows its pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/tq_surf/audio_levels_source.h"
#include "support/e2e_codes.h"
#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::Shot;
using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

// The harness's limit for a busy machine: each event after the start.
constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;

using kestrel_e2e::ColorBytes;
using kestrel_e2e::SurfRecord;

class WidgetsTest : public kestrel_e2e::ViewerTest {
protected:
    WidgetsTest() : ViewerTest("kestrel-e2e-widgets") {}

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartViewer()); }
    bool WaitForPixels(const kestrel_e2e::PixelList& want, Shot* shot)
    {
        return kestrel_e2e::WaitForShot(
            *desk, window, kWidth, kHeight, [&](const Shot& s) { return kestrel_e2e::ShowsPixels(s, want, 3); }, shot,
            [this] {
                Ping();
                kestrel_test::PollPause(100)();
            });
    }
    static bool Near(uint32_t a, uint32_t b) { return kestrel_e2e::PixelNear(a, b, 3); }
};

TEST_F(WidgetsTest, AStrokeOnThePadComesBackAndShows)
{
    // A dark background and a 200 x 100 pad at (100, 100) in white, margin
    // 3, reporting its moves (style 0x400).
    RecordWriter items;
    SurfRecord(items.U32(0), 1, kSurfRect, 0, 0, kWidth, kHeight);
    ColorBytes(ColorBytes(items, 0x202020), 0x202020).U8(0);
    SurfRecord(items.U32(0), 17, kSurfPad, 100, 100, 200, 100, 0x400);
    ColorBytes(items, 0xFFFFFF).U8(3);
    SendItems(items, 2);

    ASSERT_TRUE(desk->Drag(window, 120, 280, 150));
    WireRecord stroke;
    ASSERT_TRUE(controller.WaitForRecord(kMsgStroke, kWaitMs, &stroke));
    RecordReader r(stroke.data);
    EXPECT_EQ(r.U32(), 0u) << "parent";
    EXPECT_EQ(r.U32(), 17u) << "surf";
    const uint32_t n = r.U32();
    ASSERT_EQ(stroke.data.size(), 12 + 4 * size_t(n)) << "pairs of u16, unpadded";
    ASSERT_GE(n, 2u);
    // The press at local (20, 50), the moves at x 40, 60, ... 180 (xdotool
    // moves in eighths): x * 2000 / 200 + 1 and y * 2000 / 100 + 1.
    std::vector<int> xs;
    for (uint32_t i = 0; i < n; ++i) {
        xs.push_back(r.U16());
        EXPECT_EQ(r.U16(), 1001) << i;
    }
    EXPECT_EQ(xs.front(), 201);
    EXPECT_EQ(xs.back(), 1801);
    for (int x : xs)
        EXPECT_EQ((x - 201) % 200, 0) << x;

    // One pointer report per move, in the pad's own coordinates.
    size_t moves = 0;
    for (const WireRecord& rec : controller.GetRecords()) {
        if (rec.code != kMsgPointer)
            continue;
        RecordReader m(rec.data);
        EXPECT_EQ(m.U32(), 0u);
        EXPECT_EQ(m.U32(), 17u);
        EXPECT_EQ(m.U32(), 1u);
        const uint32_t x = m.U32();
        EXPECT_EQ(m.U32(), 50u);
        ASSERT_LT(moves + 1, xs.size());
        EXPECT_EQ(int(x) * 10 + 1, xs[moves + 1]);
        ++moves;
    }
    EXPECT_EQ(moves + 1, xs.size());

    // The stroke shows one pixel up and left of the pointer, in white; the
    // rows beside it at 85 of 255 over the background (0x20).
    Shot shot;
    EXPECT_TRUE(WaitForPixels({{{200, 149}, 0xFFFFFF}, {{200, 140}, 0x202020}, {{320, 149}, 0x202020}}, &shot));
    const uint32_t side = 0x20 + (0xFF - 0x20) * 85 / 255;
    EXPECT_TRUE(Near(shot.Pixel(200, 148), side * 0x010101u)) << std::hex << shot.Pixel(200, 148);
}

TEST_F(WidgetsTest, ArcVertexListAndSpectrumShow)
{
    SpectrumSource source;
    RecordWriter items;
    // Arc 1: a 67 x 67 quarter ring in white, thickness 10, at (100, 300):
    // its texture maps one texel a pixel.
    SurfRecord(items.U32(0), 2, kSurfArc, 100, 300, 67, 67);
    ColorBytes(ColorBytes(items, 0xFFFFFF), 0xFFFFFF).U8(10).U16(0).U16(90);
    // A green vertex-list square around the screen's centre.
    SurfRecord(items.U32(0), 3, kSurfVertexList, 462, 238, 100, 100);
    items.U32(0).U32(0).U32(1).U32(0).U32(0).U32(0).U32(0).U32(0).U32(4);
    for (auto [xm, ym] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
        items.U32(uint32_t(xm)).U32(uint32_t(ym)).U32(0).U32(0).U32(0xFF00FF00u).U32(0);
    // A spectrum row of 56 bars 18 wide across the screen at y 450, red 200,
    // lag 1, depth 1, no backdrop, from the test's socket.
    SurfRecord(items.U32(0), 4, kSurfSpectrum, 0, 450, kWidth, 100);
    // The address record as it is, field by field (RecordWriter::Bytes pads
    // the whole record to 4, not the field).
    const uint8_t* address = reinterpret_cast<const uint8_t*>(&source.Address());
    for (size_t i = 0; i < sizeof(platform::SockAddrV4); ++i)
        items.U8(address[i]);
    items.U32(1).U32(1).U32(0);
    for (int i = 0; i < 6; ++i)
        items.U16(0);
    ColorBytes(ColorBytes(items, 0x0000C8), 0x0000C8).U32(0).U32(128);
    SendItems(items, 3);

    // The subscription, then a packet with the first bar full.
    platform::SockAddrV4 viewerAddress = source.Subscription(kWaitMs);
    std::vector<uint32_t> levels(56, 0);
    levels[0] = 3500;
    source.Send(SpectrumSource::Levels(levels), viewerAddress);

    Shot shot;
    EXPECT_TRUE(WaitForPixels(
        {
            {{100 + 53, 300 + 13}, 0xFFFFFF}, // the ring at 45 degrees
            {{100 + 33, 300 + 33}, 0x000000}, // its hole
            {{100 + 13, 300 + 53}, 0x000000}, // outside the quarter
            {{512, 288}, 0x00FF00},           // the vertex list
            {{8 + 4, 500}, 0x0000FF},         // the full bar's middle LED, lit
            {{8 + 18 + 4, 500}, 0x000066},    // an empty bar's glow
        },
        &shot));
}

} // namespace
