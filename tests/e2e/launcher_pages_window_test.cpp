// What the desktop is told about the viewer's window (read back with xprop):
// the smallest size the launcher's pages fit in (lowered to a smaller size
// asked on the command line) and the icon, our own built-in image 100: the
// white logo on a dark blue tile with transparent corners. At the minimum
// size the start page shows its welcome panel where the layout puts it; a
// screenshot goes to the screens folder.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher_pages_e2e.h"
#include "viewer_harness.h"

namespace {

using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::PixelWant;
using kestrel_e2e::Shot;

constexpr int kMinW = 640;
constexpr int kMinH = 576;
constexpr int kIconSide = 64;

class LauncherWindowTest : public kestrel_e2e::LauncherDeskTest {
protected:
    LauncherWindowTest() : LauncherDeskTest("kestrel-launcher-window-e2e") {}
    void SetUp() override { StartDesk("Relay1,127.0.0.1,9\n"); }

    // xprop's text for the property, once `ready` holds for it (the
    // properties are set just after the window is made); empty when it
    // never does.
    std::string WaitForProperty(const std::vector<std::string>& xpropArgs,
                                const std::function<bool(const std::string&)>& ready)
    {
        std::vector<std::string> argv = {"xprop", "-id", std::to_string(window)};
        argv.insert(argv.end(), xpropArgs.begin(), xpropArgs.end());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs);
        std::string out;
        do {
            out.clear();
            if (kestrel_e2e::RunTool(argv, {"DISPLAY=" + display.Name()}, kEventLimitMs, &out) && ready(out))
                return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return std::string();
    }
    std::string MinimumSizeHint()
    {
        const std::string out = WaitForProperty(
            {"WM_NORMAL_HINTS"}, [](const std::string& s) { return s.find("minimum size") != std::string::npos; });
        const size_t at = out.find("minimum size: ");
        if (at == std::string::npos)
            return std::string();
        return out.substr(at + 14, out.find('\n', at) - at - 14);
    }
};

TEST_F(LauncherWindowTest, MinimumSizeIsTheLaunchersUnlessAskedSmaller)
{
    struct Case {
        std::vector<std::string> args;
        const char* hint;
    };
    const Case cases[] = {
        {{}, "640 by 576"},                             // the default 1024 x 576
        {{"/WNDDX:1920", "/WNDDY:1080"}, "640 by 576"}, // larger
        {{"/WNDDX:400", "/WNDDY:300"}, "400 by 300"},   // what was asked stays reachable
        {{"/WNDDX:800", "/WNDDY:480"}, "640 by 480"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        ASSERT_NO_FATAL_FAILURE(StartViewer(c.args));
        EXPECT_EQ(MinimumSizeHint(), c.hint);
        viewer.Kill();
    }
}

TEST_F(LauncherWindowTest, IconIsOurTileAndStartPageFitsAtTheMinimum)
{
    ASSERT_NO_FATAL_FAILURE(StartViewer({"/WNDDX:" + std::to_string(kMinW), "/WNDDY:" + std::to_string(kMinH)}));

    // The icon as its numbers: width, height, then ARGB pixels by rows.
    const std::string out = WaitForProperty({"-notype", "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON"},
                                            [](const std::string& s) { return s.find("=") != std::string::npos; });
    ASSERT_FALSE(out.empty()) << "no _NET_WM_ICON";
    std::vector<uint32_t> icon;
    std::istringstream in(out.substr(out.find('=') + 1));
    std::string item;
    while (std::getline(in, item, ','))
        icon.push_back(uint32_t(std::stoul(item)));
    ASSERT_EQ(icon.size(), size_t(2 + kIconSide * kIconSide));
    EXPECT_EQ(icon[0], uint32_t(kIconSide));
    EXPECT_EQ(icon[1], uint32_t(kIconSide));
    auto pixel = [&icon](int x, int y) { return icon[2 + size_t(y) * kIconSide + size_t(x)]; };
    struct Want {
        int x, y;
        uint32_t argb;
        const char* what;
    };
    const Want wants[] = {
        {0, 0, 0x00000000, "a transparent corner"},
        {4, 32, 0xFF182440, "the tile"},
        {32, 7, 0xFFFFFFFF, "the ring's top"},
        {57, 32, 0xFFFFFFFF, "the ring's right"},
        {32, 20, 0xFF182440, "the tile inside the ring"},
    };
    for (const Want& w : wants)
        EXPECT_EQ(pixel(w.x, w.y), w.argb) << w.what << " at (" << w.x << ", " << w.y << ")";

    // The welcome panel: the 400 x 108 block centred below the head (the
    // upper 55 percent), its two buttons' outlines at the column's left.
    const int headH = kMinH * 55 / 100;
    const int columnX = (kMinW - 400) / 2;
    const int welcomeY = headH + (kMinH - headH - 108) / 2;
    const std::vector<PixelWant> welcome = {
        {columnX, welcomeY + 25, 0x938986, 24},
        {columnX, welcomeY + 58 + 25, 0x938986, 24},
    };
    Shot shot;
    std::string why;
    ASSERT_TRUE(kestrel_e2e::WaitForPixels(*desk, window, kMinW, kMinH, welcome, &shot, &why)) << why;
    EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, "launcher-minimum-start"));
}

} // namespace
