// The built viewer started with a system name, reaching the test controller
// through the fake relay service: directly, over a TURN stream, and over a
// punched UDP path that loses, repeats and reorders datagrams; a relay that
// does not know the system, one that never answers, and a window closed in
// the middle of a connect; a relayed stream the controller opens, carrying
// the page.
//
// The relay list reaches the viewer as servers.txt in its config folder;
// its local search, which races the relay, stays on this machine (the
// harness's setting).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/build_paths.h"
#include "support/e2e_codes.h"
#include "support/fake_relay.h"
#include "support/temp_folder.h"
#include "tools/demo_page.h"
#include "tq_comm/morv_stun/stunpackets.h"
#include "viewer_harness.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_demo::Rect;
using kestrel_e2e::Desk;
using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::kStartLimitMs;
using kestrel_e2e::PrivateDisplay;
using kestrel_e2e::Shot;
using kestrel_e2e::ViewerProcess;
using kestrel_test::CFakeRelay;
using kestrel_test::RecordReader;
using kestrel_test::WireRecord;
using Answer = CFakeRelay::Answer;
using Clock = std::chrono::steady_clock;

const char kSystem[] = "home";
const char kPassword[] = "open sesame";

class RelayViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.Start(1280, 1024)) << "no private X server (Xvfb)";
        desk = std::make_unique<Desk>(display.Name());
        controller.SetPassword(kPassword);
        controller.SetKeepAlive(kestrel_e2e::kKeepAliveMs);
        ASSERT_TRUE(controller.Start());
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "---- viewer log ----\n%s\n--------------------\n", viewer.Log().c_str());
        viewer.Kill();
        if (relay)
            relay->Stop();
        controller.Stop();
        display.Stop();
    }

    // A relay in front of the controller, named in the viewer's servers.txt.
    void StartRelay(Answer answer, CFakeRelay::Options o = {})
    {
        o.answer = answer;
        o.controller = controller.GetAddress();
        relay = std::make_unique<CFakeRelay>(o);
        ASSERT_TRUE(relay->Start());
        ASSERT_TRUE(kestrel_test::WriteTextFile(kestrel_test::ServersFilePath(m_folder.string() + "/config"),
                                                relay->ServersText()));
        controller.SetExpectPrimer(answer == Answer::Direct);
    }
    void StartViewer()
    {
        ASSERT_TRUE(viewer.Start(
            m_folder.string(), display.Name(),
            {std::string("-systemid=\"") + kSystem + "\"", std::string("-password=\"") + kPassword + "\""}));
        window = desk->FindWindow("KESTREL", kStartLimitMs);
        ASSERT_NE(window, 0u);
    }
    // Waits until the viewer's log holds `text`; the time it took.
    bool WaitForLog(const std::string& text, int ms)
    {
        return kestrel_test::PollUntil(
            ms, [&] { return viewer.Log().find(text) != std::string::npos; }, kestrel_test::PollPause(100));
    }
    // The window is closed as a window manager would.
    void CloseWindow()
    {
        ASSERT_TRUE(kestrel_e2e::RunTool({kestrel_build::CloseWindowTool(), std::to_string(window)},
                                         {"DISPLAY=" + display.Name()}, kEventLimitMs));
    }
    // The viewer ends with 0 (its leak check at exit included).
    void ExpectCleanEnd()
    {
        int code = -1;
        ASSERT_TRUE(viewer.WaitExit(kStartLimitMs, &code)) << "the viewer did not end";
        EXPECT_EQ(code, 0);
    }
    void CloseAndExpectCleanEnd()
    {
        CloseWindow();
        ExpectCleanEnd();
    }
    // A failed start's dialog leaves for the start page on the window's
    // close; a close there ends the viewer (events are taken in order, so
    // the second close finds the start page).
    void LeaveTheFailedStartAndExpectCleanEnd()
    {
        CloseWindow();
        CloseAndExpectCleanEnd();
    }
    bool WaitForPixels(const kestrel_e2e::PixelList& want)
    {
        Shot shot;
        return kestrel_e2e::WaitForShot(
            *desk, window, kWidth, kHeight, [&](const Shot& s) { return kestrel_e2e::ShowsPixels(s, want, 2); }, &shot);
    }

    kestrel_test::TempFolder m_temp{"kestrel-relay-e2e"};
    const std::filesystem::path m_folder = m_temp.Path();
    PrivateDisplay display;
    std::unique_ptr<Desk> desk;
    kestrel_test::CTestController controller;
    std::unique_ptr<CFakeRelay> relay;
    ViewerProcess viewer;
    unsigned long window = 0;
};

// ---------------------------------------------------------------------------

struct PathCase {
    const char* name;
    Answer answer;
    rudp_test::RelayRates faults;
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

class RelayPathViewerTest : public RelayViewerTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(RelayPathViewerTest, LogsInShowsThePageAndReportsAClick)
{
    CFakeRelay::Options o;
    o.pathFaults = GetParam().faults;
    StartRelay(GetParam().answer, o);
    StartViewer();

    WireRecord hello;
    ASSERT_TRUE(controller.WaitForRecord(kMsgHello, kStartLimitMs, &hello));
    EXPECT_EQ(controller.GetLoginResult(), 1);
    EXPECT_TRUE(WaitForLog("connect: Login OK", kEventLimitMs));
    if (GetParam().answer == Answer::Turn) {
        EXPECT_EQ(relay->TurnStreams(), 1);
    }
    if (GetParam().answer == Answer::Punched) {
        EXPECT_TRUE(relay->PunchedLinkUp());
    }

    const std::vector<Rect> page = {
        {1, 0, 0, kWidth, kHeight, 0x00202020, 0},
        {101, 100, 100, 200, 150, 0x000000FF, kestrel_demo::kStylePointerReports},
    };
    controller.SendRecord(kestrel_demo::ItemWord(page.size()), kMsgTreeAppend, kestrel_demo::PageItems(0, page));
    ASSERT_TRUE(WaitForPixels({{{200, 175}, 0x000000FF}, {{600, 400}, 0x00202020}}));

    ASSERT_TRUE(desk->Click(window, 130, 160));
    WireRecord press;
    ASSERT_TRUE(controller.WaitForRecord(kMsgPointer, kEventLimitMs, &press));
    RecordReader r(press.data);
    std::vector<uint32_t> fields;
    while (r.Remaining() >= 4)
        fields.push_back(r.U32());
    // Parent, surf, 1 press, x and y in the surf's own coordinates, the
    // left button.
    EXPECT_EQ(fields, (std::vector<uint32_t>{0, 101, 1, 30, 60, 1}));
}

INSTANTIATE_TEST_SUITE_P(Paths, RelayPathViewerTest,
                         ::testing::Values(PathCase{"Direct", Answer::Direct, {}}, PathCase{"Turn", Answer::Turn, {}},
                                           PathCase{"PunchedLossy", Answer::Punched, {0.05, 0.05, 0.05, 7, false, 0}}),
                         [](const ::testing::TestParamInfo<PathCase>& c) { return c.param.name; });

TEST_F(RelayViewerTest, AStreamTheControllerOpensCarriesThePage)
{
    StartRelay(Answer::Direct);
    StartViewer();
    ASSERT_TRUE(controller.WaitForRecord(kMsgHello, kStartLimitMs));

    // 21222 names the relay's TURN port; the stream opens with the key.
    std::vector<uint8_t> key(64);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(0xA0 + i);
    kestrel_test::RecordWriter start;
    start.U32(0).U32(platform::NetToHost16(relay->TurnAddress().port)).Bytes(key.data(), key.size()).Str8("127.0.0.1");
    controller.SendRecord(0, kMsgTurnStreamStart, start.Data());
    ASSERT_TRUE(relay->WaitForKeyedStreamBytes(0, 88, kEventLimitMs));
    kestrel_test::RecordWriter open;
    open.U32(1).U32(0).Bytes(key.data(), key.size());
    std::vector<uint8_t> expected = kestrel_test::EncodeRecord(0, 10003, open.Data());
    std::vector<uint8_t> ready = kestrel_test::EncodeRecord(0, kMsgTurnReady, {});
    expected.insert(expected.end(), ready.begin(), ready.end());
    EXPECT_EQ(relay->KeyedStreamBytes(0), expected);

    // The page comes over the stream, as the session would bring it.
    const std::vector<Rect> page = {
        {1, 0, 0, kWidth, kHeight, 0x00103050, 0},
        {101, 300, 200, 100, 100, 0x0000C000, 0},
    };
    ASSERT_TRUE(
        relay->SendOnKeyedStream(0, kestrel_test::EncodeRecord(kestrel_demo::ItemWord(page.size()), kMsgTreeAppend,
                                                               kestrel_demo::PageItems(0, page))));
    ASSERT_TRUE(WaitForPixels({{{350, 250}, 0x0000C000}, {{100, 100}, 0x00103050}}));

    // 21223 with the key closes it.
    controller.SendRecord(0, kMsgTurnStreamStop, key);
    EXPECT_TRUE(relay->WaitForKeyedStreamClosed(0, kEventLimitMs));
}

TEST_F(RelayViewerTest, UnknownSystemEndsWithItsText)
{
    StartRelay(Answer::NotFound);
    StartViewer();
    ASSERT_TRUE(WaitForLog("connect: Could not locate Controller", kStartLimitMs));
    EXPECT_TRUE(WaitForLog("connect: Controller is not active with STUN server", 0));
    EXPECT_TRUE(WaitForLog("connect: failed", kEventLimitMs));
    EXPECT_EQ(controller.GetConnectionCount(), 0);
    LeaveTheFailedStartAndExpectCleanEnd();
}

TEST_F(RelayViewerTest, SilentRelayEndsWithinTheDeadlines)
{
    CFakeRelay::Options o;
    o.answerProbe = false;
    StartRelay(Answer::Silent, o);
    StartViewer();
    ASSERT_TRUE(relay->WaitForRequest(STUN_ADDR_REQUEST, kStartLimitMs));
    const auto asked = Clock::now();
    // Two silent servers cost 5 s each in the probe, the FIND 5 s more;
    // the whole connect is cut at 30 s in any case (the margin is for a
    // busy machine).
    ASSERT_TRUE(WaitForLog("connect: failed", kEventLimitMs));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count(), 35000);
    EXPECT_TRUE(WaitForLog("connect: Client Network State = 6", 0));
    EXPECT_TRUE(WaitForLog("connect: No Response from server", 0));
    EXPECT_EQ(relay->CountRequests(STUN_ADDR_REQUEST), 2 * 5);
    EXPECT_EQ(relay->CountRequests(STUN_FIND_RELAYED), 5);
    LeaveTheFailedStartAndExpectCleanEnd();
}

TEST_F(RelayViewerTest, ClosingTheWindowDuringAConnectEndsCleanly)
{
    CFakeRelay::Options o;
    o.answerProbe = false;
    StartRelay(Answer::Silent, o);
    StartViewer();
    ASSERT_TRUE(relay->WaitForRequest(STUN_ADDR_REQUEST, kStartLimitMs));
    ASSERT_TRUE(WaitForLog("connect: Discovering Network...", kEventLimitMs));
    auto closing = Clock::now();
    CloseWindow();
    // The attempt stops within its bounded waits, well before the probe
    // would have ended on its own (and traced the network state).
    ASSERT_TRUE(WaitForLog("connect: failed", kEventLimitMs));
    const auto stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closing).count();
    ExpectCleanEnd();
    EXPECT_LT(stopMs, 8000);
    EXPECT_FALSE(WaitForLog("connect: Client Network State", 0));
}

} // namespace
