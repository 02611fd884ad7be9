// The launcher's own files when they are not what the viewer wrote: a FIFO
// in place of mysystems.dat, passcode.dat or servers.txt never holds the
// viewer (the start page shows, a SIGTERM ends it, the FIFO is kept aside
// as ".bad"), and a damaged mysystems.dat is told once in a message box on
// the start page instead of looking like a first start, then kept beside an
// earlier copy, which stays. Screenshots go to build/screens.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "launcher_pages_e2e.h"
#include "support/e2e_codes.h"
#include "support/fifo_guard.h"
#include "support/poll.h"
#include "support/temp_folder.h"
#include "viewer_harness.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::PixelWant;
using kestrel_e2e::Shot;

// The welcome panel's two buttons: their grey outline at the left edge (x
// 312) over the page's dark background.
const std::vector<PixelWant> kWelcome = {{312, 417, 0x938986, 24}, {312, 475, 0x938986, 24}};
// A message box: 400 x 150 centred; its frame 2 inside; the "Ok" strip the
// frame's bottom 60, its top row a line.
constexpr int kBoxX = (kWidth - 400) / 2, kBoxY = (kHeight - 150) / 2;
constexpr int kStripY = kBoxY + 2 + 146 - 60;
const std::vector<PixelWant> kMessage = {
    {kBoxX + 33, kBoxY + 17, 0x1E1E1E},
    {kBoxX + 100, kStripY, 0x3A3A3A, 8},
    {kBoxX + 199, kBoxY + 139, 0x1E1E1E},
};

class LauncherDamagedFilesTest : public kestrel_e2e::LauncherDeskTest {
protected:
    LauncherDamagedFilesTest() : LauncherDeskTest("kestrel-launcher-files-e2e") {}
    void SetUp() override { StartDesk("Relay1,127.0.0.1,9\n"); }
    void Expect(const std::vector<PixelWant>& want, const char* what, const std::string& screen = std::string())
    {
        Shot shot;
        std::string why;
        ASSERT_TRUE(kestrel_e2e::WaitForPixels(*desk, window, kWidth, kHeight, want, &shot, &why))
            << what << ":" << why;
        if (!screen.empty()) {
            EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, screen));
        }
    }
    bool WaitForFile(const std::string& path, const std::vector<uint8_t>& want)
    {
        return kestrel_test::PollUntil(
            kEventLimitMs, [&] { return kestrel_e2e::ReadFileBytes(path) == want; }, kestrel_test::PollPause(100));
    }
};

// A FIFO in place of each file: the page is drawn (with the notice when it
// stands for the saved systems) and a SIGTERM ends the viewer; servers.txt's
// is kept aside at once, mysystems.dat's when the demo system is saved.
TEST_F(LauncherDamagedFilesTest, AFifoInPlaceOfAFileNeverHoldsTheViewer)
{
    struct Case {
        const char* file;
        bool notice;
    } cases[] = {{"servers.txt", false}, {"passcode.dat", false}, {"mysystems.dat", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = AppFile(c.file);
        std::filesystem::remove(path);
        std::filesystem::remove(path + ".bad");
        std::filesystem::remove(AppFile("mysystems.dat"));
        ASSERT_TRUE(kestrel_test::MakeFifo(path));
        ASSERT_NO_FATAL_FAILURE(StartViewer());
        if (c.notice) {
            ASSERT_NO_FATAL_FAILURE(Expect(kMessage, "the notice"));
            ASSERT_TRUE(desk->Click(window, kWidth / 2, kStripY + 30));
        }
        ASSERT_NO_FATAL_FAILURE(Expect(kWelcome, "the welcome panel"));
        if (std::string(c.file) == "servers.txt") {
            EXPECT_TRUE(kestrel_test::IsFifo(path + ".bad"));
        }
        if (std::string(c.file) == "mysystems.dat") {
            ASSERT_TRUE(desk->Click(window, kWidth / 2, 417));
            EXPECT_TRUE(WaitForFile(path, kestrel_e2e::DemoSystemsFile()));
            EXPECT_TRUE(kestrel_test::IsFifo(path + ".bad"));
        }
        ASSERT_EQ(::kill(pid_t(viewer.GetPid()), SIGTERM), 0);
        int code = -1;
        EXPECT_TRUE(viewer.WaitExit(kEventLimitMs, &code)) << "the viewer did not end on SIGTERM";
        viewer.Kill();
    }
}

// mysystems.dat that cannot be read (it promises two systems and holds
// none), with the copy an earlier bad start kept: the start page says so
// once; "Continue with Demo Account" then saves the demo system and the
// damaged file goes to mysystems.dat.bad.2, the earlier copy staying.
TEST_F(LauncherDamagedFilesTest, ADamagedSystemsFileIsToldOnceAndEveryCopyKept)
{
    const std::string systems = AppFile("mysystems.dat");
    const std::string damaged("\6\0\0\0\1\0\0\0\2\0\0\0", 12);
    ASSERT_TRUE(kestrel_test::WriteTextFile(systems, damaged));
    ASSERT_TRUE(kestrel_test::WriteTextFile(systems + ".bad", "earlier"));
    ASSERT_NO_FATAL_FAILURE(StartViewer());

    ASSERT_NO_FATAL_FAILURE(Expect(kMessage, "the notice", "launcher_systems_damaged"));
    ASSERT_TRUE(desk->Click(window, kWidth / 2, kStripY + 30));
    ASSERT_NO_FATAL_FAILURE(Expect(kWelcome, "the welcome panel"));

    ASSERT_TRUE(desk->Click(window, kWidth / 2, 417));
    EXPECT_TRUE(WaitForFile(systems, kestrel_e2e::DemoSystemsFile()));
    EXPECT_EQ(kestrel_test::ReadTextFile(systems + ".bad"), "earlier");
    EXPECT_EQ(kestrel_test::ReadTextFile(systems + ".bad.2"), damaged);
    // Told once: the page with the demo row and no box.
    Shot shot;
    ASSERT_TRUE(desk->Screenshot(window, kWidth, kHeight, &shot));
    EXPECT_FALSE(kestrel_e2e::ShowsAll(shot, kMessage));
}

} // namespace
