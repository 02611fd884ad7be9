// What the desktop is told about the viewer's window (read back with xprop):
// the smallest size the launcher's pages fit in (a smaller size asked on the
// command line is made that large), its place (the window manager's unless
// asked) and the icon, our own built-in image 100: the
// white logo on a dark blue tile with transparent corners. At the minimum
// size and at 1920 x 1080 each launcher page (start, add, scan, the start
// page in management mode, pass code)
// shows where the layout puts it; screenshots go to the screens folder as
// launcher-<width>x<height>-<page>.png.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_window_manager.h"
#include "launcher_pages_e2e.h"
#include "support/poll.h"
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
    // Wide enough for a window of 1920 x 1080.
    void SetUp() override { StartDesk("Relay1,127.0.0.1,9\n", 1920, 1200); }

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

// The launcher's pages keep their minimum size whatever the command line
// asks: a smaller window is made that large, so that they stay laid out.
TEST_F(LauncherWindowTest, MinimumSizeKeepsTheLauncherLaidOut)
{
    struct Case {
        std::vector<std::string> args;
        int width, height; // the window on the launcher
    };
    const Case cases[] = {
        {{}, 1024, 576},                              // the default
        {{"/WNDDX:1920", "/WNDDY:1080"}, 1920, 1080}, // larger
        {{"/WNDDX:400", "/WNDDY:300"}, kMinW, kMinH}, // smaller: made the minimum
        {{"/WNDDX:800", "/WNDDY:480"}, 800, kMinH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        ASSERT_NO_FATAL_FAILURE(StartViewer(c.args));
        EXPECT_EQ(MinimumSizeHint(), "640 by 576");
        std::string size;
        const std::string want = "Width: " + std::to_string(c.width) + "\n  Height: " + std::to_string(c.height);
        EXPECT_TRUE(kestrel_test::PollUntil(
            kEventLimitMs,
            [&] {
                return kestrel_e2e::RunTool({"xwininfo", "-id", std::to_string(window)}, {"DISPLAY=" + display.Name()},
                                            kEventLimitMs, &size) &&
                       size.find(want) != std::string::npos;
            },
            kestrel_test::PollPause(100)))
            << size;
        if (c.width == kMinW) {
            // Laid out at that size: the welcome panel's first button's
            // outline at the left of the centred column.
            Shot shot;
            std::string why;
            const int headH = kMinH * 55 / 100;
            const PixelWant button = {(kMinW - 400) / 2, headH + (kMinH - headH - 108) / 2 + 25, 0x938986, 24};
            EXPECT_TRUE(kestrel_e2e::WaitForPixels(*desk, window, kMinW, kMinH, {button}, &shot, &why)) << why;
            EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, "launcher-asked-400x300"));
        }
        viewer.Kill();
    }
}

// A desktop's window manager places the window (the window names no place
// of its own), unless /WNDX: or /WNDY: ask for the screen's top-left corner.
TEST_F(LauncherWindowTest, TheWindowManagerPlacesTheWindowUnlessAsked)
{
    kestrel_e2e::FakeWindowManager manager;
    ASSERT_TRUE(manager.Start(display.Name()));
    struct Case {
        std::vector<std::string> args;
        int x, y;
        bool userPlace;
    };
    const Case cases[] = {
        {{}, kestrel_e2e::FakeWindowManager::kCascadeX, kestrel_e2e::FakeWindowManager::kCascadeY, false},
        {{"/WNDX:0", "/WNDY:0"}, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userPlace ? "placed" : "the manager's");
        ASSERT_NO_FATAL_FAILURE(StartViewer(c.args));
        const std::string hints = WaitForProperty(
            {"WM_NORMAL_HINTS"}, [](const std::string& s) { return s.find("minimum size") != std::string::npos; });
        EXPECT_EQ(hints.find("user specified location") != std::string::npos, c.userPlace) << hints;
        std::string info;
        const std::string want = "Absolute upper-left X:  " + std::to_string(c.x) +
                                 "\n  Absolute upper-left Y:  " + std::to_string(c.y) + "\n";
        EXPECT_TRUE(kestrel_test::PollUntil(
            kEventLimitMs,
            [&] {
                return kestrel_e2e::RunTool({"xwininfo", "-id", std::to_string(window)}, {"DISPLAY=" + display.Name()},
                                            kEventLimitMs, &info) &&
                       info.find(want) != std::string::npos;
            },
            kestrel_test::PollPause(100)))
            << info;
        viewer.Kill();
    }
    manager.Stop();
}

TEST_F(LauncherWindowTest, IconIsOurTile)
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
}

TEST_F(LauncherWindowTest, EveryPageLaysOutAtTheMinimumAndAtFullHD)
{
    const int sizes[][2] = {{kMinW, kMinH}, {1920, 1080}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        const std::string prefix = "launcher-" + std::to_string(w) + "x" + std::to_string(h) + "-";
        SCOPED_TRACE(prefix);
        ASSERT_NO_FATAL_FAILURE(StartViewer({"/WNDDX:" + std::to_string(w), "/WNDDY:" + std::to_string(h)}));
        auto expect = [&](const std::vector<PixelWant>& want, const char* page) {
            Shot shot;
            std::string why;
            ASSERT_TRUE(kestrel_e2e::WaitForPixels(*desk, window, w, h, want, &shot, &why)) << page << ":" << why;
            EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, prefix + page));
        };
        // The back chevron in the bar's left square (white).
        const PixelWant back = {31, 24, 0xFEFEFE, 24};
        // Start: the welcome panel, a 400 x 108 block centred below the
        // head (the upper 55 percent), its buttons' outlines at the left.
        const int headH = h * 55 / 100;
        const int columnX = (w - 400) / 2;
        const int welcomeY = headH + (h - headH - 108) / 2;
        const std::vector<PixelWant> start = {
            {columnX, welcomeY + 25, 0x938986, 24},
            {columnX, welcomeY + 58 + 25, 0x938986, 24},
        };
        // Add: the 400 x 200 form centred in the window; the name field
        // (40 high) below its 16-pixel label and a gap of 8, outlined.
        const std::vector<PixelWant> add = {back, {columnX, (h - 200) / 2 + 24 + 20, 0x968B87, 24}};
        // Scan: the heading's blue separator ends the upper 40 percent.
        const std::vector<PixelWant> scan = {back, {w / 2, h * 40 / 100 - 2, 0xEFAE00, 12}};
        // Pass code: the 3 x 4 keypad (70-pixel keys, gaps of 8) centred
        // below the bar; key 1's outline at its left.
        const std::vector<PixelWant> passcode = {back, {(w - 226) / 2, 60 + (h - 60 - 304) / 2 + 35, 0x978C88, 24}};

        ASSERT_NO_FATAL_FAILURE(expect(start, "start"));
        ASSERT_TRUE(desk->Click(window, w / 2, welcomeY + 58 + 25)); // "Configure my System Now"
        ASSERT_NO_FATAL_FAILURE(expect(add, "add"));
        ASSERT_TRUE(desk->Click(window, w - 30, h - 30)); // the scan button
        ASSERT_NO_FATAL_FAILURE(expect(scan, "scan"));
        ASSERT_TRUE(desk->Click(window, 30, 30));
        ASSERT_NO_FATAL_FAILURE(expect(add, "add"));
        ASSERT_TRUE(desk->Click(window, 30, 30));
        ASSERT_NO_FATAL_FAILURE(expect(start, "start"));
        // Management mode: the pass-code button's lock in the third square
        // from the right (44-pixel squares, gaps of 8).
        ASSERT_TRUE(desk->Click(window, w - 30, 30));
        ASSERT_NO_FATAL_FAILURE(expect({{w - 140, 36, 0xFEFEFE, 24}, {w - 128, 36, 0xFEFEFE, 24}}, "management"));
        ASSERT_TRUE(desk->Click(window, w - 134, 30)); // "App Pass Code"
        ASSERT_NO_FATAL_FAILURE(expect(passcode, "passcode"));
        viewer.Kill();
    }
}

} // namespace
