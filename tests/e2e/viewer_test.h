// The common frame of a whole-program test: a display of its own, the test
// controller and the real viewer logged in to it over a loopback port. The
// viewer's log is printed when the test has failed.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/e2e_codes.h"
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
        ASSERT_TRUE(controller.WaitForRecord(codes::kMsgHello, kStartLimitMs, nullptr));
        window = desk->FindWindow("KESTREL", kStartLimitMs);
        ASSERT_NE(window, 0u);
    }

    // Sends a ping without waiting for its echo: the traffic also keeps the
    // link from going idle during long waits.
    void Ping()
    {
        kestrel_test::RecordWriter ping;
        ping.U32(++m_pings).U32(0);
        controller.SendRecord(0, codes::kMsgPing, ping.Data());
    }
    // Returns once the viewer has handled everything sent before: it echoes
    // a ping in order with the rest.
    void Sync()
    {
        Ping();
        ASSERT_TRUE(controller.WaitForRecord(codes::kMsgPing, kEventLimitMs, nullptr, int(m_pings)));
    }
    // Items under the root (each a parent id and one record), then returns
    // once they are built.
    void SendItems(const kestrel_test::RecordWriter& items, int count)
    {
        controller.SendRecord(uint16_t(count - 1), codes::kMsgTreeAppend, items.Data());
        Sync();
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
    uint32_t m_pings = 0;
};

// One surf record with 32-bit rectangles (the same in both layouts), full
// alpha and no children; the type's own part follows.
inline kestrel_test::RecordWriter& SurfRecord(kestrel_test::RecordWriter& w, uint32_t id, int type, int x, int y,
                                              int width, int height, uint32_t style = 0)
{
    w.U32(id).U32(uint32_t(type) | 255u << 20 | 0x10000000u);
    for (int layout = 0; layout < 2; ++layout)
        w.U32(uint32_t(x)).U32(uint32_t(y)).U32(uint32_t(width)).U32(uint32_t(height));
    return w.U32(style);
}

// A colour as the records carry it: three bytes, red first (0x00BBGGRR).
inline kestrel_test::RecordWriter& ColorBytes(kestrel_test::RecordWriter& w, uint32_t c)
{
    return w.U8(uint8_t(c)).U8(uint8_t(c >> 8)).U8(uint8_t(c >> 16));
}

// A case's name (its `name` member) as a test's name: its letters and digits.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param)
{
    std::string name;
    for (const char* p = param.param.name; *p != 0; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
    return name;
}

} // namespace kestrel_e2e
