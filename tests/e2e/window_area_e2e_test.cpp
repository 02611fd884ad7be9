// What the window cannot show costs nothing, whatever rectangle the
// controller gives the root. Expanding rings (a surf drawn on its own
// clock) and a playing camera view, each in a holder wholly outside the
// 1024 x 576 window, then a 20118 that gives the root 4096 x 4096, which
// puts both inside the root's rectangle but still outside the window: the
// main loop's passes and the window's frames over 4 s stay as few as for
// the page without them, measured in the same run on the same viewer.
// The rings then brought into the window show that the counts see them.
//
// Passes are counted as the main thread's waits that ended (its voluntary
// context switches, about one a pass of its loop, from /proc); frames as
// the updates of the window's pixels the X server reports through its
// DAMAGE extension (one or more a frame shown, none between frames).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "camera_view_test.h"
#include "support/rtsp_camera.h"

namespace {

using namespace kestrel_e2e;
using kestrel_test::RecordWriter;
using kestrel_test::RtspCamera;
using Clock = std::chrono::steady_clock;

constexpr int kWatchMs = 4000;
constexpr uint32_t kBackdropId = 1;
constexpr uint32_t kRingsHolderId = 10;
constexpr uint32_t kRingsId = 11;
constexpr uint32_t kViewHolderId = 20;
constexpr uint32_t kViewId = 21;
constexpr int kSurfWaitRings = 45;
constexpr uint16_t kMsgSetRect0 = 20118;
// Outside the window, and inside the root once it is 4096 x 4096.
constexpr int kOutsideX = 2000;
// Passes and frames over the 4 s beyond those of the page alone: the tree
// frame a record brings, the keep-alive records, a busy machine's extra
// wakes. Drawn on their own clock the rings alone ask for one frame (and
// pass) every 30 ms, over a hundred in 4 s.
constexpr long kPassMargin = 24;
constexpr long kFrameMargin = 8;
// At rest the loop passes at most for a keep-alive record now and then.
// The idle passes that make GL programs start after 1 s without frames:
// a watch longer than that without passes sees them over.
constexpr int kStillWatchMs = 2500;
constexpr long kStillPasses = 5;

// One surf record with its children's count: 32-bit rectangles, the same in
// both layouts, full alpha.
RecordWriter& Record(RecordWriter& w, uint32_t id, int type, int children, int x, int y, int width, int height)
{
    w.U32(id).U32(uint32_t(type) | uint32_t(children) << 8 | 255u << 20 | 0x10000000u);
    for (int layout = 0; layout < 2; ++layout)
        w.U32(uint32_t(x)).U32(uint32_t(y)).U32(uint32_t(width)).U32(uint32_t(height));
    return w.U32(0);
}

// The updates of one window's pixels, as the X server's DAMAGE extension
// reports them (each drawing request that reaches the window).
class WindowUpdates {
public:
    ~WindowUpdates()
    {
        if (m_connection != nullptr)
            xcb_disconnect(m_connection);
    }

    // The extension's QueryVersion, which it needs first, and a damage
    // object on the window that reports every request's rectangles.
    bool Start(const std::string& display, uint32_t window)
    {
        m_connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(m_connection, &m_damage);
        if (ext == nullptr || !ext->present)
            return false;
        m_firstEvent = ext->first_event;
        struct {
            uint8_t major, minor;
            uint16_t length;
            uint32_t clientMajor, clientMinor;
        } version = {0, 0, 0, 1, 1};
        if (!Send(&version, sizeof version, 0, false))
            return false;
        struct {
            uint8_t major, minor;
            uint16_t length;
            uint32_t damage, drawable;
            uint8_t level, pad[3];
        } create = {0, 0, 0, xcb_generate_id(m_connection), window, 0 /* raw rectangles */, {}};
        return Send(&create, sizeof create, 1, true);
    }

    // The window's updates reported over the next `ms` (a request whose
    // damage takes several rectangles counts once); what came before is
    // dropped.
    long Count(int ms)
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_connection))
            std::free(e);
        long updates = 0;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        pollfd p = {xcb_get_file_descriptor(m_connection), POLLIN, 0};
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(m_connection)) {
                // DamageNotify; bit 7 of its level byte: more rectangles of
                // the same request follow.
                const uint8_t* bytes = reinterpret_cast<const uint8_t*>(e);
                if ((e->response_type & 0x7F) == m_firstEvent && !(bytes[1] & 0x80))
                    ++updates;
                std::free(e);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || xcb_connection_has_error(m_connection))
                return updates;
            ::poll(&p, 1, int(left));
        }
    }

private:
    // One request of the extension (the library sets its opcodes and
    // length); a reply, or the error check of a request without one, is
    // waited for.
    bool Send(void* request, size_t size, uint8_t minor, bool isVoid)
    {
        iovec parts[4] = {};
        parts[2].iov_base = request;
        parts[2].iov_len = size;
        const xcb_protocol_request_t protocol = {2, &m_damage, minor, uint8_t(isVoid ? 1 : 0)};
        const unsigned int sequence = xcb_send_request(m_connection, XCB_REQUEST_CHECKED, parts + 2, &protocol);
        if (sequence == 0)
            return false;
        xcb_generic_error_t* error = nullptr;
        if (isVoid) {
            error = xcb_request_check(m_connection, xcb_void_cookie_t{sequence});
        } else {
            std::free(xcb_wait_for_reply(m_connection, sequence, &error));
        }
        const bool ok = error == nullptr;
        std::free(error);
        return ok;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_extension_t m_damage = {"DAMAGE", 0};
    uint8_t m_firstEvent = 0;
};

// The main thread's waits that ended so far (its tid is the process id).
long MainThreadWaits(long pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::atol(line.c_str() + line.find(':') + 1);
    }
    return -1;
}

struct Cost {
    long passes = 0;
    long frames = 0;
};

class WindowAreaTest : public CameraViewTest {
protected:
    WindowAreaTest() : CameraViewTest("kestrel-window-area") {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CameraViewTest::SetUp());
        if (IsSkipped())
            return;
        ASSERT_TRUE(updates.Start(display.Name(), uint32_t(window))) << "no DAMAGE extension on the display";
        ASSERT_GE(MainThreadWaits(viewer.GetPid()), 0) << "the main thread's switches cannot be read";
    }

    // The main loop's passes and the window's frames over kWatchMs.
    Cost Watch(const char* what)
    {
        const long before = MainThreadWaits(viewer.GetPid());
        Cost cost;
        cost.frames = updates.Count(kWatchMs);
        cost.passes = MainThreadWaits(viewer.GetPid()) - before;
        std::printf("[ figures  ] %s: %.1f passes, %.1f frames a second\n", what, cost.passes * 1000.0 / kWatchMs,
                    cost.frames * 1000.0 / kWatchMs);
        return cost;
    }

    // Until the viewer is at rest: the first page's frames are over, and
    // so is the making of GL programs in idle passes that follows them
    // (once per run, held off while anything draws; it would count in
    // whichever watch it fell).
    ::testing::AssertionResult WaitUntilStill()
    {
        long passes = 0;
        const bool still = kestrel_test::PollUntil(
            kWaitMs,
            [&] {
                const long before = MainThreadWaits(viewer.GetPid());
                updates.Count(kStillWatchMs);
                passes = MainThreadWaits(viewer.GetPid()) - before;
                return passes <= kStillPasses;
            },
            [] {});
        if (still)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "never still: " << passes << " passes in " << kStillWatchMs << " ms";
    }

    void SetRect(uint32_t id, int x, int y, int width, int height)
    {
        RecordWriter w;
        w.U32(id).U32(uint32_t(x)).U32(uint32_t(y)).U32(uint32_t(width)).U32(uint32_t(height));
        controller.SendRecord(0, kMsgSetRect0, w.Data());
        Sync();
    }

    WindowUpdates updates;
};

TEST_F(WindowAreaTest, WhatLiesOutsideTheWindowCostsWhatAStillPageCosts)
{
    static const kestrel_test::RtspCameraClip clip = kestrel_test::MakeRtspCameraClip(false, true);
    RtspCamera camera(clip, {});
    ASSERT_TRUE(camera.Started());

    // The page alone, once it is on the screen.
    RecordWriter page;
    Record(page.U32(0), kBackdropId, codes::kSurfRect, 0, 0, 0, codes::kWidth, codes::kHeight);
    ColorBytes(ColorBytes(page, kPageColour), kPageColour).U8(0);
    SendItems(page, 1);
    Shot shot;
    ASSERT_TRUE(WaitForShot(
        *desk, window, codes::kWidth, codes::kHeight,
        [](const Shot& s) { return PixelNear(s.Pixel(500, 300), kPageColour, 4); }, &shot));
    ASSERT_TRUE(WaitUntilStill());
    const Cost alone = Watch("the page alone");

    // The rings and the playing view, each in a holder right of the window
    // and of the root.
    RecordWriter items;
    Record(items.U32(0), kRingsHolderId, 0, 1, kOutsideX, 100, 300, 200);
    Record(items, kRingsId, kSurfWaitRings, 0, 10, 10, 160, 160);
    items.U8(0xFF).U8(0xFF).U8(0xFF).U32(1).U32(1500).U32(1000).U32(160).U32(3);
    Record(items.U32(0), kViewHolderId, 0, 1, kOutsideX, 350, 400, 300);
    Record(items, kViewId, codes::kSurfCamera, 0, 10, 10, 320, 240);
    StreamRecord(items, camera.Url(), camera.Url() + "/stream=0", 2, 1);
    SendItems(items, 2);
    ASSERT_TRUE(kestrel_test::PollUntil(
        kWaitMs,
        [&] {
            const std::vector<uint32_t> states = States();
            return std::find(states.begin(), states.end(), 1u) != states.end();
        },
        kestrel_test::PollPause(50)))
        << "the view never played";
    const Cost outside = Watch("outside the window and the root");

    // The root made far larger than the window: both now lie inside its
    // rectangle, still outside the window.
    SetRect(0, 0, 0, 4096, 4096);
    const Cost large = Watch("outside the window, inside a 4096 x 4096 root");

    // The page alone again, under the large root.
    controller.SendRecord(kestrel_demo::ItemWord(2), codes::kMsgSurfRemove,
                          kestrel_demo::RemoveItems(0, {kRingsHolderId, kViewHolderId}));
    Sync();
    const Cost aloneLarge = Watch("the page alone, the root 4096 x 4096");

    const long passes = std::max(alone.passes, aloneLarge.passes);
    const long frames = std::max(alone.frames, aloneLarge.frames);
    EXPECT_LE(outside.passes, passes + kPassMargin);
    EXPECT_LE(outside.frames, frames + kFrameMargin);
    EXPECT_LE(large.passes, passes + kPassMargin) << "the loop runs for surfs outside the window";
    EXPECT_LE(large.frames, frames + kFrameMargin) << "frames are drawn for surfs outside the window";

    // The counts see what can be seen: the rings inside the window.
    RecordWriter rings;
    Record(rings.U32(0), kRingsHolderId, 0, 1, 100, 100, 300, 200);
    Record(rings, kRingsId, kSurfWaitRings, 0, 10, 10, 160, 160);
    rings.U8(0xFF).U8(0xFF).U8(0xFF).U32(1).U32(1500).U32(1000).U32(160).U32(3);
    SendItems(rings, 1);
    const Cost inside = Watch("the rings inside the window");
    EXPECT_GT(inside.passes, passes + kPassMargin);
    EXPECT_GT(inside.frames, frames + kFrameMargin);
}

} // namespace
