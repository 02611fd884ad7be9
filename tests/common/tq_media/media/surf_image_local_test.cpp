// The image and video surf on the tests' root: its record, chunked
// pictures, data items by encoder mode, the size report, the resource
// cache, the view rectangle and fill, and the frame-rate limit.
#include "tq_media/media/surf_image_local.h"

#include "platform/os/clock.h"
#include "platform/os/socket.h"
#include "support/fake_relay.h"
#include "support/media_files.h"
#include "support/png_writer.h"
#include "support/temp_folder.h"
#include "support/test_root.h"
#include "support/test_controller.h"
#include "tq_comm/morv_stun/turn_stream.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/rescache.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_graphics/opengl/yuv.h"
#include "tq_media/h264/h264_decoder.h"
#include "tq_media/jpeg/turbojpeg.h"
#include "tq_surf/surf_text.h"
#include "video_target.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSurfId = 7;

class ImageLocalTest : public ::testing::Test {
protected:
    void TearDown() override { root.DeleteChildren(); }

    // A surf of the type under the root, its record part read from `part`.
    CSurfImageLocal* Make(int type, uint32_t style, CTQMSG* part = nullptr)
    {
        auto* s = new CSurfImageLocal(&root, kSurfId, CTQRect(0, 0, 320, 240), CTQRect(0, 0, 320, 240), type);
        root.AppendChild(s);
        s->SetStyle(style);
        CTQMSG empty(0, 1, 0, 1);
        empty.PutU32(0);
        empty.PutByte(0);
        empty.Rewind();
        s->InitFromMessage(part != nullptr ? part : &empty, 0);
        return s;
    }

    // One data item as the dispatcher hands it on: u32 length, the bytes,
    // then the extra words (a cache key).
    static void Data(CSurfImageLocal* s, uint32_t flags, const Bytes& data, const Bytes& key = {}, int kept = 0)
    {
        CTQMSG msg(0, 20125, 0, kept);
        msg.PutU32(static_cast<uint32_t>(data.size()));
        msg.PutBytes(data.data(), static_cast<int>(data.size()));
        if (!key.empty())
            msg.PutBytes(key.data(), static_cast<int>(key.size()));
        msg.Rewind();
        s->OnControllerData(flags, &msg);
        EXPECT_EQ(msg.GetRemaining(), 0) << "the item was read to its end";
    }

    // One chunk message (20140, or 20165 with its key).
    static void Chunk(CSurfImageLocal* s, uint32_t offset, uint32_t length, uint32_t total, const uint8_t* bytes,
                      int available, uint16_t code = 20140, const Bytes& key = {})
    {
        CTQMSG msg(0, code, 0, 0);
        msg.PutU32(offset);
        msg.PutU32(length);
        msg.PutU32(total);
        msg.PutBytes(bytes, available);
        if (!key.empty())
            msg.PutBytes(key.data(), static_cast<int>(key.size()));
        msg.Rewind();
        s->OnImageData(&msg);
    }

    // Sizes of the 20221 reports so far.
    std::vector<std::pair<uint32_t, uint32_t>> Reports()
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const Bytes& r : root.Sent(kMsgVideoSize)) {
            uint32_t v[4];
            EXPECT_EQ(r.size(), sizeof v);
            std::memcpy(v, r.data(), sizeof v);
            EXPECT_EQ(v[0], 0u) << "parent";
            EXPECT_EQ(v[1], kSurfId);
            out.emplace_back(v[2], v[3]);
        }
        return out;
    }

    // An H.264 stream of ffmpeg's test picture as access units.
    std::vector<Bytes> H264(const std::string& size, int frames)
    {
        const std::string file = m_folder.File("v" + size + ".h264");
        const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                                    ":rate=25 -frames:v " + std::to_string(frames) +
                                    " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -bf 0 -f h264 '" + file + "'";
        EXPECT_TRUE(kestrel_test::RunTool(command, m_folder.File("ffmpeg.log")));
        return kestrel_test::SplitAccessUnits(kestrel_test::ReadWholeFile(file), false);
    }

    // A JPEG of the size made by cjpeg from ffmpeg's test picture.
    Bytes Jpeg(const std::string& size)
    {
        const std::string ppm = m_folder.File("p.ppm");
        const std::string jpg = m_folder.File("p.jpg");
        EXPECT_TRUE(kestrel_test::RunTool("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                                              " -frames:v 1 '" + ppm + "' && cjpeg -quality 90 -outfile '" + jpg +
                                              "' '" + ppm + "'",
                                          m_folder.File("tool.log")));
        return kestrel_test::ReadWholeFile(jpg);
    }

    CTestRoot root;
    kestrel_test::TempFolder m_folder{"kestrel-imagelocal"};
};

Bytes Png(int width, int height)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    return kestrel_test::EncodeRGBAPng(width, height, pixels);
}

// The record after the common part: placeholder, options (with the blocks
// of option 1 read past and the view rectangles of option 0x10), and the
// rotation from the style; cut anywhere it leaves the surf usable.
TEST_F(ImageLocalTest, RecordIsReadToItsEnd)
{
    struct {
        const char* name;
        uint8_t options;
        uint32_t style;
        int rotation;
        CTQRect view0;
    } const cases[] = {
        {"plain", 0, 0, 0, CTQRect(0, 0, 1000, 1000)},
        {"old blocks", 1, 0x40000000, 3, CTQRect(0, 0, 1000, 1000)},
        {"view rectangles", 0x10, 0x1000000, 2, CTQRect(250, 250, 500, 500)},
        {"both", 0x11, 0x80000000u, 4, CTQRect(250, 250, 500, 500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTQMSG part(0, 1, 0, 0);
        part.PutU32(99);
        part.PutByte(c.options);
        if ((c.options & 0x0F) == 1) {
            part.PutU32(0x11111111);
            part.PutU32(0x2222);
        }
        if (c.options & 0x10) {
            for (int l = 0; l < 2; ++l)
                for (int v : {250, 250, 500, 500})
                    part.PutU32(static_cast<uint32_t>(v));
        }
        part.PutU32(0xABCDEF01); // what follows the record
        part.Rewind();
        CSurfImageLocal* s = Make(3, c.style, &part);
        EXPECT_EQ(s->GetPlaceholderId(), 99u);
        EXPECT_EQ(s->GetRotationCode(), c.rotation);
        const CDXYRect view = s->GetViewRect(0);
        EXPECT_EQ(view.x, c.view0.x);
        EXPECT_EQ(view.dx, c.view0.dx);
        root.DeleteChildren();
    }
}

// Chunks assemble a picture in any order; a chunk that passes the total
// (also by a 32-bit wrap) or the bytes of its record is ignored and the
// assembly goes on; a new total starts over; a total beyond the cap is
// refused. A PNG goes to the RGB render object.
TEST_F(ImageLocalTest, ChunkedPicturesAssemble)
{
    const Bytes png = Png(16, 8);
    const uint32_t n = static_cast<uint32_t>(png.size());
    const uint32_t half = n / 2;
    struct Step {
        uint32_t offset, length, total;
        int available; // bytes in the record (-1: the length)
    };
    struct {
        const char* name;
        std::vector<Step> steps;
        bool shown;
    } const cases[] = {
        {"in order", {{0, half, n, -1}, {half, n - half, n, -1}}, true},
        // The picture is taken as complete when a chunk reaches its end.
        {"last chunk first", {{half, n - half, n, -1}, {0, half, n, -1}}, false},
        {"one chunk", {{0, n, n, -1}}, true},
        {"chunk past the total ignored", {{0, half, n, -1}, {half, n, n, -1}, {half, n - half, n, -1}}, true},
        {"offset wrapping 32 bits ignored",
         {{0, half, n, -1}, {0xFFFFFFF0u, 0x20, n, 0x20}, {half, n - half, n, -1}},
         true},
        {"length beyond the record ignored", {{0, half, n, 16}, {0, half, n, -1}, {half, n - half, n, -1}}, true},
        {"a new total starts over", {{0, half, n + 4, -1}, {0, half, n, -1}, {half, n - half, n, -1}}, true},
        {"total above the cap", {{0, 16, kImageLocalMaxImageBytes + 1, -1}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSurfImageLocal* s = Make(3, 0);
        for (const Step& step : c.steps) {
            const int available = step.available >= 0 ? step.available : static_cast<int>(step.length);
            Bytes bytes(static_cast<size_t>(available), 0);
            if (step.offset < n)
                std::memcpy(bytes.data(), png.data() + step.offset,
                            std::min<size_t>(bytes.size(), png.size() - step.offset));
            Chunk(s, step.offset, step.length, step.total, bytes.data(), available);
        }
        EXPECT_EQ(s->GetPictureWidth(), c.shown ? 16 : 0);
        EXPECT_EQ(s->GetRenderObject() != nullptr, c.shown);
        if (c.shown) {
            EXPECT_EQ(s->GetAssemblySize(), 0u);
            EXPECT_TRUE(s->IsUploadPending());
        }
        root.DeleteChildren();
        root.ProcessGarbage();
    }
}

// Data items by mode: H.264 at full size, at half (a 1280 x 720 stream
// shows 640 x 360) with the size reported once per change; a switch from
// a JPEG to H.264 gives the JPEG's render object up first; clear drops
// everything.
TEST_F(ImageLocalTest, VideoModesReportTheirSizeOncePerChange)
{
    if (!kestrel_test::HaveTool("ffmpeg") || !kestrel_test::HaveTool("cjpeg"))
        GTEST_SKIP() << "ffmpeg or cjpeg not installed";
    CSurfImageLocal* s = Make(3, 0);
    Data(s, kModeJPEG, Jpeg("320x240"));
    CRenderObject* jpegObject = s->GetRenderObject();
    ASSERT_NE(jpegObject, nullptr);
    EXPECT_EQ(s->GetPictureWidth(), 320);
    EXPECT_TRUE(Reports().empty()) << "JPEG sizes only with style 0x800000";

    for (const Bytes& unit : H264("320x240", 3))
        Data(s, kModeH264, unit);
    EXPECT_NE(s->GetRenderObject(), jpegObject);
    EXPECT_NE(dynamic_cast<CYUVDIB*>(s->GetRenderObject()), nullptr);
    EXPECT_EQ(s->GetEncoderMode(), kModeH264);
    for (const Bytes& unit : H264("1280x720", 3))
        Data(s, kModeH264Half, unit);
    EXPECT_EQ(s->GetH264Decoder()->GetFactor(), 2);
    EXPECT_EQ(s->GetPictureWidth(), 640);
    EXPECT_EQ(s->GetPictureHeight(), 360);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{320, 240}, {640, 360}};
    EXPECT_EQ(Reports(), want);

    Data(s, kModeClear, {});
    EXPECT_EQ(s->GetRenderObject(), nullptr);
    EXPECT_EQ(s->GetH264Decoder(), nullptr);
    EXPECT_EQ(s->GetJpegDecoder(), nullptr);
}

// JPEG in YUV mode (style 0x800000) reports its size, swapped for a
// quarter turn; a mode-8 picture turns by 180 degrees.
TEST_F(ImageLocalTest, YUVJpegReportsItsTurnedSize)
{
    if (!kestrel_test::HaveTool("ffmpeg") || !kestrel_test::HaveTool("cjpeg"))
        GTEST_SKIP() << "ffmpeg or cjpeg not installed";
    CSurfImageLocal* s = Make(3, kImageLocalYUVJpeg);
    const Bytes small = Jpeg("320x240");
    Data(s, kModeJPEGRotated, small);
    EXPECT_EQ(s->GetRotationCode(), 2);
    EXPECT_NE(dynamic_cast<CYUVDIB*>(s->GetRenderObject()), nullptr);
    Data(s, kModeJPEGRotated, small);
    s->SetStyle(kImageLocalYUVJpeg | kImageLocalRotate90);
    Data(s, kModeJPEG, Jpeg("640x480"));
    EXPECT_EQ(s->GetRotationCode(), 3);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{320, 240}, {480, 640}};
    EXPECT_EQ(Reports(), want);
    // Data below 1 KiB is no picture.
    Data(s, kModeJPEG, Bytes(small.begin(), small.begin() + 1000));
    EXPECT_EQ(s->GetPictureWidth(), 640);
}

// A picture stored under its key (flag 0x100000) comes back by the key
// alone (flag 0x80000); an unknown key shows nothing and changes nothing;
// a finished 20165 picture is stored too.
TEST_F(ImageLocalTest, ResourceCacheStoresAndLoads)
{
    CResourceManager cache(m_folder.File("cache").c_str());
    CGraphicStore store;
    store.SetResourceManager(&cache);
    SetGraphicStore(&store);
    const Bytes key(16, 0x5A);
    const Bytes unknown(16, 0x33);
    const Bytes png = Png(24, 12);
    {
        CSurfImageLocal* s = Make(3, 0);
        Data(s, kModePNG | kImageDataStoreInCache, png, key);
        EXPECT_EQ(s->GetPictureWidth(), 24);
        Chunk(s, 0, static_cast<uint32_t>(png.size()), static_cast<uint32_t>(png.size()), png.data(),
              static_cast<int>(png.size()), 20165, unknown);
        CResourceData stored;
        ASSERT_EQ(cache.LoadResource(unknown.data(), &stored), 1) << "the 20165 picture is in the cache";
        EXPECT_EQ(stored.GetSize(), static_cast<int>(png.size()));
        root.DeleteChildren();
    }
    CSurfImageLocal* s = Make(3, 0);
    Data(s, kModePNG | kImageDataFromCache, Bytes(16, 0x77));
    EXPECT_EQ(s->GetRenderObject(), nullptr);
    EXPECT_EQ(s->GetPictureWidth(), 0);
    Data(s, kModePNG | kImageDataFromCache, key);
    EXPECT_EQ(s->GetPictureWidth(), 24);
    EXPECT_EQ(s->GetPictureHeight(), 12);
    root.DeleteChildren();
    SetGraphicStore(nullptr);
}

// Where the picture lands: the whole rectangle, or with aspect fit the
// fitted picture centred, grown about its centre by the fill amount; the
// view rectangle (all-zero size: the whole picture) set at once or
// animated.
TEST_F(ImageLocalTest, PictureAreaFillAndViewRectangle)
{
    CSurfImageLocal* s = Make(3, kImageLocalAspectFit);
    Data(s, kModePNG, Png(200, 100));
    struct {
        int fill;
        CTQRect area;
        float scale;
    } const cases[] = {
        {0, CTQRect(0, 40, 320, 160), 1.0f}, {1000, CTQRect(0, 40, 320, 160), 1.0f}, // as wide as the rectangle already
    };
    for (const auto& c : cases) {
        s->SetProperty(0x40000, c.fill, 0);
        root.StepAnimations(0);
        CTQRect area;
        float scale = 0;
        s->GetPictureArea(320, 240, &area, &scale);
        EXPECT_EQ(area.x, c.area.x);
        EXPECT_EQ(area.y, c.area.y);
        EXPECT_EQ(area.dx, c.area.dx);
        EXPECT_EQ(area.dy, c.area.dy);
        EXPECT_FLOAT_EQ(scale, c.scale);
    }
    Data(s, kModePNG, Png(100, 200));
    s->SetProperty(0x40000, 500, 0);
    root.StepAnimations(0);
    CTQRect area;
    float scale = 0;
    s->GetPictureArea(320, 240, &area, &scale);
    EXPECT_EQ(area.x, 100);
    EXPECT_EQ(area.dx, 120);
    // Half way from 1 to 320 / 120.
    EXPECT_NEAR(scale, 0.5f + 2.666f * 0.5f, 0.01f);

    s->SetPropertyRect(kImageLocalViewRectKind, 1, CTQRect(250, 250, 500, 500), 0);
    EXPECT_EQ(s->GetViewRect(1).dx, 500);
    EXPECT_EQ(s->GetPropertyRect(kAnimImageLocalViewRect, 1).x, 250);
    s->SetPropertyRect(kImageLocalViewRectKind, 1, CTQRect(0, 0, 0, 0), 0);
    EXPECT_EQ(s->GetViewRect(1).dx, 1000);
}

// With a limit of 10 pictures a second, pictures that come sooner than
// 100 ms after the last one shown are decoded but not shown.
TEST_F(ImageLocalTest, FrameRateLimitSpacesPictures)
{
    if (!kestrel_test::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    platform::ManualClock clock{5000, 50'000'000};
    platform::ScopedClockOverride use(&clock);
    const std::vector<Bytes> units = H264("160x96", 6);
    CSurfImageLocal* s = Make(3, 0);
    s->SetProperty(0x10000000, 10, 0);
    EXPECT_EQ(s->GetMaxFrameRate(), 10);
    int shownAt[6] = {};
    for (size_t i = 0; i < units.size() && i < 6; ++i) {
        Data(s, kModeH264, units[i]);
        auto* yuv = dynamic_cast<CYUVDIB*>(s->GetRenderObject());
        ASSERT_NE(yuv, nullptr);
        shownAt[i] = yuv->GetFramesTaken();
        clock.AdvanceMs(i == 2 ? 100 : 40);
    }
    // Times 0, 40, 80, 180, 220, 260: shown at 0, 180 (and not between).
    const int want[6] = {1, 1, 1, 2, 2, 2};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(shownAt[i], want[i]) << "picture " << i;
}

// The information text child (type 38) shows the format, the decoder kind
// and the picture size.
TEST_F(ImageLocalTest, InformationTextNamesTheFormat)
{
    CSurfImageLocal* s = Make(3, 0);
    CSurf* child = s->CreateChild(38, 8, CTQRect(0, 0, 100, 20), CTQRect(0, 0, 100, 20));
    s->AppendChild(child);
    ASSERT_EQ(s->GetInfoText(), child);
    Data(s, kModePNG, Png(24, 12));
    const std::u16string units = s->GetInfoText()->GetTextUnits();
    const std::string text(units.begin(), units.end());
    EXPECT_EQ(text.rfind("FMT:PNG-SW 24x12 FPS ", 0), 0u) << text;
}

} // namespace

namespace {

// ---- type 43's own relayed stream, against the fake relay --------------

class ImageLocalStreamTest : public ImageLocalTest {
protected:
    static constexpr int kWaitMs = 10000;

    void SetUp() override { ASSERT_TRUE(relay.Start()); }
    void TearDown() override
    {
        ImageLocalTest::TearDown();
        EXPECT_TRUE(WaitForImageLocalStreamReleases(kWaitMs));
    }

    static Bytes Key(uint8_t seed)
    {
        Bytes key(kTurnKeyBytes);
        for (size_t i = 0; i < key.size(); ++i)
            key[i] = uint8_t(seed + i);
        return key;
    }
    // A type 43 surf whose record names a stream through the fake relay.
    CSurfImageLocal* MakeStreamed(uint8_t keySeed)
    {
        Bytes key = Key(keySeed);
        kestrel_test::RecordWriter w;
        w.U32(0).U32(platform::NetToHost16(relay.TurnAddress().port)).Bytes(key.data(), key.size()).Str8("127.0.0.1");
        w.U32(0).U8(0);
        CTQMSG record(0, 1, 0, 1);
        record.PutBytes(w.Data().data(), int(w.Data().size()));
        record.Rewind();
        return Make(43, 0, &record);
    }
    static Bytes PictureRecord(uint32_t id, const Bytes& png)
    {
        kestrel_test::RecordWriter w;
        w.U32(id).U32(5).U32(uint32_t(png.size())).Bytes(png.data(), png.size());
        return kestrel_test::EncodeRecord(0, 20125, w.Data());
    }
    template <typename F>
    static bool WaitUntil(F done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
    int PictureWidth(CSurfImageLocal* s)
    {
        CTQLock lock(root.GetRenderLock());
        return s->GetPictureWidth();
    }

    kestrel_test::CFakeRelay relay;
};

TEST_F(ImageLocalStreamTest, OwnStreamOpensAndShowsWhatItCarries)
{
    CSurfImageLocal* s = MakeStreamed(1);
    EXPECT_EQ(s->GetOwnerKind(), 3);
    ASSERT_TRUE(relay.WaitForKeyedStreams(1, kWaitMs));
    // The stream opens with the key of the record.
    Bytes key = Key(1);
    kestrel_test::RecordWriter open;
    open.U32(1).U32(0).Bytes(key.data(), key.size());
    Bytes opening = kestrel_test::EncodeRecord(0, TQMSG_TURN_OPEN, open.Data());
    ASSERT_TRUE(relay.WaitForKeyedStreamBytes(0, opening.size(), kWaitMs));
    Bytes sent = relay.KeyedStreamBytes(0);
    EXPECT_TRUE(std::equal(opening.begin(), opening.end(), sent.begin()));

    // A picture for another surf is not ours; then ours, and a property.
    kestrel_test::RecordWriter property;
    property.U32(kSurfId).U32(0x10000000).U32(10).U32(0);
    Bytes burst = PictureRecord(kSurfId + 1, Png(8, 4));
    Bytes mine = PictureRecord(kSurfId, Png(16, 8));
    Bytes prop = kestrel_test::EncodeRecord(0, 20120, property.Data());
    burst.insert(burst.end(), mine.begin(), mine.end());
    burst.insert(burst.end(), prop.begin(), prop.end());
    ASSERT_TRUE(relay.SendOnKeyedStream(0, burst));
    ASSERT_TRUE(WaitUntil([&] {
        CTQLock lock(root.GetRenderLock());
        return s->GetMaxFrameRate() == 10;
    }));
    EXPECT_EQ(PictureWidth(s), 16);
    EXPECT_EQ(s->GetPictureHeight(), 8);
    EXPECT_NE(s->GetStyle() & kImageLocalYUVJpeg, 0u) << "relayed data marks the style";

    // The same description keeps the stream; another one replaces it.
    CTURNStream* first = s->GetTURNStream();
    {
        Bytes k = Key(1);
        kestrel_test::RecordWriter w;
        w.U32(0).U32(platform::NetToHost16(relay.TurnAddress().port)).Bytes(k.data(), k.size()).Str8("127.0.0.1");
        w.U32(0).U8(0);
        CTQMSG again(0, 1, 0, 1);
        again.PutBytes(w.Data().data(), int(w.Data().size()));
        again.Rewind();
        CTQLock lock(root.GetRenderLock());
        s->InitFromMessage(&again, 0);
    }
    EXPECT_EQ(s->GetTURNStream(), first);
    EXPECT_EQ(relay.KeyedStreams(), 1);
}

// The surf is deleted under the render lock (as the controller's tree
// changes are) while its stream delivers a picture that waits for that
// lock: deleting must not wait for the delivery, and the stream is closed
// and released afterwards.
TEST_F(ImageLocalStreamTest, DeletingUnderTheRenderLockNeverWaitsForADelivery)
{
    const Bytes png = Png(16, 8);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        CSurfImageLocal* s = MakeStreamed(uint8_t(10 + round));
        ASSERT_TRUE(relay.WaitForKeyedStreams(round + 1, kWaitMs));
        // First a picture that gets through, so the stream delivers.
        ASSERT_TRUE(relay.SendOnKeyedStream(round, PictureRecord(kSurfId, png)));
        ASSERT_TRUE(WaitUntil([&] { return PictureWidth(s) == 16; }));
        {
            CTQLock lock(root.GetRenderLock());
            const int before = CountImageLocalStreamDeliveries();
            ASSERT_TRUE(relay.SendOnKeyedStream(round, PictureRecord(kSurfId, png)));
            // The delivery has begun: it holds the stream's delivery lock
            // and waits for the render lock held here.
            ASSERT_TRUE(WaitUntil([&] { return CountImageLocalStreamDeliveries() > before; }));
            root.DeleteChildren();
        }
        EXPECT_TRUE(WaitForImageLocalStreamReleases(kWaitMs));
        EXPECT_TRUE(relay.WaitForKeyedStreamClosed(round, kWaitMs));
    }
}

} // namespace

namespace {

using media_test::OfferingParent;
using media_test::TargetDelegate;

TEST_F(ImageLocalTest, AnAncestorsVideoTargetIsNamedAndLetGo)
{
    TargetDelegate target;
    auto* overlay = new OfferingParent(&root, &target);
    root.AppendChild(overlay);
    // Asked through a plain surf in between: the answer comes from above.
    auto* middle = new CSurf(overlay, 0x98, CTQRect(0, 0, 320, 240), CTQRect(0, 0, 320, 240), 1);
    overlay->AppendChild(middle);
    auto* s = new CSurfImageLocal(middle, kSurfId, CTQRect(0, 0, 320, 240), CTQRect(0, 0, 320, 240), 3);
    middle->AppendChild(s);
    EXPECT_EQ(s->GetVideoTarget(), &target);
    EXPECT_EQ(target.sources, (std::vector<uint32_t>{kSurfId}));
    EXPECT_FALSE(s->PrepareFrame()) << "nothing to draw yet";
    root.DeleteChildren();
    EXPECT_EQ(target.sources, (std::vector<uint32_t>{kSurfId, 0}));

    // Two surfs under one target: the later one holds it, and only its
    // going names none (in either order of deletion).
    auto* again = new OfferingParent(&root, &target);
    root.AppendChild(again);
    auto* first = new CSurfImageLocal(again, kSurfId, CTQRect(0, 0, 320, 240), CTQRect(0, 0, 320, 240), 3);
    again->AppendChild(first);
    auto* second = new CSurfImageLocal(again, kSurfId + 1, CTQRect(0, 0, 320, 240), CTQRect(0, 0, 320, 240), 3);
    again->AppendChild(second);
    EXPECT_EQ(target.GetSourceId(), kSurfId + 1);
    target.sources.clear();
    root.DeleteChildren();
    EXPECT_EQ(target.sources, (std::vector<uint32_t>{0}));

    // A target that went first (it detaches its surf) is never called.
    auto* third = new OfferingParent(&root, &target);
    root.AppendChild(third);
    auto* s3 = new CSurfImageLocal(third, kSurfId, CTQRect(0, 0, 320, 240), CTQRect(0, 0, 320, 240), 3);
    third->AppendChild(s3);
    s3->DetachRenderSink();
    target.sources.clear();
    root.DeleteChildren();
    EXPECT_TRUE(target.sources.empty());
}

} // namespace
