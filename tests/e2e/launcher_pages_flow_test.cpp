// The launcher's own screens in the built viewer, started without options
// on a fresh config folder and driven with real clicks and typing:
// - a pass code set to "1234" in the settings writes passcode.dat, the next
//   start shows the locked keypad before anything else, a wrong code clears
//   the dots, the right one opens the start page, and turning the code off
//   empties the file;
// - a controller answering the scan is listed, "Select" takes its name into
//   the add page, "Done" with a password saves it in mysystems.dat, and a
//   click on its row (marked as answering on the local network) logs in
//   with that password and shows the controller's page.
// Discovery, scans and searches stay on this machine: the fake controller's
// port is the only destination (the harness's loopback setting).
//
// The tests wait for the shell to show the launcher when it has no session
// (the no-session path lands separately); until then they are disabled.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "launcher_pages_e2e.h"
#include "tq_comm/syslocator.h"
#include "platform/os/folders.h"
#include "support/poll.h"
#include "support/e2e_codes.h"
#include "support/local_search_responder.h"
#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"
#include "viewer_harness.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::Desk;
using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::kStartLimitMs;
using kestrel_e2e::PixelWant;
using kestrel_e2e::Shot;
using Bytes = std::vector<uint8_t>;

constexpr int kW = 1024;
constexpr int kH = 576;

// Places at 1024 x 576 (the screens' own layout, worked out by hand):
// the start page's bar: management toggle, add button, pass-code button.
constexpr int kToggleX = 994, kAddX = 942, kPasscodeX = 890, kBarY = 30;
// The keypad (226 x 304 from (399, 166)): key k at column k % 3, row k / 3;
// the "0" under the "8".
int KeyX(int digit)
{
    const int k = digit == 0 ? 10 : digit - 1;
    return 399 + 35 + (k % 3) * 78;
}
int KeyY(int digit)
{
    const int k = digit == 0 ? 10 : digit - 1;
    return 166 + 35 + (k / 3) * 78;
}
// Dot k of the rings' row (centres at 440 + 48 k, 113).
constexpr int kDotY = 113;
constexpr int kRingTopY = 93;
int DotX(int k)
{
    return 440 + 48 * k;
}
// The left border of key "1": bright only while the keypad is shown.
const PixelWant kKeypadShown{399, 201, 0x978C88, 40};

class LauncherFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(responder.IsValid());
        ASSERT_TRUE(display.Start(1280, 1024)) << "no private X server (Xvfb)";
        desk = std::make_unique<Desk>(display.Name());
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "---- viewer log ----\n%s\n--------------------\n", viewer.Log().c_str());
        viewer.Kill();
        display.Stop();
    }
    // A viewer without options; discovery reaches only the responder.
    void StartViewer()
    {
        const std::string port = std::to_string(GetLocatorLoopbackOnly());
        ASSERT_TRUE(
            viewer.Start(m_temp.Path().string(), display.Name(), {}, {"KESTREL_LOCATOR_LOOPBACK_PORT=" + port}));
        window = desk->FindWindow("KESTREL", kStartLimitMs);
        ASSERT_NE(window, 0u);
        // The launcher's background is drawn.
        ASSERT_TRUE(Wait([](const Shot& s) { return Brightness(s.Pixel(20, 300)) > 12; }, "no launcher"));
    }
    void StopViewer()
    {
        viewer.Kill();
        window = 0;
    }
    static int Brightness(uint32_t p) { return std::max({int(p & 0xFF), int((p >> 8) & 0xFF), int((p >> 16) & 0xFF)}); }
    bool Wait(const std::function<bool(const Shot&)>& ok, const char* what, Shot* last = nullptr)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs);
        Shot shot;
        do {
            if (desk->Screenshot(window, kW, kH, &shot) && ok(shot)) {
                if (last != nullptr)
                    *last = shot;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        kestrel_e2e::SaveScreen(shot, std::string("e2e_failed_") + what);
        ADD_FAILURE() << "waited in vain: " << what;
        return false;
    }
    bool Shows(const Shot& s, const PixelWant& p)
    {
        return kestrel_e2e::PixelNear(s.Pixel(p.x, p.y), p.colour, p.tolerance);
    }
    // Management mode, then one of its buttons, until `shown` holds (the
    // buttons slide out of the toggle's square first).
    void OpenFromBar(int x, const std::function<bool(const Shot&)>& shown, const char* what)
    {
        ASSERT_TRUE(desk->Click(window, kToggleX, kBarY));
        ASSERT_TRUE(WaitBarStill());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs);
        Shot shot;
        while (std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(desk->Click(window, x, kBarY));
            for (int i = 0; i < 20; ++i) {
                if (desk->Screenshot(window, kW, kH, &shot) && shown(shot))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        kestrel_e2e::SaveScreen(shot, std::string("e2e_failed_") + what);
        FAIL() << "did not open: " << what;
    }
    // Until two screenshots in a row show the same bar: its buttons have
    // ended their slide.
    bool WaitBarStill() { return WaitStill(60); }
    // Until two screenshots in a row agree on their rows `from` to `rows`
    // (the scan page's spinner turns for as long as the page shows: its
    // title strip is left out).
    bool WaitStill(int rows, int from = 0)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs);
        Shot before, now;
        bool have = false;
        do {
            if (desk->Screenshot(window, kW, kH, &now)) {
                const size_t top = size_t(kW) * size_t(from) * 3;
                const size_t bar = size_t(kW) * size_t(rows) * 3;
                if (have && std::equal(now.rgb.begin() + long(top), now.rgb.begin() + long(bar),
                                       before.rgb.begin() + long(top)))
                    return true;
                before = now;
                have = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    // The keypad shown and standing: it slides in, and a click before it
    // stands may land beside its key.
    bool WaitKeypadStill(const char* what, Shot* last = nullptr)
    {
        return Wait([this](const Shot& s) { return Shows(s, kKeypadShown); }, what) && WaitStill(kH) &&
               Wait([this](const Shot& s) { return Shows(s, kKeypadShown); }, what, last);
    }
    void Keys(const std::string& digits)
    {
        for (char c : digits)
            ASSERT_TRUE(desk->Click(window, KeyX(c - '0'), KeyY(c - '0')));
    }
    bool Xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        return kestrel_e2e::RunTool(args, {"DISPLAY=" + display.Name()}, kEventLimitMs);
    }
    bool Type(const std::string& text)
    {
        return Xdotool({"windowfocus", std::to_string(window), "type", "--delay", "30", text});
    }
    std::string AppFile(const char* name) const
    {
        return m_temp.Path().string() + "/config/" + platform::kProductSubFolder + "/" + name;
    }
    static Bytes Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Waits until the file holds exactly `want`.
    bool WaitForFile(const std::string& path, const Bytes& want)
    {
        return kestrel_test::PollUntil(
            kEventLimitMs, [&] { return Read(path) == want; }, kestrel_test::PollPause(100));
    }

    kestrel_test::LocalSearchResponder responder;
    kestrel_test::TempFolder m_temp{"kestrel-launcher-flow-e2e"};
    kestrel_e2e::PrivateDisplay display;
    std::unique_ptr<Desk> desk;
    kestrel_e2e::ViewerProcess viewer;
    unsigned long window = 0;
};

TEST_F(LauncherFlowTest, PassCodeSetInTheSettingsLocksTheNextStart)
{
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_NO_FATAL_FAILURE(OpenFromBar(
        kPasscodeX, [this](const Shot& s) { return Shows(s, kKeypadShown); }, "the pass-code settings"));
    Shot shot;
    ASSERT_TRUE(WaitKeypadStill("keypad", &shot));
    EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, "e2e_passcode_settings_1024x576"));
    // The new code twice: u32 1, then the text "1234" (u32 length, bytes).
    ASSERT_NO_FATAL_FAILURE(Keys("12341234"));
    const Bytes code1234 = {1, 0, 0, 0, 4, 0, 0, 0, '1', '2', '3', '4'};
    ASSERT_TRUE(WaitForFile(AppFile("passcode.dat"), code1234));
    StopViewer();

    // The next start asks for it first.
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_TRUE(WaitKeypadStill("the locked keypad", &shot));
    EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, "e2e_passcode_locked_1024x576"));
    ASSERT_NO_FATAL_FAILURE(Keys("999"));
    ASSERT_TRUE(Wait(
        [](const Shot& s) {
            return kestrel_e2e::PixelNear(s.Pixel(DotX(2), kDotY), 0xFFFFFF, 8) &&
                   !kestrel_e2e::PixelNear(s.Pixel(DotX(3), kDotY), 0xFFFFFF, 60);
        },
        "three dots"));
    // A fourth wrong digit clears them (the rings go too: ring 3's top
    // edge); the keypad stays.
    ASSERT_NO_FATAL_FAILURE(Keys("9"));
    ASSERT_TRUE(
        Wait([this](const Shot& s) { return Shows(s, kKeypadShown) && Brightness(s.Pixel(DotX(3), kRingTopY)) < 100; },
             "cleared dots"));
    ASSERT_NO_FATAL_FAILURE(Keys("1234"));
    ASSERT_TRUE(Wait([this](const Shot& s) { return !Shows(s, kKeypadShown); }, "the start page"));
    // The start page slides in; a press before it stands may miss the toggle.
    ASSERT_TRUE(WaitStill(kH));

    // From the start page's bar the code is turned off again.
    ASSERT_NO_FATAL_FAILURE(OpenFromBar(
        kPasscodeX, [this](const Shot& s) { return Shows(s, kKeypadShown); }, "the pass-code settings"));
    ASSERT_TRUE(WaitKeypadStill("the keypad again"));
    ASSERT_NO_FATAL_FAILURE(Keys("1234"));
    EXPECT_TRUE(WaitForFile(AppFile("passcode.dat"), Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(LauncherFlowTest, ScannedSystemIsSavedAndItsRowLogsIn)
{
    kestrel_test::CTestController controller;
    controller.SetPassword("tulip");
    controller.SetKeepAlive(kestrel_e2e::kKeepAliveMs);
    ASSERT_TRUE(controller.Start());
    // The controller answers the broadcasts with its link port.
    responder.Answer({kestrel_test::LocatorReply("Lake House", controller.GetPort())});
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    // The add page: the name field's outline at its left edge (312, 232).
    const PixelWant nameField{312, 232, 0x968C88, 40};
    ASSERT_NO_FATAL_FAILURE(OpenFromBar(
        kAddX, [&](const Shot& s) { return Shows(s, nameField); }, "the add page"));
    // The scan button in the bottom right corner; the row's "Select" (its
    // left border at (618, 257)).
    const PixelWant select{618, 257, 0x968C88, 40};
    ASSERT_TRUE(desk->Click(window, 994, 546));
    Shot shot;
    ASSERT_TRUE(Wait([&](const Shot& s) { return Shows(s, select); }, "the scanned row", &shot));
    EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, "e2e_network_scan_1024x576"));
    // Each press waits for its page to stand still: one made while a page
    // still slides or fades in may miss its button or field.
    ASSERT_TRUE(WaitStill(kH, 100));
    ASSERT_TRUE(desk->Click(window, 665, 257));
    ASSERT_TRUE(Wait([&](const Shot& s) { return Shows(s, nameField) && !Shows(s, select); }, "the add page again"));
    ASSERT_TRUE(WaitStill(kH));
    // The password, then "Done".
    ASSERT_TRUE(desk->Click(window, 512, 312));
    ASSERT_TRUE(Type("tulip"));
    ASSERT_TRUE(Wait([&](const Shot& s) { return Shows(s, nameField); }, "typed", &shot));
    EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, "e2e_add_system_1024x576"));
    ASSERT_TRUE(desk->Click(window, 972, 30));
    // mysystems.dat, version 6: connect automatically 1, one system "Lake
    // House" with the password "tulip", the password saved, kind 0, no
    // display name, no extras.
    Bytes want = {6, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0};
    for (char c : std::string("Lake House"))
        want.push_back(uint8_t(c));
    const Bytes rest = {5, 0, 0, 0, 't', 'u', 'l', 'i', 'p', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    want.insert(want.end(), rest.begin(), rest.end());
    EXPECT_TRUE(WaitForFile(AppFile("mysystems.dat"), want)) << Read(AppFile("mysystems.dat")).size();

    // Back on the start page its row (the list's first, below the
    // "Systems" heading) connects to the address it answered from, once
    // discovery has found it there: the row shows "LOCAL". A press before
    // that would go through the relay service.
    ASSERT_TRUE(Wait([&](const Shot& s) { return !Shows(s, nameField); }, "the start page"));
    ASSERT_TRUE(WaitStill(kH));
    const kestrel_e2e::FirstRow row(kW, kH);
    ASSERT_TRUE(Wait([&](const Shot& s) { return kestrel_e2e::RowShowsMarker(s, row); }, "the LOCAL marker"));
    ASSERT_TRUE(desk->Click(window, 512, 373));
    ASSERT_TRUE(controller.WaitForClient(kStartLimitMs));
    ASSERT_TRUE(controller.WaitForRecord(kMsgHello, kStartLimitMs, nullptr));
    controller.SendRecord(0, kMsgTreeAppend, kestrel_demo::PageItems(0, {{1, 0, 0, 1024, 576, 0x00306090, 0}}));
    EXPECT_TRUE(Wait([](const Shot& s) { return kestrel_e2e::PixelNear(s.Pixel(500, 300), 0x306090, 4); },
                     "the controller's page"));
    controller.Stop();
}

} // namespace
