// The common frame of a whole-program test: a display of its own, the test
// controller and the real viewer logged in to it over a loopback port. The
// viewer's log is printed when the test has failed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"
#include "viewer_harness.h"

namespace kestrel_e2e {

class ViewerTest : public ::testing::Test {
protected:
    // `tempName` names the temporary folder that holds the viewer's cache
    // and settings.
    explicit ViewerTest(const char* tempName) : m_temp(tempName) {}

    // Starts the display, the controller and the viewer (with `env` added
    // to its environment) and returns once the viewer's hello has arrived
    // and its window is found. Call through ASSERT_NO_FATAL_FAILURE.
    void StartViewer(const std::vector<std::string>& env = {})
    {
        ASSERT_TRUE(display.Start(1280, 1024)) << "no private X server (Xvfb)";
        desk = std::make_unique<Desk>(display.Name());
        controller.SetExpectPrimer(false);
        controller.SetKeepAlive(kKeepAliveMs);
        ASSERT_TRUE(controller.Start());
        ASSERT_TRUE(viewer.Start(m_temp.Path().string(), display.Name(),
                                 {"/LOOPBACK:" + std::to_string(controller.GetPort())}, env));
        ASSERT_TRUE(controller.WaitForClient(kStartLimitMs));
        ASSERT_TRUE(controller.WaitForRecord(kestrel_demo::kMsgHello, kStartLimitMs, nullptr));
        window = desk->FindWindow("KESTREL", kStartLimitMs);
        ASSERT_NE(window, 0u);
    }

    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "---- viewer log ----\n%s\n--------------------\n", viewer.Log().c_str());
        viewer.Kill();
        controller.Stop();
        display.Stop();
    }

    kestrel_test::TempFolder m_temp;
    PrivateDisplay display;
    std::unique_ptr<Desk> desk;
    kestrel_test::CTestController controller;
    ViewerProcess viewer;
    unsigned long window = 0;
};

} // namespace kestrel_e2e
