// Camera views whose names resolve at once beside views whose names hang.
// A name server of the test's own never answers (30 s a try, three tries,
// as a resolver behind a dead link waits); the hosts file names three
// cameras that play. The first plays on a page where nothing else waits:
// the baseline. Then 24 views on names that hang, each its own name; a
// view of the second camera added after them plays within 2 s of the
// baseline, and so does one of the third camera added after the hanging
// views were discarded (their look-ups left by every caller, still in the
// resolver). Before, look-ups ran on 16 shared threads and further names
// waited for one: the camera played 87 s late, as long behind discarded
// views. Meanwhile the viewer's threads and open files stay within what
// the views and their look-ups hold, look-up threads within their bound,
// and SIGTERM ends the program at once.
//
// The test runs itself again in a network namespace of its own, where the
// name server takes port 53 and nothing reaches the machine's network.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "camera_view_test.h"
#include "own_network.h"
#include "process_usage.h"
#include "platform/os/name_lookup.h"
#include "support/e2e_codes.h"
#include "support/media_files.h"
#include "support/poll.h"
#include "support/rtsp_camera.h"
#include "unreachable_cameras.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::kSlowdown;
using kestrel_e2e::SilentNameServer;
using kestrel_test::RecordWriter;
using kestrel_test::RtspCamera;
using Clock = std::chrono::steady_clock;

// Views on names that hang: more than the 16 look-up threads there were.
constexpr int kHanging = 24;
// How much later than the baseline a camera beside them may play.
constexpr int kLateMs = 2000 * kSlowdown;
// From SIGTERM to the program's last step of its own (its GL released),
// and to its end, the sanitizer's checks at exit included (seconds on a
// busy machine): far below the resolver's 90 s, so no look-up holds it.
constexpr int kEndMs = 2000 * kSlowdown;
constexpr int kExitLimitMs = 20000 * kSlowdown;

// The cameras the hosts file names, in the order they are viewed.
const char* const kHostsNames[] = {"porch.cameras.lan", "yard.cameras.lan", "gate.cameras.lan"};
constexpr int kNamed = int(sizeof kHostsNames / sizeof kHostsNames[0]);

// The hanging views sit in a container of their own, so that they can be
// discarded while the named views stay.
constexpr uint32_t kHangingBox = 2;
constexpr uint32_t kNamedId = 10;
constexpr uint32_t kHangingId = 100;

// The viewer's threads, those of them that look names up, and its open
// files.
struct Usage {
    int threads = 0;
    int lookups = 0;
    int files = 0;
};

Usage UsageOf(long pid)
{
    const kestrel_e2e::Usage held = kestrel_e2e::UsageOf(pid);
    Usage u;
    u.threads = held.threads;
    u.files = held.files;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    while (d != nullptr) {
        const dirent* e = ::readdir(d);
        if (e == nullptr)
            break;
        std::string name;
        if (e->d_name[0] != '.' && std::getline(std::ifstream(tasks + "/" + e->d_name + "/comm"), name) &&
            name == "NameLookup")
            ++u.lookups;
    }
    if (d != nullptr)
        ::closedir(d);
    return u;
}

int MsSince(Clock::time_point t)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class CameraNamesE2E : public kestrel_e2e::CameraViewTest {
protected:
    CameraNamesE2E() : CameraViewTest("kestrel-camera-names-e2e") {}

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
        // The hosts file of the viewer's namespace names the playing
        // cameras; it is bound over the system's after the name server's
        // files, inside the namespace their wrapper makes.
        const std::string folder = m_temp.Path().string();
        const std::string hosts = folder + "/hosts";
        {
            std::ofstream file(hosts);
            file << "127.0.0.1 localhost\n";
            for (const char* name : kHostsNames)
                file << "127.0.0.1 " << name << "\n";
        }
        std::vector<std::string> wrapper = m_nameServer.Wrapper(folder, 3);
        for (const char* word :
             {"/bin/sh", "-c", "mount --bind \"$1\" /etc/hosts && shift && exec \"$@\"", "sh", hosts.c_str()})
            wrapper.push_back(word);
        viewer.SetWrapper(wrapper);
        ASSERT_NO_FATAL_FAILURE(StartViewer());

        m_clip = kestrel_test::MakeRtspCameraClip(false, true);
        ASSERT_FALSE(m_clip.payloads.empty()) << "no clip";
        for (int i = 0; i < kNamed; ++i) {
            m_cameras.push_back(std::make_unique<RtspCamera>(m_clip, RtspCamera::Options{}));
            ASSERT_TRUE(m_cameras.back()->Started());
        }
    }

    // The view's record at (left, top), 200 x 150, on its camera.
    void AddView(RecordWriter& items, uint32_t parent, uint32_t id, int left, int top, const std::string& url)
    {
        kestrel_e2e::SurfRecord(items.U32(parent), id, kSurfCamera, left, top, 200, 150, 0);
        StreamRecord(items, url, url + "/stream=0", 2, 1);
    }

    // The URL of named camera i: its name, the camera's port.
    std::string NamedUrl(int i)
    {
        const std::string url = m_cameras[size_t(i)]->Url();
        const std::string dotted = "127.0.0.1";
        return url.substr(0, url.find(dotted)) + kHostsNames[i] + url.substr(url.find(dotted) + dotted.size());
    }

    // Adds the view of named camera i and returns the milliseconds from
    // its record to its report that it plays (-1: never within the limit).
    int PlayNamed(int i)
    {
        RecordWriter items;
        AddView(items, kPageId, kNamedId + uint32_t(i), 20 + 220 * i, 20, NamedUrl(i));
        const size_t from = controller.GetRecords().size();
        const Clock::time_point sent = Clock::now();
        controller.SendRecord(0, kMsgTreeAppend, items.Data());
        const bool played = kestrel_test::PollUntil(
            3 * kEventLimitMs, [&] { return Active(from, kNamedId + uint32_t(i)); }, kestrel_test::PollPause(5));
        return played ? MsSince(sent) : -1;
    }

    // A report since record `from` that view id plays.
    bool Active(size_t from, uint32_t id)
    {
        const std::vector<kestrel_test::WireRecord> records = controller.GetRecords();
        for (size_t i = from; i < records.size(); ++i) {
            if (records[i].code != kMsgRtspState)
                continue;
            kestrel_test::RecordReader r(records[i].data);
            r.U32();
            if (r.U32() == id && r.U32() == 1)
                return true;
        }
        return false;
    }

    kestrel_test::RtspCameraClip m_clip;
    std::vector<std::unique_ptr<RtspCamera>> m_cameras;
    SilentNameServer m_nameServer;
};

TEST_F(CameraNamesE2E, ANamedCameraPlaysBesideNamesThatHang)
{
    if (!kestrel_e2e::InOwnNetwork()) {
        kestrel_e2e::RunInOwnNetwork(kestrel_e2e::kStartLimitMs + 12 * kEventLimitMs);
        return;
    }
    {
        RecordWriter items;
        kestrel_e2e::SurfRecord(items.U32(0), kPageId, kSurfRect, 0, 0, kWidth, kHeight);
        kestrel_e2e::ColorBytes(kestrel_e2e::ColorBytes(items, kPageColour), kPageColour).U8(0);
        kestrel_e2e::SurfRecord(items.U32(kPageId), kHangingBox, kSurfRect, 0, 200, kWidth, kHeight - 200);
        kestrel_e2e::ColorBytes(kestrel_e2e::ColorBytes(items, kPageColour), kPageColour).U8(0);
        controller.SendRecord(1, kMsgTreeAppend, items.Data());
        ASSERT_NO_FATAL_FAILURE(Sync());
    }
    const long pid = viewer.GetPid();
    const int baselineMs = PlayNamed(0);
    ASSERT_GE(baselineMs, 0) << "the camera the hosts file names never played";
    const Usage base = UsageOf(pid);
    std::printf("[ figures  ] baseline: %s played %d ms after its record; %d threads, %d open files\n", kHostsNames[0],
                baselineMs, base.threads, base.files);

    // The views on names that hang, each its own name, all at once.
    {
        RecordWriter items;
        for (int i = 0; i < kHanging; ++i)
            AddView(items, kHangingBox, kHangingId + uint32_t(i), 10 + 150 * (i % 8), 210 + 160 * (i / 8),
                    "rtsp://cam" + std::to_string(i) + ".hangs.cameras.lan/live");
        controller.SendRecord(uint16_t(kHanging - 1), kMsgTreeAppend, items.Data());
        ASSERT_NO_FATAL_FAILURE(Sync());
    }
    // Every hanging name is asked for: none waits for another either.
    ASSERT_TRUE(kestrel_test::PollUntil(
        kEventLimitMs, [&] { return m_nameServer.Queries() >= kHanging; }, kestrel_test::PollPause(20)))
        << "the name server was asked " << m_nameServer.Queries() << " times for " << kHanging << " names";

    const int besideMs = PlayNamed(1);
    const Usage beside = UsageOf(pid);
    std::printf("[ figures  ] beside %d names that hang: %s played %d ms after its record; %d threads (%d looking "
                "names up), %d open files\n",
                kHanging, kHostsNames[1], besideMs, beside.threads, beside.lookups, beside.files);
    EXPECT_GE(besideMs, 0) << "never played";
    EXPECT_LE(besideMs, baselineMs + kLateMs) << "the named camera waited behind the names that hang";

    // The hanging views discarded: their look-ups run on, left by all.
    {
        RecordWriter discard;
        discard.U32(kHangingBox);
        controller.SendRecord(0, kMsgDiscardChildren, discard.Data());
        ASSERT_NO_FATAL_FAILURE(Sync());
    }
    const int afterMs = PlayNamed(2);
    const Usage after = UsageOf(pid);
    std::printf("[ figures  ] after %d views on names that hang were discarded: %s played %d ms after its record; "
                "%d threads (%d looking names up), %d open files; %d name queries\n",
                kHanging, kHostsNames[2], afterMs, after.threads, after.lookups, after.files, m_nameServer.Queries());
    EXPECT_GE(afterMs, 0) << "never played";
    EXPECT_LE(afterMs, baselineMs + kLateMs) << "the named camera waited behind look-ups left by every view";

    // Each hanging view holds its session's thread and a descriptor, its
    // name's look-up a thread and the resolver's socket (also once the view
    // is gone); each named view plays on a thread or two with its
    // connection and RTP sockets.
    for (const Usage& u : {beside, after}) {
        EXPECT_LE(u.threads, base.threads + 2 * kHanging + 2 * kNamed);
        EXPECT_LE(u.files, base.files + 2 * kHanging + 3 * kNamed + 4);
        EXPECT_LE(u.lookups, int(platform::kLookupThreads));
    }

    const Clock::time_point asked = Clock::now();
    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    int endMs = -1;
    int code = -1;
    EXPECT_TRUE(kestrel_test::PollUntil(
        kEventLimitMs,
        [&] {
            if (endMs < 0 && viewer.Log().find("GL released, window closed") != std::string::npos)
                endMs = MsSince(asked);
            return endMs >= 0;
        },
        kestrel_test::PollPause(5)))
        << "the viewer never came to its end";
    ASSERT_TRUE(viewer.WaitExit(kEventLimitMs, &code)) << "the viewer did not end";
    const int exitMs = MsSince(asked);
    std::printf("[ figures  ] SIGTERM with %d look-ups in the resolver: the viewer's end %d ms after it, its exit "
                "%d ms, status %d\n",
                after.lookups, endMs, exitMs, code);
    EXPECT_LE(endMs, kEndMs);
    EXPECT_LE(exitMs, kExitLimitMs);
    EXPECT_EQ(code, 0);
}

} // namespace
