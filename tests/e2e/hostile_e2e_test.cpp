// The built viewer against a controller that sends unusual but legal
// traffic, as a new user's controller or an attacker might: thousands of
// surfs discarded at once, rounded rectangles (each with a GL buffer of its
// own) by the hundred, page replacement as fast as the link carries it, and
// values beyond their range. Throughout, the viewer answers a ping (20155)
// within a second, shows what it should, and ends within 5 s after the link
// closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/build_paths.h"
#include "support/e2e_codes.h"
#include "support/recorded_stream.h"
#include "support/temp_folder.h"
#include "tools/demo_page.h"
#include "viewer_harness.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_demo::Rect;
using kestrel_e2e::Desk;
using kestrel_e2e::PrivateDisplay;
using kestrel_e2e::Shot;
using kestrel_e2e::ViewerProcess;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;
using Clock = std::chrono::steady_clock;

// The waits stretch with everything else under ThreadSanitizer.
constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;
constexpr int kStartMs = kestrel_e2e::kStartLimitMs;
// The answer and exit limits are the test build's (ASan + UBSan).
// ThreadSanitizer makes the viewer's frames on the software GL many seconds
// long, and the dispatcher takes the render lock between them: there the
// tests look for races, and a ping or the end need only come within the
// general wait.
constexpr bool kTimed = kestrel_e2e::kSlowdown == 1;
constexpr int kPingLimitMs = kTimed ? 1000 : kWaitMs;
constexpr int kExitLimitMs = kTimed ? 5000 : kWaitMs;
// A ping right behind hundreds of new surfs is answered once they are built,
// which takes seconds in the test build on a busy machine: its limit covers
// that work. Every ping after a discard or during page replacement keeps
// the one-second limit.
constexpr int kBuiltLimitMs = kWaitMs;
// Items per 20113/20114 record, as the reproducers sent them.
constexpr size_t kItemsPerRecord = 600;

constexpr uint32_t kBackground = 0x00202020;

int MsSince(Clock::time_point t)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// What the viewer's slow draw calls (20 ms and more) took in all, from its
// trace ("slow draw: N ms in one draw call").
int SlowDrawMs(const std::string& log)
{
    static const std::string kMark = "slow draw: ";
    long ms = 0;
    for (size_t at = log.find(kMark); at != std::string::npos; at = log.find(kMark, at + kMark.size()))
        ms = std::min(ms + std::strtol(log.c_str() + at + kMark.size(), nullptr, 10), long(kWaitMs));
    return int(ms);
}

// Plain surfs (type 0: they draw nothing) of 10 x 10 in rows under the root.
std::vector<std::vector<uint8_t>> PlainSurfItems(uint32_t firstId, int count)
{
    std::vector<std::vector<uint8_t>> items;
    for (int i = 0; i < count; ++i) {
        RecordWriter w;
        w.U32(0).U32(firstId + uint32_t(i)).U32(255u << 20 | 0x10000000u);
        for (int layout = 0; layout < 2; ++layout)
            w.U32(uint32_t(i % 50 * 20)).U32(uint32_t(i / 50 * 12)).U32(10).U32(10);
        w.U32(0);
        items.push_back(w.Data());
    }
    return items;
}

// Rounded rectangles of 25 x 40 in rows, radius 12.
std::vector<Rect> RoundedRects(uint32_t firstId, int count, uint32_t colour)
{
    std::vector<Rect> rects;
    for (int i = 0; i < count; ++i)
        rects.push_back({firstId + uint32_t(i), 4 + i % 30 * 34, 4 + i / 30 * 28 % 560, 25, 24, colour, 0, 12});
    return rects;
}

std::vector<std::vector<uint8_t>> RectItems(const std::vector<Rect>& rects)
{
    std::vector<std::vector<uint8_t>> items;
    for (const Rect& r : rects) {
        RecordWriter w;
        w.U32(0);
        kestrel_demo::WriteRectRecord(w, r);
        items.push_back(w.Data());
    }
    return items;
}

// The resident size of a process, in KiB (0 when it cannot be read).
long ResidentKiB(long pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

class HostileControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.Start(1280, 1024)) << "no private X server (Xvfb)";
        desk = std::make_unique<Desk>(display.Name());
        controller.SetExpectPrimer(false);
        ASSERT_TRUE(controller.Start());
        // AddressSanitizer keeps 256 MB of freed memory in quarantine by
        // default; a small one lets the resident size show what the viewer
        // itself keeps.
        // The sanitizers report without changing the exit code; the test
        // reads their reports from the trace instead (see
        // ExpectEndsSoonAfterTheLinkCloses). intercept_tls_get_addr=0 as
        // for every test (the Makefile says why): without it the leak
        // checker's tracer now and then dies at the exit and no leak is
        // looked for.
        std::vector<std::string> env = {
            "ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=16:exitcode=0:intercept_tls_get_addr=0"};
        env.insert(env.end(), m_extraEnv.begin(), m_extraEnv.end());
        ASSERT_TRUE(viewer.Start(m_temp.Path().string(), display.Name(),
                                 {"/LOOPBACK:" + std::to_string(controller.GetPort())}, env));
        // Start-up compiles the shader programs on a software GL: generous
        // waits for a busy machine.
        ASSERT_TRUE(controller.WaitForClient(kStartMs));
        ASSERT_TRUE(controller.WaitForRecord(kMsgHello, kStartMs));
        window = desk->FindWindow("KESTREL", kStartMs);
        ASSERT_NE(window, 0u);
        SendPage({{1, 0, 0, kWidth, kHeight, kBackground, 0}});
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "---- viewer log (tail) ----\n%s\n--------------------\n", LogTail().c_str());
        viewer.Kill();
        controller.Stop();
        display.Stop();
    }

    std::string LogTail()
    {
        std::string log = viewer.Log();
        return log.size() > 20000 ? log.substr(log.size() - 20000) : log;
    }

    // Items in records of at most kItemsPerRecord.
    void SendItems(uint16_t code, const std::vector<std::vector<uint8_t>>& items)
    {
        for (size_t first = 0; first < items.size(); first += kItemsPerRecord) {
            size_t n = std::min(kItemsPerRecord, items.size() - first);
            std::vector<uint8_t> data;
            for (size_t i = first; i < first + n; ++i)
                data.insert(data.end(), items[i].begin(), items[i].end());
            controller.SendRecord(kestrel_demo::ItemWord(n), code, data);
        }
    }
    void SendPage(const std::vector<Rect>& rects) { SendItems(kMsgTreeAppend, RectItems(rects)); }
    void DiscardRootChildren()
    {
        RecordWriter w;
        w.U32(0);
        controller.SendRecord(0, kMsgDiscardChildren, w.Data());
    }

    // A ping, answered within the limit: everything sent before it has been
    // handled by then.
    ::testing::AssertionResult PingAnswered(int limitMs = kPingLimitMs)
    {
        RecordWriter ping;
        ping.U32(++m_pings).U32(0x70696E67);
        Clock::time_point sent = Clock::now();
        controller.SendRecord(0, kMsgPing, ping.Data());
        // Waited for longer than the limit, so that a late answer shows how
        // late it was.
        if (!controller.WaitForRecord(kMsgPing, kWaitMs, nullptr, int(m_pings)))
            return ::testing::AssertionFailure() << "ping " << m_pings << " not answered";
        int ms = MsSince(sent);
        if (ms > limitMs)
            return ::testing::AssertionFailure() << "ping " << m_pings << " answered after " << ms << " ms";
        return ::testing::AssertionSuccess();
    }

    static bool ColourNear(uint32_t a, uint32_t b, int tolerance = 2)
    {
        for (int shift = 0; shift < 24; shift += 8) {
            int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
            if (d < -tolerance || d > tolerance)
                return false;
        }
        return true;
    }
    // Takes screenshots until every point shows its colour (or waitMs is
    // up); the last shot stays in `shot`. A ping goes out with each shot, as
    // a controller keeps its link alive: the viewer closes a link that
    // stays silent for 10 s.
    bool WaitForPixels(const std::vector<std::pair<std::pair<int, int>, uint32_t>>& want, int tolerance = 2,
                       int waitMs = kWaitMs)
    {
        Clock::time_point start = Clock::now();
        do {
            RecordWriter ping;
            ping.U32(++m_pings).U32(0x616C6976);
            controller.SendRecord(0, kMsgPing, ping.Data());
            if (desk->Screenshot(window, kWidth, kHeight, &shot)) {
                bool all = true;
                for (const auto& w : want)
                    all = all && ColourNear(shot.Pixel(w.first.first, w.first.second), w.second, tolerance);
                if (all)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (MsSince(start) < waitMs);
        return false;
    }

    // Waits up to ms for a text in the viewer's trace; the milliseconds it
    // took, or -1.
    int WaitForLog(const std::string& text, int ms)
    {
        Clock::time_point start = Clock::now();
        do {
            if (viewer.Log().find(text) != std::string::npos)
                return MsSince(start);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (MsSince(start) < ms);
        return -1;
    }
    // Closes the link, answers the viewer's message box as a user would and
    // checks how long the viewer took: until the box showed, and from the
    // answer until its window was closed. The process's end after that is
    // the sanitizers' exit work (the leak scan: 1.5-3 s with one viewer on
    // a quiet machine, over 10 s with several on a loaded one), so it is
    // only reported; it must come, with code 0 and no leak report.
    // `boxMs`: time the message box may take beyond the usual limit (it
    // follows the discard of the whole tree).
    void ExpectEndsSoonAfterTheLinkCloses(int boxMs = 0)
    {
        controller.DropClient();
        int toBox = WaitForLog("message box \"MORV Viewer\"", kWaitMs);
        ASSERT_GE(toBox, 0) << "no message box";
        ASSERT_NE(desk->FindBox("MORV Viewer", kWaitMs), 0u) << "the box was traced but never shown";
        // The box is in the viewer's own process: a forked copy that shows
        // it can hang on a lock another thread held at the fork.
        const Clock::time_point answered = Clock::now();
        int toClosed = -1;
        while (toClosed < 0 && MsSince(answered) < 3 * kWaitMs) {
            desk->DismissBoxes("MORV Viewer");
            toClosed = WaitForLog("GL released, window closed", 2000);
        }
        int code = -1;
        bool ended = viewer.WaitExit(3 * kWaitMs, &code);
        const int toEnd = MsSince(answered);
        std::fprintf(stderr,
                     "box %d ms after the link closed; window closed %d ms, process ended %d ms after the answer\n",
                     toBox, toClosed, ended ? toEnd : -1);
        ASSERT_GE(toClosed, 0) << "the window was not closed";
        EXPECT_LE(toBox + toClosed, kExitLimitMs + boxMs);
        ASSERT_TRUE(ended) << "the viewer did not end";
        EXPECT_EQ(code, 0);
        std::string log = viewer.Log();
        EXPECT_EQ(log.find("dropped"), std::string::npos) << "a GL name was dropped";
        EXPECT_EQ(log.find("not deleted"), std::string::npos) << "a surf was left undeleted";
        // A sanitizer's finding fails the test, a leak report too, whoever's
        // frames it shows: SDL's storage of a thread of ours left behind was
        // such a report, and the GL driver's blocks stay reachable now that
        // the harness keeps every library loaded until the exit
        // (keep_libraries.c).
        EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
        EXPECT_EQ(log.find("WARNING: ThreadSanitizer"), std::string::npos) << log;
        const size_t report = log.find("LeakSanitizer");
        EXPECT_EQ(report, std::string::npos) << log.substr(report == std::string::npos ? log.size() : report);
    }

    kestrel_test::TempFolder m_temp{"kestrel-hostile"};
    // More of the viewer's environment, set by a derived fixture's
    // constructor.
    std::vector<std::string> m_extraEnv;
    PrivateDisplay display;
    std::unique_ptr<Desk> desk;
    kestrel_test::CTestController controller;
    ViewerProcess viewer;
    unsigned long window = 0;
    uint32_t m_pings = 0;
    Shot shot;
};

// 1,800 plain surfs, then the link closes: the worker hands them all to the
// deferred deletion under the render lock, which the main loop needs.
TEST_F(HostileControllerTest, ThousandsOfSurfsThenTheLinkCloses)
{
    SendItems(kMsgTreeAppend, PlainSurfItems(0x5000, 1800));
    SendPage({{2, 500, 300, 100, 60, 0x000000FF, 0}});
    ASSERT_TRUE(PingAnswered(kBuiltLimitMs));
    EXPECT_TRUE(WaitForPixels({{{550, 330}, 0x000000FF}, {{400, 400}, kBackground}}));
    ExpectEndsSoonAfterTheLinkCloses();
}

// The same surfs discarded by 20116 on the root while connected; the page
// that follows shows.
TEST_F(HostileControllerTest, ThousandsOfSurfsDiscardedWhileConnected)
{
    SendItems(kMsgTreeAppend, PlainSurfItems(0x5000, 1800));
    ASSERT_TRUE(PingAnswered(kBuiltLimitMs));
    DiscardRootChildren();
    ASSERT_TRUE(PingAnswered());
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(PingAnswered()) << i;
    SendPage({{3, 0, 0, kWidth, kHeight, 0x00404000, 0}, {4, 100, 100, 200, 100, 0x0000FF00, 0}});
    ASSERT_TRUE(PingAnswered());
    EXPECT_TRUE(WaitForPixels({{{200, 150}, 0x0000FF00}, {{600, 400}, 0x00404000}}));
    ExpectEndsSoonAfterTheLinkCloses();
}

// Hundreds of rounded rectangles, each holding a GL buffer: discarded while
// connected (with pings queued behind the discard), then shown again and the
// link closed, so that the main thread releases them all at the end.
TEST_F(HostileControllerTest, RoundedRectanglesDiscardedThenTheLinkCloses)
{
    SendPage(RoundedRects(0x3000, 600, 0x002828C8));
    ASSERT_TRUE(PingAnswered(kBuiltLimitMs));
    // The middle of the first rectangle shows its colour, its corner the
    // background. The first frame of 600 rounded rectangles on the test
    // build's software GL takes many seconds on a busy machine: it only has
    // to come.
    EXPECT_TRUE(WaitForPixels({{{16, 16}, 0x002828C8}, {{4, 4}, kBackground}}, 3, kStartMs));

    DiscardRootChildren();
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(PingAnswered()) << i;
    SendPage({{5, 0, 0, kWidth, kHeight, 0x00603000, 0}});
    SendPage(RoundedRects(0x4000, 600, 0x0000C8C8));
    ASSERT_TRUE(PingAnswered(kBuiltLimitMs));
    EXPECT_TRUE(WaitForPixels({{{16, 16}, 0x0000C8C8}, {{4, 4}, 0x00603000}}, 3, kStartMs));
    ExpectEndsSoonAfterTheLinkCloses();
}

// 20120 alpha 0xFF00 on a rectangle and its child: drawn fully opaque.
TEST_F(HostileControllerTest, AlphaBeyondAByteDrawsOpaque)
{
    RecordWriter page;
    page.U32(0);
    kestrel_demo::WriteRectRecord(page, {0x2001, 100, 100, 300, 200, 0x002828C8, 0}, 1);
    kestrel_demo::WriteRectRecord(page, {0x2002, 50, 50, 100, 80, 0x00C82828, 0});
    controller.SendRecord(0, kMsgTreeAppend, page.Data());
    for (uint32_t id : {0x2001u, 0x2002u}) {
        RecordWriter alpha;
        alpha.U32(id).U32(1).U32(0xFF00).U32(0);
        controller.SendRecord(0, kMsgSurfProperty, alpha.Data());
    }
    ASSERT_TRUE(PingAnswered());
    EXPECT_TRUE(WaitForPixels({{{120, 120}, 0x002828C8}, {{200, 190}, 0x00C82828}, {{50, 50}, kBackground}}));
    EXPECT_TRUE(PingAnswered());
    ExpectEndsSoonAfterTheLinkCloses();
}

// A 20122 batch moves the highlight cursor onto a rectangle (kind 32) and
// sets its alpha to 0x7FFFFFFF (kind 35): the cursor's fill is added at full
// alpha. Fill 0xFF6464 at alpha 111, premultiplied: 0x6F2B2B on top of the
// rectangle's 0x2828C8.
TEST_F(HostileControllerTest, CursorAlphaBeyondAByteDrawsAtFullAlpha)
{
    SendPage({{0x2001, 100, 100, 300, 200, 0x002828C8, 0}});
    RecordWriter batch;
    batch.U32(0x2001).U32(0x80000000u).U32(2); // duration 0, two entries
    batch.U32(32).U32(2).U32(0).U32(0x2001).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
    batch.U32(35).U32(2).U32(0).U32(0x2001).U32(0).U32(0).U32(0).U32(0).U32(0x7FFFFFFF).U32(0);
    controller.SendRecord(0, kMsgAnimateAsync, batch.Data());
    ASSERT_TRUE(PingAnswered());
    EXPECT_TRUE(WaitForPixels({{{250, 200}, 0x009753F3}, {{50, 50}, kBackground}}, 4));
    EXPECT_TRUE(PingAnswered());
    ExpectEndsSoonAfterTheLinkCloses();
}

// The highlight cursor at its largest shape (radius and width 682: a frame
// of 2,048 x 2,048 pixels) moved ten times a second for five seconds, each
// move (a 20122 kind-32 entry gliding over 100 ms) onto the other of two
// rectangles and to the other of two large shapes, so that the shape
// animates all the while: the ping behind every move is answered within
// half a second. Then the default shape on the first rectangle draws its
// fill there as before (the same sum as above).
TEST_F(HostileControllerTest, TheLargestCursorMovingTenTimesASecondHoldsNoEcho)
{
    constexpr int kPingWithinMs = kTimed ? 500 : kWaitMs;
    SendPage({{0x2001, 100, 100, 300, 200, 0x002828C8, 0}, {0x2002, 600, 300, 250, 150, 0x0028C828, 0}});
    ASSERT_TRUE(PingAnswered());
    auto move = [&](uint32_t target, uint32_t shape, uint32_t ms) {
        RecordWriter batch;
        batch.U32(target).U32(0x80000000u | ms).U32(1);
        batch.U32(32).U32(0).U32(0).U32(target).U32(0).U32(0).U32(0).U32(0);
        // A: radius and width; B: inset plus width, and the corners.
        batch.U32(shape << 16 | shape).U32(shape << 16 | 0xFFFFu);
        controller.SendRecord(0, kMsgAnimateAsync, batch.Data());
    };
    // The first moves are not held to the bound: a software driver compiles
    // machine code for a program the first time it is drawn in a state, in
    // that draw, and the idle-time warm-up that would have drawn the
    // cursor's programs ahead has had no idle time on a page that moves at
    // once. What is measured is the cost of every move after that.
    constexpr int kFirstMoves = 4;
    auto next = Clock::now();
    for (int i = 0; i < kFirstMoves + 50; ++i) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(100);
        move(i % 2 ? 0x2002 : 0x2001, i % 2 ? 640 : 682, 100);
        ASSERT_TRUE(PingAnswered(i < kFirstMoves ? kWaitMs : kPingWithinMs)) << "move " << i;
    }
    move(0x2001, 20, 0);
    ASSERT_TRUE(PingAnswered());
    EXPECT_TRUE(WaitForPixels({{{250, 200}, 0x009753F3}, {{50, 50}, kBackground}}, 4));
    EXPECT_TRUE(PingAnswered());
    ExpectEndsSoonAfterTheLinkCloses();
}

// Four rectangles that clip only when visible (style 0x2100), each 2^31 - 1
// on a side: such a clip keeps the surf's own rectangle, and the frame's
// estimate of the driver's work must count only what lies in the window.
// The page shows (the last rectangle on top), pings are answered after
// several frames of it, and the viewer ends cleanly.
TEST_F(HostileControllerTest, HugeRectanglesThatClipWhenVisibleAreDrawn)
{
    constexpr int kHuge = 0x7FFFFFFF;
    constexpr uint32_t kClipIfVisible = 0x2100;
    const uint32_t colours[4] = {0x00C82828, 0x0028C828, 0x002828C8, 0x00C8C828};
    std::vector<Rect> rects;
    for (uint32_t i = 0; i < 4; ++i)
        rects.push_back({0x2100 + i, 0, 0, kHuge, kHuge, colours[i], kClipIfVisible});
    SendPage(rects);
    ASSERT_TRUE(PingAnswered());
    EXPECT_TRUE(WaitForPixels({{{10, 10}, colours[3]}, {{kWidth / 2, kHeight / 2}, colours[3]}}));
    // A new colour on the top one draws the page again.
    controller.SendRecord(0, kMsgSurfReinit, kestrel_demo::RecolorItem(0x2103, colours[0]));
    ASSERT_TRUE(PingAnswered());
    EXPECT_TRUE(WaitForPixels({{{kWidth - 10, kHeight - 10}, colours[0]}}));
    EXPECT_TRUE(PingAnswered());
    ExpectEndsSoonAfterTheLinkCloses();
}

// Page replacement for 60 s as fast as the viewer takes it: each round one
// 20115 removes the 40 rounded rectangles on show and one 20114 adds 40 new
// ones. A ping follows every few rounds; the controller keeps a few of them
// unanswered at most, so that the viewer always has rounds waiting. Pings
// are answered within a second, and the resident size after the first 10 s
// stays within 10% of what it was then.
TEST_F(HostileControllerTest, PageReplacementAtFullSpeedForAMinute)
{
    constexpr int kRects = 40;
    constexpr int kRoundsPerPing = 4;
    constexpr uint32_t kPingsInFlight = 4;
    constexpr auto kRun = std::chrono::seconds(60);
    const uint32_t colours[2] = {0x00C86428, 0x0028C864};
    auto generation = [&](uint32_t g) { return RoundedRects(0x10000 + (g % 2) * 0x100, kRects, colours[g % 2]); };

    SendPage(generation(0));
    ASSERT_TRUE(PingAnswered());
    const long pid = viewer.GetPid();
    ASSERT_GT(pid, 0);

    std::atomic<bool> stop{false};
    std::atomic<uint32_t> rounds{0};
    std::atomic<uint32_t> pingsSent{m_pings};
    std::atomic<uint32_t> pingsAnswered{m_pings};
    std::atomic<int> slowestPingMs{0};
    std::atomic<bool> pingMissing{false};
    std::vector<Clock::time_point> sentAt(100000);

    // Answers: each ping's round trip, in order.
    std::thread answers([&] {
        for (uint32_t n = pingsAnswered + 1; !pingMissing; ++n) {
            while (pingsSent < n && !stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (pingsSent < n)
                return;
            if (!controller.WaitForRecord(kMsgPing, kWaitMs, nullptr, int(n))) {
                pingMissing = true;
                return;
            }
            int ms = MsSince(sentAt[n % sentAt.size()]);
            if (ms > slowestPingMs)
                slowestPingMs = ms;
            pingsAnswered = n;
        }
    });
    // The controller: rounds as fast as the window of pings lets it.
    std::thread sender([&] {
        for (uint32_t g = 1; !stop && !pingMissing; ++g) {
            std::vector<uint32_t> ids;
            for (const Rect& r : generation(g - 1))
                ids.push_back(r.id);
            controller.SendRecord(kestrel_demo::ItemWord(ids.size()), kMsgSurfRemove,
                                  kestrel_demo::RemoveItems(0, ids));
            SendPage(generation(g));
            rounds = g;
            if (g % kRoundsPerPing != 0)
                continue;
            uint32_t n = pingsSent + 1;
            RecordWriter ping;
            ping.U32(n).U32(0);
            sentAt[n % sentAt.size()] = Clock::now();
            controller.SendRecord(0, kMsgPing, ping.Data());
            pingsSent = n;
            while (!stop && !pingMissing && pingsSent - pingsAnswered > kPingsInFlight)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    // Resident size once a second.
    std::vector<long> resident;
    while (resident.size() < size_t(kRun.count()) && !pingMissing) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        resident.push_back(ResidentKiB(pid));
    }
    stop = true;
    sender.join();
    answers.join();
    m_pings = pingsSent;

    std::fprintf(stderr, "%u rounds (%.1f a second), %u pings, slowest answer %d ms, resident KiB:", rounds.load(),
                 double(rounds) / double(kRun.count()), pingsSent.load(), slowestPingMs.load());
    for (long kib : resident)
        std::fprintf(stderr, " %ld", kib);
    std::fprintf(stderr, "\n");
    ASSERT_FALSE(pingMissing) << "a ping went unanswered";
    EXPECT_LE(slowestPingMs.load(), kPingLimitMs);
    ASSERT_GE(resident.size(), 60u);
    // The sanitizer's quarantine and the heap's own caching make single
    // readings jump by several percent either way; a leak shows as a rise
    // of the average. The ten seconds after the first ten (the start-up
    // has settled) against the last ten.
    auto average = [&](size_t from) {
        long sum = 0;
        for (size_t i = from; i < from + 10; ++i)
            sum += resident[i];
        return sum / 10;
    };
    const long early = average(10);
    const long late = average(resident.size() - 10);
    EXPECT_LE(late, early + early / 10) << "resident KiB from " << early << " to " << late;

    // The last round's page is on show.
    ASSERT_TRUE(PingAnswered());
    uint32_t last = rounds;
    EXPECT_TRUE(WaitForPixels({{{16, 16}, colours[last % 2]}}, 3));
    ExpectEndsSoonAfterTheLinkCloses();
}

// ---- Recorded hostile streams -----------------------------------------------------

// Streams that once made the viewer misbehave, kept as they were recorded
// (tests/data/repro: zlib-compressed controller records, each an 8-byte
// header of u16 first word, u16 code, u32 length, then the data): a vertex
// list with a huge halo, ring arcs with extreme thicknesses, an echo delay
// past an int once in samples, an empty audio block, and microphone streams
// reopened while the worker pumps the link during a download. Each is sent
// right after the page; its pings (20155) go out 2.5 ms apart, each after
// the previous one's answer, and every one is answered within a second and
// twice what the viewer's slow draw calls took: the worker applies tree
// changes (and sets up a download's panel) under the render lock, which the
// main loop holds while it draws, and a software driver compiles a program
// inside the first draw call that uses it - up to a second in one call on a
// busy machine, the frame around it slowed as much on the same cores (a
// frame gives way to the worker only between calls). On an idle machine
// there are hardly any such calls and the limit stays at a second.
// Then the link closes and the viewer ends soon after, with no sanitizer
// report. The echo-delay stream starts the microphone service, whose thread
// still allocates when the link's end shows the message box: the box must
// not hang on it.
class RecordedStreamTest : public HostileControllerTest, public ::testing::WithParamInterface<const char*> {
protected:
    RecordedStreamTest()
    {
        // The sound goes through SDL's disk driver, whose output and input
        // run in real time as a card's would; the "microphone" hears
        // silence.
        const std::string in = m_temp.File("mic.raw");
        std::ofstream(in, std::ios::binary) << std::string(11025 * 2 * 10, '\0');
        m_extraEnv = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + m_temp.File("out.raw"),
                      "SDL_DISKAUDIOFILEIN=" + in};
    }
};

TEST_P(RecordedStreamTest, EveryPingIsAnsweredAndTheViewerEnds)
{
    const std::vector<WireRecord> records =
        kestrel_test::ReadRecordedStream(std::string(kestrel_build::ReproDir()) + "/" + GetParam());
    ASSERT_FALSE(records.empty()) << GetParam();
    int slowest = 0;
    uint32_t slowestPing = 0;
    Clock::time_point next = Clock::now();
    for (const WireRecord& r : records) {
        if (r.code != kMsgPing) {
            ASSERT_TRUE(controller.SendRecord(r.sinkId, r.code, r.data));
            continue;
        }
        std::this_thread::sleep_until(next);
        next = Clock::now() + std::chrono::microseconds(2500);
        const Clock::time_point sent = Clock::now();
        ASSERT_TRUE(controller.SendRecord(r.sinkId, r.code, r.data));
        ASSERT_TRUE(controller.WaitForRecord(kMsgPing, kWaitMs, nullptr, int(++m_pings)))
            << "ping " << m_pings << " not answered";
        const int ms = MsSince(sent);
        if (ms > slowest) {
            slowest = ms;
            slowestPing = m_pings;
        }
    }
    const int drawMs = SlowDrawMs(viewer.Log());
    std::fprintf(stderr, "%s: %u pings, slowest answer %d ms (ping %u), slow draw calls %d ms in all\n", GetParam(),
                 m_pings, slowest, slowestPing, drawMs);
    EXPECT_LE(slowest, kPingLimitMs + 2 * drawMs) << "ping " << slowestPing;
    ExpectEndsSoonAfterTheLinkCloses();
}

// The project's own dispatch seeds replayed unmutated: pages added and
// never removed (thousands of surfs, hundreds of spectrum displays with a
// receive thread each), fonts, sounds, images. Frames grow long on that
// tree; the records must not wait behind them: every ping and echo in the
// stream is answered within the limit, and the viewer ends soon after the
// link closes. The release build keeps a second at 400 records a second on
// two processors (bench/echo_latency_bench.cpp); the test build, slower
// many times over and sharing the machine with other tests, gets half the
// rate and a longer limit, which a viewer that applies one record a frame
// misses by far.
TEST_F(RecordedStreamTest, AGrowingTreeNeverHoldsTheAnswersBack)
{
    constexpr int kRecordsPerSecond = 200;
    constexpr int kStreamLimitMs = kTimed ? 5000 : kWaitMs;
    const std::vector<WireRecord> records =
        kestrel_test::ReadRecordedStream(std::string(kestrel_build::ReproDir()) + "/" + "seed-pages-stall.z");
    ASSERT_GT(records.size(), 6000u);
    const std::vector<double> ms =
        kestrel_test::ReplayRecordedStream(controller, records, kRecordsPerSecond, kWaitMs, int(m_pings));
    ASSERT_FALSE(ms.empty());
    for (const WireRecord& r : records)
        m_pings += r.code == kMsgPing ? 1 : 0;
    const double slowest = *std::max_element(ms.begin(), ms.end());
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::fprintf(stderr, "%zu pings and echoes: median %.0f ms, slowest %.0f ms\n", ms.size(), sorted[ms.size() / 2],
                 slowest);
    EXPECT_LE(slowest, kStreamLimitMs);
    // Thousands of surfs are discarded before the box comes, which takes
    // the sanitizer build seconds on a busy machine; the end after the
    // box's answer keeps the usual limit.
    ExpectEndsSoonAfterTheLinkCloses(kTimed ? 10000 : 0);
}

INSTANTIATE_TEST_SUITE_P(Reproducers, RecordedStreamTest,
                         ::testing::Values("vbo-halo-overflow.z", "arc-thickness-overflow.z",
                                           "arc-inner-radius-overflow.z", "audio-empty-block.z",
                                           "pcm-reopen-use-after-free.z", "echo-parameter-overflow.z"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string name;
                             for (const char* c = param.param; *c != '\0' && *c != '.'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

} // namespace
