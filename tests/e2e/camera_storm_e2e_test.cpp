// Storms of the records that start a camera view's work, one round every
// 50 ms: the views' records read again (20117), the views discarded and
// added again, and each view disabled and enabled again. The views' cameras
// never come to an answer, or play: four views on two camera names that a
// name server never answers (two views a name), a camera that never takes
// the connection, one that takes it and never answers, and two that play
// (over the RTSP connection, and over UDP). While the records come, the
// viewer's threads and open files stay within a few of what they were
// before the storm: a stop ends a view's look-up and its connect at once,
// a name is looked up once however many sessions wait for it, and a view
// has at most one thread that ends a session while the next waits. Before,
// each record left a thread stuck in its look-up and started the next at
// once, so threads and files grew with the record rate times the
// resolver's wait. After the storms the playing views play again and
// SIGTERM ends the program in order at once.
//
// The test runs itself again in a network namespace of its own, where the
// name server takes port 53 and nothing reaches the machine's network.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera_view_test.h"
#include "own_network.h"
#include "process_usage.h"
#include "support/e2e_codes.h"
#include "support/media_files.h"
#include "support/poll.h"
#include "support/rtsp_camera.h"
#include "unreachable_cameras.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::FullListener;
using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::kSlowdown;
using kestrel_e2e::SilentNameServer;
using kestrel_e2e::Usage;
using kestrel_e2e::UsageOf;
using kestrel_test::RecordWriter;
using kestrel_test::RtspCamera;
using Clock = std::chrono::steady_clock;

// A round of records this often, for this long a storm.
constexpr int kRoundMs = 50;
constexpr int kStormMs = 8000;
// A silent camera's answer would start this late: never, within a test.
constexpr int kSilenceMs = 600000;
// The program's end, its sanitizer's checks at exit included.
constexpr int kEndLimitMs = 6000 * kSlowdown;
constexpr uint32_t kPropEnabled = 0x20000;
constexpr int kTransportUdp = 0;
constexpr int kTransportInterleaved = 1;

// The views' cameras, in the order of the views.
enum class Kind { NeverResolves, NeverAccepts, NeverAnswers, Plays, PlaysUdp };
const Kind kKinds[] = {Kind::NeverResolves, Kind::NeverResolves, Kind::NeverResolves, Kind::NeverResolves,
                       Kind::NeverAccepts,  Kind::NeverAnswers,  Kind::Plays,         Kind::PlaysUdp};
constexpr int kViews = int(sizeof kKinds / sizeof kKinds[0]);
// The names no name server answers: two views on each.
const char* const kDeadNames[] = {"frontdoor.cameras.lan", "garage.cameras.lan"};

enum class Storm { ReadAgain, DiscardedAndAdded, DisabledAndEnabled };
struct StormCase {
    const char* name;
    Storm storm;
};
const StormCase kStorms[] = {{"read again", Storm::ReadAgain},
                             {"discarded and added again", Storm::DiscardedAndAdded},
                             {"disabled and enabled", Storm::DisabledAndEnabled}};

int MsSince(Clock::time_point t)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class CameraStormE2E : public kestrel_e2e::CameraViewTest {
protected:
    CameraStormE2E() : CameraViewTest("kestrel-camera-storm-e2e") {}

    void SetUp() override
    {
        // Outside, the test only starts itself inside.
        if (!kestrel_e2e::InOwnNetwork())
            return;
        ASSERT_TRUE(kestrel_e2e::BringLoopbackUp());
        if (!kestrel_test::HaveTool("ffmpeg"))
            GTEST_SKIP() << "ffmpeg not installed";
        std::string why;
        ASSERT_TRUE(m_nameServer.Start(&why)) << why;
        viewer.SetWrapper(m_nameServer.Wrapper(m_temp.Path().string()));
        ASSERT_NO_FATAL_FAILURE(StartViewer());
    }

    void StartCameras()
    {
        m_clip = kestrel_test::MakeRtspCameraClip(false, true);
        ASSERT_FALSE(m_clip.payloads.empty()) << "no clip";
        int dead = 0;
        for (Kind kind : kKinds) {
            if (kind == Kind::NeverResolves) {
                m_urls.push_back(std::string("rtsp://") + kDeadNames[dead++ % 2] + "/cam");
            } else if (kind == Kind::NeverAccepts) {
                m_listener = std::make_unique<FullListener>();
                ASSERT_TRUE(m_listener->Started());
                m_urls.push_back(m_listener->Url());
            } else {
                RtspCamera::Options options;
                if (kind == Kind::NeverAnswers) {
                    options.timedMethod = "OPTIONS";
                    options.answerDelayMs = kSilenceMs;
                }
                options.udp = kind == Kind::PlaysUdp;
                m_cameras.push_back(std::make_unique<RtspCamera>(m_clip, options));
                ASSERT_TRUE(m_cameras.back()->Started());
                m_urls.push_back(m_cameras.back()->Url());
            }
        }
    }

    RtspCamera& CameraOf(Kind kind)
    {
        size_t at = 0;
        for (Kind k : kKinds) {
            if (k == kind)
                break;
            at += k == Kind::NeverAnswers || k == Kind::Plays || k == Kind::PlaysUdp ? 1 : 0;
        }
        return *m_cameras[at];
    }

    static uint32_t ViewId(int i) { return kCameraId + uint32_t(i); }

    void ViewPart(RecordWriter& w, int i)
    {
        StreamRecord(w, m_urls[size_t(i)], m_urls[size_t(i)] + "/stream=0", 2,
                     kKinds[i] == Kind::PlaysUdp ? kTransportUdp : kTransportInterleaved);
    }

    // The views on the page, four a row.
    void AppendViews(RecordWriter& items)
    {
        for (int i = 0; i < kViews; ++i) {
            kestrel_e2e::SurfRecord(items.U32(kPageId), ViewId(i), kSurfCamera, 10 + 250 * (i % 4), 60 + 250 * (i / 4),
                                    240, 180, 0);
            ViewPart(items, i);
        }
    }

    void SendPage()
    {
        RecordWriter items;
        kestrel_e2e::SurfRecord(items.U32(0), kPageId, kSurfRect, 0, 0, kWidth, kHeight);
        kestrel_e2e::ColorBytes(kestrel_e2e::ColorBytes(items, kPageColour), kPageColour).U8(0);
        AppendViews(items);
        controller.SendRecord(uint16_t(kViews), kMsgTreeAppend, items.Data());
        ASSERT_NO_FATAL_FAILURE(Sync());
    }

    // One round of the storm's records, all in one go.
    void SendRound(Storm storm)
    {
        if (storm == Storm::ReadAgain) {
            RecordWriter items;
            for (int i = 0; i < kViews; ++i)
                ViewPart(items.U32(ViewId(i)), i);
            controller.SendRecord(uint16_t(kViews - 1), kMsgSurfReinit, items.Data());
        } else if (storm == Storm::DiscardedAndAdded) {
            RecordWriter discard;
            discard.U32(kPageId);
            controller.SendRecord(0, kMsgDiscardChildren, discard.Data());
            RecordWriter items;
            AppendViews(items);
            controller.SendRecord(uint16_t(kViews - 1), kMsgTreeAppend, items.Data());
        } else {
            for (uint32_t value : {0u, 1u}) {
                RecordWriter w;
                for (int i = 0; i < kViews; ++i)
                    w.U32(ViewId(i)).U32(kPropEnabled).U32(value).U32(0);
                controller.SendRecord(uint16_t(kViews - 1), kMsgSurfProperty, w.Data());
            }
        }
    }

    // The latest state report (20217) of each view since the record
    // `from`: -1 for none.
    std::vector<int> LatestStates(size_t from)
    {
        std::vector<int> states(kViews, -1);
        const std::vector<kestrel_test::WireRecord> records = controller.GetRecords();
        for (size_t i = from; i < records.size(); ++i) {
            if (records[i].code != kMsgRtspState)
                continue;
            kestrel_test::RecordReader r(records[i].data);
            r.U32();
            const uint32_t id = r.U32();
            if (id >= ViewId(0) && id < ViewId(kViews))
                states[id - ViewId(0)] = int(r.U32());
        }
        return states;
    }

    // Every view is at its camera: both names asked for, the camera that
    // never answers asked, every view's first session started, and the
    // playing views showing pictures.
    bool AtTheirCameras(size_t from)
    {
        const std::vector<int> states = LatestStates(from);
        for (int i = 0; i < kViews; ++i)
            if ((kKinds[i] == Kind::Plays || kKinds[i] == Kind::PlaysUdp) && states[size_t(i)] != 1)
                return false;
        return m_nameServer.Queries() >= 2 && CameraOf(Kind::NeverAnswers).Count("OPTIONS") > 0 &&
               LogLines("Starting RTSP run #1") >= kViews;
    }

    // The playing views play again after the storm: their cameras send
    // pictures and their latest reports say active.
    void ExpectPlayingAgain(const char* storm)
    {
        const int sentBefore = CameraOf(Kind::Plays).PicturesSent() + CameraOf(Kind::PlaysUdp).PicturesSent();
        EXPECT_TRUE(kestrel_test::PollUntil(
            kEventLimitMs,
            [&] {
                const std::vector<int> states = LatestStates(0);
                for (int i = 0; i < kViews; ++i)
                    if ((kKinds[i] == Kind::Plays || kKinds[i] == Kind::PlaysUdp) && states[size_t(i)] != 1)
                        return false;
                return CameraOf(Kind::Plays).PicturesSent() + CameraOf(Kind::PlaysUdp).PicturesSent() >=
                       sentBefore + 50;
            },
            kestrel_test::PollPause(50)))
            << "the playing views do not play after the storm of records " << storm;
    }

    kestrel_test::RtspCameraClip m_clip;
    std::vector<std::unique_ptr<RtspCamera>> m_cameras;
    std::unique_ptr<FullListener> m_listener;
    SilentNameServer m_nameServer;
    std::vector<std::string> m_urls;
};

TEST_F(CameraStormE2E, ThreadsAndOpenFilesStayFlat)
{
    if (!kestrel_e2e::InOwnNetwork()) {
        kestrel_e2e::RunInOwnNetwork(kestrel_e2e::kStartLimitMs + 8 * kEventLimitMs);
        return;
    }
    ASSERT_NO_FATAL_FAILURE(StartCameras());
    ASSERT_NO_FATAL_FAILURE(SendPage());
    ASSERT_TRUE(kestrel_test::PollUntil(
        kEventLimitMs, [&] { return AtTheirCameras(0); }, kestrel_test::PollPause(50)))
        << "the views never reached their cameras";
    const long pid = viewer.GetPid();
    const Usage base = UsageOf(pid);
    ASSERT_GT(base.threads, 0);
    std::printf("[ figures  ] before the storms: %d threads, %d open files, RSS %ld kB; %d name queries\n",
                base.threads, base.files, base.rssKb, m_nameServer.Queries());

    for (const StormCase& storm : kStorms) {
        Usage peak = base;
        int rounds = 0;
        const Clock::time_point start = Clock::now();
        Clock::time_point next = start;
        while (MsSince(start) < kStormMs) {
            SendRound(storm.storm);
            ++rounds;
            kestrel_e2e::KeepPeak(&peak, UsageOf(pid));
            // The storm's pace: a round every kRoundMs, whatever the
            // viewer does with them.
            next += std::chrono::milliseconds(kRoundMs);
            std::this_thread::sleep_until(next);
        }
        ASSERT_NO_FATAL_FAILURE(Sync());
        const Usage after = UsageOf(pid);
        std::printf("[ figures  ] records %s, %d rounds in %d ms: peak %d threads, %d open files, RSS %ld kB; "
                    "after it %d threads, %d open files; %d name queries so far\n",
                    storm.name, rounds, MsSince(start), peak.threads, peak.files, peak.rssKb, after.threads,
                    after.files, m_nameServer.Queries());
        // A view holds one thread that ends a session and one waiting
        // behind it at most (the thread in play is in the base already), and
        // the sockets of one session ending (RTSP, RTP, RTCP); the look-ups
        // are the two of the base.
        EXPECT_LE(peak.threads, base.threads + kViews + 4) << "threads grew with the records " << storm.name;
        EXPECT_LE(peak.files, base.files + 3 * kViews + 4) << "open files grew with the records " << storm.name;
        ExpectPlayingAgain(storm.name);
    }

    const Clock::time_point asked = Clock::now();
    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    int code = -1;
    ASSERT_TRUE(viewer.WaitExit(kEventLimitMs, &code)) << "the viewer did not end";
    const int endMs = MsSince(asked);
    std::printf("[ figures  ] SIGTERM after the storms: the viewer ended in %d ms, status %d\n", endMs, code);
    EXPECT_LE(endMs, kEndLimitMs);
    EXPECT_EQ(code, 0);
    const std::string log = viewer.Log();
    EXPECT_NE(log.find("GL released, window closed"), std::string::npos);
    EXPECT_EQ(log.find("a camera view's thread still runs"), std::string::npos);
    EXPECT_EQ(log.find("a thread did not stop"), std::string::npos);
}

} // namespace
