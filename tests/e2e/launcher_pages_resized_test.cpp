// The launcher's start page, its systems list and the connect dialog of a
// command-line start in the built viewer at a window resized to 800 x 600,
// checked by chosen pixels worked out from the layout; a screenshot of each
// goes to the screens folder. On the way, the privacy link opens the
// statement that ships with the program; "Continue with Demo Account" with
// a mysystems.dat that cannot be put in place (a folder holds its name)
// shows a message box, saves nothing and keeps the welcome panel; once the
// name is free a second press saves the demo system. "Connect
// Automatically" that cannot be saved says so the same way.
//
// Local discovery stays on this machine (the harness's setting); the relay
// list names a port here that nobody answers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <thread>

#include "launcher_pages_e2e.h"
#include "platform/os/folders.h"
#include "tq_comm/syslocator.h"
#include "support/poll.h"
#include "support/fake_relay.h"
#include "support/local_search_responder.h"
#include "support/temp_folder.h"
#include "viewer_harness.h"

namespace {

using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::PixelWant;
using kestrel_e2e::Shot;

constexpr int kW = 800;
constexpr int kH = 600;
// The start page's head is the upper 55 percent (330); below it the
// 400-pixel column (x 200-599) holds the "Systems" heading (16 + 8), the
// separator (2, the launcher's blue) and after a gap of 4 the list, whose
// row 0 (55 high) ends in its line.
constexpr int kColumnX = (kW - 400) / 2;
constexpr int kHeadH = kH * 55 / 100;
constexpr int kSeparatorY = kHeadH + 24;
constexpr int kRowLineY = kHeadH + 24 + 2 + 4 + 54;
// The welcome panel in the same lower part (800 x 270): a 400 x 108 block
// centred, "Continue with Demo Account" its top 50, "Configure my System
// Now" its bottom 50.
constexpr int kWelcomeY = kHeadH + (kH - kHeadH - 108) / 2;
// The buttons' outline (white at half) at their left edge over the page's
// dark background.
constexpr uint32_t kWelcomeOutline = 0x938986;
// A message box: 400 x 150 centred; its frame 2 inside; the "Ok" strip the
// frame's bottom 60, its top row a line (white at 32 over the frame).
constexpr int kBoxX = (kW - 400) / 2, kBoxY = (kH - 150) / 2;
constexpr int kStripY = kBoxY + 2 + 146 - 60;

const std::vector<PixelWant> kWelcome = {
    {kColumnX, kWelcomeY + 25, kWelcomeOutline, 24},
    {kColumnX, kWelcomeY + 58 + 25, kWelcomeOutline, 24},
};
const std::vector<PixelWant> kMessage = {
    {kBoxX + 33, kBoxY + 17, 0x1E1E1E},
    {kBoxX + 100, kStripY, 0x3A3A3A, 8},
    // One button: no line halves the strip (below the label "Ok").
    {kBoxX + 199, kBoxY + 139, 0x1E1E1E},
};
const std::vector<PixelWant> kList = {
    {kW / 2, kSeparatorY, 0xEFAE00, 12},
    {kW / 2, kSeparatorY + 1, 0xEFAE00, 12},
    {kColumnX + 5, kRowLineY, 0xFBE5B9},
    {kColumnX + 394, kRowLineY, 0xFBE5B9},
};

class LauncherResizedTest : public kestrel_e2e::LauncherDeskTest {
protected:
    LauncherResizedTest() : LauncherDeskTest("kestrel-launcher-resized-e2e") {}
    void SetUp() override { StartDesk("Relay1,127.0.0.1,9\n"); }
    // Starts the viewer and resizes its window.
    void StartViewer(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {})
    {
        LauncherDeskTest::StartViewer(args, env);
        ASSERT_TRUE(desk->Resize(window, kW, kH));
    }
    void Expect(const std::vector<PixelWant>& want, const char* what, const std::string& screen = std::string())
    {
        Shot shot;
        std::string why;
        ASSERT_TRUE(kestrel_e2e::WaitForPixels(*desk, window, kW, kH, want, &shot, &why)) << what << ":" << why;
        if (!screen.empty()) {
            EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, screen));
        }
    }
    // Screenshots until `ok` holds; `ok` is told when a second has passed
    // since it was last told (to repeat an action).
    bool WaitUntil(const std::function<bool(const Shot&, bool)>& ok, Shot* shot)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs);
        auto again = std::chrono::steady_clock::now();
        do {
            const bool repeat = std::chrono::steady_clock::now() >= again;
            if (repeat)
                again = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            if (desk->Screenshot(window, kW, kH, shot) && ok(*shot, repeat))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    bool WaitForFile(const std::string& path, const std::vector<uint8_t>& want)
    {
        return kestrel_test::PollUntil(
            kEventLimitMs, [&] { return kestrel_e2e::ReadFileBytes(path) == want; }, kestrel_test::PollPause(100));
    }
};

// The privacy link (centred under the version line in the head's rest,
// below the 150-pixel logo and the 32-pixel caption) opens the statement
// that ships beside the program with the desktop's opener, here a stand-in
// that notes what it was given.
TEST_F(LauncherResizedTest, StartPagePrivacyLinkAndDemoAccountNotSavedThenSaved)
{
    const std::string bin = m_temp.Path().string() + "/bin";
    const std::string opened = m_temp.Path().string() + "/opened";
    ASSERT_TRUE(kestrel_test::WriteTextFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + opened +
                                                                   ".part' && mv '" + opened + ".part' '" + opened +
                                                                   "'\n"));
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The file's name is a folder, and where an unreadable file is kept
    // lies a file: mysystems.dat can be neither replaced nor moved aside.
    const std::string systems = AppFile("mysystems.dat");
    std::filesystem::create_directories(systems);
    ASSERT_TRUE(kestrel_test::WriteTextFile(systems + ".bad", "kept"));
    ASSERT_NO_FATAL_FAILURE(StartViewer({}, {"PATH=" + bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")}));
    ASSERT_NO_FATAL_FAILURE(Expect(kWelcome, "the welcome panel", "launcher_start_welcome_800x600"));

    // Head 330: logo 68-217, caption 226-257, then the version (14) and the
    // link (14 + 2 x 12) centred in 258-329.
    ASSERT_TRUE(desk->Click(window, kW / 2, 258 + (72 - 14 - 38) / 2 + 14 + 19));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs);
    while (!std::filesystem::exists(opened) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string target = kestrel_test::ReadTextFile(opened);
    ASSERT_TRUE(target.ends_with("/privacy.md\n")) << "opened: " << target;
    EXPECT_TRUE(kestrel_test::ReadTextFile(target.substr(0, target.size() - 1)).starts_with("# "));

    ASSERT_TRUE(desk->Click(window, kW / 2, kWelcomeY + 25));
    ASSERT_NO_FATAL_FAILURE(Expect(kMessage, "the message box", "launcher_demo_not_saved_800x600"));
    EXPECT_TRUE(std::filesystem::is_directory(systems));
    EXPECT_EQ(kestrel_test::ReadTextFile(systems + ".bad"), "kept");
    // "Ok" (the whole strip) closes it; the welcome panel is still there.
    ASSERT_TRUE(desk->Click(window, kW / 2, kStripY + 30));
    ASSERT_NO_FATAL_FAILURE(Expect(kWelcome, "the welcome panel again"));

    // The name is free again: the next press saves the demo system, and
    // the list shows its row.
    std::filesystem::remove(systems);
    ASSERT_TRUE(desk->Click(window, kW / 2, kWelcomeY + 25));
    EXPECT_TRUE(WaitForFile(systems, kestrel_e2e::DemoSystemsFile()));
    ASSERT_NO_FATAL_FAILURE(Expect(kList, "the list", "launcher_start_list_800x600"));
}

// "Configure my System Now" opens the add page with a search of the local
// network: the controller that answers gives the name, which enables
// "Done" (the right end of the bar inset by 8, twice as wide as high);
// "Done" saves the system with an empty password ("Save Password" stays
// checked) and the start page shows the list instead of the welcome panel.
TEST_F(LauncherResizedTest, ConfigureMySystemFindsTheControllerAndSavesIt)
{
    kestrel_test::LocalSearchResponder responder;
    ASSERT_TRUE(responder.IsValid());
    responder.Answer({kestrel_test::LocatorReply("Lake House", 2198)});
    ASSERT_NO_FATAL_FAILURE(
        StartViewer({}, {"KESTREL_LOCATOR_LOOPBACK_PORT=" + std::to_string(GetLocatorLoopbackOnly())}));
    ASSERT_NO_FATAL_FAILURE(Expect(kWelcome, "the welcome panel"));
    ASSERT_TRUE(desk->Click(window, kW / 2, kWelcomeY + 58 + 25));
    // The add page: its 400 x 200 form centred; the name field (40 high,
    // outlined) 24 below the form's top.
    const std::vector<PixelWant> nameField = {{kColumnX, (kH - 200) / 2 + 24 + 20, 0x968C88, 40}};
    ASSERT_NO_FATAL_FAILURE(Expect(nameField, "the add page"));

    // version 6, connect automatically 1, one system "Lake House" with an
    // empty password, flags 1, kind 0, no display name, no extras.
    std::vector<uint8_t> want = {6, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0};
    for (char c : std::string("Lake House"))
        want.push_back(uint8_t(c));
    want.insert(want.end(), {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const std::string systems = AppFile("mysystems.dat");
    Shot shot;
    ASSERT_TRUE(WaitUntil(
        [&](const Shot&, bool repeat) {
            if (kestrel_e2e::ReadFileBytes(systems) == want)
                return true;
            if (repeat) {
                EXPECT_TRUE(desk->Click(window, kW - 8 - 44, 30));
            }
            return false;
        },
        &shot))
        << "not saved: " << kestrel_e2e::ReadFileBytes(systems).size() << " bytes";
    ASSERT_NO_FATAL_FAILURE(Expect(kList, "the list"));
}

// One system saved, "Connect Automatically" off; once the list is read the
// file's name is taken by a folder. In management mode the check box (the
// list's bottom 40 pixels above an 8-pixel margin; its box the 30 x 30
// square centred in the left 40) is pressed: the message box tells.
TEST_F(LauncherResizedTest, ConnectAutomaticallyNotSavedIsShown)
{
    const std::string systems = AppFile("mysystems.dat");
    std::vector<uint8_t> file = kestrel_e2e::DemoSystemsFile();
    file[4] = 0; // connect automatically off
    ASSERT_TRUE(kestrel_test::WriteTextFile(systems, std::string(file.begin(), file.end())));
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_NO_FATAL_FAILURE(Expect(kList, "the list"));
    std::filesystem::remove(systems);
    std::filesystem::create_directories(systems);
    ASSERT_TRUE(kestrel_test::WriteTextFile(systems + ".bad", "kept"));

    // The management toggle: the square at the bar's right end (inset 8).
    ASSERT_TRUE(desk->Click(window, kW - 8 - 22, 30));
    // The box fades in: pressed until the message shows.
    Shot shot;
    ASSERT_TRUE(WaitUntil(
        [&](const Shot& s, bool repeat) {
            if (repeat) {
                EXPECT_TRUE(desk->Click(window, kColumnX + 20, kH - 8 - 20));
            }
            return kestrel_e2e::ShowsAll(s, kMessage);
        },
        &shot))
        << "no message box";
    EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, "launcher_auto_connect_not_saved_800x600"));
    EXPECT_TRUE(std::filesystem::is_directory(systems));
    // "Ok" closes it: neither its frame nor its line shows.
    ASSERT_TRUE(desk->Click(window, kW / 2, kStripY + 30));
    EXPECT_TRUE(WaitUntil(
        [&](const Shot& s, bool) {
            return !kestrel_e2e::PixelNear(s.Pixel(kMessage[0].x, kMessage[0].y), kMessage[0].colour, 4) &&
                   !kestrel_e2e::PixelNear(s.Pixel(kMessage[1].x, kMessage[1].y), kMessage[1].colour, 4);
        },
        &shot))
        << "the message box stayed";
}

// A quoted -systemid= start: the connect dialog (640 x 480, centred) follows
// the window. Its 2-pixel black edge, the frame, and the two separators
// (5 high, 0x505050) that bound the log: the title strip is the frame's top
// 48, the log area the rest inset by 10 less an 8-pixel bottom margin.
TEST_F(LauncherResizedTest, ConnectDialogFollowsTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(StartViewer({"-systemid=\"nowhere\"", "-password=\"x\""}));
    const int x = (kW - 640) / 2, y = (kH - 480) / 2;
    const int logTop = y + 2 + 48 + 10;
    const int logBottom = y + 480 - 2 - 10 - 8;
    ASSERT_NO_FATAL_FAILURE(Expect({{x + 1, kH / 2, 0x000000},
                                    {kW / 2, y + 2 + 24, 0x1E1E1E},
                                    {kW / 2, logTop + 2, 0x505050},
                                    {kW / 2, logBottom - 3, 0x505050},
                                    {kW / 2, logTop + 80, 0x1E1E1E}},
                                   "the connect dialog", "launcher_connect_dialog_800x600"));
}

} // namespace
