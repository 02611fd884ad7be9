// A camera view's session ends the same way whatever ends it, and nothing
// waits for its camera. Four camera views (one where a look-up hangs) on
// cameras of the tests' own, then:
// - cameras in the middle of their answer to the first request (a byte a
//   second, or nothing at all), or a camera whose name is looked up from a
//   name server that never answers; the views are discarded, or their
//   records read again (20117): the records that change the tree after
//   them, and the echo behind each, come back at once (a view that waited
//   for its camera's thread held the tree, and the drawing, for seconds);
//   the threads finish on their own and the program still ends in order;
// - cameras streaming (over the RTSP connection, or over UDP, where a
//   camera streams on until the session ends): each view disabled or
//   hidden and at once discarded, discarded, its record read again, or
//   the controller's link lost: every camera gets its TEARDOWN, since a
//   session in play ends with one whatever the view's flags said just
//   before; a record read again plays the new session, whichever of its
//   PLAY and the old session's TEARDOWN comes first; a lost link ends the
//   sessions while its box waits for an answer, within a few seconds
//   (a receive wait each), not when the box is answered;
// - cameras that answer SETUP and never PLAY: the views discarded, every
//   camera gets its TEARDOWN naming the session it set up (a camera that
//   takes one session at a time would refuse the next until its own
//   time-out);
// - the link lost mid-answer: the closed-link box comes, and the program
//   ends in order once it is answered;
// - SIGTERM, or the window's close, with the views on the page: the
//   program ends in order (status 0, GL released, no camera thread left
//   behind) and soon, not killed by its own close limit or seconds late;
// - SIGTERM while the views' threads wait to connect to cameras that never
//   take the connection, or for a look-up: the stop cuts those waits short
//   as any other, so the program ends in order with no camera thread left.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "camera_view_test.h"
#include "support/build_paths.h"
#include "support/e2e_codes.h"
#include "support/poll.h"
#include "support/rtsp_camera.h"
#include "support/test_resolver.h"
#include "unreachable_cameras.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::FullListener;
using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::kSlowdown;
using kestrel_e2e::SilentNameServer;
using kestrel_test::RecordWriter;
using kestrel_test::RtspCamera;
using Clock = std::chrono::steady_clock;

constexpr int kViews = 4;
// A camera answers OPTIONS a byte this far apart: about 80 s for the
// whole answer, whose every byte restarts the viewer's silence limit.
constexpr int kByteGapMs = 1000;
// A silent camera's answer would start this late: never, within a test.
constexpr int kSilenceMs = 600000;
// How long the echoes are watched after the discard.
constexpr int kWatchMs = 4000;
// Generous limits on a loaded machine, far below what a wait for the
// cameras took: 3 s a view before its client was aborted, view after view.
constexpr int kEchoLimitMs = 3000 * kSlowdown;
// A lost link's sessions end with their TEARDOWNs within this, however
// long its box waits: each sees the stop within one receive wait (0.5 s).
constexpr int kLinkLostTeardownLimitMs = 3000 * kSlowdown;
// The program's end, its sanitizer's checks at exit included; ending in
// order takes about 2 s at most whatever the cameras do.
constexpr int kEndLimitMs = 6000 * kSlowdown;
// The camera view's enable property, and the alpha every surf has.
constexpr uint32_t kPropEnabled = 0x20000;
constexpr uint32_t kPropAlpha = 1;
// The profile's transports: RTP over UDP, or interleaved on the RTSP
// connection.
constexpr int kTransportUdp = 0;
constexpr int kTransportInterleaved = 1;
// A quiet camera's clip: one picture in 2 s, at 25 a second (within the
// viewer's silence limit of 5 s).
constexpr size_t kQuietPictures = 50;
// The name the view with the look-up that hangs dials.
constexpr char kUnansweredHost[] = "frontdoor.cameras.lan";

int MsSince(Clock::time_point t)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Playing: the cameras answer at once and stream their clip, interleaved
// on the RTSP connection (PlayingUdp: over UDP). QuietUdp: over UDP, a
// picture every 2 s and nothing between: a playback thread sees a stop at the end
// of its receive wait (250 ms), while the page, with nothing new to draw,
// takes the records at once (a stream's pictures give the threads the
// stop sooner, and the drawing holds the records longer). LookUpHangs: one
// view, whose camera's name no name server answers. PlayUnanswered: the
// cameras answer up to SETUP (with a Session id) and never answer PLAY.
enum class Pace { ByteASecond, Silent, NeverAccepts, LookUpHangs, Playing, PlayingUdp, QuietUdp, PlayUnanswered };
// What the controller sends in the same go as the end (none, each view
// disabled, or hidden by its alpha).
enum class Before { Nothing, Disabled, Hidden };
// Discarded: the views are discarded, ReadAgain: their records come again
// (20117); then the program ends by SIGTERM. LinkLost: the controller
// closes the link; the program ends once its box is answered.
enum class End { Discarded, ReadAgain, LinkLost, Sigterm, WindowClosed };

struct StopCase {
    const char* name;
    Pace pace;
    End end;
    Before before = Before::Nothing;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

bool Plays(Pace pace)
{
    return pace == Pace::Playing || pace == Pace::PlayingUdp || pace == Pace::QuietUdp;
}

bool OverUdp(Pace pace)
{
    return pace == Pace::PlayingUdp || pace == Pace::QuietUdp;
}

// The cameras set up a session that a stop must tear down.
bool SetsUp(Pace pace)
{
    return Plays(pace) || pace == Pace::PlayUnanswered;
}

// Echo times after a change: how many, the median, the longest and how
// many took more than a second.
struct Echoes {
    std::vector<int> ms;

    int Median() const
    {
        std::vector<int> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? -1 : sorted[sorted.size() / 2];
    }
    int Longest() const { return ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end()); }
    int OverOneSecond() const
    {
        return int(std::count_if(ms.begin(), ms.end(), [](int v) { return v > 1000; }));
    }
};

class CameraStopE2E : public kestrel_e2e::CameraViewTest, public ::testing::WithParamInterface<StopCase> {
protected:
    CameraStopE2E() : CameraViewTest("kestrel-camera-stop-e2e") {}

    // The cameras are the tests' own: a case that plays makes its clip
    // itself, the others need none. The view whose look-up hangs has the
    // name server of its own.
    void SetUp() override
    {
        if (GetParam().pace == Pace::LookUpHangs) {
            std::string why;
            if (!m_nameServer.Start(&why))
                GTEST_SKIP() << "no name server of the test's own: " << why;
            viewer.SetWrapper(m_nameServer.Wrapper(m_temp.Path().string()));
        }
        ASSERT_NO_FATAL_FAILURE(StartViewer());
    }

    int Views() const { return GetParam().pace == Pace::LookUpHangs ? 1 : kViews; }

    void StartCameras(Pace pace)
    {
        if (pace == Pace::NeverAccepts || pace == Pace::LookUpHangs) {
            for (int i = 0; i < Views(); ++i) {
                m_listeners.push_back(std::make_unique<FullListener>());
                ASSERT_TRUE(m_listeners.back()->Started());
                m_urls.push_back(pace == Pace::NeverAccepts ? m_listeners.back()->Url()
                                                            : std::string("rtsp://") + kUnansweredHost + "/cam");
            }
            return;
        }
        RtspCamera::Options options;
        if (Plays(pace)) {
            if (!kestrel_test::HaveTool("ffmpeg"))
                GTEST_SKIP() << "ffmpeg not installed";
            m_clip = kestrel_test::MakeRtspCameraClip(false, true);
            ASSERT_FALSE(m_clip.payloads.empty()) << "no clip";
            if (pace == Pace::QuietUdp) {
                // The first picture (a key picture with its parameter
                // sets), then pictures of no packets.
                m_clip.payloads.resize(kQuietPictures);
                std::fill(m_clip.payloads.begin() + 1, m_clip.payloads.end(), std::vector<std::vector<uint8_t>>());
            }
            options.udp = OverUdp(pace);
        } else {
            // A picture the cameras never get to send; the camera needs one.
            m_clip.payloads = {{{0x65, 0x88, 0x84, 0x00}}};
            if (pace == Pace::PlayUnanswered)
                options.unansweredMethod = "PLAY";
            else
                options.timedMethod = "OPTIONS";
        }
        if (pace == Pace::ByteASecond) {
            options.pieceBytes = 1;
            options.pieceGapMs = kByteGapMs;
        } else if (pace == Pace::Silent) {
            options.answerDelayMs = kSilenceMs;
        }
        for (int i = 0; i < Views(); ++i) {
            m_cameras.push_back(std::make_unique<RtspCamera>(m_clip, options));
            ASSERT_TRUE(m_cameras.back()->Started());
            m_urls.push_back(m_cameras.back()->Url());
        }
    }

    // The view's own part of its record, on camera `url`: over UDP for
    // the cameras that stream so.
    void ViewPart(RecordWriter& w, const std::string& url)
    {
        StreamRecord(w, url, url + "/stream=0", 2, OverUdp(GetParam().pace) ? kTransportUdp : kTransportInterleaved);
    }

    // A page with the views in a row, each on its own camera.
    void SendViews()
    {
        RecordWriter items;
        kestrel_e2e::SurfRecord(items.U32(0), kPageId, kSurfRect, 0, 0, kWidth, kHeight);
        kestrel_e2e::ColorBytes(kestrel_e2e::ColorBytes(items, kPageColour), kPageColour).U8(0);
        for (int i = 0; i < Views(); ++i) {
            kestrel_e2e::SurfRecord(items.U32(kPageId), kCameraId + uint32_t(i), kSurfCamera, 10 + 250 * i, 100, 240,
                                    180, 0);
            ViewPart(items, m_urls[size_t(i)]);
        }
        controller.SendRecord(uint16_t(Views()), kMsgTreeAppend, items.Data());
        ASSERT_NO_FATAL_FAILURE(Sync());
    }

    // Every view has asked its camera and waits in the answer, or (a
    // camera that never accepts) has started its session and so waits in
    // its connect, or waits for its look-up, or (playing) has reported its
    // pictures shown, so that its session is in play.
    void WaitUntilWaiting(Pace pace)
    {
        ASSERT_TRUE(kestrel_test::PollUntil(
            kEventLimitMs,
            [&] {
                if (pace == Pace::NeverAccepts)
                    return LogLines("Starting RTSP run #1") >= kViews;
                if (pace == Pace::LookUpHangs)
                    return m_nameServer.Queries() > 0;
                if (Plays(pace))
                    return ActiveViews() == kViews;
                const char* asked = pace == Pace::PlayUnanswered ? "PLAY" : "OPTIONS";
                for (const auto& camera : m_cameras)
                    if (camera->Count(asked) == 0)
                        return false;
                return true;
            },
            kestrel_test::PollPause(20)))
            << "not every view is waiting for its camera";
    }

    // The state reports (20217) of each view, in order, from the record
    // `from` on.
    std::vector<std::vector<uint32_t>> StatesSince(size_t from)
    {
        std::vector<std::vector<uint32_t>> states(kViews);
        const std::vector<kestrel_test::WireRecord> records = controller.GetRecords();
        for (size_t i = from; i < records.size(); ++i) {
            if (records[i].code != kMsgRtspState)
                continue;
            kestrel_test::RecordReader r(records[i].data);
            r.U32();
            const uint32_t id = r.U32();
            if (id >= kCameraId && id < kCameraId + kViews)
                states[id - kCameraId].push_back(r.U32());
        }
        return states;
    }

    // Views whose latest state report says active.
    int ActiveViews()
    {
        int active = 0;
        for (const std::vector<uint32_t>& states : StatesSince(0))
            active += !states.empty() && states.back() == 1 ? 1 : 0;
        return active;
    }

    // The end and what goes before it, all in one go: no record waits for
    // the viewer's answer to the one before.
    void SendStop(const StopCase& c)
    {
        m_recordsBeforeStop = controller.GetRecords().size();
        for (int i = 0; i < Views() && c.before != Before::Nothing; ++i) {
            // Hidden by its alpha: the animation to 0 makes the view
            // invisible at once, and the enable in the same message (which
            // changes nothing else) re-checks its visibility at once, as a
            // record would, rather than at the animation's step.
            RecordWriter w;
            const uint32_t id = kCameraId + uint32_t(i);
            if (c.before == Before::Hidden)
                w.U32(id).U32(kPropAlpha).U32(0).U32(0).U32(id).U32(kPropEnabled).U32(1).U32(0);
            else
                w.U32(id).U32(kPropEnabled).U32(0).U32(0);
            controller.SendRecord(c.before == Before::Hidden ? 1 : 0, kMsgSurfProperty, w.Data());
        }
        if (c.end == End::Discarded) {
            RecordWriter discard;
            discard.U32(kPageId);
            controller.SendRecord(0, kMsgDiscardChildren, discard.Data());
        } else if (c.end == End::ReadAgain) {
            // Playing views on the same camera (its TEARDOWN and the new
            // session's requests meet there); the others half on the same
            // camera, half on the next one.
            RecordWriter items;
            for (int i = 0; i < Views(); ++i) {
                const size_t camera = Plays(c.pace) ? size_t(i) : size_t(i + i % 2) % m_urls.size();
                ViewPart(items.U32(kCameraId + uint32_t(i)), m_urls[camera]);
            }
            controller.SendRecord(uint16_t(Views() - 1), kMsgSurfReinit, items.Data());
        } else if (c.end == End::LinkLost) {
            controller.DropClient();
        }
    }

    // A record that changes the tree (a small surf added to the page) and
    // a ping behind it: the milliseconds until the echo, or -1.
    int TreeChangeEchoMs(uint32_t surfId)
    {
        RecordWriter item;
        kestrel_e2e::SurfRecord(item.U32(kPageId), surfId, kSurfRect, 10, 400, 20, 20);
        kestrel_e2e::ColorBytes(kestrel_e2e::ColorBytes(item, 0x00FF00), 0x00FF00).U8(0);
        RecordWriter ping;
        ping.U32(++m_pings).U32(0x70696E67);
        const Clock::time_point sent = Clock::now();
        controller.SendRecord(0, kMsgTreeAppend, item.Data());
        controller.SendRecord(0, kMsgPing, ping.Data());
        if (!controller.WaitForRecord(kMsgPing, kEventLimitMs, nullptr, int(m_pings)))
            return -1;
        return MsSince(sent);
    }

    // The tree changes that follow the stop, one after another as each
    // echo comes, for a few seconds.
    void WatchEchoes(const char* name)
    {
        Echoes echoes;
        const Clock::time_point stopped = Clock::now();
        for (uint32_t id = 100; MsSince(stopped) < kWatchMs * kSlowdown; ++id) {
            const int ms = TreeChangeEchoMs(id);
            ASSERT_GE(ms, 0) << "no echo behind tree change " << id;
            echoes.ms.push_back(ms);
        }
        std::fprintf(stderr, "%s: %zu echoes after the stop: first %d ms, median %d ms, longest %d ms, %d over 1 s\n",
                     name, echoes.ms.size(), echoes.ms.front(), echoes.Median(), echoes.Longest(),
                     echoes.OverOneSecond());
        EXPECT_LE(echoes.Longest(), kEchoLimitMs) << "a tree change waited for the views' cameras";
    }

    // Every camera has had its TEARDOWN, within limitMs of the stop,
    // naming the session the camera set up.
    void ExpectTeardowns(int limitMs)
    {
        EXPECT_TRUE(kestrel_test::PollUntil(
            limitMs,
            [&] {
                for (const auto& camera : m_cameras)
                    if (camera->Count("TEARDOWN") == 0)
                        return false;
                return true;
            },
            kestrel_test::PollPause(20)))
            << "a playing session ended without its TEARDOWN";
        int teardowns = 0;
        for (const auto& camera : m_cameras) {
            teardowns += camera->Count("TEARDOWN") > 0 ? 1 : 0;
            for (const std::string& request : camera->Requests()) {
                if (request.rfind("TEARDOWN ", 0) == 0) {
                    EXPECT_NE(request.find("\r\nSession: 4711\r\n"), std::string::npos) << request;
                }
            }
        }
        std::fprintf(stderr, "%s: %d of %zu cameras got a TEARDOWN\n", GetParam().name, teardowns, m_cameras.size());
    }

    // A record read again while playing: the new session plays on, at
    // every camera, whether its PLAY came before the old session's
    // TEARDOWN or after it; the view reports itself inactive for the
    // record, then active with the new session's pictures, and nothing of
    // the old session in between or after.
    void ExpectNewSessionsPlay()
    {
        int playFirst = 0;
        for (const auto& camera : m_cameras) {
            ASSERT_TRUE(kestrel_test::PollUntil(
                kEventLimitMs, [&] { return camera->Count("PLAY") >= 2; }, kestrel_test::PollPause(20)))
                << "the record read again never played";
            const std::vector<Clock::time_point> plays = camera->Arrivals("PLAY");
            const std::vector<Clock::time_point> teardowns = camera->Arrivals("TEARDOWN");
            ASSERT_FALSE(teardowns.empty());
            playFirst += plays[1] < teardowns[0] ? 1 : 0;
            const int sent = camera->PicturesSent();
            EXPECT_TRUE(kestrel_test::PollUntil(
                kEventLimitMs, [&] { return camera->PicturesSent() >= sent + 25; }, kestrel_test::PollPause(20)))
                << "the new session stopped with the old one";
            EXPECT_EQ(camera->Count("TEARDOWN"), 1) << "the new session was torn down";
        }
        std::fprintf(stderr, "%s: the new session's PLAY came before the old one's TEARDOWN at %d of %d cameras\n",
                     GetParam().name, playFirst, kViews);
        const std::vector<uint32_t> inactiveThenActive = {0, 1};
        EXPECT_TRUE(kestrel_test::PollUntil(
            kEventLimitMs,
            [&] {
                for (const std::vector<uint32_t>& states : StatesSince(m_recordsBeforeStop))
                    if (states != inactiveThenActive)
                        return false;
                return true;
            },
            kestrel_test::PollPause(20)))
            << "the state reports after the record are not inactive, then active";
    }

    // Until the viewer has gone, its closed-link box answered as a user
    // would.
    bool DismissAndWaitExit(int* code)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kEventLimitMs);
        while (Clock::now() < deadline) {
            if (viewer.WaitExit(200, code))
                return true;
            desk->DismissBoxes("");
            desk->DismissBoxes("MORV Viewer");
        }
        return false;
    }

    // The program's end: asked for (SIGTERM, the window's close), or the
    // box of a lost link answered. In order and soon, no thread left: a
    // look-up and a connect end with their stop as any other wait.
    void ExpectOrderlyEnd(const StopCase& c)
    {
        const Clock::time_point asked = Clock::now();
        int code = -1;
        if (c.end == End::LinkLost) {
            ASSERT_TRUE(kestrel_test::PollUntil(
                kEventLimitMs, [&] { return LogLines("The Connection to the System has been Closed") > 0; },
                kestrel_test::PollPause(20)))
                << "no closed-link box";
            std::fprintf(stderr, "%s: the closed-link box came %d ms after the link closed\n", c.name, MsSince(asked));
            const Clock::time_point answered = Clock::now();
            ASSERT_TRUE(DismissAndWaitExit(&code)) << "the viewer did not end after the link closed";
            std::fprintf(stderr, "%s: the viewer ended %d ms after its box was answered, status %d\n", c.name,
                         MsSince(answered), code);
        } else {
            if (c.end != End::WindowClosed) {
                ASSERT_EQ(::kill(pid_t(viewer.GetPid()), SIGTERM), 0);
            } else {
                ASSERT_TRUE(kestrel_e2e::RunTool({kestrel_build::CloseWindowTool(), std::to_string(window)},
                                                 {"DISPLAY=" + display.Name()}, kEventLimitMs));
            }
            ASSERT_TRUE(viewer.WaitExit(kEventLimitMs, &code)) << "the viewer did not end";
            std::fprintf(stderr, "%s: the viewer ended %d ms after the request, status %d\n", c.name, MsSince(asked),
                         code);
            EXPECT_LE(MsSince(asked), kEndLimitMs);
        }
        // Not ended by its close limit's signal (nor by the sanitizer, which
        // checks for leaks at the end).
        EXPECT_EQ(code, 0);
        const std::string log = viewer.Log();
        EXPECT_NE(log.find("GL released, window closed"), std::string::npos);
        EXPECT_EQ(log.find("a camera view's thread still runs"), std::string::npos);
        EXPECT_EQ(log.find("a thread did not stop"), std::string::npos);
    }

    // Declared before the cameras, which stream it.
    kestrel_test::RtspCameraClip m_clip;
    std::vector<std::unique_ptr<RtspCamera>> m_cameras;
    std::vector<std::unique_ptr<FullListener>> m_listeners;
    SilentNameServer m_nameServer;
    std::vector<std::string> m_urls;
    // What the controller had received when the stop went.
    size_t m_recordsBeforeStop = 0;
};

TEST_P(CameraStopE2E, TheViewerGoesOn)
{
    const StopCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartCameras(c.pace));
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(SendViews());
    ASSERT_NO_FATAL_FAILURE(WaitUntilWaiting(c.pace));

    ASSERT_NO_FATAL_FAILURE(SendStop(c));
    if (c.end == End::Discarded || c.end == End::ReadAgain) {
        ASSERT_NO_FATAL_FAILURE(WatchEchoes(c.name));
    }
    if (SetsUp(c.pace) && c.end != End::Sigterm && c.end != End::WindowClosed) {
        // A lost link's box is still unanswered: the sessions end all the
        // same.
        ASSERT_NO_FATAL_FAILURE(ExpectTeardowns(c.end == End::LinkLost ? kLinkLostTeardownLimitMs : kEventLimitMs));
    }
    if (c.pace == Pace::PlayingUdp && c.end == End::ReadAgain) {
        ASSERT_NO_FATAL_FAILURE(ExpectNewSessionsPlay());
    }
    if (c.end != End::LinkLost) {
        ASSERT_TRUE(viewer.IsRunning());
    }
    ExpectOrderlyEnd(c);
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraStopE2E,
    ::testing::Values(StopCase{"DiscardedByteASecond", Pace::ByteASecond, End::Discarded},
                      StopCase{"DiscardedSilent", Pace::Silent, End::Discarded},
                      StopCase{"DiscardedPlaying", Pace::Playing, End::Discarded},
                      StopCase{"ReadAgainByteASecond", Pace::ByteASecond, End::ReadAgain},
                      StopCase{"ReadAgainSilent", Pace::Silent, End::ReadAgain},
                      StopCase{"ReadAgainLookUpHangs", Pace::LookUpHangs, End::ReadAgain},
                      StopCase{"LinkLostByteASecond", Pace::ByteASecond, End::LinkLost},
                      StopCase{"DiscardedPlayingUdp", Pace::PlayingUdp, End::Discarded},
                      StopCase{"DisabledAndDiscardedQuietUdp", Pace::QuietUdp, End::Discarded, Before::Disabled},
                      StopCase{"HiddenAndDiscardedQuietUdp", Pace::QuietUdp, End::Discarded, Before::Hidden},
                      StopCase{"DisabledAndLinkLostQuietUdp", Pace::QuietUdp, End::LinkLost, Before::Disabled},
                      StopCase{"LinkLostPlayingUdp", Pace::PlayingUdp, End::LinkLost},
                      StopCase{"DiscardedPlayUnanswered", Pace::PlayUnanswered, End::Discarded},
                      StopCase{"ReadAgainPlayingUdp", Pace::PlayingUdp, End::ReadAgain},
                      StopCase{"SigtermByteASecond", Pace::ByteASecond, End::Sigterm},
                      StopCase{"WindowClosedSilent", Pace::Silent, End::WindowClosed},
                      StopCase{"SigtermNeverAccepts", Pace::NeverAccepts, End::Sigterm}),
    [](const ::testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

} // namespace
