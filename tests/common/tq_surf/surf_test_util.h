// Helpers shared by the surf tests: a fixture with a manual clock and a test
// root, and helpers to build small trees by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "support/test_root.h"
#include "tq_core/util/tqreport.h"
#include "tq_surf/surf.h"

class SurfFixture : public ::testing::Test {
protected:
    // 100 ns counter units per millisecond.
    static constexpr int64_t kPerfPerMs = platform::kPerfCounterFrequency / 1000;

    // A surf linked last under `parent`, with the same rectangle in both
    // layouts unless a second one is given.
    static CSurf* Add(CSurf* parent, uint32_t id, const CTQRect& r0, const CTQRect& r1)
    {
        CSurf* s = new CSurf(parent, id, r0, r1, 0);
        parent->AppendChild(s);
        return s;
    }
    static CSurf* Add(CSurf* parent, uint32_t id, const CTQRect& r = CTQRect(0, 0, 10, 10))
    {
        return Add(parent, id, r, r);
    }

    // Child ids first to last, and checked against the links the other way.
    static std::vector<uint32_t> ChildIds(CSurf* parent)
    {
        std::vector<uint32_t> ids;
        CSurf* prev = nullptr;
        for (CSurf* c = parent->GetFirstChild(); c; c = c->GetNextSibling()) {
            EXPECT_EQ(c->GetPrevSibling(), prev);
            EXPECT_EQ(c->GetParent(), parent);
            ids.push_back(c->GetId());
            prev = c;
        }
        EXPECT_EQ(parent->GetLastChild(), prev);
        return ids;
    }

    int64_t Now() { return clock.PerfCounter(); }
    void AdvanceMs(uint32_t ms) { clock.AdvanceMs(ms); }

    platform::ManualClock clock{5000, 50'000'000};
    platform::ScopedClockOverride clockOverride{&clock};
    CTestRoot root;
};

// Counts the reports raised while it lives.
class ReportCounter {
public:
    ReportCounter() : m_start(GetReportCount()) {}
    unsigned long Count() const { return GetReportCount() - m_start; }

private:
    unsigned long m_start;
};

inline ::testing::AssertionResult RectIs(const CTQRect& r, int x, int y, int dx, int dy)
{
    if (r.x == x && r.y == y && r.dx == dx && r.dy == dy)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << r.x << ", " << r.y << ", " << r.dx << ", " << r.dy
                                         << "), expected (" << x << ", " << y << ", " << dx << ", " << dy << ")";
}

#define EXPECT_RECT(rect, ...) EXPECT_TRUE(RectIs((rect), __VA_ARGS__))
