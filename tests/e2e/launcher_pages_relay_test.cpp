// The systems list of the built viewer with systems seen only through the
// relay service.
//
// A saved system whose password is not saved: its row shows "ONLINE"; a
// click asks for the password ("Enter Password for Cabin") before anything
// is sent, and "Cancel" brings the list back; the typed password is what
// the login carries; a login the controller refuses brings the list back
// (the row no longer connecting, its cause shown), and the next click asks
// again.
// The second time, at a window resized to 800 x 600, the right password
// logs in and the controller's page shows; when the link goes, the
// launcher comes back. The file of saved systems never changes: a typed
// password is for one attempt only.
//
// "Continue with Demo Account": the demo system turns reachable and the list
// connects to it by itself with its saved password; so does a start with
// one system saved and "Connect Automatically" on.
//
// The relay service is the fake one on 127.0.0.1, which finds the test
// controller directly; local discovery reaches nobody (the harness's
// loopback setting), so the system is never "LOCAL".
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "launcher_pages_e2e.h"
#include "platform/os/folders.h"
#include "support/e2e_codes.h"
#include "support/fake_relay.h"
#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"
#include "viewer_harness.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::kStartLimitMs;
using kestrel_e2e::PixelWant;
using kestrel_e2e::Shot;
using kestrel_test::CFakeRelay;
using kestrel_test::RecordReader;
using kestrel_test::WireRecord;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kLoginRecord = 27;
const char kChallenge[] = "c4Hq8LzW1nVb6TxY";
// The markers' colour (0x00BBGGRR).
constexpr uint32_t kMarkerColour = 0x30D7BF;
// The boxes' frame, and white at 32 over it (the strip's lines).
constexpr uint32_t kFrame = 0x1E1E1E;
constexpr uint32_t kLine = 0x3A3A3A;

// Where things are in a w x h window, from the start page's layout: the
// list's first row lies in the 400-pixel column below the upper 55 percent,
// the "Systems" heading (16 + 8), its separator (2) and a gap (4); it is 55
// high.
struct Places {
    int w, h;
    int RowX() const { return (w - 400) / 2; }
    int RowY() const { return h * 55 / 100 + 24 + 2 + 4; }
    // The password prompt: a 400 x 150 box centred; its frame 2 inside;
    // the button strip the frame's bottom 60 (its top row a line), halved
    // by a line, "Connect" on the right; above the strip a 275 x 64 block
    // centred, the field its bottom 40.
    int BoxX() const { return (w - 400) / 2; }
    int BoxY() const { return (h - 150) / 2; }
    int StripY() const { return BoxY() + 2 + 146 - 60; }
    int DividerX() const { return BoxX() + 2 + 396 - 198 - 1; }
    int FieldX() const { return BoxX() + 2 + (396 - 275) / 2; }
    int FieldY() const { return BoxY() + 2 + (86 - 64) / 2 + 24; }
    std::vector<PixelWant> Prompt() const
    {
        return {{BoxX() + 33, BoxY() + 17, kFrame},
                {BoxX() + 100, StripY(), kLine, 8},
                {DividerX(), StripY() + 30, kLine, 8}};
    }
};

// mysystems.dat, version 6: "Connect Automatically" off, one system
// "Cabin" with an empty password that is not saved, kind 0, no display
// name, no extras.
Bytes CabinFile()
{
    Bytes f = {6, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 'C', 'a', 'b', 'i', 'n'};
    const Bytes rest = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
}

// mysystems.dat as version 4 wrote it (no extras yet): "Connect
// Automatically" off, one system added by its id "0451-KES7" with the
// password "right" saved, shown as "Lake House" (kind 1).
Bytes SavedByIdFileV4()
{
    kestrel_e2e::SystemsFileWriter f;
    f.U32(4).U32(0).U32(1);
    f.Text("0451-KES7").Text("right").U32(1).U32(1).Text("Lake House");
    return f.bytes;
}

class LauncherRelayTest : public kestrel_e2e::LauncherDeskTest {
protected:
    LauncherRelayTest() : LauncherDeskTest("kestrel-launcher-password-e2e") {}
    void SetUp() override
    {
        controller.SetPassword("right");
        controller.SetChallenge(kChallenge);
        controller.SetExpectPrimer(true);
        controller.SetKeepAlive(kestrel_e2e::kKeepAliveMs);
        ASSERT_TRUE(controller.Start());
        CFakeRelay::Options o;
        o.answer = CFakeRelay::Answer::Direct;
        o.controller = controller.GetAddress();
        relay = std::make_unique<CFakeRelay>(o);
        ASSERT_TRUE(relay->Start());
        relay->SetStatus("Cabin", CFakeRelay::Status::Online);
        StartDesk(relay->ServersText());
    }
    void TearDown() override
    {
        LauncherDeskTest::TearDown();
        if (relay != nullptr)
            relay->Stop();
        controller.Stop();
    }
    std::string SystemsPath() const { return AppFile("mysystems.dat"); }
    // Whether the first row shows a marker: a pixel of the markers' colour
    // in the strip right of its title (they end 14 before the row's end).
    static bool ShowsMarker(const Shot& shot, const Places& at)
    {
        for (int y = at.RowY() + 8; y < at.RowY() + 47; ++y)
            for (int x = at.RowX() + 300; x < at.RowX() + 400 - 14; ++x)
                if (kestrel_e2e::PixelNear(shot.Pixel(x, y), kMarkerColour, 40))
                    return true;
        return false;
    }
    bool WaitForMarker(const Places& at, Shot* shot)
    {
        if (kestrel_e2e::WaitForShot(
                *desk, window, at.w, at.h, [&](const Shot& s) { return ShowsMarker(s, at); }, shot))
            return true;
        kestrel_e2e::SaveScreen(*shot, "e2e_failed_online_marker");
        return false;
    }
    void ExpectPrompt(const Places& at, const std::string& screen)
    {
        Shot shot;
        std::string why;
        ASSERT_TRUE(kestrel_e2e::WaitForPixels(*desk, window, at.w, at.h, at.Prompt(), &shot, &why))
            << "no password prompt:" << why;
        if (!screen.empty()) {
            EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, screen));
        }
    }
    // Types into the prompt's field and presses "Connect".
    void Answer(const Places& at, const std::string& password)
    {
        ASSERT_TRUE(desk->Click(window, at.FieldX() + 137, at.FieldY() + 20));
        ASSERT_TRUE(
            kestrel_e2e::RunTool({"xdotool", "windowfocus", std::to_string(window), "type", "--delay", "30", password},
                                 {"DISPLAY=" + display.Name()}, kEventLimitMs));
        ASSERT_TRUE(desk->Click(window, at.DividerX() + 100, at.StripY() + 30));
    }
    // The nth login carries the response the password gives to the
    // challenge.
    void ExpectLoginWith(const std::string& password, int nth)
    {
        WireRecord login;
        ASSERT_TRUE(controller.WaitForRecord(kLoginRecord, kStartLimitMs, &login, nth));
        RecordReader r(login.data);
        r.U32();
        r.U32();
        r.Str();
        ASSERT_EQ(r.U32(), 16u);
        const Bytes response = r.Bytes(16);
        ASSERT_FALSE(r.Failed());
        uint8_t want[16];
        ASSERT_TRUE(kestrel_test::ComputeLoginResponse(password, kChallenge, want));
        EXPECT_EQ(response, Bytes(want, want + 16)) << "the login does not carry \"" << password << "\"";
    }

    // The first login carries the password, is accepted and the hello
    // follows.
    void ExpectLoggedInWith(const std::string& password)
    {
        ASSERT_NO_FATAL_FAILURE(ExpectLoginWith(password, 1));
        ASSERT_TRUE(controller.WaitForRecord(kMsgHello, kStartLimitMs, nullptr));
        EXPECT_EQ(controller.GetLoginResult(), 1);
    }

    kestrel_test::CTestController controller;
    std::unique_ptr<CFakeRelay> relay;
};

TEST_F(LauncherRelayTest, WrongPasswordIsRefusedAndTheNextClickAsksAgain)
{
    const Bytes systems = CabinFile();
    ASSERT_TRUE(kestrel_test::WriteTextFile(SystemsPath(), std::string(systems.begin(), systems.end())));
    ASSERT_NO_FATAL_FAILURE(StartViewer());

    const Places big{1024, 576};
    Shot shot;
    ASSERT_TRUE(WaitForMarker(big, &shot)) << "no ONLINE mark";
    EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, "launcher_list_online_1024x576"));

    // The click asks first; "Cancel" brings the list back and nothing
    // reaches the controller.
    ASSERT_TRUE(desk->Click(window, big.RowX() + 100, big.RowY() + 27));
    ASSERT_NO_FATAL_FAILURE(ExpectPrompt(big, "launcher_password_prompt_1024x576"));
    ASSERT_TRUE(desk->Click(window, big.DividerX() - 100, big.StripY() + 30));
    ASSERT_TRUE(WaitForMarker(big, &shot)) << "the list did not come back after Cancel";
    EXPECT_EQ(controller.GetConnectionCount(), 0);
    ASSERT_TRUE(desk->Click(window, big.RowX() + 100, big.RowY() + 27));
    ASSERT_NO_FATAL_FAILURE(ExpectPrompt(big, ""));

    // A wrong password: the login carries it and is refused.
    ASSERT_NO_FATAL_FAILURE(Answer(big, "wrong"));
    ASSERT_NO_FATAL_FAILURE(ExpectLoginWith("wrong", 1));
    EXPECT_EQ(controller.GetLoginResult(), 2);

    // The list comes back (the row shows its mark again, as it does only
    // while no row connects), here at a resized window; the next click asks
    // again.
    ASSERT_TRUE(desk->Resize(window, 800, 600));
    const Places small{800, 600};
    ASSERT_TRUE(WaitForMarker(small, &shot)) << "the list did not come back";
    EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, "launcher_list_online_800x600"));
    ASSERT_TRUE(desk->Click(window, small.RowX() + 100, small.RowY() + 27));
    ASSERT_NO_FATAL_FAILURE(ExpectPrompt(small, "launcher_password_prompt_800x600"));

    // The right one logs in; the controller's page replaces the launcher.
    ASSERT_NO_FATAL_FAILURE(Answer(small, "right"));
    ASSERT_NO_FATAL_FAILURE(ExpectLoginWith("right", 2));
    ASSERT_TRUE(controller.WaitForRecord(kMsgHello, kStartLimitMs, nullptr));
    EXPECT_EQ(controller.GetLoginResult(), 1);
    controller.SendRecord(0, kMsgTreeAppend, kestrel_demo::PageItems(0, {{1, 0, 0, 800, 600, 0x00306090, 0}}));
    std::string why;
    EXPECT_TRUE(
        kestrel_e2e::WaitForPixels(*desk, window, 800, 600, {{400, 300, 0x306090}, {20, 20, 0x306090}}, &shot, &why))
        << "the controller's page:" << why;

    // Neither typed password was saved.
    EXPECT_EQ(kestrel_e2e::ReadFileBytes(SystemsPath()), CabinFile());

    // The link goes: the launcher comes back with the list (the row's line
    // at its bottom, 0xFBE5B9).
    controller.DropClient();
    EXPECT_TRUE(kestrel_e2e::WaitForPixels(
        *desk, window, 800, 600,
        {{small.RowX() + 5, small.RowY() + 54, 0xFBE5B9}, {small.RowX() + 394, small.RowY() + 54, 0xFBE5B9}}, &shot,
        &why))
        << "no launcher after the link went:" << why;
}

// A fresh config folder: the welcome panel's "Continue with Demo Account"
// (its top button: the 400 x 108 block centred in the lower 45 percent).
// Once the relay reports the demo system online, the list connects by
// itself, through the relay, with the saved password "tulip".
TEST_F(LauncherRelayTest, DemoAccountConnectsByItself)
{
    controller.SetPassword("tulip");
    relay->SetStatus("MORV Demo", CFakeRelay::Status::Online);
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    const int head = 576 * 55 / 100;
    const int demoY = head + (576 - head - 108) / 2 + 25;
    std::string why;
    Shot shot;
    ASSERT_TRUE(kestrel_e2e::WaitForPixels(*desk, window, 1024, 576, {{312, demoY, 0x938986, 24}}, &shot, &why))
        << "no welcome panel:" << why;
    ASSERT_TRUE(desk->Click(window, 512, demoY));
    ASSERT_NO_FATAL_FAILURE(ExpectLoggedInWith("tulip"));
    EXPECT_EQ(kestrel_e2e::ReadFileBytes(SystemsPath()), kestrel_e2e::DemoSystemsFile());
}

// One system saved with its password and "Connect Automatically" on: the
// list connects as soon as the relay reports it online, without a click.
TEST_F(LauncherRelayTest, ConnectAutomaticallyConnectsAtStart)
{
    controller.SetPassword("tulip");
    relay->SetStatus("MORV Demo", CFakeRelay::Status::Online);
    const Bytes systems = kestrel_e2e::DemoSystemsFile();
    ASSERT_TRUE(kestrel_test::WriteTextFile(SystemsPath(), std::string(systems.begin(), systems.end())));
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_NO_FATAL_FAILURE(ExpectLoggedInWith("tulip"));
}

// A system added by its id in an older version of the file: the relay
// knows it by that id, not by the name the row shows. The row asks for it
// by id and shows "ONLINE"; a click connects through the relay to that id
// without asking for a password, and logs in with the saved one.
TEST_F(LauncherRelayTest, SystemSavedByIdIsAskedForAndConnectedByItsId)
{
    relay->SetStatus("0451-KES7", CFakeRelay::Status::Online);
    relay->SetStatus("Lake House", CFakeRelay::Status::Offline);
    const Bytes systems = SavedByIdFileV4();
    ASSERT_TRUE(kestrel_test::WriteTextFile(SystemsPath(), std::string(systems.begin(), systems.end())));
    ASSERT_NO_FATAL_FAILURE(StartViewer());

    const Places big{1024, 576};
    Shot shot;
    ASSERT_TRUE(WaitForMarker(big, &shot)) << "no ONLINE mark for the system saved by its id";
    EXPECT_EQ(controller.GetConnectionCount(), 0);
    ASSERT_TRUE(desk->Click(window, big.RowX() + 100, big.RowY() + 27));
    ASSERT_NO_FATAL_FAILURE(ExpectLoggedInWith("right"));

    // Every relay request that names a system named the id.
    int finds = 0;
    for (const CFakeRelay::Request& request : relay->Requests()) {
        if (request.bytes.empty() || (request.bytes[0] != 2 && request.bytes[0] != 12 && request.bytes[0] != 149))
            continue;
        ASSERT_GE(request.bytes.size(), 65u);
        const std::string name(reinterpret_cast<const char*>(request.bytes.data() + 1));
        EXPECT_EQ(name, "0451-KES7") << "request " << int(request.bytes[0]);
        finds += request.bytes[0] != 149 ? 1 : 0;
    }
    EXPECT_GE(finds, 1) << "the connection did not go through the relay";
}

} // namespace
