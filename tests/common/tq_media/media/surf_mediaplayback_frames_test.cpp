// The frames a media playback surf asks of the main loop: drawn on the
// loop's clock while a movie plays, none once it has ended or paused and
// the picture it stands on is drawn (the page then costs what a still page
// costs), and the loop's clock again when it is played again or goes on;
// a pause near the end holds the movie as long as it lasts. Drawn as the
// main window draws, into an offscreen target (so a GL test), from the
// test's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/tq_media/sound/sound_test_util.h"
#include "platform/gfx/gl.h"
#include "support/gl_harness.h"
#include "support/poll.h"
#include "support/test_controller.h"
#include "support/test_root.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_media/media/surf_mediaplayback.h"
#include "tq_media/sound/caplayer.h"
#include "tq_surf/surf_draw_state.h"

namespace {

using kestrel_test::RecordWriter;

constexpr uint32_t kSurfId = 0x501;
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr uint32_t kCommandStop = 2;
constexpr uint32_t kCommandPlay = 3;
constexpr uint32_t kCommandPause = 5;
constexpr uint32_t kReportFinished = 4;
constexpr int kWaitMs = 60000;

class MediaPlaybackFramesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CACHE_HOME", disk.folder.Path().c_str(), 1);
        ASSERT_TRUE(gl.Init(kWidth, kHeight)) << "no GL 2.0 context (run under xvfb-run)";
        CreateShaderPrograms();
        player = std::make_unique<CClientAudioPlayer>();
        SetAudioPlayer(player.get());
        root = std::make_unique<CTestRoot>(kWidth, kHeight);
    }
    void TearDown() override
    {
        CSurfMediaPlayback::s_decodeStageHook = nullptr;
        root.reset();
        EXPECT_TRUE(CSurfMediaPlayback::WaitForFinishingPlaybacks(kWaitMs));
        SetAudioPlayer(nullptr);
        player.reset();
        GetGLReleaseQueues().FlushDeletes();
        DeleteShaderPrograms();
        gl.Shutdown();
    }

    // `seconds` of a test pattern with sound, the surf's own size.
    std::string MakeMovie(int seconds = 2)
    {
        std::string path = disk.folder.File("movie.mp4");
        const std::string d = std::to_string(seconds);
        sound_test::Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25:duration=" + d +
                        " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + d +
                        " -c:v libx264 -pix_fmt yuv420p -g 10 -c:a aac -shortest '" + path + "'");
        EXPECT_TRUE(std::filesystem::exists(path));
        return path;
    }
    CSurfMediaPlayback* NewSurf(const std::string& path)
    {
        CTQRect r(0, 0, kWidth, kHeight);
        auto* s = new CSurfMediaPlayback(root.get(), kSurfId, r, r);
        root->AppendChild(s);
        RecordWriter w;
        w.U32(0).Str8(path).U32(100).U32(0);
        std::vector<uint8_t> bytes = kestrel_test::EncodeRecord(0, 20113, w.Data());
        CTQMSG msg(std::span<uint8_t>(bytes.data(), bytes.size()));
        s->InitFromMessage(&msg, 0);
        return s;
    }
    static void Command(CSurf* s, uint32_t command)
    {
        RecordWriter w;
        w.U32(14).U32(command);
        std::vector<uint8_t> bytes = kestrel_test::EncodeRecord(0, 20185, w.Data());
        CTQMSG msg(std::span<uint8_t>(bytes.data(), bytes.size()));
        s->OnDataMessage(&msg);
    }
    // One frame of the whole tree.
    void Frame()
    {
        gl.Bind();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kWidth, kHeight));
        float projection[16];
        gl.PixelProjection(projection);
        CSurfDrawState ds;
        root->Draw(255, &clip, projection, &ds);
    }
    // The finished reports (sub-code 13, state 4) sent so far.
    int Finished()
    {
        int n = 0;
        for (auto& d : root->Sent(20185)) {
            uint32_t w[3] = {};
            if (d.size() < sizeof(w))
                continue;
            std::memcpy(w, d.data(), sizeof(w));
            n += w[0] == kSurfId && w[1] == 13 && w[2] == kReportFinished ? 1 : 0;
        }
        return n;
    }
    // Frames drawn, as the loop draws them while the surf asks, until
    // `done` (or `ms` have passed).
    bool DrawUntil(const std::function<bool()>& done, int ms = kWaitMs)
    {
        return kestrel_test::PollUntil(ms, done, [&] {
            player->Pump();
            Frame();
            kestrel_test::PollPause(5)();
        });
    }
    // Until the playback has reported its end `count` times.
    bool PlayUntilFinished(int count)
    {
        return DrawUntil([&] { return Finished() >= count; });
    }

    sound_test::DiskAudio disk;
    GLHarness gl;
    std::unique_ptr<CClientAudioPlayer> player;
    std::unique_ptr<CTestRoot> root;
};

TEST_F(MediaPlaybackFramesTest, AnEndedMovieAsksForNoFramesUntilPlayedAgain)
{
    CSurfMediaPlayback* s = NewSurf(MakeMovie());
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run == 1 ? "first play" : "played again");
        Command(s, kCommandPlay);
        EXPECT_EQ(root->CountFrameRateEntries(s), 1) << "a playing movie is not drawn on the loop's clock";
        ASSERT_TRUE(PlayUntilFinished(run));
        // The frame after the end draws the last picture, which stays.
        Frame();
        EXPECT_EQ(root->CountFrameRateEntries(s), 0) << "an ended movie still asks for frames";
        const std::vector<uint32_t> pixels = gl.ReadPixels();
        EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return (p & 0xFFFFFF) != 0; }))
            << "no picture after the end";
    }
}

// Paused early in a movie long enough that the pause lands before its end
// however late this thread sees the pictures (the first draw on a software
// driver can take seconds on a busy machine), then stopped once it has gone
// on: a movie played to its end would only lengthen the test.
TEST_F(MediaPlaybackFramesTest, APausedMovieAsksForNoFramesUntilItGoesOn)
{
    CSurfMediaPlayback* s = NewSurf(MakeMovie(20));
    Command(s, kCommandPlay);
    ASSERT_TRUE(DrawUntil([&] { return s->GetPicturesShown() >= 5; }));
    Command(s, kCommandPause);
    // The frame after the pause draws the picture it stands on.
    Frame();
    EXPECT_EQ(root->CountFrameRateEntries(s), 0) << "a paused movie still asks for frames";
    const int shown = s->GetPicturesShown();

    Command(s, kCommandPlay);
    EXPECT_EQ(root->CountFrameRateEntries(s), 1) << "a movie that goes on is not drawn on the loop's clock";
    ASSERT_TRUE(DrawUntil([&] { return s->GetPicturesShown() > shown + 5; })) << "no pictures after the pause";
    Command(s, kCommandStop);
    ASSERT_TRUE(PlayUntilFinished(1));
}

// A stop and a play at once, as a controller restarts a movie: the play
// comes while the stopped playback still ends (its sound stopped, its
// decode thread joined), and the movie plays again once it has ended
// rather than standing with the play wiped out by that end.
TEST_F(MediaPlaybackFramesTest, AMovieStoppedAndPlayedAtOncePlaysAgain)
{
    CSurfMediaPlayback* s = NewSurf(MakeMovie());
    Command(s, kCommandPlay);
    ASSERT_TRUE(DrawUntil([&] { return s->GetPicturesShown() >= 3; }));
    Command(s, kCommandStop);
    Command(s, kCommandPlay);
    const int shown = s->GetPicturesShown();
    ASSERT_TRUE(PlayUntilFinished(2)) << "the play after the stop was lost";
    EXPECT_GT(s->GetPicturesShown(), shown) << "no pictures after the play";
}

// A movie paused in its last seconds, when its file has been read whole and
// only its sound and pictures are left to play, stays paused however long
// the pause lasts - past the time its sound has to play out and its pictures
// to finish - and then goes on from where it stood, to its end. (The ending
// counted the pause as its own: the sound and the pictures left were
// dropped during it, the movie reported its end while paused, and a play
// then started it again from the beginning.) The pause comes as the decode
// thread takes the picture at one second: a pause sent when this thread
// saw that picture could land after the end on a busy machine.
TEST_F(MediaPlaybackFramesTest, AMoviePausedNearItsEndGoesOnFromWhereItStood)
{
    // Two seconds, shorter than the sound's lead: read whole at once.
    static std::atomic<CSurfMediaPlayback*> surf{nullptr};
    static std::atomic<int> pictures{0};
    surf = NewSurf(MakeMovie(2));
    pictures = 0;
    CSurfMediaPlayback::s_decodeStageHook = [] {
        if (++pictures == 25)
            Command(surf.load(), kCommandPause);
    };
    CSurfMediaPlayback* s = surf.load();
    Command(s, kCommandPlay);
    ASSERT_TRUE(DrawUntil([&] { return (s->GetStateWord() & CSurfMediaPlayback::kPaused) != 0; }));
    CSurfMediaPlayback::s_decodeStageHook = nullptr;
    Frame();
    const double stood = s->GetLastPictureSeconds();

    const int pauseMs = int(CSurfMediaPlayback::kSoundFlushMaxMs + CSurfMediaPlayback::kPictureFinishMs) + 2000;
    EXPECT_FALSE(DrawUntil([&] { return Finished() > 0; }, pauseMs)) << "the movie ended while paused";

    Command(s, kCommandPlay);
    ASSERT_TRUE(PlayUntilFinished(1));
    EXPECT_GE(s->GetLastPictureSeconds(), 1.9) << "the movie did not go on to its end (stood at " << stood << " s)";
    EXPECT_EQ(Finished(), 1) << "the movie was started again";
}

} // namespace
