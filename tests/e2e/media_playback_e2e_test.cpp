// The real viewer plays a movie the test controller sends in chunks: a
// media playback surf asks for the file, caches it, plays it; its pictures
// change on screen, its sound comes out of SDL's disk audio driver, and its
// state, position and duration reports arrive in order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/tq_media/sound/sound_test_util.h"
#include "support/poll.h"
#include "support/e2e_codes.h"
#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::Shot;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;
constexpr uint32_t kSurfId = 0x5001;

class MediaE2ETest : public kestrel_e2e::ViewerTest {
protected:
    MediaE2ETest() : ViewerTest("kestrel-e2e-media") {}

    void SetUp() override
    {
        movie = m_temp.File("movie.mp4");
        sound_test::Run(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100:duration=3 -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -shortest '" +
            movie + "'");
        bytes = sound_test::ReadFile(movie);
        ASSERT_GT(bytes.size(), 1000u);
        ASSERT_NO_FATAL_FAILURE(StartViewer({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + m_temp.File("sound.raw")}));
    }

    void SurfData(const RecordWriter& data)
    {
        RecordWriter w;
        w.U32(kSurfId).Append(data);
        controller.SendRecord(0, kMsgSurfEvent, w.Data());
    }
    // The surf's reports of one sub-code, each as its u32 fields after it.
    std::vector<std::vector<uint32_t>> Reports(uint32_t sub)
    {
        std::vector<std::vector<uint32_t>> out;
        for (const WireRecord& r : controller.GetRecords()) {
            if (r.code != kMsgSurfEvent || r.data.size() < 8)
                continue;
            uint32_t id, kind;
            std::memcpy(&id, r.data.data(), 4);
            std::memcpy(&kind, r.data.data() + 4, 4);
            if (id != kSurfId || kind != sub)
                continue;
            std::vector<uint32_t> fields((r.data.size() - 8) / 4);
            std::memcpy(fields.data(), r.data.data() + 8, fields.size() * 4);
            out.push_back(fields);
        }
        return out;
    }
    bool WaitFor(const std::function<bool()>& done)
    {
        return kestrel_test::PollUntil(kWaitMs, done, [this] {
            Ping(); // keeps the link busy during the wait
            kestrel_test::PollPause(50)();
        });
    }
    // A checksum of the surf's pixels.
    uint64_t Picture()
    {
        Shot shot;
        if (!desk->Screenshot(window, kWidth, kHeight, &shot))
            return 0;
        uint64_t sum = 0;
        for (int y = 110; y < 350; y += 4)
            for (int x = 110; x < 430; x += 4)
                sum = sum * 31 + shot.Pixel(x, y);
        return sum;
    }

    std::string movie;
    std::vector<uint8_t> bytes;
};

TEST_F(MediaE2ETest, AMovieSentInChunksPlaysWithPicturesSoundAndReports)
{
    const std::string url = "https://controller.invalid/videos/movie.mp4";
    RecordWriter page;
    page.U32(0).U32(kSurfId).U32(uint32_t(kSurfMediaPlayback) | 255u << 20 | 0x10000000u);
    for (int layout = 0; layout < 2; ++layout)
        page.U32(100).U32(100).U32(340).U32(260);
    page.U32(0);
    page.U32(0).Str8(url).U32(100).U32(uint32_t(bytes.size()));
    controller.SendRecord(0, kMsgTreeAppend, page.Data());
    RecordWriter play;
    play.U32(14).U32(3);
    SurfData(play);

    // The surf asks for its file, by the URL it was given.
    ASSERT_TRUE(WaitFor([&] { return !Reports(16).empty(); }));
    for (size_t at = 0; at < bytes.size(); at += 100000) {
        size_t n = std::min<size_t>(100000, bytes.size() - at);
        RecordWriter chunk;
        chunk.U32(17).U32(uint32_t(n)).U32(uint32_t(bytes.size())).Bytes(bytes.data() + at, n);
        SurfData(chunk);
    }

    // Playing: the pictures change while it plays.
    ASSERT_TRUE(WaitFor([&] { return !Reports(13).empty(); }));
    uint64_t first = Picture();
    ASSERT_TRUE(WaitFor([&] { return Picture() != first && Picture() != 0; }));

    ASSERT_TRUE(WaitFor([&] {
        for (auto& r : Reports(13))
            if (r[0] == 4)
                return true;
        return false;
    }));
    auto states = Reports(13);
    // state, position, duration, width, height
    EXPECT_EQ(states.front(), (std::vector<uint32_t>{3, 0, 3, 320, 240}));
    std::vector<uint32_t> positions;
    for (auto& s : states)
        if (s[0] == 3)
            positions.push_back(s[1]);
    EXPECT_EQ(positions, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(states.back()[0], 4u);

    // The sound: 440 Hz at 48,000 Hz, three seconds of it.
    sound_test::Measure m =
        sound_test::MeasureRaw(sound_test::ReadFile(m_temp.File("sound.raw")), 48000, 16, m_temp.File("cut.raw"));
    EXPECT_NEAR(m.seconds, 3.0, 0.15);
    EXPECT_NEAR(m.frequency, 440, 10);
}

} // namespace
