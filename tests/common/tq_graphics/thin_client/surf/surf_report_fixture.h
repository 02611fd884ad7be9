// A surf fixture whose reports reach a test controller: the program's
// session is linked over loopback to a CTestController, so the records the
// surfs send can be read back byte for byte. A root that records the batch
// services (sleep, settle, cursor) stands in for the main window.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/test_controller.h"
#include "support/test_controller_gtest.h"
#include "surf_test_util.h"
#include "tq_comm/tqmsg.h"
#include "tq_comm/tqserver.h"

// A root that records what an animation batch asks of it and sleeps on the
// manual clock.
class CBatchRoot : public CTestRoot {
public:
    explicit CBatchRoot(platform::ManualClock* clock) : m_clock(clock) {}

    void ResetAnimationsSettled() override { ++resets; }
    void WaitAnimationsSettled() override { ++settleWaits; }
    void SleepMs(uint32_t ms) override
    {
        sleeps.push_back(ms);
        if (onSleep)
            onSleep();
        m_clock->AdvanceMs(ms);
    }
    void MoveCursorToSurf(uint32_t surfId, int a, int b, int c, int d, uint32_t ms) override
    {
        cursorMoves.push_back({surfId, a, b, c, d, int(ms)});
    }
    CSurf* GetCursorSurf() override { return cursor; }

    struct CursorMove {
        uint32_t id;
        int a, b, c, d, ms;
    };
    int resets = 0;
    int settleWaits = 0;
    std::vector<uint32_t> sleeps;
    std::vector<CursorMove> cursorMoves;
    CSurf* cursor = nullptr;
    std::function<void()> onSleep;

private:
    platform::ManualClock* m_clock;
};

class SurfReportFixture : public ::testing::Test {
protected:
    static constexpr int64_t kPerfPerMs = platform::kPerfCounterFrequency / 1000;
    // A wait for an event ends when it comes; the limit holds on a loaded
    // machine.
    static constexpr int kWaitMs = 60000;
    // A record the test sends itself after the surfs' reports: once it has
    // arrived, everything sent before it has arrived too.
    static constexpr uint16_t kMarkerCode = 4242;

    void SetUp() override
    {
        ASSERT_TRUE(controller.Start());
        session = std::make_unique<CTQServer>(folder.File("servers.txt"));
        ASSERT_EQ(GetTQServer(), session.get());
        controller.SetExpectPrimer(false);
        ASSERT_TRUE(session->ConnectLocalPort(controller.GetPort()));
        ASSERT_TRUE(controller.WaitForClient(kWaitMs));
    }
    void TearDown() override
    {
        session.reset();
        controller.Stop();
    }

    // Every record of `code` the surfs sent so far, data only.
    std::vector<std::vector<uint8_t>> Sent(uint16_t code)
    {
        CTQMSG marker(0, kMarkerCode);
        marker.PutU32(uint32_t(++m_markers));
        EXPECT_TRUE(session->Send(&marker));
        EXPECT_TRUE(controller.WaitForRecord(kMarkerCode, kWaitMs, nullptr, m_markers));
        std::vector<std::vector<uint8_t>> out;
        for (const kestrel_test::WireRecord& r : controller.GetRecords()) {
            if (r.code == code)
                out.push_back(r.data);
        }
        return out;
    }

    // The little-endian bytes of 32-bit fields, then optional single bytes.
    static std::vector<uint8_t> Fields(std::initializer_list<int64_t> words, std::initializer_list<uint8_t> bytes = {})
    {
        std::vector<uint8_t> out;
        for (int64_t w : words) {
            uint32_t v = uint32_t(w);
            for (int i = 0; i < 4; ++i)
                out.push_back(uint8_t(v >> (8 * i)));
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    }

    static CSurf* Add(CSurf* parent, uint32_t id, const CTQRect& r, uint32_t style = 0)
    {
        CSurf* s = new CSurf(parent, id, r, r, 0);
        parent->AppendChild(s);
        s->SetStyle(style);
        return s;
    }

    int64_t Now() { return clock.PerfCounter(); }
    void AdvanceMs(uint32_t ms) { clock.AdvanceMs(ms); }
    // One main-loop pass of timers and animations at the clock's time.
    void Pass()
    {
        root.RunTimers(Now());
        root.StepAnimations(Now());
    }

    kestrel_test::TempFolder folder;
    kestrel_test::CTestController controller;
    std::unique_ptr<CTQServer> session;
    platform::ManualClock clock{5000, 50'000'000};
    platform::ScopedClockOverride clockOverride{&clock};
    CBatchRoot root{&clock};

private:
    int m_markers = 0;
};
