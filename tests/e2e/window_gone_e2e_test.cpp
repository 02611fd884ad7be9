// The viewer's window taken away on a controller's page: closed by the
// window manager (WM_DELETE_WINDOW), or destroyed outright by another
// program (XDestroyWindow, as `xdotool windowclose` does). Either way the
// viewer ends as a close ends it: the link to the controller closed, GL
// released, every thread stopped, exit status 0. A destroyed window sends
// no close request; X tells only of its destruction, and the drawing meanwhile
// is refused with errors that must not keep the viewer running without a
// window.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/build_paths.h"
#include "support/e2e_codes.h"
#include "support/temp_folder.h"
#include "tools/demo_page.h"
#include "viewer_harness.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::Desk;
using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::kStartLimitMs;
using kestrel_e2e::PrivateDisplay;
using kestrel_e2e::Shot;
using kestrel_e2e::ViewerProcess;

struct Way {
    const char* name;
    bool destroyed; // XDestroyWindow by another program, else the window manager's close
};

void PrintTo(const Way& w, std::ostream* os)
{
    *os << w.name;
}

class WindowTakenAwayE2E : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.Start(kWidth, kHeight)) << "no private X server (Xvfb)";
        desk = std::make_unique<Desk>(display.Name());
        controller.SetExpectPrimer(false);
        ASSERT_TRUE(controller.Start());
        ASSERT_TRUE(viewer.Start(m_temp.Path().string(), display.Name(),
                                 {"/LOOPBACK:" + std::to_string(controller.GetPort())}));
        ASSERT_TRUE(controller.WaitForClient(kStartLimitMs));
        ASSERT_TRUE(controller.WaitForRecord(kMsgHello, kStartLimitMs));
        window = desk->FindWindow("KESTREL", kStartLimitMs);
        ASSERT_NE(window, 0u);
    }
    void TearDown() override
    {
        if (HasFailure()) {
            const std::string log = viewer.Log();
            std::fprintf(stderr, "---- viewer log (tail) ----\n%s\n--------------------\n",
                         log.size() > 20000 ? log.substr(log.size() - 20000).c_str() : log.c_str());
        }
        viewer.Kill();
        controller.Stop();
        display.Stop();
    }

    kestrel_test::TempFolder m_temp{"kestrel-window-gone"};
    PrivateDisplay display;
    std::unique_ptr<Desk> desk;
    kestrel_test::CTestController controller;
    ViewerProcess viewer;
    unsigned long window = 0;
};

TEST_P(WindowTakenAwayE2E, TheViewerEndsAsAClosedWindowEndsIt)
{
    const Way& way = GetParam();
    // A page on show, so that frames go to the window until it is gone.
    const uint32_t colour = 0x002828C8;
    controller.SendRecord(kestrel_demo::ItemWord(1), kMsgTreeAppend,
                          kestrel_demo::PageItems(0, {{1, 0, 0, kWidth, kHeight, colour, 0}}));
    Shot shot;
    ASSERT_TRUE(kestrel_e2e::WaitForShot(
        *desk, window, kWidth, kHeight,
        [&](const Shot& s) { return kestrel_e2e::PixelNear(s.Pixel(kWidth / 2, kHeight / 2), colour, 2); }, &shot))
        << "the page was not shown";

    const std::vector<std::string> env = {"DISPLAY=" + display.Name()};
    if (way.destroyed)
        ASSERT_TRUE(kestrel_e2e::RunTool({"xdotool", "windowclose", std::to_string(window)}, env, kEventLimitMs));
    else
        ASSERT_TRUE(
            kestrel_e2e::RunTool({kestrel_build::CloseWindowTool(), std::to_string(window)}, env, kEventLimitMs));
    // The close stops the worker, which closes the link, before GL goes.
    EXPECT_TRUE(controller.WaitForDisconnect(kEventLimitMs)) << "the link stayed open";
    int code = -1;
    ASSERT_TRUE(viewer.WaitExit(kEventLimitMs, &code)) << "the viewer did not end";
    EXPECT_EQ(code, 0);
    const std::string log = viewer.Log();
    const size_t released = log.find("GL released, window closed");
    EXPECT_NE(released, std::string::npos);
    if (way.destroyed) {
        const size_t noticed = log.find("destroyed by another program");
        EXPECT_NE(noticed, std::string::npos);
        EXPECT_LT(noticed, released);
    }
    EXPECT_EQ(log.find("a thread still runs"), std::string::npos);
    EXPECT_EQ(log.find("a thread did not stop"), std::string::npos);
    EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowTakenAwayE2E,
                         ::testing::Values(Way{"ClosedByTheWindowManager", false},
                                           Way{"DestroyedByAnotherProgram", true}),
                         [](const ::testing::TestParamInfo<Way>& p) { return std::string(p.param.name); });

} // namespace
