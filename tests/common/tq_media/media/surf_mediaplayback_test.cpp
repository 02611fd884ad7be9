// The media playback surf on a test root: files made by ffmpeg, played
// through an audio player on SDL's disk driver; the reports read from the
// root byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>

#include "common/tq_media/sound/sound_test_util.h"
#include "platform/os/folders.h"
#include "support/test_controller.h"
#include "support/test_root.h"
#include "tq_media/media/surf_mediaplayback.h"
#include "tq_media/sound/caplayer.h"

namespace {

using kestrel_test::RecordWriter;
using sound_test::Words;

constexpr uint32_t kSurfId = 0x500;

// A decoder slow to stop: the first queued picture is held until the test
// lets it go, which it does only once the surf's deletion has returned. A
// deletion that waited for the decode thread would wait out the limit here.
struct SlowDecode {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    bool timedOut = false;
};
SlowDecode g_slowDecode;

void SlowDecodeStage()
{
    SlowDecode& s = g_slowDecode;
    std::unique_lock<std::mutex> lock(s.lock);
    if (s.entered)
        return;
    s.entered = true;
    s.changed.notify_all();
    if (!s.changed.wait_for(lock, std::chrono::seconds(60), [&] { return s.released; }))
        s.timedOut = true;
}

class MediaPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CACHE_HOME", disk.folder.Path().c_str(), 1);
        player = std::make_unique<CClientAudioPlayer>();
        SetAudioPlayer(player.get());
        root = std::make_unique<CTestRoot>();
    }
    void TearDown() override
    {
        root.reset();
        // The threads of a surf deleted while they finish end on their own.
        EXPECT_TRUE(CSurfMediaPlayback::WaitForFinishingPlaybacks(60000));
        SetAudioPlayer(nullptr);
        player.reset();
    }

    std::string Make(const std::string& name, const std::string& args)
    {
        std::string path = disk.folder.File(name);
        sound_test::Run("ffmpeg -nostdin -loglevel error -y " + args + " '" + path + "'");
        EXPECT_TRUE(std::filesystem::exists(path)) << args;
        return path;
    }
    std::string MakeMovie(const std::string& name)
    {
        return Make(name, "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i "
                          "sine=frequency=440:sample_rate=44100:duration=2 -c:v libx264 -pix_fmt yuv420p -g 10 "
                          "-c:a aac -shortest");
    }

    CSurfMediaPlayback* NewSurf(const std::string& path, uint32_t expected)
    {
        CTQRect r(0, 0, 320, 240);
        auto* s = new CSurfMediaPlayback(root.get(), kSurfId, r, r);
        root->AppendChild(s);
        RecordWriter w;
        w.U32(0).Str8(path).U32(100).U32(expected);
        std::vector<uint8_t> bytes = kestrel_test::EncodeRecord(0, 20113, w.Data());
        CTQMSG msg(std::span<uint8_t>(bytes.data(), bytes.size()));
        s->InitFromMessage(&msg, 0);
        return s;
    }
    static void Data(CSurf* s, const RecordWriter& w)
    {
        std::vector<uint8_t> bytes = kestrel_test::EncodeRecord(0, 20185, w.Data());
        CTQMSG msg(std::span<uint8_t>(bytes.data(), bytes.size()));
        s->OnDataMessage(&msg);
    }
    static void Command(CSurf* s, uint32_t command)
    {
        RecordWriter w;
        w.U32(14).U32(command);
        Data(s, w);
    }

    // The state reports (sub-code 13): {state, position, duration, width, height}.
    std::vector<std::vector<uint32_t>> States()
    {
        std::vector<std::vector<uint32_t>> out;
        for (auto& d : root->Sent(20185)) {
            if (d.size() != 28)
                continue;
            uint32_t w[7];
            std::memcpy(w, d.data(), 28);
            if (w[0] == kSurfId && w[1] == 13)
                out.push_back({w[2], w[3], w[4], w[5], w[6]});
        }
        return out;
    }
    bool WaitForState(uint32_t state)
    {
        return sound_test::WaitUntil(
            [&] {
                player->Pump();
                for (auto& s : States())
                    if (s[0] == state)
                        return true;
                return false;
            },
            60000);
    }
    std::vector<std::vector<uint8_t>> FileRequests()
    {
        std::vector<std::vector<uint8_t>> out;
        for (auto& d : root->Sent(20185))
            if (d.size() >= 8 && d[4] == 16 && d[5] == 0 && d[6] == 0 && d[7] == 0)
                out.push_back(d);
        return out;
    }

    sound_test::DiskAudio disk;
    std::unique_ptr<CClientAudioPlayer> player;
    std::unique_ptr<CTestRoot> root;
};

TEST_F(MediaPlaybackTest, AMovieWithSoundPlaysItsPicturesAndSoundAndReportsItsProgress)
{
    std::string movie = MakeMovie("movie.mp4");
    CSurfMediaPlayback* s = NewSurf(movie, 0);
    Command(s, 3);
    ASSERT_TRUE(WaitForState(4));
    auto states = States();
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), (std::vector<uint32_t>{3, 0, 2, 64, 48}));
    EXPECT_EQ(states.back()[0], 4u);
    // Positions only go forward, each whole second once.
    std::vector<uint32_t> positions;
    for (auto& st : states)
        if (st[0] == 3)
            positions.push_back(st[1]);
    EXPECT_EQ(positions, (std::vector<uint32_t>{0, 1}));
    // All 50 pictures (x264 reorders them: they go to the decoder as the
    // file stores them, the last ones drained at the end), the last one
    // with the file's last stamp.
    EXPECT_EQ(s->GetPicturesDecoded(), 50);
    EXPECT_DOUBLE_EQ(s->GetLastPictureSeconds(), 1.96);
    EXPECT_EQ(s->GetStateWord(), 0u);
    EXPECT_FALSE(player->IsOutputOpen());
    sound_test::Measure m = sound_test::MeasureRaw(disk.Written(), 48000, 16, disk.folder.File("cut.raw"));
    EXPECT_NEAR(m.seconds, 2.0, 0.1);
    EXPECT_NEAR(m.frequency, 440, 10);
}

// A controller that loops a movie answers its finished report with play at
// once. The root here holds the thread sending that report until the play
// command has been given (and a little longer, so that the command meets
// the thread still running); the command waits for the thread to return
// rather than being dropped.
class CAnsweringRoot : public CTestRoot {
public:
    bool SendToController(CTQMSG* msg) override
    {
        bool r = CTestRoot::SendToController(msg);
        const uint8_t* d = msg->GetData();
        uint32_t w[3] = {};
        if (msg->GetCode() != 20185 || d == nullptr || size_t(msg->GetLength()) < sizeof(w))
            return r;
        std::memcpy(w, d, sizeof(w));
        if (w[0] != kSurfId || w[1] != 13 || w[2] != 4)
            return r;
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_held++ == 0) {
            m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_answering; });
            m_changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return m_answered; });
        }
        return r;
    }
    void Answer(const std::function<void()>& play)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_answering = true;
        }
        m_changed.notify_all();
        play();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_answered = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_held = 0;
    bool m_answering = false;
    bool m_answered = false;
};

TEST_F(MediaPlaybackTest, PlayAnsweringTheFinishedReportPlaysTheMovieAgain)
{
    auto* answering = new CAnsweringRoot;
    root.reset(answering);
    std::string movie = MakeMovie("movie.mp4");
    CSurfMediaPlayback* s = NewSurf(movie, 0);
    Command(s, 3);
    ASSERT_TRUE(WaitForState(4));
    answering->Answer([&] { Command(s, 3); });
    ASSERT_TRUE(sound_test::WaitUntil(
        [&] {
            player->Pump();
            auto states = States();
            return std::count_if(states.begin(), states.end(), [](auto& st) { return st[0] == 4; }) == 2;
        },
        60000));
    std::vector<uint32_t> kinds;
    for (auto& st : States())
        if (kinds.empty() || kinds.back() != st[0])
            kinds.push_back(st[0]);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{3, 4, 3, 4}));
    // Played twice, drawn on the main loop's clock once.
    EXPECT_EQ(root->CountFrameRateEntries(s), 1);
}

// A movie longer than the video queue holds (128 packets, about 5 s here):
// reading must stay near the sound from the very first frame, or the
// queue's overrun drops seconds of pictures and the next one shown is far
// ahead of what is heard.
TEST_F(MediaPlaybackTest, PicturesStayWithThePlayedSoundFromTheStart)
{
    std::string movie = Make("long.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:duration=10 -f lavfi -i "
                                         "sine=frequency=440:sample_rate=44100:duration=10 -c:v libx264 "
                                         "-pix_fmt yuv420p -g 50 -c:a aac -shortest");
    CSurfMediaPlayback* s = NewSurf(movie, 0);
    Command(s, 3);
    // A card whose first played report comes late: its completions are
    // handled (and the played stamps delivered) only from 1.5 s on, long
    // enough for reading to race through the whole file were it let loose.
    const auto start = std::chrono::steady_clock::now();
    constexpr auto kFirstReport = std::chrono::milliseconds(1500);
    // Every new picture against the sound played so far (mono 16-bit at
    // 48,000 Hz); the card's own buffer and a loaded machine stay well
    // inside the limit.
    constexpr double kBytesPerSecond = 96000;
    int seen = 0;
    double worst = 0, worstPicture = 0, worstPlayed = 0;
    ASSERT_TRUE(sound_test::WaitUntil(
        [&] {
            if (std::chrono::steady_clock::now() - start >= kFirstReport)
                player->Pump();
            double played = double(player->GetBytesPlayed()) / kBytesPerSecond;
            int pictures = s->GetPicturesDecoded();
            if (pictures != seen && played > 0) {
                seen = pictures;
                double picture = s->GetLastPictureSeconds();
                if (std::fabs(picture - played) > worst) {
                    worst = std::fabs(picture - played);
                    worstPicture = picture;
                    worstPlayed = played;
                }
            }
            for (auto& st : States())
                if (st[0] == 4)
                    return true;
            return false;
        },
        60000));
    EXPECT_LT(worst, 1.5) << "picture at " << worstPicture << " s while " << worstPlayed << " s was played";
    // 250 in the file, all shown.
    EXPECT_EQ(s->GetPicturesDecoded(), 250);
}

// The surf goes while its decode thread is busy with a picture: the
// deletion returns at once (it never waits for that thread), the sound
// stops with it and the last report (finished) is sent; the threads then
// finish on their own, send nothing more and, under ASan, never read the
// freed surf.
TEST_F(MediaPlaybackTest, ASurfDeletedWhileItsDecodeIsSlowGoesAtOnceAndItsThreadsFinishAlone)
{
    struct HookGuard {
        HookGuard()
        {
            std::lock_guard<std::mutex> lock(g_slowDecode.lock);
            g_slowDecode.entered = g_slowDecode.released = g_slowDecode.timedOut = false;
            CSurfMediaPlayback::s_decodeStageHook = SlowDecodeStage;
        }
        ~HookGuard()
        {
            {
                std::lock_guard<std::mutex> lock(g_slowDecode.lock);
                g_slowDecode.released = true;
            }
            g_slowDecode.changed.notify_all();
            EXPECT_TRUE(CSurfMediaPlayback::WaitForFinishingPlaybacks(60000));
            CSurfMediaPlayback::s_decodeStageHook = nullptr;
        }
    } hook;
    CSurfMediaPlayback* s = NewSurf(MakeMovie("movie.mp4"), 0);
    Command(s, 3);
    {
        std::unique_lock<std::mutex> lock(g_slowDecode.lock);
        ASSERT_TRUE(g_slowDecode.changed.wait_for(lock, std::chrono::seconds(60), [] { return g_slowDecode.entered; }));
    }
    // The sound was written while the picture was held.
    ASSERT_TRUE(sound_test::WaitUntil([&] { return player->IsOutputOpen(); }));
    root->DeleteChildren();
    {
        std::lock_guard<std::mutex> lock(g_slowDecode.lock);
        EXPECT_FALSE(g_slowDecode.timedOut) << "the deletion waited for the decode thread";
        g_slowDecode.released = true;
    }
    g_slowDecode.changed.notify_all();
    EXPECT_FALSE(player->IsOutputOpen());
    auto states = States();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back()[0], 4u);
    const size_t sent = root->Sent(20185).size();

    ASSERT_TRUE(CSurfMediaPlayback::WaitForFinishingPlaybacks(60000));
    EXPECT_EQ(root->Sent(20185).size(), sent);
}

TEST_F(MediaPlaybackTest, AMovieWithoutSoundPlaysAtItsFrameRate)
{
    std::string movie = Make("silent.mp4", "-f lavfi -i testsrc=size=32x32:rate=10:duration=1.5 -c:v libx264 "
                                           "-pix_fmt yuv420p");
    CSurfMediaPlayback* s = NewSurf(movie, 0);
    auto start = std::chrono::steady_clock::now();
    Command(s, 3);
    ASSERT_TRUE(WaitForState(4));
    // 15 pictures at 10 a second take about 1.4 s.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1300));
    EXPECT_EQ(s->GetPicturesDecoded(), 15);
    auto states = States();
    EXPECT_EQ(states.front(), (std::vector<uint32_t>{3, 0, 2, 32, 32}));
    EXPECT_EQ(states[1], (std::vector<uint32_t>{3, 1, 2, 32, 32}));
}

TEST_F(MediaPlaybackTest, AFileFromTheControllerIsCachedAndPlayedWhenComplete)
{
    std::vector<uint8_t> bytes = sound_test::ReadFile(MakeMovie("source.mp4"));
    const std::string url = "https://controller.invalid/media/demo.mp4";
    CSurfMediaPlayback* s = NewSurf(url, uint32_t(bytes.size()));
    Command(s, 3);
    ASSERT_TRUE(sound_test::WaitUntil([&] { return !FileRequests().empty(); }));
    RecordWriter expect;
    expect.U32(kSurfId).U32(16).Str8(url);
    EXPECT_EQ(FileRequests()[0], expect.Data());

    // Chunks of 64 KB; the file appears only once all of it came.
    const std::filesystem::path media = std::filesystem::path(platform::CacheFolder()) / "media";
    std::string cached = (media / "demo.mp4").string();
    for (size_t at = 0; at < bytes.size(); at += 65536) {
        EXPECT_FALSE(std::filesystem::exists(cached));
        size_t n = std::min<size_t>(65536, bytes.size() - at);
        RecordWriter chunk;
        chunk.U32(17).U32(uint32_t(n)).U32(uint32_t(bytes.size())).Bytes(bytes.data() + at, n);
        Data(s, chunk);
    }
    EXPECT_EQ(sound_test::ReadFile(cached), bytes);
    EXPECT_EQ(std::filesystem::status(media).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    ASSERT_TRUE(WaitForState(4));
    root->DeleteChildren();

    // Cached with the expected size: plays without asking.
    s = NewSurf(url, uint32_t(bytes.size()));
    Command(s, 3);
    ASSERT_TRUE(WaitForState(3));
    EXPECT_EQ(FileRequests().size(), 1u);
    Command(s, 2);
    root->DeleteChildren();

    // Another expected size: asked for again.
    s = NewSurf(url, uint32_t(bytes.size() + 1));
    Command(s, 3);
    ASSERT_TRUE(sound_test::WaitUntil([&] { return FileRequests().size() == 2; }));
}

TEST_F(MediaPlaybackTest, BadTransfersAndNamesEndInStateOne)
{
    struct Case {
        const char* url;
        uint32_t total; // of the chunk; 0: no chunk
    };
    const Case cases[] = {
        {"http://controller.invalid/", 0},          // no name
        {"http://controller.invalid/..", 0},        // not a bare name
        {"http://controller.invalid/.hidden", 0},   // leading dot
        {"http://controller.invalid/a.mp4", 99},    // a total that disagrees
        {"file:nothing-there.mp4-but-no-slash", 0}, // a bare name that cannot be opened: asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        root->DeleteChildren();
        CSurfMediaPlayback* s = NewSurf(c.url, 10);
        Command(s, 3);
        if (c.total != 0 || std::string(c.url).rfind("file:", 0) == 0) {
            ASSERT_TRUE(sound_test::WaitUntil([&] { return !FileRequests().empty(); }));
            RecordWriter chunk;
            chunk.U32(17).U32(4).U32(c.total ? c.total : 10).Bytes("abcd", 4);
            Data(s, chunk);
            if (c.total == 0)
                continue; // partial: still waiting for the rest
        }
        ASSERT_TRUE(WaitForState(1));
        // No partial file is left.
        std::filesystem::path media = std::filesystem::path(platform::CacheFolder()) / "media";
        if (!std::filesystem::exists(media))
            continue;
        for (auto& e : std::filesystem::directory_iterator(media))
            EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
    }
}

} // namespace
