// The launcher of the built viewer started without options on a fresh
// config folder: the start page with the welcome panel, "Continue with
// Demo Account" saving the demo system (mysystems.dat byte for byte, mode
// 0600) and the list showing it. Screenshots of each page go to
// build/screens/ (beside the test program's build folder) for people to look
// at. Local discovery stays on this machine (the harness's setting); the
// relay list names a port here that nobody answers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/e2e_codes.h"
#include "support/fake_relay.h"
#include "support/temp_folder.h"
#include "launcher_pages_e2e.h"
#include "viewer_harness.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::kStartLimitMs;
using kestrel_e2e::Shot;
using Clock = std::chrono::steady_clock;

// The welcome buttons' grey outline at their left edge (x 312), over the
// page's dark background.
constexpr uint32_t kWelcomeOutline = 0x938986;
// The list's first row starts below the upper 55 percent of the page, the
// "Systems" heading (16 + 8), the separator (2) and a gap (4).
constexpr int kListTop = kHeight * 55 / 100 + 24 + 2 + 4;

class LauncherStartTest : public kestrel_e2e::LauncherDeskTest {
protected:
    LauncherStartTest() : LauncherDeskTest("kestrel-launcher-e2e") {}
    void SetUp() override { StartDesk("Relay1,127.0.0.1,9\n"); }
    std::string SystemsFile() const { return AppFile("mysystems.dat"); }
    // Takes screenshots until every point shows its colour (within 24 per
    // channel: the background behind translucent parts is a gradient).
    bool WaitForPixels(const kestrel_e2e::PixelList& want, Shot* shot)
    {
        return kestrel_e2e::WaitForShot(
            *desk, window, kWidth, kHeight, [&](const Shot& s) { return kestrel_e2e::ShowsPixels(s, want, 24); }, shot);
    }
};

TEST_F(LauncherStartTest, WelcomeThenDemoAccountSavedAndListed)
{
    ASSERT_NO_FATAL_FAILURE(StartViewer());

    // The welcome panel: its two white-outlined buttons in the lower part,
    // the logo above.
    Shot shot;
    ASSERT_TRUE(WaitForPixels({{{312, 417}, kWelcomeOutline}, {{312, 475}, kWelcomeOutline}}, &shot));
    kestrel_e2e::SaveScreen(shot, "launcher_start_welcome");
    EXPECT_FALSE(std::filesystem::exists(SystemsFile()));

    ASSERT_TRUE(desk->Click(window, 512, 417));
    auto deadline = Clock::now() + std::chrono::milliseconds(kEventLimitMs);
    while (!std::filesystem::exists(SystemsFile()) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(std::filesystem::exists(SystemsFile()));
    EXPECT_EQ(kestrel_e2e::ReadFileBytes(SystemsFile()), kestrel_e2e::DemoSystemsFile());
    struct stat st {};
    ASSERT_EQ(stat(SystemsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The list with the demo row: its separator line at the row's bottom.
    ASSERT_TRUE(WaitForPixels({{{512, kListTop + 54}, 0xFBE5B9}}, &shot));
    kestrel_e2e::SaveScreen(shot, "launcher_start_list");
}

// A quoted -systemid= start shows the connect dialog at once, even with a
// pass code stored, and its log keeps what the connection reported: here
// no relay server answers, so the connection gives up.
TEST_F(LauncherStartTest, CommandLineStartShowsTheConnectDialogAndItsLog)
{
    // A pass code "1234" (version 1, 8-bit text): not asked for on this path.
    const std::string config = ConfigFolder() + "/" + platform::kProductSubFolder;
    ASSERT_TRUE(kestrel_test::WriteTextFile(config + "/passcode.dat", std::string("\1\0\0\0\4\0\0\0"
                                                                                  "1234",
                                                                                  12)));
    ASSERT_NO_FATAL_FAILURE(StartViewer({"-systemid=\"nowhere\"", "-password=\"x\""}));

    // The dialog's box (640 x 480, centred, black outer panel) over the
    // page, and its log ending with the failure.
    Shot shot;
    ASSERT_TRUE(
        WaitForPixels({{{kWidth / 2 - 320 + 1, kHeight / 2}, 0x000000}, {{kWidth / 2, kHeight / 2}, 0x323232}}, &shot));
    auto deadline = Clock::now() + std::chrono::milliseconds(kStartLimitMs);
    while (viewer.Log().find("connect: failed") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(viewer.Log().find("connect: failed"), std::string::npos);
    ASSERT_TRUE(WaitForPixels({{{kWidth / 2, kHeight / 2}, 0x323232}}, &shot));
    kestrel_e2e::SaveScreen(shot, "launcher_connect_dialog");
}

} // namespace
