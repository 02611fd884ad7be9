// Connections from the launcher that fail, in the built viewer: the row
// that was pressed says why, in words, white on dark red (dark blue while it
// connects), and keeps saying it until the user's next press on the
// launcher, which gives the row its title back.
//
// One case per cause, each found where the connection finds it:
// - a system answering on the local network whose address refuses the
//   connection, and one that refuses the saved password;
// - a system reached through the relay service: no network (the relay
//   server's name cannot be looked up), the relay service answers nothing,
//   the relay service does not know the system as active.
// "Continue with Demo Account" connects at once and shows the same progress
// and failure. A quoted -systemid= start ends its connect dialog's log with
// the cause in the failure colour.
//
// The texts are checked by their pixels: the ink of the row's (or the
// log's) text against the text drawn with FreeType from the font the viewer
// uses, and against every other cause's text, which must match worse.
// Screenshots of each state go to build/screens. Everything stays on this
// machine: the responder and the fake relay service listen on 127.0.0.1,
// and a relay server without a host name is never looked up.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_window_manager.h"
#include "launcher_pages_e2e.h"
#include "platform/os/socket.h"
#include "support/build_paths.h"
#include "support/fake_relay.h"
#include "support/ft_reference.h"
#include "support/local_search_responder.h"
#include "support/loopback.h"
#include "support/test_controller.h"
#include "support/test_resolver.h"
#include "tq_comm/syslocator.h"
#include "viewer_harness.h"

namespace {

using kestrel_e2e::FirstRow;
using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::PixelNear;
using kestrel_e2e::Shot;
using kestrel_test::CFakeRelay;

constexpr int kW = 1024;
constexpr int kH = 576;
// The rows' backgrounds (0x00BBGGRR): connecting, failed.
constexpr uint32_t kConnecting = 0x6E3A14;
constexpr uint32_t kFailed = 0x1E1EA8;
// The row's status text is 16 pixels high; so are the dialog's lines.
constexpr int kTextSize = 16;

// Without a relay service set up, a relay connection fails at once with this.
const char kNoRelayService[] = "No relay service set up: add one to servers.txt";
const char kLinkClosed[] = "The connection to the system was closed";

const std::vector<std::string> kCauses = {
    kNoRelayService,
    kLinkClosed,
    "No network connection",
    "The relay service cannot be reached",
    "The system is offline",
    "The system does not answer",
    "The system refused the connection",
    "The password was refused",
    "The connection was stopped",
    "The connection failed",
};

// Ink of a text, 0..1 per pixel, cropped to where it is at least half.
struct Ink {
    int w = 0;
    int h = 0;
    std::vector<float> v;
    float At(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? 0.0f : v[size_t(y * w + x)]; }
};

Ink Crop(const Ink& full)
{
    int x0 = full.w, y0 = full.h, x1 = -1, y1 = -1;
    for (int y = 0; y < full.h; ++y)
        for (int x = 0; x < full.w; ++x)
            if (full.At(x, y) >= 0.5f) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    Ink out;
    if (x1 < 0)
        return out;
    out.w = x1 - x0 + 1;
    out.h = y1 - y0 + 1;
    out.v.resize(size_t(out.w * out.h));
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x)
            out.v[size_t(y * out.w + x)] = full.At(x0 + x, y0 + y);
    return out;
}

// The text as the viewer's font server draws it: the font's "Arial" at the
// pixels per em that the size's cell height gives, hinted, in grey levels.
Ink Render(kestrel_test::FtReference& ft, const std::string& text, int size)
{
    const int ppem = ft.WinPpem(size);
    Ink full;
    full.w = ppem * int(text.size()) + 4 * ppem;
    full.h = 3 * ppem;
    full.v.assign(size_t(full.w * full.h), 0.0f);
    int pen = ppem;
    const int baseline = 2 * ppem;
    for (char c : text) {
        if (!ft.Load(char32_t(static_cast<unsigned char>(c)), ppem, FT_LOAD_DEFAULT | FT_LOAD_RENDER))
            continue;
        const FT_GlyphSlot g = ft.Face()->glyph;
        for (unsigned row = 0; row < g->bitmap.rows; ++row)
            for (unsigned col = 0; col < g->bitmap.width; ++col) {
                const int x = pen + g->bitmap_left + int(col);
                const int y = baseline - g->bitmap_top + int(row);
                if (x >= 0 && y >= 0 && x < full.w && y < full.h)
                    full.v[size_t(y * full.w + x)] += g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col] / 255.0f;
            }
        pen += int((g->advance.x + 32) >> 6);
    }
    return Crop(full);
}

// The ink in a part of the shot, as `ink` reads each pixel.
Ink FromShot(const Shot& shot, int x0, int y0, int x1, int y1, const std::function<float(uint32_t)>& ink)
{
    Ink full;
    full.w = x1 - x0;
    full.h = y1 - y0;
    full.v.resize(size_t(full.w * full.h));
    for (int y = 0; y < full.h; ++y)
        for (int x = 0; x < full.w; ++x)
            full.v[size_t(y * full.w + x)] = std::clamp(ink(shot.Pixel(x0 + x, y0 + y)), 0.0f, 1.0f);
    return Crop(full);
}

// White text on a plain background: how far the darkest channel rose.
std::function<float(uint32_t)> WhiteOver(uint32_t background)
{
    const int floor = std::min({int(background & 0xFF), int((background >> 8) & 0xFF), int(background >> 16)});
    return [floor](uint32_t p) {
        const int m = std::min({int(p & 0xFF), int((p >> 8) & 0xFF), int((p >> 16) & 0xFF)});
        return float(m - floor) / float(255 - floor);
    };
}

// How well two inks agree: the overlap of their halves-or-more over their
// union, at the best shift of up to 2 pixels; 0 when their sizes differ
// by more than a hinting difference.
double Agreement(const Ink& a, const Ink& b)
{
    if (a.w == 0 || b.w == 0 || std::abs(a.w - b.w) > 4 || std::abs(a.h - b.h) > 3)
        return 0.0;
    double best = 0.0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            int both = 0, either = 0;
            for (int y = std::min(0, dy); y < std::max(a.h, b.h + dy); ++y)
                for (int x = std::min(0, dx); x < std::max(a.w, b.w + dx); ++x) {
                    const bool inA = a.At(x, y) >= 0.5f;
                    const bool inB = b.At(x - dx, y - dy) >= 0.5f;
                    both += inA && inB;
                    either += inA || inB;
                }
            if (either > 0)
                best = std::max(best, double(both) / either);
        }
    return best;
}

// Whether the ink reads `want` (well, and better than any other of
// `texts`); `why` tells the scores otherwise.
bool Reads(const Ink& ink, const std::string& want, const std::vector<std::string>& texts, std::string* why)
{
    kestrel_test::FtReference ft(kestrel_test::ArialFile());
    if (!ft.Ok()) {
        *why = "no font";
        return false;
    }
    const double wanted = Agreement(ink, Render(ft, want, kTextSize));
    std::string scores = " \"" + want + "\" " + std::to_string(wanted);
    bool best = wanted >= 0.6;
    for (const std::string& other : texts) {
        if (other == want)
            continue;
        const double score = Agreement(ink, Render(ft, other, kTextSize));
        scores += "; \"" + other + "\" " + std::to_string(score);
        best = best && score < wanted;
    }
    *why = "ink " + std::to_string(ink.w) + " x " + std::to_string(ink.h) + ":" + scores;
    return best;
}

// The row's status text, on its background.
Ink RowText(const Shot& shot, const FirstRow& row, uint32_t background)
{
    // Left of the text: the spinner's square while it connects.
    return FromShot(shot, row.x + FirstRow::kHeight, row.y + 2, row.x + FirstRow::kWidth - 2,
                    row.y + FirstRow::kHeight - 3, WhiteOver(background));
}

bool RowIs(const Shot& shot, const FirstRow& row, uint32_t background)
{
    return PixelNear(shot.Pixel(row.x + 4, row.y + 4), background, 6) &&
           PixelNear(shot.Pixel(row.x + FirstRow::kWidth - 4, row.y + FirstRow::kHeight - 5), background, 6);
}

class LauncherFailureTest : public kestrel_e2e::LauncherDeskTest {
protected:
    LauncherFailureTest() : LauncherDeskTest("kestrel-launcher-failure-e2e") {}
    void SetUp() override { ASSERT_TRUE(responder.IsValid()); }
    void TearDown() override
    {
        LauncherDeskTest::TearDown();
        if (relay != nullptr)
            relay->Stop();
    }
    // Local discovery reaches the responder alone.
    void Start(const std::vector<std::string>& args = {})
    {
        ASSERT_NO_FATAL_FAILURE(
            StartViewer(args, {"KESTREL_LOCATOR_LOOPBACK_PORT=" + std::to_string(GetLocatorLoopbackOnly())}));
    }
    void SaveSystem(const std::string& name, const std::string& password)
    {
        const std::vector<uint8_t> f = kestrel_e2e::SystemsFile(name, password, 0);
        ASSERT_TRUE(kestrel_test::WriteTextFile(AppFile("mysystems.dat"), std::string(f.begin(), f.end())));
    }
    bool Wait(const std::function<bool(const Shot&)>& ok, const std::string& what, Shot* shot)
    {
        if (kestrel_e2e::WaitForShot(*desk, window, kW, kH, ok, shot))
            return true;
        kestrel_e2e::SaveScreen(*shot, "e2e_failed_" + what);
        return false;
    }
    // The row shows `cause` on the failure colour; it still does after the
    // list has run for a while (three more discovery requests, one a
    // second); a press elsewhere on the launcher gives the row its title
    // back.
    void ExpectFailureKeptUntilPress(const std::string& name, const std::string& cause, const std::string& screen,
                                     const std::string& trace = "")
    {
        const FirstRow row(kW, kH);
        Shot shot;
        std::string why;
        ASSERT_TRUE(Wait(
            [&](const Shot& s) {
                return RowIs(s, row, kFailed) && Reads(RowText(s, row, kFailed), cause, kCauses, &why);
            },
            screen, &shot))
            << "no \"" << cause << "\" on the row: " << why;
        // The launcher's trace names it too.
        EXPECT_NE(viewer.Log().find(trace.empty() ? "launcher: connecting to '" + name + "' failed: " + cause : trace),
                  std::string::npos);

        ASSERT_TRUE(responder.WaitForRequests(responder.Requests().size() + 3, kEventLimitMs));
        ASSERT_TRUE(desk->Screenshot(window, kW, kH, &shot));
        EXPECT_TRUE(RowIs(shot, row, kFailed) && Reads(RowText(shot, row, kFailed), cause, kCauses, &why))
            << "the cause went by itself: " << why;
        EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, screen));

        // The next press, on the page's empty left side.
        ASSERT_TRUE(desk->Click(window, 20, 300));
        ASSERT_TRUE(Wait([&](const Shot& s) { return !RowIs(s, row, kFailed) && !RowIs(s, row, kConnecting); },
                         screen + "_after_press", &shot))
            << "the cause stayed after a press";
        EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, screen + "_after_press"));
    }

    // The connect dialog of a failed -systemid= start (640 x 480, centred)
    // ends its log with `cause`, in light red (0x7878FF) on its dark grey.
    bool DialogReads(const Shot& s, const std::string& cause, std::string* why)
    {
        const int x0 = kW / 2 - 320, y0 = kH / 2 - 240;
        auto red = [](uint32_t p) { return float(int(p & 0xFF) - int((p >> 8) & 0xFF)) / float(0xFF - 0x78); };
        return Reads(FromShot(s, x0 + 2, y0 + 50, x0 + 638, y0 + 478, red), cause, kCauses, why);
    }
    void ExpectDialogCause(const std::string& cause, const std::string& what, Shot* shot)
    {
        std::string why;
        ASSERT_TRUE(Wait([&](const Shot& s) { return DialogReads(s, cause, &why); }, what, shot)) << why;
    }

    kestrel_test::LocalSearchResponder responder;
    std::unique_ptr<CFakeRelay> relay;
};

// ---- failures on the local network -------------------------------------------------

struct LocalCase {
    const char* screen;
    bool listening;       // false: the address refuses the connection
    const char* password; // saved; the controller takes "right"
    const char* cause;
};

// The case's cause, for the test's name (no addresses: names stay the same
// from build to build).
void PrintTo(const LocalCase& c, std::ostream* os)
{
    *os << c.cause;
}

class LauncherLocalFailureTest : public LauncherFailureTest, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(LauncherLocalFailureTest, RowKeepsTheCauseUntilTheNextPress)
{
    const LocalCase& c = GetParam();
    kestrel_test::CTestController controller;
    controller.SetPassword("right");
    ASSERT_TRUE(controller.Start());
    uint16_t port = controller.GetPort();
    // A bound socket that does not listen: connections to it are refused.
    platform::Socket closed = platform::OpenTcp();
    ASSERT_NE(closed, platform::kNoSocket);
    ASSERT_TRUE(platform::Bind(closed, kestrel_test::Loopback()));
    platform::SockAddrV4 bound;
    ASSERT_TRUE(platform::GetLocalAddress(closed, &bound));
    if (!c.listening)
        port = platform::NetToHost16(bound.port);
    responder.Answer({kestrel_test::LocatorReply("Lake House", port)});

    StartDesk("Relay1,127.0.0.1,9\n");
    ASSERT_NO_FATAL_FAILURE(SaveSystem("Lake House", c.password));
    ASSERT_NO_FATAL_FAILURE(Start());
    const FirstRow row(kW, kH);
    Shot shot;
    ASSERT_TRUE(Wait([&](const Shot& s) { return kestrel_e2e::RowShowsMarker(s, row); }, "local_marker", &shot));
    ASSERT_TRUE(desk->Click(window, row.x + 100, row.y + 27));
    ASSERT_NO_FATAL_FAILURE(ExpectFailureKeptUntilPress("Lake House", c.cause, c.screen));
    if (c.listening) {
        EXPECT_EQ(controller.GetLoginResult(), 2);
    }
    platform::Close(closed);
    controller.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Causes, LauncherLocalFailureTest,
    ::testing::Values(LocalCase{"launcher_row_refused", false, "right", "The system refused the connection"},
                      LocalCase{"launcher_row_password", true, "wrong", "The password was refused"}),
    [](const ::testing::TestParamInfo<LocalCase>& param) {
        return std::string(param.param.listening ? "PasswordRefused" : "ConnectionRefused");
    });

// ---- failures through the relay service ----------------------------------------------

struct RelayCase {
    const char* test;
    const char* screen;
    enum { kNoHost, kPlaceholder, kSilent, kNotFound } relay;
    const char* cause;
};

void PrintTo(const RelayCase& c, std::ostream* os)
{
    *os << c.cause;
}

class LauncherRelayFailureTest : public LauncherFailureTest, public ::testing::WithParamInterface<RelayCase> {
protected:
    // The relay list for the case.
    std::string Servers(const RelayCase& c)
    {
        if (c.relay == RelayCase::kNoHost)
            return "Relay1,,9\n";
        // No line: the built-in entry, whose host is a placeholder.
        if (c.relay == RelayCase::kPlaceholder)
            return "\n";
        CFakeRelay::Options o;
        o.servers = 1;
        o.answerProbe = c.relay != RelayCase::kSilent;
        o.answer = c.relay == RelayCase::kSilent ? CFakeRelay::Answer::Silent : CFakeRelay::Answer::NotFound;
        relay = std::make_unique<CFakeRelay>(o);
        if (!relay->Start())
            return "";
        return relay->ServersText();
    }
};

TEST_P(LauncherRelayFailureTest, RowKeepsTheCauseUntilTheNextPress)
{
    const RelayCase& c = GetParam();
    const std::string servers = Servers(c);
    ASSERT_FALSE(servers.empty());
    StartDesk(servers);
    ASSERT_NO_FATAL_FAILURE(SaveSystem("Cabin", "right"));
    ASSERT_NO_FATAL_FAILURE(Start());
    const FirstRow row(kW, kH);
    Shot shot;
    // The row's line at its bottom: the list is there.
    ASSERT_TRUE(
        Wait([&](const Shot& s) { return PixelNear(s.Pixel(row.x + 5, row.y + 54), 0xFBE5B9, 4); }, "list", &shot));
    ASSERT_TRUE(desk->Click(window, row.x + 100, row.y + 27));
    ASSERT_NO_FATAL_FAILURE(ExpectFailureKeptUntilPress("Cabin", c.cause, c.screen));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, LauncherRelayFailureTest,
    ::testing::Values(
        RelayCase{"NoRelayHost", "launcher_row_no_relay_host", RelayCase::kNoHost, kNoRelayService},
        RelayCase{"NoRelayService", "launcher_row_no_relay_service", RelayCase::kPlaceholder, kNoRelayService},
        RelayCase{"RelaySilent", "launcher_row_relay_unreachable", RelayCase::kSilent,
                  "The relay service cannot be reached"},
        RelayCase{"SystemOffline", "launcher_row_offline", RelayCase::kNotFound, "The system is offline"}),
    [](const ::testing::TestParamInfo<RelayCase>& param) { return std::string(param.param.test); });

// ---- the demo account and the connect dialog ---------------------------------------

// "Continue with Demo Account" with a relay service that answers nothing:
// the row connects at once and shows the progress on dark blue, then the
// cause on dark red, kept until the next press.
TEST_F(LauncherFailureTest, DemoAccountShowsItsProgressAndFailure)
{
    CFakeRelay::Options o;
    o.servers = 1;
    o.answerProbe = false;
    o.answer = CFakeRelay::Answer::Silent;
    relay = std::make_unique<CFakeRelay>(o);
    ASSERT_TRUE(relay->Start());
    StartDesk(relay->ServersText());
    ASSERT_NO_FATAL_FAILURE(Start());
    const int head = kH * 55 / 100;
    const int demoY = head + (kH - head - 108) / 2 + 25;
    Shot shot;
    ASSERT_TRUE(Wait([&](const Shot& s) { return PixelNear(s.Pixel(312, demoY), 0x938986, 24); }, "welcome", &shot));
    ASSERT_TRUE(desk->Click(window, 512, demoY));

    // While it connects: white progress text on dark blue (the relay
    // service is asked for this machine's address for five seconds).
    const FirstRow row(kW, kH);
    ASSERT_TRUE(Wait([&](const Shot& s) { return RowIs(s, row, kConnecting) && RowText(s, row, kConnecting).w > 40; },
                     "demo_connecting", &shot));
    EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, "launcher_row_demo_connecting"));
    ASSERT_NO_FATAL_FAILURE(
        ExpectFailureKeptUntilPress("MORV Demo", "The relay service cannot be reached", "launcher_row_demo_failed"));
    EXPECT_NE(viewer.Log().find("connect: Discovering Network..."), std::string::npos);
}

// A quoted -systemid= start whose relay service answers nothing: the
// dialog's log ends with the cause, in light red, the spinner stopped.
TEST_F(LauncherFailureTest, ConnectDialogEndsWithTheCause)
{
    StartDesk("Relay1,,9\n");
    ASSERT_NO_FATAL_FAILURE(Start({"-systemid=\"nowhere\"", "-password=\"x\""}));
    Shot shot;
    ASSERT_NO_FATAL_FAILURE(ExpectDialogCause(kNoRelayService, "connect_dialog_cause", &shot));
    EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, "launcher_connect_dialog_failed"));
}

// ---- a connect dialog that failed leads back to the launcher -----------------------

// After a quoted -systemid= start failed, Escape, Enter or the window's
// close (as a window manager asks for it) leave the dialog for the
// launcher's start page (with nothing saved: the welcome panel). Only
// there does the close not end the program: on the start page it does.
class LauncherConnectDialogLeaveTest : public LauncherFailureTest, public ::testing::WithParamInterface<const char*> {
protected:
    static constexpr char kClose[] = "WindowClose";
    void CloseWindow()
    {
        ASSERT_TRUE(kestrel_e2e::RunTool({kestrel_build::CloseWindowTool(), std::to_string(window)},
                                         {"DISPLAY=" + display.Name()}, kEventLimitMs));
    }
};

TEST_P(LauncherConnectDialogLeaveTest, LeavesForTheStartPage)
{
    const std::string way = GetParam();
    StartDesk("\n");
    ASSERT_NO_FATAL_FAILURE(Start({"-systemid=\"nowhere\"", "-password=\"x\""}));
    // On a desktop: the close comes as a window manager sends it.
    kestrel_e2e::FakeWindowManager manager;
    ASSERT_TRUE(manager.Start(display.Name()));
    Shot shot;
    ASSERT_NO_FATAL_FAILURE(ExpectDialogCause(kNoRelayService, "connect_dialog_no_relay", &shot));
    EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, "launcher_connect_dialog_no_relay_service"));

    if (way == kClose)
        ASSERT_NO_FATAL_FAILURE(CloseWindow());
    else
        ASSERT_TRUE(desk->Key(window, {way}));
    // The welcome panel's "Continue with Demo Account", the dialog gone.
    const int head = kH * 55 / 100;
    const int demoY = head + (kH - head - 108) / 2 + 25;
    ASSERT_TRUE(Wait(
        [&](const Shot& s) {
            std::string why;
            return PixelNear(s.Pixel(312, demoY), 0x938986, 24) && !DialogReads(s, kNoRelayService, &why);
        },
        "connect_dialog_left_" + way, &shot));
    EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, "launcher_connect_dialog_left_" + way));
    // It is the launcher's own start page: its buttons answer.
    ASSERT_TRUE(desk->Click(window, 512, demoY));
    const FirstRow row(kW, kH);
    ASSERT_TRUE(Wait([&](const Shot& s) { return RowIs(s, row, kFailed); }, "demo_after_leaving", &shot));
    ASSERT_TRUE(viewer.IsRunning()) << "the viewer ended";
    if (way != kClose)
        return;
    // On the start page the window's close ends the program, with 0.
    ASSERT_NO_FATAL_FAILURE(CloseWindow());
    int code = -1;
    ASSERT_TRUE(viewer.WaitExit(kEventLimitMs, &code)) << "the close on the start page did not end the viewer";
    EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, LauncherConnectDialogLeaveTest, ::testing::Values("Escape", "Return", "WindowClose"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

// ---- a link made from the launcher that closes --------------------------------------

// The controller closes a link the launcher made: the launcher comes back
// with that row saying so, as it says why a connection failed.
TEST_F(LauncherFailureTest, ClosedLinkShowsItsCauseOnTheRow)
{
    kestrel_test::CTestController controller;
    controller.SetPassword("right");
    ASSERT_TRUE(controller.Start());
    responder.Answer({kestrel_test::LocatorReply("Lake House", controller.GetPort())});
    StartDesk("\n");
    ASSERT_NO_FATAL_FAILURE(SaveSystem("Lake House", "right"));
    ASSERT_NO_FATAL_FAILURE(Start());
    const FirstRow row(kW, kH);
    Shot shot;
    ASSERT_TRUE(Wait([&](const Shot& s) { return kestrel_e2e::RowShowsMarker(s, row); }, "closed_marker", &shot));
    ASSERT_TRUE(desk->Click(window, row.x + 100, row.y + 27));
    ASSERT_TRUE(kestrel_test::PollUntil(
        kEventLimitMs, [&] { return controller.GetLoginResult() == 1; }, kestrel_test::PollPause(50)));
    // The launcher leaves once the page is up: the row's line is gone.
    ASSERT_TRUE(Wait([&](const Shot& s) { return !PixelNear(s.Pixel(row.x + 5, row.y + 54), 0xFBE5B9, 4); },
                     "closed_launcher_left", &shot));
    controller.DropClient();
    ASSERT_NO_FATAL_FAILURE(ExpectFailureKeptUntilPress("Lake House", kLinkClosed, "launcher_row_link_closed",
                                                        "launcher: the link to 'Lake House' closed"));
    controller.Stop();
}

// ---- nothing is looked up: the tests' own resolver ----------------------------------

// The viewer in a namespace whose only name server is the test's: every
// name it looks up is written down there, and none is expected.
class LauncherResolverTest : public LauncherFailureTest {
protected:
    void SetUp() override
    {
        LauncherFailureTest::SetUp();
        std::string why;
        if (!resolver.Start(&why))
            GTEST_SKIP() << "no private resolver: " << why;
    }
    void StartResolved(const std::vector<std::string>& args = {})
    {
        viewer.SetWrapper(resolver.Wrapper(m_temp.Path().string()));
        ASSERT_NO_FATAL_FAILURE(Start(args));
    }
    // No name was looked up, from the start until now.
    void ExpectNoLookUp()
    {
        std::string names;
        for (const std::string& q : resolver.Queries())
            names += " " + q;
        EXPECT_TRUE(names.empty()) << "the viewer looked up:" << names;
    }

    kestrel_test::CTestResolver resolver;
};

// A saved system named by its dotted address, with a port, is connected
// there directly with its saved password: no relay service, no look-up.
TEST_F(LauncherResolverTest, SavedAddressIsConnectedDirectly)
{
    kestrel_test::CTestController controller;
    controller.SetPassword("right");
    ASSERT_TRUE(controller.Start());
    StartDesk("\n");
    const std::string name = "127.0.0.1:" + std::to_string(controller.GetPort());
    ASSERT_NO_FATAL_FAILURE(SaveSystem(name, "right"));
    ASSERT_NO_FATAL_FAILURE(StartResolved());
    const FirstRow row(kW, kH);
    Shot shot;
    ASSERT_TRUE(Wait([&](const Shot& s) { return PixelNear(s.Pixel(row.x + 5, row.y + 54), 0xFBE5B9, 4); },
                     "address_list", &shot));
    EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, "launcher_row_saved_address"));
    ASSERT_TRUE(desk->Click(window, row.x + 100, row.y + 27));
    EXPECT_TRUE(kestrel_test::PollUntil(
        kEventLimitMs, [&] { return controller.GetLoginResult() == 1; }, kestrel_test::PollPause(50)))
        << "no login on " << name;
    EXPECT_EQ(viewer.Log().find("Discovering Network"), std::string::npos) << "the relay service was asked";
    ExpectNoLookUp();
    controller.Stop();
}

// Without a relay service set up, a saved name and the demo account fail at
// once with the cause that says where to set one; the launcher runs for a
// while (three rounds of local search) and looks nothing up.
TEST_F(LauncherResolverTest, WithoutRelayServiceNothingIsLookedUp)
{
    StartDesk("\n");
    ASSERT_NO_FATAL_FAILURE(SaveSystem("Cabin", "right"));
    ASSERT_NO_FATAL_FAILURE(StartResolved());
    const FirstRow row(kW, kH);
    Shot shot;
    ASSERT_TRUE(
        Wait([&](const Shot& s) { return PixelNear(s.Pixel(row.x + 5, row.y + 54), 0xFBE5B9, 4); }, "list", &shot));
    ASSERT_TRUE(desk->Click(window, row.x + 100, row.y + 27));
    ASSERT_NO_FATAL_FAILURE(ExpectFailureKeptUntilPress("Cabin", kNoRelayService, "launcher_row_no_relay_resolved"));
    // At once: the relay service was never probed.
    EXPECT_EQ(viewer.Log().find("Discovering Network"), std::string::npos);
    ExpectNoLookUp();
}

TEST_F(LauncherResolverTest, DemoAccountWithoutRelayServiceSaysSo)
{
    StartDesk("\n");
    ASSERT_NO_FATAL_FAILURE(StartResolved());
    const int head = kH * 55 / 100;
    const int demoY = head + (kH - head - 108) / 2 + 25;
    Shot shot;
    ASSERT_TRUE(Wait([&](const Shot& s) { return PixelNear(s.Pixel(312, demoY), 0x938986, 24); }, "welcome", &shot));
    ASSERT_TRUE(desk->Click(window, 512, demoY));
    ASSERT_NO_FATAL_FAILURE(
        ExpectFailureKeptUntilPress("MORV Demo", kNoRelayService, "launcher_row_demo_no_relay_service"));
    ExpectNoLookUp();
}

} // namespace
