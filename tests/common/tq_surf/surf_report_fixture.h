// A surf fixture whose reports are read back byte for byte: the surfs send
// them through the root (CSurfRoot::SendToController), and the test root
// keeps them. A root that records the batch services (sleep, settle, cursor)
// stands in for the main window.
#pragma once

#include <functional>
#include <vector>

#include "surf_test_util.h"
#include "tq_core/msg/tqmsg.h"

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

    // Every record of `code` the surfs sent so far, data only.
    std::vector<std::vector<uint8_t>> Sent(uint16_t code) { return root.Sent(code); }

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

    platform::ManualClock clock{5000, 50'000'000};
    platform::ScopedClockOverride clockOverride{&clock};
    CBatchRoot root{&clock};
};
