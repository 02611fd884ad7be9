#include "tq_media/media/camera_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace fs = std::filesystem;

namespace {

constexpr auto kEventLimit = std::chrono::seconds(20);

TEST(CameraConvert, YUY2ToPlanarByHand)
{
    // 4 x 4: each word Y0 U Y1 V. Chroma comes from rows 0 and 2 only.
    const uint8_t yuy2[] = {
        10, 20, 11, 30, 12, 40, 13, 50, // row 0
        14, 21, 15, 31, 16, 41, 17, 51, // row 1: Y only
        18, 22, 19, 32, 60, 42, 61, 52, // row 2
        62, 23, 63, 33, 64, 43, 65, 53, // row 3: Y only
    };
    CCameraFramePlanes planes;
    const CameraFrame* f = planes.Convert(yuy2, 4, 4);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, 4);
    EXPECT_EQ(f->height, 4);
    EXPECT_EQ(f->rotation, 0);
    const uint8_t y[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 60, 61, 62, 63, 64, 65};
    const uint8_t fourth[] = {30, 50, 32, 52};
    const uint8_t second[] = {20, 40, 22, 42};
    EXPECT_EQ(std::vector<uint8_t>(f->planes[0], f->planes[0] + 16), std::vector<uint8_t>(y, y + 16));
    EXPECT_EQ(std::vector<uint8_t>(f->planes[1], f->planes[1] + 4), std::vector<uint8_t>(fourth, fourth + 4));
    EXPECT_EQ(std::vector<uint8_t>(f->planes[2], f->planes[2] + 4), std::vector<uint8_t>(second, second + 4));

    // A new size takes new planes of the new size; odd or empty sizes are refused.
    std::vector<uint8_t> wide(8 * 2 * 2, 7);
    f = planes.Convert(wide.data(), 8, 2);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, 8);
    EXPECT_EQ(f->height, 2);
    EXPECT_EQ(f->planes[0][15], 7);
    EXPECT_EQ(f->planes[1][3], 7);
    EXPECT_EQ(planes.Convert(wide.data(), 3, 2), nullptr);
    EXPECT_EQ(planes.Convert(wide.data(), 4, 3), nullptr);
    EXPECT_EQ(planes.Convert(wide.data(), 0, 0), nullptr);
    EXPECT_EQ(planes.Convert(nullptr, 4, 4), nullptr);
}

TEST(CameraPattern, BarsByHand)
{
    // 24 wide: bars of 3 pixels, so the pair at x = 2 straddles white and
    // yellow: Y of each pixel's own bar, chroma of the left pixel's bar.
    std::vector<uint8_t> f(24 * 2 * 2);
    DrawCameraTestPattern(f.data(), 24, 2);
    struct Case {
        int x;
        uint8_t bytes[4];
    };
    const Case cases[] = {
        {0, {180, 128, 180, 128}}, // white
        {2, {180, 128, 162, 128}}, // white | yellow
        {4, {162, 44, 162, 142}},  // yellow
        {6, {131, 156, 131, 44}},  // cyan
        {10, {112, 72, 112, 58}},  // green
        {14, {84, 184, 65, 198}},  // magenta | red
        {18, {35, 212, 35, 114}},  // blue
        {22, {16, 128, 16, 128}},  // black
    };
    for (int row = 0; row < 2; row++) {
        for (const Case& c : cases) {
            const uint8_t* p = f.data() + size_t(row) * 48 + size_t(c.x) * 2;
            EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(c.bytes, c.bytes + 4))
                << "row " << row << " x " << c.x;
        }
    }
}

TEST(CameraSchedule, SteadyRateSkipsLateSlots)
{
    // Made exactly on time for a second: 30 frames, no drift after an hour.
    CFrameSchedule s(30, 1000);
    int made = 0;
    while (s.NextDueUs() < 1000 + 1000000) {
        EXPECT_EQ(s.Advance(s.NextDueUs()), 0);
        made++;
    }
    EXPECT_EQ(made, 30);
    EXPECT_EQ(s.DueUs(108000), 1000 + int64_t(3600) * 1000000);

    struct Case {
        int64_t now;     // when the frame is made
        int64_t skipped; // slots skipped by it
        int64_t nextDue; // the next frame's time
    };
    // 30 fps from 0: slots at 0, 33333, 66666, 100000, 133333, 166666, ...
    const Case cases[] = {
        {0, 0, 33333},       // on time
        {40000, 0, 66666},   // a little late, still in its slot
        {150000, 2, 166666}, // made in slot 4: slots 2 and 3 are skipped
        {166700, 0, 200000}, // on time again
        {500000, 9, 533333}, // made in slot 15: slots 6 to 14 are skipped
    };
    CFrameSchedule t(30, 0);
    for (const Case& c : cases) {
        EXPECT_EQ(t.Advance(c.now), c.skipped) << c.now;
        EXPECT_EQ(t.NextDueUs(), c.nextDue) << c.now;
    }
    EXPECT_EQ(t.GetMade(), 5);
    EXPECT_EQ(t.GetMade() + t.GetSkipped(), 16); // slots 0 to 15
}

TEST(CameraSetting, Parse)
{
    struct Good {
        const char* text;
        CameraSourceSetting::Kind kind;
        const char* path;
        int width, height, fps;
    };
    using K = CameraSourceSetting::Kind;
    const Good good[] = {
        {"device", K::kDevice, "", 640, 480, 30},
        {"device:/dev/video2", K::kDevice, "/dev/video2", 640, 480, 30},
        {"pattern", K::kPattern, "", 640, 480, 30},
        {"pattern:320x240", K::kPattern, "", 320, 240, 30},
        {"pattern:160x120@15", K::kPattern, "", 160, 120, 15},
        {"file:64x48:/tmp/a:b.yuv", K::kRawFile, "/tmp/a:b.yuv", 64, 48, 30},
        {"file:64x48@120:x.yuv", K::kRawFile, "x.yuv", 64, 48, 120},
    };
    for (const Good& g : good) {
        CameraSourceSetting s;
        std::string error;
        ASSERT_TRUE(ParseCameraSource(g.text, &s, &error)) << g.text << ": " << error;
        EXPECT_EQ(s.kind, g.kind) << g.text;
        EXPECT_EQ(s.path, g.path) << g.text;
        EXPECT_EQ(s.width, g.width) << g.text;
        EXPECT_EQ(s.height, g.height) << g.text;
        EXPECT_EQ(s.fps, g.fps) << g.text;
    }
    const char* bad[] = {"",
                         "camera",
                         "device:",
                         "pattern:",
                         "pattern:320",
                         "pattern:321x240",
                         "pattern:320x240@0",
                         "pattern:320x240@121",
                         "pattern:16384x2",
                         "pattern:320x240x",
                         "file:64x48",
                         "file:64x48:",
                         "file:/x.yuv",
                         "pattern:-2x2"};
    for (const char* text : bad) {
        CameraSourceSetting s;
        s.width = 1;
        std::string error;
        EXPECT_FALSE(ParseCameraSource(text, &s, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(s.width, 1) << text; // untouched
    }
}

// What the callbacks saw, waited on by the test.
struct Sink {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> frames; // the first few, kept
    int calls = 0;
    int width = 0, height = 0;
    int dueAnswers = 0;
    bool dueResult = false;

    static bool Due(void* user)
    {
        auto* s = static_cast<Sink*>(user);
        std::lock_guard<std::mutex> l(s->lock);
        s->dueResult = !s->dueResult; // every other frame is due
        s->dueAnswers += s->dueResult;
        return s->dueResult;
    }
    static int Frame(void* user, const uint8_t* data, int width, int height, uint32_t value)
    {
        auto* s = static_cast<Sink*>(user);
        std::lock_guard<std::mutex> l(s->lock);
        if (s->frames.size() < 4)
            s->frames.emplace_back(data, data + size_t(width) * size_t(height) * 2);
        s->width = width;
        s->height = height;
        s->calls++;
        s->changed.notify_all();
        return value == 0 ? 1 : 0;
    }
    bool WaitFor(int count)
    {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, kEventLimit, [&] { return calls >= count; });
    }
    int Calls()
    {
        std::lock_guard<std::mutex> l(lock);
        return calls;
    }
};

class CameraCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::path(::testing::TempDir()) /
                ("camcap_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        StopCameraCapture();
        SetCameraSource(CameraSourceSetting());
        fs::remove_all(m_dir);
    }
    static void UsePattern(int w, int h, int fps)
    {
        CameraSourceSetting s;
        s.kind = CameraSourceSetting::Kind::kPattern;
        s.width = w;
        s.height = h;
        s.fps = fps;
        SetCameraSource(s);
    }
    std::string UseFile(const std::vector<uint8_t>& bytes, int w, int h)
    {
        std::string path = (m_dir / "camera.yuv").string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        CameraSourceSetting s;
        s.kind = CameraSourceSetting::Kind::kRawFile;
        s.path = path;
        s.width = w;
        s.height = h;
        s.fps = 120;
        SetCameraSource(s);
        return path;
    }
    fs::path m_dir;
};

TEST_F(CameraCaptureTest, SizesOfTheSourceWithinTheLimits)
{
    UsePattern(320, 240, 30);
    CameraSizeRecord sizes[32];
    ASSERT_EQ(ListCameraSizes(sizes, 32, 160, 120, 640, 480), 1);
    EXPECT_EQ(sizes[0].index, 0);
    EXPECT_EQ(sizes[0].reserved, 0);
    EXPECT_EQ(sizes[0].width, 320);
    EXPECT_EQ(sizes[0].height, 240);
    // The limits are inclusive; outside them or with no room nothing is listed.
    EXPECT_EQ(ListCameraSizes(sizes, 32, 320, 240, 320, 240), 1);
    EXPECT_EQ(ListCameraSizes(sizes, 32, 322, 120, 640, 480), 0);
    EXPECT_EQ(ListCameraSizes(sizes, 32, 160, 120, 640, 238), 0);
    EXPECT_EQ(ListCameraSizes(sizes, 0, 160, 120, 640, 480), 0);
}

TEST_F(CameraCaptureTest, NoDeviceListsNoneAndDoesNotStart)
{
    CameraSourceSetting s;
    s.path = (m_dir / "video0").string();
    SetCameraSource(s);
    CameraSizeRecord sizes[32];
    EXPECT_EQ(ListCameraSizes(sizes, 32, 0, 0, 8192, 8192), 0);
    Sink sink;
    EXPECT_EQ(StartCameraCapture(0, &sink, Sink::Due, Sink::Frame), 0);
    EXPECT_FALSE(IsCameraCaptureRunning());
    EXPECT_FALSE(GetCameraError().empty());
}

TEST_F(CameraCaptureTest, StartStopRestartDeliverThePattern)
{
    UsePattern(64, 48, 120);
    std::vector<uint8_t> expected(64 * 48 * 2);
    DrawCameraTestPattern(expected.data(), 64, 48);
    Sink sink;
    EXPECT_EQ(StartCameraCapture(1, &sink, Sink::Due, Sink::Frame), 0); // no such size
    EXPECT_NE(GetCameraError().find("no size 1"), std::string::npos) << GetCameraError();
    EXPECT_EQ(StartCameraCapture(0, &sink, Sink::Due, nullptr), 0);

    for (int round = 0; round < 2; round++) {
        // Counted before the start: the first frame may come before the
        // start has even returned.
        const int before = sink.Calls();
        ASSERT_EQ(StartCameraCapture(0, &sink, Sink::Due, Sink::Frame), 1) << GetCameraError();
        EXPECT_TRUE(IsCameraCaptureRunning());
        // A second start while one runs changes nothing.
        Sink other;
        EXPECT_EQ(StartCameraCapture(0, &other, Sink::Due, Sink::Frame), 0);
        ASSERT_TRUE(sink.WaitFor(before + 4));
        StopCameraCapture();
        EXPECT_FALSE(IsCameraCaptureRunning());
        int after = sink.Calls();
        // Nothing arrives once the stop has returned; the counts match the callbacks.
        CameraCaptureStats stats = GetCameraCaptureStats();
        EXPECT_EQ(int(stats.frames), after - before);
        std::lock_guard<std::mutex> l(sink.lock);
        EXPECT_EQ(other.calls, 0);
        EXPECT_EQ(sink.width, 64);
        EXPECT_EQ(sink.height, 48);
        for (const auto& f : sink.frames)
            EXPECT_EQ(f, expected);
        // Every frame was handed on, due or not; the due ones are counted.
        EXPECT_EQ(sink.dueAnswers, (sink.calls + 1) / 2);
        if (round == 0) {
            EXPECT_EQ(int(stats.due), sink.dueAnswers);
        }
    }
    StopCameraCapture(); // a second stop does nothing
}

TEST_F(CameraCaptureTest, RawFilePlaysInALoop)
{
    // Three frames of 4 x 2, each filled with its own byte.
    std::vector<uint8_t> bytes;
    for (uint8_t v : {0x11, 0x22, 0x33})
        bytes.insert(bytes.end(), 4 * 2 * 2, v);
    UseFile(bytes, 4, 2);
    CameraSizeRecord sizes[4];
    ASSERT_EQ(ListCameraSizes(sizes, 4, 0, 0, 8192, 8192), 1);
    EXPECT_EQ(sizes[0].width, 4);
    EXPECT_EQ(sizes[0].height, 2);

    Sink sink;
    ASSERT_EQ(StartCameraCapture(0, &sink, nullptr, Sink::Frame), 1) << GetCameraError();
    ASSERT_TRUE(sink.WaitFor(4));
    StopCameraCapture();
    std::lock_guard<std::mutex> l(sink.lock);
    ASSERT_EQ(sink.frames.size(), 4u);
    const uint8_t first[] = {0x11, 0x22, 0x33, 0x11};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(sink.frames[size_t(i)], std::vector<uint8_t>(16, first[i])) << i;
}

TEST_F(CameraCaptureTest, RawFileOfTheWrongSizeIsRefused)
{
    struct Case {
        size_t bytes;
        const char* what;
    };
    const Case cases[] = {
        {0, "0 bytes"},
        {10, "10 bytes"}, // shorter than one frame
        {24, "24 bytes"}, // one and a half frames
    };
    for (const Case& c : cases) {
        std::string path = UseFile(std::vector<uint8_t>(c.bytes, 1), 4, 2);
        CameraSizeRecord sizes[4];
        EXPECT_EQ(ListCameraSizes(sizes, 4, 0, 0, 8192, 8192), 0) << c.bytes;
        std::string error = GetCameraError();
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(std::string(c.what) + " is not a whole number of 4x2 YUYV frames (16 bytes each)"),
                  std::string::npos)
            << error;
        Sink sink;
        EXPECT_EQ(StartCameraCapture(0, &sink, nullptr, Sink::Frame), 0) << c.bytes;
        EXPECT_FALSE(IsCameraCaptureRunning());
    }
    CameraSourceSetting missing = GetCameraSource();
    missing.path = (m_dir / "missing.yuv").string();
    SetCameraSource(missing);
    Sink sink;
    EXPECT_EQ(StartCameraCapture(0, &sink, nullptr, Sink::Frame), 0);
    EXPECT_NE(GetCameraError().find("cannot be read"), std::string::npos) << GetCameraError();
}

// The capture's frames, made planar, feed the VP8 encoder.
struct EncodingSink : CVideoPacketSink {
    std::mutex lock;
    std::condition_variable changed;
    CCameraFramePlanes planes;
    std::unique_ptr<CVideoEncoderVPX> encoder;
    int encoded = 0;
    int failed = 0;
    std::vector<uint16_t> numbers; // of the last chunks

    void SendVideoPacket(const uint8_t* packet, int length, uint32_t, int) override
    {
        if (length > kVP8HeaderBytes && (packet[20] & 1))
            numbers.push_back(uint16_t(packet[12] | (packet[13] << 8)));
    }
    static int Frame(void* user, const uint8_t* data, int width, int height, uint32_t)
    {
        auto* s = static_cast<EncodingSink*>(user);
        std::lock_guard<std::mutex> l(s->lock);
        const CameraFrame* f = s->planes.Convert(data, width, height);
        int ok = f != nullptr ? s->encoder->Encode(f) : 0;
        (ok ? s->encoded : s->failed)++;
        s->changed.notify_all();
        return ok;
    }
};

TEST_F(CameraCaptureTest, FramesFeedTheEncoder)
{
    UsePattern(160, 120, 60);
    EncodingSink sink;
    sink.encoder = std::make_unique<CVideoEncoderVPX>(256, &sink);
    ASSERT_EQ(StartCameraCapture(0, &sink, nullptr, EncodingSink::Frame), 1) << GetCameraError();
    {
        std::unique_lock<std::mutex> l(sink.lock);
        ASSERT_TRUE(sink.changed.wait_for(l, kEventLimit, [&] { return sink.encoded >= 3 || sink.failed > 0; }));
    }
    StopCameraCapture();
    EXPECT_EQ(sink.failed, 0);
    EXPECT_EQ(sink.encoder->GetWidth(), 160);
    EXPECT_EQ(sink.encoder->GetHeight(), 120);
    ASSERT_EQ(int(sink.numbers.size()), sink.encoded);
    for (size_t i = 0; i < sink.numbers.size(); i++)
        EXPECT_EQ(sink.numbers[i], i);
}

} // namespace
