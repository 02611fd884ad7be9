// Every RTSP session the viewer opens ends with its TEARDOWN, whatever the
// camera does, and an ending session holds nothing for long:
// - the audio receiver playing a camera's sound (RTSP_AUDIO_COMMAND with
//   the RTSP context), stopped by a stop record, by a new start, by the
//   controller's link lost (its box left unanswered), between the SETUP
//   and PLAY answers, and while the SETUP answer is half sent: every
//   session the camera answered with a Session id gets a TEARDOWN naming
//   it within 3 s, at a camera of the tests' own that records its
//   requests and at GStreamer's server (behind a proxy that records
//   them). Before, the stop aborted the client and no TEARDOWN went at
//   all; a stop during the SETUP answer never learnt the Session id;
// - a camera that plays (over the RTSP connection or over UDP) and never
//   answers TEARDOWN: after its view's record is read again (20117), or
//   its page sent again with the same ids, the view plays again within
//   5 s. Before, the next session waited for the old one's TEARDOWN
//   answer: 60-62 s over TCP (the stream's bytes kept the silence limit
//   from running out), 10 s over UDP;
// - pages sent anew with new view ids every 100 ms for 30 s, over that
//   camera (4 and 16 views, TCP and UDP): threads and open files at the
//   peak stay within a few dozen of what they were before, and the last
//   page's views play. Before, each old view's thread stayed in its
//   TEARDOWN wait: 4 views went from 9 to 327 threads and 19 to 655 open
//   files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camera_view_test.h"
#include "process_usage.h"
#include "support/e2e_codes.h"
#include "support/gst_rtsp_server.h"
#include "support/media_files.h"
#include "support/poll.h"
#include "support/rtsp_camera.h"
#include "support/rtsp_proxy.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::kSlowdown;
using kestrel_e2e::Usage;
using kestrel_e2e::UsageOf;
using kestrel_test::RecordWriter;
using kestrel_test::RtspCamera;
using Clock = std::chrono::steady_clock;

// Every session ended gets its TEARDOWN within this of the stop: a SETUP
// answer on its way is read for 2 s at most first.
constexpr int kTeardownLimitMs = 3000 * kSlowdown;
// A view whose camera never answers TEARDOWN plays again within this of
// its record (the old session's end waits 2 s for the answer).
constexpr int kPlaysAgainLimitMs = 5000 * kSlowdown;
// The profile's transports.
constexpr int kTransportUdp = 0;
constexpr int kTransportInterleaved = 1;
// The session id of the tests' camera.
constexpr char kCameraSession[] = "4711";
// A SETUP answer half sent: its status line, then the rest this much later.
constexpr int kSetupPauseMs = 1500;

int MsSince(Clock::time_point t)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The value of a header line in an RTSP message ("" when missing), without
// the parameters after ';'.
std::string HeaderValue(const std::string& message, const std::string& name)
{
    const size_t at = message.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return {};
    size_t from = at + 3 + name.size();
    while (from < message.size() && message[from] == ' ')
        ++from;
    const size_t end = message.find_first_of(";\r\n", from);
    return message.substr(from, end - from);
}

// ---- the audio receiver's sessions ----------------------------------------

enum class AudioStop { StopRecord, NewStart, LinkLost, BetweenSetupAndPlay, SetupHalfSent };

struct AudioCase {
    const char* name;
    AudioStop stop;
    bool gstreamer; // GStreamer's server behind a recording proxy, else the tests' camera
};

void PrintTo(const AudioCase& c, std::ostream* os)
{
    *os << c.name;
}

// What GStreamer's server was asked and answered, through the proxy: the
// session ids its SETUP answers named, in order, the ids the TEARDOWNs
// named, and whether a PLAY was answered.
class ServerLog {
public:
    bool OnRequest(const std::string& request)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (request.rfind("TEARDOWN ", 0) == 0)
            m_teardowns.push_back(HeaderValue(request, "Session"));
        return false; // passed on
    }
    void OnReply(const std::string& reply)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const std::string session = HeaderValue(reply, "Session");
        if (!session.empty() && !HeaderValue(reply, "Transport").empty())
            m_setUp.push_back(session);
        if (!HeaderValue(reply, "RTP-Info").empty())
            ++m_played;
    }
    std::vector<std::string> SetUp()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_setUp;
    }
    std::vector<std::string> Teardowns()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_teardowns;
    }
    int Played()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_played;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_setUp;
    std::vector<std::string> m_teardowns;
    int m_played = 0;
};

class AudioSessionEndE2E : public kestrel_e2e::ViewerTest, public ::testing::WithParamInterface<AudioCase> {
protected:
    AudioSessionEndE2E() : ViewerTest("kestrel-e2e-audio-ending") {}

    void SetUp() override
    {
        const AudioCase& c = GetParam();
        if (c.gstreamer) {
            m_server = std::make_unique<kestrel_test::GstRtspServer>("h264_pcmu", "none");
            ASSERT_TRUE(m_server->Started());
            m_proxy = std::make_unique<kestrel_test::RtspProxy>(
                m_server->Port(), [this](const std::string& request, std::string*) { return m_log.OnRequest(request); },
                [this](std::string* reply) { m_log.OnReply(*reply); });
            m_url = m_proxy->Url();
        } else {
            if (!kestrel_test::HaveTool("ffmpeg"))
                GTEST_SKIP() << "ffmpeg not installed";
            m_clip = kestrel_test::MakeRtspCameraClip(false, true);
            ASSERT_FALSE(m_clip.payloads.empty()) << "no clip";
            RtspCamera::Options options;
            if (c.stop == AudioStop::BetweenSetupAndPlay) {
                options.unansweredMethod = "PLAY";
            } else if (c.stop == AudioStop::SetupHalfSent) {
                options.timedMethod = "SETUP";
                options.pauseAfterLine = 1;
                options.linePauseMs = kSetupPauseMs;
            }
            m_camera = std::make_unique<RtspCamera>(m_clip, options);
            ASSERT_TRUE(m_camera->Started());
            m_url = m_camera->Url();
        }
        ASSERT_NO_FATAL_FAILURE(StartViewer());
    }

    // RTSP_AUDIO_COMMAND start: the RTSP context, the camera's URL (the
    // tests' camera: its one track named; GStreamer's: none named, the
    // sound stream is found), mu-law at 8 kHz, RTP in the RTSP connection.
    void Start()
    {
        RecordWriter w;
        w.U32(1);
        w.Str8(m_url).Str8(GetParam().gstreamer ? "" : m_url + "/stream=0").Str8("").Str8("").Str8("");
        w.U32(5).U32(uint32_t(kTransportInterleaved)).U32(0);
        w.U32(0).U32(0).U32(0).U32(0).U32(8);
        w.U32(0); // no byte block
        w.U32(4).U32(5).U32(0);
        const uint8_t noPeer[32] = {};
        w.Bytes(noPeer, sizeof noPeer);
        w.U32(0).U32(0);
        w.U32(100);
        controller.SendRecord(0, kMsgAudioCommand, w.Data());
    }

    void Stop()
    {
        RecordWriter w;
        w.U32(0);
        controller.SendRecord(0, kMsgAudioCommand, w.Data());
    }

    // Sessions the camera has answered PLAY for.
    int Played() { return m_camera ? m_camera->Count("PLAY") : m_log.Played(); }

    // The session is where the case stops it: playing (the camera streams,
    // GStreamer has answered PLAY), its PLAY asked and never answered, or
    // its SETUP asked and half answered.
    bool ReadyToStop()
    {
        switch (GetParam().stop) {
        case AudioStop::BetweenSetupAndPlay:
            return m_camera->Count("PLAY") > 0;
        case AudioStop::SetupHalfSent:
            return m_camera->Count("SETUP") > 0;
        default:
            return m_camera ? m_camera->Count("PLAY") > 0 && m_camera->PicturesSent() >= 10 : m_log.Played() > 0;
        }
    }

    // The session ids answered and the ids torn down.
    std::vector<std::string> SetUpIds()
    {
        if (!m_camera)
            return m_log.SetUp();
        // Every SETUP is answered with the camera's one id.
        return std::vector<std::string>(size_t(m_camera->Count("SETUP")), kCameraSession);
    }
    std::vector<std::string> TornDownIds()
    {
        if (!m_camera)
            return m_log.Teardowns();
        std::vector<std::string> ids;
        for (const std::string& request : m_camera->Requests())
            if (request.rfind("TEARDOWN ", 0) == 0)
                ids.push_back(HeaderValue(request, "Session"));
        return ids;
    }

    // Each of the first `sessions` ids answered has had a TEARDOWN naming
    // it (a camera that names one id for all: as many TEARDOWNs).
    bool AllTornDown(size_t sessions)
    {
        const std::vector<std::string> setUp = SetUpIds();
        if (setUp.size() < sessions)
            return false;
        std::vector<std::string> tornDown = TornDownIds();
        for (size_t i = 0; i < sessions; ++i) {
            const auto it = std::find(tornDown.begin(), tornDown.end(), setUp[i]);
            if (it == tornDown.end())
                return false;
            tornDown.erase(it);
        }
        return true;
    }

    kestrel_test::RtspCameraClip m_clip;
    std::unique_ptr<RtspCamera> m_camera;
    std::unique_ptr<kestrel_test::GstRtspServer> m_server;
    ServerLog m_log;
    std::unique_ptr<kestrel_test::RtspProxy> m_proxy;
    std::string m_url;
};

TEST_P(AudioSessionEndE2E, EverySessionSetUpIsTornDown)
{
    const AudioCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start());
    // GStreamer's server needs a moment to start: the receiver tries again
    // until a session sets up.
    ASSERT_TRUE(kestrel_test::PollUntil(
        kEventLimitMs, [&] { return ReadyToStop(); },
        [this] {
            Ping();
            kestrel_test::PollPause(20)();
        }))
        << "the receiver never reached the point of its stop";
    const Clock::time_point stopped = Clock::now();
    if (c.stop == AudioStop::NewStart)
        Start();
    else if (c.stop == AudioStop::LinkLost)
        controller.DropClient();
    else
        Stop();
    // The sessions the stop ends: the one there was (a new start's session
    // plays on).
    const bool ended = kestrel_test::PollUntil(
        kTeardownLimitMs, [&] { return AllTornDown(1); }, kestrel_test::PollPause(10));
    const int ms = MsSince(stopped);
    std::printf("[ figures  ] %s: %zu session(s) set up, %zu TEARDOWN(s), the first %d ms after the stop\n", c.name,
                SetUpIds().size(), TornDownIds().size(), ms);
    EXPECT_TRUE(ended) << "a session set up was not torn down within " << kTeardownLimitMs << " ms";
    if (c.stop == AudioStop::NewStart) {
        // The new session plays, set up after the old one's TEARDOWN.
        EXPECT_TRUE(kestrel_test::PollUntil(
            kEventLimitMs, [&] { return Played() >= 2; },
            [this] {
                Ping();
                kestrel_test::PollPause(20)();
            }))
            << "the new start never played";
        if (m_camera) {
            const std::vector<Clock::time_point> setups = m_camera->Arrivals("SETUP");
            const std::vector<Clock::time_point> teardowns = m_camera->Arrivals("TEARDOWN");
            ASSERT_GE(setups.size(), 2u);
            ASSERT_FALSE(teardowns.empty());
            EXPECT_LT(teardowns[0], setups[1]) << "the new SETUP came before the old session's TEARDOWN";
        }
        EXPECT_EQ(TornDownIds().size(), 1u) << "the new session was torn down";
    }
}

const AudioCase kAudioCases[] = {
    {"CameraStopRecord", AudioStop::StopRecord, false},
    {"CameraNewStart", AudioStop::NewStart, false},
    {"CameraLinkLost", AudioStop::LinkLost, false},
    {"CameraBetweenSetupAndPlay", AudioStop::BetweenSetupAndPlay, false},
    {"CameraSetupHalfSent", AudioStop::SetupHalfSent, false},
    {"GStreamerStopRecord", AudioStop::StopRecord, true},
    {"GStreamerNewStart", AudioStop::NewStart, true},
    {"GStreamerLinkLost", AudioStop::LinkLost, true},
};

INSTANTIATE_TEST_SUITE_P(Stops, AudioSessionEndE2E, ::testing::ValuesIn(kAudioCases), kestrel_e2e::CaseName<AudioCase>);

// ---- a camera that never answers TEARDOWN ------------------------------------

// The latest state report (20217) of each view id in [first, first + n)
// from the record `from` on: -1 for none.
std::vector<int> LatestStates(kestrel_test::CTestController& controller, size_t from, uint32_t first, int n)
{
    std::vector<int> states(size_t(n), -1);
    const std::vector<kestrel_test::WireRecord> records = controller.GetRecords();
    for (size_t i = from; i < records.size(); ++i) {
        if (records[i].code != kMsgRtspState)
            continue;
        kestrel_test::RecordReader r(records[i].data);
        r.U32();
        const uint32_t id = r.U32();
        if (id >= first && id < first + uint32_t(n))
            states[id - first] = int(r.U32());
    }
    return states;
}

bool AllActive(const std::vector<int>& states)
{
    return std::all_of(states.begin(), states.end(), [](int s) { return s == 1; });
}

struct AgainCase {
    const char* name;
    int transport;
    bool pageAgain; // the page sent again with the same ids, else the record read again
};

void PrintTo(const AgainCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnansweredTeardownE2E : public kestrel_e2e::CameraViewTest, public ::testing::WithParamInterface<AgainCase> {
protected:
    UnansweredTeardownE2E() : CameraViewTest("kestrel-e2e-unanswered-teardown") {}

    // The camera view on the page (the views there were discarded first).
    void SendView(const std::string& url)
    {
        RecordWriter discard;
        discard.U32(kPageId);
        controller.SendRecord(0, kMsgDiscardChildren, discard.Data());
        RecordWriter items;
        kestrel_e2e::SurfRecord(items.U32(kPageId), kCameraId, kSurfCamera, kLeft, kTop, 320, 240, 0);
        StreamRecord(items, url, url + "/stream=0", 2, GetParam().transport);
        controller.SendRecord(0, kMsgTreeAppend, items.Data());
    }
};

TEST_P(UnansweredTeardownE2E, TheViewPlaysAgainSoon)
{
    const AgainCase& c = GetParam();
    kestrel_test::RtspCameraClip clip = kestrel_test::MakeRtspCameraClip(false, true);
    ASSERT_FALSE(clip.payloads.empty()) << "no clip";
    RtspCamera::Options options;
    options.unansweredMethod = "TEARDOWN";
    options.udp = c.transport == kTransportUdp;
    RtspCamera camera(clip, options);
    ASSERT_TRUE(camera.Started());
    const std::string url = camera.Url();
    RecordWriter page;
    kestrel_e2e::SurfRecord(page.U32(0), kPageId, kSurfRect, 0, 0, kWidth, kHeight);
    kestrel_e2e::ColorBytes(kestrel_e2e::ColorBytes(page, kPageColour), kPageColour).U8(0);
    controller.SendRecord(0, kMsgTreeAppend, page.Data());
    SendView(url);
    ASSERT_TRUE(kestrel_test::PollUntil(
        kWaitMs, [&] { return AllActive(LatestStates(controller, 0, kCameraId, 1)); }, kestrel_test::PollPause(20)))
        << "the view never played";

    const size_t from = controller.GetRecords().size();
    const Clock::time_point sent = Clock::now();
    if (c.pageAgain) {
        SendView(url);
    } else {
        RecordWriter items;
        StreamRecord(items.U32(kCameraId), url, url + "/stream=0", 2, c.transport);
        controller.SendRecord(0, kMsgSurfReinit, items.Data());
    }
    // Playing again: the camera was asked to PLAY once more and the view
    // reports its pictures (the record made it report itself inactive).
    const bool again = kestrel_test::PollUntil(
        kEventLimitMs,
        [&] { return camera.Count("PLAY") >= 2 && AllActive(LatestStates(controller, from, kCameraId, 1)); },
        kestrel_test::PollPause(20));
    const int ms = MsSince(sent);
    std::printf("[ figures  ] %s: the view played again %d ms after the record; %d TEARDOWN(s) asked\n", c.name, ms,
                camera.Count("TEARDOWN"));
    ASSERT_TRUE(again) << "the view never played again";
    EXPECT_LE(ms, kPlaysAgainLimitMs);
    EXPECT_GE(camera.Count("TEARDOWN"), 1);
}

INSTANTIATE_TEST_SUITE_P(Cameras, UnansweredTeardownE2E,
                         ::testing::Values(AgainCase{"ReadAgainTcp", kTransportInterleaved, false},
                                           AgainCase{"PageAgainTcp", kTransportInterleaved, true},
                                           AgainCase{"ReadAgainUdp", kTransportUdp, false},
                                           AgainCase{"PageAgainUdp", kTransportUdp, true}),
                         kestrel_e2e::CaseName<AgainCase>);

// ---- pages sent anew with new ids ------------------------------------------

// A page every this often, for this long.
constexpr int kPageEveryMs = 100;
constexpr int kPagesForMs = 30000;

struct PagesCase {
    const char* name;
    int views;
    int transport;
};

void PrintTo(const PagesCase& c, std::ostream* os)
{
    *os << c.name;
}

class PagesAnewE2E : public kestrel_e2e::CameraViewTest, public ::testing::WithParamInterface<PagesCase> {
protected:
    PagesAnewE2E() : CameraViewTest("kestrel-e2e-pages-anew") {}

    // The page's views, ids from `first` on, replacing the views there were.
    void SendViews(uint32_t first, const std::string& url)
    {
        const PagesCase& c = GetParam();
        RecordWriter discard;
        discard.U32(kPageId);
        controller.SendRecord(0, kMsgDiscardChildren, discard.Data());
        RecordWriter items;
        for (int i = 0; i < c.views; ++i) {
            kestrel_e2e::SurfRecord(items.U32(kPageId), first + uint32_t(i), kSurfCamera, 10 + 160 * (i % 8),
                                    60 + 130 * (i / 8), 150, 120, 0);
            StreamRecord(items, url, url + "/stream=0", 2, c.transport);
        }
        controller.SendRecord(uint16_t(c.views - 1), kMsgTreeAppend, items.Data());
    }
};

TEST_P(PagesAnewE2E, ThreadsAndFilesStayNearTheBase)
{
    const PagesCase& c = GetParam();
    kestrel_test::RtspCameraClip clip = kestrel_test::MakeRtspCameraClip(false, true);
    ASSERT_FALSE(clip.payloads.empty()) << "no clip";
    RtspCamera::Options options;
    options.unansweredMethod = "TEARDOWN";
    options.udp = c.transport == kTransportUdp;
    RtspCamera camera(clip, options);
    ASSERT_TRUE(camera.Started());
    const std::string url = camera.Url();

    RecordWriter page;
    kestrel_e2e::SurfRecord(page.U32(0), kPageId, kSurfRect, 0, 0, kWidth, kHeight);
    kestrel_e2e::ColorBytes(kestrel_e2e::ColorBytes(page, kPageColour), kPageColour).U8(0);
    controller.SendRecord(0, kMsgTreeAppend, page.Data());
    uint32_t first = 100;
    SendViews(first, url);
    ASSERT_TRUE(kestrel_test::PollUntil(
        kWaitMs, [&] { return AllActive(LatestStates(controller, 0, first, c.views)); }, kestrel_test::PollPause(50)))
        << "the first page's views never played";
    const long pid = viewer.GetPid();
    const Usage base = UsageOf(pid);
    ASSERT_GT(base.threads, 0);

    Usage peak = base;
    int pages = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    // The echo behind each page: a page goes when the one two before it
    // was read, so that a viewer slower than the pages (a page of views
    // costs it more than 100 ms on a loaded machine) is never far behind.
    std::vector<uint32_t> echoes;
    while (MsSince(start) < kPagesForMs) {
        if (echoes.size() >= 2) {
            ASSERT_TRUE(controller.WaitForRecord(kMsgPing, kEventLimitMs, nullptr, int(echoes[echoes.size() - 2])))
                << "page " << pages - 1 << " was never read";
        }
        first += uint32_t(c.views);
        SendViews(first, url);
        Ping();
        echoes.push_back(m_pings);
        ++pages;
        kestrel_e2e::KeepPeak(&peak, UsageOf(pid));
        // The pages' pace, whatever the viewer does with them.
        next = std::max(next + std::chrono::milliseconds(kPageEveryMs), Clock::now());
        std::this_thread::sleep_until(next);
    }
    const int sendingMs = MsSince(start);
    ASSERT_NO_FATAL_FAILURE(Sync());
    const int readMs = MsSince(start);
    const Clock::time_point last = Clock::now();
    const bool plays = kestrel_test::PollUntil(
        kEventLimitMs,
        [&] {
            kestrel_e2e::KeepPeak(&peak, UsageOf(pid));
            return AllActive(LatestStates(controller, 0, first, c.views));
        },
        kestrel_test::PollPause(50));
    const Usage after = UsageOf(pid);
    std::printf("[ figures  ] %s: %d pages sent in %d ms, read by %d ms; base %d threads, %d open files, RSS %ld kB; "
                "peak %d threads, %d open files, RSS %ld kB; the last page played %d ms after it was read; then %d "
                "threads, %d files; %d sessions played, %d TEARDOWNs asked\n",
                c.name, pages, sendingMs, readMs, base.threads, base.files, base.rssKb, peak.threads, peak.files,
                peak.rssKb, MsSince(last), after.threads, after.files, camera.Count("PLAY"), camera.Count("TEARDOWN"));
    EXPECT_TRUE(plays) << "the last page's views do not play";
    // The views of the page in play are in the base; besides them, two
    // pages' views in transit (the new page's being set up while the
    // replaced page's are stopped: on two busy cores their threads
    // overlap), at most 16 sessions waiting for their TEARDOWN's answer
    // (each ended session's thread; its RTSP socket and the stop's wake,
    // and over UDP its RTP and RTCP sockets), and a few the program opens
    // itself. Before, every page's views stayed: hundreds of threads.
    const int ending = 16;
    EXPECT_LE(peak.threads, base.threads + 2 * c.views + ending + 8);
    const int perSession = c.transport == kTransportUdp ? 4 : 2;
    EXPECT_LE(peak.files, base.files + perSession * (2 * c.views + ending) + 16);
}

INSTANTIATE_TEST_SUITE_P(Pages, PagesAnewE2E,
                         ::testing::Values(PagesCase{"FourViewsTcp", 4, kTransportInterleaved},
                                           PagesCase{"FourViewsUdp", 4, kTransportUdp},
                                           PagesCase{"SixteenViewsTcp", 16, kTransportInterleaved},
                                           PagesCase{"SixteenViewsUdp", 16, kTransportUdp}),
                         kestrel_e2e::CaseName<PagesCase>);

} // namespace
